// Drawing of the plan view: flat-coloured triangles and lines and textured quads given in window
// pixels (origin at the top left, y down), through one streaming vertex buffer.
#pragma once

#include <GL/glew.h>

#include <vector>

#include "render/program.h"
#include "render/shapes.h"

namespace korvane::render {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
};

class PlanCanvas {
 public:
  PlanCanvas() = default;
  ~PlanCanvas();
  PlanCanvas(const PlanCanvas&) = delete;
  PlanCanvas& operator=(const PlanCanvas&) = delete;

  // Needs a current context; `programs` outlives the canvas.
  void make(const ProgramTable& programs);
  void destroy();
  bool made() const { return vao_ != 0; }

  // Sets the pixel matrix for a window of this size, blending on, depth test off.
  void begin(int width, int height);
  // Triangles (x, y pairs, 3 vertices each) in one colour.
  void fill(const std::vector<float>& xy, Rgba colour);
  // Line segments (x, y pairs, 2 vertices each).
  void lines(const std::vector<float>& xy, Rgba colour, float width = 1.0f);
  // A texture over the quad c0 c1 c2 c3 (x, y pairs), texture coordinates (0,0) (1,0) (1,1)
  // (0,1) at the four corners in that order.
  void image(GLuint texture, const float corners[8]);

 private:
  void upload(const std::vector<float>& floats, int components);

  const ProgramTable* programs_ = nullptr;
  FlatLocations flat_;
  GLint texture_mvp_ = -1;
  GLuint vao_ = 0, vbo_ = 0;
  float matrix_[16] = {};
};

}  // namespace korvane::render

// A picture drawn flat over the window (the network view's map, its legend and
// map selector): RGBA pixels in a texture, drawn into a box of window pixels
// with overlay blending; or lying on a plane in the scene (the network map on
// the receiver plane).
#pragma once

#include <GL/glew.h>

#include <vector>

#include "render/matrix.h"
#include "render/program.h"
#include "render/shapes.h"

namespace korvane::render {

class PictureOverlay {
 public:
  // Needs the context current; `programs` and `arrays` outlive the overlay.
  PictureOverlay(const ProgramTable& programs, const SharedArrays& arrays);
  ~PictureOverlay();
  PictureOverlay(const PictureOverlay&) = delete;
  PictureOverlay& operator=(const PictureOverlay&) = delete;

  // RGBA bytes, bottom row first.
  void upload(const std::vector<unsigned char>& rgba, int width, int height);
  // Into the window box with lower-left corner (x, y) and the given size.
  void draw(int x, int y, int width, int height) const;
  // On a plane of the scene: `mvp` takes the unit quad's corners (x and y from -1 to 1, the
  // picture's bottom left at (-1, -1)) to clip space. Blended by `alpha`, depth tested, without
  // depth writes, as the signal map is drawn.
  void draw_in_scene(const Matrix4f& mvp, float alpha) const;
  // Texels as blocks (a map's grid points) rather than smoothed.
  void set_blocky(bool blocky);
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  const SharedArrays* arrays_;
  GLuint program_ = 0;
  GLint mvp_matrix_ = -1, fade_ = -1;
  GLuint texture_ = 0;
  int width_ = 0, height_ = 0;
};

}  // namespace korvane::render

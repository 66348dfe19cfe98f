// The pan guide: three long axis lines through the view's centre while the
// user pans, the two of the pan plane stippled and the dominant one solid.
#pragma once

#include <GL/glew.h>

#include "model/geometry.h"
#include "render/matrix.h"
#include "render/shapes.h"

namespace korvane::render {

class PanGuide {
 public:
  // Needs a current context.
  void make(GLuint flat_program);
  // `axis`: the dominant pan axis (0 x, 1 y, 2 z) or -1 before it is known.
  void draw(const Matrix4f& view_projection, const Vector3d& center, int axis) const;
  void destroy();

 private:
  GLuint program_ = 0;
  FlatLocations flat_;
  GLuint vao_ = 0;
  GLuint vbo_ = 0;
};

}  // namespace korvane::render

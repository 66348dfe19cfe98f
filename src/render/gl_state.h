#pragma once

#include <GL/glew.h>

namespace korvane::render {

// Keeps the pipeline state a pass changes and puts it back when it goes out of scope: the
// viewport, the switches (depth test, blending, face culling, multisampling, polygon offset),
// the depth mask and function, blend factors, polygon offset values, front and culled face,
// the program, the vertex array, the draw framebuffer and the 2D textures of units 0 and 1.
class SavedState {
 public:
  SavedState();
  ~SavedState();
  SavedState(const SavedState&) = delete;
  SavedState& operator=(const SavedState&) = delete;

 private:
  GLint viewport_[4] = {0, 0, 0, 0};
  GLboolean depth_test_ = GL_FALSE;
  GLboolean blend_ = GL_FALSE;
  GLboolean cull_face_ = GL_FALSE;
  GLboolean multisample_ = GL_FALSE;
  GLboolean polygon_offset_ = GL_FALSE;
  GLboolean depth_mask_ = GL_TRUE;
  GLint blend_src_rgb_ = GL_ONE;
  GLint blend_dst_rgb_ = GL_ZERO;
  GLint blend_src_alpha_ = GL_ONE;
  GLint blend_dst_alpha_ = GL_ZERO;
  GLfloat offset_factor_ = 0.0f;
  GLfloat offset_units_ = 0.0f;
  GLint front_face_ = GL_CCW;
  GLint cull_face_mode_ = GL_BACK;
  GLint depth_func_ = GL_LESS;
  GLint program_ = 0;
  GLint vertex_array_ = 0;
  GLint draw_framebuffer_ = 0;
  GLint active_texture_ = GL_TEXTURE0;
  GLint texture_[2] = {0, 0};
};

// Depth test on (less), filled polygons, counter-clockwise front faces, back faces culled: the
// common set-up of every object pass.
void object_pass_state();

}  // namespace korvane::render

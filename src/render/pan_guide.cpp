/*
 * Keeps three crossing lines in a static vertex buffer and draws them through any point by
 * shifting the matrix instead of the vertices. Nothing is drawn until make has built the buffer
 * with a non-zero program, nor after destroy until the next make.
 */
#include "render/pan_guide.h"

#include "render/gl_state.h"
#include "render/program.h"

namespace korvane::render {

void PanGuide::make(GLuint flat_program) {
  // Releases the buffers of an earlier call, so make can be repeated; with program 0 both ids then
  // stay zero.
  destroy();
  program_ = flat_program;
  if (program_ == 0) return;
  flat_ = flat_locations(program_);
  // x, y and z lines from -1000 to 1000 through the origin.
  const float lines[] = {-1000, 0, 0, 1000, 0, 0, 0, -1000, 0, 0, 1000, 0, 0, 0, -1000, 0, 0, 1000};
  glGenVertexArrays(1, &vao_);
  glBindVertexArray(vao_);
  glGenBuffers(1, &vbo_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBufferData(GL_ARRAY_BUFFER, sizeof lines, lines, GL_STATIC_DRAW);
  glEnableVertexAttribArray(gpu::kAttributeVertex);
  glVertexAttribPointer(gpu::kAttributeVertex, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
  glBindVertexArray(0);
}

void PanGuide::draw(const Matrix4f& view_projection, const Vector3d& center, int axis) const {
  if (program_ == 0 || vao_ == 0) return;
  SavedState saved;
  const Matrix4f mvp = translate(
      view_projection, Vector3f{static_cast<float>(center.x), static_cast<float>(center.y),
                                static_cast<float>(center.z)});
  glUseProgram(program_);
  glUniformMatrix4fv(flat_.mvp_matrix, 1, GL_FALSE, mvp.data());
  glBindVertexArray(vao_);
  glLineWidth(1.1f);
  glEnable(GL_LINE_SMOOTH);
  // Keeps the near and far planes from cutting the long lines.
  glEnable(GL_DEPTH_CLAMP);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  // First through the walls, faint; then where they are in front, full.
  for (const float alpha : {0.1f, 1.0f}) {
    if (alpha < 1.0f) {
      // With the test off OpenGL writes no depth either, so the faint pass cannot hide the second
      // one.
      glDisable(GL_DEPTH_TEST);
    } else {
      glEnable(GL_DEPTH_TEST);
    }
    glUniform4f(flat_.color, 233.0f / 255.0f, 18.0f / 255.0f, 0.0f, alpha);
    for (int line = 0; line < 3; ++line) {
      const bool stippled = axis >= 0 && line != axis;
      if (stippled) {
        glEnable(GL_LINE_STIPPLE);
        // The pattern is used from its lowest bit up: 4 pixels off, then 12 on.
        glLineStipple(1, 0xFFF0);
      } else {
        glDisable(GL_LINE_STIPPLE);
      }
      glDrawArrays(GL_LINES, 2 * line, 2);
    }
  }
  glDisable(GL_LINE_STIPPLE);
  glDisable(GL_DEPTH_CLAMP);
  glBindVertexArray(0);
}

void PanGuide::destroy() {
  if (vbo_ != 0) glDeleteBuffers(1, &vbo_);
  if (vao_ != 0) glDeleteVertexArrays(1, &vao_);
  vao_ = vbo_ = 0;
}

}  // namespace korvane::render

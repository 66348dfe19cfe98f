/*
 * Draws flat triangles, line segments and textured quads given in window pixels. The table passed
 * to make supplies the programs and uniform locations, begin sets the pixel matrix and the
 * blending, and fill, lines and image then send their vertices through upload into one shared
 * buffer that each call overwrites. So make comes first, with a context current, then begin for
 * the window's size, then the drawing calls in the order in which they are to cover one another,
 * since the depth test is off.
 */
#include "render/plan_renderer.h"

namespace korvane::render {

PlanCanvas::~PlanCanvas() {
  destroy();
}

void PlanCanvas::make(const ProgramTable& programs) {
  programs_ = &programs;
  flat_ = flat_locations(programs.flat);
  if (programs.texture_replace != 0)
    texture_mvp_ = glGetUniformLocation(programs.texture_replace, "mvp_matrix");
  if (vao_ == 0) {
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
  }
}

void PlanCanvas::destroy() {
  if (vao_ != 0) {
    glDeleteBuffers(1, &vbo_);
    glDeleteVertexArrays(1, &vao_);
  }
  vao_ = vbo_ = 0;
}

void PlanCanvas::begin(int width, int height) {
  // Pixels with y down to clip space.
  for (float& v : matrix_) v = 0;
  // Column-major: x is scaled in [0] and shifted in [12], y in [5] and [13]. At width 800, x = 0
  // goes to -1, 400 to 0 and 800 to 1, while y = 0 goes to 1, the top. A size of zero or less
  // counts as 1, which avoids a division by zero.
  matrix_[0] = 2.0f / static_cast<float>(width > 0 ? width : 1);
  matrix_[5] = -2.0f / static_cast<float>(height > 0 ? height : 1);
  matrix_[10] = 1;
  matrix_[12] = -1;
  matrix_[13] = 1;
  matrix_[15] = 1;
  glViewport(0, 0, width, height);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  // The window's alpha stays as it is.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
}

void PlanCanvas::upload(const std::vector<float>& floats, int components) {
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(floats.size() * sizeof(float)),
               floats.data(), GL_STREAM_DRAW);
  const GLsizei stride = components * static_cast<GLsizei>(sizeof(float));
  glVertexAttribPointer(gpu::kAttributeVertex, 2, GL_FLOAT, GL_FALSE, stride, nullptr);
  glEnableVertexAttribArray(gpu::kAttributeVertex);
  if (components == 4) {
    glVertexAttribPointer(gpu::kAttributeTexCoord, 2, GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(2 * sizeof(float)));
    glEnableVertexAttribArray(gpu::kAttributeTexCoord);
  } else {
    // The array object is shared with image, so the attribute that image switched on has to be
    // switched off again for vertices that hold a position only.
    glDisableVertexAttribArray(gpu::kAttributeTexCoord);
  }
}

void PlanCanvas::fill(const std::vector<float>& xy, Rgba c) {
  // vao_ is tested first because programs_ is null until make has run. Six floats are one
  // triangle.
  if (vao_ == 0 || programs_->flat == 0 || xy.size() < 6) return;
  glUseProgram(programs_->flat);
  glUniformMatrix4fv(flat_.mvp_matrix, 1, GL_FALSE, matrix_);
  glUniform4f(flat_.color, c.r, c.g, c.b, c.a);
  upload(xy, 2);
  glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(xy.size() / 2));
  glBindVertexArray(0);
}

void PlanCanvas::lines(const std::vector<float>& xy, Rgba c, float width) {
  if (vao_ == 0 || programs_->flat == 0 || xy.size() < 4) return;
  glUseProgram(programs_->flat);
  glUniformMatrix4fv(flat_.mvp_matrix, 1, GL_FALSE, matrix_);
  glUniform4f(flat_.color, c.r, c.g, c.b, c.a);
  glLineWidth(width);
  upload(xy, 2);
  glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(xy.size() / 2));
  glBindVertexArray(0);
  glLineWidth(1.0f);
}

void PlanCanvas::image(GLuint texture, const float c[8]) {
  if (vao_ == 0 || programs_->texture_replace == 0 || texture == 0) return;
  const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
  const int order[6] = {0, 1, 2, 2, 3, 0};
  std::vector<float> v;
  for (int i : order) v.insert(v.end(), {c[2 * i], c[2 * i + 1], uv[2 * i], uv[2 * i + 1]});
  glUseProgram(programs_->texture_replace);
  glUniformMatrix4fv(texture_mvp_, 1, GL_FALSE, matrix_);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  upload(v, 4);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glBindVertexArray(0);
  glBindTexture(GL_TEXTURE_2D, 0);
}

}  // namespace korvane::render

/*
 * Builds two small static meshes, a screen-covering quad and a circle of line segments, and draws
 * them in clip space with whatever GL state each draw needs. The caller keeps one SharedArrays,
 * filled once with a current context, passed to the draws and finally to the delete function. The
 * flat program's uniform locations are looked up separately and handed to the circle draw.
 */
#include "render/shapes.h"

#include <cmath>

#include "render/matrix.h"
#include "render/program.h"

namespace korvane::render {

// Program 0 means the flat program is absent, so the default locations come back without a GL
// query, which would raise an error on 0.
FlatLocations flat_locations(GLuint flat_program) {
  FlatLocations l;
  if (flat_program == 0) return l;
  l.mvp_matrix = glGetUniformLocation(flat_program, "mvp_matrix");
  l.color = glGetUniformLocation(flat_program, "color");
  return l;
}

// Writes two xyz endpoints per segment, so `out` must hold 6 * kCircleSegments floats; segment 2,
// for example, fills out[12] to out[17].
void circle_outline_vertices(float* out) {
  for (int i = 0; i < kCircleSegments; ++i) {
    const float a0 = static_cast<float>(i) * kCircleStep;
    // The last segment ends at angle 0 exactly, so rounding in the multiplied step cannot leave a
    // gap where the circle closes.
    const float a1 = i == kCircleSegments - 1 ? 0.0f : static_cast<float>(i + 1) * kCircleStep;
    float* v = out + 6 * i;
    v[0] = kCircleRadius * std::cos(a0);
    v[1] = kCircleRadius * std::sin(a0);
    v[2] = 0.0f;
    v[3] = kCircleRadius * std::cos(a1);
    v[4] = kCircleRadius * std::sin(a1);
    v[5] = 0.0f;
  }
}

void make_shared_arrays(SharedArrays& a) {
  // Two triangles, both counter-clockwise from the bottom-left corner; draw_mask culls back faces
  // and relies on this winding.
  static const float quad_positions[24] = {-1, -1, 0, 1, 1,  -1, 0, 1, 1,  1,  0, 1,
                                           1,  1,  0, 1, -1, 1,  0, 1, -1, -1, 0, 1};
  static const float quad_tex_coords[12] = {0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 0};
  glGenVertexArrays(1, &a.screen_quad);
  glBindVertexArray(a.screen_quad);
  glGenBuffers(2, a.screen_quad_buffers);
  glBindBuffer(GL_ARRAY_BUFFER, a.screen_quad_buffers[0]);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad_positions, quad_positions, GL_STATIC_DRAW);
  // The attribute pointer captures the buffer bound at this moment, so each buffer must be bound
  // before its own pointer call.
  glVertexAttribPointer(gpu::kAttributeVertex, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(gpu::kAttributeVertex);
  glBindBuffer(GL_ARRAY_BUFFER, a.screen_quad_buffers[1]);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad_tex_coords, quad_tex_coords, GL_STATIC_DRAW);
  glVertexAttribPointer(gpu::kAttributeTexCoord, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(gpu::kAttributeTexCoord);

  float circle[kCircleSegments * 6];
  circle_outline_vertices(circle);
  glGenVertexArrays(1, &a.circle_outline);
  glBindVertexArray(a.circle_outline);
  glGenBuffers(1, &a.circle_outline_buffer);
  glBindBuffer(GL_ARRAY_BUFFER, a.circle_outline_buffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof circle, circle, GL_STATIC_DRAW);
  glVertexAttribPointer(gpu::kAttributeVertex, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(gpu::kAttributeVertex);
  // Counted in vertices, two per segment, as GL_LINES expects.
  a.circle_outline_vertices = kCircleSegments * 2;

  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void delete_shared_arrays(SharedArrays& a) {
  if (a.screen_quad != 0) glDeleteVertexArrays(1, &a.screen_quad);
  if (a.screen_quad_buffers[0] != 0) glDeleteBuffers(2, a.screen_quad_buffers);
  if (a.circle_outline != 0) glDeleteVertexArrays(1, &a.circle_outline);
  if (a.circle_outline_buffer != 0) glDeleteBuffers(1, &a.circle_outline_buffer);
  a = SharedArrays{};
}

// The caller must have its program in use; the vertex array binding is 0 afterwards.
void draw_screen_quad(const SharedArrays& arrays) {
  glBindVertexArray(arrays.screen_quad);
  glDrawArrays(GL_TRIANGLES, 0, 6);
  glBindVertexArray(0);
}

void draw_circle_outline(const SharedArrays& arrays, GLuint flat_program, const FlatLocations& flat,
                         float alpha) {
  if (flat_program == 0 || arrays.circle_outline_vertices == 0) return;
  const Matrix4f identity;
  glUseProgram(flat_program);
  glUniformMatrix4fv(flat.mvp_matrix, 1, GL_FALSE, identity.data());
  glUniform4f(flat.color, 1.0f, 1.0f, 1.0f, alpha);
  glLineWidth(1.1f);
  glEnable(GL_LINE_SMOOTH);
  glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
  // GL ignores line smoothing while multisampling is active on a multisampled target. It is still
  // off on return, unlike blending and smoothing, which are also disabled at the end.
  glDisable(GL_MULTISAMPLE);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glBindVertexArray(arrays.circle_outline);
  glDrawArrays(GL_LINES, 0, arrays.circle_outline_vertices);
  glBindVertexArray(0);
  glDisable(GL_BLEND);
  glDisable(GL_LINE_SMOOTH);
  glLineWidth(1.0f);
  glUseProgram(0);
}

// Without a program nothing is drawn. Blending and depth testing are left as the caller set them.
void draw_mask(const SharedArrays& arrays, GLuint texture_crop_program,
               GLint texture_crop_mvp_matrix, GLuint mask_texture) {
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  if (texture_crop_program != 0) {
    const Matrix4f identity;
    glUseProgram(texture_crop_program);
    glUniformMatrix4fv(texture_crop_mvp_matrix, 1, GL_FALSE, identity.data());
    glEnable(GL_MULTISAMPLE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, mask_texture);
    draw_screen_quad(arrays);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_CULL_FACE);
    glUseProgram(0);
  }
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

}  // namespace korvane::render

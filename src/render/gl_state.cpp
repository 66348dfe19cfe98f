/*
 * Saves a fixed set of GL state on construction and writes it back on destruction, so a drawing
 * step can wrap itself in a scope, as FrameCache::restore does. What the constructor does not read
 * does not come back, among it the polygon mode, the read framebuffer and texture units above 1.
 * object_pass_state sets state outright and saves nothing.
 */
#include "render/gl_state.h"

namespace korvane::render {
namespace {

void set_enabled(GLenum capability, GLboolean on) {
  if (on) {
    glEnable(capability);
  } else {
    glDisable(capability);
  }
}

}  // namespace

// Needs a current GL context, as does the destructor.
SavedState::SavedState() {
  glGetIntegerv(GL_VIEWPORT, viewport_);
  depth_test_ = glIsEnabled(GL_DEPTH_TEST);
  blend_ = glIsEnabled(GL_BLEND);
  cull_face_ = glIsEnabled(GL_CULL_FACE);
  multisample_ = glIsEnabled(GL_MULTISAMPLE);
  polygon_offset_ = glIsEnabled(GL_POLYGON_OFFSET_FILL);
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_mask_);
  glGetIntegerv(GL_BLEND_SRC_RGB, &blend_src_rgb_);
  glGetIntegerv(GL_BLEND_DST_RGB, &blend_dst_rgb_);
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_src_alpha_);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_dst_alpha_);
  glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &offset_factor_);
  glGetFloatv(GL_POLYGON_OFFSET_UNITS, &offset_units_);
  glGetIntegerv(GL_FRONT_FACE, &front_face_);
  glGetIntegerv(GL_CULL_FACE_MODE, &cull_face_mode_);
  glGetIntegerv(GL_DEPTH_FUNC, &depth_func_);
  glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertex_array_);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_framebuffer_);
  // Read before the loop, which switches units to query each one's binding; the call after the
  // loop undoes the switching, so saving changes nothing.
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active_texture_);
  for (int unit = 0; unit < 2; ++unit) {
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_[unit]);
  }
  glActiveTexture(static_cast<GLenum>(active_texture_));
}

SavedState::~SavedState() {
  glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
  set_enabled(GL_DEPTH_TEST, depth_test_);
  set_enabled(GL_BLEND, blend_);
  set_enabled(GL_CULL_FACE, cull_face_);
  set_enabled(GL_MULTISAMPLE, multisample_);
  set_enabled(GL_POLYGON_OFFSET_FILL, polygon_offset_);
  glDepthMask(depth_mask_);
  // Colour and alpha factors can differ, so they are saved and set separately.
  glBlendFuncSeparate(static_cast<GLenum>(blend_src_rgb_), static_cast<GLenum>(blend_dst_rgb_),
                      static_cast<GLenum>(blend_src_alpha_), static_cast<GLenum>(blend_dst_alpha_));
  glPolygonOffset(offset_factor_, offset_units_);
  glFrontFace(static_cast<GLenum>(front_face_));
  glCullFace(static_cast<GLenum>(cull_face_mode_));
  glDepthFunc(static_cast<GLenum>(depth_func_));
  // Objects deleted while they were bound are not bound again.
  const auto program = static_cast<GLuint>(program_);
  glUseProgram(program != 0 && glIsProgram(program) ? program : 0);
  const auto vertex_array = static_cast<GLuint>(vertex_array_);
  glBindVertexArray(vertex_array != 0 && glIsVertexArray(vertex_array) ? vertex_array : 0);
  const auto framebuffer = static_cast<GLuint>(draw_framebuffer_);
  // 0 is the default framebuffer, normally the window, so a saved 0 and a deleted framebuffer both
  // end there.
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER,
                    framebuffer != 0 && glIsFramebuffer(framebuffer) ? framebuffer : 0);
  for (int unit = 0; unit < 2; ++unit) {
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    const auto texture = static_cast<GLuint>(texture_[unit]);
    glBindTexture(GL_TEXTURE_2D, texture != 0 && glIsTexture(texture) ? texture : 0);
  }
  // Last, because the loop leaves unit 1 active.
  glActiveTexture(static_cast<GLenum>(active_texture_));
}

// Depth-tested, filled triangles, with those that appear clockwise on screen culled. Blending and
// the depth mask stay as the caller left them.
void object_pass_state() {
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glFrontFace(GL_CCW);
  glCullFace(GL_BACK);
  glEnable(GL_CULL_FACE);
}

}  // namespace korvane::render

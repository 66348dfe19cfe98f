/*
 * Builds and frees the framebuffers of an off-screen ray tracer. Making a set first deletes what
 * the struct held, then builds two framebuffers in turn, each checked while still bound, the
 * second only if the first passed. A failure in either goes through the same delete function,
 * where a name of 0 means nothing to free. The owning GL context must be current.
 */
#include "render/targets.h"

#include <cstdio>

namespace korvane::render {

bool framebuffer_complete(const char* format) {
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) return true;
  std::printf(format, status);
  std::fflush(stdout);
  return false;
}

namespace {

// Leaves the new renderbuffer bound, as attaching it needs only its name; make_raytrace_targets
// unbinds once at the end.
GLuint make_renderbuffer(GLenum format, int width, int height) {
  GLuint rb = 0;
  glGenRenderbuffers(1, &rb);
  glBindRenderbuffer(GL_RENDERBUFFER, rb);
  glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
  return rb;
}

GLuint make_texture(GLint internal_format, GLenum format, int width, int height) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // With GL's default mipmapped minifying filter this single-level texture would be incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, internal_format, width, height, 0, format, GL_FLOAT, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

}  // namespace

bool make_raytrace_targets(int width, int height, RaytraceTargets& t) {
  delete_raytrace_targets(t);
  t.width = width;
  t.height = height;

  glGenFramebuffers(1, &t.custom);
  glBindFramebuffer(GL_FRAMEBUFFER, t.custom);
  t.custom_color = make_renderbuffer(GL_RGBA8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.custom_color);
  t.custom_depth_stencil = make_renderbuffer(GL_DEPTH24_STENCIL8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                            t.custom_depth_stencil);
  // The check looks at whatever framebuffer is bound, so it must run before `comp` is bound.
  bool ok = framebuffer_complete("failed to make complete custom framebuffer object %x");

  if (ok) {
    t.depth_texture = make_texture(GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, width, height);
    t.color_texture = make_texture(GL_RGBA8, GL_RGBA, width, height);
    glGenFramebuffers(1, &t.comp);
    glBindFramebuffer(GL_FRAMEBUFFER, t.comp);
    t.comp_color = make_renderbuffer(GL_RGBA8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.comp_color);
    ok = framebuffer_complete("failed to make complete custom comp framebuffer object %x");
  }
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  // The caller's framebuffer binding is not restored: 0 is bound on success and on failure.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!ok) {
    delete_raytrace_targets(t);
    return false;
  }
  for (auto& row : t.counters) {
    for (int& c : row) c = 0;
  }
  return true;
}

void delete_raytrace_targets(RaytraceTargets& t) {
  if (t.custom != 0) glDeleteFramebuffers(1, &t.custom);
  if (t.comp != 0) glDeleteFramebuffers(1, &t.comp);
  // Skipping zeros lets this free a half-made set: if `custom` fails, both textures and the `comp`
  // names are still 0.
  for (GLuint* rb : {&t.custom_color, &t.custom_depth_stencil, &t.comp_color}) {
    if (*rb != 0) glDeleteRenderbuffers(1, rb);
  }
  for (GLuint* tex : {&t.depth_texture, &t.color_texture}) {
    if (*tex != 0) glDeleteTextures(1, tex);
  }
  // Zeroing the names makes a second call harmless.
  t = RaytraceTargets{};
}

}  // namespace korvane::render

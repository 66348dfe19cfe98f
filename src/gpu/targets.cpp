/*
 * Creates, draws into, reads back and frees off-screen OpenGL framebuffers. make() builds the
 * attachments and checks them, begin() and end() bracket drawing by swapping the caller's
 * framebuffer and viewport out and back, and the read methods copy pixels to memory. An object
 * name of 0 means not made, which lets destroy() skip what does not exist and be called twice. The
 * ray tracer's set joins two such targets with two separate textures. All of it needs the owning
 * OpenGL context to be current.
 */
#include "gpu/targets.h"

#include <cstdio>

namespace korvane::gpu {

bool framebuffer_complete(const char* format) {
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) return true;
  // `format` needs one conversion for an unsigned int. The flush gets the message out even if the
  // caller then ends the program abruptly.
  std::printf(format, status);
  std::fflush(stdout);
  return false;
}

namespace {

GLuint make_renderbuffer(GLenum format, GLsizei samples, int width, int height) {
  GLuint rb = 0;
  glGenRenderbuffers(1, &rb);
  glBindRenderbuffer(GL_RENDERBUFFER, rb);
  // 0 samples means plain storage. make() passes the same count for colour and depth, as a
  // framebuffer with differing counts is incomplete.
  if (samples > 0) {
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, format, width, height);
  } else {
    glRenderbufferStorage(GL_RENDERBUFFER, format, width, height);
  }
  return rb;
}

// A packed depth and stencil format goes to the combined attachment point; on the depth point
// alone the stencil half would not be attached.
GLenum depth_attachment(GLenum format) {
  return format == GL_DEPTH24_STENCIL8 || format == GL_DEPTH32F_STENCIL8
             ? GL_DEPTH_STENCIL_ATTACHMENT
             : GL_DEPTH_ATTACHMENT;
}

GLuint make_texture(GLint internal_format, GLenum format, int width, int height) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // OpenGL's default minifying filter expects mipmaps. Only level 0 gets storage below, so without
  // this the texture would count as incomplete when sampled.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The null pointer reserves storage without filling it, so the contents are undefined until a
  // pass writes them.
  glTexImage2D(GL_TEXTURE_2D, 0, internal_format, width, height, 0, format, GL_FLOAT, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

}  // namespace

RenderTarget::~RenderTarget() {
  destroy();
}

bool RenderTarget::make(int width, int height, const RenderTargetFormat& format,
                        const char* incomplete, const char* resolve_incomplete) {
  if (framebuffer_ != 0 && width == width_ && height == height_) return true;
  destroy();
  GLint previous = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
  GLint samples = 0;
  if (format.multisampled) glGetIntegerv(GL_MAX_SAMPLES, &samples);
  glGenFramebuffers(1, &framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  if (format.color_texture) {
    color_ = make_texture(static_cast<GLint>(format.color), GL_RGBA, width, height);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color_, 0);
  } else {
    color_ = make_renderbuffer(format.color, samples, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
  }
  if (format.depth != GL_NONE) {
    depth_ = make_renderbuffer(format.depth, samples, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, depth_attachment(format.depth), GL_RENDERBUFFER,
                              depth_);
  }
  bool complete = framebuffer_complete(incomplete);
  if (complete && format.multisampled) {
    // glReadPixels cannot read a multisampled framebuffer, so read_rgba() needs this second,
    // single-sample one to blit into.
    glGenFramebuffers(1, &resolved_);
    glBindFramebuffer(GL_FRAMEBUFFER, resolved_);
    resolved_color_ = make_renderbuffer(format.color, 0, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                              resolved_color_);
    complete = framebuffer_complete(resolve_incomplete);
  }
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  if (!complete) {
    destroy();
    return false;
  }
  width_ = width;
  height_ = height;
  multisampled_ = format.multisampled;
  color_texture_ = format.color_texture;
  return true;
}

void RenderTarget::destroy() {
  for (GLuint* f : {&framebuffer_, &resolved_}) {
    if (*f != 0) glDeleteFramebuffers(1, f);
    *f = 0;
  }
  if (color_ != 0) {
    if (color_texture_) {
      glDeleteTextures(1, &color_);
    } else {
      glDeleteRenderbuffers(1, &color_);
    }
  }
  for (GLuint* rb : {&depth_, &resolved_color_}) {
    if (*rb != 0) glDeleteRenderbuffers(1, rb);
    *rb = 0;
  }
  color_ = 0;
  width_ = height_ = 0;
  multisampled_ = color_texture_ = false;
}

// Saves into one slot per target, so a second begin() on the same target before end() would
// overwrite the caller's state. Different targets can nest if ended in reverse order.
void RenderTarget::begin() {
  glGetIntegerv(GL_VIEWPORT, saved_viewport_);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &saved_framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glViewport(0, 0, width_, height_);
}

void RenderTarget::end() {
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(saved_framebuffer_));
  glViewport(saved_viewport_[0], saved_viewport_[1], saved_viewport_[2], saved_viewport_[3]);
}

std::vector<uint8_t> RenderTarget::read_rgba() const {
  GLuint source = framebuffer_;
  if (multisampled_) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolved_);
    glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    source = resolved_;
  }
  std::vector<uint8_t> pixels(static_cast<size_t>(width_) * static_cast<size_t>(height_) * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
  // Rows must be tightly packed to fit the vector. At 3 by 2 pixels it holds 24 bytes; an
  // alignment of 8 left by other code would pad the first 12-byte row to 16, and the second would
  // run past the end.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  return pixels;
}

void RenderTarget::read_pixel(int x, int y, GLenum format, GLenum type, void* out) const {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(x, y, 1, 1, format, type, out);
}

bool make_raytrace_targets(int width, int height, RaytraceTargets& t) {
  // Starts from nothing, even at an unchanged size, so the old textures are not leaked and the
  // counters return to 0.
  delete_raytrace_targets(t);
  bool ok = t.custom.make(width, height, {GL_RGBA8, false, GL_DEPTH24_STENCIL8, false},
                          "failed to make complete custom framebuffer object %x");
  if (ok) {
    t.depth_texture = make_texture(GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, width, height);
    t.color_texture = make_texture(GL_RGBA8, GL_RGBA, width, height);
    ok = t.comp.make(width, height, {GL_RGBA8, false, GL_NONE, false},
                     "failed to make complete custom comp framebuffer object %x");
  }
  if (!ok) {
    delete_raytrace_targets(t);
    return false;
  }
  t.width = width;
  t.height = height;
  return true;
}

void delete_raytrace_targets(RaytraceTargets& t) {
  t.custom.destroy();
  t.comp.destroy();
  for (GLuint* tex : {&t.depth_texture, &t.color_texture}) {
    if (*tex != 0) glDeleteTextures(1, tex);
    *tex = 0;
  }
  t.width = t.height = 0;
  for (auto& row : t.counters) {
    for (int& c : row) c = 0;
  }
}

}  // namespace korvane::gpu

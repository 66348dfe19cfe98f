#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::gpu {

// Checks the bound framebuffer. When it is not complete, prints `format` with the status
// ("failed to make complete custom framebuffer object %x") and returns false.
bool framebuffer_complete(const char* format);

// What an off-screen target holds.
struct RenderTargetFormat {
  GLenum color = GL_RGBA8;
  // The colour in a texture (nearest filtering, clamped to its edges) that later passes can
  // sample, instead of a renderbuffer.
  bool color_texture = false;
  GLenum depth = GL_NONE;  // depth (and stencil) renderbuffer format, or none
  // GL_MAX_SAMPLES samples per pixel, resolved into a plain colour renderbuffer for reading.
  bool multisampled = false;
};

// An off-screen framebuffer: the program's one helper for the targets that pictures, identifier
// passes and tests draw into.
class RenderTarget {
 public:
  RenderTarget() = default;
  ~RenderTarget();
  RenderTarget(const RenderTarget&) = delete;
  RenderTarget& operator=(const RenderTarget&) = delete;

  // Makes the target, or keeps it when it is already made at this size. When a framebuffer is
  // incomplete prints `incomplete` (or, for the resolve target of a multisampled one,
  // `resolve_incomplete`) with the status, frees what it made and returns false. The caller's
  // framebuffer binding is kept.
  bool make(int width, int height, const RenderTargetFormat& format,
            const char* incomplete = "failed to make complete framebuffer object %x",
            const char* resolve_incomplete = "failed to make complete blit framebuffer object %x");
  void destroy();

  bool made() const { return framebuffer_ != 0; }
  int width() const { return width_; }
  int height() const { return height_; }
  GLuint framebuffer() const { return framebuffer_; }  // the one drawn into
  GLuint color() const { return color_; }              // renderbuffer, or texture
  GLuint depth() const { return depth_; }

  // Binds the framebuffer and sets the viewport to the whole target, after keeping the
  // caller's draw framebuffer and viewport, which end() binds again.
  void begin();
  void end();

  // The RGBA bytes, bottom row first; a multisampled target is resolved first (linear filter).
  std::vector<uint8_t> read_rgba() const;
  // One pixel (x, y counted from the bottom-left corner) in the given format and type.
  void read_pixel(int x, int y, GLenum format, GLenum type, void* out) const;

 private:
  int width_ = 0;
  int height_ = 0;
  bool multisampled_ = false;
  bool color_texture_ = false;
  GLuint framebuffer_ = 0;
  GLuint color_ = 0;
  GLuint depth_ = 0;
  GLuint resolved_ = 0;  // plain framebuffer a multisampled target is resolved into
  GLuint resolved_color_ = 0;
  GLint saved_viewport_[4] = {0, 0, 0, 0};
  GLint saved_framebuffer_ = 0;
};

// Off-screen targets of the image-method ray tracer's passes, in the worker's context.
struct RaytraceTargets {
  int width = 0;
  int height = 0;
  RenderTarget custom;       // RGBA8 colour + GL_DEPTH24_STENCIL8 renderbuffers
  GLuint depth_texture = 0;  // GL_DEPTH_COMPONENT32, nearest, clamp to edge
  GLuint color_texture = 0;  // RGBA, nearest, clamp to edge
  RenderTarget comp;         // its own RGBA8 colour renderbuffer
  int counters[3][30] = {};
};

// Makes the target set. When a framebuffer is incomplete, prints "failed to make complete
// custom framebuffer object %x" (or "... custom comp framebuffer object %x" for `comp`), frees
// what it made and returns false; ending the program is the caller's choice.
bool make_raytrace_targets(int width, int height, RaytraceTargets& targets);
void delete_raytrace_targets(RaytraceTargets& targets);

}  // namespace korvane::gpu

#pragma once

#include <GL/glew.h>

#include <string>

namespace korvane::render {

// Checks the bound framebuffer. When it is not complete, prints `format` with the status
// ("failed to make complete custom framebuffer object %x") and returns false.
bool framebuffer_complete(const char* format);

// Off-screen targets of the image-method ray tracer, in the worker's context.
struct RaytraceTargets {
  int width = 0;
  int height = 0;
  GLuint custom = 0;                // framebuffer: colour + depth/stencil renderbuffers
  GLuint custom_color = 0;          // RGBA8 renderbuffer
  GLuint custom_depth_stencil = 0;  // GL_DEPTH24_STENCIL8 renderbuffer
  GLuint depth_texture = 0;         // GL_DEPTH_COMPONENT32, nearest, clamp to edge
  GLuint color_texture = 0;         // RGBA, nearest, clamp to edge
  GLuint comp = 0;                  // framebuffer with its own colour renderbuffer
  GLuint comp_color = 0;
  int counters[3][30] = {};
};

// Makes the target set. When a framebuffer is incomplete, prints "failed to make complete
// custom framebuffer object %x" (or "... custom comp framebuffer object %x" for `comp`), frees
// what it made and returns false; ending the program is the caller's choice.
bool make_raytrace_targets(int width, int height, RaytraceTargets& targets);
void delete_raytrace_targets(RaytraceTargets& targets);

}  // namespace korvane::render

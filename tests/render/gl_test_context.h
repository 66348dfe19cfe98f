/*
 * Gives the render tests an off-screen colour target and brings the shared GL fixture names into
 * their namespace. A Target binds itself when made, so drawing lands in it until another
 * framebuffer is bound; read() then fetches the pixels that at() indexes.
 */
#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/gl_test_context.h"
#include "gpu/targets.h"

namespace korvane::render::test {

using gpu::test::GLTest;
using gpu::test::test_gl;

// A colour framebuffer (RGBA8 texture) with an optional depth/stencil renderbuffer, bound
// with its viewport once made.
class Target {
 public:
  Target(int width, int height, bool depth = false) {
    EXPECT_TRUE(target_.make(
        width, height,
        {GL_RGBA8, true, depth ? GLenum{GL_DEPTH24_STENCIL8} : GLenum{GL_NONE}, false}));
    bind();
  }
  // Runs before target_ is destroyed, so its framebuffer is no longer bound by then.
  ~Target() { glBindFramebuffer(GL_FRAMEBUFFER, 0); }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  void bind() const {
    glBindFramebuffer(GL_FRAMEBUFFER, target_.framebuffer());
    glViewport(0, 0, target_.width(), target_.height());
  }
  void clear(float r, float g, float b, float a) const {
    bind();
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // RGBA bytes, bottom row first.
  std::vector<uint8_t> read() const { return target_.read_rgba(); }
  // For width 64, pixel (2, 1) starts at byte (64 + 2) * 4 = 264. The pointer is valid only while
  // the vector lives unchanged.
  const uint8_t* at(const std::vector<uint8_t>& pixels, int x, int y) const {
    return pixels.data() + (static_cast<size_t>(y) * static_cast<size_t>(target_.width()) +
                            static_cast<size_t>(x)) *
                               4;
  }
  GLuint framebuffer() const { return target_.framebuffer(); }
  GLuint texture() const { return target_.color(); }

 private:
  gpu::RenderTarget target_;
};

}  // namespace korvane::render::test

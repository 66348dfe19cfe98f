#pragma once

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <string>

#include "gpu/headless_gl.h"

namespace korvane::gpu::test {

// One headless context for the whole test program, current on the test thread.
inline HeadlessGL& test_gl() {
  static HeadlessGL gl;
  if (!gl.valid()) {
    EXPECT_TRUE(gl.create()) << gl.error();
  }
  return gl;
}

// A test with the shared context current and no GL error pending before or after it.
class GLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test_gl().valid());
    ASSERT_TRUE(test_gl().make_current());
    while (glGetError() != GL_NO_ERROR) {
    }
  }
  void TearDown() override { EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)); }

  static std::string shader_folder() { return std::string(KORVANE_SOURCE_DIR) + "/shaders/"; }
};

}  // namespace korvane::gpu::test

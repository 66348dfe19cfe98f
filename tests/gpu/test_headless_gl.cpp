/*
 * Creates headless OpenGL contexts in several situations and checks that they can draw by clearing
 * a 4 x 4 framebuffer and reading a pixel back. The two death tests run create() in a child
 * process, because the driver is steered there by environment variables that must not reach the
 * other tests. The remaining tests build their own contexts in this process: one at a time, one
 * per thread, and one handed from thread to thread.
 */
#include "gpu/headless_gl.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using korvane::gpu::HeadlessGL;

// Clears a framebuffer object to a colour and reads one pixel back.
std::vector<uint8_t> clear_and_read(float r, float g, float b) {
  GLuint fbo = 0;
  GLuint rb = 0;
  glGenFramebuffers(1, &fbo);
  glGenRenderbuffers(1, &rb);
  glBindRenderbuffer(GL_RENDERBUFFER, rb);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 4, 4);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rb);
  std::vector<uint8_t> pixel(4, 0);
  // On an incomplete framebuffer the pixel stays 0, 0, 0, 0, which matches none of the colours the
  // tests expect.
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
    glViewport(0, 0, 4, 4);
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteRenderbuffers(1, &rb);
  glDeleteFramebuffers(1, &fbo);
  return pixel;
}

// Runs create() in a fresh process with the given environment; exits 3 on a reported failure.
[[noreturn]] void create_with(const char* name, const char* value) {
  // Has to come before create(), which is where the driver gets loaded and reads its environment.
  setenv(name, value, 1);
  HeadlessGL gl;
  const bool ok = gl.create();
  std::fprintf(stderr, "error: %s\n", gl.error().c_str());
  // Leaves at once, without static destructors or exit handlers. If create() succeeds against
  // expectation the code is 0 and the death test fails.
  std::_Exit(ok ? 0 : 3);
}

TEST(HeadlessGLDeathTest, ReportsADriverBelowOpenGL33) {
  // The threadsafe style starts the test program anew for the child, so it does not inherit a
  // driver that an earlier test has loaded.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Mesa (the CI's llvmpipe) then offers no more than OpenGL 3.0.
  EXPECT_EXIT(create_with("MESA_GL_VERSION_OVERRIDE", "3.0"), ::testing::ExitedWithCode(3),
              "error: no OpenGL 3.3 context could be created");
}

TEST(HeadlessGLDeathTest, ReportsWhenNoEglDriverIsThere) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The variable names the vendor files the EGL loader may use; with a path that does not exist it
  // finds no driver at all.
  EXPECT_EXIT(create_with("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/vendor.json"),
              ::testing::ExitedWithCode(3), "error: no EGL display with desktop OpenGL");
}

TEST(HeadlessGL, CreatesAnOpenGL33ContextWithoutADisplay) {
  HeadlessGL gl;
  ASSERT_TRUE(gl.create()) << gl.error();
  EXPECT_TRUE(gl.valid());
  EXPECT_GE(gl.gl_version(), 33);
  EXPECT_FALSE(gl.platform().empty());
  // GLEW loaded the 3.x entry points.
  ASSERT_NE(glGenVertexArrays, nullptr);
  // An ASSERT, since the drawing below calls GL through pointers loaded the same way and a null
  // one would crash.
  ASSERT_NE(glCreateShader, nullptr);
  EXPECT_EQ(clear_and_read(1.0f, 0.0f, 0.0f), (std::vector<uint8_t>{255, 0, 0, 255}));
  gl.destroy();
  EXPECT_FALSE(gl.valid());
  gl.destroy();  // a second destroy does nothing
}

TEST(HeadlessGL, MakeCurrentWithoutContextIsAnError) {
  HeadlessGL gl;
  EXPECT_FALSE(gl.make_current());
  EXPECT_FALSE(gl.error().empty());
  // Releasing without a context must be harmless; getting past this call is the check.
  gl.release();
}

TEST(HeadlessGL, OneContextPerThreadAtTheSameTime) {
  constexpr int kThreads = 3;
  // Sized before the threads start, so each thread writes its own slot without a lock and nothing
  // is reallocated.
  std::vector<std::vector<uint8_t>> seen(kThreads);
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &seen, &errors] {
      HeadlessGL gl;
      if (!gl.create()) {
        errors[static_cast<size_t>(i)] = gl.error();
        return;
      }
      const float level = static_cast<float>(i + 1) / kThreads;
      // Repeated so that the threads draw at the same time; the pixel of the last round is the one
      // checked.
      for (int round = 0; round < 20; ++round) {
        seen[static_cast<size_t>(i)] = clear_and_read(0.0f, level, 0.0f);
      }
      gl.release();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_TRUE(errors[static_cast<size_t>(i)].empty()) << errors[static_cast<size_t>(i)];
    // The green levels 1/3, 2/3 and 1 give 85, 170 and 255, so a pixel from another thread's
    // context would stand out.
    const int expected = static_cast<int>(255.0f * static_cast<float>(i + 1) / kThreads + 0.5f);
    ASSERT_EQ(seen[static_cast<size_t>(i)].size(), 4u);
    EXPECT_NEAR(seen[static_cast<size_t>(i)][1], expected, 1);
  }
}

TEST(HeadlessGL, ContextMovesBetweenThreads) {
  HeadlessGL gl;
  ASSERT_TRUE(gl.create()) << gl.error();
  // A context can be current on one thread at a time, so this thread lets go before the worker
  // takes it.
  gl.release();
  std::vector<uint8_t> pixel;
  bool current = false;
  std::thread worker([&] {
    current = gl.make_current();
    if (current) pixel = clear_and_read(0.0f, 0.0f, 1.0f);
    gl.release();
  });
  worker.join();
  ASSERT_TRUE(current) << gl.error();
  EXPECT_EQ(pixel, (std::vector<uint8_t>{0, 0, 255, 255}));
}

}  // namespace

// A headless context with the window's program table, shared arrays and icon set, for the
// tests that draw interface elements off-screen.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "render/gl_test_context.h"
#include "render/program.h"
#include "render/shapes.h"
#include "render/texture.h"

namespace korvane::ui::test {

// Base for drawing tests: each test gets its own programs, arrays and icons, built after the
// context and given back before it goes.
class InterfaceGLTest : public render::test::GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    // All channels are written and nothing is hidden by depth, so what is drawn later covers what
    // was drawn earlier.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    ::testing::internal::CaptureStderr();
    // Messages printed while loading are captured and dropped.
    render::load_program_table(shader_folder(), programs_);
    ::testing::internal::GetCapturedStderr();
    render::make_shared_arrays(arrays_);
    cache_ = std::make_unique<render::TextureCache>(std::string(KORVANE_SOURCE_DIR) + "/resources/",
                                                    0.0f, [](int, std::string&) { return false; });
    ::testing::internal::CaptureStdout();
    cache_->load_icons();
    ::testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    // These release objects of the context, so they have to come before GLTest::TearDown().
    cache_.reset();
    render::delete_shared_arrays(arrays_);
    render::delete_programs(programs_);
    GLTest::TearDown();
  }

  render::ProgramTable programs_;
  render::SharedArrays arrays_;
  std::unique_ptr<render::TextureCache> cache_;
};

}  // namespace korvane::ui::test

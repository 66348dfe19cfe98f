// Shared arrays, the circle outline, the mask overlay and the wall glow.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "render/animation.h"
#include "render/gl_test_context.h"
#include "render/glow.h"
#include "render/program.h"
#include "render/shapes.h"

namespace {

using namespace korvane::render;
using korvane::render::test::GLTest;
using korvane::render::test::Target;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// Every segment is two xyz points, six floats, at steps of 2 pi / 40 = 0.15707964. Segment 10, for
// example, starts at a quarter turn, near (0, 0.99).
TEST(CircleOutline, FortySegmentsClosingAtAngleZero) {
  float v[kCircleSegments * 6];
  circle_outline_vertices(v);
  for (int i = 0; i < kCircleSegments; ++i) {
    const double a0 = i * 0.15707964;
    EXPECT_NEAR(v[6 * i], 0.99 * std::cos(a0), 1e-6) << i;
    EXPECT_NEAR(v[6 * i + 1], 0.99 * std::sin(a0), 1e-6) << i;
    EXPECT_EQ(v[6 * i + 2], 0.0f);
    // Neighbours must share bit-identical points, hence EXPECT_EQ. The last segment has no
    // successor in the array, so its end is checked after the loop.
    if (i + 1 < kCircleSegments) {
      EXPECT_EQ(v[6 * i + 3], v[6 * (i + 1)]) << "segments join";
      EXPECT_EQ(v[6 * i + 4], v[6 * (i + 1) + 1]);
    }
  }
  // The last segment ends at angle 0 exactly, where the first one starts.
  EXPECT_EQ(v[6 * 39 + 3], 0.99f);
  // Exact zero matters here: the sine of a float 2 pi is about 1.7e-7, so an end point computed
  // from the angle would miss the start.
  EXPECT_EQ(v[6 * 39 + 4], 0.0f);
  EXPECT_EQ(v[0], 0.99f);
}

// The base class provides the GL context, so its SetUp runs first and its TearDown last; programs
// and arrays are created and deleted in between.
class DrawingTest : public GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    CaptureStderr();  // programs of other renderers are not shipped with this layer
    load_program_table(shader_folder(), programs_);
    // Ends the capture and drops the text. Leaving it open would make the next CaptureStderr
    // abort, as gtest allows one stderr capture at a time.
    GetCapturedStderr();
    make_shared_arrays(arrays_);
  }
  void TearDown() override {
    delete_shared_arrays(arrays_);
    delete_programs(programs_);
    GLTest::TearDown();
  }

  ProgramTable programs_;
  SharedArrays arrays_;
};

TEST_F(DrawingTest, ScreenQuadCoversTheViewport) {
  Target target(16, 16);
  target.clear(0, 0, 0, 1);
  const FlatLocations flat = flat_locations(programs_.flat);
  const Matrix4f identity;
  glUseProgram(programs_.flat);
  glUniformMatrix4fv(flat.mvp_matrix, 1, GL_FALSE, identity.data());
  glUniform4f(flat.color, 0, 1, 0, 1);
  draw_screen_quad(arrays_);
  glUseProgram(0);
  const auto p = target.read();
  // Four bytes per RGBA pixel. The clear left green at 0, so 255 everywhere proves that the quad
  // reached every pixel, corners included.
  for (size_t i = 0; i < p.size(); i += 4) {
    ASSERT_EQ(p[i + 1], 255) << "pixel " << i / 4;
  }
}

TEST_F(DrawingTest, CircleOutlineFitsTheViewport) {
  Target target(64, 64);
  target.clear(0, 0, 0, 1);
  glViewport(0, 0, 64, 64);
  draw_circle_outline(arrays_, programs_.flat, flat_locations(programs_.flat), 1.0f);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 64);
  const auto p = target.read();
  // Takes the brightest red in a 3 x 3 neighbourhood, since a rasterised line may land a pixel
  // beside the computed point. At k = 0, x is 63.68, so the column to the right would be 64 and is
  // clamped to 63.
  auto brightest_near = [&](double x, double y) {
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const int px = std::clamp(static_cast<int>(x) + dx, 0, 63);
        const int py = std::clamp(static_cast<int>(y) + dy, 0, 63);
        best = std::max(best, static_cast<int>(target.at(p, px, py)[0]));
      }
    }
    return best;
  };
  for (int k = 0; k < 8; ++k) {
    const double a = k * M_PI / 4;
    EXPECT_GT(brightest_near(32 + 31.68 * std::cos(a), 32 + 31.68 * std::sin(a)), 40) << k;
  }
  EXPECT_EQ(target.at(p, 32, 32)[0], 0);
  // This point lies about 18 pixels from the centre, well inside the radius of 0.99 * 32 = 31.68,
  // so it would be lit if the circle were filled.
  EXPECT_EQ(target.at(p, 16, 40)[0], 0);
}

TEST_F(DrawingTest, MaskReplacesWhereOpaqueAndKeepsTheViewport) {
  const uint8_t mask[] = {255, 0, 0, 255, 0, 0, 255, 0};  // opaque red | transparent blue
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The default minifying filter needs mipmaps, and without them the texture would be incomplete.
  // Nearest filtering also keeps the two texels from blending at the middle.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, mask);
  glBindTexture(GL_TEXTURE_2D, 0);

  Target target(32, 32);
  target.clear(0, 1, 0, 1);
  glViewport(0, 0, 32, 32);
  draw_mask(arrays_, programs_.texture_crop,
            glGetUniformLocation(programs_.texture_crop, "mvp_matrix"), texture);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 32);
  EXPECT_EQ(viewport[3], 32);
  const auto p = target.read();
  // Column 4 samples u = 4.5 / 32 = 0.14, the opaque red texel; column 28 samples 0.89, the
  // transparent one, where the green clear colour has to survive.
  EXPECT_EQ(target.at(p, 4, 16)[0], 255);
  EXPECT_EQ(target.at(p, 4, 16)[1], 0);
  EXPECT_EQ(target.at(p, 28, 16)[0], 0);
  EXPECT_EQ(target.at(p, 28, 16)[1], 255);
  glDeleteTextures(1, &texture);
}

// The glow borrows the programs and arrays of the base fixture, so it is made after them and
// destroyed before them.
class GlowTest : public DrawingTest {
 protected:
  void SetUp() override {
    DrawingTest::SetUp();
    ASSERT_TRUE(glow_.make(64, 64, programs_, arrays_, animations_));
    // A vertical edge through the middle of the window.
    const float line[] = {0, -1, 0, 0, 1, 0};
    glow_.arm(line, 2, Matrix4f());
  }
  void TearDown() override {
    // After the test that destroys a running glow itself, this is a second call, so destroy() has
    // to accept being repeated.
    glow_.destroy();
    DrawingTest::TearDown();
  }
  // Draws one glow frame over a black target and returns the red value at (x, 32).
  std::vector<uint8_t> frame(Target& target, SelectionGlow::Clock::time_point when) {
    target.clear(0, 0, 0, 1);
    // The time is passed in rather than read from a clock, so the tests step through the flash
    // without sleeping and get exact fade values.
    glow_.draw(Matrix4f(), when);
    return target.read();
  }

  AnimationCount animations_;
  SelectionGlow glow_;
  const SelectionGlow::Clock::time_point t0_{std::chrono::seconds(1000)};
};

TEST_F(GlowTest, TargetsMatchTheWindow) {
  EXPECT_EQ(glow_.full_width(), 64);
  EXPECT_EQ(glow_.quarter_width(), 16);
  EXPECT_EQ(glow_.quarter_height(), 16);
  for (GLuint fbo : {glow_.glow_full(), glow_.glow_quarter()}) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER),
              static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST_F(GlowTest, FlashFadesOverTwoHundredMillisecondsAndBalancesTheCounter) {
  Target target(64, 64);
  EXPECT_EQ(glow_.state(), SelectionGlow::kArmed);
  EXPECT_EQ(animations_.count(), 0);

  // The first draw, not arm(), starts the flash: it moves the state to running, raises the counter
  // and makes t0_ the zero point of the fade.
  const auto first = frame(target, t0_);
  EXPECT_EQ(glow_.state(), SelectionGlow::kRunning);
  EXPECT_EQ(animations_.count(), 1);
  EXPECT_FLOAT_EQ(glow_.fade(), 1.0f);
  const int centre = target.at(first, 32, 32)[0];
  EXPECT_GT(centre, 20);                     // glow around the edge
  EXPECT_EQ(target.at(first, 2, 32)[0], 0);  // nothing far from it
  EXPECT_EQ(target.at(first, 61, 32)[0], 0);

  // Halfway through the 200 ms the fade is 1 - 100 / 200 = 0.5, and the drawn red halves with it,
  // give or take rounding to whole bytes.
  const auto half = frame(target, t0_ + std::chrono::milliseconds(100));
  EXPECT_NEAR(glow_.fade(), 0.5f, 1e-4);
  EXPECT_NEAR(target.at(half, 32, 32)[0], centre / 2.0, 2.0);

  const auto late = frame(target, t0_ + std::chrono::milliseconds(200));
  EXPECT_EQ(glow_.state(), SelectionGlow::kRunning);  // 200 ms is still part of the flash
  EXPECT_NEAR(glow_.fade(), 0.0f, 1e-4);

  const auto after = frame(target, t0_ + std::chrono::milliseconds(201));
  EXPECT_EQ(glow_.state(), SelectionGlow::kFinished);
  EXPECT_EQ(animations_.count(), 0);
  EXPECT_EQ(target.at(after, 32, 32)[0], 0);
  frame(target, t0_ + std::chrono::milliseconds(500));
  EXPECT_EQ(animations_.count(), 0);
  (void)late;
}

TEST_F(GlowTest, ReArmingWhileRunningRestartsAtFullStrength) {
  Target target(64, 64);
  frame(target, t0_);
  frame(target, t0_ + std::chrono::milliseconds(150));
  EXPECT_EQ(animations_.count(), 1);
  const float line[] = {0.5f, -1, 0, 0.5f, 1, 0};
  // Arming during a flash has to give back its count at once; otherwise the next first frame would
  // raise the counter to 2.
  glow_.arm(line, 2, Matrix4f());
  EXPECT_EQ(glow_.state(), SelectionGlow::kArmed);
  EXPECT_EQ(animations_.count(), 0);
  const auto restarted = frame(target, t0_ + std::chrono::milliseconds(160));
  EXPECT_EQ(animations_.count(), 1);
  // The fade is measured from the new first frame at 160 ms. Measured from t0_ it would be 1 - 160
  // / 200 = 0.2.
  EXPECT_FLOAT_EQ(glow_.fade(), 1.0f);
  // The glow follows the new edge at x = 0.5 (pixel 48).
  EXPECT_GT(target.at(restarted, 48, 32)[0], 20);
  // 361 = 160 + 201, one millisecond past the end of the restarted flash.
  frame(target, t0_ + std::chrono::milliseconds(361));
  EXPECT_EQ(animations_.count(), 0);
}

TEST_F(GlowTest, DeletingARunningGlowReleasesTheCounter) {
  Target target(64, 64);
  frame(target, t0_);
  EXPECT_EQ(animations_.count(), 1);
  glow_.destroy();
  EXPECT_EQ(animations_.count(), 0);
}

// In whole numbers a quarter of 3 is 0, and a framebuffer with a zero-sized attachment cannot be
// complete. This uses DrawingTest because the GlowTest fixture insists that make() succeeds.
TEST_F(DrawingTest, GlowForATinyWindowReportsTheIncompleteFramebuffer) {
  AnimationCount animations;
  SelectionGlow glow;
  CaptureStdout();
  EXPECT_FALSE(glow.make(3, 3, programs_, arrays_, animations));
  const std::string text = GetCapturedStdout();
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test;
  // the rest of the message is left open.
  EXPECT_EQ(text.rfind("failed to make complete custom framebuffer object ", 0), 0u) << text;
  EXPECT_EQ(glow.glow_full(), 0u);
}

// Starts nest: after two starts and one stop an animation is still running. A surplus stop is
// ignored, so it cannot cancel out a later start.
TEST(AnimationCount, NeverBelowZero) {
  AnimationCount count;
  count.stop();
  EXPECT_EQ(count.count(), 0);
  count.start();
  count.start();
  count.stop();
  EXPECT_TRUE(count.running());
  count.stop();
  count.stop();
  EXPECT_EQ(count.count(), 0);
  EXPECT_FALSE(count.running());
}

}  // namespace

// Frames in which only the shown map's probe changed: the kept frame is put back and the probe
// drawn over it, without drawing the rest again, into a single-sample window (as under Xvfb) and
// a multisampled one (as on a desktop); anything else that changed draws the whole frame.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/frame.h"
#include "app/shell.h"
#include "gpu/headless_gl.h"
#include "render/program.h"
#include "render/shapes.h"

namespace korvane::app {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

gpu::HeadlessGL& test_gl() {
  static gpu::HeadlessGL gl;
  if (!gl.valid()) {
    EXPECT_TRUE(gl.create()) << gl.error();
  }
  return gl;
}

// A colour framebuffer standing in for the window, with `samples` samples (0: single-sample).
struct Window {
  GLuint framebuffer = 0, color = 0;
  Window(int width, int height, int samples) {
    glGenRenderbuffers(1, &color);
    glBindRenderbuffer(GL_RENDERBUFFER, color);
    if (samples > 0) {
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width, height);
    } else {
      glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    }
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
  }
  ~Window() {
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &color);
  }
  // The pixels, resolved, bottom row first.
  std::vector<uint8_t> pixels(int width, int height) const {
    Window plain(width, height, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, plain.framebuffer);
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, plain.framebuffer);
    std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
  }
};

// The shown map's probe: a small square at its place, drawn over whatever is there.
class KeptFrameTest;
struct Probe final : SignalFeature {
  explicit Probe(KeptFrameTest& t) : test(t) {}
  void poll() override {}
  void stop() override {}
  bool pointer_moved(int, int) override { return false; }
  void refresh_snapshot() override {}
  void draw_probe() override;
  void power_changed(double) override {}
  KeptFrameTest& test;
};

class KeptFrameTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test_gl().valid());
    ASSERT_TRUE(test_gl().make_current());
    render::make_shared_arrays(s.fixed.arrays);
    render::load_program_table(std::string(KORVANE_SOURCE_DIR) + "/shaders/", s.fixed.programs);
    ASSERT_NE(s.fixed.programs.flat, 0u);
    ASSERT_NE(s.fixed.programs.texture_replace, 0u);
    s.width = kWidth;
    s.height = kHeight;
    s.ui_state = UiState::kSignals;
    s.signal.shown = true;
    s.camera.set_size(kWidth, kHeight);
    s.camera.update_matrices({0, 0, 0}, {10, 10, 3});
    window = std::make_unique<Window>(kWidth, kHeight, GetParam());
    // The probe: a small square at its place, drawn over whatever is there.
    s.signal_feature = std::make_unique<Probe>(*this);
  }
  void TearDown() override {
    window.reset();
    s.kept_frame.cache.destroy();
    render::delete_programs(s.fixed.programs);
    render::delete_shared_arrays(s.fixed.arrays);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }

  // The whole frame: a clear and a triangle with slanted (multisampled) edges, in the colour of
  // the current `scene` value.
  void draw_whole(GLuint target) {
    ++wholes;
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0.1f, 0.2f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(s.fixed.programs.flat);
    const render::FlatLocations l = render::flat_locations(s.fixed.programs.flat);
    const render::Matrix4f identity;
    glUniformMatrix4fv(l.mvp_matrix, 1, GL_FALSE, identity.data());
    glUniform4f(l.color, scene, 0.5f, 1.0f - scene, 1.0f);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    render::draw_screen_quad(s.fixed.arrays);  // then a slanted edge over it
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, kWidth / 2, kHeight);
    glUniform4f(l.color, 0.9f, 0.1f, 0.4f, 1.0f);
    render::draw_circle_outline(s.fixed.arrays, s.fixed.programs.flat, l, 1.0f);
    glDisable(GL_SCISSOR_TEST);
  }
  // One display pass as the window runs it; true when the kept frame was used.
  bool frame() {
    if (draw_kept_frame(s, window->framebuffer)) return true;
    draw_whole(window->framebuffer);
    keep_frame(s, window->framebuffer);
    return false;
  }
  // The picture a whole frame gives with the probe where it is now.
  std::vector<uint8_t> whole_picture() {
    Window reference(kWidth, kHeight, GetParam());
    draw_whole(reference.framebuffer);
    s.signal_feature->draw_probe();
    --wholes;
    --probes;
    return reference.pixels(kWidth, kHeight);
  }
  // A probe move to x: the probe asks for the next frame.
  void move_probe(int x) {
    probe_x = x;
    s.kept_frame.probe_moved = true;
  }

  Shell s;
  std::unique_ptr<Window> window;
  int wholes = 0, probes = 0;
  int probe_x = 20;
  float scene = 0.25f;
  friend struct Probe;
};

void Probe::draw_probe() {
  ++test.probes;
  glEnable(GL_SCISSOR_TEST);
  glScissor(test.probe_x, 40, 12, 8);
  glClearColor(1.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
}

TEST_P(KeptFrameTest, ProbeMovesPutTheKeptFrameBackAndDrawOnlyTheProbe) {
  EXPECT_FALSE(frame());  // the first frame: whole, nothing kept (no probe asked for it)
  move_probe(30);
  EXPECT_FALSE(frame());  // the first probe move draws the whole frame once and keeps it
  EXPECT_EQ(wholes, 2);
  for (int x : {50, 90, 130}) {
    move_probe(x);
    EXPECT_TRUE(frame()) << x;
    EXPECT_EQ(wholes, 2) << "the scene is not drawn again";
    EXPECT_EQ(window->pixels(kWidth, kHeight), whole_picture()) << x;
  }
  EXPECT_EQ(probes, 5);
  // A frame nobody asked for (the window was exposed) draws whole.
  EXPECT_FALSE(frame());
  EXPECT_EQ(window->pixels(kWidth, kHeight), whole_picture());
}

TEST_P(KeptFrameTest, AnythingElseThatChangedDrawsTheWholeFrame) {
  struct Case {
    const char* what;
    void (*change)(Shell& s, float& scene);
    void (*undo)(Shell& s);
  };
  const Case cases[] = {
      {"another redraw request",
       [](Shell& s, float& scene) {
         s.kept_frame.stale = true;
         scene = 0.75f;
       },
       [](Shell&) {}},
      {"the camera moved",
       [](Shell& s, float&) {
         render::CameraState cam = s.camera.state();
         cam.eye.x += 1.0;
         s.camera.set_state(cam);
         s.camera.update_matrices({0, 0, 0}, {10, 10, 3});
       },
       [](Shell&) {}},
      {"another state", [](Shell& s, float&) { s.ui_state = UiState::kEditing; },
       [](Shell& s) { s.ui_state = UiState::kSignals; }},
      {"an animation runs", [](Shell& s, float&) { s.animations.start(); },
       [](Shell& s) { s.animations.stop(); }},
      {"the map is gone", [](Shell& s, float&) { s.signal.shown = false; },
       [](Shell& s) { s.signal.shown = true; }},
  };
  for (const Case& c : cases) {
    move_probe(30);
    frame();
    move_probe(40);
    ASSERT_TRUE(frame()) << c.what;  // kept
    const int before = wholes;
    c.change(s, scene);
    move_probe(50);
    EXPECT_FALSE(frame()) << c.what;
    EXPECT_EQ(wholes, before + 1) << c.what;
    EXPECT_EQ(window->pixels(kWidth, kHeight), whole_picture()) << c.what;
    c.undo(s);
  }
}

TEST_P(KeptFrameTest, AResizedWindowIsNeverFilledFromTheOldSize) {
  move_probe(30);
  frame();
  s.width = kWidth - 40;  // the window shrank: the kept frame no longer fits
  move_probe(40);
  EXPECT_FALSE(frame());
  s.width = kWidth;
  move_probe(50);
  EXPECT_FALSE(frame()) << "nothing of the full size is kept any more";
}

INSTANTIATE_TEST_SUITE_P(Samples, KeptFrameTest, ::testing::Values(0, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("SingleSample")
                                                  : std::string("Multisampled");
                         });

}  // namespace
}  // namespace korvane::app

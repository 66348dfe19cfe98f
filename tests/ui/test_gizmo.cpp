#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/scene.h"
#include "model/scene_project.h"
#include "model/settings.h"
#include "model/wall.h"
#include "render/gl_test_context.h"
#include "render/image.h"
#include "render/program.h"
#include "render/shapes.h"
#include "render/texture.h"
#include "ui/arrows.h"
#include "ui/selection_gl.h"
#include "ui/ui_gl_test.h"

namespace korvane::ui {
namespace {

TEST(DimensionLines, FarOrNearSideFollowsTheCorner) {
  const Vector3d size{4, 0.2, 3};
  const double o = 0.1;
  // Face 0, edge 2: the width line above the top edge, the height line right of the right edge.
  auto l = resize_lines(0, 2, size, o);
  EXPECT_EQ(l[0].from, (Vector3d{0, 0, 3.1}));
  EXPECT_EQ(l[0].to, (Vector3d{4, 0, 3.1}));
  EXPECT_EQ(l[0].offset, (Vector3d{0, 0, 1}));
  EXPECT_EQ(l[0].measures, 0);
  EXPECT_EQ(l[1].from, (Vector3d{4.1, 0, 3}));
  EXPECT_EQ(l[1].to, (Vector3d{4.1, 0, 0}));
  EXPECT_EQ(l[1].offset, (Vector3d{1, 0, 0}));
  EXPECT_EQ(l[1].measures, 2);
  // Edge 0: below the bottom edge and left of the left edge.
  l = resize_lines(0, 0, size, o);
  EXPECT_EQ(l[0].from, (Vector3d{0, 0, -0.1}));
  EXPECT_EQ(l[0].offset, (Vector3d{0, 0, -1}));
  EXPECT_EQ(l[1].from, (Vector3d{-0.1, 0, 3}));
  EXPECT_EQ(l[1].offset, (Vector3d{-1, 0, 0}));
  // What each face's lines measure.
  const int measures[6][2] = {{0, 2}, {1, 2}, {0, 2}, {1, 2}, {0, 1}, {0, 1}};
  for (int face = 0; face < 6; ++face) {
    for (int edge = 0; edge < 4; ++edge) {
      const auto lines = resize_lines(face, edge, size, o);
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(lines[k].measures, measures[face][k]) << face << " " << k;
        // A line is exactly as long as what it measures.
        EXPECT_NEAR((lines[k].to - lines[k].from).length(), size[lines[k].measures], 1e-12);
      }
    }
  }
}

TEST(DimensionLines, ColourByValue) {
  const struct {
    double v;
    std::array<uint8_t, 3> colour;
  } cases[] = {{-0.05, {233, 18, 0}},   {-0.03, {0, 177, 0}},    {0.0, {0, 177, 0}},
               {0.049, {0, 177, 0}},    {0.05, {255, 255, 255}}, {-12.0, {233, 18, 0}},
               {250.0, {255, 255, 255}}};
  for (const auto& c : cases) EXPECT_EQ(dimension_colour(c.v), c.colour) << c.v;
}

// A number label turns where its shown face would read right to left, or top to bottom when
// it stands nearly upright; the face that shows depends on which side of the text its digits'
// height runs (a mirror image never shows: the other face does).
TEST(DimensionLines, LabelsTurnWhereTheyWouldReadBackwards) {
  const struct {
    double ax, ay, ux, uy;
    bool backwards;
    const char* what;
  } cases[] = {
      {1, 0, 0, 1, false, "left to right, upright"},
      {-1, 0, 0, -1, true, "upside down"},
      {-1, 0, 0, 1, false, "the back face shows: left to right"},
      {1, 0, 0, -1, true, "the back face shows: right to left, upside down"},
      {0, 1, -1, 0, false, "bottom to top"},
      {0, -1, 1, 0, true, "top to bottom"},
      {0.15, -0.99, 0.99, 0.15, true, "nearly top to bottom, a little to the right"},
      {-0.15, 0.99, -0.99, -0.15, false, "nearly bottom to top, a little to the left"},
      {0.9, -0.4, 0.4, 0.9, false, "falling gently to the right"},
      {-0.9, 0.4, -0.4, -0.9, true, "rising gently to the left"},
      {0, 0, 0, 1, false, "no direction on the screen: left alone"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(label_reads_backwards(c.ax, c.ay, c.ux, c.uy), c.backwards) << c.what;
  }
}

TEST(DimensionLines, ClearanceLinesStartAtTheMiddleOfTheirSide) {
  const Vector3d lo{0, 0, 0}, hi{4, 2, 3};
  // World face 0 (the front, y = 0): labels -x, +z, +x, -z.
  EXPECT_EQ(clearance_start(0, 0, lo, hi), (Vector3d{0, 0, 1.5}));
  EXPECT_EQ(clearance_start(0, 1, lo, hi), (Vector3d{2, 0, 3}));
  EXPECT_EQ(clearance_start(0, 2, lo, hi), (Vector3d{4, 0, 1.5}));
  EXPECT_EQ(clearance_start(0, 3, lo, hi), (Vector3d{2, 0, 0}));
  // World face 5 (the top): labels -y, +x, +y, -x.
  EXPECT_EQ(clearance_start(5, 0, lo, hi), (Vector3d{2, 0, 3}));
  EXPECT_EQ(clearance_start(5, 3, lo, hi), (Vector3d{0, 1, 3}));
}

TEST(DimensionLines, ClearanceNumbersChangeSideBesideANarrowFace) {
  // Top face (world face 5): lines -y, +x, +y, -x; numbers stand along x for the y lines and
  // along y for the x lines.
  const struct {
    const char* what;
    Vector3d lo, hi;
    double s;
    std::array<int, 4> sides;
  } cases[] = {
      {"wide room block", {0, 0, 0}, {4, 3, 2.5}, 0.3, {1, 1, 1, 1}},
      {"narrow column", {0, 0, 0}, {0.2, 0.2, 2.5}, 0.3, {1, 1, -1, -1}},
      // A thin wall: only the numbers beside its 0.2 m thickness turn.
      {"thin wall", {0, 0, 0}, {4, 0.2, 2.5}, 0.3, {1, 1, 1, -1}},
      // The same 1 m block: wide seen close up, narrow seen from afar (larger numbers).
      {"near block", {0, 0, 0}, {1, 1, 1}, 0.4, {1, 1, 1, 1}},
      {"far block", {0, 0, 0}, {1, 1, 1}, 1.2, {1, 1, -1, -1}},
  };
  for (const auto& c : cases) {
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(clearance_label_side(5, k, c.lo, c.hi, c.s), c.sides[static_cast<size_t>(k)])
          << c.what << " line " << k;
    }
  }

  // Beside a narrow face touching its neighbours on every side (all lines of length 0) the four
  // numbers stand in four different corners around it, whatever the world face.
  for (int face = 0; face < 6; ++face) {
    const Vector3d lo{0, 0, 0}, hi{0.1, 0.1, 0.1};
    const Vector3d centre = (lo + hi) / 2;
    const auto axes = face_axes(face);
    std::set<std::pair<int, int>> corners;
    for (int k = 0; k < 4; ++k) {
      const Vector3d d = move_directions(face)[static_cast<size_t>(k)];
      const int other = d[axes[0]] != 0 ? axes[1] : axes[0];
      Vector3d at = clearance_start(face, k, lo, hi);
      at[other] += 0.05 * clearance_label_side(face, k, lo, hi, 0.3);
      // A number over the middle of its line: the line's own axis says which side it is on.
      const Vector3d beside = at + d * 0.01;
      corners.insert(
          {beside[axes[0]] > centre[axes[0]] ? 1 : -1, beside[axes[1]] > centre[axes[1]] ? 1 : -1});
    }
    EXPECT_EQ(corners.size(), 4u) << "world face " << face;
  }
}

TEST(ArrowPad, ArrowsUnderThePointerAndRotateModeKeepsOnlyLeftAndRight) {
  const struct {
    int x, y, mode, arrow;
  } cases[] = {{26, 64, 0, 100},  {64, 26, 0, 101},      {102, 64, 0, 102},
               {64, 102, 0, 103}, {26 + 25, 64, 0, 100}, {26 + 18, 64 + 18, 0, 0},
               {64, 64, 0, 0},    {64, 26, 1, 0},        {64, 102, 1, 0},
               {102, 64, 1, 102}};
  for (const auto& c : cases) {
    EXPECT_EQ(Arrows::arrow_at(c.x, c.y, c.mode), c.arrow) << c.x << "," << c.y << " " << c.mode;
  }
}

TEST(ArrowPad, DraggingOutwardsSpeedsUpQuadraticallyAndBackStops) {
  const struct {
    int arrow, dx, dy;
    double speed;
  } cases[] = {{102, 0, 0, 0.0},   {102, 10, 0, 0.025}, {102, 11, 0, 0.025},
               {102, 100, 0, 0.4}, {102, -4, 0, 0.0},   {100, -10, 0, 0.025},
               {101, 0, -20, 0.1}, {103, 0, 20, 0.1},   {103, 0, -20, 0.0}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Arrows::drag_speed(c.arrow, c.dx, c.dy), c.speed)
        << c.arrow << " " << c.dx << "," << c.dy;
  }
}

TEST(ArrowPad, PressRepeatsUntilReleaseAndHiddenPadTakesNothing) {
  WidgetContext context;
  context.window_width = 800;
  context.window_height = 600;
  std::vector<std::function<void()>> timers;
  context.start_timer = [&](int, std::function<void()> fn) { timers.push_back(std::move(fn)); };
  std::vector<std::pair<int, double>> steps;
  Arrows pad(context, [&](int arrow, double step) { steps.emplace_back(arrow, step); });
  EXPECT_FALSE(pad.hit(700, 500));  // hidden at first
  pad.show();
  EXPECT_TRUE(pad.hit(700, 500));
  EXPECT_FALSE(pad.hit(639, 500));
  // Press on the right arrow: one step at once, then the timer repeats it.
  const int x = 800 - 144 + 102, y = 600 - 144 + 64;
  pad.mouse(0, 0, x, y);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0], (std::pair<int, double>{102, 0.001}));
  EXPECT_TRUE(pad.held(102));
  ASSERT_EQ(timers.size(), 1u);
  timers[0]();  // 350 ms later
  ASSERT_EQ(steps.size(), 2u);
  pad.motion(x + 20, y);  // dragged outwards: faster
  timers[1]();
  EXPECT_DOUBLE_EQ(steps.back().second, 0.1);
  pad.mouse(0, 1, x + 20, y);
  EXPECT_EQ(steps.back(), (std::pair<int, double>{102, 0.0}));
  EXPECT_FALSE(pad.held(102));
  const size_t count = steps.size();
  timers[2]();  // a stale repeat does nothing
  EXPECT_EQ(steps.size(), count);
}

// A wall (2.5 x 0.15 x 3 at the origin) and its overlay, seen at its front (-y) face from 6 m.
class OverlayDrawing : public test::InterfaceGLTest {
 protected:
  void SetUp() override {
    InterfaceGLTest::SetUp();
    wall_ = scene_.add_wall();
    overlay_ = make_selection_overlay(&scene_, wall_);
    view_.programs = &programs_;
    view_.arrays = &arrays_;
    view_.textures = cache_.get();
    view_.camera.view = render::look_at({1.25f, -6.0f, 1.5f}, {1.25f, 0.0f, 1.5f}, {0, 0, 1});
    view_.camera.projection = render::perspective(0.9f, 1.0f, 0.1f, 100.0f);
    view_.camera.view_projection = render::multiply(view_.camera.projection, view_.camera.view);
  }
  void TearDown() override {
    overlay_.reset();
    InterfaceGLTest::TearDown();
  }

  Scene scene_;
  uint32_t wall_ = 0;
  std::unique_ptr<BoxSelectionGL> overlay_;
  OverlayView view_;
};

TEST_F(OverlayDrawing, RotateModeDrawsTheAngleDiscAndItsNumber) {
  ASSERT_NE(overlay_, nullptr);
  scene_.rotate_object(wall_, 30 * 3.14159265358979 / 180, 1);  // 30 degrees about y
  render::test::Target target(256, 256, true);
  target.clear(0, 0, 0, 1);
  glClear(GL_DEPTH_BUFFER_BIT);
  ViewCodes codes;
  codes.face = 2;  // turned about y, counted the plain way
  overlay_->draw(view_, EditMode::kRotate, codes, 0xffffff);
  EXPECT_NEAR(overlay_->angle(), 30.0, 1e-9);
  EXPECT_EQ(overlay_->label_ids(), (std::vector<uint32_t>{0x800000}));
  EXPECT_EQ(overlay_->label_measures(), (std::vector<std::string>{"angle"}));
  const std::vector<uint8_t> px = target.read();
  if (const char* out = std::getenv("KORVANE_GIZMO_PICTURE")) {
    render::write_png(out, 256, 256, px.data());
  }
  // The disc covers a good part of the middle, with the swept sector in the blue picture.
  int drawn = 0, blue = 0;
  for (size_t i = 0; i < px.size(); i += 4) {
    if (px[i] + px[i + 1] + px[i + 2] > 30) ++drawn;
    if (px[i + 2] > px[i] + 50) ++blue;
  }
  EXPECT_GT(drawn, 2000);
  EXPECT_GT(blue, 50);
  // Its number picks as 0x800000, and nothing else is drawn in identifier mode.
  target.clear(1, 1, 1, 1);
  glClear(GL_DEPTH_BUFFER_BIT);
  overlay_->set_identifier_mode(true);
  overlay_->draw(view_, EditMode::kRotate, codes, 0xffffff);
  const std::vector<uint8_t> ids = target.read();
  int label = 0, other = 0;
  for (size_t i = 0; i < ids.size(); i += 4) {
    const uint32_t id = ids[i] | (ids[i + 1] << 8) | (ids[i + 2] << 16);
    if (id == 0x800000) ++label;
    if (id != 0x800000 && id != 0xffffff) ++other;
  }
  EXPECT_GT(label, 5);
  EXPECT_EQ(other, 0);
}

TEST_F(OverlayDrawing, ReceiverInResizeModeShowsItsGrid) {
  SceneProject project;
  project.architecture = "/nonexistent/korvane/scene_1.xml";
  project.settings = CalcSettings::defaults(false);
  project.settings.place_rx_area(-1, -1, 1, 1);  // a 4 m square from (-2, -2)
  Scene scene(&project);
  ASSERT_GE(scene.size(), 2u);
  auto receiver = make_selection_overlay(&scene, 1);
  ASSERT_NE(receiver, nullptr);
  // From above, looking down on the plane.
  const float z = static_cast<float>(project.settings.rx_translation.z);
  view_.camera.view = render::look_at({0, 0, z + 6}, {0, 0, z}, {0, 1, 0});
  view_.camera.view_projection = render::multiply(view_.camera.projection, view_.camera.view);
  render::test::Target target(256, 256, true);
  auto count_drawn = [&] {
    const std::vector<uint8_t> px = target.read();
    int n = 0;
    for (size_t i = 0; i < px.size(); i += 4) n += px[i] + px[i + 1] + px[i + 2] > 30 ? 1 : 0;
    return n;
  };
  ViewCodes codes;
  target.clear(0, 0, 0, 1);
  glClear(GL_DEPTH_BUFFER_BIT);
  receiver->draw(view_, EditMode::kMove, codes, 0xffffff);
  const int moving = count_drawn();
  // Moving over the top face: the four clearances in the plane, each named by its side.
  EXPECT_EQ(receiver->label_measures(), (std::vector<std::string>{"clearance -y", "clearance +x",
                                                                  "clearance +y", "clearance -x"}));
  target.clear(0, 0, 0, 1);
  glClear(GL_DEPTH_BUFFER_BIT);
  receiver->draw(view_, EditMode::kResize, codes, 0xffffff);
  // The 4 m plane seen from 6 m fills a large square of the picture.
  EXPECT_GT(count_drawn(), moving + 5000);
  receiver.reset();
}

// The numbers of resize mode picked in identifier mode.
TEST_F(OverlayDrawing, IdentifierModeDrawsOnlyTheLabelsInTheirIds) {
  {
    auto& overlay = overlay_;
    auto& view = view_;
    ASSERT_NE(overlay, nullptr);
    render::test::Target target(256, 256, true);
    target.clear(1, 1, 1, 1);  // white: 0xffffff, no object
    glClear(GL_DEPTH_BUFFER_BIT);
    overlay->set_identifier_mode(true);
    ViewCodes codes;
    codes.face = 0;
    codes.edge = 2;
    overlay->draw(view, EditMode::kResize, codes, 0xffffff);
    EXPECT_EQ(overlay->label_ids(), (std::vector<uint32_t>{0x800000, 0x800001}));
    // The front face shows the width and the height, whichever corner the lines start from.
    EXPECT_EQ(overlay->label_measures(), (std::vector<std::string>{"size x", "size z"}));
    const std::vector<uint8_t> px = target.read();
    int width_label = 0, height_label = 0, other = 0;
    for (int i = 0; i < 256 * 256; ++i) {
      const uint8_t* p = px.data() + i * 4;
      const uint32_t id = p[0] | (p[1] << 8) | (p[2] << 16);
      if (id == 0x800000) {
        ++width_label;
        EXPECT_GT(i / 256, 128) << "the width number sits above the wall's top edge";
      } else if (id == 0x800001) {
        ++height_label;
        EXPECT_GT(i % 256, 128) << "the height number sits right of the wall";
      } else if (id != 0xffffff) {
        ++other;
      }
    }
    EXPECT_GT(width_label, 10);
    EXPECT_GT(height_label, 10);
    EXPECT_EQ(other, 0) << "no outline, marker or line in identifier mode";
  }
}

}  // namespace
}  // namespace korvane::ui

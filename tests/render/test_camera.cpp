// The camera's navigation rules, without a window: timers are a queue the test runs.
#include "render/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <numbers>

namespace korvane::render {
namespace {

constexpr double kPi = std::numbers::pi;

// One-shot timers run in the order they were started.
struct TimerQueue {
  std::deque<std::pair<int, std::function<void()>>> pending;
  // The delay is stored but never waited for, so a whole flight runs at once and in a fixed order.
  void start(int ms, std::function<void()> fn) { pending.emplace_back(ms, std::move(fn)); }
  // Runs timers until none is left (or `limit` ran); returns how many ran.
  int run(int limit = 1000) {
    int n = 0;
    while (!pending.empty() && n < limit) {
      // Taken off the queue before it is called, because the function may start the next timer and
      // so append to pending. The limit ends the loop if a chain of timers never stops.
      auto fn = std::move(pending.front().second);
      pending.pop_front();
      fn();
      ++n;
    }
    return n;
  }
};

// Starts each test from the same fly view: the eye is offset (0, -20, 24) from the centre, which
// is a distance of about 31.24, an azimuth of -90 degrees and a polar angle of about 39.8 degrees
// from the vertical.
struct CameraTest : ::testing::Test {
  Camera camera;
  TimerQueue timers;
  AnimationCount animations;

  void SetUp() override {
    // Timers the camera asks for land in the queue, so nothing moves by itself until a test calls
    // run().
    camera.set_timer([this](int ms, std::function<void()> fn) { timers.start(ms, std::move(fn)); },
                     &animations);
    CameraState s;
    s.width = 1280;
    s.height = 800;
    s.aspect = 1.6;
    s.eye = {12, -12, 24};
    s.center = {12, 8, 0};
    camera.set_state(s);
  }
  double distance() const { return (camera.state().eye - camera.state().center).length(); }
  // The eye as seen from the centre, so a larger polar angle means a lower eye.
  Spherical view() const { return to_spherical(camera.state().eye - camera.state().center); }
};

void expect_near(const Vector3d& a, const Vector3d& b, double tolerance) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

TEST_F(CameraTest, FrameMatchesTheViewAtTheCentresDistance) {
  const Vector3d w = camera.W();
  expect_near(w, camera.state().center - camera.state().eye, 1e-12);
  // The height visible at distance d is 2 * d * tan(fovy / 2). The width is that times the aspect,
  // 1280 / 800 = 1.6.
  const double height = 2 * w.length() * std::tan(kDefaultFovy / 2);
  EXPECT_NEAR(camera.V().length(), height, 1e-9);
  EXPECT_NEAR(camera.U().length(), height * 1.6, 1e-9);
  EXPECT_NEAR(camera.U().dot(w), 0, 1e-9);
  EXPECT_NEAR(camera.V().dot(w), 0, 1e-9);
  EXPECT_GT(camera.V().z, 0);  // up on the screen
}

TEST_F(CameraTest, RotationStopsHalfADegreeFromTheVertical) {
  // Ten radians in total, far beyond the allowed range, so without the clamp the eye would swing
  // over the top several times.
  for (int i = 0; i < 100; ++i) camera.rotate(-0.1, 0);
  EXPECT_NEAR(view().polar, kMinPolar, 1e-9);
  EXPECT_GT(camera.U().length(), 0.1);  // W x up never vanishes
  for (int i = 0; i < 100; ++i) camera.rotate(0.1, 0);
  EXPECT_NEAR(view().polar, kMaxPolar, 1e-9);
}

TEST_F(CameraTest, ZoomStopsAtHalfAMetreAndAtOneKilometre) {
  const Vector3d direction = (camera.state().eye - camera.state().center).normalized();
  // 0.9 to the power 200 is about 7e-10, which would take the distance from 31 to almost zero. 1.1
  // to the power 200 is about 1.9e8, enough to reach the far limit from the near one.
  for (int i = 0; i < 200; ++i) camera.zoom(0.9);
  EXPECT_NEAR(distance(), kMinDistance, 1e-9);
  for (int i = 0; i < 200; ++i) camera.zoom(1.1);
  EXPECT_NEAR(distance(), kMaxDistance, 1e-6);
  // The direction must survive both limits, so that zooming out again does not turn the view.
  expect_near((camera.state().eye - camera.state().center).normalized(), direction, 1e-9);
}

TEST_F(CameraTest, PanningStopsAtTheLimitWithTheSameViewDirection) {
  const Vector3d w = camera.W();
  for (int i = 0; i < 2000; ++i) camera.pan(1.0, 0.3);
  const Vector3d c = camera.state().center;
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_LE(std::abs(c[axis]), kPanLimit + 1e-9);
  }
  // Compared exactly, to show that the limit was really reached and not just never passed.
  EXPECT_TRUE(std::abs(c.x) == kPanLimit || std::abs(c.y) == kPanLimit);
  // The eye has to stop together with the centre. If it moved on alone, the view would tilt at the
  // limit.
  expect_near(camera.W(), w, 1e-9);
}

TEST_F(CameraTest, PanMovesTheViewTowardsTheScreensRightForEveryDominantAxis) {
  struct Case {
    Vector3d eye, center;
    int axis;
  };
  // The expected axis is the one with the largest part of centre - eye. The first case gives (0,
  // 20, -24), hence z, and the second (0, 30, -1), hence y.
  const Case cases[] = {
      {{12, -12, 24}, {12, 8, 0}, 2},  // mostly down: z
      {{0, -30, 2}, {0, 0, 1}, 1},     // along +y
      {{0, 30, 2}, {0, 0, 1}, 1},      // along -y
      {{-30, 0, 2}, {0, 0, 1}, 0},     // along +x
      {{30, 0, 2}, {0, 0, 1}, 0},      // along -x
  };
  for (const Case& c : cases) {
    CameraState s = camera.state();
    s.eye = c.eye;
    s.center = c.center;
    camera.set_state(s);
    EXPECT_EQ(camera.pan_axis().axis, c.axis);
    const Vector3d right = camera.U().normalized();
    const Vector3d before = camera.state().center;
    camera.pan(0.1, 0);
    const Vector3d moved = camera.state().center - before;
    // Opposite views along the same axis need opposite signs, which is why both directions of x
    // and y are listed.
    EXPECT_GT(moved.dot(right), 0) << c.eye.x << " " << c.eye.y;
    EXPECT_NEAR(moved.length(), 0.1 * camera.U().length(), 1e-9);
  }
}

TEST_F(CameraTest, ArrowKeysTurnByFiveDegreesOrHalfADegreeWithShift) {
  struct Case {
    int key, modifiers;
    double d_polar, d_azimuth;
  };
  // The cases run on from one another, so the view before each key press is the reference. Up
  // increases the polar angle and so lowers the eye towards the horizon.
  const double step = kArrowStep, fine = kFineArrowStep;
  const Case cases[] = {{kKeyLeft, 0, 0, step},
                        {kKeyRight, 0, 0, -step},
                        {kKeyUp, 0, step, 0},
                        {kKeyDown, 0, -step, 0},
                        {kKeyLeft, kModifierShift, 0, fine}};
  for (const Case& c : cases) {
    const Spherical before = view();
    camera.special_key(c.key, c.modifiers);
    const Spherical after = view();
    EXPECT_NEAR(after.polar - before.polar, c.d_polar, 1e-12) << c.key;
    EXPECT_NEAR(after.azimuth - before.azimuth, c.d_azimuth, 1e-12) << c.key;
    EXPECT_NEAR(after.r, before.r, 1e-9);
  }
}

TEST_F(CameraTest, MouseDragsRotateAndPanAndTheWheelZooms) {
  // In these calls the first argument is 0 for a press and 1 for a release, and the second is the
  // button, with 3 and 4 for the wheel. One notch each way does not cancel out: 0.9 * 1.1 leaves
  // 0.99 of the distance.
  const Spherical start = view();
  camera.mouse_button(0, 3, 10, 10, 0);  // wheel up
  EXPECT_NEAR(view().r, start.r * 0.9, 1e-9);
  camera.mouse_button(0, 4, 10, 10, 0);
  EXPECT_NEAR(view().r, start.r * 0.9 * 1.1, 1e-9);

  camera.mouse_button(0, 0, 100, 100, 0);
  camera.mouse_motion(80, 110);
  camera.mouse_button(1, 0, 80, 110, 0);
  // The pointer went 20 pixels left and 10 down at 0.005 radians per pixel, so the azimuth grows
  // by 0.1 and the polar angle falls by 0.05.
  EXPECT_NEAR(view().azimuth - start.azimuth, 20 * 0.005, 1e-12);
  EXPECT_NEAR(view().polar - start.polar, -10 * 0.005, 1e-12);

  // A drag that began with a modifier held does nothing.
  const CameraState held = camera.state();
  camera.mouse_button(0, 0, 100, 100, kModifierCtrl);
  camera.mouse_motion(10, 10);
  EXPECT_EQ(camera.state().eye, held.eye);
  camera.mouse_button(1, 0, 10, 10, 0);

  const Vector3d center = camera.state().center;
  camera.mouse_button(0, 2, 100, 100, 0);
  camera.mouse_motion(90, 100);
  // The axis can be read while the pan drag lasts and is -1 once the button is released.
  EXPECT_EQ(camera.dragging_pan_axis(), 2);
  camera.mouse_button(1, 2, 90, 100, 0);
  EXPECT_EQ(camera.dragging_pan_axis(), -1);
  // Ten pixels count as 0.01, which is 0.001 per pixel. A share of the window's width would be 10
  // / 1280, about 0.0078.
  EXPECT_NEAR((camera.state().center - center).length(), 0.01 * camera.U().length(), 1e-9);
}

TEST_F(CameraTest, WalkModeStandsAtOneMetreAndLeavingRestoresTheViewExactly) {
  const CameraState fly = camera.state();
  camera.set_mode(kWalk);
  EXPECT_EQ(camera.state().eye.z, 1.0);
  EXPECT_EQ(camera.state().center.z, 1.0);
  EXPECT_NEAR((camera.state().center - camera.state().eye).length(), 1.0, 1e-12);
  EXPECT_GT(camera.state().center.y, camera.state().eye.y);  // the old view looked along +y

  // The wheel walks: eye and centre move together, horizontally.
  const Vector3d eye = camera.state().eye, w = camera.W();
  camera.mouse_button(0, 3, 0, 0, 0);
  EXPECT_GT(camera.state().eye.y, eye.y);
  EXPECT_NEAR(camera.state().eye.z, 1.0, 1e-12);
  expect_near(camera.W(), w, 1e-12);
  // Changes the walk view further, so that the exact comparison below proves the fly view was kept
  // apart and not computed back.
  camera.special_key(kKeyLeft, 0);
  camera.rotate(0.2, 0.3);

  camera.set_mode(kFly);
  EXPECT_EQ(camera.state().eye, fly.eye);
  EXPECT_EQ(camera.state().center, fly.center);
}

TEST_F(CameraTest, FlightLandsExactlyAfterSixteenStepsAndBalancesTheAnimationCount) {
  camera.fly_to_direction({1, 1, -1.4});
  EXPECT_TRUE(camera.flying());
  EXPECT_EQ(animations.count(), 1);
  const double r = distance();
  int ticks = 0;
  Spherical before_last;
  // One timer per turn, so ticks counts the steps of the flight.
  while (!timers.pending.empty()) {
    before_last = view();
    timers.run(1);
    ++ticks;
  }
  EXPECT_EQ(ticks, kFlightSteps);
  EXPECT_FALSE(camera.flying());
  // The count went up by one at the start and must come back down, whatever number of steps lay
  // between.
  EXPECT_EQ(animations.count(), 0);
  const Vector3d d = (camera.state().center - camera.state().eye).normalized();
  expect_near(d, Vector3d{1, 1, -1.4}.normalized(), 1e-9);
  EXPECT_NEAR(distance(), r, 1e-9);
}

TEST_F(CameraTest, ASecondFlightSupersedesTheFirst) {
  camera.fly_to_direction({1, 1, -1.4});
  timers.run(3);
  camera.fly_to_direction({-1, 0, -0.2});
  // The replaced flight keeps its count until its timer has run. It must then give it back without
  // moving the camera, or the total would not return to 0.
  EXPECT_EQ(animations.count(), 2);
  timers.run();
  EXPECT_EQ(animations.count(), 0);
  expect_near((camera.state().center - camera.state().eye).normalized(),
              Vector3d{-1, 0, -0.2}.normalized(), 1e-9);
}

TEST_F(CameraTest, StandardViewsLookFromTheQuadrantOfTheCurrentView) {
  // The eye is at azimuth -90 degrees (south of the centre): the 3D view looks
  // along (-1, 1, -1.4), the top view straight down, the side view level.
  camera.view_3d();
  timers.run();
  expect_near((camera.state().center - camera.state().eye).normalized(),
              Vector3d{-1, 1, -1.4}.normalized(), 1e-9);
  camera.view_top();
  timers.run();
  // The top view stops half a degree short of the vertical, and the side view half a degree short
  // of level.
  EXPECT_NEAR(view().polar, 0.5 * kPi / 180, 1e-9);
  camera.view_side();
  timers.run();
  EXPECT_NEAR(view().polar, kPi / 2 - 0.5 * kPi / 180, 1e-6);

  // Ignored in walk mode, and while a flight runs.
  camera.view_3d();
  // An unchanged id shows that no new flight was started.
  const int id = camera.flight_id();
  camera.view_top();
  EXPECT_EQ(camera.flight_id(), id);
  timers.run();
  camera.set_mode(kWalk);
  camera.view_top();
  EXPECT_EQ(camera.flight_id(), id);
}

TEST_F(CameraTest, FitViewShowsTheWholeBox) {
  const Vector3d lo{0, 0, 0}, hi{24, 16, 6};
  camera.fit_view(lo, hi, {0, 1, -1}, 1.0);
  // The fit is a flight too, so the matrices are computed after it has landed.
  timers.run();
  camera.update_matrices(lo, hi);
  for (int i = 0; i < 8; ++i) {
    // The three bits of i choose the corner: i = 5 sets bits 0 and 2, giving (24, 0, 6).
    const Vector3d c{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
    const Vector4f p = multiply_vector(
        camera.view_projection(),
        Vector4f{static_cast<float>(c.x), static_cast<float>(c.y), static_cast<float>(c.z), 1.0f});
    // Dividing by w gives device coordinates, visible from -1 to 1. The small excess allows for
    // rounding when a corner touches the screen's edge.
    EXPECT_LE(std::abs(p.x / p.w), 1.0001f) << i;
    EXPECT_LE(std::abs(p.y / p.w), 1.0001f) << i;
    EXPECT_LE(std::abs(p.z / p.w), 1.0f) << i;  // inside near and far
  }
  expect_near(camera.state().center, Vector3d{12, 8, 3}, 1e-9);
}

TEST_F(CameraTest, DepthRangeFollowsTheBoxAndSurvivesADegenerateOne) {
  camera.update_matrices({0, 0, 0}, {24, 16, 6});
  EXPECT_GE(camera.near_plane(), 0.1);
  EXPECT_GT(camera.far_plane(), camera.near_plane());
  const Vector3d p{5, 5, 5};
  // A box without any size must still leave the far plane beyond the near one.
  camera.update_matrices(p, p);
  EXPECT_GE(camera.near_plane(), 0.1);
  EXPECT_GT(camera.far_plane(), camera.near_plane());
  CameraState s = camera.state();
  // With the eye on the centre there is no view direction to measure depth along, so the fixed
  // range from 0.1 to 0.2 is expected.
  s.center = s.eye;
  camera.set_state(s);
  camera.update_matrices({0, 0, 0}, {1, 1, 1});
  EXPECT_EQ(camera.near_plane(), 0.1);
  EXPECT_EQ(camera.far_plane(), 0.2);
}

}  // namespace
}  // namespace korvane::render

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "model/geometry.h"
#include "ui/edit_values.h"
#include "ui/snapping.h"
#include "ui/view_codes.h"

namespace korvane::ui {
namespace {

// Eye at `direction` (unit) from the centre of a unit body at the origin.
Vector3d eye_towards(double x, double y, double z) {
  return Vector3d{x, y, z}.normalized() * 10.0;
}

TEST(ViewCodes, FaceFollowsTheViewOnlyPastTheMargin) {
  const Matrix4d axes = Matrix4d::identity();
  const Vector3d centre{0, 0, 0};
  // From above the top side wins from any start.
  EXPECT_EQ(choose_face(axes, eye_towards(0.1, 0, 1), centre, 0), 5);
  EXPECT_EQ(choose_face(axes, eye_towards(0.1, 0, 1), centre, -1), 5);
  // 45 degrees between +x and +z: the sides tie, so the current one stays.
  EXPECT_EQ(choose_face(axes, eye_towards(1, 0, 1), centre, 5), 5);
  EXPECT_EQ(choose_face(axes, eye_towards(1, 0, 1), centre, 1), 1);
  // cos(40 deg) - cos(50 deg) = 0.123 > 0.1: the better side takes over.
  const double r = 40 * std::numbers::pi / 180;
  EXPECT_EQ(choose_face(axes, eye_towards(std::cos(r), 0, std::sin(r)), centre, 5), 1);
  // cos(42) - cos(48) = 0.074 < 0.1: not yet.
  const double q = 42 * std::numbers::pi / 180;
  EXPECT_EQ(choose_face(axes, eye_towards(std::cos(q), 0, std::sin(q)), centre, 5), 5);
  // Eye on the centre: the top side.
  EXPECT_EQ(choose_face(axes, centre, centre, 2), 5);
}

TEST(ViewCodes, FaceUsesTheBodysOwnAxes) {
  // Turned a quarter turn about z, the local -y side looks along world +x.
  const Matrix4d turned = Matrix4d::rotation(std::numbers::pi / 2, {0, 0, 1});
  EXPECT_EQ(choose_face(turned, eye_towards(1, 0, 0), {0, 0, 0}, 5), 0);
  EXPECT_EQ(choose_face(turned, eye_towards(0, 1, 0), {0, 0, 0}, 5), 1);
}

TEST(ViewCodes, EdgeIsTheNearestCornerWithHysteresis) {
  const Vector3d size{4, 0.2, 3};
  const Matrix4d to_world = Matrix4d::identity();
  // In front of the -y side, high and to the right: corner (X, 0, Z) is edge 2.
  EXPECT_EQ(choose_edge(to_world, size, 0, {3.9, -5, 2.9}, 0), 2);
  // Low left: edge 0.
  EXPECT_EQ(choose_edge(to_world, size, 0, {0.1, -5, 0.1}, 2), 0);
  // Exactly between the two lower corners: the current one stays.
  EXPECT_EQ(choose_edge(to_world, size, 0, {2, -5, 0}, 1), 1);
  EXPECT_EQ(choose_edge(to_world, size, 0, {2, -5, 0}, 0), 0);
  // Slightly nearer to corner 1, but not by more than the margin.
  EXPECT_EQ(choose_edge(to_world, size, 0, {2.00001, -5, 0}, 0), 0);
  EXPECT_EQ(choose_edge(to_world, size, 0, {2.01, -5, 0}, 0), 1);
}

TEST(ViewCodes, ReferenceCornersAndWhichSideMoves) {
  const Vector3d s{2, 0.3, 5};  // w, t, h
  const Vector3d w{2, 0, 0}, t{0, 0.3, 0}, h{0, 0, 5}, o{0, 0, 0};
  const std::array<std::array<Vector3d, 4>, 6> corners = {{
      {o, w, w + h, h},
      {w, w + t, w + t + h, w + h},
      {t, t + h, w + t + h, w + t},
      {o, h, t + h, t},
      {o, t, w + t, w},
      {h, w + h, w + t + h, t + h},
  }};
  for (int face = 0; face < 6; ++face) {
    for (int edge = 0; edge < 4; ++edge) {
      const Vector3d p = face_corner(face, edge, s);
      EXPECT_EQ(p, corners[face][edge]) << "face " << face << " edge " << edge;
      for (int axis = 0; axis < 3; ++axis) {
        // The far corner stays when the reference corner is at the low end of the axis.
        EXPECT_EQ(keeps_far_corner(face, edge, axis), p[axis] == 0)
            << "face " << face << " edge " << edge << " axis " << axis;
      }
    }
  }
}

TEST(ViewCodes, AxesRotationAxesAndMoveDirections) {
  const struct {
    int face;
    std::array<int, 2> axes;
    int rotation_axis;
    bool reversed;
    std::array<Vector3d, 4> moves;
  } cases[] = {
      {0, {0, 2}, 1, true, {{{-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, -1}}}},
      {1, {1, 2}, 0, false, {{{0, 0, -1}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}}}},
      {2, {0, 2}, 1, false, {{{-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, -1}}}},
      {3, {1, 2}, 0, true, {{{0, 0, -1}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}}}},
      {4, {0, 1}, 2, true, {{{0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}}},
      {5, {0, 1}, 2, false, {{{0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(face_axes(c.face), c.axes) << c.face;
    EXPECT_EQ(face_rotation_axis(c.face), c.rotation_axis) << c.face;
    EXPECT_EQ(face_rotation_reversed(c.face), c.reversed) << c.face;
    EXPECT_EQ(move_directions(c.face), c.moves) << c.face;
  }
}

// A body moving towards a wall along label 1's direction: the gap ahead shrinks by each
// applied step, the clearance behind grows.
TEST(MoveSnap, StopsExactlyAtContactHoldsSixteenStepsThenPasses) {
  MoveSnap snap;
  double gap = 0.0105;
  int held = 0;
  int held_at_contact = 0;
  bool passed = false;
  for (int call = 0; call < 60 && !passed; ++call) {
    double step = 0.001;
    const std::array<double, 4> clearances = {kNoDistance, gap, kNoDistance, 5.0 - gap};
    if (snap.snap(step, 1, clearances, false)) {
      ++held;
      if (gap == 0) ++held_at_contact;
      continue;
    }
    gap -= step;
    passed = gap < -0.0005;
  }
  EXPECT_TRUE(passed);
  EXPECT_EQ(held, kSnapHoldSteps);
  EXPECT_EQ(held_at_contact, kSnapHoldSteps);  // the hold happened exactly in contact
}

TEST(MoveSnap, ReleaseEndsTheHoldAndAnOverlapBehindAlsoStops) {
  MoveSnap snap;
  double step = 0.001;
  snap.snap(step, 0, {0.01, 1, 1, 1}, false);
  step = 0.001;
  EXPECT_TRUE(snap.snap(step, 0, {0.0001, 1, 1, 1}, false));  // just touched
  step = 0;
  EXPECT_FALSE(snap.snap(step, 0, {0.0001, 1, 1, 1}, false));
  EXPECT_EQ(snap.state(), MoveSnap::kFree);

  // Overlapping by 3 mm behind (label 2 is opposite label 0): a 5 mm step stops at 3 mm.
  MoveSnap back;
  step = 0.005;
  EXPECT_FALSE(back.snap(step, 0, {1, 1, -0.003, 1}, false));
  EXPECT_DOUBLE_EQ(step, 0.003);
  // No neighbour at all: nothing cuts the step.
  step = 0.4;
  EXPECT_FALSE(back.snap(step, 0, {kNoDistance, kNoDistance, kNoDistance, kNoDistance}, false));
  EXPECT_DOUBLE_EQ(step, 0.4);
}

TEST(MoveSnap, TouchingThresholdFollowsTheUnit) {
  const struct {
    double clearance;
    bool metric, imperial;
  } cases[] = {{0.0004, true, true},   {-0.0004, true, true},  {0.0006, false, true},
               {0.0012, false, true},  {0.0013, false, false}, {0.0005, false, true},
               {-0.0013, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(clearance_touching(c.clearance, false), c.metric) << c.clearance;
    EXPECT_EQ(clearance_touching(c.clearance, true), c.imperial) << c.clearance;
  }
}

TEST(RotateSnap, LandsOnNinetyPausesSixteenStepsThenContinues) {
  RotateSnap snap;
  double angle = 80.0;
  int held = 0;
  int held_at_90 = 0;
  bool landed = false;
  for (int call = 0; call < 150 && angle < 92; ++call) {
    double step = 0.1;
    if (snap.snap(step, angle)) {
      ++held;
      if (shown_angle(angle) == 90.0) ++held_at_90;
      continue;
    }
    angle += step;
    if (std::fabs(angle - 90.0) < 1e-9) landed = true;
  }
  EXPECT_TRUE(landed);
  EXPECT_GT(angle, 90.0);
  EXPECT_EQ(held, kSnapHoldSteps);
  EXPECT_EQ(held_at_90, kSnapHoldSteps);
}

TEST(RotateSnap, TurningBackwardsStopsOnZeroAndReleaseReturnsTrue) {
  RotateSnap snap;
  double angle = 0.35;
  double step = -0.1;
  int calls = 0;
  while (angle > 0.0001 && calls++ < 20) {
    step = -0.1;
    if (!snap.snap(step, angle)) angle += step;
  }
  EXPECT_NEAR(angle, 0.0, 1e-12);
  step = 0;
  EXPECT_TRUE(snap.snap(step, angle));
  EXPECT_EQ(snap.hold(), 0);
}

TEST(EditValues, LengthsInBothUnitsFormatAndParse) {
  const struct {
    double metres;
    bool inches;
    std::string shown;
  } cases[] = {{2.5, false, "250.0"},          {0.0004, false, "0.0"}, {-0.0004, false, "0.0"},
               {-0.0006, false, "-0.1"},       {0.0254, true, "1.0"},  {2.54, true, "100.0"},
               {kNoDistance * 0, false, "0.0"}};
  for (const auto& c : cases) {
    const double shown = to_shown_length(c.metres, c.inches);
    EXPECT_EQ(format_shown_value(shown), c.shown) << c.metres;
    EXPECT_NEAR(from_shown_length(shown, c.inches), c.metres, 1e-12);
  }
  EXPECT_EQ(format_shown_value(std::nan("")), "0.0");
}

TEST(EditValues, TypedTextIsANumberOrNothing) {
  const struct {
    std::string text;
    bool ok;
    double value;
  } cases[] = {{"250", true, 250}, {" -30.5", true, -30.5}, {"12abc", true, 12},
               {"1e2", true, 100}, {"", false, 0},          {"abc", false, 0},
               {"nan", false, 0},  {"inf", false, 0},       {"-infinity", false, 0},
               {"1e999", false, 0}};
  for (const auto& c : cases) {
    const auto v = parse_typed_value(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << '"' << c.text << '"';
    if (v && c.ok) {
      EXPECT_DOUBLE_EQ(*v, c.value) << c.text;
    }
  }
}

// "17 dBm" was read as 17 mW; a unit is taken or the text refused, never dropped.
TEST(EditValues, PowerIsMilliwattsOrDbmAndNothingElse) {
  const struct {
    std::string text;
    bool ok;
    double milliwatts;
  } cases[] = {{"100", true, 100},        {" 100 mW", true, 100}, {"2.5mw", true, 2.5},
               {"17 dBm", true, 50.1187}, {"20dbm", true, 100},   {"-10 DBM", true, 0.1},
               {"0 dBm", true, 1},        {"17 dB", false, 0},    {"17 W", false, 0},
               {"17 dBm x", false, 0},    {"mW", false, 0},       {"", false, 0},
               {"0", false, 0},           {"-5 mW", false, 0},    {"nan dBm", false, 0},
               {"1e999", false, 0}};
  for (const auto& c : cases) {
    const auto v = parse_power_milliwatts(c.text);
    EXPECT_EQ(v.has_value(), c.ok) << '"' << c.text << '"';
    if (v && c.ok) {
      EXPECT_NEAR(*v, c.milliwatts, 1e-4 * c.milliwatts) << c.text;
    }
  }
}

TEST(EditValues, AnglesComeIntoOneTurn) {
  const struct {
    double typed, normal, shown;
  } cases[] = {{-30, 330, 330}, {360, 0, 0},         {725.5, 5.5, 5.5},
               {-360, 0, 0},    {359.96, 359.96, 0}, {-0.5, 359.5, 359.5}};
  for (const auto& c : cases) {
    EXPECT_NEAR(normalize_typed_angle(c.typed), c.normal, 1e-9) << c.typed;
    EXPECT_DOUBLE_EQ(shown_angle(c.typed), c.shown) << c.typed;
  }
}

}  // namespace
}  // namespace korvane::ui

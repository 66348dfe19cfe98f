// The plan view's geometry: the view transform, grid and scale bar, floor levels, sections,
// snapping, and the walls a drawn chain makes (with what the engines see of their corners).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/multiwall.h"
#include "engine/segment_bvh.h"
#include "model/scene.h"
#include "model/wall.h"
#include "ui/plan_geometry.h"

namespace korvane::ui {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(PlanTransform, PixelsAndMetresFollowTheStatedFormulaBothWays) {
  PlanTransform v;
  v.center_x = 12;
  v.center_y = 8;
  v.ppm = 40;
  v.width = 1000;
  v.height = 600;
  struct Case {
    double px, py, x, y;
  } cases[] = {
      {500, 300, 12, 8},       // the centre
      {0, 0, -0.5, 15.5},      // top left: west and north
      {1000, 600, 24.5, 0.5},  // bottom right
      {540, 260, 13, 9},       // right is +x, up is +y
  };
  for (const Case& c : cases) {
    const Point2 w = v.to_world(c.px, c.py);
    EXPECT_NEAR(w.x, c.x, 1e-12) << c.px << "," << c.py;
    EXPECT_NEAR(w.y, c.y, 1e-12) << c.px << "," << c.py;
    const Point2 q = v.to_pixel(c.x, c.y);
    EXPECT_NEAR(q.x, c.px, 1e-9);
    EXPECT_NEAR(q.y, c.py, 1e-9);
  }
}

TEST(PlanTransform, ZoomKeepsThePointUnderThePointerAndPanFollowsTheDrag) {
  PlanTransform v;
  v.center_x = 3;
  v.center_y = -2;
  v.ppm = 25;
  const Point2 before = v.to_world(100, 700);
  v.zoom_at(100, 700, 1.15);
  EXPECT_NEAR(v.ppm, 28.75, 1e-12);
  const Point2 after = v.to_world(100, 700);
  EXPECT_NEAR(after.x, before.x, 1e-9);
  EXPECT_NEAR(after.y, before.y, 1e-9);
  // Zoom stops at its limits.
  for (int i = 0; i < 200; ++i) v.zoom_at(0, 0, 2);
  EXPECT_EQ(v.ppm, PlanTransform::kMaxPpm);
  v.ppm = 20;
  const Point2 grabbed = v.to_world(300, 300);
  v.pan_pixels(40, -20);  // the picture moves with the pointer
  const Point2 under = v.to_world(340, 280);
  EXPECT_NEAR(under.x, grabbed.x, 1e-12);
  EXPECT_NEAR(under.y, grabbed.y, 1e-12);
}

TEST(PlanGrid, StepsAndScaleBarFollowTheZoomInEitherUnit) {
  struct Case {
    double ppm;
    bool imperial;
    double step;  // at least 16 pixels apart
    double bar;   // at most 160 pixels long
    const char* label;
  } cases[] = {
      {40, false, 0.5, 2, "2 m"},
      {100, false, 0.2, 1, "1 m"},
      {8, false, 2, 20, "20 m"},
      {700, false, 0.05, 0.2, "20 cm"},
      {40, true, 2 * 0.3048, 10 * 0.3048, "10'"},
      {8, true, 10 * 0.3048, 50 * 0.3048, "50'"},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(grid_step(c.ppm, c.imperial), c.step, 1e-9) << c.ppm << " " << c.imperial;
    const ScaleBar bar = scale_bar(c.ppm, c.imperial);
    EXPECT_LE(bar.metres * c.ppm, 160 + 1e-9);
    EXPECT_EQ(bar.label, c.label) << c.ppm;
  }
  EXPECT_EQ(grid_major_every(0.5, false), 2);
  EXPECT_EQ(grid_major_every(0.2, false), 5);
  EXPECT_EQ(grid_major_every(0.0254, true), 12);
}

TEST(PlanGrid, LengthsReadAsTheUnitsSettingShowsThem) {
  struct Case {
    double metres;
    bool imperial;
    const char* text;
  } cases[] = {
      {3.25, false, "3.25 m"},   {12, false, "12 m"},    {0.45, false, "45 cm"},
      {0.125, false, "12.5 cm"}, {0.3048, true, "1'"},   {3.2766, true, "10' 9.0\""},
      {0.0762, true, "3.0\""},   {-0.9144, true, "-3'"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_length(c.metres, c.imperial), c.text) << c.metres;
}

TEST(PlanGrid, TypedLengthsReadInTheUnitsSettingOrInMetres) {
  struct Case {
    const char* text;
    bool imperial;
    bool ok;
    double metres;
  } cases[] = {
      {"1200", false, true, 12.0}, {"412,5", false, true, 4.125}, {"3.5m", false, true, 3.5},
      {"3.5M", true, true, 3.5},   {"120", true, true, 3.048},    {"0", false, false, 0},
      {"-20", false, false, 0},    {"12x", false, false, 0},      {"", false, false, 0},
      {"m", false, false, 0},      {"60000", false, false, 0},    {"1e400", false, false, 0},
  };
  for (const Case& c : cases) {
    double m = -1;
    EXPECT_EQ(parse_length(c.text, c.imperial, m), c.ok) << c.text;
    if (c.ok) {
      EXPECT_NEAR(m, c.metres, 1e-12) << c.text;
    }
  }
}

// An ordinary upright wall along a centre line, as the wall tool makes it.
uint32_t add_wall(Scene& scene, Point2 a, Point2 b, double t, int floor, double base,
                  double height = 2.75, int32_t material = 0) {
  const uint32_t i = scene.add_wall();
  Wall& w = *scene.wall_at(i);
  w.floor = floor;
  w.set_material(material);
  place_wall(w, {a, b}, t, base, height);
  scene.update_bounds();
  return i;
}

TEST(PlanFloors, LevelsComeFromTheFloorsWallsOrOneStoreyAboveTheFloorBelow) {
  Scene scene;
  add_wall(scene, {0, 0}, {10, 0}, 0.3, 0, 0.0, 2.75);
  add_wall(scene, {0, 5}, {10, 5}, 0.3, 0, 0.0, 2.75);
  add_wall(scene, {0, 9}, {10, 9}, 0.3, 0, 0.0, 2.5);
  add_wall(scene, {0, 0}, {10, 0}, 0.3, 1, 3.0, 2.75);
  const FloorLevel first = floor_level(scene, 0);
  EXPECT_DOUBLE_EQ(first.base, 0);
  EXPECT_DOUBLE_EQ(first.height, 2.75);  // the most common height
  EXPECT_DOUBLE_EQ(first.storey, 3.0);
  EXPECT_DOUBLE_EQ(floor_level(scene, 1).base, 3.0);
  // No walls on the third floor: one storey above the second.
  EXPECT_DOUBLE_EQ(floor_level(scene, 2).base, 6.0);
  EXPECT_DOUBLE_EQ(floor_level(scene, 2).height, 2.75);
  // An empty building: 3 m storeys from z = 0.
  Scene empty;
  EXPECT_DOUBLE_EQ(floor_level(empty, 0).base, 0);
  EXPECT_DOUBLE_EQ(floor_level(empty, 3).base, 9.0);
  EXPECT_DOUBLE_EQ(floor_level(empty, 3).height, 3.0);
}

TEST(PlanSections, TheCutShowsTheFloorsWallsWithGapsAndHidesSlabsAndUpperFloors) {
  Scene scene;
  const uint32_t w0 = add_wall(scene, {0, 0}, {10, 0}, 0.3, 0, 0.0);
  const uint32_t w1 = add_wall(scene, {0, 0}, {10, 0}, 0.3, 1, 3.0);
  const uint32_t w2 = add_wall(scene, {0, 4}, {10, 4}, 0.3, 2, 6.0);
  // A door (cut by the plane at 1.2 m) and a high window (not cut) in the upper floor's wall.
  add_opening(scene, w1, opening_types()[0], 2.0);
  Wall& upper = *scene.wall_at(w1);
  const uint32_t high = upper.add_hole();
  upper.holes[high]->dimension[0] = 1;
  upper.holes[high]->dimension[1] = 0.5;
  upper.holes[high]->translation[0] = 6;
  upper.holes[high]->translation[1] = 2.0;
  upper.holes[high]->update_transform();
  upper.holes[high]->update_bounds2();
  upper.tessellate();
  // A ceiling slab of the second floor lying flat.
  const uint32_t slab = scene.add_wall();
  Wall& s = *scene.wall_at(slab);
  s.separating_floors = 1;
  s.floor = 1;
  s.dimension = {10, 0.25, 10};
  s.rotation = {-kPi / 2, 0, 0};
  s.translation = {0, 0, 6};
  s.update_transform();
  s.update_bounds();

  const std::vector<PlanSection> sections = plan_sections(scene, 1, 1.2);
  std::vector<uint32_t> shown, faint;
  for (const PlanSection& sec : sections) (sec.faint ? faint : shown).push_back(sec.object);
  // The door's infill panel stands on the chosen floor too.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0], w1);
  EXPECT_EQ(faint, std::vector<uint32_t>{w0});
  EXPECT_EQ(std::count(shown.begin(), shown.end(), w2), 0);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), slab), 0);
  const PlanSection* wall = nullptr;
  for (const PlanSection& sec : sections)
    if (sec.object == w1) wall = &sec;
  ASSERT_NE(wall, nullptr);
  // One gap (the door, 0.9 m wide centred at 2 m): two pieces, and the high window is no gap.
  ASSERT_EQ(wall->openings.size(), 1u);
  EXPECT_TRUE(wall->openings[0].door);
  EXPECT_NEAR(wall->openings[0].width, 0.9, 1e-9);
  ASSERT_EQ(wall->pieces.size(), 8u);
  EXPECT_NEAR(wall->pieces[1].x, 1.55, 1e-9);
  EXPECT_NEAR(wall->pieces[4].x, 2.45, 1e-9);
  // Picking: the wall's body and the door's gap.
  EXPECT_EQ(section_at(sections, {5, 0.1}, 0.01), w1);
  EXPECT_EQ(section_at(sections, {5, 0.5}, 0.01), kNoIndex);
  EXPECT_EQ(opening_at(*wall, {2.0, 0.0}, 0), 0u);
  EXPECT_EQ(opening_at(*wall, {4.0, 0.0}, 0), kNoIndex);
}

// The distances of a dragged footprint to the walls beside it: only walls running beside a
// side count, touching is 0, an overlap is negative, and the skipped walls (the dragged one
// and what moves with it) and faint ones never count.
TEST(PlanClearances, NearestWallFaceOnEachSideOfAFootprint) {
  const auto box = [](uint32_t object, double x0, double y0, double x1, double y1,
                      bool faint = false) {
    PlanSection s;
    s.object = object;
    s.faint = faint;
    s.pieces = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    return s;
  };
  const std::vector<PlanSection> sections = {
      box(1, 5.0, 0.0, 5.2, 4.0),        // east, 2 m from the footprint's east face
      box(2, 9.0, 0.0, 9.2, 4.0),        // further east: not the nearest
      box(3, -1.0, 0.0, 0.0, 4.0),       // west, touching
      box(4, 0.0, 4.5, 3.0, 4.6),        // north, 0.5 m
      box(5, 3.2, 5.0, 3.4, 6.0),        // north-east, not beside any side
      box(6, 0.0, -0.2, 3.0, 0.05),      // south, overlapping by 5 cm
      box(7, 4.0, 0.0, 4.1, 4.0, true),  // a floor below: faint
      box(8, 3.5, 0.0, 3.6, 4.0),        // skipped (moves along)
  };
  const auto c = plan_clearances(sections, {0.0, 0.0}, {3.0, 4.0}, {8});
  EXPECT_NEAR(c[0], -0.05, 1e-12);  // -y
  EXPECT_NEAR(c[1], 2.0, 1e-12);    // +x
  EXPECT_NEAR(c[2], 0.5, 1e-12);    // +y
  EXPECT_NEAR(c[3], 0.0, 1e-12);    // -x
  // Nothing beside: no distance.
  const auto none = plan_clearances(sections, {20, 20}, {21, 21}, {});
  for (double v : none) EXPECT_EQ(v, kNoDistance);
}

TEST(PlanSnapping, EndsWinOverFacesWhichWinOverAnglesAndTheGrid) {
  Scene scene;
  add_wall(scene, {0, 0}, {10, 0}, 0.3, 0, 0.0);
  const std::vector<PlanSection> sections = plan_sections(scene, 0, 1.2);
  SnapOptions o;
  o.radius = 0.25;
  o.grid = 0.5;
  struct Case {
    Point2 pointer;
    bool anchor;
    Point2 from;
    SnapKind kind;
    Point2 point;
  } cases[] = {
      {{10.1, 0.05}, false, {}, SnapKind::kEnd, {10, 0}},         // the centre line's end
      {{9.95, 0.2}, false, {}, SnapKind::kEnd, {10, 0.15}},       // a body corner
      {{4.1, 0.2}, false, {}, SnapKind::kFace, {4.0, 0.15}},      // the face, at the grid's place
      {{6.2, 0.03}, false, {}, SnapKind::kCentre, {6.0, 0.0}},    // the centre line
      {{3.3, 4.1}, false, {}, SnapKind::kGrid, {3.5, 4.0}},       // free space: the grid
      {{5.2, 8.1}, true, {2, 5}, SnapKind::kAngle, {5.0, 8.0}},   // 45 degrees from the anchor
      {{7.1, 5.12}, true, {2, 5}, SnapKind::kAngle, {7.0, 5.0}},  // 0 degrees
      {{3.1, 7.9}, true, {2, 5}, SnapKind::kGrid, {3.0, 8.0}},    // no angle near
  };
  for (const Case& c : cases) {
    o.has_anchor = c.anchor;
    o.anchor = c.from;
    const Snap s = snap_point(sections, c.pointer, o);
    EXPECT_EQ(s.kind, c.kind) << c.pointer.x << "," << c.pointer.y;
    EXPECT_NEAR(s.point.x, c.point.x, 1e-9) << c.pointer.x << "," << c.pointer.y;
    EXPECT_NEAR(s.point.y, c.point.y, 1e-9) << c.pointer.x << "," << c.pointer.y;
  }
}

// The 12 x 8 m rectangle of outer walls, drawn as one closed chain.
std::vector<WallSegment> outer_rectangle(double t) {
  return chain_walls({{0, 0}, {12, 0}, {12, 8}, {0, 8}, {0, 0}}, true, t, {});
}

TEST(PlanChains, CornersAreButtJointsAndEndsOnWallsStopAtTheirFaces) {
  const std::vector<WallSegment> rect = outer_rectangle(0.3);
  ASSERT_EQ(rect.size(), 4u);
  const WallSegment expected[4] = {{{0.15, 0}, {12.15, 0}},
                                   {{12, 0.15}, {12, 8.15}},
                                   {{11.85, 8}, {-0.15, 8}},
                                   {{0, 7.85}, {0, -0.15}}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(rect[i].start.x, expected[i].start.x, 1e-12) << i;
    EXPECT_NEAR(rect[i].start.y, expected[i].start.y, 1e-12) << i;
    EXPECT_NEAR(rect[i].end.x, expected[i].end.x, 1e-12) << i;
    EXPECT_NEAR(rect[i].end.y, expected[i].end.y, 1e-12) << i;
  }
  // An open chain keeps its free ends where they were clicked.
  const std::vector<WallSegment> open = chain_walls({{0, 0}, {4, 0}, {4, 3}}, false, 0.2, {});
  ASSERT_EQ(open.size(), 2u);
  EXPECT_NEAR(open[0].start.x, 0, 1e-12);
  EXPECT_NEAR(open[0].end.x, 4.1, 1e-12);
  EXPECT_NEAR(open[1].start.y, 0.1, 1e-12);
  EXPECT_NEAR(open[1].end.y, 3, 1e-12);

  // A partition from the centre line of the south wall to that of the north wall: its ends stop
  // at the walls' inner faces. Clicks on the line, on the face or inside the body agree.
  Scene scene;
  for (const WallSegment& w : rect) add_wall(scene, w.start, w.end, 0.3, 0, 0.0);
  const std::vector<PlanSection> sections = plan_sections(scene, 0, 1.2);
  for (double y0 : {0.0, 0.15, 0.05}) {
    const std::vector<WallSegment> part =
        chain_walls({{6, y0}, {6, 8 - y0}}, false, 0.125, sections);
    ASSERT_EQ(part.size(), 1u);
    EXPECT_NEAR(part[0].start.y, 0.15, 1e-9) << y0;
    EXPECT_NEAR(part[0].end.y, 7.85, 1e-9) << y0;
  }
  // A degenerate chain (one point clicked twice) makes nothing.
  EXPECT_TRUE(chain_walls({{1, 1}, {1, 1}}, false, 0.2, {}).empty());
}

// Clips the 2D segment o-e to the rectangle of a wall placed along `w` with thickness t; true
// when the segment passes through the inside of the rectangle.
bool passes_through(Point2 o, Point2 e, const WallSegment& w, double t) {
  const Point2 d = w.end - w.start;
  const double len = length(d);
  const Point2 u = d * (1 / len), v{-u.y, u.x};
  double t0 = 0, t1 = 1;
  const Point2 r = o - w.start, s = e - o;
  const auto clip = [&](double p, double q, double lo, double hi) {
    if (std::fabs(q) < 1e-15) return p > lo && p < hi;
    double a = (lo - p) / q, b = (hi - p) / q;
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
    return t0 < t1;
  };
  return clip(dot(r, u), dot(s, u), 0, len) && clip(dot(r, v), dot(s, v), -t / 2, t / 2) &&
         t1 - t0 > 1e-9;
}

TEST(PlanChains, TheEnginesCountEachWallAStraightLineCrossesOnceAtEveryCorner) {
  // Rays at 1.2 m height from inside the room to far outside, all around: the multi-wall
  // model's hit search crosses exactly the walls whose bodies the ray passes through. With
  // walls overlapping at corners a ray through the overlap would count a wall's worth twice;
  // with a notch it would count none.
  const double t = 0.3;
  const std::vector<WallSegment> rect = outer_rectangle(t);
  Scene scene;
  for (const WallSegment& w : rect) add_wall(scene, w.start, w.end, t, 0, 0.0);
  // No overlap and no gap: the bodies' areas add up to the ring's.
  double area = 0;
  for (const WallSegment& w : rect) area += length(w.end - w.start) * t;
  EXPECT_NEAR(area, 12.3 * 8.3 - 11.7 * 7.7, 1e-9);

  const MwmTriangles tris = mwm_triangles_from_scene(scene);
  SegmentBvh bvh;
  const Point2 centre{7.0, 5.0};
  const float origin[3] = {7.0f, 5.0f, 1.2f};
  std::string error;
  ASSERT_TRUE(bvh.build(tris.vertices, origin, 100, &error)) << error;
  int through_joint = 0, corner_rays = 0;
  for (int k = 0; k < 2000; ++k) {
    const double a = (k + 0.37) * 2 * kPi / 2000;
    const Point2 end = centre + Point2{std::cos(a), std::sin(a)} * 30.0;
    const float e[3] = {static_cast<float>(end.x), static_cast<float>(end.y), 1.2f};
    MwmSegment segment;
    ASSERT_TRUE(bvh.make_segment(e, &segment));
    const size_t hits = bvh.hits(segment, true).size();
    int expected = 0;
    for (const WallSegment& w : rect) expected += passes_through(centre, end, w, t) ? 1 : 0;
    ASSERT_GE(expected, 1) << "a gap at angle " << a;
    EXPECT_EQ(hits, static_cast<size_t>(2 * expected)) << "angle " << a;
    if (expected == 2) ++through_joint;
    // Rays that leave through a corner square.
    for (Point2 c : {Point2{12, 8}, Point2{0, 8}, Point2{0, 0}, Point2{12, 0}}) {
      const Point2 d = end - centre;
      // Where the ray passes the corner's outer edge line.
      for (double edge : {c.x + (c.x > 6 ? t / 2 : -t / 2)}) {
        const double s = (edge - centre.x) / d.x;
        const double y = centre.y + d.y * s;
        if (s > 0 && s < 1 && std::fabs(y - c.y) < t / 2) ++corner_rays;
      }
    }
  }
  // Both kinds were tried: rays through the corner squares and rays across a joint (a joint
  // lies between two walls, and the ray does pass through both).
  EXPECT_GT(corner_rays, 0);
  EXPECT_GT(through_joint, 0);
}

TEST(PlanOpenings, AnOpeningSitsCentredWhereClickedInsideTheWallWithItsInfill) {
  Scene scene;
  const uint32_t w = add_wall(scene, {0, 0}, {5, 0}, 0.3, 1, 3.0);
  struct Case {
    int type;
    double along;
    double x, z, width, height;
    int32_t infill_subtype, infill_material;
  } cases[] = {
      {0, 2.0, 1.55, 0.0, 0.9, 2.1, 2, 302},  // a door at the floor
      {1, 4.9, 3.8, 0.9, 1.2, 1.2, 1, 400},   // a window kept inside the wall's end
      {2, 0.1, 0.0, 0.0, 1.2, 2.1, 1, 400},   // a glass panel at the wall's start
  };
  for (const Case& c : cases) {
    const size_t objects = scene.objects.size();
    const uint32_t hole =
        add_opening(scene, w, opening_types()[static_cast<size_t>(c.type)], c.along);
    ASSERT_NE(hole, kNoIndex);
    const Hole& h = *scene.wall_at(w)->holes[hole];
    EXPECT_NEAR(h.translation[0], c.x, 1e-9) << c.type;
    EXPECT_NEAR(h.translation[1], c.z, 1e-9);
    EXPECT_NEAR(h.dimension[0], c.width, 1e-9);
    EXPECT_NEAR(h.dimension[1], std::min(c.height, 2.75 - c.z), 1e-9);
    ASSERT_EQ(scene.objects.size(), objects + 1);
    const Wall& infill = *scene.wall_at(static_cast<uint32_t>(objects));
    EXPECT_EQ(infill.subtype, c.infill_subtype);
    EXPECT_EQ(infill.material, c.infill_material);
    EXPECT_EQ(infill.floor, 1);
    // In the middle of the wall's thickness, filling the opening.
    EXPECT_NEAR(infill.bounds_min.x, c.x, 1e-9);
    EXPECT_NEAR((infill.bounds_min.y + infill.bounds_max.y) / 2, 0.0, 1e-9);
    EXPECT_NEAR(infill.bounds_min.z, 3.0 + c.z, 1e-9);
  }
  // A ceiling slab takes no opening from the plan.
  const uint32_t slab = scene.add_wall();
  scene.wall_at(slab)->rotation = {kPi / 2, 0, 0};
  EXPECT_EQ(add_opening(scene, slab, opening_types()[0], 1.0), kNoIndex);
}

}  // namespace
}  // namespace korvane::ui

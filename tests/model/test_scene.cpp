/*
 * Builds boxes, walls and small scenes in memory and checks their geometry, limits and
 * bookkeeping. Box tests cover placing, resizing, turning and measuring a single object; Scene
 * tests cover the list that owns the objects, its bounds, visibility and fingerprint, and the
 * triangle arrays gathered from it. Scene() starts empty, whereas Scene(nullptr) already holds the
 * two antennas at indices 0 and 1, so the first object added there gets index 2. Some scene values
 * are stored and refreshed by explicit update calls, so the order of changes and updates matters
 * in several tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <vector>

#include "model/antenna.h"
#include "model/box.h"
#include "model/floorplan.h"
#include "model/scene.h"
#include "model/wall.h"
#include "model_test_util.h"

namespace korvane {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(Box, Defaults) {
  Box b;
  EXPECT_EQ(b.kind, ObjectKind::kBox);
  EXPECT_EQ(b.dimension, (Vector3d{1, 1, 1}));
  EXPECT_EQ(b.bounds_min, (Vector3d{0, 0, 0}));
  EXPECT_EQ(b.bounds_max, (Vector3d{1, 1, 1}));
  EXPECT_TRUE(b.visible);
  EXPECT_FALSE(b.transparent);
  EXPECT_EQ(b.transform, Matrix4d::identity());
  EXPECT_TRUE(b.outline_lines_local().empty());
  EXPECT_EQ(b.triangles_world(nullptr), 0u);
  EXPECT_FALSE(b.normalize_orientation());
  // A plain box exports no edges, so the null cursors are never written through. The same goes for
  // the null output of triangles_world above.
  float* cursor = nullptr;
  EXPECT_EQ(b.export_edges(&cursor, &cursor), 0u);
}

// The 12 edges have two vertices of three floats each, 72 in all. Vertices 0 to 7 are the edges
// along y, 8 to 15 those along z and 16 to 23 those along x, so 9 is the end of the first z edge
// and 15 the end of the last.
TEST(Box, LinesInOrder) {
  Box b;
  b.dimension = {2, 3, 4};
  const std::vector<float> l = b.box_lines_local();
  ASSERT_EQ(l.size(), 72u);
  auto vertex = [&](int i) { return Vector3d{l[i * 3], l[i * 3 + 1], l[i * 3 + 2]}; };
  // First along y: c000-c010, then c100-c110; first along z: c000-c001; first along x: c000-c100.
  EXPECT_EQ(vertex(0), (Vector3d{0, 0, 0}));
  EXPECT_EQ(vertex(1), (Vector3d{0, 3, 0}));
  EXPECT_EQ(vertex(2), (Vector3d{2, 0, 0}));
  EXPECT_EQ(vertex(3), (Vector3d{2, 3, 0}));
  EXPECT_EQ(vertex(9), (Vector3d{0, 0, 4}));
  EXPECT_EQ(vertex(15), (Vector3d{2, 0, 4}));
  EXPECT_EQ(vertex(17), (Vector3d{2, 0, 0}));
  EXPECT_EQ(vertex(23), (Vector3d{2, 0, 4}));
  b.set_translation(10, 0, 0);
  std::vector<float> w(72);
  float* cursor = w.data();
  // The return value counts vertices, while the cursor moves on by floats: 24 vertices advance it
  // by 72. The buffer must have that room beforehand.
  EXPECT_EQ(b.box_lines_world(&cursor), 24u);
  EXPECT_EQ(cursor, w.data() + 72);
  EXPECT_FLOAT_EQ(w[3], 10);
}

// The six quantities that are 0 leave their constants unchanged under XOR, so only the three sizes
// alter theirs. The nine terms are added as 32-bit unsigned values, and overflow wraps around by
// design.
TEST(Box, FingerprintMatchesHandComputation) {
  Box b;
  // q = 100 for the three sizes, 0 elsewhere: 0.001f is 0x3a83126f.
  const uint32_t expected = (0x3a83126fu ^ 0xd76aa478u) + (0x3a83126fu ^ 0xe8c7b756u) +
                            (0x3a83126fu ^ 0x242070dbu) + 0xc1bdceeeu + 0xf57c0fafu + 0x4787c62au +
                            0xa8304613u + 0xfd469501u + 0x698098d8u;
  EXPECT_EQ(b.fingerprint(), expected);
  EXPECT_EQ(b.fingerprint(), 3968521911u);
}

struct MoveCase {
  double start, delta, expected;
};
// GoogleTest finds this through the argument's namespace and uses it to print the parameter.
// Without it a failing case would be shown as raw bytes.
void PrintTo(const MoveCase& c, std::ostream* os) {
  *os << c.start << " moved by " << c.delta << " -> " << c.expected;
}

class BoxMove : public ::testing::TestWithParam<MoveCase> {};

// The limit applies to each axis on its own. For an unrotated box the lowest corner is the
// translation itself, so bounds_min has to follow at once without a separate update.
TEST_P(BoxMove, ClampsAt508) {
  const MoveCase& c = GetParam();
  for (int axis = 0; axis < 3; ++axis) {
    Box b;
    b.translation[axis] = c.start;
    Vector3d d;
    d[axis] = c.delta;
    b.move_by(d.x, d.y, d.z);
    EXPECT_DOUBLE_EQ(b.translation[axis], c.expected);
    EXPECT_DOUBLE_EQ(b.bounds_min[axis], c.expected);
  }
}

// Results beyond the limit stop at it, as 0 + 600 does at 508, while those inside it are kept as
// they are, such as 507.5.
INSTANTIATE_TEST_SUITE_P(Table, BoxMove,
                         ::testing::Values(MoveCase{0, 600, 508}, MoveCase{0, -2000, -508},
                                           MoveCase{500, 7.5, 507.5}, MoveCase{-1, 0.25, -0.75}));

struct ResizeCase {
  bool inches;
  double start, delta, expected;
};

class BoxResize : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(BoxResize, ClampsAndSnaps) {
  const ResizeCase& c = GetParam();
  // The box finds the unit setting through its scene, and the scene through this project. Declared
  // first, the project is destroyed last, so the pointer stays valid.
  SceneProject project;
  project.use_inches = c.inches;
  Scene scene(nullptr);
  scene.project = &project;
  Box b(&scene);
  b.dimension.y = c.start;
  b.resize_by(0, c.delta, 0, false);
  EXPECT_NEAR(b.dimension.y, c.expected, 1e-12);
  // Every axis is snapped to the unit grid, even without a change.
  EXPECT_DOUBLE_EQ(b.dimension.x, c.inches ? 2.54 * 394 / 1000.0 : 1.0);
}

// The grid is 0.001 m in metric and 0.00254 m, a tenth of an inch, in inch mode, and one grid step
// is also the smallest size. In inches 1 m is 393.7 steps, which rounds to 394, or 1.00076 m. In
// metric 2.0004 goes down to 2.0 and 2.0006 up to 2.001.
INSTANTIATE_TEST_SUITE_P(
    Table, BoxResize,
    ::testing::Values(ResizeCase{false, 0.15, -1, 0.001}, ResizeCase{true, 0.15, -1, 0.00254},
                      ResizeCase{false, 0.15, 1000, 508}, ResizeCase{false, 2, 0.0004, 2.0},
                      ResizeCase{false, 2, 0.0006, 2.001}, ResizeCase{false, 2, -0.0005, 2.0},
                      ResizeCase{true, 1, 0, 2.54 * 394 / 1000.0}));

// With the last argument true the corner opposite the origin stays put in world space, so the
// translation has to absorb the growth along the turned axes. Here the far corner is (-1, 1, 1).
// The new size (2, 1.5, 1) turns into (-1.5, 2, 1), so the box has to move by (0.5, -1, 0).
TEST(Box, ResizeKeepingFarCorner) {
  Box b;
  b.set_rotation(0, 0, kPi / 2);
  const Vector3d far = b.transform.transform_point(b.dimension);
  b.resize_by(1, 0.5, 0, true);
  EXPECT_NEAR((b.transform.transform_point(b.dimension) - far).length(), 0, 1e-12);
  Box c;
  c.resize_by(1, 0.5, 0, false);
  EXPECT_EQ(c.translation, (Vector3d{0, 0, 0}));
}

// A turn pivots on the box's centre and not on its origin corner, so the translation changes as
// well. The angles are stored wrapped into 0 up to but not including 2 pi.
TEST(Box, TurningKeepsTheCentre) {
  for (int axis = 0; axis < 4; ++axis) {
    Box b;
    b.dimension = {2, 1, 1};
    b.set_translation(3, -1, 0.5);
    b.set_rotation(0.2, 0.1, 0.4);
    const Vector3d centre = b.transform.transform_point(b.dimension / 2);
    b.rotate_by(kPi / 2, axis);
    EXPECT_NEAR((b.transform.transform_point(b.dimension / 2) - centre).length(), 0, 1e-12);
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(b.rotation[k], 0);
      EXPECT_LT(b.rotation[k], 2 * kPi);
    }
  }
  Box flat;
  flat.dimension = {2, 1, 1};
  flat.rotate_by(kPi / 2, 2);
  EXPECT_NEAR(flat.rotation.z, kPi / 2, 1e-12);
  // A quarter turn about z swaps the extents: the 2 m side now lies along y and x spans 1 m.
  EXPECT_NEAR(flat.bounds_max.x - flat.bounds_min.x, 1, 1e-12);
  EXPECT_NEAR(flat.bounds_max.y - flat.bounds_min.y, 2, 1e-12);
  // Turning about local y after local z uses the turned axis (now world -x):
  // the long side stands up.
  flat.rotate_by(-kPi / 2, 1);
  EXPECT_NEAR(flat.bounds_max.z - flat.bounds_min.z, 2, 1e-12);
}

TEST(Box, TurnAnglesStayBelowTwoPi) {
  // A tiny negative angle would wrap to exactly 2 pi.
  const Vector3d a = Matrix4d::rotation(-1e-17, {0, 0, 1}).euler_angles();
  // Doubles near 6.28 are about 9e-16 apart, so -1e-17 + 2 pi rounds to 2 pi itself. The result
  // has to be brought back to 0 to stay below the limit.
  EXPECT_EQ(a.z, 0);
  Box b;
  b.rotate_by(-1e-17, 2);
  EXPECT_GE(b.rotation.z, 0);
  EXPECT_LT(b.rotation.z, 2 * kPi);
}

TEST(Box, DistanceAndClip) {
  Box b;
  b.dimension = {1, 1, 1};
  // The box now spans x from 2 to 3, and y and z from 0 to 1. The distances and fractions below
  // follow from that.
  b.set_translation(2, 0, 0);
  // Nearest of the 12 bounding-box edges.
  EXPECT_NEAR(b.distance_to({0, 0.5, 0}), 2, 1e-12);
  // The nearest edge runs along x at y = 0 and z = 0, one metre away in both y and z.
  EXPECT_NEAR(b.distance_to({2.5, -1, -1}), std::sqrt(2.0), 1e-12);
  // No edge lies squarely opposite this point, so the corner (2, 0, 0) is nearest: 2 m in x and 1
  // m in y.
  EXPECT_NEAR(b.distance_to({0, -1, 0}), std::sqrt(5.0), 1e-12);
  // A segment through the box stops at its near side; one passing above it
  // is free in one of the two planes and so not clipped.
  EXPECT_NEAR(b.clip_fraction({0, 0.5, 0.5}, {4, 0.5, 0.5}, {1, 0, 0}), 0.5, 1e-12);
  EXPECT_NEAR(b.clip_fraction({0, 0.5, 2}, {4, 0.5, 2}, {1, 0, 0}), 1, 1e-12);
  // The segment ends at x = 1, short of the box, so the whole of it is free and the fraction is 1.
  EXPECT_NEAR(b.clip_fraction({0, 0.5, 0.5}, {1, 0.5, 0.5}, {1, 0, 0}), 1, 1e-12);
  // Coming down from z = 3 to -1 the segment meets the top at z = 1 after 2 of its 4 metres.
  EXPECT_NEAR(b.clip_fraction({2.5, 0.5, 3}, {2.5, 0.5, -1}, {0, 0, -1}), 0.5, 1e-12);
}

TEST(Box, SideOffset) {
  Box b;
  // The near face is now at x = -2, which is 2 m from the side at x = 0.
  b.set_translation(-3, 0, 0);
  // From a side at x = 0 looking towards -x (normal of D1 = (0,0,1) in x-z).
  EXPECT_NEAR(b.side_offset({0, 0, 0.5}, {0, 0, 1}, -0.5, kPlaneXZ), 2, 1e-12);
  // Corners behind the minimum do not count.
  EXPECT_EQ(b.side_offset({0, 0, 0.5}, {0, 0, -1}, -0.5, kPlaneXZ), kNoDistance);
  // Plane x-y with D1 = (0, -1, 0): normal (-1, 0, 0).
  EXPECT_NEAR(b.side_offset({0, 0.5, 0}, {0, -1, 0}, -0.5, kPlaneXY), 2, 1e-12);
  // Plane y-z with D1 = (0, 0, 1): normal (0, 1, 0).
  b.set_translation(0, 4, 0);
  // The box starts at y = 4 and the side lies at y = 1, so the gap is 3.
  EXPECT_NEAR(b.side_offset({0, 1, 0.5}, {0, 0, 1}, -0.5, kPlaneYZ), 3, 1e-12);
}

TEST(Box, Explode) {
  Scene scene;
  scene.append(std::make_unique<Box>());
  scene.append(std::make_unique<Box>());
  scene.objects[1]->set_translation(4, 0, 0);
  // The second box was moved directly, so the scene's bounds are brought up to date before the
  // explosion, which pushes objects away from their centre.
  scene.update_bounds();
  scene.explode_all(0.5);
  // Scene centre (2.5, 0.5, 0.5); the second box's centre is 2 m from it in x.
  EXPECT_TRUE(scene.objects[1]->explode_valid);
  // Half of the 2 m between the centres is added to the box's place at x = 4, which gives 5. The
  // first box is pushed the same distance the other way, to -1.
  EXPECT_NEAR(scene.objects[1]->bounds_min.x, 5, 1e-12);
  EXPECT_NEAR(scene.objects[0]->bounds_min.x, -1, 1e-12);
  scene.explode_all(1);
  // The offset is counted from the original place, not from the last explosion: 4 + 2 = 6, where
  // adding to the current place would give 7. A factor of 0 therefore restores the scene exactly.
  EXPECT_NEAR(scene.objects[1]->bounds_min.x, 6, 1e-12);
  scene.explode_all(0);
  EXPECT_FALSE(scene.objects[1]->explode_valid);
  EXPECT_NEAR(scene.objects[1]->bounds_min.x, 4, 1e-12);
  EXPECT_EQ(scene.objects[1]->explode_offset, (Vector3d{0, 0, 0}));
}

// Without objects the scene reports a unit cube, so callers get a box with a size to work with.
// The diagonal is the fixed value 1.733 rather than sqrt(3), which is about 1.732.
TEST(Scene, EmptySceneBounds) {
  Scene scene;
  EXPECT_EQ(scene.size(), 0u);
  scene.update_bounds();
  EXPECT_EQ(scene.bounds_min, (Vector3d{0, 0, 0}));
  EXPECT_EQ(scene.bounds_max, (Vector3d{1, 1, 1}));
  EXPECT_DOUBLE_EQ(scene.diagonal, 1.733);
  Vector3d lo, hi;
  scene.visible_bounds(&lo, &hi);
  EXPECT_EQ(hi, (Vector3d{1, 1, 1}));
  scene.solid_bounds(&lo, &hi);
  EXPECT_EQ(lo, (Vector3d{0, 0, 0}));
  EXPECT_EQ(scene.fingerprint, 0u);
  EXPECT_TRUE(scene.gather_obstacle_triangles().empty());
}

// A missing scene file is reported through read_status, and the scene is still usable with just
// the antennas.
TEST(Scene, ProjectSceneHasAntennasFirst) {
  SceneProject project;
  project.architecture = "/nonexistent/korvane/scene_1.xml";
  Scene scene(&project);
  EXPECT_EQ(scene.read_status().status, SceneReadResult::kNotFound);
  EXPECT_EQ(scene.read_status().message,
            "Error! Scene file not found: (/nonexistent/korvane/scene_1.xml)\n");
  ASSERT_EQ(scene.size(), 2u);
  EXPECT_EQ(scene.object_at(0)->kind, ObjectKind::kTransmitter);
  EXPECT_EQ(scene.object_at(1)->kind, ObjectKind::kReceiver);
  EXPECT_EQ(scene.object_at(2), nullptr);
  // Bounds come from the antennas: (1,1,1) and (2,2,1), each a 0.3 m cube.
  EXPECT_NEAR(scene.bounds_min.x, 0.85, 1e-6);
  EXPECT_NEAR(scene.bounds_max.y, 2.15, 1e-6);
  EXPECT_NEAR(scene.bounds_max.z, 1.15, 1e-6);
}

TEST(Scene, AddDeleteAndFloorplan) {
  Scene scene(nullptr);
  const uint32_t w = scene.add_wall();
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(scene.wall_at(w)->triangle_count(), 12u);
  EXPECT_NEAR(scene.bounds_max.x, 2.5, 1e-12);
  const uint32_t p = scene.add_floorplan();
  EXPECT_EQ(p, 3u);
  EXPECT_EQ(scene.floorplan, scene.object_at(p));
  // A scene holds at most one floor plan. A second request returns kNoIndex and adds nothing, so
  // the size stays at 4.
  EXPECT_EQ(scene.add_floorplan(), kNoIndex);
  EXPECT_EQ(scene.size(), 4u);
  EXPECT_NEAR(scene.bounds_min.x, -5, 1e-12);

  Wall* original = scene.wall_at(w);
  test::add_opening(*original, {0.5, 0.5, 1, 1});
  // The copy takes over the opening and belongs to the scene it was added to. One opening raises
  // the triangle count from 12 to 32.
  const uint32_t c = scene.add_wall_copy(*original);
  EXPECT_EQ(scene.wall_at(c)->holes.size(), 1u);
  EXPECT_EQ(scene.wall_at(c)->scene, &scene);
  EXPECT_EQ(scene.wall_at(c)->triangle_count(), 32u);

  // Deleting clears the scene's floorplan pointer, closes the gap in the list and refreshes the
  // bounds. The wall copy moves from index 4 to 3, so indices kept from before a deletion may
  // point at another object.
  scene.delete_object(p);
  EXPECT_EQ(scene.floorplan, nullptr);
  EXPECT_EQ(scene.size(), 4u);
  EXPECT_EQ(scene.object_at(3)->kind, ObjectKind::kWall);  // indices shifted down
  EXPECT_NEAR(scene.bounds_min.x, 0, 1e-12);
  scene.delete_object(99);
  EXPECT_EQ(scene.size(), 4u);
  // With the pointer cleared, a new floor plan is accepted again and goes to the end of the list.
  EXPECT_EQ(scene.add_floorplan(), 4u);

  // Index out of range: nothing happens.
  scene.move_object(42, 1, 1, 1);
  scene.rotate_object(42, 1, 0);
  scene.resize_object(42, 1, 1, 1, false);
  scene.set_object_translation(42, 1, 1, 1);
  scene.set_object_rotation(42, 1, 1, 1);
  scene.move_object(w, 600, 0, 0);
  EXPECT_DOUBLE_EQ(scene.object_at(w)->translation.x, 508);
  // The clamped translation of 508 plus the wall's length of 2.5 shows that move_object also
  // refreshes the scene's bounds.
  EXPECT_NEAR(scene.bounds_max.x, 510.5, 1e-9);
}

TEST(Scene, VisibleAndSolidBounds) {
  SceneProject project;
  Scene scene(nullptr);
  scene.project = &project;
  const uint32_t a = scene.add_wall();
  const uint32_t b = scene.add_wall();
  scene.object_at(b)->floor = 1;
  scene.set_object_translation(b, 10, 0, 3);
  const uint32_t p = scene.add_floorplan();
  scene.set_object_translation(p, -20, -20, 0);
  // A state of 1 hides that floor, but the objects' visible flags follow only when
  // update_visibility_all runs.
  project.floor_state[1] = 1;
  scene.update_visibility_all();
  EXPECT_TRUE(scene.object_at(a)->visible);
  EXPECT_FALSE(scene.object_at(b)->visible);
  EXPECT_TRUE(scene.object_at(0)->visible);  // antennas are never hidden
  EXPECT_TRUE(scene.object_at(p)->visible);  // nor is the floor plan
  Vector3d lo, hi;
  scene.visible_bounds(&lo, &hi);
  // The hidden wall on floor 1 is left out, so the right end is that of the first wall. The floor
  // plan does count, which puts the left end at -20.
  EXPECT_NEAR(hi.x, 2.5, 1e-12);
  EXPECT_NEAR(lo.x, -20, 1e-12);
  scene.solid_bounds(&lo, &hi);
  EXPECT_NEAR(lo.x, 0, 1e-12);
  // The solid bounds go the other way: they skip the floor plan and include hidden objects, so the
  // wall on floor 1 reaches 10 + 2.5 = 12.5.
  EXPECT_NEAR(hi.x, 12.5, 1e-12);
  EXPECT_NEAR(lo.y, 0, 1e-12);
  // Floors outside 0..3 are never hidden.
  scene.object_at(b)->floor = 7;
  scene.update_visibility_all();
  EXPECT_TRUE(scene.object_at(b)->visible);
}

TEST(Scene, FingerprintIsXorOfObjects) {
  Scene scene(nullptr);
  EXPECT_EQ(scene.fingerprint, 0u);
  scene.update_fingerprint();
  EXPECT_EQ(scene.fingerprint, 0u);  // antennas contribute nothing
  const uint32_t a = scene.add_wall();
  const uint32_t b = scene.add_wall();
  // Equal fingerprints cancel under XOR, so two walls with the same one would look like an empty
  // scene. Another material makes them differ, which the last check confirms.
  scene.wall_at(b)->set_material(401);
  scene.add_floorplan();
  // The stored value changes only through update_fingerprint.
  EXPECT_EQ(scene.fingerprint, 0u);
  scene.update_fingerprint();
  // The floor plan adds nothing, just like the antennas, so only the two walls enter the result.
  EXPECT_EQ(scene.fingerprint,
            scene.object_at(a)->fingerprint() ^ scene.object_at(b)->fingerprint());
  EXPECT_NE(scene.object_at(a)->fingerprint(), scene.object_at(b)->fingerprint());
}

TEST(Scene, GatheringKeepsArraysAligned) {
  Scene scene(nullptr);
  const uint32_t a = scene.add_wall();
  scene.wall_at(a)->set_material(1);
  const uint32_t win = scene.add_wall();
  scene.wall_at(win)->subtype = kSubtypeWindow;
  scene.wall_at(win)->set_material(401);
  const uint32_t slab = scene.add_wall();
  scene.wall_at(slab)->set_material(200);
  scene.wall_at(slab)->separating_floors = 1;
  scene.wall_at(slab)->dimension.y = 0.3;
  test::add_opening(*scene.wall_at(slab), {0.5, 0.5, 1, 1});
  scene.add_floorplan();
  const std::vector<float> tri = scene.gather_obstacle_triangles();
  const std::vector<int32_t> mat = scene.gather_triangle_materials();
  const std::vector<int32_t> flags = scene.gather_triangle_floor_flags();
  const std::vector<double> thick = scene.gather_triangle_thicknesses();
  // The window and the floor plan give no triangles. The plain wall's 12 and the 32 of the slab
  // with its opening make 44, with nine floats each for three corners.
  ASSERT_EQ(tri.size(), (12u + 32u) * 9);
  ASSERT_EQ(mat.size(), 44u);
  ASSERT_EQ(flags.size(), 44u);
  ASSERT_EQ(thick.size(), 44u);
  EXPECT_EQ(mat[11], 1);
  // Triangle 11 is the last of the plain wall and 12 the first of the slab. The material, floor
  // flag and thickness arrays are read by triangle number, so all of them must skip the same
  // objects, or later entries would belong to the wrong wall.
  EXPECT_EQ(mat[12], 200);
  EXPECT_EQ(flags[11], 0);
  EXPECT_EQ(flags[43], 1);
  EXPECT_DOUBLE_EQ(thick[20], 0.3);
}

// Selected box [0,1]^3, a neighbour 2 m to its left, antennas far away.
struct ClearanceScene {
  // Declared before the scene that points to it, so it is destroyed after it.
  SceneProject project;
  std::unique_ptr<Scene> scene;
  uint32_t selected, neighbour;
  ClearanceScene() {
    project.settings.tx_position = {10, 10, 10};
    project.settings.rx_position = {10, 12, 10};
    scene = std::make_unique<Scene>(nullptr);
    scene->project = &project;
    // The project is attached only after construction, so visibility is worked out again with its
    // settings.
    for (auto& o : scene->objects) o->update_visibility();
    scene->objects[0]->set_translation(10, 10, 10);
    scene->objects[1]->set_translation(10, 12, 10);
    selected = scene->append(std::make_unique<Box>(scene.get()));
    neighbour = scene->append(std::make_unique<Box>(scene.get()));
    scene->objects[neighbour]->set_translation(-3, 0, 0);
  }
};

TEST(Scene, ClearanceQuery) {
  ClearanceScene c;
  const Box& sel = *c.scene->objects[c.selected];
  double out[4];
  c.scene->clearance(0, c.selected, sel.bounds_min, sel.bounds_max, out);
  EXPECT_NEAR(out[0], 2, 1e-12);  // x = min.x: the neighbour
  // The selected box ends at x = 1 and the antennas stand at x = 10, so the gap is 9.
  EXPECT_NEAR(out[2], 9, 1e-12);  // x = max.x: the antennas at x = 10
  // The antennas' side offsets are negative below the top; the neighbour's
  // top corners are level with it.
  EXPECT_NEAR(out[1], 0, 1e-12);

  // A blocker between the selected box and the antennas shortens that gap.
  const uint32_t blocker = c.scene->append(std::make_unique<Box>(c.scene.get()));
  c.scene->objects[blocker]->set_translation(4, 0, 0);
  c.scene->objects[blocker]->dimension = {1, 1, 20};
  // The size is written directly and not through resize_by, so the bounds must be updated by hand
  // before the query can see the taller box. It starts at x = 4, which leaves 4 - 1 = 3.
  c.scene->objects[blocker]->update_bounds();
  c.scene->clearance(0, c.selected, sel.bounds_min, sel.bounds_max, out);
  EXPECT_NEAR(out[2], 3, 1e-12);

  // Hidden objects take no part.
  c.scene->objects[c.neighbour]->visible = false;
  c.scene->clearance(0, c.selected, sel.bounds_min, sel.bounds_max, out);
  EXPECT_EQ(out[0], kNoDistance);

  // Bad index or view leaves the sentinels.
  c.scene->clearance(0, 99, sel.bounds_min, sel.bounds_max, out);
  for (double v : out) EXPECT_EQ(v, kNoDistance);
  // The buffer still holds values from earlier calls in this test, so the query has to fill all
  // four entries with the sentinel before it turns down a request.
  c.scene->clearance(6, c.selected, sel.bounds_min, sel.bounds_max, out);
  for (double v : out) EXPECT_EQ(v, kNoDistance);
}

TEST(Scene, ClearanceSkipsFloorplan) {
  ClearanceScene c;
  c.scene->objects[c.neighbour]->visible = false;
  const uint32_t p = c.scene->add_floorplan();
  c.scene->set_object_translation(p, -5, 0, 0.5);
  const Box& sel = *c.scene->objects[c.selected];
  double out[4];
  c.scene->clearance(0, c.selected, sel.bounds_min, sel.bounds_max, out);
  // The floor plan is visible and lies to the left of the box, yet it is not treated as an
  // obstacle, and with the neighbour hidden nothing remains on that side.
  EXPECT_EQ(out[0], kNoDistance);
  // Seen from above (view 5, x-y rectangle): the neighbour on the left again.
  c.scene->objects[c.neighbour]->visible = true;
  c.scene->clearance(5, c.selected, sel.bounds_min, sel.bounds_max, out);
  EXPECT_NEAR(out[0], 2, 1e-12);
}

}  // namespace
}  // namespace korvane

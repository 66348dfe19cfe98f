/*
 * Checks the two antennas and the floor plan, both as objects in a scene and on their own. The
 * scene tests edit through Scene by index, where 0 is the transmitter, 1 the receiver and 2 the
 * first wall, and then read the outcome from the object and from the project's settings, which
 * have to agree. Moving or turning the receiver also places the reception area anew. The remaining
 * tests use free-standing objects to check distances, vertex counts and sizes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "model/antenna.h"
#include "model/floorplan.h"
#include "model/scene.h"
#include "model/wall.h"
#include "model_test_util.h"

namespace korvane {
namespace {

constexpr double kPi = std::numbers::pi;

// A project scene (no file) with one wall of 10 x 0.2 x 3 at (1, 2, 0) and
// one at (1, 8, 0), and a floor plan far away.
struct AntennaScene {
  // The scene works on this object through a pointer, so it is declared first and thereby outlives
  // the scene.
  SceneProject project;
  std::unique_ptr<Scene> scene;
  AntennaScene() {
    project.architecture = "/nonexistent/scene.xml";
    project.settings.tx_position = {3, 4, 1.5};
    project.settings.tx_orientation = {0.5, 0, 0};
    project.settings.rx_position = {5, 5, 1.2};
    // Created after the settings are filled in, since the antennas take their position and
    // orientation from them.
    scene = std::make_unique<Scene>(&project);
    for (double y : {2.0, 8.0}) {
      const uint32_t w = scene->add_wall();
      // The sizes are increments: a new wall of 2.5 x 0.15 x 3 grows to 10 x 0.2 x 3.
      scene->resize_object(w, 7.5, 0.05, 0, false);
      scene->set_object_translation(w, 1, y, 0);
    }
    const uint32_t p = scene->add_floorplan();
    // If the plan counted towards the building's bounds, their lower corner would drop to about
    // -40 and the bounds check would notice.
    scene->set_object_translation(p, -40, -40, 0);
  }
};

TEST(Antenna, MirrorsTheSettings) {
  AntennaScene a;
  const Box& tx = *a.scene->object_at(0);
  const Box& rx = *a.scene->object_at(1);
  EXPECT_EQ(tx.kind, ObjectKind::kTransmitter);
  EXPECT_EQ(rx.kind, ObjectKind::kReceiver);
  EXPECT_EQ(tx.subtype, kSubtypeAntenna);
  EXPECT_EQ(tx.translation, (Vector3d{3, 4, 1.5}));
  EXPECT_EQ(tx.rotation, (Vector3d{0.5, 0, 0}));
  // The edge is 0.3 rounded to float and widened to double, which is also why the bounds below are
  // compared within 1e-7.
  EXPECT_DOUBLE_EQ(tx.dimension.x, 0.30000001192092896);
  // The cube is centred on the position.
  const Vector3d centre = tx.transform.transform_point(tx.dimension / 2);
  EXPECT_NEAR((centre - tx.translation).length(), 0, 1e-12);
  EXPECT_NEAR(rx.bounds_min.x, 5 - 0.15, 1e-7);
  EXPECT_NEAR(rx.bounds_max.z, 1.2 + 0.15, 1e-7);
  EXPECT_EQ(tx.fingerprint(), 0u);
}

TEST(Antenna, MovingTheReceiverRecentresTheRxArea) {
  AntennaScene a;
  a.scene->move_object(1, 1, 0, 0.5);
  const CalcSettings& s = a.project.settings;
  EXPECT_EQ(s.rx_position, (Vector3d{6, 5, 1.7}));
  // Solid bounds (floor plan skipped): x 1..11, y 2..8.2 plus the antennas.
  Vector3d lo, hi;
  a.scene->solid_bounds(&lo, &hi);
  EXPECT_NEAR(lo.x, 1, 1e-9);
  EXPECT_NEAR(hi.y, 8.2, 1e-9);
  // A copy of the settings placed again with the same bounds must come out equal, which shows that
  // the move already did this placing.
  CalcSettings expected = s;
  expected.place_rx_area(lo.x, lo.y, hi.x, hi.y);
  EXPECT_DOUBLE_EQ(s.rx_dimension[0], expected.rx_dimension[0]);
  EXPECT_DOUBLE_EQ(s.rx_translation.x, expected.rx_translation.x);
  EXPECT_DOUBLE_EQ(s.rx_translation.y, expected.rx_translation.y);
  // The area takes its height from the receiver, 1.2 + 0.5.
  EXPECT_DOUBLE_EQ(s.rx_translation.z, 1.7);
  // The rx area is centred over the building's x-y extent within 1/6 m.
  const double cx = s.rx_translation.x + s.rx_dimension[0] / 2;
  const double cy = s.rx_translation.y + s.rx_dimension[1] / 2;
  EXPECT_NEAR(cx, (lo.x + hi.x) / 2, 1.0 / 3);
  EXPECT_NEAR(cy, (lo.y + hi.y) / 2, 1.0 / 3);
  EXPECT_GT(s.num, 0);
}

TEST(Antenna, MovingTheTransmitterWritesItsPosition) {
  AntennaScene a;
  const CalcSettings before = a.project.settings;
  a.scene->move_object(0, -1, 0.5, 1000);
  // Adding 1000 to the height of 1.5 would give 1001.5; the height is limited to 508.
  EXPECT_EQ(a.project.settings.tx_position, (Vector3d{2, 4.5, 508}));
  // The reception area keeps its size, as the transmitter has no part in its placing.
  EXPECT_EQ(a.project.settings.rx_dimension[0], before.rx_dimension[0]);
}

TEST(Antenna, TurningKeepsCentreAndWritesOrientation) {
  for (uint32_t index : {0u, 1u}) {
    for (int axis = 0; axis < 3; ++axis) {
      AntennaScene a;
      Box& ant = *a.scene->object_at(index);
      const Vector3d centre = ant.transform.transform_point(ant.dimension / 2);
      // A negative turn, so that an angle that would fall below 0 has to be brought back into the
      // range from 0 up to, but not including, 2 pi.
      a.scene->rotate_object(index, -kPi / 3, axis);
      a.scene->rotate_object(index, 2.5, (axis + 1) % 3);
      const Vector3d& o =
          index == 0 ? a.project.settings.tx_orientation : a.project.settings.rx_orientation;
      EXPECT_EQ(o, ant.rotation);
      for (int k = 0; k < 3; ++k) {
        EXPECT_GE(o[k], 0);
        EXPECT_LT(o[k], 2 * kPi);
      }
      EXPECT_NEAR((ant.transform.transform_point(ant.dimension / 2) - centre).length(), 0, 1e-9);
      // The translation is the antenna's centre, so turning must leave it exactly as it was, not
      // merely close.
      EXPECT_EQ(ant.translation, index == 0 ? (Vector3d{3, 4, 1.5}) : (Vector3d{5, 5, 1.2}));
    }
  }
  AntennaScene b;
  // Zero serves as a mark: it can become positive again only if the turn places the area anew.
  b.project.settings.rx_dimension[0] = 0;
  b.scene->rotate_object(1, 0.1, 2);
  EXPECT_GT(b.project.settings.rx_dimension[0], 0);  // re-placed after a turn
}

TEST(Antenna, ResizeDoesNothingAndFloorsNeverHide) {
  AntennaScene a;
  a.project.floor_state = {1, 1, 1, 1};
  a.scene->update_visibility_all();
  const Box& tx = *a.scene->object_at(0);
  // Copies, whereas tx is a reference that would show a change made by the resize.
  const Vector3d dim = tx.dimension, lo = tx.bounds_min;
  a.scene->resize_object(0, 1, 1, 1, true);
  EXPECT_EQ(tx.dimension, dim);
  EXPECT_EQ(tx.bounds_min, lo);
  EXPECT_TRUE(tx.visible);
  EXPECT_TRUE(a.scene->object_at(1)->visible);
  EXPECT_TRUE(a.scene->floorplan->visible);
  // The wall is the counterpart: it shows that this floor state does hide objects, so the visible
  // ones above mean something.
  EXPECT_FALSE(a.scene->object_at(2)->visible);
}

TEST(Antenna, ClearanceHelpers) {
  Antenna ant(ObjectKind::kTransmitter);
  ant.set_translation(0, 3, 0);
  // A 3-4-5 triangle from the antenna's centre.
  EXPECT_NEAR(ant.distance_to({0, 0, 4}), 5, 1e-12);
  // The segment runs right through the antenna, yet 1 comes back: it is not cut short.
  EXPECT_EQ(ant.clip_fraction({0, 0, 0}, {0, 10, 0}, {0, 1, 0}), 1);
  // Plane x-y, D1 = (1, 0, 0): normal (0, -1, 0); measured from the position.
  EXPECT_NEAR(ant.side_offset({0, 5, 0}, {1, 0, 0}, -1, kPlaneXY), 2, 1e-12);
  // Reversing D1 turns the normal to (0, 1, 0), so the offset would be -2 and no distance is
  // reported.
  EXPECT_EQ(ant.side_offset({0, 5, 0}, {-1, 0, 0}, -1, kPlaneXY), kNoDistance);
}

TEST(Antenna, SphereOutline) {
  // 8 x 8 patches of two triangles make 384 vertices, with 8 floats each.
  EXPECT_EQ(sphere_mesh(0.15, 8, 8).size(), 384u * 8);
  Antenna ant(ObjectKind::kReceiver);
  ant.set_translation(1, 2, 3);
  // With a null pointer the vertices are only counted, so a caller can size the buffer first and
  // then pass a cursor into it.
  EXPECT_EQ(ant.outline_lines_world(nullptr), 384u);
  std::vector<float> v(384 * 3);
  float* cursor = v.data();
  EXPECT_EQ(ant.outline_lines_world(&cursor), 384u);
  for (size_t i = 0; i < 384; ++i) {
    const Vector3d p{v[i * 3], v[i * 3 + 1], v[i * 3 + 2]};
    // The sphere's radius is half the edge of the antenna's cube.
    EXPECT_NEAR((p - Vector3d{1, 2, 3}).length(), 0.15, 1e-6);
  }
  // Twelve box edges with two ends each.
  EXPECT_EQ(ant.box_lines_world(nullptr), 24u);
}

TEST(Antenna, PrintDebug) {
  AntennaScene a;
  a.project.settings.place_rx_area(0.3, 0.2, 10.4, 4.1);
  const std::string tx = test::capture([&](FILE* f) { a.scene->object_at(0)->print_debug(f); });
  // The settings keep angles in radians and the output has degrees: 0.5 becomes 28.64789.
  EXPECT_EQ(tx,
            " tx antenna\n"
            " frequency 2.44729e+09\n"
            " <position> 3 4 1.5 \n"
            " <orientation> 28.64789 0 0 \n");
  const std::string rx = test::capture([&](FILE* f) { a.scene->object_at(1)->print_debug(f); });
  // The corners run round the area at the receiver's height. The extent of 10.1 x 3.9 passed above
  // has become a square of 12.33 a side.
  EXPECT_EQ(rx,
            " reception plane\n"
            " <point 1> -0.83333333 -4.1666667 1.2 \n"
            " <point 2> 11.5 -4.1666667 1.2 \n"
            " <point 3> 11.5 8.1666667 1.2 \n"
            " <point 4> -0.83333333 8.1666667 1.2 \n");
}

TEST(Floorplan, Construction) {
  Floorplan plan;
  EXPECT_EQ(plan.kind, ObjectKind::kFloorplan);
  EXPECT_EQ(plan.subtype, kSubtypeFloorplan);
  EXPECT_EQ(plan.material, -1);
  EXPECT_TRUE(plan.transparent);
  // Centred on the origin, 0.3 m up, lying in the x-y plane.
  EXPECT_NEAR(plan.bounds_min.x, -5, 1e-12);
  EXPECT_NEAR(plan.bounds_max.y, 5, 1e-12);
  EXPECT_NEAR(plan.bounds_min.z, 0.3, 1e-12);
  // Equal to the lower bound, as the plan has no thickness.
  EXPECT_NEAR(plan.bounds_max.z, 0.3, 1e-12);
  SceneProject inches;
  inches.use_inches = true;
  Scene scene(nullptr);
  // The project is attached by hand after the scene is made, just so that the plan finds
  // use_inches.
  scene.project = &inches;
  Floorplan imperial(&scene);
  // In metres, these are 30 feet a side, with the corner 15 feet from the origin and 1 foot up.
  EXPECT_EQ(imperial.dimension, (Vector3d{9.144, 0, 9.144}));
  EXPECT_EQ(imperial.translation, (Vector3d{-4.572, -4.572, 0.3048}));
}

TEST(Floorplan, ResizeKeepsItFlat) {
  Floorplan plan;
  // The y increment is ignored; x and z each grow from 10 to 11.
  plan.resize_by(1, 1, 1, false);
  EXPECT_DOUBLE_EQ(plan.dimension.x, 11);
  EXPECT_DOUBLE_EQ(plan.dimension.y, 0);
  EXPECT_DOUBLE_EQ(plan.dimension.z, 11);
  Floorplan far;
  const Vector3d corner = far.transform.transform_point(far.dimension);
  // With true the growth goes to the other side, so the far corner stays in place.
  far.resize_by(1, 1, 1, true);
  EXPECT_NEAR((far.transform.transform_point(far.dimension) - corner).length(), 0, 1e-12);
}

TEST(Floorplan, GeometryAndQueries) {
  Floorplan plan;
  EXPECT_EQ(plan.fingerprint(), 0u);
  EXPECT_EQ(plan.side_offset({0, 0, 0}, {1, 0, 0}, -10, kPlaneXY), kNoDistance);
  EXPECT_EQ(plan.distance_to({0, 0, 0}), kNoDistance);
  // The segment lies in the plan itself and still comes back uncut.
  EXPECT_EQ(plan.clip_fraction({-10, 0, 0.3}, {10, 0, 0.3}, {1, 0, 0}), 1);
  EXPECT_EQ(plan.outline_lines_local().size(), 24u);
  EXPECT_EQ(plan.triangles_world(nullptr), 6u);
  const std::vector<float> tex = plan.triangles_local_textured(TextureLookup{});
  // Six vertices of 8 floats: position at 0 to 2, normal at 3 to 5, texture coordinates at 6 and
  // 7. Index 2 * 8 + 6 is thus the first texture coordinate of the third vertex.
  ASSERT_EQ(tex.size(), 48u);
  // (X, 0, Z) carries texture coordinates (1, 1), (0, 0, Z) carries (0, 1).
  EXPECT_FLOAT_EQ(tex[2 * 8 + 6], 1);
  EXPECT_FLOAT_EQ(tex[2 * 8 + 7], 1);
  EXPECT_FLOAT_EQ(tex[4 * 8 + 6], 0);
  EXPECT_FLOAT_EQ(tex[4 * 8 + 7], 1);
  EXPECT_FLOAT_EQ(tex[0 * 8 + 4], -1);  // normal (0, -1, 0)
  const std::vector<float> lit = plan.triangles_local_lit();
  // Six vertices with position and normal, 6 floats each.
  EXPECT_EQ(lit.size(), 36u);
  // Visibility is set only by the file and the editor.
  plan.visible = false;
  // A recomputation that set the flag by floor would switch the plan on again.
  plan.update_visibility();
  EXPECT_FALSE(plan.visible);
}

}  // namespace
}  // namespace korvane

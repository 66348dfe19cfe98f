#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "model/box.h"
#include "model/scene.h"
#include "model/scene_project.h"
#include "model/wall.h"
#include "ui/edit_commands.h"
#include "ui/edit_values.h"
#include "ui/view_codes.h"

namespace korvane::ui {
namespace {

constexpr double kPi = std::numbers::pi;

// A wall of the given size at a position, in a scene without antennas.
uint32_t wall(Scene& scene, const Vector3d& size, const Vector3d& at) {
  const uint32_t i = scene.add_wall();
  Box& b = *scene.object_at(i);
  // resize_object takes changes, not sizes, so the current dimension is subtracted. The position
  // is set afterwards as an absolute value, the low corner of the unrotated wall, whichever side
  // the resize moved.
  scene.resize_object(i, size.x - b.dimension.x, size.y - b.dimension.y, size.z - b.dimension.z,
                      false);
  scene.set_object_translation(i, at.x, at.y, at.z);
  return i;
}

void expect_bounds(const Box& b, const Vector3d& lo, const Vector3d& hi) {
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(b.bounds_min[k], lo[k], 1e-9) << "min axis " << k;
    EXPECT_NEAR(b.bounds_max[k], hi[k], 1e-9) << "max axis " << k;
  }
}

TEST(AddCommands, EmptyBuildingGetsADefaultWall) {
  Scene scene;
  const uint32_t i = add_wall(scene, kNoIndex, {0, -10, 2});
  ASSERT_NE(i, kNoIndex);
  EXPECT_EQ(scene.object_at(i)->dimension, (Vector3d{2.5, 0.15, 3.0}));
}

TEST(AddCommands, CopyOfTheLastOrdinaryWallLandsOnTheCamerasSide) {
  Scene scene;
  wall(scene, {4, 0.2, 3}, {0, 0, 0});
  const uint32_t second = wall(scene, {3, 0.25, 2.5}, {10, 5, 0});
  // The slab is now the newest object, so the copy below must pass over it to find the second
  // wall.
  const uint32_t slab = add_slab(scene, false);
  ASSERT_NE(slab, kNoIndex);
  // The camera in front of the walls' -y side: the copy goes 0.45 m towards -y.
  const uint32_t copy = add_wall(scene, kNoIndex, {11, -20, 1});
  ASSERT_NE(copy, kNoIndex);
  const Box& c = *scene.object_at(copy);
  EXPECT_EQ(c.dimension, scene.object_at(second)->dimension);
  EXPECT_NEAR(c.translation.x, 10, 1e-12);
  // The copy spans y 4.55 to 4.80, which leaves 0.2 m to the source's side at 5.
  EXPECT_NEAR(c.translation.y, 5 - 0.45, 1e-12);
  // From behind, the copy of the selected wall goes the other way.
  const uint32_t behind = add_wall(scene, second, {11, 30, 1});
  EXPECT_NEAR(scene.object_at(behind)->translation.y, 5 + 0.45, 1e-12);
}

TEST(AddCommands, GroundSlabAndCeilingsCoverTheBuilding) {
  Scene scene;
  wall(scene, {10, 0.15, 6}, {0, 0, 0});
  // This wall ends at 7.85 + 0.15 = 8, the building's far side that both slabs have to reach.
  wall(scene, {10, 0.15, 6}, {0, 7.85, 0});
  const uint32_t ground = add_slab(scene, false);
  const Wall& g = *scene.wall_at(ground);
  expect_bounds(g, {0, 0, -0.15}, {10, 8, 0});
  EXPECT_EQ(g.separating_floors, 1);
  EXPECT_EQ(g.texture, 0);
  EXPECT_EQ(g.tex_height, 4.0);
  EXPECT_EQ(g.floor, 0);

  const uint32_t ceiling = add_slab(scene, true);
  const Wall& c = *scene.wall_at(ceiling);
  expect_bounds(c, {0, 0, 6}, {10, 8, 6.15});
  EXPECT_EQ(c.floor, 1);
  EXPECT_EQ(c.texture, 12);
  EXPECT_EQ(c.tex_height, 2.0);

  // With the number edited, the next ceiling must take over 3, not start again at the 1 the first
  // one got.
  scene.wall_at(ceiling)->floor = 3;
  EXPECT_EQ(scene.wall_at(add_slab(scene, true))->floor, 3);
}

TEST(AddCommands, OpeningCopiesAndFillings) {
  Scene scene;
  const uint32_t w = wall(scene, {6, 0.2, 3}, {1, 2, 0});
  const uint32_t first = add_opening(scene, w, kNoIndex);
  ASSERT_NE(first, kNoIndex);
  Wall& host = *scene.wall_at(w);
  // The width becomes exactly 0.9, so the copy's offset of 1.0 leaves 0.1 m between the two
  // openings.
  host.resize_hole(first, 0.9 - host.opening_at(first)->dimension[0], 0, false);
  const uint32_t copy = add_opening(scene, w, first);
  ASSERT_NE(copy, kNoIndex);
  EXPECT_NEAR(host.opening_at(copy)->translation[0], host.opening_at(first)->translation[0] + 1.0,
              1e-12);
  EXPECT_EQ(add_opening(scene, kNoIndex, kNoIndex), kNoIndex);

  // The inch variants are round sizes in their own unit: 0.003048 m is 0.12 inch and 0.0381 m is
  // 1.5 inches.
  const struct {
    bool glass, inches;
    double thickness;
    int32_t material;
  } cases[] = {{true, false, 0.003, 400},
               {true, true, 0.003048, 400},
               {false, false, 0.04, 301},
               {false, true, 0.0381, 301}};
  for (const auto& c : cases) {
    // All four fillings go into the same opening; one that is already there does not make the next
    // insertion fail.
    const uint32_t f = insert_filling(scene, w, first, c.glass, c.inches);
    ASSERT_NE(f, kNoIndex);
    const Wall& pane = *scene.wall_at(f);
    EXPECT_NEAR(pane.dimension.y, c.thickness, 1e-12);
    EXPECT_EQ(pane.material, c.material);
    EXPECT_EQ(pane.transparent, c.glass);
    EXPECT_EQ(pane.subtype, c.glass ? kSubtypeWindow : kSubtypeDoor);
    // It fills the opening, centred in the wall's thickness.
    Vector3d lo, hi;
    host.opening_at(first)->world_bounds(&lo, &hi);
    EXPECT_NEAR(pane.bounds_min.x, lo.x, 1e-9);
    EXPECT_NEAR(pane.bounds_max.z, hi.z, 1e-9);
    EXPECT_NEAR((pane.bounds_min.y + pane.bounds_max.y) / 2, 2.1, 1e-9);
  }
}

TEST(AddCommands, FloorPlanTakesThePicturesShapeAroundTheSameCentre) {
  // The longer side becomes 10 m and the other follows the picture's ratio: 2000 x 1000 gives 10 x
  // 5, lying flat at z 0.3.
  const struct {
    int w, h;
    Vector3d lo, hi;
  } cases[] = {{2000, 1000, {-5, -2.5, 0.3}, {5, 2.5, 0.3}},
               {1000, 2000, {-2.5, -5, 0.3}, {2.5, 5, 0.3}},
               {500, 500, {-5, -5, 0.3}, {5, 5, 0.3}}};
  for (const auto& c : cases) {
    Scene scene;
    const uint32_t i = place_floorplan(scene, c.w, c.h);
    ASSERT_NE(i, kNoIndex);
    expect_bounds(*scene.object_at(i), c.lo, c.hi);
    EXPECT_EQ(place_floorplan(scene, c.w, c.h), kNoIndex);  // one per scene
  }
  // A fresh scene, so that the refusal comes from the zero width and not from a plan already
  // placed.
  Scene scene;
  EXPECT_EQ(place_floorplan(scene, 0, 10), kNoIndex);
}

TEST(FloorplanPicture, GreyWithAlpha150AndPngNames) {
  // The second argument counts pixels, not bytes. The weights add up to 0.91, so white becomes 255
  // * 0.91 = 232, and the differing input alphas have no influence.
  unsigned char px[] = {255, 255, 255, 0, 100, 0, 0, 255, 0, 100, 0, 7, 0, 0, 100, 99, 3, 5, 2, 1};
  floorplan_grey(px, 5);
  const unsigned char grey[] = {232, 12, 72, 7, 4};  // 0.12*3 + 0.72*5 + 0.07*2 = 4.1
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(px[i * 4], grey[i]) << i;
    EXPECT_EQ(px[i * 4 + 1], grey[i]) << i;
    EXPECT_EQ(px[i * 4 + 2], grey[i]) << i;
    EXPECT_EQ(px[i * 4 + 3], 150) << i;
  }
  EXPECT_TRUE(png_name("/a b/-plan.PNG"));
  EXPECT_TRUE(png_name("x.png"));
  // The ending is matched without its dot, and a name shorter than the ending is refused.
  EXPECT_TRUE(png_name("apng"));
  EXPECT_FALSE(png_name("plan.jpg"));
  EXPECT_FALSE(png_name("pn"));
}

class TypedValues : public ::testing::Test {
 protected:
  void SetUp() override { w = wall(scene, {2.5, 0.2, 3}, {0, 0, 0}); }
  EditTarget target(EditMode mode, int face, int edge = 0) {
    EditTarget t;
    t.object = w;
    t.mode = mode;
    t.codes.face = face;
    t.codes.world_face = face;
    t.codes.edge = edge;
    return t;
  }
  Scene scene;
  uint32_t w = kNoIndex;
};

TEST_F(TypedValues, DimensionsBecomeTheTypedValueAndTheReferenceSideMoves) {
  EXPECT_EQ(format_shown_value(shown_value(scene, target(EditMode::kResize, 0), 0, false)),
            "250.0");
  EXPECT_FALSE(apply_typed_value(scene, target(EditMode::kResize, 0), 0, 250, false));
  // Face 0, edge 1: the reference corner is at x = w, so the side at x = 0 stays.
  ASSERT_TRUE(apply_typed_value(scene, target(EditMode::kResize, 0, 1), 0, 400, false));
  const Box& b = *scene.object_at(w);
  EXPECT_NEAR(b.dimension.x, 4.0, 1e-12);
  EXPECT_NEAR(b.bounds_min.x, 0, 1e-12);
  // Face 0, edge 0: corner at x = 0, the far side stays.
  ASSERT_TRUE(apply_typed_value(scene, target(EditMode::kResize, 0, 0), 0, 300, false));
  EXPECT_NEAR(b.bounds_max.x, 4.0, 1e-12);
  EXPECT_NEAR(b.bounds_min.x, 1.0, 1e-12);
  // Label 1 of face 1 is the height; in inches.
  ASSERT_TRUE(apply_typed_value(scene, target(EditMode::kResize, 1), 1, 100, true));
  EXPECT_NEAR(b.dimension.z, 2.54, 1e-9);
}

TEST_F(TypedValues, AbsurdSizesAreClampedNeverDegenerate) {
  for (double typed : {-50.0, 0.0, 1e12}) {
    ASSERT_TRUE(apply_typed_value(scene, target(EditMode::kResize, 0), 0, typed, false)) << typed;
    const double x = scene.object_at(w)->dimension.x;
    EXPECT_GE(x, kMinSizeMetric) << typed;
    EXPECT_LE(x, kMaxExtent) << typed;
  }
  EXPECT_FALSE(apply_typed_value(scene, target(EditMode::kResize, 0), 0, std::nan(""), false));
  EXPECT_FALSE(apply_typed_value(scene, target(EditMode::kResize, 0), 4, 10, false));
}

TEST_F(TypedValues, AnglesAreTypedInOneTurn) {
  ASSERT_TRUE(apply_typed_value(scene, target(EditMode::kRotate, 5), 0, -30, false));
  EXPECT_NEAR(shown_value(scene, target(EditMode::kRotate, 5), 0, false), 330.0, 1e-9);
  EXPECT_NEAR(scene.object_at(w)->rotation.z, 330 * kPi / 180, 1e-9);
  // Seen from below the same turn counts the other way.
  EXPECT_NEAR(shown_value(scene, target(EditMode::kRotate, 4), 0, false), 30.0, 1e-9);
}

TEST_F(TypedValues, DistanceToANeighbourBecomesTheTypedValue) {
  // A second wall 1 m to the right (+x) of the first one.
  wall(scene, {2.5, 0.2, 3}, {3.5, 0, 0});
  const EditTarget t = target(EditMode::kMove, 0);  // labels of world face 0: -x, +z, +x, -z
  EXPECT_NEAR(shown_value(scene, t, 2, false), 100.0, 1e-9);
  ASSERT_TRUE(apply_typed_value(scene, t, 2, 40, false));
  EXPECT_NEAR(scene.object_at(w)->translation.x, 0.6, 1e-9);
  EXPECT_NEAR(shown_value(scene, t, 2, false), 40.0, 1e-9);
}

// Every number shows the free distance along the line it is drawn on, and a typed distance
// moves along that line, seen from any side: a neighbour 1 m beside the wall along each axis in
// turn is found by the number whose direction points at it.
TEST_F(TypedValues, EachNumberMeasuresAndMovesAlongItsOwnLine) {
  const struct {
    Vector3d at;   // the neighbour's position (the wall spans 2.5 x 0.2 x 3 from the origin)
    Vector3d dir;  // where it lies
    std::vector<int> faces;
  } neighbours[] = {
      {{3.5, 0, 0}, {1, 0, 0}, {0, 2, 4, 5}},
      {{-3.5, 0, 0}, {-1, 0, 0}, {0, 2, 4, 5}},
      {{0, 1.2, 0}, {0, 1, 0}, {1, 3, 4, 5}},
      {{0, -1.2, 0}, {0, -1, 0}, {1, 3, 4, 5}},
  };
  for (const auto& n : neighbours) {
    Scene local;
    const uint32_t moving = wall(local, {2.5, 0.2, 3}, {0, 0, 0});
    // Taller, so that it is found from above too (the query looks at the top's height).
    wall(local, {2.5, 0.2, 3.5}, n.at);
    for (int face : n.faces) {
      EditTarget t;
      t.object = moving;
      t.mode = EditMode::kMove;
      t.codes.face = t.codes.world_face = face;
      const auto dirs = move_directions(face);
      int label = -1;
      for (int k = 0; k < 4; ++k)
        if (dirs[static_cast<size_t>(k)].dot(n.dir) > 0.5) label = k;
      ASSERT_GE(label, 0);
      SCOPED_TRACE("face " + std::to_string(face) + " label " + std::to_string(label));
      EXPECT_NEAR(shown_value(local, t, label, false), 100.0, 1e-9);
      ASSERT_TRUE(apply_typed_value(local, t, label, 40, false));
      const Vector3d moved = local.object_at(moving)->translation;
      EXPECT_NEAR(moved.dot(n.dir), 0.6, 1e-9);
      EXPECT_NEAR(moved.length(), 0.6, 1e-9);
      local.set_object_translation(moving, 0, 0, 0);
    }
  }
  // An opening 1 m from its wall's start and 0.5 m above its foot: the number pointing to the
  // start shows 1 m, the one pointing down 0.5 m.
  Wall& host = *scene.wall_at(w);
  const uint32_t hole = host.add_hole();
  ASSERT_NE(hole, kNoIndex);
  host.move_hole(hole, 1.0 - host.opening_at(hole)->translation[0],
                 0.5 - host.opening_at(hole)->translation[1]);
  for (int face : {0, 2, 4, 5}) {
    EditTarget t = target(EditMode::kMove, face);
    t.opening = hole;
    const auto dirs = move_directions(face);
    for (int k = 0; k < 4; ++k) {
      const Vector3d& d = dirs[static_cast<size_t>(k)];
      if (d.x < -0.5) {
        EXPECT_NEAR(shown_value(scene, t, k, false), 100.0, 1e-9) << face;
      }
      if (d.z < -0.5) {
        EXPECT_NEAR(shown_value(scene, t, k, false), 50.0, 1e-9) << face;
      }
    }
  }
}

// A camera looking straight down: screen x is world x, screen y is world y.
const Matrix4d kTopView = Matrix4d::identity();

TEST_F(TypedValues, ArrowsInResizeModeMoveTheReferenceSide) {
  PadSnaps snaps;
  const EditTarget t = target(EditMode::kResize, 5, 0);  // reference corner (0, 0, h)
  const Box& b = *scene.object_at(w);
  ASSERT_TRUE(step_action(scene, t, snaps, kArrowLeft, 0.001, kTopView, false));
  EXPECT_NEAR(b.dimension.x, 2.501, 1e-12);
  EXPECT_NEAR(b.bounds_max.x, 2.5, 1e-12);  // the corner (w, t, h) stays
  ASSERT_TRUE(step_action(scene, t, snaps, kArrowRight, 0.002, kTopView, false));
  EXPECT_NEAR(b.dimension.x, 2.499, 1e-12);
  EXPECT_NEAR(b.bounds_max.x, 2.5, 1e-12);
  // Up and down work on the second axis (thickness for the top face).
  ASSERT_TRUE(step_action(scene, t, snaps, kArrowDown, 0.01, kTopView, false));
  EXPECT_NEAR(b.dimension.y, 0.21, 1e-12);
}

TEST_F(TypedValues, ArrowsInMoveModeFollowTheScreen) {
  PadSnaps snaps;
  const EditTarget t = target(EditMode::kMove, 5);
  const Box& b = *scene.object_at(w);
  ASSERT_TRUE(step_action(scene, t, snaps, kArrowRight, 0.001, kTopView, false));
  EXPECT_NEAR(b.translation.x, 0.001, 1e-12);
  ASSERT_TRUE(step_action(scene, t, snaps, kArrowLeft, 0.01, kTopView, false));
  EXPECT_NEAR(b.translation.x, -0.009, 1e-12);
  ASSERT_TRUE(step_action(scene, t, snaps, kArrowUp, 0.001, kTopView, true));
  EXPECT_NEAR(b.translation.y, 0.00254, 1e-12);
  EXPECT_FALSE(step_action(scene, t, snaps, kArrowUp, 0, kTopView, true));
}

// Seen from above, the right arrow moving the wall towards a neighbour 1 m away on +x stops
// exactly in contact, holds there for 16 steps, then goes on through it.
TEST_F(TypedValues, ArrowsSeenFromAboveStopAtTheNeighbourAheadOnTheirOwnAxis) {
  wall(scene, {2.5, 0.2, 3}, {3.5, 0, 0});
  PadSnaps snaps;
  const EditTarget t = target(EditMode::kMove, 5);
  const Box& b = *scene.object_at(w);
  for (int i = 0; i < 3; ++i) step_action(scene, t, snaps, kArrowRight, 0.3, kTopView, false);
  EXPECT_NEAR(b.translation.x, 0.9, 1e-12);
  ASSERT_TRUE(step_action(scene, t, snaps, kArrowRight, 0.3, kTopView, false));
  EXPECT_NEAR(b.translation.x, 1.0, 1e-12) << "cut short at contact";
  for (int i = 0; i < kSnapHoldSteps; ++i) {
    step_action(scene, t, snaps, kArrowRight, 0.3, kTopView, false);
    EXPECT_NEAR(b.translation.x, 1.0, 1e-12) << "held, step " << i;
  }
  step_action(scene, t, snaps, kArrowRight, 0.3, kTopView, false);
  EXPECT_GT(b.translation.x, 1.0) << "then on through it";
}

TEST_F(TypedValues, ArrowsInRotateModeTurnLeftAndRightOnly) {
  PadSnaps snaps;
  const EditTarget t = target(EditMode::kRotate, 5);
  EXPECT_FALSE(step_action(scene, t, snaps, kArrowUp, 0.001, kTopView, false));
  EXPECT_FALSE(step_action(scene, t, snaps, kArrowDown, 0.001, kTopView, false));
  EXPECT_EQ(scene.object_at(w)->rotation, (Vector3d{0, 0, 0}));
  // The first step of a held arrow turns by 0.1 degrees (standing on 0 holds first).
  step_action(scene, t, snaps, kArrowRight, 0, kTopView, false);
  bool turned = false;
  for (int i = 0; i < 20 && !turned; ++i) {
    turned = step_action(scene, t, snaps, kArrowRight, 0.001, kTopView, false);
  }
  ASSERT_TRUE(turned);
  EXPECT_NEAR(shown_value(scene, t, 0, false), 0.1, 1e-9);
}

}  // namespace
}  // namespace korvane::ui

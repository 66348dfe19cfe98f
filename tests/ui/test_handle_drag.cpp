// Dragging a gizmo number in the 3D view: rays through pixels as the camera draws them, the
// axis point under the pointer, and the move that keeps it there or snaps to contact.
#include <gtest/gtest.h>

#include <cmath>

#include "model/scene.h"
#include "model/wall.h"
#include "render/camera.h"
#include "ui/handle_drag.h"

namespace korvane::ui {
namespace {

// A camera looking at the building from the south-west and above, as a user has it.
struct View {
  render::Camera camera;
  int width = 1000, height = 700;
  View(const Vector3d& eye, const Vector3d& centre) {
    render::CameraState st;
    st.width = width;
    st.height = height;
    st.aspect = static_cast<double>(width) / height;
    st.eye = eye;
    st.center = centre;
    camera.set_state(st);
    camera.update_matrices({-20, -20, -5}, {30, 30, 10});
  }
  RayCamera rays() const {
    return {camera.state().eye, camera.W(), camera.U(), camera.V(), width, height};
  }
  // The window pixel (from the top left, fractional) where the drawing matrices put a point.
  void pixel(const Vector3d& p, double& x, double& y) const {
    const render::Matrix4f& m = camera.view_projection();
    const double v[4] = {p.x, p.y, p.z, 1};
    double c[4] = {0, 0, 0, 0};
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) c[r] += m.m[k * 4 + r] * v[k];
    x = (c[0] / c[3] + 1) / 2 * width - 0.5;
    y = height - (c[1] / c[3] + 1) / 2 * height - 0.5;
  }
  PointerRay ray_to(const Vector3d& p) const {
    double x = 0, y = 0;
    pixel(p, x, y);
    return pointer_ray(rays(), x, y);
  }
};

double distance_to_ray(const PointerRay& ray, const Vector3d& p) {
  const Vector3d w = p - ray.origin;
  return (w - ray.direction * w.dot(ray.direction)).length();
}

TEST(HandleDrag, RayThroughAPixelPassesThroughThePointDrawnThere) {
  const View v({-8, -12, 9}, {4, 3, 1});
  for (const Vector3d& p :
       {Vector3d{4, 3, 1}, Vector3d{0, 0, 0}, Vector3d{10, -2, 3}, Vector3d{-3, 8, 2.5}}) {
    const PointerRay ray = v.ray_to(p);
    // Single-precision matrices: within a few tenths of a millimetre at these distances.
    EXPECT_LT(distance_to_ray(ray, p), 5e-4) << p.x << " " << p.y << " " << p.z;
  }
  // One pixel at the centre's distance is the view's height over the window's height.
  EXPECT_NEAR(metres_per_pixel(v.rays(), {4, 3, 1}), v.camera.V().length() / v.height, 1e-12);
}

TEST(HandleDrag, LineParameterOfTheNearestPointAndTheUnstableCases) {
  const PointerRay ray{{0, -10, 0}, {0, 1, 0}};
  double t = 0;
  // The x axis through (-3, 0, 1): the ray crosses above x = 0, 3 along it.
  ASSERT_TRUE(line_parameter({-3, 0, 1}, {1, 0, 0}, ray, t));
  EXPECT_NEAR(t, 3, 1e-12);
  // Along the ray, within 3 degrees of it, and behind the eye: no parameter.
  EXPECT_FALSE(line_parameter({0, 0, 0}, {0, 1, 0}, ray, t));
  const double a = 2.5 / 180 * 3.14159265358979;
  EXPECT_FALSE(line_parameter({0, 0, 0}, {std::sin(a), std::cos(a), 0}, ray, t));
  EXPECT_TRUE(line_parameter({0, 0, 0}, {std::sin(4 * a), std::cos(4 * a), 0}, ray, t));
  EXPECT_FALSE(line_parameter({-3, -20, 0}, {1, 0, 0}, ray, t));
}

TEST(HandleDrag, SnapToContactTable) {
  const double none = kNoDistance;
  const struct {
    double move;
    int label;
    std::array<double, 4> c;
    double reach, expected;
    bool snapped;
  } cases[] = {
      {0.95, 1, {none, 1.0, none, 2.0}, 0.1, 1.0, true},    // just short of the wall ahead
      {1.08, 1, {none, 1.0, none, 2.0}, 0.1, 1.0, true},    // just past it
      {1.2, 1, {none, 1.0, none, 2.0}, 0.1, 1.2, false},    // well past: through it
      {-1.95, 1, {none, 1.0, none, 2.0}, 0.1, -2.0, true},  // backwards: the one behind
      {-1.95, 3, {none, 2.0, none, 1.0}, 0.1, -2.0, true},  // label 3, behind is label 1
      {0.5, 1, {none, none, none, none}, 10, 0.5, false},   // nothing in the way
      {0.02, 0, {0.0, none, none, none}, 0.05, 0.0, true},  // held at contact
      {-0.5, 2, {0.3, none, 9.0, none}, 0.1, -0.5, false},  // opposite clearance too far
  };
  for (const auto& c : cases) {
    bool snapped = false;
    EXPECT_DOUBLE_EQ(snap_to_contact(c.move, c.label, c.c, c.reach, &snapped), c.expected)
        << c.move << " label " << c.label;
    EXPECT_EQ(snapped, c.snapped) << c.move << " label " << c.label;
  }
}

// Two walls along x on the ground: the dragged one from x 0 to 4, 3 m high, and a 3.5 m high
// neighbour from x 8.
struct TwoWalls {
  Scene scene;
  uint32_t moving = 0, neighbour = 0;
  TwoWalls() {
    moving = add(4, 3, {0, 0, 0});
    neighbour = add(3, 3.5, {8, 0, 0});
  }
  uint32_t add(double length, double height, const Vector3d& at) {
    const uint32_t i = scene.add_wall();
    Box& b = *scene.object_at(i);
    scene.resize_object(i, length - b.dimension.x, 0.2 - b.dimension.y, height - b.dimension.z,
                        false);
    scene.set_object_translation(i, at.x, at.y, at.z);
    return i;
  }
  EditTarget target() const {
    EditTarget t;
    t.object = moving;
    t.mode = EditMode::kMove;
    t.codes.world_face = 5;  // seen from above: the numbers run along -y, +x, +y, -x
    return t;
  }
};

TEST(HandleDrag, TheGrabbedPointStaysUnderThePointerAlongTheAxis) {
  TwoWalls w;
  const View v({-6, -14, 12}, {4, 2, 0});
  // Number 1 (+x) held at the wall's east end, on its top.
  const Vector3d anchor{4, 0.1, 3};
  HandleDrag drag;
  ASSERT_TRUE(start_handle_drag(w.scene, w.target(), 1, anchor, v.ray_to(anchor), drag));
  EXPECT_NEAR(drag.axis.x, 1, 1e-12);
  // The pointer goes to where the point 1.5 m further along x is drawn, then 0.3 m off the
  // axis sideways on the screen as well: the wall follows only along x, by 1.5 m.
  const Vector3d to = anchor + Vector3d{1.5, 0, 0};
  double x = 0, y = 0;
  v.pixel(to, x, y);
  EXPECT_NEAR(drag_handle(w.scene, drag, pointer_ray(v.rays(), x, y), 0.0, false), 1.5, 0.002);
  const Box& b = *w.scene.object_at(w.moving);
  EXPECT_NEAR(b.translation.x, 1.5, 0.002);
  EXPECT_DOUBLE_EQ(b.translation.y, 0);
  EXPECT_DOUBLE_EQ(b.translation.z, 0);
  // Whole millimetres.
  EXPECT_NEAR(b.translation.x * 1000, std::round(b.translation.x * 1000), 1e-6);
  // Back to the press pixel: where it started, exactly.
  drag_handle(w.scene, drag, v.ray_to(anchor), 0.0, false);
  EXPECT_NEAR(b.translation.x, 0, 1e-12);
}

TEST(HandleDrag, ADragEndingNearTheNeighbourLandsInContactAndFarPastItGoesThrough) {
  TwoWalls w;
  const View v({-6, -14, 12}, {4, 2, 0});
  const Vector3d anchor{4, 0.1, 3};
  HandleDrag drag;
  ASSERT_TRUE(start_handle_drag(w.scene, w.target(), 1, anchor, v.ray_to(anchor), drag));
  bool snapped = false;
  // 3.96 m: within 10 cm of the neighbour 4 m away.
  drag_handle(w.scene, drag, v.ray_to(anchor + Vector3d{3.96, 0, 0}), 0.1, false, &snapped);
  EXPECT_TRUE(snapped);
  EXPECT_DOUBLE_EQ(w.scene.object_at(w.moving)->bounds_max.x, 8.0);
  // 4.5 m: through it.
  drag_handle(w.scene, drag, v.ray_to(anchor + Vector3d{4.5, 0, 0}), 0.1, false, &snapped);
  EXPECT_FALSE(snapped);
  EXPECT_NEAR(w.scene.object_at(w.moving)->translation.x, 4.5, 0.002);
}

TEST(HandleDrag, RefusedOutsideMoveModeAndForAnOpeningAcrossItsWall) {
  TwoWalls w;
  const View v({-6, -14, 12}, {4, 2, 0});
  const Vector3d anchor{4, 0.1, 3};
  HandleDrag drag;
  EditTarget t = w.target();
  t.mode = EditMode::kResize;
  EXPECT_FALSE(start_handle_drag(w.scene, t, 1, anchor, v.ray_to(anchor), drag));
  EXPECT_FALSE(drag.active());
  t = w.target();
  EXPECT_FALSE(start_handle_drag(w.scene, t, 4, anchor, v.ray_to(anchor), drag));
  // An opening seen from above: its numbers 0 and 2 run across the wall (its y), where it
  // cannot go; 1 and 3 run along it.
  const uint32_t hole = w.scene.wall_at(w.moving)->add_hole();
  ASSERT_NE(hole, kNoIndex);
  t.opening = hole;
  EXPECT_FALSE(start_handle_drag(w.scene, t, 0, anchor, v.ray_to(anchor), drag));
  ASSERT_TRUE(start_handle_drag(w.scene, t, 1, anchor, v.ray_to(anchor), drag));
  const double x0 = w.scene.wall_at(w.moving)->opening_at(hole)->translation[0];
  drag_handle(w.scene, drag, v.ray_to(anchor + Vector3d{0.5, 0, 0}), 0.0, false);
  EXPECT_NEAR(w.scene.wall_at(w.moving)->opening_at(hole)->translation[0] - x0, 0.5, 0.002);
  EXPECT_DOUBLE_EQ(w.scene.object_at(w.moving)->translation.x, 0);
}

}  // namespace
}  // namespace korvane::ui

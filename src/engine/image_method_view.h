// Views of the image method: one camera per transmitter image, with the depth
// range, projection, clip planes and culling planes derived from it. Pure
// geometry; the render passes take their matrices from here.
#pragma once

#include <array>
#include <cstdint>

#include "model/geometry.h"
#include "model/settings.h"

namespace korvane {

// Surface index of a base view, which looks through no surface (its ID colour
// is white).
inline constexpr uint32_t kNoSurface = 0xffffff;

// A plane n . x + d >= 0 (the side kept).
struct Plane {
  Vector3d n;
  double d = 0;
  double distance(const Vector3d& x) const { return n.dot(x) + d; }
};

struct ImageView {
  Vector3d eye, look_at, up;
  double fov = 1.5707963267948966;  // radians
  double aspect = 1;
  Vector3d bounds_min, bounds_max;     // box that sets the depth range
  uint32_t surface = kNoSurface;       // the surface the view looks through
  bool parity = false;                 // odd after an odd number of reflections
  Vector3d plane_point, plane_normal;  // interface plane; the kept side is along the normal

  // Derived by update().
  double near = 0.05, far = 0.15;
  Matrix4d projection, model_view, mvp;
  std::array<double, 4> clip_plane{};   // eye space: (n', -n'.p')
  std::array<double, 4> clip_plane2{};  // the same with the point 0.001 m along the normal
  std::array<Plane, 4> side_planes{};   // world space, pointing into the frustum
  Plane interface_plane;                // world space

  // Recomputes the derived data from the fields above.
  void update();

  // Whether a box (its eight world corners) lies entirely behind the
  // interface plane or entirely outside one of the frustum's side planes.
  bool culls(const std::array<Vector3d, 8>& corners) const;
};

// The eye of the base views: the transmitter moved onto a 1/30 m lattice
// anchored at the first grid point, then 1/60 m in x and 1/120 m in y towards
// the transmitter, so it never lies on a plane through grid points.
Vector3d snap_transmitter_for_images(const CalcSettings& settings);

// Base view b = 0 .. 5 from `eye`: looking along -y, +x, +y, -x (up +z), then
// +z and -z (up +x); 90 degree field of view, aspect 1.
ImageView make_base_view(int b, const Vector3d& eye, const Vector3d& bounds_min,
                         const Vector3d& bounds_max);

// The view mirrored in the plane (p, n) of `surface`: eye and look-at mirrored
// as points, up as a direction, parity toggled; the kept side is the one of
// the original eye.
ImageView mirror_view(const ImageView& view, const Vector3d& p, const Vector3d& n,
                      uint32_t surface);

// The view seen through a slab entered at the plane (entry, n) and left at the
// parallel plane through `exit`: shifted along the entry normal (oriented away
// from the eye) by the thickness times `factor`; the kept side is beyond the
// exit plane.
ImageView shift_view(const ImageView& view, const Vector3d& entry, const Vector3d& n,
                     const Vector3d& exit, double factor, uint32_t surface);

// OpenGL-style perspective projection and look-at matrices.
Matrix4d perspective_matrix(double fov, double aspect, double near, double far);
Matrix4d look_at_matrix(const Vector3d& eye, const Vector3d& center, const Vector3d& up);

}  // namespace korvane

// Views of the image method: one camera per transmitter image, with the depth
// range, projection, clip planes and culling planes derived from it. Pure
// geometry; the render passes take their matrices from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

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

// A rectangle of framebuffer pixels, [x0, x1) x [y0, y1).
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;

  static PixelRect full(int resolution) { return {0, 0, resolution, resolution}; }
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  int width() const { return x1 > x0 ? x1 - x0 : 0; }
  int height() const { return y1 > y0 ? y1 - y0 : 0; }
  // Grown by `margin` pixels on every side and clamped to [0, resolution).
  PixelRect grown(int margin, int resolution) const;
  PixelRect intersected(const PixelRect& o) const;
  bool operator==(const PixelRect&) const = default;
};

// A block of receiver grid points: columns [j0, j1) and rows [i0, i1).
struct GridBox {
  int32_t j0 = 0, i0 = 0, j1 = 0, i1 = 0;

  int32_t columns() const { return j1 > j0 ? j1 - j0 : 0; }
  int32_t rows() const { return i1 > i0 ? i1 - i0 : 0; }
  bool empty() const { return columns() == 0 || rows() == 0; }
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

  // The same view with its side planes moved in to the edges of `window`
  // (pixels of a resolution x resolution image): a box that culls() then
  // rejects draws no fragment with its centre inside the window.
  ImageView narrowed(const PixelRect& window, int resolution) const;
};

// The pixels a set of triangles can cover in the view (x, y, z in the first
// three of every `stride` floats), grown by one pixel against rounding; the
// whole image when a vertex lies on or behind the eye plane.
PixelRect projected_rect(const ImageView& view, std::span<const float> vertices, size_t stride,
                         int resolution);

// The grid points of `settings` whose projection in the view can fall inside
// `window` between the near and far planes, grown by one point on every side
// against rounding; the whole grid when the grid's transform is singular.
GridBox grid_box_in_window(const ImageView& view, const PixelRect& window, int resolution,
                           const CalcSettings& settings);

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

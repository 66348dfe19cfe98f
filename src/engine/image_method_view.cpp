/*
 * Builds the cameras of the image method and answers what each can see. make_base_view,
 * mirror_view and shift_view set a view's eye, target and interface plane, then call update(),
 * which derives the depth range, matrices and planes; a later change to those inputs needs another
 * update(). culls() reads the derived planes, while narrowed() swaps the side planes for tighter
 * ones taken from mvp, which the next update() overwrites. projected_rect turns geometry into a
 * pixel rectangle, the same type that narrowed() and grid_box_in_window take as their window.
 * Where the two cannot bound the result they return the whole image or grid, so nothing visible is
 * dropped.
 */
#include "engine/image_method_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane {

namespace {

constexpr double kClipOffset = 0.001;

// Steps back twice the signed distance to the plane, so n must have unit length. With the plane z
// = 1 and x at z = 3 the distance is 2 and the result lies at z = 3 - 4 = -1.
Vector3d mirror_point_in(const Vector3d& x, const Vector3d& p, const Vector3d& n) {
  return x - n * (2 * (x - p).dot(n));
}

}  // namespace

// The eye looks along -z, so w becomes the depth -z; depth near maps to -1 and depth far to +1
// after the division by w. near and far must differ, which update() ensures.
Matrix4d perspective_matrix(double fov, double aspect, double near, double far) {
  const double f = 1 / std::tan(fov / 2);
  Matrix4d m;
  m.m.fill(0);
  m.at(0, 0) = f / aspect;
  m.at(1, 1) = f;
  m.at(2, 2) = (far + near) / (near - far);
  m.at(2, 3) = 2 * far * near / (near - far);
  m.at(3, 2) = -1;
  return m;
}

// The rows are the camera's right, up and backward axes, and the last column moves the eye to the
// origin. `up` must not be parallel to the viewing direction, or the cross product has no
// direction to normalise.
Matrix4d look_at_matrix(const Vector3d& eye, const Vector3d& center, const Vector3d& up) {
  const Vector3d f = (center - eye).normalized();
  const Vector3d s = f.cross(up).normalized();
  const Vector3d u = s.cross(f);
  Matrix4d m;
  const Vector3d rows[3] = {s, u, -f};
  for (int r = 0; r < 3; ++r) {
    m.at(r, 0) = rows[r].x;
    m.at(r, 1) = rows[r].y;
    m.at(r, 2) = rows[r].z;
    m.at(r, 3) = -rows[r].dot(eye);
  }
  return m;
}

void ImageView::update() {
  // Depth range from the bounding box.
  const Vector3d dir = look_at - eye;
  if (dir.dot(dir) < 1e-9) {
    near = 0.05;
    far = 0.15;
  } else {
    const Vector3d u = dir.normalized();
    double lo = std::numeric_limits<double>::max(), hi = -lo;
    // The three bits of i pick max or min per axis: i = 5 is max x, min y, max z.
    for (int i = 0; i < 8; ++i) {
      const Vector3d c{(i & 1) ? bounds_max.x : bounds_min.x, (i & 2) ? bounds_max.y : bounds_min.y,
                       (i & 4) ? bounds_max.z : bounds_min.z};
      const double t = (c - eye).dot(u);
      lo = std::min(lo, t);
      hi = std::max(hi, t);
    }
    // An eye inside the box, or a box behind it, makes lo negative, hence the floor of 0.05.
    // Corners at depths 2 to 10 give near = 1.8 and far = 11.
    near = std::max(0.05, 0.9 * lo);
    far = 1.1 * hi;
    // With the whole box behind the eye, hi is negative; a positive range keeps perspective_matrix
    // from dividing by zero.
    if (far <= near) far = near + 0.1;
  }

  projection = perspective_matrix(fov, aspect, near, far);
  // look_at_matrix always builds a right-handed camera, so after an odd number of reflections its
  // x axis is reversed. Negating the row puts a point on the pixel its mirror image has in the
  // unreflected view. It has to happen before mvp is formed.
  if (parity) {
    for (int c = 0; c < 4; ++c) projection.at(0, c) = -projection.at(0, c);
  }
  model_view = look_at_matrix(eye, look_at, up);
  mvp = projection * model_view;

  // Clip planes in eye space.
  const Vector3d n_eye = model_view.transform_vector(plane_normal).normalized();
  const Vector3d p_eye = model_view.transform_point(plane_point);
  const Vector3d p2_eye = model_view.transform_point(plane_point + plane_normal * kClipOffset);
  clip_plane = {n_eye.x, n_eye.y, n_eye.z, -n_eye.dot(p_eye)};
  clip_plane2 = {n_eye.x, n_eye.y, n_eye.z, -n_eye.dot(p2_eye)};
  interface_plane = {plane_normal, -plane_normal.dot(plane_point)};

  // Side planes through the eye, inward normals turned into world space.
  const double ty = std::tan(fov / 2), tx = ty * aspect;
  // A point is inside while |x| <= tx * depth and |y| <= ty * depth. At tx = 1 and depth 2, x =
  // 1.5 gives 0.5 (kept) and x = 2.5 gives -0.5. Parity needs no care here, since it would only
  // swap the two x planes.
  const Vector3d eye_normals[4] = {{-1, 0, -tx}, {1, 0, -tx}, {0, -1, -ty}, {0, 1, -ty}};
  // The view matrix's 3x3 part is a rotation, so its transpose takes directions back to world
  // space.
  const Matrix4d rt = model_view.transposed();
  for (int i = 0; i < 4; ++i) {
    const Vector3d n = rt.transform_vector(eye_normals[i]).normalized();
    side_planes[static_cast<size_t>(i)] = {n, -n.dot(eye)};
  }
}

// Conservative: false does not prove the box visible, as it may miss the frustum near an edge
// without being wholly outside one plane. The near and far planes are not tested.
bool ImageView::culls(const std::array<Vector3d, 8>& corners) const {
  auto outside = [&corners](const Plane& p) {
    // The corner farthest along the normal decides.
    double best = -std::numeric_limits<double>::max();
    for (const Vector3d& c : corners) best = std::max(best, p.distance(c));
    return best < 0;
  };
  if (outside(interface_plane)) return true;
  return std::any_of(side_planes.begin(), side_planes.end(), outside);
}

Vector3d snap_transmitter_for_images(const CalcSettings& s) {
  // The first grid cell's centre at the plane's height (the plane's centre
  // for a single receiver point).
  const double half_x = s.ppm > 0 ? 0.5 / s.ppm : 0.5 * s.rx_dimension[0];
  const double half_y = s.ppm > 0 ? 0.5 / s.ppm : 0.5 * s.rx_dimension[1];
  const Vector3d o{s.rx_translation.x + half_x, s.rx_translation.y + half_y, s.rx_translation.z};
  const Vector3d t = s.tx_position;
  Vector3d v;
  for (int i = 0; i < 3; ++i) v[i] = nearest((t[i] - o[i]) * 30) / 30.0 + o[i];
  // Rounding leaves up to 1/60 m of error per axis, and stepping towards the transmitter keeps x
  // within 1/60 m and y within 1/120 m of it. With o.x = 0 and t.x = 1.01, x rounds to 1.0 and
  // ends at 1.01667. z stays on the lattice.
  v.x += (t.x - v.x >= 0) ? 1.0 / 60 : -1.0 / 60;
  v.y += (t.y - v.y >= 0) ? 1.0 / 120 : -1.0 / 120;
  return v;
}

ImageView make_base_view(int b, const Vector3d& eye, const Vector3d& bounds_min,
                         const Vector3d& bounds_max) {
  // b indexes this table unchecked, so it must be 0 to 5.
  static const Vector3d dirs[6] = {{0, -1, 0}, {1, 0, 0}, {0, 1, 0},
                                   {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
  ImageView v;
  v.eye = eye;
  v.look_at = eye + dirs[b];
  // The last two views look along z, where +z as up would be parallel to the direction and break
  // look_at_matrix.
  v.up = b < 4 ? Vector3d{0, 0, 1} : Vector3d{1, 0, 0};
  v.bounds_min = bounds_min;
  v.bounds_max = bounds_max;
  v.surface = kNoSurface;
  v.parity = false;
  // The interface plane passes through the eye and faces forward, so it rejects what is behind the
  // camera and nothing inside the frustum.
  v.plane_point = eye;
  v.plane_normal = dirs[b];
  v.update();
  return v;
}

ImageView mirror_view(const ImageView& view, const Vector3d& p, const Vector3d& n_in,
                      uint32_t surface) {
  Vector3d n = n_in.normalized();
  // The mirrored eye ends up on the negative side of n, so the view looks through the surface and
  // keeps only the side where the unmirrored eye is.
  if (n.dot(view.eye) - n.dot(p) < 0) n = -n;  // towards the current eye
  ImageView v = view;
  v.eye = mirror_point_in(view.eye, p, n);
  v.look_at = mirror_point_in(view.look_at, p, n);
  // A direction has no position, so p plays no part.
  v.up = view.up - n * (2 * view.up.dot(n));
  v.surface = surface;
  v.parity = !view.parity;
  v.plane_point = p;
  v.plane_normal = n;
  v.update();
  return v;
}

ImageView shift_view(const ImageView& view, const Vector3d& entry, const Vector3d& n_in,
                     const Vector3d& exit, double factor, uint32_t surface) {
  Vector3d n = n_in.normalized();
  if ((view.eye - entry).dot(n) > 0) n = -n;  // away from the eye
  // Only the component along n counts, so entry and exit can be any points of their planes. A
  // thickness of 0.2 and a factor of 0.5 move the eye by 0.1; a factor of 0 leaves it in place and
  // changes only the interface plane and the surface.
  const Vector3d shift = n * ((exit - entry).dot(n) * factor);
  ImageView v = view;
  v.eye = view.eye + shift;
  v.look_at = view.look_at + shift;
  v.surface = surface;
  v.plane_point = exit;
  v.plane_normal = n;
  v.update();
  return v;
}

}  // namespace korvane

namespace korvane {

// An empty rectangle can become non-empty: {0, 0, 0, 0} grown by 2 is {0, 0, 2, 2}. Check empty()
// before growing when that matters.
PixelRect PixelRect::grown(int margin, int resolution) const {
  return {std::max(0, x0 - margin), std::max(0, y0 - margin), std::min(resolution, x1 + margin),
          std::min(resolution, y1 + margin)};
}

PixelRect PixelRect::intersected(const PixelRect& o) const {
  // Disjoint inputs give crossed edges, which empty() recognises: [0, 4) and [6, 9) yield x0 = 6,
  // x1 = 4.
  return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
}

namespace {

// Row r of a matrix as the plane coefficients it gives in clip space.
std::array<double, 4> row(const Matrix4d& m, int r) {
  return {m.at(r, 0), m.at(r, 1), m.at(r, 2), m.at(r, 3)};
}

// The plane a x + b y + c z + d >= 0 from four coefficients.
Plane plane_of(const std::array<double, 4>& p) {
  // The normal is not scaled to unit length, so distance() gives a usable sign but not metres.
  return {{p[0], p[1], p[2]}, p[3]};
}

// Normalised device coordinate of pixel edge `x` of a resolution-wide image.
double ndc_of(int x, int resolution) {
  return 2.0 * x / resolution - 1;
}

}  // namespace

ImageView ImageView::narrowed(const PixelRect& window, int resolution) const {
  ImageView v = *this;
  const auto r0 = row(mvp, 0), r1 = row(mvp, 1), r3 = row(mvp, 3);
  const double xa = ndc_of(window.x0, resolution), xb = ndc_of(window.x1, resolution);
  const double ya = ndc_of(window.y0, resolution), yb = ndc_of(window.y1, resolution);
  std::array<double, 4> left{}, right{}, bottom{}, top{};
  for (size_t k = 0; k < 4; ++k) {
    // Each bound is multiplied by w so that it stays linear in the world point and forms a plane.
    // For pixels 256 to 384 of 512, xa = 0 and xb = 0.5, which keeps 0 <= clip.x <= 0.5 w. Parity
    // is already in row 0 of mvp.
    left[k] = r0[k] - xa * r3[k];    // clip.x >= xa clip.w
    right[k] = xb * r3[k] - r0[k];   // clip.x <= xb clip.w
    bottom[k] = r1[k] - ya * r3[k];  // clip.y >= ya clip.w
    top[k] = yb * r3[k] - r1[k];     // clip.y <= yb clip.w
  }
  v.side_planes = {plane_of(left), plane_of(right), plane_of(bottom), plane_of(top)};
  return v;
}

PixelRect projected_rect(const ImageView& view, std::span<const float> vertices, size_t stride,
                         int resolution) {
  if (stride < 3 || vertices.size() < 3) return {};
  double lo_x = std::numeric_limits<double>::max(), lo_y = lo_x, hi_x = -lo_x, hi_y = -lo_x;
  const Matrix4d& m = view.mvp;
  for (size_t i = 0; i + 3 <= vertices.size(); i += stride) {
    const Vector3d p{vertices[i], vertices[i + 1], vertices[i + 2]};
    const double w = m.at(3, 0) * p.x + m.at(3, 1) * p.y + m.at(3, 2) * p.z + m.at(3, 3);
    // Dividing by a zero or negative w would give a meaningless pixel. Once every vertex is in
    // front of the eye, the projected vertices bound their triangles. The negated test also
    // catches NaN.
    if (!(w > 1e-9)) return PixelRect::full(resolution);
    const double x = m.at(0, 0) * p.x + m.at(0, 1) * p.y + m.at(0, 2) * p.z + m.at(0, 3);
    const double y = m.at(1, 0) * p.x + m.at(1, 1) * p.y + m.at(1, 2) * p.z + m.at(1, 3);
    const double px = (x / w * 0.5 + 0.5) * resolution, py = (y / w * 0.5 + 0.5) * resolution;
    lo_x = std::min(lo_x, px);
    hi_x = std::max(hi_x, px);
    lo_y = std::min(lo_y, py);
    hi_y = std::max(hi_y, py);
  }
  // A pixel is covered when its centre is; one more pixel on each side
  // against the rasteriser's single precision.
  const double limit = 2.0 * resolution;
  // Converting a double outside int's range is undefined, so far-off values are cut first. Twice
  // the resolution still lies off the image, so such geometry ends up with an empty rectangle.
  auto clamp_edge = [limit](double v) { return std::clamp(v, -limit, limit); };
  // x from 10.3 to 20.6 gives [9, 22): pixels 10 to 20 plus one on each side.
  PixelRect r{static_cast<int>(std::floor(clamp_edge(lo_x))) - 1,
              static_cast<int>(std::floor(clamp_edge(lo_y))) - 1,
              static_cast<int>(std::floor(clamp_edge(hi_x))) + 2,
              static_cast<int>(std::floor(clamp_edge(hi_y))) + 2};
  return r.intersected(PixelRect::full(resolution));
}

GridBox grid_box_in_window(const ImageView& view, const PixelRect& window, int resolution,
                           const CalcSettings& s) {
  const GridBox all{0, 0, s.numx, s.numy};
  if (window.empty()) return {};
  // The grid's local frame: x, y across the plane, z = 0 on it.
  const Matrix4d& t = s.rx_area_transform;
  double a[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) a[r][c] = t.at(r, c);
  const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                     a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                     a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  if (!(std::fabs(det) > 1e-12) || !(s.rx_dimension[0] > 0) || !(s.rx_dimension[1] > 0)) return all;
  double inv[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Taking the indices cyclically builds the cofactor's sign in, and swapping r and c
      // transposes, so this gives the inverse directly.
      const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
      inv[r][c] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) / det;
    }
  const Vector3d origin{t.at(0, 3), t.at(1, 3), t.at(2, 3)};
  auto to_local = [&](const Vector3d& w) {
    const Vector3d d = w - origin;
    return Vector3d{inv[0][0] * d.x + inv[0][1] * d.y + inv[0][2] * d.z,
                    inv[1][0] * d.x + inv[1][1] * d.y + inv[1][2] * d.z,
                    inv[2][0] * d.x + inv[2][1] * d.y + inv[2][2] * d.z};
  };

  // The eight corners of the part of the frustum the window and the depth
  // range leave, in the grid's frame.
  const double p00 = view.projection.at(0, 0), p11 = view.projection.at(1, 1);
  const Vector3d rows[3] = {
      {view.model_view.at(0, 0), view.model_view.at(0, 1), view.model_view.at(0, 2)},
      {view.model_view.at(1, 0), view.model_view.at(1, 1), view.model_view.at(1, 2)},
      {view.model_view.at(2, 0), view.model_view.at(2, 1), view.model_view.at(2, 2)}};
  const double xs[2] = {ndc_of(window.x0, resolution), ndc_of(window.x1, resolution)};
  const double ys[2] = {ndc_of(window.y0, resolution), ndc_of(window.y1, resolution)};
  const double depths[2] = {view.near, view.far};
  std::array<Vector3d, 8> c;
  for (int k = 0; k < 8; ++k) {
    const double depth = depths[(k >> 2) & 1];
    // Undoes the projection: p00 = 1, an edge at 0.5 and depth 4 give xe = 2. For a reflected view
    // p00 is negative, which also undoes the parity flip.
    const double xe = xs[k & 1] * depth / p00, ye = ys[(k >> 1) & 1] * depth / p11;
    // The rotation's rows are the camera axes in world space; the third points backwards, hence
    // -depth.
    const Vector3d world = view.eye + rows[0] * xe + rows[1] * ye + rows[2] * (-depth);
    c[static_cast<size_t>(k)] = to_local(world);
  }
  // Where the slice's edges meet the plane z = 0 bounds what it cuts out of it.
  double lo_x = std::numeric_limits<double>::max(), lo_y = lo_x, hi_x = -lo_x, hi_y = -lo_x;
  bool any = false;
  auto take = [&](const Vector3d& p) {
    any = true;
    lo_x = std::min(lo_x, p.x);
    hi_x = std::max(hi_x, p.x);
    lo_y = std::min(lo_y, p.y);
    hi_y = std::max(hi_y, p.y);
  };
  for (int k = 0; k < 8; ++k) {
    const Vector3d& p = c[static_cast<size_t>(k)];
    // A corner exactly on the plane is taken here because the strict sign test below skips its
    // edges.
    if (p.z == 0) take(p);
    for (int bit = 1; bit < 8; bit <<= 1) {
      // Corners one bit apart share an edge; starting only from the clear bit visits each of the
      // 12 edges once.
      if (k & bit) continue;
      const Vector3d& q = c[static_cast<size_t>(k | bit)];
      // p.z = -1 and q.z = 3 give -1 / -4 = 0.25, the crossing a quarter of the way from p to q.
      if ((p.z < 0 && q.z > 0) || (p.z > 0 && q.z < 0)) take(p + (q - p) * (p.z / (p.z - q.z)));
    }
  }
  // The slice misses the grid's plane altogether.
  if (!any) return {};
  // Grid point j sits at (j + 0.5) / numx of the plane's width.
  auto span_of = [](double lo, double hi, double dim, int32_t n, int32_t* first, int32_t* last) {
    const double limit = 4.0 * n + 4;
    // Inverts the grid point formula. With dim = 10 and n = 20, lo = 2 gives 3.5 and first = 2,
    // while hi = 3 gives 5.5 and last = 7, so points 2 to 6 cover the exact 4 and 5. The clamp
    // keeps the integer conversion in range.
    const double a = std::clamp(lo / dim * n - 0.5, -limit, limit);
    const double b = std::clamp(hi / dim * n - 0.5, -limit, limit);
    *first = std::clamp(static_cast<int32_t>(std::floor(a)) - 1, 0, n);
    *last = std::clamp(static_cast<int32_t>(std::floor(b)) + 2, 0, n);
  };
  GridBox box;
  span_of(lo_x, hi_x, s.rx_dimension[0], s.numx, &box.j0, &box.j1);
  span_of(lo_y, hi_y, s.rx_dimension[1], s.numy, &box.i0, &box.i1);
  if (box.empty()) return {};
  return box;
}

}  // namespace korvane

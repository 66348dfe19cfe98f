#include "engine/image_method_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane {

namespace {

constexpr double kClipOffset = 0.001;

Vector3d mirror_point_in(const Vector3d& x, const Vector3d& p, const Vector3d& n) {
  return x - n * (2 * (x - p).dot(n));
}

}  // namespace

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
    for (int i = 0; i < 8; ++i) {
      const Vector3d c{(i & 1) ? bounds_max.x : bounds_min.x, (i & 2) ? bounds_max.y : bounds_min.y,
                       (i & 4) ? bounds_max.z : bounds_min.z};
      const double t = (c - eye).dot(u);
      lo = std::min(lo, t);
      hi = std::max(hi, t);
    }
    near = std::max(0.05, 0.9 * lo);
    far = 1.1 * hi;
    if (far <= near) far = near + 0.1;
  }

  projection = perspective_matrix(fov, aspect, near, far);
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
  const Vector3d eye_normals[4] = {{-1, 0, -tx}, {1, 0, -tx}, {0, -1, -ty}, {0, 1, -ty}};
  const Matrix4d rt = model_view.transposed();
  for (int i = 0; i < 4; ++i) {
    const Vector3d n = rt.transform_vector(eye_normals[i]).normalized();
    side_planes[static_cast<size_t>(i)] = {n, -n.dot(eye)};
  }
}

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
  v.x += (t.x - v.x >= 0) ? 1.0 / 60 : -1.0 / 60;
  v.y += (t.y - v.y >= 0) ? 1.0 / 120 : -1.0 / 120;
  return v;
}

ImageView make_base_view(int b, const Vector3d& eye, const Vector3d& bounds_min,
                         const Vector3d& bounds_max) {
  static const Vector3d dirs[6] = {{0, -1, 0}, {1, 0, 0}, {0, 1, 0},
                                   {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};
  ImageView v;
  v.eye = eye;
  v.look_at = eye + dirs[b];
  v.up = b < 4 ? Vector3d{0, 0, 1} : Vector3d{1, 0, 0};
  v.bounds_min = bounds_min;
  v.bounds_max = bounds_max;
  v.surface = kNoSurface;
  v.parity = false;
  v.plane_point = eye;
  v.plane_normal = dirs[b];
  v.update();
  return v;
}

ImageView mirror_view(const ImageView& view, const Vector3d& p, const Vector3d& n_in,
                      uint32_t surface) {
  Vector3d n = n_in.normalized();
  if (n.dot(view.eye) - n.dot(p) < 0) n = -n;  // towards the current eye
  ImageView v = view;
  v.eye = mirror_point_in(view.eye, p, n);
  v.look_at = mirror_point_in(view.look_at, p, n);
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

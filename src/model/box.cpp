/*
 * Implements the default behaviour of a rectangular scene body: editing its pose and size,
 * deriving its world transform and bounds, and answering clearance queries. Edits change
 * translation, rotation or dimension, then rebuild the transform and after it the bounds, which
 * are computed from the transform. Clearance queries read only the axis-aligned bounds, so a
 * turned body is treated as its enclosing box. Operations for which a plain box has no data return
 * empty results or do nothing.
 */
#include "model/box.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "model/scene.h"
#include "model/scene_project.h"

namespace korvane {

const uint32_t kFingerprintK[10] = {0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf,
                                    0x4787c62a, 0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af};

// A float holds integers exactly only up to 2^24, so neighbouring larger quanta can give the same
// bits.
uint32_t fingerprint_bits(int32_t q) {
  const float f = static_cast<float>(q) / 100000.0f;
  return std::bit_cast<uint32_t>(f);
}

// Clamping comes before rounding, so the smallest size stays one whole step. In inch mode a step
// is 0.00254: 0.1 is 39.37 steps, rounds to 39 and returns 0.09906.
double clamp_and_snap_size(double n, bool use_inches) {
  const double smallest = use_inches ? kMinSizeInches : kMinSizeMetric;
  if (n < smallest) n = smallest;
  if (n > kMaxExtent) n = kMaxExtent;
  if (use_inches) return 2.54 * std::round(n / 2.54 * 1000) / 1000;
  return std::round(n * 1000) / 1000;
}

// Each consecutive pair of points is one edge; distance_to depends on this pairing.
std::vector<Vector3d> box_line_corners(const Vector3d& s) {
  auto c = [&s](int x, int y, int z) { return Vector3d{x * s.x, y * s.y, z * s.z}; };
  return {// along y
          c(0, 0, 0), c(0, 1, 0), c(1, 0, 0), c(1, 1, 0), c(1, 0, 1), c(1, 1, 1), c(0, 0, 1),
          c(0, 1, 1),
          // along z
          c(0, 0, 0), c(0, 0, 1), c(0, 1, 0), c(0, 1, 1), c(1, 1, 0), c(1, 1, 1), c(1, 0, 0),
          c(1, 0, 1),
          // along x
          c(0, 0, 0), c(1, 0, 0), c(0, 1, 0), c(1, 1, 0), c(0, 1, 1), c(1, 1, 1), c(0, 0, 1),
          c(1, 0, 1)};
}

size_t write_points(float** cursor, const Matrix4d& m, const std::vector<Vector3d>& pts) {
  if (cursor == nullptr) return pts.size();
  float* out = *cursor;
  for (const Vector3d& p : pts) {
    const Vector3d w = m.transform_point(p);
    *out++ = static_cast<float>(w.x);
    *out++ = static_cast<float>(w.y);
    *out++ = static_cast<float>(w.z);
  }
  *cursor = out;
  return pts.size();
}

Box::Box(Scene* scene_) : scene(scene_) {
  bounds_min = {0, 0, 0};
  bounds_max = dimension;
  visible = !floor_hidden(0);
}

// Copies memberwise, including `kind`, the explode state and the scene pointer, which the copy
// shares without owning.
Box::Box(const Box& other) = default;

Box::~Box() = default;

SceneProject* Box::project() const {
  return scene != nullptr ? scene->project : nullptr;
}

bool Box::use_inches() const {
  const SceneProject* p = project();
  return p != nullptr && p->use_inches;
}

bool Box::floor_hidden(int32_t f) const {
  const SceneProject* p = project();
  return p != nullptr && p->floor_hidden(f);
}

Vector3d Box::local_corner(int x, int y, int z) const {
  return {x * dimension.x, y * dimension.y, z * dimension.z};
}

bool Box::write_xml(FILE*, int) const {
  return true;
}

std::vector<float> Box::outline_lines_local() const {
  return {};
}

std::vector<float> Box::box_lines_local() const {
  std::vector<float> out;
  out.reserve(72);
  for (const Vector3d& p : box_line_corners(dimension)) {
    out.push_back(static_cast<float>(p.x));
    out.push_back(static_cast<float>(p.y));
    out.push_back(static_cast<float>(p.z));
  }
  return out;
}

size_t Box::outline_lines_world(float**) const {
  return 0;
}

size_t Box::box_lines_world(float** cursor) const {
  return write_points(cursor, transform, box_line_corners(dimension));
}

size_t Box::triangles_world(float**) const {
  return 0;
}

size_t Box::obstacle_triangles_world(float**) const {
  return 0;
}

std::vector<float> Box::triangles_local() const {
  return {};
}

std::vector<float> Box::triangles_local_lit() const {
  return {};
}

std::vector<float> Box::triangles_local_textured(const TextureLookup&) const {
  return {};
}

namespace {

// The two world axes of a clearance plane.
void plane_axes(int32_t plane, int* u, int* v) {
  // Values other than x-y and x-z fall through to y-z, here and in in_plane_normal, so the axes
  // and the normal always agree.
  switch (plane) {
    case kPlaneXY:
      *u = 0, *v = 1;
      break;
    case kPlaneXZ:
      *u = 0, *v = 2;
      break;
    default:
      *u = 1, *v = 2;
      break;
  }
}

// In-plane normal of a direction lying in the plane.
Vector3d in_plane_normal(const Vector3d& d, int32_t plane) {
  // The normal is as long as the direction's in-plane part, so offsets measured with it are true
  // distances only for a direction of unit length in the plane.
  switch (plane) {
    case kPlaneXY:
      return {d.y, -d.x, 0};
    case kPlaneXZ:
      return {-d.z, 0, d.x};
    default:
      return {0, d.z, -d.y};
  }
}

double segment_distance(const Vector3d& p, const Vector3d& a, const Vector3d& b) {
  const Vector3d d = b - a;
  const double len2 = d.dot(d);
  // A degenerate edge would divide by zero below; returning kNoDistance also keeps it from
  // lowering the caller's minimum.
  if (std::sqrt(len2) < 1e-6) return kNoDistance;
  // The parameter t is the foot of the perpendicular along the segment. For p (3,4,0) and a
  // segment from the origin to (10,0,0), t is 0.3 and the distance 4; for p (-3,4,0), t is
  // negative and the distance to the start is 5.
  const double t = (p - a).dot(d) / len2;
  if (t <= 0) return (p - a).length();
  if (t >= 1) return (p - b).length();
  return (p - (a + d * t)).length();
}

}  // namespace

double side_offset_of_points(const Vector3d* corners, int count, const Vector3d& point,
                             const Vector3d& direction, double minimum, int32_t plane) {
  const Vector3d n = in_plane_normal(direction, plane);
  int u, v;
  plane_axes(plane, &u, &v);
  double best = kNoDistance;
  for (int k = 0; k < count; ++k) {
    // Signed distance from the line, ignoring the position along it. In x-y with direction (1,0,0)
    // the normal is (0,-1,0), so from the origin corner (5,-2) gives 2 and (5,3) gives -3. With
    // minimum 0 only the first qualifies; a negative minimum also admits points on the other side.
    const double s = (corners[k][u] - point[u]) * n[u] + (corners[k][v] - point[v]) * n[v];
    if (s > minimum && std::fabs(s) < std::fabs(best)) best = s;
  }
  return best;
}

double Box::side_offset(const Vector3d& point, const Vector3d& direction, double minimum,
                        int32_t plane) const {
  int u, v;
  plane_axes(plane, &u, &v);
  // Only the two in-plane coordinates are filled, the only ones side_offset_of_points reads.
  Vector3d c[4];
  const double lo[2] = {bounds_min[u], bounds_min[v]};
  const double hi[2] = {bounds_max[u], bounds_max[v]};
  const double uv[4][2] = {{lo[0], lo[1]}, {hi[0], lo[1]}, {hi[0], hi[1]}, {lo[0], hi[1]}};
  for (int k = 0; k < 4; ++k) {
    c[k][u] = uv[k][0];
    c[k][v] = uv[k][1];
  }
  return side_offset_of_points(c, 4, point, direction, minimum, plane);
}

// Measures to the nearest of the bounds' edges, not to the faces: the centre of a unit cube is
// about 0.707 away, not 0.5.
double Box::distance_to(const Vector3d& point) const {
  const std::vector<Vector3d> lines = box_line_corners(bounds_max - bounds_min);
  double best = kNoDistance;
  for (size_t k = 0; k + 1 < lines.size(); k += 2) {
    best =
        std::min(best, segment_distance(point, bounds_min + lines[k], bounds_min + lines[k + 1]));
  }
  return best;
}

// Returns the fraction of the segment from start to end that is free before the body. The segment
// is projected onto the two planes containing the main axis, and the earliest outline crossing is
// found in each. From the origin to (10,0,0) against bounds (4,-1,-1) to (6,1,1), both planes give
// 0.4.
double Box::clip_fraction(const Vector3d& start, const Vector3d& end,
                          const Vector3d& direction) const {
  // The direction only selects this axis, its first nonzero component; the geometry comes from
  // start and end.
  const int axis = direction.x != 0 ? 0 : (direction.y != 0 ? 1 : 2);
  double result = 0;
  for (int other = 0; other < 3; ++other) {
    if (other == axis) continue;
    const int u = axis, v = other;
    const double s0[2] = {start[u], start[v]};
    const double d1[2] = {end[u] - start[u], end[v] - start[v]};
    const double lo[2] = {bounds_min[u], bounds_min[v]};
    const double hi[2] = {bounds_max[u], bounds_max[v]};
    const double corners[5][2] = {
        {lo[0], lo[1]}, {hi[0], lo[1]}, {hi[0], hi[1]}, {lo[0], hi[1]}, {lo[0], lo[1]}};
    double f = 1;
    for (int k = 0; k < 4; ++k) {
      const double a[2] = {corners[k][0], corners[k][1]};
      const double d2[2] = {corners[k + 1][0] - a[0], corners[k + 1][1] - a[1]};
      const double det = d1[0] * d2[1] - d1[1] * d2[0];
      // Edges parallel to the projected segment, and edges of no length, have no single crossing
      // point.
      if (std::fabs(det) < 1e-6) continue;
      const double w[2] = {a[0] - s0[0], a[1] - s0[1]};
      // t runs along the segment and s along the edge; both must lie in [0, 1] for a real
      // crossing.
      const double t = (w[0] * d2[1] - w[1] * d2[0]) / det;
      const double s = (w[0] * d1[1] - w[1] * d1[0]) / det;
      if (t >= 0 && t <= 1 && s >= 0 && s <= 1 && t < f) f = t;
    }
    // The body is reached only once both projections are, so the later one counts; a plane without
    // a crossing contributes 1 and leaves the segment whole.
    result = std::max(result, f);
  }
  return result;
}

void Box::update_transform() {
  transform = Matrix4d::object_transform(translation, rotation);
}

void Box::update_bounds() {
  // Starting from an inverted, largest possible box lets the first corner set both limits. All
  // eight corners are needed because rotation can make any of them extreme.
  const double big = 1.7976931348623157e308;
  bounds_min = {big, big, big};
  bounds_max = {-big, -big, -big};
  for (int x = 0; x < 2; ++x) {
    for (int y = 0; y < 2; ++y) {
      for (int z = 0; z < 2; ++z) {
        const Vector3d p = transform.transform_point(local_corner(x, y, z));
        bounds_min = min(bounds_min, p);
        bounds_max = max(bounds_max, p);
      }
    }
  }
}

void Box::update_visibility() {
  // Floors outside 0 to 3 are always visible, and the project is not asked about them.
  visible = floor < 0 || floor > 3 || !floor_hidden(floor);
}

uint32_t Box::fingerprint() const {
  const double values[9] = {dimension.x,   dimension.y, dimension.z, translation.x, translation.y,
                            translation.z, rotation.x,  rotation.y,  rotation.z};
  uint32_t sum = 0;
  for (int i = 0; i < 9; ++i) {
    // Sizes and positions are quantised to hundredths after a small upward shift: 1.2347 becomes
    // 123.52 and rounds to 124. Rotations get no shift, so 1.2347 radians gives 123.
    const int32_t q = i < 6 ? round_half_away_i32((values[i] + 0.0005) * 100)
                            : round_half_away_i32(values[i] * 100);
    // The XOR with a constant per slot ties each value to its field, since a plain sum would not
    // notice two swapped values. Unsigned overflow wraps by definition.
    sum += fingerprint_bits(q) ^ kFingerprintK[i];
  }
  return sum;
}

void Box::move_by(double dx, double dy, double dz) {
  translation += Vector3d{dx, dy, dz};
  for (int i = 0; i < 3; ++i) {
    if (std::fabs(translation[i]) > kMaxExtent) {
      translation[i] = translation[i] < 0 ? -kMaxExtent : kMaxExtent;
    }
  }
  update_transform();
  update_bounds();
}

// Turns the body about its own axis while keeping its centre in place, although the stored
// rotation pivots on the local origin corner.
void Box::rotate_by(double angle, int32_t axis) {
  const Matrix4d r0 = Matrix4d::rotation_xyz(rotation);
  const Vector3d half = dimension / 2;
  const Vector3d c0 = r0.transform_vector(half);
  const Vector3d e =
      axis == 1 ? Vector3d{0, 1, 0} : (axis == 2 ? Vector3d{0, 0, 1} : Vector3d{1, 0, 0});
  const Vector3d a = r0.transform_vector(e);
  const Matrix4d r1 = Matrix4d::rotation(angle, a) * r0;
  rotation = r1.euler_angles();
  const Vector3d c1 = Matrix4d::rotation_xyz(rotation).transform_vector(half);
  // Makes up for the shift of the centre. An unrotated 2 x 4 base turned by 180 degrees about z
  // has its centre offset go from (1,2) to (-1,-2), so the translation gains (2,4).
  translation += c0 - c1;
  update_transform();
  update_bounds();
}

// Returns the change after clamping and snapping, which can differ from the request: 1.0 plus
// 0.0004 stays 1.0 in metric. A zero delta still snaps its axis.
Vector3d Box::resize_dimension(double dx, double dy, double dz) {
  const bool inches = use_inches();
  const Vector3d old = dimension;
  const double delta[3] = {dx, dy, dz};
  for (int i = 0; i < 3; ++i) dimension[i] = clamp_and_snap_size(dimension[i] + delta[i], inches);
  return dimension - old;
}

void Box::resize_by(double dx, double dy, double dz, bool keep_far_corner) {
  const Vector3d change = resize_dimension(dx, dy, dz);
  if (keep_far_corner) {
    // Shifting back by the applied change, turned into world space, holds the corner opposite the
    // local origin; otherwise the origin corner stays put.
    translation -= Matrix4d::rotation_xyz(rotation).transform_vector(change);
  }
  update_transform();
  update_bounds();
}

bool Box::normalize_orientation() {
  return false;
}

// Stores the position without the extent limit that move_by applies.
void Box::set_translation(double x, double y, double z) {
  translation = {x, y, z};
  update_transform();
  update_bounds();
}

// Leaves the translation alone, so a plain box pivots on its origin corner here, unlike in
// rotate_by.
void Box::set_rotation(double rx, double ry, double rz) {
  rotation = {rx, ry, rz};
  update_transform();
  update_bounds();
}

size_t Box::triangle_materials(int32_t**) const {
  return 0;
}

size_t Box::triangle_floor_flags(int32_t**) const {
  return 0;
}

size_t Box::triangle_thicknesses(double**) const {
  return 0;
}

void Box::tessellate() {}

void Box::print_debug(FILE*) const {}

void Box::build_edges() {}

void Box::trim_edges() {}

void Box::keep_single_edge(int32_t, int32_t*) {}

void Box::clear_edges() {}

size_t Box::export_edges(float**, float**) const {
  return 0;
}

void Box::explode(double factor) {
  // Starting from the plain pose drops any earlier displacement, so repeated calls do not add up.
  update_transform();
  if (factor == 0) {
    explode_offset = {0, 0, 0};
    explode_valid = false;
    update_bounds();
    return;
  }
  // The offset is taken once and kept until factor 0 clears it, because the bounds updated below
  // already include the displacement. A body centred at x 6 in a scene centred at x 2 gets offset
  // 4, and factor 0.5 moves it by 2.
  if (!explode_valid) {
    const Vector3d scene_min = scene != nullptr ? scene->bounds_min : Vector3d{0, 0, 0};
    const Vector3d scene_max = scene != nullptr ? scene->bounds_max : Vector3d{1, 1, 1};
    explode_offset = (bounds_min + bounds_max) / 2 - (scene_min + scene_max) / 2;
    explode_valid = true;
  }
  transform = Matrix4d::translation(explode_offset * factor) * transform;
  update_bounds();
}

}  // namespace korvane

/*
 * Builds the geometry of walls and of the openings cut through them, from size and placement to
 * triangles, outlines and diffraction edges. A wall is a box in its own frame, x along it, y
 * through its thickness and z up, and an opening is placed in that frame's x-z plane. Changes of
 * size or openings end in tessellate(), which rebuilds the points, edge flags and surface ranges
 * that the export methods and build_edges() read. Trimming cuts a wall's edges against the body
 * boxes of the others, so build_edges() must have run on the walls before the first trim.
 */
#include "model/wall.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "model/scene.h"
#include "model/scene_file.h"
#include "model/tessellate.h"

namespace korvane {

// ---------------------------------------------------------------------------
// BodyBox

const int BodyBox::kFaces[6][4] = {{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 4, 5, 1},
                                   {1, 5, 6, 2}, {3, 2, 6, 7}, {0, 3, 7, 4}};

// Corners 0 to 3 are the rectangle at local y = 0, and 4 to 7 the same rectangle at y = s.y. The
// face table and inside_box rely on this numbering.
BodyBox BodyBox::make(const Vector3d& s, const Matrix4d& m) {
  const Vector3d local[8] = {{0, 0, 0},   {s.x, 0, 0},   {s.x, 0, s.z},   {0, 0, s.z},
                             {0, s.y, 0}, {s.x, s.y, 0}, {s.x, s.y, s.z}, {0, s.y, s.z}};
  BodyBox b;
  for (int i = 0; i < 8; ++i) b.corners[i] = m.transform_point(local[i]);
  for (int k = 0; k < 6; ++k) {
    // The face table orders the corners so that this product points out of the box. For face 0, c1
    // - c0 runs along x and c3 - c0 along z, and x cross z is -y, outward for the face at y = 0.
    const Vector3d& c0 = b.corners[kFaces[k][0]];
    const Vector3d& c1 = b.corners[kFaces[k][1]];
    const Vector3d& c3 = b.corners[kFaces[k][3]];
    b.normals[k] = (c1 - c0).cross(c3 - c0).normalized();
  }
  return b;
}

// ---------------------------------------------------------------------------
// Hole

namespace {

Matrix4d rotation_y(double a) {
  return Matrix4d::rotation(a, {0, 1, 0});
}

void append_floats(std::vector<float>* out, const Vector3d& p) {
  out->push_back(static_cast<float>(p.x));
  out->push_back(static_cast<float>(p.y));
  out->push_back(static_cast<float>(p.z));
}

}  // namespace

Hole::Hole(Wall* wall_) : wall(wall_) {
  // 1.016 m is 40 inches. A hole without a wall is allowed and gets the metric size.
  const double size = (wall != nullptr && wall->use_inches()) ? 1.016 : 1.0;
  dimension[0] = dimension[1] = size;
  update_transform();
  update_bounds2();
}

// Size, placement and bounds are relative to the wall, so only the owner changes; thickness() then
// reads the new wall.
Hole::Hole(const Hole& other, Wall* wall_) : Hole(other) {
  wall = wall_;
}

double Hole::thickness() const {
  return wall != nullptr ? wall->dimension.y : 0.0;
}

// The turn comes first and is about the opening's own corner, then the shift along the wall's x
// and z. The y shift is 0, so the opening starts at the front face.
void Hole::update_transform() {
  transform = Matrix4d::translation({translation[0], 0, translation[1]}) * rotation_y(rotation);
}

// The bounds are in the wall's frame, index 0 for x and 1 for z. The rotation makes all four
// corners count: a 2 by 1 opening turned by a quarter turn spans 0 to 1 in x and -2 to 0 in z,
// measured from its corner.
void Hole::update_bounds2() {
  const double w = dimension[0], h = dimension[1];
  const Vector3d corners[4] = {{0, 0, 0}, {w, 0, 0}, {w, 0, h}, {0, 0, h}};
  const double big = 1.7976931348623157e308;
  bounds2_min[0] = bounds2_min[1] = big;
  bounds2_max[0] = bounds2_max[1] = -big;
  for (const Vector3d& c : corners) {
    const Vector3d p = transform.transform_point(c);
    bounds2_min[0] = std::min(bounds2_min[0], p.x);
    bounds2_min[1] = std::min(bounds2_min[1], p.z);
    bounds2_max[0] = std::max(bounds2_max[0], p.x);
    bounds2_max[1] = std::max(bounds2_max[1], p.z);
  }
}

void Hole::move_by(double dx, double dz) {
  translation[0] += dx;
  translation[1] += dz;
  // Each coordinate is held within kMaxExtent, before the transform and the bounds that depend on
  // it are rebuilt.
  for (double& t : translation) {
    if (std::fabs(t) > kMaxExtent) t = t < 0 ? -kMaxExtent : kMaxExtent;
  }
  update_transform();
  update_bounds2();
}

// Turns the opening about its centre. The transform turns about the corner, so the translation
// makes up for the shift of the centre. For a 2 by 1 opening turned from 0 by a quarter turn, the
// centre would go from (1, 0.5) to (0.5, -1), so the translation gains (0.5, 1.5).
void Hole::rotate_by(double angle) {
  const double w = dimension[0], h = dimension[1];
  auto centre = [w, h](double a) {
    return std::array<double, 2>{std::cos(a) * w / 2 + std::sin(a) * h / 2,
                                 -std::sin(a) * w / 2 + std::cos(a) * h / 2};
  };
  const double a0 = rotation;
  double a1 = a0 + angle;
  if (a1 < 0) a1 += 2 * std::numbers::pi;
  const auto c0 = centre(a0), c1 = centre(a1);
  translation[0] += c0[0] - c1[0];
  translation[1] += c0[1] - c1[1];
  rotation = a1;
  update_transform();
  update_bounds2();
}

void Hole::resize_by(double dw, double dh, bool keep_far_corner) {
  const bool inches = wall != nullptr && wall->use_inches();
  const double old_w = dimension[0], old_h = dimension[1];
  dimension[0] = clamp_and_snap_size(dimension[0] + dw, inches);
  dimension[1] = clamp_and_snap_size(dimension[1] + dh, inches);
  if (keep_far_corner) {
    // The opening grows away from its origin corner, so holding the far corner means moving the
    // origin back by the growth, turned into the wall's frame. The growth is taken from the stored
    // sizes, because clamping and snapping can make it differ from dw and dh.
    const Vector3d d =
        rotation_y(rotation).transform_vector({dimension[0] - old_w, 0, dimension[1] - old_h});
    translation[0] -= d.x;
    translation[1] -= d.z;
  }
  update_transform();
  update_bounds2();
}

// Values are rounded to integers first, so differences below the rounding step mostly leave the
// sum alone; a width of 1.016 counts as 102. The XOR with a constant per place keeps width and
// height from being interchangeable in the sum.
uint32_t Hole::fingerprint() const {
  const int32_t q[5] = {round_half_away_i32((dimension[0] + 0.0005) * 100),
                        round_half_away_i32((dimension[1] + 0.0005) * 100),
                        round_half_away_i32((translation[0] + 0.0005) * 100),
                        round_half_away_i32((translation[1] + 0.0005) * 100000),
                        round_half_away_i32(rotation * 100)};
  uint32_t sum = 0;
  for (int i = 0; i < 5; ++i) sum += fingerprint_bits(q[i]) ^ kFingerprintK[i];
  return sum;
}

bool Hole::write_xml(FILE* file, int indent) const {
  // Written one level below its wall, which may itself stand at ten tabs.
  char in[16];
  // make_indent fills one tab fewer and the last is added below. At the limit of 11 the terminator
  // lands in in[11], within the buffer.
  if (indent > 11 || !make_indent(indent - 1, in)) return false;
  in[indent - 1] = '\t';
  in[indent] = '\0';
  std::fprintf(file, "%s<hole>\n", in);
  std::fprintf(file, "%s\t<dimension> %.8f %.8f </dimension>\n", in, dimension[0], dimension[1]);
  std::fprintf(file, "%s\t<rotation> %.8f </rotation>\n", in, rotation);
  std::fprintf(file, "%s\t<translation> %.8f %.8f </translation>\n", in, translation[0],
               translation[1]);
  std::fprintf(file, "%s</hole>\n", in);
  return true;
}

// Prints the corners at half the thickness, in world coordinates when the opening has a wall.
void Hole::print_debug(FILE* out) const {
  std::fprintf(out, " hole\n");
  const double w = dimension[0], h = dimension[1], t = thickness() / 2;
  const Vector3d corners[4] = {{0, t, 0}, {0, t, h}, {w, t, h}, {w, t, 0}};
  const Matrix4d m = wall != nullptr ? wall->transform * transform : transform;
  for (int i = 0; i < 4; ++i) {
    const Vector3d p = m.transform_point(corners[i]);
    std::fprintf(out, " <point %i> %.8g %.8g %.8g \n", i + 1, p.x, p.y, p.z);
  }
}

// Stays in the opening's own frame: neither its transform nor the wall's is applied.
std::vector<float> Hole::box_lines_local() const {
  std::vector<float> out;
  for (const Vector3d& p : box_line_corners({dimension[0], thickness(), dimension[1]})) {
    append_floats(&out, p);
  }
  return out;
}

size_t Hole::box_lines_world(float** cursor) const {
  // The opening's transform acts first and leads into the wall's frame, then the wall's leads into
  // the world.
  const Matrix4d m = wall != nullptr ? wall->transform * transform : transform;
  return write_points(cursor, m, box_line_corners({dimension[0], thickness(), dimension[1]}));
}

std::vector<float> Hole::box_triangles() const {
  const BodyBox b = BodyBox::make({dimension[0], thickness(), dimension[1]}, Matrix4d{});
  std::vector<float> out;
  // 6 faces of 2 triangles, each with 3 vertices of 3 floats, make 108.
  out.reserve(108);
  for (const auto& f : BodyBox::kFaces) {
    // Each face is split along the diagonal from its first to its third corner, and both halves
    // keep the turning sense of the face.
    const int order[6] = {f[0], f[1], f[2], f[2], f[3], f[0]};
    for (int k : order) append_floats(&out, b.corners[k]);
  }
  return out;
}

// Swaps the first and third vertex of each triangle, A B C to C B A, so that the faces turn the
// other way and face into the opening.
std::vector<float> Hole::box_triangles_reversed() const {
  std::vector<float> in = box_triangles();
  std::vector<float> out(in.size());
  for (size_t t = 0; t < in.size() / 9; ++t) {
    for (int v = 0; v < 3; ++v) {
      for (int c = 0; c < 3; ++c) out[t * 9 + v * 3 + c] = in[t * 9 + (2 - v) * 3 + c];
    }
  }
  return out;
}

void Hole::world_bounds(Vector3d* min_out, Vector3d* max_out) const {
  const Matrix4d m = wall != nullptr ? wall->transform * transform : transform;
  const BodyBox b = BodyBox::make({dimension[0], thickness(), dimension[1]}, m);
  Vector3d lo = b.corners[0], hi = b.corners[0];
  for (const Vector3d& c : b.corners) {
    lo = min(lo, c);
    hi = max(hi, c);
  }
  *min_out = lo;
  *max_out = hi;
}

// Distances from the opening's bounds to the borders of the wall, negative where it reaches past
// them. In a wall 5 long and 3 high, an opening from 1 to 2 in x and 0 to 2.1 in z gives 0, 1, 3,
// 0.9 in view 0. Views 1 and 3 show only heights and views 4 and 5 only lengths, with 0 across the
// thickness, which the opening fills. Another view leaves kNoDistance throughout.
void Hole::opening_clearance(int32_t view, double out[4]) const {
  for (int i = 0; i < 4; ++i) out[i] = kNoDistance;
  const double length = wall != nullptr ? wall->dimension.x : 0;
  const double height = wall != nullptr ? wall->dimension.z : 0;
  switch (view) {
    case 0:
    case 2:
      out[0] = bounds2_min[1];
      out[1] = bounds2_min[0];
      out[2] = length - bounds2_max[0];
      out[3] = height - bounds2_max[1];
      break;
    case 1:
    case 3:
      out[0] = 0;
      out[1] = bounds2_min[1];
      out[2] = height - bounds2_max[1];
      out[3] = 0;
      break;
    case 4:
    case 5:
      out[0] = bounds2_min[0];
      out[1] = 0;
      out[2] = 0;
      out[3] = length - bounds2_max[0];
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Wall: construction

Wall::Wall(Scene* scene_) : Box(scene_) {
  kind = ObjectKind::kWall;
  subtype = kSubtypeWall;
  // The inch sizes are 100, 6 and 120 inches. No surfaces are made here; they need a call of
  // tessellate().
  dimension = use_inches() ? Vector3d{2.54, 0.1524, 3.048} : Vector3d{2.5, 0.15, 3.0};
  update_transform();
  update_bounds();
}

// The openings are owned through unique_ptr, so each is cloned and bound to this wall. The
// surfaces and edges are copied as they stand, without a new tessellation.
Wall::Wall(const Wall& other)
    : Box(other),
      material(other.material),
      texture(other.texture),
      tex_height(other.tex_height),
      separating_floors(other.separating_floors),
      points(other.points),
      edge_flags(other.edge_flags),
      surface_first(other.surface_first),
      surface_end(other.surface_end),
      edges(other.edges) {
  kind = ObjectKind::kWall;
  holes.reserve(other.holes.size());
  for (const auto& h : other.holes) holes.push_back(std::make_unique<Hole>(*h, this));
}

Wall::~Wall() = default;

// Keeps the transparent flag in step with the material, which a plain assignment to the field
// would not.
void Wall::set_material(int32_t code) {
  material = code;
  transparent = material_is_transparent(code);
}

// ---------------------------------------------------------------------------
// Tessellation

namespace {

// Index of the vertex that follows vertex i within its triangle (surface
// starting at `first`).
size_t next_in_triangle(size_t first, size_t i) {
  // With first = 6, the third vertex i = 8 has k = 2 and wraps round to 6.
  const size_t k = i - first;
  return first + 3 * (k / 3) + (k + 1) % 3;
}

// Turns the direction from p to q by a right angle within the x-z plane. Along the bottom of the
// front face, from (0, 0, 0) to (X, 0, 0), this gives -z, out of the wall; along an opening's
// border it points into the opening. An edge shorter than about 0.03 mm has no usable direction
// and gives the zero vector.
Vector3d side_normal(const Vector3d& p, const Vector3d& q) {
  const Vector3d n{q.z - p.z, 0, -(q.x - p.x)};
  if (n.dot(n) < 1e-9) return {0, 0, 0};
  return n.normalized();
}

}  // namespace

// Surface 0 is the front face, surface 1 the back face and the rest are the sides, an order that
// boundary_edges and triangles_surface1_textured depend on. The diffraction edges and body boxes
// are not touched: after a change they are out of date until build_edges() runs again.
void Wall::tessellate() {
  points.clear();
  edge_flags.clear();
  surface_first.clear();
  surface_end.clear();
  // One polygon into the wall's points and edge flags. Only the first can fail (the
  // tessellator is made then, once per thread): the wall is then left without surfaces.
  auto polygon = [this](const Vector3d& normal,
                        const std::vector<std::vector<Vector3d>>& contours) {
    return tessellate_polygon(normal, contours, points, edge_flags);
  };
  const double X = dimension.x, T = dimension.y, Z = dimension.z;
  // Call it right after the polygon was appended, since the end of the range is the current size
  // of points.
  auto record = [this](size_t first) {
    surface_first.push_back(static_cast<int32_t>(first));
    surface_end.push_back(static_cast<int32_t>(points.size()));
  };

  // Front face, y = 0.
  std::vector<std::vector<Vector3d>> contours;
  // The outer contour runs counter-clockwise about the normal and counts 1, while the openings
  // below run the other way and count -1. Inside an opening the sum is 0, and where two overlap it
  // is -1, so the positive winding rule leaves both empty.
  contours.push_back({{0, 0, 0}, {X, 0, 0}, {X, 0, Z}, {0, 0, Z}});
  for (const auto& h : holes) {
    const double w = h->dimension[0], ht = h->dimension[1];
    std::vector<Vector3d> c;
    for (const Vector3d& p :
         {Vector3d{0, 0, 0}, Vector3d{0, 0, ht}, Vector3d{w, 0, ht}, Vector3d{w, 0, 0}}) {
      c.push_back(h->transform.transform_point(p));
    }
    contours.push_back(std::move(c));
  }
  if (!polygon({0, -1, 0}, contours)) {
    std::printf("malloc error\n");
    return;
  }
  record(0);

  // Back face, y = T.
  contours.clear();
  // Seen about the opposite normal, the corner order is reversed for the wall and the openings
  // alike, which keeps their winding numbers as on the front.
  contours.push_back({{0, T, 0}, {0, T, Z}, {X, T, Z}, {X, T, 0}});
  for (const auto& h : holes) {
    const double w = h->dimension[0], ht = h->dimension[1];
    std::vector<Vector3d> c;
    for (const Vector3d& p :
         {Vector3d{0, T, 0}, Vector3d{w, T, 0}, Vector3d{w, T, ht}, Vector3d{0, T, ht}}) {
      // The opening's transform leaves y alone, so its corners stay in the plane y = T.
      c.push_back(h->transform.transform_point(p));
    }
    contours.push_back(std::move(c));
  }
  const size_t back_first = points.size();
  polygon({0, 1, 0}, contours);
  record(back_first);

  // Side faces, one per boundary edge of the front face.
  const size_t front_end = static_cast<size_t>(surface_end[0]);
  const Vector3d depth{0, T, 0};
  // The limit was taken beforehand because the loop itself appends to points.
  for (size_t i = 0; i < front_end; ++i) {
    if (edge_flags[i] == 0) continue;
    // Copied, not referenced: polygon() appends to points, which may move its memory.
    const Vector3d p = points[i];
    const Vector3d q = points[next_in_triangle(0, i)];
    const size_t first = points.size();
    // The quad is ordered to turn counter-clockwise about the outward normal. A wall without
    // openings has four boundary edges, so it ends with six surfaces; a rectangular opening wholly
    // inside it adds four.
    polygon(side_normal(p, q), {{p, p + depth, q + depth, q}});
    record(first);
  }
}

// ---------------------------------------------------------------------------
// Boundary walk, outlines

std::vector<Wall::BoundaryEdge> Wall::boundary_edges() const {
  std::vector<BoundaryEdge> out;
  if (surface_first.empty()) return out;
  // The stored range is clamped to the arrays, a negative value counting as 0, so that a range
  // that does not fit yields fewer edges instead of a read outside them.
  const size_t first = static_cast<size_t>(std::max(surface_first[0], 0));
  const size_t end = std::min(static_cast<size_t>(std::max(surface_end[0], 0)),
                              std::min(points.size(), edge_flags.size()));
  if (end <= first) return out;
  // Only whole triangles take part.
  const size_t whole_end = first + (end - first) / 3 * 3;
  for (size_t i = first; i < whole_end; ++i) {
    // Edges between two triangles of the same face are not part of the border.
    if (edge_flags[i] == 0) continue;
    const Vector3d p = points[i];
    const Vector3d q = points[next_in_triangle(first, i)];
    out.push_back({p, q, side_normal(p, q)});
  }
  return out;
}

namespace {

// Three segments per boundary edge: the front line, the back line and the line through the
// thickness at p. The one at q is left to the next edge, which starts there, so it is not drawn
// twice.
std::vector<Vector3d> outline_points(const std::vector<Wall::BoundaryEdge>& edges, double T) {
  std::vector<Vector3d> pts;
  pts.reserve(edges.size() * 6);
  const Vector3d d{0, T, 0};
  for (const auto& e : edges) {
    pts.push_back(e.p);
    pts.push_back(e.q);
    pts.push_back(e.q + d);
    pts.push_back(e.p + d);
    pts.push_back(e.p + d);
    pts.push_back(e.p);
  }
  return pts;
}

}  // namespace

std::vector<float> Wall::outline_lines_local() const {
  std::vector<float> out;
  for (const Vector3d& p : outline_points(boundary_edges(), dimension.y)) append_floats(&out, p);
  return out;
}

size_t Wall::outline_lines_world(float** cursor) const {
  return write_points(cursor, transform, outline_points(boundary_edges(), dimension.y));
}

size_t Wall::box_lines_world(float** cursor) const {
  size_t n = Box::box_lines_world(cursor);
  for (const auto& h : holes) n += h->box_lines_world(cursor);
  return n;
}

// ---------------------------------------------------------------------------
// Triangle data

bool Wall::points_are_triangles(size_t count) const {
  if (count % 3 != 0) {
    std::printf("number of points is not multiple of 3\n");
    return false;
  }
  return true;
}

size_t Wall::triangles_world(float** cursor) const {
  if (points.size() % 3 != 0) return 0;
  return write_points(cursor, transform, points);
}

// Applies the same two conditions as triangle_materials, triangle_floor_flags and
// triangle_thicknesses. They must stay alike, or the arrays per triangle no longer line up with
// the triangles.
size_t Wall::obstacle_triangles_world(float** cursor) const {
  if (!is_obstacle()) return 0;
  return triangles_world(cursor);
}

std::vector<float> Wall::triangles_local() const {
  std::vector<float> out;
  if (!points_are_triangles(points.size())) return out;
  out.reserve(points.size() * 3);
  for (const Vector3d& p : points) append_floats(&out, p);
  return out;
}

namespace {

Vector3d triangle_normal(const Vector3d& p0, const Vector3d& p1, const Vector3d& p2) {
  const Vector3d n = (p1 - p0).cross(p2 - p0);
  const double l = n.length();
  // The length is twice the triangle's area. A sliver gets the zero vector instead of a division
  // by almost nothing, and texture_class then puts it in class 5.
  if (l < 1e-6) return {0, 0, 0};
  return n / l;
}

// Sorts a face by its normal in the wall's frame: 0 front, 2 back, 1 and 3 the ends towards +x and
// -x, 4 the top, and 5 the bottom and whatever is left. The tests run in order, so a slanted side
// at (0.71, 0, 0.71) goes to class 1.
int texture_class(const Vector3d& n) {
  if (n.y < -0.5) return 0;
  if (n.y > 0.5) return 2;
  if (n.x > 0.5) return 1;
  if (n.x < -0.5) return 3;
  if (n.z > 0.5) return 4;
  return 5;
}

}  // namespace

std::vector<float> Wall::triangles_local_lit() const {
  std::vector<float> out;
  if (!points_are_triangles(points.size())) return out;
  out.reserve(points.size() * 6);
  for (size_t t = 0; t + 2 < points.size(); t += 3) {
    // One normal serves all three vertices, so each triangle is shaded flat; a vertex takes six
    // floats.
    const Vector3d n = triangle_normal(points[t], points[t + 1], points[t + 2]);
    for (size_t v = 0; v < 3; ++v) {
      append_floats(&out, points[t + v]);
      append_floats(&out, n);
    }
  }
  return out;
}

void Wall::textured_range(size_t first, size_t end, const TextureLookup& textures,
                          std::vector<float>* out) const {
  // Without a lookup function the offsets are the defaults of TextureOffsets.
  const TextureOffsets off = textures ? textures(texture) : TextureOffsets{};
  const float H = static_cast<float>(tex_height);
  // Eight floats per vertex: position, normal and two texture coordinates.
  out->reserve(out->size() + (end - first) * 8);
  for (size_t t = first; t + 2 < end; t += 3) {
    const Vector3d n = triangle_normal(points[t], points[t + 1], points[t + 2]);
    const int cls = texture_class(n);
    for (size_t v = 0; v < 3; ++v) {
      const Vector3d& p = points[t + v];
      const float x = static_cast<float>(p.x), y = static_cast<float>(p.y),
                  z = static_cast<float>(p.z);
      float s, tc;
      if (cls == 0 || cls == 2) {
        // Dividing by the repeat length counts repeats: with H = 2, x = 3 lies at 1.5. Both
        // coordinates use the same H, so the picture is not stretched.
        s = x / H;
        // Subtracted after the division, so the offset is measured in repeats, not metres.
        tc = z / H - off.vert_offset;
      } else if (cls == 1 || cls == 3) {
        s = y / H;
        tc = z / H - off.vert_offset;
      } else {
        s = x / H;
        tc = y / H - off.hor_offset;
      }
      append_floats(out, p);
      append_floats(out, n);
      out->push_back(s);
      out->push_back(tc);
    }
  }
}

std::vector<float> Wall::triangles_local_textured(const TextureLookup& textures) const {
  std::vector<float> out;
  if (!points_are_triangles(points.size())) return out;
  textured_range(0, points.size(), textures, &out);
  return out;
}

std::vector<float> Wall::triangles_surface1_textured(const TextureLookup& textures) const {
  std::vector<float> out;
  // The back face exists once a second surface was recorded. Its range is checked on its own here,
  // independently of the other surfaces.
  if (surface_first.size() < 2) return out;
  const size_t first = static_cast<size_t>(std::max(surface_first[1], 0));
  const size_t end = std::min(static_cast<size_t>(std::max(surface_end[1], 0)), points.size());
  if (end < first) return out;
  if (!points_are_triangles(end - first)) return out;
  textured_range(first, end, textures, &out);
  return out;
}

// One entry per triangle, in the order of the points. A null cursor writes nothing and just
// returns the count, which lets a caller size its buffer first.
size_t Wall::triangle_materials(int32_t** cursor) const {
  if (!is_obstacle() || points.size() % 3 != 0) return 0;
  const size_t n = points.size() / 3;
  if (cursor != nullptr) {
    std::fill_n(*cursor, n, material);
    *cursor += n;
  }
  return n;
}

size_t Wall::triangle_floor_flags(int32_t** cursor) const {
  if (!is_obstacle() || points.size() % 3 != 0) return 0;
  const size_t n = points.size() / 3;
  if (cursor != nullptr) {
    std::fill_n(*cursor, n, separating_floors);
    *cursor += n;
  }
  return n;
}

size_t Wall::triangle_thicknesses(double** cursor) const {
  if (!is_obstacle() || points.size() % 3 != 0) return 0;
  const size_t n = points.size() / 3;
  if (cursor != nullptr) {
    std::fill_n(*cursor, n, dimension.y);
    *cursor += n;
  }
  return n;
}

// ---------------------------------------------------------------------------
// Fingerprint, resizing, orientation

uint32_t Wall::fingerprint() const {
  const uint32_t a = Box::fingerprint() + (static_cast<uint32_t>(material) ^ kFingerprintK[9]);
  uint32_t result = a;
  // Each opening is mixed with the wall's own value and joined by XOR, so the order of the
  // openings does not affect the result.
  for (const auto& h : holes) result ^= a + h->fingerprint();
  return result;
}

// When the far corner is held, the wall's origin moves back by the change, turned into world
// directions, and the openings move forward by the same amount in the wall's frame. With 0.5 more
// in x they gain 0.5, which keeps them where they were in the world. move_by does not tessellate,
// so one call at the end covers everything.
void Wall::resize_by(double dx, double dy, double dz, bool keep_far_corner) {
  const Vector3d change = resize_dimension(dx, dy, dz);
  if (keep_far_corner) {
    translation -= Matrix4d::rotation_xyz(rotation).transform_vector(change);
    for (auto& h : holes) h->move_by(change.x, change.z);
  }
  update_transform();
  update_bounds();
  tessellate();
}

bool Wall::normalize_orientation() {
  // The placement of openings is tied to the x-z plane that is about to be exchanged, so such
  // walls are left alone.
  if (!holes.empty()) return false;
  const double X = dimension.x, Y = dimension.y, Z = dimension.z;
  // The thickness already is the smallest dimension. Past this line the smallest is z when Z <= X,
  // and x otherwise.
  if (X >= Y && Y <= Z) return false;
  const Matrix4d r = Matrix4d::rotation_xyz(rotation);
  Vector3d axis, shift;
  if (Z <= X) {
    // Lying flat: swap y and z, turn about local x.
    axis = {1, 0, 0};
    // A slab of 4 by 3 by 0.2 becomes 4 by 0.2 by 3. The quarter turn sends the new z axis along
    // the old -y, so without a shift by Y the body would lie beside its former place. The other
    // case does the same with X.
    shift = {0, Y, 0};
    dimension = {X, Z, Y};
  } else {
    // Standing on its end: swap x and y, turn about local z.
    axis = {0, 0, 1};
    shift = {X, 0, 0};
    dimension = {Y, X, Z};
  }
  // The axis is taken into the world with the old rotation, so the turn is about the wall's own
  // axis. The shift below needs that old rotation as well.
  const Matrix4d r1 = Matrix4d::rotation(std::numbers::pi / 2, r.transform_vector(axis)) * r;
  rotation = r1.euler_angles();
  translation += r.transform_vector(shift);
  update_transform();
  update_bounds();
  tessellate();
  return true;
}

// ---------------------------------------------------------------------------
// Debug printout

void Wall::print_debug(FILE* out) const {
  const double X = dimension.x, T = dimension.y, Z = dimension.z;
  // These corners are in the wall's own frame, with rotation and translation printed after them,
  // while the openings print world coordinates.
  const Vector3d corners[4] = {{0, T / 2, 0}, {X, T / 2, 0}, {X, T / 2, Z}, {0, T / 2, Z}};
  for (int i = 0; i < 4; ++i) {
    std::fprintf(out, " <point %i> %.8g %.8g %.8g \n", i + 1, corners[i].x, corners[i].y,
                 corners[i].z);
  }
  const double deg = 180 / std::numbers::pi;
  std::fprintf(out, " <rotation> %.8g %.8g %.8g \n", rotation.x * deg, rotation.y * deg,
               rotation.z * deg);
  std::fprintf(out, " <translation> %.8g %.8g %.8g \n", translation.x, translation.y,
               translation.z);
  for (const auto& h : holes) h->print_debug(out);
}

// ---------------------------------------------------------------------------
// Diffraction edges

void Wall::build_edges() {
  // Needs the surfaces from tessellate(). New edges are added to those already held, so
  // clear_edges() has to come first when they are to be replaced.
  if (surface_first.empty()) return;
  // Keeps the rotation alone, with unit columns and no translation, so that directions stay unit
  // vectors when they pass through it.
  Matrix4d r = transform;
  for (int c = 0; c < 3; ++c) {
    const Vector3d col{r.at(0, c), r.at(1, c), r.at(2, c)};
    const Vector3d u = col.normalized();
    r.at(0, c) = u.x, r.at(1, c) = u.y, r.at(2, c) = u.z;
    r.at(3, c) = 0;
  }
  r.at(0, 3) = r.at(1, 3) = r.at(2, 3) = 0;
  const double T = dimension.y;
  const Vector3d depth{0, T, 0};
  for (BoundaryEdge be : boundary_edges()) {
    Vector3d p = be.p, q = be.q;
    const Vector3d& n = be.n;
    Vector3d d = q - p;
    // Orders the ends so that side1 cross side2 points from point1 to point2. With a normal from
    // side_normal this product is positive, so the ends are exchanged; both edges made below then
    // follow the same convention.
    if ((-n).cross(d).y > 0) std::swap(p, q);
    d = q - p;
    // Leaves out edges of a millimetre or less and those for which side_normal found no direction.
    if (n.length() > 0.001 && d.length() > 0.001) {
      // Each boundary edge gives one edge on the front face and one on the back. The side vectors
      // run from the edge into the two faces that meet there. A wall without openings thus gets 8
      // edges; the four lines through its thickness at the corners are not among them.
      edges.push_back({transform.transform_point(p), transform.transform_point(q),
                       r.transform_vector(-n), r.transform_vector({0, 1, 0})});
      edges.push_back({transform.transform_point(p + depth), transform.transform_point(q + depth),
                       r.transform_vector({0, -1, 0}), r.transform_vector(-n)});
    }
  }
  // Box 0 must be the wall's body and the others its openings, as trim_against tells them apart by
  // position.
  body_boxes.clear();
  body_boxes.push_back(BodyBox::make(dimension, transform));
  for (const auto& h : holes) {
    body_boxes.push_back(
        BodyBox::make({h->dimension[0], T, h->dimension[1]}, transform * h->transform));
  }
}

namespace {

// In metres, like the coordinates it is compared with.
constexpr double kTrimMargin = 0.02;

// Position of p along the three edge directions of a body box, with the edge
// lengths: p lies inside (enlarged by `grow`, which may be negative) when each
// coordinate lies in [-grow, length + grow].
bool inside_box(const BodyBox& b, const Vector3d& p, const double grow[3]) {
  const Vector3d axes[3] = {b.corners[1] - b.corners[0], b.corners[4] - b.corners[0],
                            b.corners[3] - b.corners[0]};
  for (int k = 0; k < 3; ++k) {
    const double len = axes[k].length();
    // A box without extent in one direction contains nothing, and the division below is avoided.
    if (len <= 0) return false;
    const double c = (p - b.corners[0]).dot(axes[k]) / len;
    if (c < -grow[k] || c > len + grow[k]) return false;
  }
  return true;
}

// Whether the piece crosses face k of the box inside its rectangle enlarged by
// the margin; the crossing point goes to *x.
bool crosses_face(const BodyBox& b, int k, const Edge& piece, Vector3d* x) {
  const int* f = BodyBox::kFaces[k];
  const Vector3d& n = b.normals[k];
  const Vector3d& c0 = b.corners[f[0]];
  const double m = (piece.point1 - c0).dot(n);
  const double u = (piece.point2 - c0).dot(n);
  // m and u are the signed distances of the ends from the plane of the face. Both ends must be
  // clear of it by the margin and on opposite sides, so a piece that merely ends on a face, such
  // as one just split there, is not split again.
  if (std::fabs(m) < kTrimMargin || std::fabs(u) < kTrimMargin || m * u >= 0) return false;
  // With m = 0.3 and u = -0.1 the crossing is at 0.3 / 0.4, three quarters of the way.
  const Vector3d p = piece.point1 + (piece.point2 - piece.point1) * (m / (m - u));
  const Vector3d e1 = b.corners[f[1]] - c0, e2 = b.corners[f[3]] - c0;
  const double l1 = e1.length(), l2 = e2.length();
  if (l1 <= 0 || l2 <= 0) return false;
  const double a = (p - c0).dot(e1) / l1, c = (p - c0).dot(e2) / l2;
  if (a < -kTrimMargin || a > l1 + kTrimMargin || c < -kTrimMargin || c > l2 + kTrimMargin) {
    return false;
  }
  *x = p;
  return true;
}

// One step of the trimming of `work` (the pieces of one edge) against one
// other wall: the pieces are split at the faces of its body boxes, then the
// pieces that are too short or buried in it are removed. Returns whether
// anything changed.
bool trim_against(const Wall& other, std::vector<Edge>* pieces) {
  std::vector<Edge>& work = *pieces;
  bool changed = false;
  // Splitting at the faces of every body box of the other wall.
  for (const BodyBox& b : other.body_boxes) {
    for (int k = 0; k < 6; ++k) {
      for (size_t w = 0; w < work.size(); ++w) {
        Vector3d x;
        if (!crosses_face(b, k, work[w], &x)) continue;
        // Copied because the erase below invalidates the element.
        const Edge piece = work[w];
        work.erase(work.begin() + static_cast<std::ptrdiff_t>(w));
        work.push_back({piece.point1, x, piece.side1, piece.side2});
        work.push_back({x, piece.point2, piece.side1, piece.side2});
        changed = true;
        // The pieces all come from one straight edge, so no second one can cross the same plane.
        break;
      }
    }
  }
  // Removing pieces that are too short or buried in the other wall.
  if (other.body_boxes.empty()) return changed;
  const double grow[3] = {kTrimMargin, kTrimMargin, kTrimMargin};
  // An opening goes through the whole thickness: it is shrunk across its
  // width and height only.
  const double shrink[3] = {-kTrimMargin, kTrimMargin, -kTrimMargin};
  // Buried means inside the wall's body and inside none of its openings.
  auto buried = [&](const Vector3d& p) {
    if (!inside_box(other.body_boxes[0], p, grow)) return false;
    for (size_t h = 1; h < other.body_boxes.size(); ++h) {
      if (inside_box(other.body_boxes[h], p, shrink)) return false;
    }
    return true;
  };
  // Runs backwards so that an erase does not shift the pieces still to be visited.
  for (size_t w = work.size(); w-- > 0;) {
    const Edge& piece = work[w];
    if ((piece.point2 - piece.point1).length() < kTrimMargin ||
        (buried(piece.point1) && buried(piece.point2))) {
      work.erase(work.begin() + static_cast<std::ptrdiff_t>(w));
      changed = true;
    }
  }
  return changed;
}

// The index's bounds are grown by this much: a crossing point lies within
// sqrt(2) margins of a box face and a buried point within sqrt(3) margins of
// the box, both well inside it.
constexpr double kIndexGrowth = 4 * kTrimMargin;

bool finite(const Vector3d& v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Overlap of two boxes; written so that a NaN counts as overlapping.
bool overlaps(const Vector3d& alo, const Vector3d& ahi, const Vector3d& blo, const Vector3d& bhi) {
  return !(ahi.x < blo.x || bhi.x < alo.x || ahi.y < blo.y || bhi.y < alo.y || ahi.z < blo.z ||
           bhi.z < alo.z);
}

// Applies the trimming of every wall in `others` (in their order) to each
// edge of `edges`, as the exhaustive loop over the scene does; `candidates`
// gives the walls to visit for an edge.
template <typename Candidates>
void trim_all_edges(std::vector<Edge>* edges, Candidates candidates) {
  std::vector<const Wall*> others;
  // Runs backwards because a changed edge is erased and its pieces go to the end: neither disturbs
  // the indices below ei, and the new pieces are not trimmed a second time. If no piece is left,
  // the edge simply disappears.
  for (size_t ei = edges->size(); ei-- > 0;) {
    std::vector<Edge> work{(*edges)[ei]};
    candidates(work[0], &others);
    bool changed = false;
    for (const Wall* other : others) changed |= trim_against(*other, &work);
    if (changed) {
      edges->erase(edges->begin() + static_cast<std::ptrdiff_t>(ei));
      edges->insert(edges->end(), work.begin(), work.end());
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// WallBoxIndex

WallBoxIndex::WallBoxIndex(const Scene& scene) {
  // Collects the walls in scene order, each with the bounds of its body boxes, and files them in a
  // grid over x and y; height is compared later, in near(). The entries point into the scene, so
  // the index must not outlive its walls. A wall without body boxes could not trim anything and is
  // skipped.
  Vector3d all_lo{0, 0, 0}, all_hi{0, 0, 0};
  bool any = false;
  for (const auto& obj : scene.objects) {
    if (obj->kind != ObjectKind::kWall) continue;
    const Wall& w = static_cast<const Wall&>(*obj);
    if (w.body_boxes.empty()) continue;
    Vector3d lo = w.body_boxes[0].corners[0], hi = lo;
    for (const BodyBox& b : w.body_boxes) {
      for (const Vector3d& c : b.corners) {
        lo = {std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z)};
        hi = {std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z)};
      }
    }
    const Vector3d g{kIndexGrowth, kIndexGrowth, kIndexGrowth};
    entries_.push_back({&w, lo - g, hi + g});
    // Checking lo and hi is not enough: std::min and std::max can pass over a NaN, so each corner
    // is tested too. Such a wall has no usable cell and is offered for every edge instead.
    const bool bounded = finite(lo) && finite(hi) && [&] {
      for (const BodyBox& b : w.body_boxes) {
        for (const Vector3d& c : b.corners) {
          if (!finite(c)) return false;
        }
      }
      return true;
    }();
    if (!bounded) {
      unbounded_.push_back(static_cast<uint32_t>(entries_.size() - 1));
      continue;
    }
    if (!any) {
      all_lo = entries_.back().lo;
      all_hi = entries_.back().hi;
      any = true;
    }
    all_lo = {std::min(all_lo.x, entries_.back().lo.x), std::min(all_lo.y, entries_.back().lo.y),
              0};
    all_hi = {std::max(all_hi.x, entries_.back().hi.x), std::max(all_hi.y, entries_.back().hi.y),
              0};
  }
  if (!any) return;
  // About one cell per wall, square cells, at most 1024 a side.
  const double wx = std::max(all_hi.x - all_lo.x, 1e-6), wy = std::max(all_hi.y - all_lo.y, 1e-6);
  // For 50 walls on 20 by 10 m the side is sqrt(200 / 50) = 2, which gives 10 by 5 cells.
  const double side = std::sqrt(wx * wy / static_cast<double>(entries_.size()));
  nx_ = static_cast<int32_t>(std::clamp(std::ceil(wx / side), 1.0, 1024.0));
  ny_ = static_cast<int32_t>(std::clamp(std::ceil(wy / side), 1.0, 1024.0));
  x0_ = all_lo.x;
  y0_ = all_lo.y;
  // Fitted again after rounding the counts, so that the cells cover the extent exactly.
  cell_x_ = wx / nx_;
  cell_y_ = wy / ny_;
  cells_.resize(static_cast<size_t>(nx_) * static_cast<size_t>(ny_));
  size_t next_unbounded = 0;
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    // unbounded_ is in ascending order, so one pass skips its walls. Their coordinates must not
    // reach the conversions to integers below.
    if (next_unbounded < unbounded_.size() && unbounded_[next_unbounded] == i) {
      ++next_unbounded;
      continue;
    }
    const Entry& e = entries_[i];
    // The upper end of the extent would fall into cell nx_, one past the last, so it is clamped
    // back.
    const int32_t ix0 = std::clamp(static_cast<int32_t>((e.lo.x - x0_) / cell_x_), 0, nx_ - 1);
    const int32_t ix1 = std::clamp(static_cast<int32_t>((e.hi.x - x0_) / cell_x_), 0, nx_ - 1);
    const int32_t iy0 = std::clamp(static_cast<int32_t>((e.lo.y - y0_) / cell_y_), 0, ny_ - 1);
    const int32_t iy1 = std::clamp(static_cast<int32_t>((e.hi.y - y0_) / cell_y_), 0, ny_ - 1);
    for (int32_t iy = iy0; iy <= iy1; ++iy) {
      for (int32_t ix = ix0; ix <= ix1; ++ix) {
        cells_[static_cast<size_t>(iy) * static_cast<size_t>(nx_) + static_cast<size_t>(ix)]
            .push_back(i);
      }
    }
  }
}

void WallBoxIndex::all(const Wall* self, std::vector<const Wall*>* out) const {
  out->clear();
  for (const Entry& e : entries_) {
    if (e.wall != self) out->push_back(e.wall);
  }
}

// Gives the walls whose grown bounds meet the box, in scene order and without self. Bounds that
// are not finite cannot be looked up, so they get all the walls.
void WallBoxIndex::near(const Vector3d& lo, const Vector3d& hi, const Wall* self,
                        std::vector<const Wall*>* out) const {
  if (!finite(lo) || !finite(hi)) {
    all(self, out);
    return;
  }
  out->clear();
  std::vector<uint32_t>& found = scratch_;
  found.assign(unbounded_.begin(), unbounded_.end());
  if (nx_ > 0) {
    auto cell = [](double v, double origin, double size, int32_t n) {
      const double c = std::floor((v - origin) / size);
      // Clamped while still a double, as a far coordinate might not fit an int32_t. A box outside
      // the grid lands in a border cell, where overlaps() sorts out the walls.
      return static_cast<int32_t>(std::clamp(c, 0.0, static_cast<double>(n - 1)));
    };
    const int32_t ix0 = cell(lo.x, x0_, cell_x_, nx_), ix1 = cell(hi.x, x0_, cell_x_, nx_);
    const int32_t iy0 = cell(lo.y, y0_, cell_y_, ny_), iy1 = cell(hi.y, y0_, cell_y_, ny_);
    for (int32_t iy = iy0; iy <= iy1; ++iy) {
      for (int32_t ix = ix0; ix <= ix1; ++ix) {
        for (uint32_t i :
             cells_[static_cast<size_t>(iy) * static_cast<size_t>(nx_) + static_cast<size_t>(ix)]) {
          if (overlaps(entries_[i].lo, entries_[i].hi, lo, hi)) found.push_back(i);
        }
      }
    }
  }
  // A wall filed in several cells is found several times. Sorting by entry number drops the
  // repeats and restores scene order, in which the cuts have to be applied to match
  // trim_edges_exhaustive.
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  for (uint32_t i : found) {
    if (entries_[i].wall != self) out->push_back(entries_[i].wall);
  }
}

// ---------------------------------------------------------------------------
// Edge trimming

void Wall::trim_edges() {
  // Builds an index for this one wall. To trim many walls, build it once and use the overload
  // below.
  if (scene == nullptr) return;
  trim_edges(WallBoxIndex(*scene));
}

// The index holds body boxes, not edges, so trimming one wall does not make it stale for the next.
void Wall::trim_edges(const WallBoxIndex& index) {
  if (scene == nullptr) return;
  trim_all_edges(&edges, [&](const Edge& e, std::vector<const Wall*>* out) {
    // A piece shorter than the margin is dropped by the first wall with a
    // body, wherever it is: such an edge is tried against every wall.
    if ((e.point2 - e.point1).length() < kTrimMargin) {
      index.all(this, out);
      return;
    }
    const Vector3d lo{std::min(e.point1.x, e.point2.x), std::min(e.point1.y, e.point2.y),
                      std::min(e.point1.z, e.point2.z)};
    const Vector3d hi{std::max(e.point1.x, e.point2.x), std::max(e.point1.y, e.point2.y),
                      std::max(e.point1.z, e.point2.z)};
    index.near(lo, hi, this, out);
  });
}

void Wall::trim_edges_exhaustive() {
  if (scene == nullptr) return;
  std::vector<const Wall*> all;
  for (const auto& obj : scene->objects) {
    // The wall itself must be left out: its edges lie on its own body and would count as buried.
    if (obj.get() != this && obj->kind == ObjectKind::kWall)
      all.push_back(static_cast<const Wall*>(obj.get()));
  }
  trim_all_edges(&edges, [&](const Edge&, std::vector<const Wall*>* out) { *out = all; });
}

// Edges are numbered through all the walls, and *base is the number of this wall's first. With
// *base = 8, eight edges and index 10, edges[2] stays and *base becomes 16. A wall that does not
// hold the index loses its edges but still advances *base by its former count.
void Wall::keep_single_edge(int32_t index, int32_t* base) {
  const int32_t n = static_cast<int32_t>(edges.size());
  if (index >= *base && index < *base + n) {
    const Edge keep = edges[static_cast<size_t>(index - *base)];
    edges.assign(1, keep);
  } else {
    edges.clear();
  }
  *base += n;
}

void Wall::clear_edges() {
  edges.clear();
}

// Writes six floats per edge to each array, two points or two side vectors, and moves the cursors
// on. Either argument may be null to skip its array. The result counts points, two per edge.
size_t Wall::export_edges(float** pts, float** sides) const {
  for (const Edge& e : edges) {
    if (pts != nullptr) {
      float* o = *pts;
      for (const Vector3d& p : {e.point1, e.point2}) {
        *o++ = static_cast<float>(p.x);
        *o++ = static_cast<float>(p.y);
        *o++ = static_cast<float>(p.z);
      }
      *pts = o;
    }
    if (sides != nullptr) {
      float* o = *sides;
      for (const Vector3d& s : {e.side1, e.side2}) {
        *o++ = static_cast<float>(s.x);
        *o++ = static_cast<float>(s.y);
        *o++ = static_cast<float>(s.z);
      }
      *sides = o;
    }
  }
  return 2 * edges.size();
}

// ---------------------------------------------------------------------------
// Openings

uint32_t Wall::add_hole() {
  // A full wall is left unchanged. The index returned is the position in holes, so a deletion
  // further down the list makes it stale.
  if (holes.size() >= kMaxHoles) return kNoIndex;
  holes.push_back(std::make_unique<Hole>(this));
  tessellate();
  return static_cast<uint32_t>(holes.size() - 1);
}

uint32_t Wall::add_hole_copy(const Hole& hole) {
  if (holes.size() >= kMaxHoles) return kNoIndex;
  holes.push_back(std::make_unique<Hole>(hole, this));
  // Worked out anew from the copied size and placement, so the source's own need not be current.
  holes.back()->update_transform();
  holes.back()->update_bounds2();
  tessellate();
  return static_cast<uint32_t>(holes.size() - 1);
}

// Null for an index past the end, which makes the three editing methods below do nothing.
Hole* Wall::opening_at(uint32_t index) const {
  return index < holes.size() ? holes[index].get() : nullptr;
}

void Wall::move_hole(uint32_t index, double dx, double dz) {
  if (Hole* h = opening_at(index)) {
    h->move_by(dx, dz);
    tessellate();
  }
}

void Wall::rotate_hole(uint32_t index, double angle) {
  if (Hole* h = opening_at(index)) {
    h->rotate_by(angle);
    tessellate();
  }
}

void Wall::resize_hole(uint32_t index, double dw, double dh, bool keep_far_corner) {
  if (Hole* h = opening_at(index)) {
    h->resize_by(dw, dh, keep_far_corner);
    tessellate();
  }
}

void Wall::delete_hole(uint32_t index) {
  if (index >= holes.size()) return;
  // Destroys the opening, so pointers from opening_at to it are dead, and later openings move down
  // by one index.
  holes.erase(holes.begin() + index);
  tessellate();
}

// ---------------------------------------------------------------------------
// Scene file element

bool Wall::write_xml(FILE* file, int indent) const {
  char in[16];
  if (!make_indent(indent, in)) return false;
  const char* name =
      subtype == kSubtypeWindow ? "window" : (subtype == kSubtypeDoor ? "door" : "wall");
  std::fprintf(file, "%s<%s>\n", in, name);
  // The code is split into two numbers: 305 is written as 3 and 5.
  std::fprintf(file, "%s\t<material> %i %i </material>\n", in, material / 100, material % 100);
  std::fprintf(file, "%s\t<texture> %i </texture>\n", in, texture);
  std::fprintf(file, "%s\t<tex_height> %.8f </tex_height>\n", in, tex_height);
  std::fprintf(file, "%s\t<dimension> %.8f %.8f %.8f </dimension>\n", in, dimension.x, dimension.y,
               dimension.z);
  std::fprintf(file, "%s\t<rotation> %.8f %.8f %.8f </rotation>\n", in, rotation.x, rotation.y,
               rotation.z);
  std::fprintf(file, "%s\t<translation> %.8f %.8f %.8f </translation>\n", in, translation.x,
               translation.y, translation.z);
  std::fprintf(file, "%s\t<separating_floors> %i </separating_floors>\n", in, separating_floors);
  std::fprintf(file, "%s\t<floor> %i </floor>\n", in, floor);
  for (const auto& h : holes) {
    if (!h->write_xml(file, indent + 1)) return false;
  }
  std::fprintf(file, "%s\t<surfaces>\n", in);
  // Points without an edge flag, or flags without a point, are not written.
  const size_t n = std::min(points.size(), edge_flags.size());
  for (size_t s = 0; s < surface_first.size(); ++s) {
    std::fprintf(file, "%s\t\t<surface id=\"%i\">\n", in, static_cast<int>(s));
    const size_t first = static_cast<size_t>(std::max(surface_first[s], 0));
    const size_t end = std::min(static_cast<size_t>(std::max(surface_end[s], 0)), n);
    for (size_t i = first; i < end; ++i) {
      std::fprintf(file, "%s\t\t\t<point e=\"%i\"> %.8f %.8f %.8f </point>\n", in, edge_flags[i],
                   points[i].x, points[i].y, points[i].z);
    }
    std::fprintf(file, "%s\t\t</surface>\n", in);
  }
  std::fprintf(file, "%s\t</surfaces>\n", in);
  std::fprintf(file, "%s\t<edges>\n", in);
  // Edge points are in world coordinates, unlike the surface points above, which are in the wall's
  // frame.
  for (const Edge& e : edges) {
    std::fprintf(file, "%s\t\t<edge>\n", in);
    for (const Vector3d& p : {e.point1, e.point2}) {
      std::fprintf(file, "%s\t\t\t<point> %.8f %.8f %.8f </point>\n", in, p.x, p.y, p.z);
    }
    for (const Vector3d& p : {e.side1, e.side2}) {
      std::fprintf(file, "%s\t\t\t<side> %.8f %.8f %.8f </side>\n", in, p.x, p.y, p.z);
    }
    std::fprintf(file, "%s\t\t</edge>\n", in);
  }
  std::fprintf(file, "%s\t</edges>\n", in);
  std::fprintf(file, "%s</%s>\n", in, name);
  return true;
}

}  // namespace korvane

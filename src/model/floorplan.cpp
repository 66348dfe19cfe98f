/*
 * Draws and stores a flat picture rectangle that lies in its local x-z plane with y held at zero.
 * The shapes are built from `dimension` in local coordinates, and the world versions pass the same
 * points through `transform`. The initial rotation of -90 degrees about x lays local z along world
 * y and turns the local -y face upwards. Distance queries and the fingerprint return constants, so
 * the plan's place and size do not affect them.
 */
#include "model/floorplan.h"

#include <numbers>

#include "model/scene_file.h"

namespace korvane {

namespace {

// Two triangles sharing the diagonal from the origin to (d.x, 0, d.z). Their winding gives the
// normal -y, which the lit and textured versions write out explicitly.
std::vector<Vector3d> plan_triangles(const Vector3d& d) {
  return {{0, 0, 0}, {d.x, 0, 0}, {d.x, 0, d.z}, {d.x, 0, d.z}, {0, 0, d.z}, {0, 0, 0}};
}

void push3(std::vector<float>* out, double x, double y, double z) {
  out->push_back(static_cast<float>(x));
  out->push_back(static_cast<float>(y));
  out->push_back(static_cast<float>(z));
}

}  // namespace

// Both unit systems start with a square centred on the origin: in metric it spans -5 to 5 in x and
// y at height 0.3.
Floorplan::Floorplan(Scene* scene_) : Box(scene_) {
  kind = ObjectKind::kFloorplan;
  subtype = kSubtypeFloorplan;
  transparent = true;
  visible = true;
  if (use_inches()) {
    dimension = {9.144, 0, 9.144};
    translation = {-4.572, -4.572, 0.3048};
  } else {
    dimension = {10, 0, 10};
    translation = {-5, -5, 0.3};
  }
  rotation = {-std::numbers::pi / 2, 0, 0};
  update_transform();
  update_bounds();
}

// Cuts the last four characters whatever they are; a shorter name leaves an empty base. A floor
// outside 0 to 3 gets the first floor's name, so 7 gives the same file as 0.
std::string floorplan_picture_name(const std::string& scene_file, int32_t floor) {
  const std::string base =
      scene_file.size() < 4 ? std::string() : scene_file.substr(0, scene_file.size() - 4);
  if (floor <= 0 || floor > 3) return base + "f.png";
  return base + "f" + std::to_string(floor + 1) + ".png";
}

// Returns false before writing anything when the indent cannot be made.
bool Floorplan::write_xml(FILE* file, int indent) const {
  char in[16];
  if (!make_indent(indent, in)) return false;
  std::fprintf(file, "%s<floorplan>\n", in);
  std::fprintf(file, "%s\t<visible> %i </visible>\n", in, visible ? 1 : 0);
  // The picture of another floor than the first says so; the first floor's is written as a
  // project with one floor plan always had it.
  if (floor != 0) std::fprintf(file, "%s\t<floor> %i </floor>\n", in, floor);
  std::fprintf(file, "%s\t<dimension> %.8f %.8f %.8f </dimension>\n", in, dimension.x, dimension.y,
               dimension.z);
  std::fprintf(file, "%s\t<rotation> %.8f %.8f %.8f </rotation>\n", in, rotation.x, rotation.y,
               rotation.z);
  std::fprintf(file, "%s\t<translation> %.8f %.8f %.8f </translation>\n", in, translation.x,
               translation.y, translation.z);
  std::fprintf(file, "%s</floorplan>\n", in);
  return true;
}

std::vector<float> Floorplan::outline_lines_local() const {
  const double X = dimension.x, Z = dimension.z;
  std::vector<float> out;
  const double pts[8][3] = {{0, 0, 0}, {X, 0, 0}, {X, 0, 0}, {X, 0, Z},
                            {X, 0, Z}, {0, 0, Z}, {0, 0, Z}, {0, 0, 0}};
  for (const auto& p : pts) push3(&out, p[0], p[1], p[2]);
  return out;
}

size_t Floorplan::outline_lines_world(float** cursor) const {
  const double X = dimension.x, Z = dimension.z;
  return write_points(
      cursor, transform,
      {{0, 0, 0}, {X, 0, 0}, {X, 0, 0}, {X, 0, Z}, {X, 0, Z}, {0, 0, Z}, {0, 0, Z}, {0, 0, 0}});
}

size_t Floorplan::triangles_world(float** cursor) const {
  return write_points(cursor, transform, plan_triangles(dimension));
}

std::vector<float> Floorplan::triangles_local() const {
  std::vector<float> out;
  for (const Vector3d& p : plan_triangles(dimension)) push3(&out, p.x, p.y, p.z);
  return out;
}

std::vector<float> Floorplan::triangles_local_lit() const {
  std::vector<float> out;
  for (const Vector3d& p : plan_triangles(dimension)) {
    push3(&out, p.x, p.y, p.z);
    push3(&out, 0, -1, 0);
  }
  return out;
}

// Eight floats per vertex: position, normal, s, t. The texture lookup is ignored, so no catalogue
// offsets shift the picture.
std::vector<float> Floorplan::triangles_local_textured(const TextureLookup&) const {
  std::vector<float> out;
  for (const Vector3d& p : plan_triangles(dimension)) {
    push3(&out, p.x, p.y, p.z);
    push3(&out, 0, -1, 0);
    // A corner coordinate is either 0 or the full size, so this test maps the picture exactly once
    // across the rectangle.
    out.push_back(p.x > 0 ? 1.0f : 0.0f);
    out.push_back(p.z > 0 ? 1.0f : 0.0f);
  }
  return out;
}

// The largest float value, so a search for the smallest offset does not settle on the plan.
double Floorplan::side_offset(const Vector3d&, const Vector3d&, double, int32_t) const {
  return kNoDistance;
}

double Floorplan::distance_to(const Vector3d&) const {
  return kNoDistance;
}

double Floorplan::clip_fraction(const Vector3d&, const Vector3d&, const Vector3d&) const {
  return 1;
}

void Floorplan::update_visibility() {}

uint32_t Floorplan::fingerprint() const {
  return 0;
}

void Floorplan::resize_by(double dx, double dy, double dz, bool keep_far_corner) {
  Vector3d change = resize_dimension(dx, dy, dz);
  // Height and its change are both cleared, so the plan stays flat and the shift below has no part
  // out of its plane.
  dimension.y = 0;
  change.y = 0;
  if (keep_far_corner) {
    // Moving the origin back by the turned size change holds the opposite corner still. With the
    // initial rotation, growing z from 10 to 12 moves translation.y from -5 to -7, and the far
    // edge stays at y = 5.
    translation -= Matrix4d::rotation_xyz(rotation).transform_vector(change);
  }
  update_transform();
  update_bounds();
}

}  // namespace korvane

/*
 * Keeps antenna objects and the project record in step: construction and follow_settings copy
 * position and angles from the record into the object, while a move or turn is copied back through
 * write_back. `kind` selects which part of the record is meant, so it has to be set before
 * take_settings runs. Without a project, the transmitter and receiver read the default settings
 * and writing back does nothing. The body is a sphere of fixed size centred on `translation`; the
 * transform is refreshed before the bounds, which are computed from it.
 */
#include "model/antenna.h"

#include <cmath>
#include <numbers>

#include "model/scene.h"
#include "model/scene_project.h"

namespace korvane {

// Walks the cells from the +z pole (i = 0) down to the -z pole, without sharing vertices between
// triangles. With 8 slices and 8 stacks that is 8 * 8 * 6 = 384 vertices, or 3072 floats. A count
// of zero or less gives an empty mesh, which also keeps the divisions below from dividing by zero.
std::vector<float> sphere_mesh(double r, int slices, int stacks) {
  std::vector<float> out;
  if (slices <= 0 || stacks <= 0) return out;
  out.reserve(static_cast<size_t>(slices) * stacks * 6 * 8);
  auto vertex = [&](int i, int j) {
    const double theta = i * std::numbers::pi / stacks;
    // The last column reuses angle 0, so the seam closes on exactly the same positions, while its
    // s coordinate still reaches 1.
    const double phi = (j == slices ? 0 : j) * 2 * std::numbers::pi / slices;
    const double u[3] = {-std::sin(phi) * std::sin(theta), std::cos(phi) * std::sin(theta),
                         std::cos(theta)};
    for (double c : u) out.push_back(static_cast<float>(r * c));
    for (double c : u) out.push_back(static_cast<float>(c));
    out.push_back(static_cast<float>(static_cast<double>(j) / slices));
    out.push_back(static_cast<float>(1 - static_cast<double>(i) / stacks));
  };
  // Both triangles of a cell run counter-clockwise seen from outside. At the poles one of them
  // collapses to zero area but is still emitted, so the vertex count stays 6 per cell.
  for (int i = 0; i < stacks; ++i) {
    for (int j = 0; j < slices; ++j) {
      vertex(i, j);
      vertex(i + 1, j);
      vertex(i, j + 1);
      vertex(i + 1, j);
      vertex(i + 1, j + 1);
      vertex(i, j + 1);
    }
  }
  return out;
}

Antenna::Antenna(ObjectKind kind_, Scene* scene_) : Box(scene_) {
  kind = kind_;
  subtype = kSubtypeAntenna;
  dimension = {kAntennaSize, kAntennaSize, kAntennaSize};
  visible = true;
  take_settings();
}

// The index is stored in the initialiser list because take_settings already uses it to find the
// entry.
Antenna::Antenna(Scene* scene_, size_t index) : Box(scene_), access_point_(index) {
  kind = ObjectKind::kAccessPoint;
  subtype = kSubtypeAntenna;
  dimension = {kAntennaSize, kAntennaSize, kAntennaSize};
  visible = true;
  take_settings();
}

bool is_antenna(const Box& box) {
  return box.kind == ObjectKind::kTransmitter || box.kind == ObjectKind::kReceiver ||
         box.kind == ObjectKind::kAccessPoint;
}

// Looks the entry up afresh on each call, since a pointer kept into the vector would dangle once
// it reallocates. An index past the end gives null; callers then leave the position as it is or
// write nothing.
AccessPoint* Antenna::own_access_point() const {
  SceneProject* p = kind == ObjectKind::kAccessPoint ? project() : nullptr;
  if (p == nullptr || access_point_ >= p->network.others.size()) return nullptr;
  return &p->network.others[access_point_];
}

void Antenna::take_settings() {
  if (kind == ObjectKind::kAccessPoint) {
    if (const AccessPoint* ap = own_access_point()) {
      translation = ap->position;
      rotation = ap->orientation;
    }
    update_transform();
    update_bounds();
    return;
  }
  const SceneProject* p = project();
  // Held in a local so that the reference below stays valid when there is no project.
  const CalcSettings defaults = CalcSettings::defaults(use_inches());
  const CalcSettings& s = p != nullptr ? p->settings : defaults;
  if (kind == ObjectKind::kTransmitter) {
    translation = s.tx_position;
    rotation = s.tx_orientation;
  } else {
    translation = s.rx_position;
    rotation = s.rx_orientation;
  }
  update_transform();
  update_bounds();
}

void Antenna::follow_settings() {
  take_settings();
  if (kind == ObjectKind::kReceiver) place_rx_area();
}

// Emits the sphere's triangle vertices, 384 for the 8 x 8 mesh; a null cursor returns that count
// without writing.
size_t Antenna::outline_lines_world(float** cursor) const {
  const std::vector<float> mesh = sphere_mesh(kAntennaHalf, 8, 8);
  const size_t n = mesh.size() / 8;
  if (cursor == nullptr) return n;
  float* out = *cursor;
  for (size_t v = 0; v < n; ++v) {
    const float* p = &mesh[v * 8];
    // Turns the mesh so that its polar axis lies along local y, and shifts it from around the
    // origin into the [0, kAntennaSize] body frame. The pole (0, 0, 0.15) becomes (0.15, 0.3,
    // 0.15).
    const Vector3d local{p[0] + kAntennaHalf, p[2] + kAntennaHalf, -p[1] + kAntennaHalf};
    const Vector3d w = transform.transform_point(local);
    *out++ = static_cast<float>(w.x);
    *out++ = static_cast<float>(w.y);
    *out++ = static_cast<float>(w.z);
  }
  *cursor = out;
  return n;
}

size_t Antenna::box_lines_world(float** cursor) const {
  return write_points(cursor, transform, box_line_corners(dimension));
}

double Antenna::side_offset(const Vector3d& point, const Vector3d& direction, double minimum,
                            int32_t plane) const {
  return side_offset_of_points(&translation, 1, point, direction, minimum, plane);
}

double Antenna::distance_to(const Vector3d& point) const {
  return (point - translation).length();
}

double Antenna::clip_fraction(const Vector3d&, const Vector3d&, const Vector3d&) const {
  return 1;
}

// The inner shift puts the body's centre, not its corner, at `translation`, so a turn leaves the
// centre where it is.
void Antenna::update_transform() {
  transform = Matrix4d::object_transform(translation, rotation) *
              Matrix4d::translation({-kAntennaHalf, -kAntennaHalf, -kAntennaHalf});
}

// Rotation does not enter the half size: a sphere fills the same axis-aligned cube however it is
// turned.
void Antenna::update_bounds() {
  const Vector3d centre = transform.transform_point(dimension / 2);
  const Vector3d half{kAntennaHalf, kAntennaHalf, kAntennaHalf};
  bounds_min = centre - half;
  bounds_max = centre + half;
}

void Antenna::update_visibility() {
  visible = true;
}

uint32_t Antenna::fingerprint() const {
  return 0;
}

// Copies what the object holds now, so callers must have updated translation and rotation first.
// The receiver also re-places its area, which the other kinds leave alone.
void Antenna::write_back() {
  if (kind == ObjectKind::kAccessPoint) {
    if (AccessPoint* ap = own_access_point()) {
      ap->position = translation;
      ap->orientation = rotation;
    }
    return;
  }
  SceneProject* p = project();
  if (p == nullptr) return;
  CalcSettings& s = p->settings;
  if (kind == ObjectKind::kTransmitter) {
    s.tx_position = translation;
    s.tx_orientation = rotation;
    return;
  }
  s.rx_position = translation;
  s.rx_orientation = rotation;
  place_rx_area();
}

// Takes the x and y extent of the scene's solid bounds; the heights are not passed on.
void Antenna::place_rx_area() {
  SceneProject* p = project();
  if (p == nullptr || scene == nullptr) return;
  Vector3d lo, hi;
  scene->solid_bounds(&lo, &hi);
  p->settings.place_rx_area(lo.x, lo.y, hi.x, hi.y);
}

void Antenna::move_by(double dx, double dy, double dz) {
  Box::move_by(dx, dy, dz);
  write_back();
}

// Turns about the antenna's own axis, with `angle` in radians; an `axis` other than 1 or 2 means
// x. The local axis is first carried into world space: after a quarter turn about z, local x
// points along world y, and the new turn is made about that. The result is stored as angles in [0,
// 2*pi).
void Antenna::rotate_by(double angle, int32_t axis) {
  const Matrix4d r0 = Matrix4d::rotation_xyz(rotation);
  const Vector3d e =
      axis == 1 ? Vector3d{0, 1, 0} : (axis == 2 ? Vector3d{0, 0, 1} : Vector3d{1, 0, 0});
  const Matrix4d r1 = Matrix4d::rotation(angle, r0.transform_vector(e)) * r0;
  rotation = r1.euler_angles();
  update_transform();
  update_bounds();
  write_back();
}

// Does nothing, because the transform and bounds rely on the constant kAntennaHalf and would no
// longer fit a changed dimension.
void Antenna::resize_by(double, double, double, bool) {}

void Antenna::print_debug(FILE* out) const {
  const SceneProject* p = project();
  const CalcSettings defaults = CalcSettings::defaults(use_inches());
  const CalcSettings& s = p != nullptr ? p->settings : defaults;
  const double deg = 180 / std::numbers::pi;
  if (kind == ObjectKind::kAccessPoint) {
    const AccessPoint* ap = own_access_point();
    std::fprintf(out, " access point %s\n", ap != nullptr ? ap->name.c_str() : "?");
    std::fprintf(out, " <position> %.8g %.8g %.8g \n", translation.x, translation.y, translation.z);
    return;
  }
  if (kind == ObjectKind::kTransmitter) {
    std::fprintf(out, " tx antenna\n");
    std::fprintf(out, " frequency %g\n", 0.29979247 / s.wavelength * 1e9);
    std::fprintf(out, " <position> %.8g %.8g %.8g \n", s.tx_position.x, s.tx_position.y,
                 s.tx_position.z);
    std::fprintf(out, " <orientation> %.8g %.8g %.8g \n", s.tx_orientation.x * deg,
                 s.tx_orientation.y * deg, s.tx_orientation.z * deg);
    return;
  }
  std::fprintf(out, " reception plane\n");
  const double w = s.rx_dimension[0], h = s.rx_dimension[1];
  // Corners of the area in its own x-y plane, taken to world coordinates by the area's transform
  // and numbered from 1.
  const Vector3d corners[4] = {{0, 0, 0}, {w, 0, 0}, {w, h, 0}, {0, h, 0}};
  for (int i = 0; i < 4; ++i) {
    const Vector3d c = s.rx_area_transform.transform_point(corners[i]);
    std::fprintf(out, " <point %i> %.8g %.8g %.8g \n", i + 1, c.x, c.y, c.z);
  }
}

}  // namespace korvane

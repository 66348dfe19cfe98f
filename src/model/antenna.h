// Antenna: the transmitter (kind 3) and the receiver antenna (kind 4), always
// at indices 0 and 1 of the scene. They mirror the position and orientation of
// the project's calculation settings and write every move and turn back there;
// moving or turning the receiver re-places the rx area over the building.
// The further access points of the project's network (kind 6) follow them at
// indices 2 onwards in the window's scene, one per access point in the
// network's order; each mirrors and writes back its own access point.
#pragma once

#include "model/access_points.h"
#include "model/box.h"

namespace korvane {

inline constexpr double kAntennaSize = static_cast<double>(0.3f);
inline constexpr double kAntennaHalf = static_cast<double>(0.15f);

class Antenna : public Box {
 public:
  // kind is ObjectKind::kTransmitter or ObjectKind::kReceiver; position and orientation come
  // from the scene's project settings (the defaults without a project).
  Antenna(ObjectKind kind, Scene* scene = nullptr);
  // A further access point: entry `index` of the project's network.others.
  Antenna(Scene* scene, size_t index);

  // The entry of network.others this antenna stands for (access points only).
  size_t access_point() const { return access_point_; }

  size_t outline_lines_world(float** cursor) const override;
  size_t box_lines_world(float** cursor) const override;
  double side_offset(const Vector3d& point, const Vector3d& direction, double minimum,
                     int32_t plane) const override;
  double distance_to(const Vector3d& point) const override;
  double clip_fraction(const Vector3d& start, const Vector3d& end,
                       const Vector3d& direction) const override;
  void update_transform() override;
  void update_bounds() override;
  void update_visibility() override;
  uint32_t fingerprint() const override;
  void move_by(double dx, double dy, double dz) override;
  void rotate_by(double angle, int32_t axis) override;
  void resize_by(double dx, double dy, double dz, bool keep_far_corner) override;
  void print_debug(FILE* out) const override;

  // Takes the position and orientation from the project's settings again (after they were put
  // back from elsewhere, as undo does); the receiver's area follows it as after a move.
  void follow_settings();

 private:
  void take_settings();
  void place_rx_area();
  void write_back();
  AccessPoint* own_access_point() const;

  size_t access_point_ = 0;
};

// Whether `box` is one of the scene's antennas (transmitter, receiver or access point).
bool is_antenna(const Box& box);

// Sphere mesh of radius r with `slices` x `stacks` cells: two triangles per
// cell, 8 floats per vertex (position, normal, s, t).
std::vector<float> sphere_mesh(double radius, int slices, int stacks);

}  // namespace korvane

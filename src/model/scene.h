// Scene: the ordered list of scene objects. Index 0 is the transmitter antenna,
// index 1 the receiver antenna (when made for a project), then the antennas of
// the network's further access points (when synchronised with it), then the
// objects in file order. Indices are the identity of objects for every other layer and
// shift down when an object is deleted.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/box.h"
#include "model/scene_file.h"
#include "model/scene_project.h"

namespace korvane {

class Wall;
class Floorplan;

class Scene {
 public:
  // The project's scene: the two antennas, then the objects of the project's
  // scene file (`project->architecture`). The outcome of the read is kept in
  // read_status(): a missing file leaves the antennas only; a malformed file
  // also leaves the antennas only, and the caller decides what to do about it
  // (the message is the reader's). `project` is not owned and may be null
  // (then nothing is read).
  explicit Scene(SceneProject* project);
  // An empty scene: no objects at all, no project.
  Scene();
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  const SceneReadResult& read_status() const { return read_status_; }

  size_t size() const { return objects.size(); }
  Box* object_at(uint32_t i) const;
  Wall* wall_at(uint32_t i) const;  // null when not a wall

  uint32_t add_wall();
  uint32_t add_wall_copy(const Wall& wall);
  uint32_t add_floorplan();
  // A floor plan for the picture of `floor` (0..3), kNoIndex when that floor has one already.
  uint32_t add_floorplan_on(int32_t floor);
  // The index of the floor plan of `floor` (its `floor` tag), or kNoIndex.
  uint32_t floorplan_on(int32_t floor) const;
  // The index of an object of this scene, or kNoIndex.
  uint32_t index_of(const Box* object) const;
  // Appends an object built elsewhere (the scene reader); returns its index.
  uint32_t append(std::unique_ptr<Box> object);

  void move_object(uint32_t i, double dx, double dy, double dz);
  void rotate_object(uint32_t i, double angle, int32_t axis);
  void resize_object(uint32_t i, double dx, double dy, double dz, bool keep_far_corner);
  void set_object_translation(uint32_t i, double x, double y, double z);
  void set_object_rotation(uint32_t i, double rx, double ry, double rz);
  void delete_object(uint32_t i);
  // Removes every object (antennas too) and the floor plan pointer.
  void clear();
  // Makes the access-point antennas match the project's network again: one per further access
  // point, at indices 2 onwards in the network's order (the building's objects follow). Returns
  // the number of antennas there are now.
  size_t sync_access_points();
  // The number of access-point antennas (the building's first object is at index 2 + this).
  size_t access_point_count() const;

  void update_visibility_all();
  void update_bounds();
  void visible_bounds(Vector3d* min, Vector3d* max) const;
  void solid_bounds(Vector3d* min, Vector3d* max) const;
  void update_fingerprint();

  // Gathering for the engines: two passes over all objects (count, then fill
  // in list order), so the i-th triangle, material, floor flag and thickness
  // belong together. Empty vectors when there is nothing.
  std::vector<float> gather_obstacle_triangles() const;  // 3 floats per vertex
  std::vector<int32_t> gather_triangle_materials() const;
  std::vector<int32_t> gather_triangle_floor_flags() const;
  std::vector<double> gather_triangle_thicknesses() const;

  void tessellate_all();
  void build_edges_all();
  void trim_edges_all();
  void clear_edges_all();
  void explode_all(double factor);

  // Clearance query of the selection overlays for object i with world bounds
  // [min, max] seen in `view` (0..5); out[4] are the gaps of the four sides,
  // kNoDistance where there is no neighbour.
  void clearance(int32_t view, uint32_t i, const Vector3d& min, const Vector3d& max,
                 double out[4]) const;

  SceneProject* project = nullptr;
  Vector3d bounds_min{0, 0, 0};
  Vector3d bounds_max{1, 1, 1};
  double diagonal = 1.733;
  uint32_t fingerprint = 0;
  // The first floor's floor plan (a project's one picture, "scene_%if.png"), null without one;
  // the other floors' floor plans are found by their floor tags (floorplan_on).
  Floorplan* floorplan = nullptr;
  std::vector<std::unique_ptr<Box>> objects;

 private:
  void bounds_over(bool (*keep)(const Box&), Vector3d* min, Vector3d* max) const;
  SceneReadResult read_status_;
};

}  // namespace korvane

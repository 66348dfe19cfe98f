/*
 * Holds the scene's objects in one ordered, owning list. The transmitter and receiver come first,
 * synced access points go in right after them, and other objects are appended; callers address an
 * object by its position. Methods that edit an object by position refresh the overall bounds
 * afterwards and ignore a position that holds nothing. The gathering methods flatten the objects
 * into plain arrays, walking the list in the same order, and clearance() measures from the sides
 * of a box to the objects around it.
 */
#include "model/scene.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "model/antenna.h"
#include "model/floorplan.h"
#include "model/wall.h"

namespace korvane {

namespace {

// Sizes `out` for `count` values; on failure prints "malloc error" and leaves
// it empty, and the gathering yields nothing.
template <typename T>
bool allocate(std::vector<T>* out, size_t count) {
  try {
    out->assign(count, T{});
    return true;
  } catch (const std::bad_alloc&) {
    std::printf("malloc error\n");
    out->clear();
    return false;
  }
}

}  // namespace

Scene::Scene(SceneProject* project_) : project(project_) {
  // These two must stay first, because sync_access_points() inserts at position 2. Bounds and
  // visibility are worked out after the project has been read.
  objects.push_back(std::make_unique<Antenna>(ObjectKind::kTransmitter, this));
  objects.push_back(std::make_unique<Antenna>(ObjectKind::kReceiver, this));
  if (project != nullptr) read_status_ = read_scene(project->architecture, *this);
  update_bounds();
  update_visibility_all();
}

Scene::Scene() = default;

Scene::~Scene() = default;

Box* Scene::object_at(uint32_t i) const {
  return i < objects.size() ? objects[i].get() : nullptr;
}

Wall* Scene::wall_at(uint32_t i) const {
  Box* b = object_at(i);
  return b != nullptr && b->kind == ObjectKind::kWall ? static_cast<Wall*>(b) : nullptr;
}

// Takes ownership but does not refresh the bounds; the add methods do that. Because the list holds
// pointers, the floorplan pointer stays valid when the list grows.
uint32_t Scene::append(std::unique_ptr<Box> object) {
  object->scene = this;
  // The first floor's floor plan is the scene's own (a project's one picture); the other
  // floors' are found by their tags.
  if (object->kind == ObjectKind::kFloorplan && object->floor == 0 && floorplan == nullptr)
    floorplan = static_cast<Floorplan*>(object.get());
  objects.push_back(std::move(object));
  return static_cast<uint32_t>(objects.size() - 1);
}

uint32_t Scene::add_wall() {
  auto wall = std::make_unique<Wall>(this);
  wall->tessellate();
  const uint32_t index = append(std::move(wall));
  update_bounds();
  return index;
}

uint32_t Scene::add_wall_copy(const Wall& source) {
  auto wall = std::make_unique<Wall>(source);
  // Set before tessellate() runs, because the source may belong to another scene and append() sets
  // it only afterwards.
  wall->scene = this;
  wall->tessellate();
  const uint32_t index = append(std::move(wall));
  update_bounds();
  return index;
}

uint32_t Scene::add_floorplan() {
  if (floorplan != nullptr) return kNoIndex;
  const uint32_t index = append(std::make_unique<Floorplan>(this));
  update_bounds();
  return index;
}

uint32_t Scene::add_floorplan_on(int32_t floor) {
  if (floor < 0 || floor > 3 || floorplan_on(floor) != kNoIndex) return kNoIndex;
  auto plan = std::make_unique<Floorplan>(this);
  // Must precede append(), which looks at the floor to decide whether this plan becomes the
  // scene's own.
  plan->floor = floor;
  const uint32_t index = append(std::move(plan));
  update_bounds();
  return index;
}

uint32_t Scene::floorplan_on(int32_t floor) const {
  for (uint32_t i = 0; i < objects.size(); ++i)
    if (objects[i]->kind == ObjectKind::kFloorplan && objects[i]->floor == floor) return i;
  return kNoIndex;
}

uint32_t Scene::index_of(const Box* object) const {
  for (uint32_t i = 0; i < objects.size(); ++i)
    if (objects[i].get() == object) return i;
  return kNoIndex;
}

void Scene::move_object(uint32_t i, double dx, double dy, double dz) {
  if (Box* b = object_at(i)) {
    b->move_by(dx, dy, dz);
    update_bounds();
  }
}

void Scene::rotate_object(uint32_t i, double angle, int32_t axis) {
  if (Box* b = object_at(i)) {
    b->rotate_by(angle, axis);
    update_bounds();
  }
}

void Scene::resize_object(uint32_t i, double dx, double dy, double dz, bool keep_far_corner) {
  if (Box* b = object_at(i)) {
    b->resize_by(dx, dy, dz, keep_far_corner);
    update_bounds();
  }
}

void Scene::set_object_translation(uint32_t i, double x, double y, double z) {
  if (Box* b = object_at(i)) {
    b->set_translation(x, y, z);
    update_bounds();
  }
}

void Scene::set_object_rotation(uint32_t i, double rx, double ry, double rz) {
  if (Box* b = object_at(i)) {
    b->set_rotation(rx, ry, rz);
    update_bounds();
  }
}

void Scene::delete_object(uint32_t i) {
  if (i >= objects.size()) return;
  // Asked before the erase, which destroys the object. Positions above i move down by one.
  const bool own = objects[i].get() == floorplan;
  objects.erase(objects.begin() + i);
  if (own) {
    // Another plan on floor 0 takes over when there is one; otherwise the pointer stays null and
    // add_floorplan() can add a plan again.
    floorplan = nullptr;
    for (const auto& o : objects)
      if (o->kind == ObjectKind::kFloorplan && o->floor == 0) {
        floorplan = static_cast<Floorplan*>(o.get());
        break;
      }
  }
  update_bounds();
}

void Scene::clear() {
  floorplan = nullptr;
  objects.clear();
}

size_t Scene::access_point_count() const {
  size_t n = 0;
  for (const auto& o : objects) n += o->kind == ObjectKind::kAccessPoint ? 1 : 0;
  return n;
}

// Rebuilds the access points instead of matching them, so earlier pointers and positions no longer
// hold. With two entries in network.others, transmitter, receiver, wall becomes transmitter,
// receiver, point 0, point 1, wall. Without a project they are just removed.
size_t Scene::sync_access_points() {
  std::erase_if(objects,
                [](const std::unique_ptr<Box>& o) { return o->kind == ObjectKind::kAccessPoint; });
  const size_t wanted = project != nullptr ? project->network.others.size() : 0;
  // After the transmitter and the receiver (an empty scene has neither).
  const size_t at = std::min<size_t>(2, objects.size());
  for (size_t k = 0; k < wanted; ++k) {
    objects.insert(objects.begin() + static_cast<std::ptrdiff_t>(at + k),
                   std::make_unique<Antenna>(this, k));
  }
  update_bounds();
  return wanted;
}

void Scene::update_visibility_all() {
  for (auto& o : objects) o->update_visibility();
}

// The first object kept seeds the box, so the origin does not widen it when the objects lie
// elsewhere. With none kept the result is the cube from (0,0,0) to (1,1,1).
void Scene::bounds_over(bool (*keep)(const Box&), Vector3d* lo, Vector3d* hi) const {
  bool any = false;
  Vector3d a, b;
  for (const auto& o : objects) {
    if (!keep(*o)) continue;
    if (!any) {
      a = o->bounds_min;
      b = o->bounds_max;
      any = true;
    } else {
      a = min(a, o->bounds_min);
      b = max(b, o->bounds_max);
    }
  }
  if (!any) {
    a = {0, 0, 0};
    b = {1, 1, 1};
  }
  *lo = a;
  *hi = b;
}

// The access points never widen the building's bounds: the receiver grid and the engines'
// extent stay those the transmitter and the building give.
void Scene::update_bounds() {
  bounds_over([](const Box& b) { return b.kind != ObjectKind::kAccessPoint; }, &bounds_min,
              &bounds_max);
  diagonal = objects.empty() ? 1.733 : (bounds_max - bounds_min).length();
}

void Scene::visible_bounds(Vector3d* lo, Vector3d* hi) const {
  bounds_over([](const Box& b) { return b.visible; }, lo, hi);
}

void Scene::solid_bounds(Vector3d* lo, Vector3d* hi) const {
  bounds_over(
      [](const Box& b) {
        return b.kind != ObjectKind::kFloorplan && b.kind != ObjectKind::kAccessPoint;
      },
      lo, hi);
}

// Exclusive-or ignores order, so reordering the list leaves the value as it is; an empty list
// gives 0.
void Scene::update_fingerprint() {
  uint32_t f = 0;
  for (const auto& o : objects) f ^= o->fingerprint();
  fingerprint = f;
}

// Works in two passes: with a null argument the objects report how much they will write, then a
// cursor passed by address moves on from object to object. Both passes must agree, since the
// buffer is sized from the first.
std::vector<float> Scene::gather_obstacle_triangles() const {
  size_t total = 0;
  for (const auto& o : objects) total += o->obstacle_triangles_world(nullptr);
  std::vector<float> out;
  if (total == 0 || !allocate(&out, total * 3)) return out;
  float* cursor = out.data();
  for (const auto& o : objects) o->obstacle_triangles_world(&cursor);
  return out;
}

std::vector<int32_t> Scene::gather_triangle_materials() const {
  size_t total = 0;
  for (const auto& o : objects) total += o->triangle_materials(nullptr);
  std::vector<int32_t> out;
  if (total == 0 || !allocate(&out, total)) return out;
  int32_t* cursor = out.data();
  for (const auto& o : objects) o->triangle_materials(&cursor);
  return out;
}

std::vector<int32_t> Scene::gather_triangle_floor_flags() const {
  size_t total = 0;
  for (const auto& o : objects) total += o->triangle_floor_flags(nullptr);
  std::vector<int32_t> out;
  if (total == 0 || !allocate(&out, total)) return out;
  int32_t* cursor = out.data();
  for (const auto& o : objects) o->triangle_floor_flags(&cursor);
  return out;
}

std::vector<double> Scene::gather_triangle_thicknesses() const {
  size_t total = 0;
  for (const auto& o : objects) total += o->triangle_thicknesses(nullptr);
  std::vector<double> out;
  if (total == 0 || !allocate(&out, total)) return out;
  double* cursor = out.data();
  for (const auto& o : objects) o->triangle_thicknesses(&cursor);
  return out;
}

void Scene::tessellate_all() {
  for (auto& o : objects) o->tessellate();
}

void Scene::build_edges_all() {
  for (auto& o : objects) o->build_edges();
}

void Scene::trim_edges_all() {
  const WallBoxIndex index(*this);
  for (auto& o : objects) {
    if (o->kind == ObjectKind::kWall) static_cast<Wall&>(*o).trim_edges(index);
  }
}

void Scene::clear_edges_all() {
  for (auto& o : objects) o->clear_edges();
}

void Scene::explode_all(double factor) {
  for (auto& o : objects) o->explode(factor);
  update_bounds();
}

// For the four sides of the box lo..hi in `view`, takes the offset of the nearest visible object
// that side_offset() accepts, then scales it by what the objects leave free. A side with nothing
// found keeps kNoDistance, as do an unknown view and a position past the end.
void Scene::clearance(int32_t view, uint32_t i, const Vector3d& lo, const Vector3d& hi,
                      double out[4]) const {
  for (int k = 0; k < 4; ++k) out[k] = kNoDistance;
  if (i >= objects.size()) return;
  int a, b, fixed_axis;
  int32_t plane;
  double fixed;
  // Views 0 and 2 look along y, 1 and 3 along x, 4 and 5 along z; `fixed` puts the measuring
  // points on one face of the box across that axis.
  switch (view) {
    case 0:
    case 2:
      a = 0, b = 2, fixed_axis = 1, plane = kPlaneXZ;
      fixed = view == 0 ? lo.y : hi.y;
      break;
    case 1:
    case 3:
      a = 1, b = 2, fixed_axis = 0, plane = kPlaneYZ;
      fixed = view == 1 ? hi.x : lo.x;
      break;
    case 4:
    case 5:
      a = 0, b = 1, fixed_axis = 2, plane = kPlaneXY;
      fixed = view == 4 ? lo.z : hi.z;
      break;
    default:
      return;
  }
  // The four sides in turn: a = min, b = max, a = max, b = min.
  struct Side {
    int axis;
    bool at_max;
  };
  const Side sides[4] = {{a, false}, {b, true}, {a, true}, {b, false}};
  for (int k = 0; k < 4; ++k) {
    const int axis = sides[k].axis;
    const int along = axis == a ? b : a;
    // p is the middle of the side and d2 points away from the box. In view 4, a box from (0,0,0)
    // to (4,2,3) gives for k = 0 p = (0,1,0) and d2 = (-1,0,0); d1, a quarter turn of d2 in the
    // plane, is (0,-1,0).
    Vector3d p;
    p[fixed_axis] = fixed;
    p[axis] = sides[k].at_max ? hi[axis] : lo[axis];
    p[along] = (lo[along] + hi[along]) / 2;
    Vector3d d2;
    d2[axis] = sides[k].at_max ? 1 : -1;
    Vector3d d1;
    switch (plane) {
      case kPlaneXY:
        d1 = {-d2.y, d2.x, 0};
        break;
      case kPlaneXZ:
        d1 = {d2.z, 0, -d2.x};
        break;
      default:
        d1 = {0, -d2.z, d2.y};
        break;
    }
    // Half the box's extent, negative: -2 for a length of 4, which along d2 from p is the middle
    // of the box.
    const double minimum = -(hi[axis] - lo[axis]) / 2;
    double best_distance = kNoDistance;
    double t = kNoDistance;
    bool found = false;
    for (size_t j = 0; j < objects.size(); ++j) {
      const Box& o = *objects[j];
      if (j == i || !o.visible) continue;
      const double s = o.side_offset(p, d1, minimum, plane);
      if (s == kNoDistance) continue;
      const double dist = o.distance_to(p);
      // The object nearest to p decides, not the smallest offset, so t can be larger than the
      // offset of another object.
      if (!found || dist < best_distance) {
        best_distance = dist;
        t = s;
        found = true;
      }
    }
    if (!found) continue;
    for (size_t j = 0; j < objects.size(); ++j) {
      const Box& o = *objects[j];
      if (j == i || !o.visible) continue;
      // Each factor applies to the length already scaled: from t = 6 a fraction of 0.5 leaves 3,
      // and the next object is tested over those 3.
      t *= o.clip_fraction(p, p + d2 * t, d2);
    }
    out[k] = t;
  }
}

}  // namespace korvane

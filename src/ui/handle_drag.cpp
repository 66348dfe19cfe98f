#include "ui/handle_drag.h"

#include <algorithm>
#include <cmath>

#include "model/scene.h"
#include "model/wall.h"
#include "ui/view_codes.h"

namespace korvane::ui {

PointerRay pointer_ray(const RayCamera& c, double x, double y) {
  const double fx = (x + 0.5) / std::max(c.width, 1) - 0.5;
  const double fy = 0.5 - (y + 0.5) / std::max(c.height, 1);
  return {c.eye, (c.w + c.u * fx + c.v * fy).normalized()};
}

double metres_per_pixel(const RayCamera& c, const Vector3d& point) {
  const double distance = c.w.length();
  if (distance < 1e-12) return 0;
  const double depth = std::max((point - c.eye).dot(c.w) / distance, 1e-6);
  return c.v.length() * depth / distance / std::max(c.height, 1);
}

bool line_parameter(const Vector3d& p, const Vector3d& d, const PointerRay& ray, double& t) {
  // The nearest points of the two lines p + t d and o + s r: with w0 = p - o,
  // t = (b e - c d') / (a c - b b) for a = d.d, b = d.r, c = r.r, d' = d.w0, e = r.w0.
  const Vector3d& r = ray.direction;
  const Vector3d w0 = p - ray.origin;
  const double a = d.dot(d), b = d.dot(r), c = r.dot(r);
  const double dd = d.dot(w0), e = r.dot(w0);
  const double denominator = a * c - b * b;
  // sin^2 of the angle between the line and the ray: below sin^2(3 degrees) the pick is unstable.
  if (a <= 0 || c <= 0 || denominator <= a * c * 0.00274) return false;
  t = (b * e - c * dd) / denominator;
  const double s = (a * e - b * dd) / denominator;
  return s > 0;
}

bool start_handle_drag(const Scene& scene, const EditTarget& target, int label,
                       const Vector3d& anchor, const PointerRay& ray, HandleDrag& drag) {
  drag = HandleDrag{};
  if (target.mode != EditMode::kMove || label < 0 || label > 3) return false;
  if (scene.object_at(target.object) == nullptr) return false;
  const Vector3d local = move_directions(target.codes.world_face)[static_cast<size_t>(label)];
  const bool opening = target_opening(scene, target) != nullptr;
  // An opening moves along its wall and up and down in it, never through it.
  if (opening && std::fabs(local.x) < 1e-9 && std::fabs(local.z) < 1e-9) return false;
  const Vector3d axis = world_face_axes(scene, target).transform_vector(local).normalized();
  double t = 0;
  if (!line_parameter(anchor, axis, ray, t)) return false;
  drag.target = target;
  drag.label = label;
  drag.anchor = anchor;
  drag.axis = axis;
  drag.local = local;
  drag.grabbed = t;
  return true;
}

double snap_to_contact(double move, int label, const std::array<double, 4>& clearances,
                       double reach, bool* snapped) {
  if (snapped != nullptr) *snapped = false;
  if (label < 0 || label > 3 || move == 0) return move;
  // Ahead of a positive move is the label's own clearance, behind it the opposite label's.
  const double c = clearances[static_cast<size_t>(move > 0 ? label : (label + 2) % 4)];
  if (!(c < kNoDistance)) return move;
  const double contact = move > 0 ? c : -c;
  if (std::fabs(move - contact) > reach) return move;
  if (snapped != nullptr) *snapped = true;
  return contact;
}

double drag_handle(Scene& scene, HandleDrag& drag, const PointerRay& ray, double snap_reach,
                   bool use_inches, bool* snapped) {
  if (snapped != nullptr) *snapped = false;
  if (!drag.active() || scene.object_at(drag.target.object) == nullptr) return 0;
  double t = 0;
  if (!line_parameter(drag.anchor, drag.axis, ray, t)) return 0;
  const double unit = use_inches ? 0.00254 : 0.001;
  const double total = std::round((t - drag.grabbed) / unit) * unit;
  double move = total - drag.applied;
  if (std::fabs(move) < 1e-12) return 0;
  move =
      snap_to_contact(move, drag.label, target_clearances(scene, drag.target), snap_reach, snapped);
  if (std::fabs(move) < 1e-12) return 0;
  const Vector3d d = drag.local * move;
  if (target_opening(scene, drag.target) != nullptr) {
    scene.wall_at(drag.target.object)->move_hole(drag.target.opening, d.x, d.z);
  } else {
    scene.move_object(drag.target.object, d.x, d.y, d.z);
  }
  drag.applied += move;
  return move;
}

}  // namespace korvane::ui

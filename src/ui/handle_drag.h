// Dragging a number of the move gizmo with the mouse: the selection moves along that number's
// direction so that the point of the handle's axis under the pointer at the press stays under
// the pointer, and within a few pixels of contact with a neighbour it lands exactly in contact
// (the faces snap together). The rays and the line nearest to them are plain geometry that any
// dragged object can use.
#pragma once

#include <array>

#include "model/geometry.h"
#include "ui/edit_commands.h"

namespace korvane {
class Scene;
}

namespace korvane::ui {

// The ray through a window pixel, from the eye through that pixel's point of the view plane.
struct PointerRay {
  Vector3d origin, direction;
};

// What the ray needs of the camera: the eye, W (eye to centre), U and V (the width and the
// height of the view at the centre's distance, pointing right and up on the screen) and the
// window's size in pixels.
struct RayCamera {
  Vector3d eye, w, u, v;
  int width = 1, height = 1;
};

// The ray through window pixel (x, y), counted from the top left.
PointerRay pointer_ray(const RayCamera& camera, double x, double y);
// The length that one pixel spans at the depth of a world point (metres).
double metres_per_pixel(const RayCamera& camera, const Vector3d& point);

// The parameter t of the point p + t d of a line (d a unit vector) nearest to the ray. False
// when the line runs within about 3 degrees of the ray, where the nearest point jumps far with
// every pixel, or when that point lies behind the eye.
bool line_parameter(const Vector3d& p, const Vector3d& d, const PointerRay& ray, double& t);

struct HandleDrag {
  EditTarget target;
  int label = -1;      // the clearance number held (0..3), -1 none
  Vector3d anchor;     // the handle's point at the press (world)
  Vector3d axis;       // the number's unit direction (world)
  Vector3d local;      // the same in the move frame (the world, or the opening's wall)
  double grabbed = 0;  // the axis parameter under the pointer at the press
  double applied = 0;  // how far the selection has moved along the axis since
  bool active() const { return label >= 0; }
};

// Starts dragging clearance number `label` whose point on the screen is `anchor`, with the ray
// of the press. False (and the drag stays inactive) outside move mode, for a label outside
// 0..3, a direction the target cannot move in (an opening moves only in its wall's plane), or
// an axis that runs along the view.
bool start_handle_drag(const Scene& scene, const EditTarget& target, int label,
                       const Vector3d& anchor, const PointerRay& ray, HandleDrag& drag);

// Moves the target so that the axis point under `ray` is the one grabbed, in whole
// millimetres (tenths of an inch in imperial units) from where the drag
// started; a move that would end within `snap_reach` metres of contact with the neighbour
// ahead (a clearance of the target along the axis, either way) ends exactly in contact.
// Returns the distance moved this time (0 for none); `snapped` tells whether it ended in
// contact.
double drag_handle(Scene& scene, HandleDrag& drag, const PointerRay& ray, double snap_reach,
                   bool use_inches, bool* snapped = nullptr);

// The move snapping of a drag, apart from the scene: a move of `move` metres along clearance
// direction `label`, with the four clearances as they are now, becomes the move that ends in
// contact when it would end within `reach` of it (the clearance ahead for a positive move, the
// one behind for a negative move). kNoDistance clearances never snap.
double snap_to_contact(double move, int label, const std::array<double, 4>& clearances,
                       double reach, bool* snapped = nullptr);

}  // namespace korvane::ui

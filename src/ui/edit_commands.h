// What the editing commands do to the building, apart from the window: adding walls, slabs,
// ceilings, openings, glass and panels, placing a floor plan, applying a typed distance, size
// or angle, and one step of the gizmo's arrow pad. The shell asks, confirms, selects and
// redraws; these functions change the scene and say what they made.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "model/edit_mode.h"
#include "model/geometry.h"
#include "ui/snapping.h"
#include "ui/view_codes.h"

namespace korvane {
class Box;
class Hole;
class Scene;
class Wall;
}  // namespace korvane

namespace korvane::ui {

// Arrow codes of the pad and of the window system's special keys.
enum Arrow { kArrowLeft = 100, kArrowUp = 101, kArrowRight = 102, kArrowDown = 103 };

// The selected object (and opening) with what the last display pass saw of it.
struct EditTarget {
  uint32_t object = kNoIndex;
  uint32_t opening = kNoIndex;
  EditMode mode = EditMode::kMove;
  ViewCodes codes;
};

// The selected opening of the target, or null.
Hole* target_opening(const Scene& scene, const EditTarget& target);

// The body the gizmo works on: local-to-world transform and size (for an opening its width,
// its wall's thickness and its height, under the wall's and its own transform).
struct TargetBody {
  Matrix4d to_world;
  Vector3d size;
};
bool target_body(const Scene& scene, const EditTarget& target, TargetBody& body);

// The frames of the view codes: the target's own axes (face, edge) and the axes of the world
// face (the world for an object, its wall for an opening).
Matrix4d world_face_axes(const Scene& scene, const EditTarget& target);
// Recomputes the three view codes from the eye and the camera centre.
void update_view_codes(const Scene& scene, EditTarget& target, const Vector3d& eye,
                       const Vector3d& centre);

// ---- adding ----

// A copy of the selected wall-family object, or of the last ordinary wall, moved by its
// thickness + 0.2 m towards the camera along the world axis nearest to its thickness direction;
// a default wall when there is nothing to copy. The new index, or kNoIndex.
uint32_t add_wall(Scene& scene, uint32_t selected, const Vector3d& eye);
// A ground slab under (ceiling: over) the building's extent. A ceiling takes the floor above
// the highest slab or ceiling, at most the fourth.
uint32_t add_slab(Scene& scene, bool ceiling);
// A default opening in the wall, or a copy of opening `source` beside it (its width + 0.1 m
// along the wall). The new opening's index, or kNoIndex (not a wall, or 128 openings).
uint32_t add_opening(Scene& scene, uint32_t wall, uint32_t source);
// A glass (or panel) filling the opening, in the middle of the wall's thickness.
uint32_t insert_filling(Scene& scene, uint32_t wall, uint32_t opening, bool glass, bool use_inches);
// Adds the floor plan of `floor` shaped to a picture of width x height pixels, centred where the
// default plan is, `lift` metres higher (another floor's picture lies on that floor's level).
// kNoIndex when that floor has one already or the size is not positive.
uint32_t place_floorplan(Scene& scene, int width, int height, int32_t floor = 0, double lift = 0);

// The floor-plan look of a picture: every pixel of `count` RGBA pixels becomes the grey
// g = 0.12 R + 0.72 G + 0.07 B (truncated) with alpha 150.
void floorplan_grey(unsigned char* rgba, size_t count);
constexpr unsigned char kFloorplanAlpha = 150;

// Whether a path names a PNG picture: it ends in "png", in any case.
bool png_name(const std::string& path);

// ---- typed values ----

// The four clearances of the target in the direction of its world face (metres; kNoDistance
// where nothing is in the way).
std::array<double, 4> target_clearances(const Scene& scene, const EditTarget& target);
// The target's angle as the gizmo shows it (degrees in [0, 360)): its turn about the axis of
// the shown face, counted the way the arrows turn it; for an opening its turn in the wall.
double target_angle(const Scene& scene, const EditTarget& target);

// The value that label `label` (0..3) shows in the target's mode, in the shown unit (cm or
// inches; degrees in rotate mode), as the value input starts with it.
double shown_value(const Scene& scene, const EditTarget& target, int label, bool use_inches);
// Applies a typed value to the label's quantity so that it becomes that value. Returns whether
// the building changed (a value equal to the shown one, a label outside 0..3 and a value that
// is not finite change nothing).
bool apply_typed_value(Scene& scene, const EditTarget& target, int label, double typed,
                       bool use_inches);

// ---- the arrow pad ----

// The snapping state of one selection.
struct PadSnaps {
  MoveSnap move;
  RotateSnap rotate;
};

// One step of a held arrow (step 0: released). `view_projection` carries world points to clip
// space. Returns whether the building changed.
bool step_action(Scene& scene, const EditTarget& target, PadSnaps& snaps, int arrow, double step,
                 const Matrix4d& view_projection, bool use_inches);

// Which of two screen directions an arrow uses: true for the first. Screen differences (dx,
// dy) of the two axes' images.
bool arrow_uses_first_axis(int arrow, double dx1, double dy1, double dx2, double dy2);
// Whether a screen direction runs the arrow's way.
bool runs_arrow_way(int arrow, double dx, double dy);

}  // namespace korvane::ui

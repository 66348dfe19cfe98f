/*
 * Carries out edits on a target, which is an object or an opening in its wall, and adds walls,
 * slabs, openings, fillings and floor plans. update_view_codes stores the face and edge codes that
 * decide which axes, signs and labels the other calls use, so stale codes steer an edit along
 * another axis. A typed value is compared with the shown one and becomes a relative change, while
 * an arrow step is projected to the screen to find its axis and direction. Both end in the shared
 * move, turn and resize helpers, which report a refused change with false.
 */
#include "ui/edit_commands.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "model/box.h"
#include "model/scene.h"
#include "model/wall.h"
#include "ui/edit_values.h"

namespace korvane::ui {
namespace {

constexpr double kDegrees = 180.0 / std::numbers::pi;

// Writes one component and relies on a new Vector3d being zero in the others.
Vector3d unit(int axis) {
  Vector3d v;
  v[axis] = 1;
  return v;
}

// Screen position (after the divide by w) of a world point.
void project(const Matrix4d& vp, const Vector3d& p, double& x, double& y) {
  const double w = vp.at(3, 0) * p.x + vp.at(3, 1) * p.y + vp.at(3, 2) * p.z + vp.at(3, 3);
  const Vector3d c = vp.transform_point(p);
  const double d = w != 0 ? w : 1e-300;
  x = c.x / d;
  y = c.y / d;
}

// The kind has to be tested before the cast, because separating_floors exists only once the box is
// known to be a Wall.
bool is_ordinary_wall(const Box& b) {
  return b.kind == ObjectKind::kWall && b.subtype == kSubtypeWall &&
         static_cast<const Wall&>(b).separating_floors == 0;
}

bool same_direction(const Vector3d& a, const Vector3d& b) {
  return (a - b).length() < 1e-12;
}

// The shown angle of a turn `radians` about an axis, counted the way the arrows turn it.
double counted_angle(double radians, bool reversed) {
  double degrees = radians * kDegrees;
  if (reversed) degrees = -degrees;
  // fmod keeps the sign, so -90 stays -90 and becomes 270 below. A tiny negative such as -1e-20
  // rounds to exactly 360 when 360 is added, hence the last test; the result stays in [0, 360).
  degrees = std::fmod(degrees, 360.0);
  if (degrees < 0) degrees += 360.0;
  return degrees >= 360.0 ? 0.0 : degrees;
}

// The changes of the target itself, an object or an opening in its wall. An opening moves only
// in its wall's plane, turns only about the wall's y axis and always goes through the whole
// wall; anything else leaves it as it is and returns false.
bool move_target(Scene& scene, const EditTarget& target, const Vector3d& d) {
  // This may be null. It is used only after target_opening has found a hole, which proves that the
  // wall exists.
  Wall* wall = scene.wall_at(target.object);
  if (target_opening(scene, target) != nullptr) {
    // The y part is dropped for an opening, so a move purely through the wall counts as no change.
    if (d.x == 0 && d.z == 0) return false;
    wall->move_hole(target.opening, d.x, d.z);
  } else {
    scene.move_object(target.object, d.x, d.y, d.z);
  }
  return true;
}

bool turn_target(Scene& scene, const EditTarget& target, double degrees) {
  if (degrees == 0) return false;
  // `degrees` is in the shown sense, so the reversal made in counted_angle is undone here: 90 on a
  // reversed face turns the model by -pi/2.
  const double radians =
      (face_rotation_reversed(target.codes.face) ? -degrees : degrees) / kDegrees;
  const int axis = face_rotation_axis(target.codes.face);
  Wall* wall = scene.wall_at(target.object);
  if (target_opening(scene, target) != nullptr) {
    if (axis != 1) return false;
    wall->rotate_hole(target.opening, radians);
  } else {
    scene.rotate_object(target.object, radians, axis);
  }
  return true;
}

bool resize_target(Scene& scene, const EditTarget& target, int axis, double change) {
  // The face and edge in view decide which end of the body stays put while the other one moves.
  const bool keep = keeps_far_corner(target.codes.face, target.codes.edge, axis);
  Wall* wall = scene.wall_at(target.object);
  if (target_opening(scene, target) != nullptr) {
    if (axis == 1) return false;
    // An opening has two sizes: its width lies along the wall's x axis and its height along z.
    // Axis 1 is the wall's thickness and was refused above.
    wall->resize_hole(target.opening, axis == 0 ? change : 0, axis == 2 ? change : 0, keep);
  } else {
    Vector3d d;
    d[axis] = change;
    scene.resize_object(target.object, d.x, d.y, d.z, keep);
  }
  return true;
}

}  // namespace

// Null means that no opening applies, and the callers then treat the target as the whole object.
Hole* target_opening(const Scene& scene, const EditTarget& target) {
  if (target.opening == kNoIndex) return nullptr;
  const Wall* wall = scene.wall_at(target.object);
  return wall != nullptr ? wall->opening_at(target.opening) : nullptr;
}

// Gives objects and openings one common form. An opening takes its depth from the wall's
// thickness, and its transform is chained after the wall's because it is stored relative to the
// wall. On false, `body` is left untouched.
bool target_body(const Scene& scene, const EditTarget& target, TargetBody& body) {
  const Box* box = scene.object_at(target.object);
  if (box == nullptr) return false;
  if (const Hole* hole = target_opening(scene, target)) {
    body.to_world = box->transform * hole->transform;
    body.size = {hole->dimension[0], box->dimension.y, hole->dimension[1]};
  } else {
    body.to_world = box->transform;
    body.size = box->dimension;
  }
  return true;
}

// For an opening the "world" face is judged in the wall's own axes, since it can move only within
// that wall; an object uses the real world axes.
Matrix4d world_face_axes(const Scene& scene, const EditTarget& target) {
  if (target_opening(scene, target) != nullptr) return scene.object_at(target.object)->transform;
  return Matrix4d::identity();
}

void update_view_codes(const Scene& scene, EditTarget& target, const Vector3d& eye,
                       const Vector3d& centre) {
  TargetBody body;
  if (!target_body(scene, target, body)) return;
  // The face comes first because choose_edge works on the newly chosen one. The previous codes are
  // passed in as well, so the choice can depend on them.
  target.codes.face = choose_face(body.to_world, eye, centre, target.codes.face);
  target.codes.world_face =
      choose_face(world_face_axes(scene, target), eye, centre, target.codes.world_face);
  target.codes.edge =
      choose_edge(body.to_world, body.size, target.codes.face, eye, target.codes.edge);
}

// Copies the selected object if its kind is wall, else the last ordinary wall, else adds a plain
// new one. A copy is shifted towards the eye so that it doesn't coincide with its source.
uint32_t add_wall(Scene& scene, uint32_t selected, const Vector3d& eye) {
  const Wall* source = nullptr;
  if (const Box* box = scene.object_at(selected);
      box != nullptr && box->kind == ObjectKind::kWall) {
    source = static_cast<const Wall*>(box);
  } else {
    // Runs from the newest object down. The index is lowered inside the test, so the unsigned
    // counter ends cleanly at zero and an empty scene skips the loop.
    for (size_t i = scene.size(); i-- > 0 && source == nullptr;) {
      if (is_ordinary_wall(*scene.objects[i]))
        source = static_cast<const Wall*>(scene.objects[i].get());
    }
  }
  if (source == nullptr) return scene.add_wall();

  const uint32_t index = scene.add_wall_copy(*source);
  if (index == kNoIndex) return index;
  // `source` can still be read after the add: the scene holds its objects through pointers, so
  // growing the list doesn't move the wall itself.
  const double t = source->dimension.y;
  const Vector3d n = source->transform.transform_vector({0, 1, 0}).normalized();
  const Vector3d p = source->transform.transform_point({0, t / 2, 0});
  // Positive when the eye is on the side the normal points to.
  const double facing = n.dot(eye - p);
  const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  // Takes the world axis nearest the normal: (0.6, 0.8, 0) gives 1. On equal parts y wins over x,
  // and z wins over both.
  const int axis = (ay < ax && ax > az) ? 0 : (ay >= ax && ay > az) ? 1 : 2;
  // Makes the shift follow the normal if the eye is in front and oppose it if behind. With n = (0,
  // -1, 0) and facing = 3 the product is -3, so the copy moves towards -y, the eye's side.
  const double sign = n[axis] * facing < 0 ? -1.0 : 1.0;
  Vector3d offset;
  offset[axis] = sign * (t + 0.2);
  scene.move_object(index, offset.x, offset.y, offset.z);
  return index;
}

uint32_t add_slab(Scene& scene, bool ceiling) {
  Vector3d lo, hi;
  // Measured before the slab is added, so that the new wall can't widen the bounds it has to
  // cover.
  scene.solid_bounds(&lo, &hi);
  const double dx = hi.x - lo.x, dy = hi.y - lo.y;
  int32_t floor = 0;
  if (ceiling) {
    for (const auto& o : scene.objects) {
      if (o->kind == ObjectKind::kWall && o->subtype == kSubtypeWall &&
          static_cast<const Wall&>(*o).separating_floors != 0 && o->floor > floor) {
        floor = o->floor;
      }
    }
    // One above the highest separating wall, capped at 3: with none the result is 1, with one on
    // floor 2 it is 3, and with one on floor 3 it stays 3.
    floor = std::min(floor + 1, 3);
  }
  const uint32_t index = scene.add_wall();
  Wall* slab = scene.wall_at(index);
  if (slab == nullptr) return kNoIndex;
  slab->separating_floors = 1;
  slab->texture = ceiling ? 12 : 0;
  slab->tex_height = ceiling ? 2.0 : 4.0;
  if (ceiling) {
    slab->floor = floor;
    slab->update_visibility();
  }
  const double t = slab->dimension.y;
  // resize_object takes changes and not sizes, so the present dimension is subtracted. It comes
  // before the turn because the shift below counts on the final size.
  scene.resize_object(index, dx - slab->dimension.x, 0, dy - slab->dimension.z, false);
  scene.rotate_object(index, std::numbers::pi / 2, 0);
  // The formulas fit a wall that starts at the origin and turns about its centre. With dy = 4, t =
  // 0.1 and lo.y = 0, y runs from -1.95 to 2.05 after the turn, and the shift of 1.95 brings it to
  // 0 to 4. In z, a ceiling ends up resting on hi.z and a floor slab has its top at lo.z.
  const double z = ceiling ? hi.z + t / 2 - dy / 2 : lo.z - t / 2 - dy / 2;
  scene.move_object(index, lo.x, lo.y + dy / 2 - t / 2, z);
  return index;
}

uint32_t add_opening(Scene& scene, uint32_t wall_index, uint32_t source) {
  Wall* wall = scene.wall_at(wall_index);
  if (wall == nullptr) return kNoIndex;
  const Hole* copied = source != kNoIndex ? wall->opening_at(source) : nullptr;
  if (copied == nullptr) return wall->add_hole();
  // Read before the add, so nothing depends on `copied` once the wall's list of openings has
  // changed.
  const double width = copied->dimension[0];
  const uint32_t index = wall->add_hole_copy(*copied);
  // A source 0.9 wide shifts the copy by 1.0 along the wall, its own width plus a 0.1 gap.
  if (index != kNoIndex) wall->move_hole(index, width + 0.1, 0);
  return index;
}

uint32_t insert_filling(Scene& scene, uint32_t wall_index, uint32_t opening, bool glass,
                        bool use_inches) {
  const Wall* wall = scene.wall_at(wall_index);
  const Hole* hole = wall != nullptr ? wall->opening_at(opening) : nullptr;
  if (hole == nullptr) return kNoIndex;
  // Everything needed from the wall and the hole is copied out before the scene grows; neither
  // pointer is used after that.
  const Matrix4d frame = wall->transform * hole->transform;
  const double t = wall->dimension.y;
  const double width = hole->dimension[0], height = hole->dimension[1];
  const int32_t floor = wall->floor;

  const uint32_t index = scene.add_wall();
  Wall* filling = scene.wall_at(index);
  if (filling == nullptr) return kNoIndex;
  filling->subtype = glass ? kSubtypeWindow : kSubtypeDoor;
  filling->floor = floor;
  filling->set_material(glass ? 400 : 301);
  filling->transparent = glass;
  // Inch users get thicknesses that are round in inches: 1.5 in, or 0.0381, for a door in place of
  // 0.04.
  const double m = glass ? (use_inches ? 0.003048 : 0.003) : (use_inches ? 1.5 * 0.0254 : 0.04);
  // Set exactly: a glass pane is thinner than the size grid the resize snaps to.
  filling->dimension = {width, m, height};
  // Writing the dimension directly bypasses resize_object, so the transform, bounds, mesh and
  // visibility are refreshed by hand.
  filling->update_transform();
  filling->update_bounds();
  filling->tessellate();
  filling->update_visibility();

  // Centres the filling in the wall's depth: with t = 0.2 and m = 0.04 it starts at 0.08 and ends
  // at 0.12.
  const Matrix4d placed = frame * Matrix4d::translation({0, t / 2 - m / 2, 0});
  const Vector3d angles = placed.euler_angles();
  scene.set_object_rotation(index, angles.x, angles.y, angles.z);
  // The translation is read after the rotation is set, so any shift that the rotation causes is
  // made up for by this move.
  const Vector3d to = placed.transform_point({0, 0, 0}) - filling->translation;
  scene.move_object(index, to.x, to.y, to.z);
  return index;
}

uint32_t place_floorplan(Scene& scene, int width, int height, int32_t floor, double lift) {
  // Both sides must be positive, as each can be a divisor below.
  if (width <= 0 || height <= 0) return kNoIndex;
  const uint32_t index = scene.add_floorplan_on(floor);
  Box* plan = scene.object_at(index);
  if (plan == nullptr) return kNoIndex;
  const Vector3d before = plan->dimension;
  // The picture's longer side keeps the full plan size and the other shrinks to the same
  // proportions: 400 by 300 takes a quarter off z. A square picture needs no change.
  if (height < width) {
    scene.resize_object(index, 0, 0, -(1.0 - double(height) / width) * before.z, false);
  } else if (width < height) {
    scene.resize_object(index, -(1.0 - double(width) / height) * before.x, 0, 0, false);
  }
  // The change is read back and not assumed, because the resize snaps to a grid. Half of it is
  // then given back along the plan's own axes, so losing 1 in z moves the plan by 0.5 along its
  // rotated z. `lift` is added afterwards and so stays vertical.
  const Vector3d change = plan->dimension - before;
  const Vector3d shift = Matrix4d::rotation_xyz(plan->rotation).transform_vector(change / -2.0);
  scene.move_object(index, shift.x, shift.y, shift.z + lift);
  return index;
}

void floorplan_grey(unsigned char* rgba, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    unsigned char* p = rgba + i * 4;
    // The sum is finished before the pixel is overwritten in place. Pure green gives 183.6, stored
    // as 183. The buffer must hold count * 4 bytes, and the old alpha is discarded.
    const double g = 0.12 * p[0] + 0.72 * p[1] + 0.07 * p[2];
    const auto grey = static_cast<unsigned char>(g);  // at most 232.05: always fits
    p[0] = p[1] = p[2] = grey;
    p[3] = kFloorplanAlpha;
  }
}

bool png_name(const std::string& path) {
  // A shorter name would make size() - 3 wrap round, and substr would throw.
  if (path.size() < 3) return false;
  const std::string end = path.substr(path.size() - 3);
  return (end[0] == 'p' || end[0] == 'P') && (end[1] == 'n' || end[1] == 'N') &&
         (end[2] == 'g' || end[2] == 'G');
}

std::array<double, 4> target_clearances(const Scene& scene, const EditTarget& target) {
  // Entries start as "no distance", which is also what a missing object returns; shown_value turns
  // that into 0.
  std::array<double, 4> out = {kNoDistance, kNoDistance, kNoDistance, kNoDistance};
  const Box* box = scene.object_at(target.object);
  if (box == nullptr) return out;
  const Hole* hole = target_opening(scene, target);
  if (hole != nullptr) {
    hole->opening_clearance(target.codes.world_face, out.data());
  } else {
    scene.clearance(target.codes.world_face, target.object, box->bounds_min, box->bounds_max,
                    out.data());
  }
  return clearances_by_label(out, target.codes.world_face, hole != nullptr);
}

// An opening has a single angle, whatever the face; an object gives the one about the face's axis.
double target_angle(const Scene& scene, const EditTarget& target) {
  const Box* box = scene.object_at(target.object);
  if (box == nullptr) return 0;
  const bool reversed = face_rotation_reversed(target.codes.face);
  if (const Hole* hole = target_opening(scene, target)) {
    return counted_angle(hole->rotation, reversed);
  }
  return counted_angle(box->rotation[face_rotation_axis(target.codes.face)], reversed);
}

// When moving, the label picks one of four clearances. When rotating it makes no difference, and
// when resizing 0 means the face's first axis and 1 to 3 the second.
double shown_value(const Scene& scene, const EditTarget& target, int label, bool use_inches) {
  if (label < 0 || label > 3) return 0;
  switch (target.mode) {
    case EditMode::kMove: {
      const double c = target_clearances(scene, target)[label];
      return c >= kNoDistance ? 0 : to_shown_length(c, use_inches);
    }
    case EditMode::kRotate:
      return shown_angle(target_angle(scene, target));
    default: {
      TargetBody body;
      if (!target_body(scene, target, body)) return 0;
      const auto axes = face_axes(target.codes.face);
      return to_shown_length(body.size[label == 0 ? axes[0] : axes[1]], use_inches);
    }
  }
}

bool apply_typed_value(Scene& scene, const EditTarget& target, int label, double typed,
                       bool use_inches) {
  Box* box = scene.object_at(target.object);
  if (box == nullptr || label < 0 || label > 3 || !std::isfinite(typed)) return false;
  const double shown = shown_value(scene, target, label, use_inches);
  // Confirming the value as it was offered changes nothing.
  if (typed == parse_typed_value(format_shown_value(shown)).value_or(shown)) return false;

  switch (target.mode) {
    case EditMode::kMove: {
      // The label's direction is the one that reduces its clearance, so going from 2 to a typed
      // 1.5 moves 0.5 that way, and typing 3 moves 1 back.
      const double distance = from_shown_length(shown - typed, use_inches);
      return move_target(scene, target, move_directions(target.codes.world_face)[label] * distance);
    }
    case EditMode::kRotate:
      // The turn is the plain difference: from 350 to 10 it is -340, which ends in the same
      // position as +20.
      return turn_target(scene, target, normalize_typed_angle(typed) - target_angle(scene, target));
    default: {
      TargetBody body;
      if (!target_body(scene, target, body)) return false;
      const auto axes = face_axes(target.codes.face);
      const int axis = label == 0 ? axes[0] : axes[1];
      return resize_target(scene, target, axis,
                           from_shown_length(typed, use_inches) - body.size[axis]);
    }
  }
}

// Left and right take the axis that looks flatter on screen, up and down the steeper one. With
// images (1, 0.2) and (0.1, 1) the slopes are 0.2 and 10, so right takes the first and up the
// second. A vertical image counts as infinitely steep, and a tie goes to the second axis.
bool arrow_uses_first_axis(int arrow, double dx1, double dy1, double dx2, double dy2) {
  const double inf = std::numeric_limits<double>::infinity();
  const double s1 = dx1 != 0 ? std::fabs(dy1 / dx1) : inf;
  const double s2 = dx2 != 0 ? std::fabs(dy2 / dx2) : inf;
  if (arrow == kArrowLeft || arrow == kArrowRight) return s2 > s1;
  return s2 < s1;
}

// A zero extent counts as left or down, so for right or up the axis is then walked backwards.
bool runs_arrow_way(int arrow, double dx, double dy) {
  switch (arrow) {
    case kArrowRight:
      return dx > 0;
    case kArrowLeft:
      return dx <= 0;
    case kArrowUp:
      return dy > 0;
    default:
      return dy <= 0;
  }
}

bool step_action(Scene& scene, const EditTarget& target, PadSnaps& snaps, int arrow, double step,
                 const Matrix4d& view_projection, bool use_inches) {
  Box* box = scene.object_at(target.object);
  if (box == nullptr || arrow < kArrowLeft || arrow > kArrowDown || !std::isfinite(step)) {
    return false;
  }
  const Hole* hole = target_opening(scene, target);
  // Lengths are scaled by 2.54 in inch mode; a rotation step is an angle measure and must not be.
  if (use_inches && target.mode != EditMode::kRotate) step *= 2.54;

  // Picks the axis (first or second) whose screen image suits the arrow, from three points.
  auto choose = [&](const Vector3d& p0, const Vector3d& p1, const Vector3d& p2, bool& first,
                    bool& arrow_way) {
    double x0, y0, x1, y1, x2, y2;
    project(view_projection, p0, x0, y0);
    project(view_projection, p1, x1, y1);
    project(view_projection, p2, x2, y2);
    first = arrow_uses_first_axis(arrow, x1 - x0, y1 - y0, x2 - x0, y2 - y0);
    arrow_way =
        first ? runs_arrow_way(arrow, x1 - x0, y1 - y0) : runs_arrow_way(arrow, x2 - x0, y2 - y0);
  };

  switch (target.mode) {
    case EditMode::kMove: {
      // The snap still sees a zero step, but its answer is ignored and nothing moves.
      if (step == 0) {
        snaps.move.snap(step, 0, target_clearances(scene, target), use_inches);
        return false;
      }
      const int wf = target.codes.world_face;
      const auto axes = face_axes(wf);
      // Faces 1, 2 and 5 lie on the far side of a unit cube along x, y and z. The sample points
      // are moved there, as perspective can change how the axes look.
      const Vector3d offset = wf == 1   ? unit(0)
                              : wf == 2 ? unit(1)
                              : wf == 5 ? unit(2)
                                        : Vector3d{};
      // An object is sampled along world axes, so only its translation is used. An opening uses
      // the wall's full transform, matching world_face_axes.
      Matrix4d frame = Matrix4d::translation(box->translation);
      Vector3d base = offset;
      if (hole != nullptr) {
        frame = box->transform;
        base += Vector3d{hole->translation[0], 0, hole->translation[1]};
      }
      bool first = true, arrow_way = true;
      choose(frame.transform_point(base), frame.transform_point(base + unit(axes[0])),
             frame.transform_point(base + unit(axes[1])), first, arrow_way);
      const Vector3d direction = unit(first ? axes[0] : axes[1]) * (arrow_way ? 1.0 : -1.0);
      const auto labels = move_directions(wf);
      int label = 0;
      // Finds the clearance that this move would shorten, so that the snap watches the right one.
      for (int k = 0; k < 4; ++k) {
        if (same_direction(labels[k], direction)) label = k;
      }
      if (snaps.move.snap(step, label, target_clearances(scene, target), use_inches)) return false;
      return step != 0 && move_target(scene, target, direction * step);
    }
    case EditMode::kRotate: {
      if (arrow == kArrowUp || arrow == kArrowDown) return false;
      // A step of 0.001 is a tenth of a degree, so 0.01 turns by 1 degree, positive for right and
      // negative for left.
      double degrees = step / 0.001 * 0.1 * (arrow == kArrowRight ? 1.0 : -1.0);
      if (snaps.rotate.snap(degrees, target_angle(scene, target))) return false;
      return turn_target(scene, target, degrees);
    }
    default: {
      if (step == 0) return false;
      TargetBody body;
      if (!target_body(scene, target, body)) return false;
      Vector3d size = body.size;
      for (int i = 0; i < 3; ++i) {
        // Affects the projection only: a side of 0.0005 is drawn out to 1 so that its screen
        // direction can be told. The resize itself works on the real size.
        if (std::fabs(size[i]) < 0.001) size[i] = size[i] < 0 ? -1.0 : 1.0;
      }
      const int face = target.codes.face, edge = target.codes.edge;
      const auto axes = face_axes(face);
      const Vector3d p0 = face_corner(face, edge, size);
      Vector3d p1 = p0, p2 = p0;
      // From the corner at the chosen edge, each point goes to the opposite end of its axis: 0
      // becomes the full size, and otherwise it becomes 0.
      p1[axes[0]] = p0[axes[0]] == 0 ? size[axes[0]] : 0;
      p2[axes[1]] = p0[axes[1]] == 0 ? size[axes[1]] : 0;
      bool first = true, arrow_way = true;
      choose(body.to_world.transform_point(p0), body.to_world.transform_point(p1),
             body.to_world.transform_point(p2), first, arrow_way);
      // An arrow pointing from this corner into the face shrinks the body, and one pointing
      // outwards enlarges it; hence the minus sign.
      return resize_target(scene, target, first ? axes[0] : axes[1], arrow_way ? -step : step);
    }
  }
}

}  // namespace korvane::ui

/*
 * Runs a plan view of one floor, seen from above, in which walls, rooms and openings are drawn,
 * objects are dragged or given typed positions, and the floor-plan picture is scaled, turned and
 * placed. Mouse and key events become calls that work on the shared state in s.plan: tool, open
 * chain, snapped pointer, drag and wall sections. Wall hits and snapping read those sections, so a
 * wall edit is followed by refresh_sections. An edit passes edit_starting before it touches the
 * scene, then marks it modified and reports to scene_edited and building_changed; a drag calls
 * building_changed only at its end. install_plan_view has to run first, because most functions
 * dereference s.plan unchecked.
 */
#include "app/plan_view.h"

#include <GL/freeglut.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/editing.h"
#include "app/scene_view.h"
#include "app/shell.h"
#include "model/antenna.h"
#include "model/floorplan.h"
#include "model/scene.h"
#include "model/wall.h"
#include "render/plan_renderer.h"
#include "render/scene_renderer.h"
#include "render/text.h"
#include "ui/edit_commands.h"
#include "ui/handle_drag.h"
#include "ui/plan_drawing.h"
#include "ui/plan_geometry.h"

namespace korvane::app {

using ui::pixel_line;
using ui::pixel_rect;
using ui::Point2;
using ui::push;

namespace {

constexpr double kPi = 3.14159265358979323846;
// The reach is kept in screen pixels and divided by view.ppm where metres are needed, so it
// shrinks on the floor as the view zooms in: 0.2 m at 50 pixels per metre, 0.05 m at 200.
constexpr double kSnapPixels = 10.0;
constexpr double kDoubleClickMs = 400.0;
constexpr int kHelpTopicPlan = 40;  // the page "Plan view"
constexpr int kIconViewPlan = 249;

// The steady clock does not jump when the system time is set. Its epoch is arbitrary, so only
// differences between two results mean something.
double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

bool imperial(const Shell& s) {
  return s.fixed.config.settings.use_inches != 0;
}

// Null without an open project or its scene, so callers test the result before use. The scene
// comes back writable even from a const Shell.
Scene* scene_of(const Shell& s) {
  return s.open.is_open() && s.open.scene ? s.open.scene.get() : nullptr;
}

// The attribute lets the compiler check the arguments, from the third parameter on, against the
// format in the second, as it does for printf.
void trace(const Shell& s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void trace(const Shell& s, const char* format, ...) {
  if (!s.fixed.trace) return;
  std::va_list args;
  va_start(args, format);
  std::fputs("trace: plan ", stdout);
  std::vfprintf(stdout, format, args);
  std::fputc('\n', stdout);
  va_end(args);
}

// The floor plan of the floor shown: that floor's own picture, or, for a floor without one,
// the first floor's (the project's one picture), as a project with one picture has it.
uint32_t shown_floorplan_index(const Shell& s) {
  // s.plan has to exist here, since its floor selects the picture. The result is an index into the
  // scene's objects, the form that move_object, resize_object and rotate_object take.
  const Scene* scene = scene_of(s);
  if (scene == nullptr) return kNoIndex;
  const uint32_t own = scene->floorplan_on(s.plan->floor);
  return own != kNoIndex ? own : scene->index_of(scene->floorplan);
}

// The cast is not checked: it relies on shown_floorplan_index giving indices of floor plans only.
// Null means that there is no scene or no picture to show.
Floorplan* shown_floorplan(const Shell& s) {
  const Scene* scene = scene_of(s);
  const uint32_t i = shown_floorplan_index(s);
  return scene != nullptr && i != kNoIndex ? static_cast<Floorplan*>(scene->object_at(i)) : nullptr;
}

// Replaces the whole vector, so a PlanSection pointer obtained from section_of before this call
// must not be used after it. Without a scene the list becomes empty.
void refresh_sections(Shell& s) {
  PlanView& p = *s.plan;
  const Scene* scene = scene_of(s);
  p.sections =
      scene != nullptr ? ui::plan_sections(*scene, p.floor, p.cut) : std::vector<ui::PlanSection>{};
}

// Faint sections are passed over, so an object that has nothing but a faint one gives null, and
// callers then leave it alone. The pointer points into p.sections and lasts until the next
// refresh_sections.
const ui::PlanSection* section_of(const PlanView& p, uint32_t object) {
  for (const ui::PlanSection& sec : p.sections)
    if (sec.object == object && !sec.faint) return &sec;
  return nullptr;
}

// The window size is stored first because view.fit receives only the two world corners. The box
// covers the building and is widened by the picture shown, so a plan larger than the walls still
// fits in the window.
void fit_view(Shell& s) {
  PlanView& p = *s.plan;
  p.view.width = s.width;
  p.view.height = s.height;
  const Scene* scene = scene_of(s);
  if (scene == nullptr) return;
  Vector3d lo, hi;
  scene->solid_bounds(&lo, &hi);
  if (const Floorplan* f = shown_floorplan(s)) {
    lo = min(lo, f->bounds_min);
    hi = max(hi, f->bounds_max);
  }
  p.view.fit({lo.x, lo.y}, {hi.x, hi.y});
}

// Floors count from 0 here and from 1 in traces and labels. The open chain and the typed length
// are dropped because they belong to the floor being left, while the tool stays on. The sections
// come after the floor is set, since they are cut for p.floor.
void set_floor(Shell& s, int floor) {
  PlanView& p = *s.plan;
  p.floor = std::clamp(floor, 0, 3);
  p.chain.clear();
  p.typed.clear();
  refresh_sections(s);
  trace(s, "floor %d", p.floor + 1);
  s.request_redraw();
}

// Drops the points of every tool, so that the next one cannot start with corners or scale points
// left by another. The chosen wall and opening types are kept for the next use.
void end_tool(Shell& s) {
  PlanView& p = *s.plan;
  p.tool = PlanTool::kNone;
  p.chain.clear();
  p.typed.clear();
  p.scale_points.clear();
}

void start_tool(Shell& s, PlanTool tool) {
  PlanView& p = *s.plan;
  end_tool(s);
  p.tool = tool;
  // Indexed by the value of PlanTool, so the order must follow the enumeration, and a new tool
  // needs its name at the matching place.
  static const char* names[] = {"none", "wall", "opening", "scale", "origin", "room"};
  trace(s, "tool %s", names[static_cast<int>(tool)]);
  s.request_redraw();
}

// --- the pointer and snapping ------------------------------------------------------------------

ui::SnapOptions snap_options(const Shell& s) {
  const PlanView& p = *s.plan;
  ui::SnapOptions o;
  o.radius = kSnapPixels / p.view.ppm;
  // The step follows the zoom and the units. If it is 1 m at 80 pixels per metre, the lines stand
  // 80 pixels apart, which reaches the limit of 64, and clicks land on 0.5 m; at 50 pixels per
  // metre the full 1 m stays.
  o.grid = ui::grid_step(p.view.ppm, imperial(s));
  // Clicks land on the grid's finer half step when the grid lines are far apart.
  if (o.grid * p.view.ppm >= 64) o.grid /= 2;
  // A room's second corner is free: the rectangle follows the pointer, not an angle from the
  // first corner.
  if (!p.chain.empty() && p.tool != PlanTool::kRoom) {
    // The anchor is the chain's last corner, from which the next wall starts, so the snapping can
    // take the new wall's direction into account.
    o.has_anchor = true;
    o.anchor = p.chain.back();
  }
  return o;
}

void update_pointer(Shell& s, int x, int y) {
  PlanView& p = *s.plan;
  // Pointer events and clicks both come through here, so p.snap matches the latest position when a
  // click or the drawing reads it. Its point is filled for the tools without snapping too, with
  // the plain world position and kNone.
  p.pointer_in = true;
  p.pointer_x = x;
  p.pointer_y = y;
  const Point2 w = p.view.to_world(x, y);
  // The scale tool takes the points as clicked: they mark the picture's own lines.
  if (p.tool == PlanTool::kWall || p.tool == PlanTool::kRoom) {
    p.snap = ui::snap_point(p.sections, w, snap_options(s));
  } else {
    p.snap = {w, ui::SnapKind::kNone};
  }
}

// --- making walls and openings -----------------------------------------------------------------

void finish_chain(Shell& s, bool closed) {
  // The points are copied and the chain is emptied before any test, so a chain that is too short
  // or refused leaves nothing behind. The tool stays on for the next chain.
  PlanView& p = *s.plan;
  Scene* scene = scene_of(s);
  std::vector<Point2> points = p.chain;
  p.chain.clear();
  p.typed.clear();
  // The next click starts a chain of its own, however soon it comes.
  p.last_click_ms = -1e9;
  // At least two points are needed for a wall. edit_starting stands last, so a chain that cannot
  // make a wall never starts an edit.
  if (scene == nullptr || points.size() < 2 || !edit_starting(s)) return;
  const ui::WallType& type = ui::wall_types()[static_cast<size_t>(p.wall_type)];
  const ui::FloorLevel level = ui::floor_level(*scene, p.floor);
  // The segments are worked out against the walls that stood before, since p.sections is not
  // renewed until all the new walls are in the scene.
  const std::vector<ui::WallSegment> segments =
      ui::chain_walls(points, closed, type.thickness, p.sections);
  for (const ui::WallSegment& segment : segments) {
    const uint32_t index = scene->add_wall();
    Wall* wall = scene->wall_at(index);
    // Walls made before a failure stay, and the steps after the loop still run for them, so the
    // scene is marked as modified and the views follow.
    if (wall == nullptr) break;
    wall->floor = p.floor;
    wall->set_material(type.material);
    ui::place_wall(*wall, segment, type.thickness, level.base, level.height);
    wall->update_visibility();
    trace(s, "wall %u from %.4f %.4f to %.4f %.4f", index, segment.start.x, segment.start.y,
          segment.end.x, segment.end.y);
  }
  scene->update_bounds();
  s.edit.scene_modified = true;
  if (s.scene_view) s.scene_view->scene_edited(true);
  building_changed(s);
  // Read again so that the next chain can snap to the walls just made.
  refresh_sections(s);
  trace(s, "chain %zu walls%s", segments.size(), closed ? " closed" : "");
  s.request_redraw();
}

void add_chain_point(Shell& s, Point2 point) {
  PlanView& p = *s.plan;
  // From three corners on, a click within the snapping reach of the first corner closes the chain,
  // and the clicked point itself is not added. With fewer corners the closing wall would only run
  // back over the one already drawn.
  const double reach = kSnapPixels / p.view.ppm;
  if (p.chain.size() >= 3 && ui::length(point - p.chain.front()) <= reach) {
    finish_chain(s, true);
    return;
  }
  // A second point on the same spot would make a wall of no length, which has no direction, so it
  // is dropped.
  if (!p.chain.empty() && ui::length(point - p.chain.back()) < 1e-6) return;
  p.chain.push_back(point);
  p.typed.clear();
  trace(s, "point %.4f %.4f %s", point.x, point.y, ui::snap_name(p.snap.kind));
}

// The room tool: the first click is a corner, the second the opposite corner; the four walls
// are one closed chain of the wall type in use (one undo step).
void room_click(Shell& s, Point2 point) {
  PlanView& p = *s.plan;
  if (p.chain.empty()) {
    p.chain.push_back(point);
    trace(s, "room corner %.4f %.4f", point.x, point.y);
    return;
  }
  const Point2 a = p.chain.front();
  // A side under 1 cm gives no room. The click is ignored and the first corner stays, waiting for
  // a better second one.
  if (std::fabs(point.x - a.x) < 0.01 || std::fabs(point.y - a.y) < 0.01) return;
  // Neighbouring corners share one coordinate, which keeps the walls parallel to the axes: from
  // (0, 0) and (4, 3) come (0, 0), (4, 0), (4, 3) and (0, 3).
  p.chain = {a, {point.x, a.y}, point, {a.x, point.y}};
  finish_chain(s, true);
}

// The typed length in metres, as the units setting reads it.
bool typed_metres(const Shell& s, const std::string& text, double& metres) {
  return ui::parse_length(text, imperial(s), metres);
}

void opening_click(Shell& s, Point2 w) {
  PlanView& p = *s.plan;
  Scene* scene = scene_of(s);
  if (scene == nullptr) return;
  const uint32_t object = ui::section_at(p.sections, w, kSnapPixels / p.view.ppm);
  const ui::PlanSection* sec = section_of(p, object);
  // Openings go into objects of subtype kSubtypeWall only, so a click on a glass or another panel
  // does nothing.
  if (sec == nullptr || sec->subtype != kSubtypeWall) return;
  if (!edit_starting(s)) return;
  // The opening's centre at the grid point nearest to the click, along the wall.
  const double step = snap_options(s).grid;
  const Point2 g =
      step > 0 ? Point2{std::round(w.x / step) * step, std::round(w.y / step) * step} : w;
  // The rounded point is projected on the wall and held between its ends. With a 0.5 m step, a
  // click at (2.3, 0.1) becomes (2.5, 0); on a 4 m wall from (0, 0) along x that gives 2.5 m from
  // the start.
  const double along = std::clamp(ui::dot(g - sec->a, sec->along), 0.0, sec->length);
  const ui::OpeningType& type = ui::opening_types()[static_cast<size_t>(p.opening_type)];
  const uint32_t hole = ui::add_opening(*scene, object, type, along);
  if (hole == kNoIndex) return;
  s.edit.scene_modified = true;
  if (s.scene_view) s.scene_view->scene_edited(true);
  building_changed(s);
  refresh_sections(s);
  // The new opening becomes the selection, which is also what start_drag asks for before it moves
  // an opening instead of its wall.
  select(s, hole, object);
  trace(s, "opening %u of wall %u at %.4f", hole, object, along);
}

// --- the floor plan's scale --------------------------------------------------------------------

void scale_floorplan(Shell& s, double factor) {
  Scene* scene = scene_of(s);
  // Written as !(factor > 0) so that a factor that is not a number is turned away along with zero
  // and negative ones.
  if (scene == nullptr || shown_floorplan(s) == nullptr || !(factor > 0) || !edit_starting(s))
    return;
  Floorplan& f = *shown_floorplan(s);
  // About the first clicked point, which stays where it is on the floor.
  const Point2 fixed = s.plan->scale_points.empty() ? Point2{f.translation.x, f.translation.y}
                                                    : s.plan->scale_points.front();
  // The growth in metres, not the new size: a picture 10 m wide scaled by 1.5 gets dx = 5.
  const double dx = f.dimension.x * (factor - 1), dz = f.dimension.z * (factor - 1);
  const uint32_t index = shown_floorplan_index(s);
  if (index == kNoIndex) return;
  // Copied before the resize and the move, because f refers to the live object.
  const Point2 origin{f.translation.x, f.translation.y};
  scene->resize_object(index, dx, 0, dz, false);
  // Scaling from the picture's origin carries the fixed point away, and this shift brings it back.
  // With the origin at (0, 0), the point at (2, 0) and factor 1.5, that spot lands at (3, 0); the
  // origin goes to (2 - 2 * 1.5, 0) = (-1, 0), and the spot is at 2 again.
  const Point2 moved = fixed + (origin - fixed) * factor;
  scene->move_object(index, moved.x - origin.x, moved.y - origin.y, 0);
  s.edit.scene_modified = true;
  if (s.scene_view) s.scene_view->scene_edited(true);
  building_changed(s);
  trace(s, "floorplan scaled %.6f", factor);
}

void ask_scale_distance(Shell& s) {
  PlanView& p = *s.plan;
  if (p.scale_points.size() < 2) return;
  const double drawn = ui::length(p.scale_points[1] - p.scale_points[0]);
  // Two clicks on one spot give no length to divide by, so the tool ends without a question.
  if (drawn < 1e-6) {
    end_tool(s);
    return;
  }
  Shell* shell = &s;
  const std::string prompt =
      imperial(s) ? "Real distance in inches" : "Real distance in centimeters";
  // The answer arrives later, so the drawn length is captured by value. A drawn 2.5 m that is
  // really 5 m gives the factor 2. The scaling has to come before end_tool, which clears the scale
  // points that scale_floorplan holds in place.
  ask_input(s, "", prompt, [shell, drawn](int accepted, const std::string& value) {
    double metres = 0;
    if (accepted && typed_metres(*shell, value, metres)) scale_floorplan(*shell, metres / drawn);
    end_tool(*shell);
    shell->request_redraw();
  });
}

// --- dragging ----------------------------------------------------------------------------------

// The object under a window pixel: a wall (or an opening of it), an antenna, or the floor plan.
uint32_t object_at(Shell& s, Point2 w, uint32_t* opening) {
  PlanView& p = *s.plan;
  *opening = kNoIndex;
  const Scene* scene = scene_of(s);
  if (scene == nullptr) return kNoIndex;
  const double reach = kSnapPixels / p.view.ppm;
  // The order lets small things win over large ones that lie under them: first objects 0 and 1
  // within 12 pixels of their position, then walls within 5 pixels, and last the picture, which
  // would otherwise take nearly every click.
  for (uint32_t i : {0u, 1u}) {
    const Box* a = scene->object_at(i);
    if (a != nullptr && ui::length(Point2{a->translation.x, a->translation.y} - w) <= reach * 1.2)
      return i;
  }
  const uint32_t wall = ui::section_at(p.sections, w, reach / 2);
  if (wall != kNoIndex) {
    if (const ui::PlanSection* sec = section_of(p, wall)) *opening = ui::opening_at(*sec, w, 0);
    return wall;
  }
  const Floorplan* f = shown_floorplan(s);
  // The test uses the picture's bounds along the axes, and a hidden picture cannot be hit.
  if (f != nullptr && f->visible && w.x >= f->bounds_min.x && w.x <= f->bounds_max.x &&
      w.y >= f->bounds_min.y && w.y <= f->bounds_max.y) {
    return shown_floorplan_index(s);
  }
  return kNoIndex;
}

// The glass and panels that stand in the openings of a wall (they move with it).
std::vector<uint32_t> infills_of(const Scene& scene, uint32_t object) {
  // The link is found by position, as nothing here stores it: an object belongs to an opening when
  // the centre of its bounds lies in the opening's box, widened by 2 cm. Full walls and slabs
  // between floors are left out. Call it before the wall or the opening moves, or the boxes no
  // longer match.
  std::vector<uint32_t> out;
  const Wall* wall = scene.wall_at(object);
  if (wall == nullptr) return out;
  for (uint32_t i = 0; i < scene.objects.size(); ++i) {
    const Wall* w = scene.wall_at(i);
    if (w == nullptr || i == object || w->subtype == kSubtypeWall || w->separating_floors) continue;
    const Vector3d c = (w->bounds_min + w->bounds_max) * 0.5;
    for (const auto& h : wall->holes) {
      Vector3d lo, hi;
      h->world_bounds(&lo, &hi);
      const double m = 0.02;
      if (c.x >= lo.x - m && c.x <= hi.x + m && c.y >= lo.y - m && c.y <= hi.y + m &&
          c.z >= lo.z - m && c.z <= hi.z + m) {
        out.push_back(i);
        // One match is enough. Listed twice, an object would also be moved twice.
        break;
      }
    }
  }
  return out;
}

void start_drag(Shell& s, int x, int y) {
  PlanView& p = *s.plan;
  Scene* scene = scene_of(s);
  uint32_t opening = kNoIndex;
  const Point2 w = p.view.to_world(x, y);
  const uint32_t object = object_at(s, w, &opening);
  // Cleared first, so that a press on empty ground leaves no earlier object to be dragged.
  p.drag_object = kNoIndex;
  if (scene == nullptr || object == kNoIndex) return;
  // A wall's opening moves only when it is the one selected; otherwise the wall moves.
  if (opening != kNoIndex && !(s.open.selected_box == object && s.open.selected_hole == opening))
    opening = kNoIndex;
  p.drag_object = object;
  p.drag_opening = opening;
  p.drag_from = w;
  // The movement carried out so far. drag_to compares it with the pointer's whole way from
  // drag_from instead of adding up single motions, so rounding to the grid does not build up
  // errors.
  p.drag_applied = {0, 0};
  p.drag_changed = false;
  p.drag_infills.clear();
  if (opening == kNoIndex) {
    // Collected once at the press, while the objects still stand in their openings, and then
    // reused for each step of the drag.
    p.drag_infills = infills_of(*scene, object);
  } else if (const Wall* wall = scene->wall_at(object)) {
    // The infill of just that opening.
    const Hole* h = wall->opening_at(opening);
    for (uint32_t i : infills_of(*scene, object)) {
      const Box* b = scene->object_at(i);
      Vector3d lo, hi;
      h->world_bounds(&lo, &hi);
      const Vector3d c = (b->bounds_min + b->bounds_max) * 0.5;
      if (c.x >= lo.x - 0.02 && c.x <= hi.x + 0.02 && c.y >= lo.y - 0.02 && c.y <= hi.y + 0.02)
        p.drag_infills.push_back(i);
    }
  }
}

// The free distances of the dragged object (or opening) seen from above, by the move labels
// of the top view: 0 towards -y, 1 +x, 2 +y, 3 -x (an opening: along its wall, 1 towards the
// wall's end, 3 towards its start). kNoDistance where nothing is in the way; none for the
// floor plan, which is never anyone's neighbour.
std::array<double, 4> drag_clearances(const Shell& s) {
  const PlanView& p = *s.plan;
  std::array<double, 4> none{kNoDistance, kNoDistance, kNoDistance, kNoDistance};
  const Scene* scene = scene_of(s);
  if (scene == nullptr || p.drag_object == kNoIndex) return none;
  const Box* box = scene->object_at(p.drag_object);
  if (box == nullptr || box->kind == ObjectKind::kFloorplan) return none;
  if (p.drag_opening != kNoIndex) {
    // An opening: the distances along its wall to the wall's ends.
    ui::EditTarget t;
    t.object = p.drag_object;
    t.opening = p.drag_opening;
    t.codes.world_face = 5;
    return ui::target_clearances(*scene, t);
  }
  // A wall or an antenna: to the faces of the walls cut on this floor, beside its footprint.
  std::vector<uint32_t> skip = p.drag_infills;
  // The dragged object and the pieces that move with it are skipped; otherwise it would find
  // itself as its nearest neighbour and snap to its own faces.
  skip.push_back(p.drag_object);
  return ui::plan_clearances(p.sections, {box->bounds_min.x, box->bounds_min.y},
                             {box->bounds_max.x, box->bounds_max.y}, skip);
}

void drag_to(Shell& s, int x, int y) {
  PlanView& p = *s.plan;
  Scene* scene = scene_of(s);
  if (scene == nullptr || p.drag_object == kNoIndex) return;
  // A press alone changes nothing; the edit begins with the pointer's movement. drag_changed
  // becomes true with the first real move, and from then on edit_starting is not called again, so
  // the rest of the drag stays in the same edit. A refusal ends the drag.
  if (!p.drag_changed) {
    if (!edit_starting(s)) {
      p.drag_object = kNoIndex;
      return;
    }
    if (s.open.selected_box != p.drag_object) select(s, p.drag_opening, p.drag_object);
  }
  Point2 d = p.view.to_world(x, y) - p.drag_from;
  // With Shift the larger part of the movement decides the axis, and x wins a tie. GLUT reports
  // the modifiers only during an input callback, so drag_to has to be called from one.
  if ((glutGetModifiers() & GLUT_ACTIVE_SHIFT) != 0) {
    if (std::fabs(d.x) >= std::fabs(d.y)) {
      d.y = 0;
    } else {
      d.x = 0;
    }
  }
  // Moves go in whole grid steps (the finer half step when the grid is coarse on screen).
  const double step = snap_options(s).grid;
  if (step > 0) d = {std::round(d.x / step) * step, std::round(d.y / step) * step};
  // What is still to be done to reach the rounded target. With a 0.5 m step and the pointer 1.3 m
  // away, the target is 1.5; if a contact stopped the object at 1.32, the next delta is 0.18 and
  // brings it back on the grid.
  Point2 delta = d - p.drag_applied;
  if (std::fabs(delta.x) < 1e-12 && std::fabs(delta.y) < 1e-12) return;
  // Faces snap together: a move that would end within the snapping reach of touching a
  // neighbour ends touching it (and stays there until the pointer is out of reach again).
  const std::array<double, 4> clear = drag_clearances(s);
  const double reach = kSnapPixels / p.view.ppm;
  bool touched = false;
  trace(s, "drag step %.4f %.4f clear %.4g %.4g %.4g %.4g", delta.x, delta.y, clear[0], clear[1],
        clear[2], clear[3]);
  if (p.drag_opening == kNoIndex) {
    // Each axis is snapped by itself, 1 and 2 being the labels of +x and +y. The contact can
    // reduce the movement to nothing, hence the second test for an empty step.
    bool tx = false, ty = false;
    delta.x = ui::snap_to_contact(delta.x, 1, clear, reach, &tx);
    delta.y = ui::snap_to_contact(delta.y, 2, clear, reach, &ty);
    touched = tx || ty;
    if (std::fabs(delta.x) < 1e-12 && std::fabs(delta.y) < 1e-12) return;
  }
  if (p.drag_opening != kNoIndex) {
    Wall* wall = scene->wall_at(p.drag_object);
    const ui::PlanSection* sec = section_of(p, p.drag_object);
    if (wall == nullptr || sec == nullptr) return;
    const Hole* h = wall->opening_at(p.drag_opening);
    if (h == nullptr) return;
    // Along the wall only, kept inside it.
    const double total = ui::dot(d, sec->along);
    const double applied = ui::dot(p.drag_applied, sec->along);
    double along = total - applied;
    along = ui::snap_to_contact(along, 1, clear, reach, &touched);
    const double x0 = h->translation[0];
    // Keeps the whole opening inside the wall: 0.9 m wide at 2.8 m in a 4 m wall, a pull of 0.5 m
    // ends at 3.1 m, so along becomes 0.3. The inner max gives clamp a valid range even when the
    // opening is wider than the wall.
    along = std::clamp(x0 + along, 0.0, std::max(0.0, wall->dimension.x - h->dimension[0])) - x0;
    if (std::fabs(along) < 1e-12) return;
    wall->move_hole(p.drag_opening, along, 0);
    // The world movement is rebuilt from the distance really moved, so that the infills below
    // follow the opening and not the pointer.
    delta = sec->along * along;
    p.drag_applied = p.drag_applied + sec->along * along;
  } else {
    scene->move_object(p.drag_object, delta.x, delta.y, 0);
    p.drag_applied = p.drag_applied + delta;
  }
  if (touched != p.drag_touching) trace(s, touched ? "drag in contact" : "drag free");
  p.drag_touching = touched;
  // The infills get the delta left after grid, contact and clamping, the same as their wall or
  // opening, so they stay in place within it.
  for (uint32_t i : p.drag_infills) scene->move_object(i, delta.x, delta.y, 0);
  p.drag_changed = true;
  s.edit.scene_modified = true;
  if (s.scene_view) s.scene_view->scene_edited(true);
  // The next step measures its clearances on the sections, so they must show the new position. The
  // sec pointer used above is no longer valid after this.
  refresh_sections(s);
}

void end_drag(Shell& s) {
  PlanView& p = *s.plan;
  // building_changed runs once for the whole drag instead of at each motion. A press that moved
  // nothing reports no change.
  if (p.drag_object != kNoIndex && p.drag_changed) {
    building_changed(s);
    trace(s, "moved object %u by %.4f %.4f", p.drag_object, p.drag_applied.x, p.drag_applied.y);
  }
  p.drag_object = kNoIndex;
  p.drag_changed = false;
  p.drag_touching = false;
}

// --- the floor plan: turning and its origin ----------------------------------------------------

// A quarter turn counter-clockwise about the picture's centre.
void turn_floorplan(Shell& s) {
  Scene* scene = scene_of(s);
  if (scene == nullptr || !edit_starting(s)) return;
  // On a floor without its own picture this is the first floor's, so the turn also shows on the
  // other floors that borrow it.
  const uint32_t i = shown_floorplan_index(s);
  if (i == kNoIndex) return;
  // The plan's local y axis points down (world -z): a turn of -90 degrees about it.
  scene->rotate_object(i, -kPi / 2, 1);
  s.edit.scene_modified = true;
  if (s.scene_view) s.scene_view->scene_edited(true);
  building_changed(s);
  trace(s, "floorplan turned");
}

// Moves the picture so that the clicked point of it lies at the world's origin.
void place_origin(Shell& s, Point2 w) {
  Scene* scene = scene_of(s);
  if (scene == nullptr || !edit_starting(s)) return;
  const uint32_t i = shown_floorplan_index(s);
  if (i == kNoIndex) return;
  // Moving by the negated point takes it to zero: a click at (3, 2) shifts the picture by (-3,
  // -2). The height stays as it is.
  scene->move_object(i, -w.x, -w.y, 0);
  s.edit.scene_modified = true;
  if (s.scene_view) s.scene_view->scene_edited(true);
  building_changed(s);
  trace(s, "floorplan origin %.4f %.4f", w.x, w.y);
}

// --- typed positions ---------------------------------------------------------------------------

// The selected object's position as the value input shows and takes it: a wall's start (its
// centre line's first end), an opening's distance from its wall's start, an antenna's x, y and
// z, the floor plan's corner at its origin.
void ask_position(Shell& s) {
  Scene* scene = scene_of(s);
  const uint32_t object = s.open.selected_box;
  // Asked before the input opens, so that no value is requested for an edit that cannot start. The
  // callback asks again, since the state can have changed by then.
  if (scene == nullptr || object == kNoIndex || !edit_starting(s)) return;
  const Box* box = scene->object_at(object);
  if (box == nullptr) return;
  const bool inches = imperial(s);
  // Display units per metre: values are multiplied by it for showing and divided by it when read
  // back. A position of 2.5 m shows as 250.0 in centimetres.
  const double unit = inches ? 1 / 0.0254 : 100.0;
  const char* unit_name = inches ? "inches" : "centimeters";
  char initial[128] = "";
  std::string prompt;
  const Wall* wall = box->kind == ObjectKind::kWall ? static_cast<const Wall*>(box) : nullptr;
  const uint32_t opening = s.open.selected_hole;
  if (wall != nullptr && opening != kNoIndex) {
    const Hole* h = wall->opening_at(opening);
    if (h == nullptr) return;
    std::snprintf(initial, sizeof initial, "%.1f", h->translation[0] * unit);
    prompt = std::string("Distance from the wall's start in ") + unit_name;
  } else if (is_antenna(*box)) {
    std::snprintf(initial, sizeof initial, "%.1f, %.1f, %.1f", box->translation.x * unit,
                  box->translation.y * unit, box->translation.z * unit);
    prompt = std::string("Position x, y, z in ") + unit_name;
  } else if (wall != nullptr && ui::upright(*wall)) {
    // The wall is shown by its section's start, and the callback measures the movement from that
    // same point, so entering the shown value moves the wall by no more than the rounding to 0.1
    // unit.
    const ui::PlanSection* sec = section_of(*s.plan, object);
    if (sec == nullptr) return;
    std::snprintf(initial, sizeof initial, "%.1f, %.1f", sec->a.x * unit, sec->a.y * unit);
    prompt = std::string("Start of the wall x, y in ") + unit_name;
  } else {
    std::snprintf(initial, sizeof initial, "%.1f, %.1f", box->translation.x * unit,
                  box->translation.y * unit);
    prompt = std::string("Position x, y in ") + unit_name;
  }
  Shell* shell = &s;
  // Captures the indices and not the pointers, because the objects can change while the input is
  // open; the callback looks them up again. The unit is captured too, so the answer is read in the
  // unit that the prompt named.
  ask_input(s, initial, prompt, [shell, object, opening, unit](int accepted, const std::string& v) {
    Shell& s = *shell;
    Scene* scene = scene_of(s);
    if (!accepted || scene == nullptr || !edit_starting(s)) return;
    Box* box = scene->object_at(object);
    if (box == nullptr) return;
    double a[3] = {0, 0, 0};
    std::string text = v;
    // Semicolons and commas both separate numbers, so decimals need a point: "250; 120" gives n =
    // 2 and 2.5 m, 1.2 m in centimetres, while "2,5" reads as two numbers. Empty input makes
    // sscanf return a negative count, which the tests on n below turn away.
    for (char& c : text)
      if (c == ';') c = ',';
    const int n = std::sscanf(text.c_str(), "%lf , %lf , %lf", &a[0], &a[1], &a[2]);
    for (double& x : a) x /= unit;
    // sscanf also accepts "inf" and "nan". One value that is not finite or lies beyond kMaxExtent
    // drops the whole input before the scene is touched.
    for (double x : a)
      if (!std::isfinite(x) || std::fabs(x) > kMaxExtent) return;
    Wall* wall = scene->wall_at(object);
    if (wall != nullptr && opening != kNoIndex) {
      const Hole* h = wall->opening_at(opening);
      if (n < 1 || h == nullptr) return;
      const double x = std::clamp(a[0], 0.0, std::max(0.0, wall->dimension.x - h->dimension[0]));
      const double dx = x - h->translation[0];
      // The glass or door standing in the opening goes along.
      std::vector<uint32_t> inside;
      Vector3d lo, hi;
      // The box and the list of infills are taken before move_hole, while opening and infill still
      // share one place.
      h->world_bounds(&lo, &hi);
      for (uint32_t i : infills_of(*scene, object)) {
        const Box* b = scene->object_at(i);
        const Vector3d c = (b->bounds_min + b->bounds_max) * 0.5;
        if (c.x >= lo.x - 0.02 && c.x <= hi.x + 0.02 && c.y >= lo.y - 0.02 && c.y <= hi.y + 0.02)
          inside.push_back(i);
      }
      wall->move_hole(opening, dx, 0);
      // Turns the distance along the wall into a world movement by the wall's rotation: for a wall
      // turned by 90 degrees, 0.5 m becomes (0, 0.5).
      const Point2 d = Point2{std::cos(wall->rotation.z), std::sin(wall->rotation.z)} * dx;
      for (uint32_t i : inside) scene->move_object(i, d.x, d.y, 0);
    } else if (is_antenna(*box)) {
      if (n < 2) return;
      // With only x and y typed the antenna keeps its height.
      const double z = n >= 3 ? a[2] : box->translation.z;
      scene->move_object(object, a[0] - box->translation.x, a[1] - box->translation.y,
                         z - box->translation.z);
    } else {
      if (n < 2) return;
      Point2 from{box->translation.x, box->translation.y};
      if (wall != nullptr && ui::upright(*wall)) {
        if (const ui::PlanSection* sec = section_of(*s.plan, object)) from = sec->a;
      }
      const Point2 d{a[0] - from.x, a[1] - from.y};
      // Collected before the wall moves, because infills_of compares the pieces with the openings'
      // present places.
      const std::vector<uint32_t> infills =
          wall != nullptr ? infills_of(*scene, object) : std::vector<uint32_t>{};
      scene->move_object(object, d.x, d.y, 0);
      for (uint32_t i : infills) scene->move_object(i, d.x, d.y, 0);
    }
    s.edit.scene_modified = true;
    if (s.scene_view) s.scene_view->scene_edited(true);
    building_changed(s);
    refresh_sections(s);
    trace(s, "position of object %u set", object);
    s.request_redraw();
  });
}

// --- clicks ------------------------------------------------------------------------------------

void click(Shell& s, int x, int y) {
  PlanView& p = *s.plan;
  // Comes first so that p.snap belongs to this click; the tools below take their point from it.
  update_pointer(s, x, y);
  const double t = now_ms();
  const bool double_click = t - p.last_click_ms < kDoubleClickMs &&
                            std::abs(x - p.last_click_x) <= 4 && std::abs(y - p.last_click_y) <= 4;
  // After a double click the time is set far back, so a quick third click counts as a first one.
  // With the wall tool, the first click of a pair has already added the corner and the second only
  // ends the chain.
  p.last_click_ms = double_click ? -1e9 : t;
  p.last_click_x = x;
  p.last_click_y = y;
  switch (p.tool) {
    case PlanTool::kWall:
      if (double_click) {
        finish_chain(s, false);
      } else {
        add_chain_point(s, p.snap.point);
      }
      break;
    case PlanTool::kOpening:
      opening_click(s, p.view.to_world(x, y));
      break;
    case PlanTool::kRoom:
      room_click(s, p.snap.point);
      break;
    case PlanTool::kScale:
      p.scale_points.push_back(p.snap.point);
      trace(s, "scale point %.4f %.4f", p.snap.point.x, p.snap.point.y);
      if (p.scale_points.size() == 2) ask_scale_distance(s);
      break;
    case PlanTool::kOrigin:
      place_origin(s, p.view.to_world(x, y));
      end_tool(s);
      break;
    case PlanTool::kNone: {
      uint32_t opening = kNoIndex;
      // Without a tool a click selects. On empty ground object_at gives kNoIndex, which is passed
      // to select in the same way.
      const uint32_t object = object_at(s, p.view.to_world(x, y), &opening);
      select(s, opening, object);
      break;
    }
  }
}

// --- the palette of wall and opening types ----------------------------------------------------

// The short names the palette shows, in the order of ui::wall_types() and ui::opening_types().
constexpr const char* kWallButtons[] = {"Concrete 30", "Plasterboard 12.5", "Brick 24", "Glass 2",
                                        "Metal 5"};
constexpr const char* kOpeningButtons[] = {"Door", "Window", "Glass panel"};
constexpr int kPaletteFont = 13;
// Window pixels from the top. palette_press and draw_overlay both use them, so the buttons react
// where they are drawn.
constexpr int kPaletteTop = 76, kPaletteBottom = 98;

// Covers x0 up to but not including x1. type is an index into ui::wall_types() or
// ui::opening_types(), depending on tool.
struct PaletteButton {
  int x0, x1;
  PlanTool tool;
  int type;
  const char* name;
};

// The palette's buttons in one row under the status line: the wall types, then the openings.
std::vector<PaletteButton> palette(const Shell& s) {
  // Worked out from the window width at each call, so drawing and hit test agree after a resize
  // without stored positions.
  std::vector<PaletteButton> out;
  int x = 8;
  const auto add = [&](PlanTool tool, int type, const char* name) {
    // An estimate of 13 * 2 / 3 = 8 pixels a character plus 16 of margin: "Concrete 30" takes 11 *
    // 8 + 16 = 104, so it spans 8 to 112 and the next button starts at 116. A button that does not
    // fit is left out without moving x, so a shorter one after it can still find room.
    const int w = static_cast<int>(std::string(name).size()) * (kPaletteFont * 2 / 3) + 16;
    if (x + w > s.width - 4) return;
    out.push_back({x, x + w, tool, type, name});
    x += w + 4;
  };
  for (int i = 0; i < static_cast<int>(std::size(kWallButtons)); ++i)
    add(PlanTool::kWall, i, kWallButtons[i]);
  x += 12;
  for (int i = 0; i < static_cast<int>(std::size(kOpeningButtons)); ++i)
    add(PlanTool::kOpening, i, kOpeningButtons[i]);
  return out;
}

// A press on a palette button chooses that type and its tool; true when the press was on one.
bool palette_press(Shell& s, int x, int y) {
  if (y < kPaletteTop || y >= kPaletteBottom) return false;
  PlanView& p = *s.plan;
  for (const PaletteButton& b : palette(s)) {
    if (x < b.x0 || x >= b.x1) continue;
    // A wall type keeps the room tool on; anything else starts the button's tool.
    const bool room = p.tool == PlanTool::kRoom && b.tool == PlanTool::kWall;
    // Another type of the tool already in use does not restart it, so a chain being drawn survives
    // the change.
    if (p.tool != b.tool && !room) start_tool(s, b.tool);
    if (b.tool == PlanTool::kWall) {
      p.wall_type = b.type;
      trace(s, "wall type %d", p.wall_type);
    } else {
      p.opening_type = b.type;
      trace(s, "opening type %d", p.opening_type);
    }
    s.request_redraw();
    return true;
  }
  return false;
}

// --- the cut height ----------------------------------------------------------------------------

void ask_cut(Shell& s) {
  if (dialog_open(s)) return;
  PlanView& p = *s.plan;
  const bool inches = imperial(s);
  char initial[32];
  std::snprintf(initial, sizeof initial, "%.1f", p.cut * (inches ? 1 / 0.0254 : 100.0));
  Shell* shell = &s;
  ask_input(
      s, initial,
      inches ? "Cut height above the floor in inches" : "Cut height above the floor in centimeters",
      [shell](int accepted, const std::string& value) {
        double metres = 0;
        // The input can be answered after the plan view is gone, hence the test of shell->plan. An
        // unreadable length leaves the cut as it was.
        if (!accepted || !shell->plan || !typed_metres(*shell, value, metres)) return;
        // Within the storey's reach: never at or below the floor itself.
        shell->plan->cut = std::clamp(metres, 0.05, 20.0);
        refresh_sections(*shell);
        trace(*shell, "cut %.4f", shell->plan->cut);
        shell->request_redraw();
      });
}

// --- drawing -----------------------------------------------------------------------------------

// A label of the text at window pixel (x, y from the top left) of its lower-left corner.
void label(Shell& s, const std::string& text, int x, int y, render::Rgba c, int font = 14) {
  PlanView& p = *s.plan;
  if (text.empty()) return;
  const int width = static_cast<int>(text.size()) * (font * 2 / 3) + 12;
  const int height = font + 8;
  // Labels are cached by text and font size. The colour is not part of the key, since it is given
  // anew with each draw.
  const std::string key = text + "|" + std::to_string(font);
  auto it = p.labels.find(key);
  if (it == p.labels.end()) {
    // Changing texts such as the pointer's coordinates keep adding entries, so a cache of more
    // than 96 is emptied. This has to happen before the insertion; later it would destroy the
    // label about to be drawn.
    if (p.labels.size() > 96) p.labels.clear();
    it =
        p.labels
            .emplace(key, std::make_unique<render::TextLabel>(s.fixed.programs, text, width, height,
                                                              font, render::kAlignLeft, 2, "Arial"))
            .first;
  }
  // Callers count y from the top and the label's draw from the bottom: in a window 800 high, y =
  // 70 becomes 730.
  it->second->draw(x, s.height - y, c.r, c.g, c.b, c.a);
}

void draw_floorplan(Shell& s) {
  Scene* scene = scene_of(s);
  const Floorplan* shown = shown_floorplan(s);
  if (scene == nullptr || shown == nullptr || !shown->visible) return;
  render::SceneRenderer* renderer = scene_renderer(s);
  if (renderer == nullptr) return;
  const Floorplan& f = *shown;
  {
    const uint32_t i = shown_floorplan_index(s);
    auto* gl = dynamic_cast<render::FloorplanGL*>(renderer->renderer_at(i));
    // The cast gives null when the object at this index has no floor-plan renderer, and 0 is never
    // the name of a loaded OpenGL texture; in both cases there is nothing to draw.
    if (gl == nullptr || gl->image == 0) return;
    const double X = f.dimension.x, Z = f.dimension.z;
    // The picture lies in its local x-z plane. Sending the four corners through the transform
    // makes a turned or moved picture appear as it stands in the scene.
    const Vector3d local[4] = {{0, 0, 0}, {X, 0, 0}, {X, 0, Z}, {0, 0, Z}};
    float corners[8];
    for (int k = 0; k < 4; ++k) {
      const Vector3d w = f.transform.transform_point(local[k]);
      const Point2 q = s.plan->view.to_pixel(w.x, w.y);
      corners[2 * k] = static_cast<float>(q.x);
      corners[2 * k + 1] = static_cast<float>(q.y);
    }
    s.plan->canvas.image(gl->image, corners);
    if (s.open.selected_box == i) {
      std::vector<float> edge;
      for (int k = 0; k < 4; ++k) {
        // The remainder by 8 closes the outline: for k = 3 the end point is read from entries 0
        // and 1, the first corner.
        push(edge, {corners[2 * k], corners[2 * k + 1], corners[(2 * k + 2) % 8],
                    corners[(2 * k + 3) % 8]});
      }
      s.plan->canvas.lines(edge, {1.0f, 0.45f, 0.0f, 1.0f}, 2.0f);
    }
    return;
  }
}

// While an object is dragged: its free distance to the nearest wall on each side, as lines
// from its sides with their lengths, green where it touches.
void draw_drag_clearances(Shell& s) {
  PlanView& p = *s.plan;
  const Scene* scene = scene_of(s);
  if (scene == nullptr || p.drag_object == kNoIndex || !p.drag_changed) return;
  const std::array<double, 4> c = drag_clearances(s);
  struct Side {
    Point2 from, dir;
  };
  std::vector<std::pair<Side, double>> sides;
  if (p.drag_opening != kNoIndex) {
    const Wall* wall = scene->wall_at(p.drag_object);
    const ui::PlanSection* sec = section_of(p, p.drag_object);
    const Hole* h = wall != nullptr ? wall->opening_at(p.drag_opening) : nullptr;
    if (sec == nullptr || h == nullptr) return;
    // The opening's two ends as distances from the wall's start. The free way c[1] begins at the
    // far end and c[3] at the near one, pointing back.
    const double x0 = h->translation[0], x1 = x0 + h->dimension[0];
    sides.push_back({{sec->a + sec->along * x1, sec->along}, c[1]});
    sides.push_back({{sec->a + sec->along * x0, sec->along * -1.0}, c[3]});
  } else {
    const Box* b = scene->object_at(p.drag_object);
    if (b == nullptr) return;
    const Vector3d& lo = b->bounds_min;
    const Vector3d& hi = b->bounds_max;
    const Point2 mid{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2};
    // One line from the middle of each side, in the order of the labels that drag_clearances uses:
    // -y, +x, +y, -x.
    sides.push_back({{{mid.x, lo.y}, {0, -1}}, c[0]});
    sides.push_back({{{hi.x, mid.y}, {1, 0}}, c[1]});
    sides.push_back({{{mid.x, hi.y}, {0, 1}}, c[2]});
    sides.push_back({{{lo.x, mid.y}, {-1, 0}}, c[3]});
  }
  const ui::Pixels px{p.view};
  for (const auto& [side, distance] : sides) {
    // Beyond the building's reach the query has nothing to say.
    if (!(distance < kNoDistance) || distance > 2 * kMaxExtent) continue;
    // Anything under half a millimetre counts as touching. A negative distance means an overlap:
    // it is drawn in red and, since it multiplies the direction, its line runs back into the
    // object.
    const bool touching = std::fabs(distance) < 0.0005;
    const render::Rgba colour = touching       ? render::Rgba{0.0f, 0.6f, 0.0f, 1.0f}
                                : distance < 0 ? render::Rgba{0.85f, 0.1f, 0.0f, 1.0f}
                                               : render::Rgba{0.1f, 0.3f, 0.7f, 1.0f};
    const Point2 to = side.from + side.dir * distance;
    std::vector<float> line;
    px.add(line, side.from);
    px.add(line, to);
    p.canvas.lines(line, colour, 1.5f);
    const Point2 at = side.from + side.dir * (distance / 2);
    const Point2 q = p.view.to_pixel(at.x, at.y);
    label(s, ui::format_length(std::fabs(distance), imperial(s)), static_cast<int>(q.x) + 4,
          static_cast<int>(q.y) - 4, colour, 12);
  }
}

// While an object is dragged: how far it has moved, beside the pointer.
void draw_drag_label(Shell& s) {
  PlanView& p = *s.plan;
  if (p.drag_object == kNoIndex || !p.drag_changed) return;
  // The movement really carried out, after grid, contact and clamping, which can differ from the
  // pointer's way.
  const Point2 d = p.drag_applied;
  const std::string text = "moved " + ui::format_length(d.x, imperial(s)) + ", " +
                           ui::format_length(d.y, imperial(s)) + "  (" +
                           ui::format_length(ui::length(d), imperial(s)) + ")";
  label(s, text, p.pointer_x + 14, p.pointer_y - 12, {0.6f, 0.25f, 0.0f, 1});
}

void draw_tool(Shell& s) {
  PlanView& p = *s.plan;
  const ui::Pixels px{p.view};
  if (p.tool == PlanTool::kNone || !p.pointer_in) return;
  std::vector<float> chain;
  std::vector<Point2> pts = p.chain;
  if (p.tool == PlanTool::kScale) pts = p.scale_points;
  // One stored corner means that the opposite one is still open. pts is a copy, so filling in the
  // other corners for the preview leaves the chain alone.
  const bool room = p.tool == PlanTool::kRoom && pts.size() == 1;
  std::string room_size;
  if (room) {
    // The rectangle from the first corner to the pointer, its size beside the pointer.
    const Point2 a = pts.front(), b = p.snap.point;
    pts = {a, {b.x, a.y}, b, {a.x, b.y}};
    room_size = ui::format_length(std::fabs(b.x - a.x), imperial(s)) + " x " +
                ui::format_length(std::fabs(b.y - a.y), imperial(s));
  }
  Point2 end = p.snap.point;
  double typed = 0;
  // A typed length replaces the pointer's distance but keeps its direction, by the same call that
  // Enter uses in plan_key, so the preview shows where the corner will go. Text that does not
  // parse leaves the end at the pointer.
  if (!pts.empty() && !p.typed.empty() && typed_metres(s, p.typed, typed))
    end = ui::point_at_length(pts.back(), p.snap.point, typed);
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    px.add(chain, pts[i]);
    px.add(chain, pts[i + 1]);
  }
  std::vector<float> band;
  // For a room the band is the side that closes the rectangle, from the last corner to the first.
  // Otherwise it runs from the last point to the pointer or the typed end.
  if (room) {
    px.add(band, pts.back());
    px.add(band, pts.front());
  } else if (!pts.empty()) {
    px.add(band, pts.back());
    px.add(band, end);
  }
  p.canvas.lines(chain, {0.05f, 0.35f, 0.85f, 1.0f}, 3.0f);
  p.canvas.lines(band, {0.05f, 0.35f, 0.85f, 0.8f}, 2.0f);
  // The snap marker.
  const Point2 m = p.view.to_pixel(p.snap.point.x, p.snap.point.y);
  std::vector<float> marker;
  const double r = 6;
  // The shape tells what was hit: a square for an end, a triangle for a face or centre line, a
  // cross for the other kinds and for no snap.
  switch (p.snap.kind) {
    case ui::SnapKind::kEnd:
      pixel_rect(marker, m.x - r, m.y - r, m.x + r, m.y + r);
      break;
    case ui::SnapKind::kFace:
    case ui::SnapKind::kCentre:
      pixel_line(marker, m.x - r, m.y + r, m.x, m.y - r);
      pixel_line(marker, m.x, m.y - r, m.x + r, m.y + r);
      pixel_line(marker, m.x + r, m.y + r, m.x - r, m.y + r);
      break;
    default:
      pixel_line(marker, m.x - r, m.y, m.x + r, m.y);
      pixel_line(marker, m.x, m.y - r, m.x, m.y + r);
      break;
  }
  p.canvas.lines(marker, {0.9f, 0.2f, 0.6f, 1.0f}, 2.0f);
  if (room) {
    const Point2 q = p.view.to_pixel(end.x, end.y);
    label(s, room_size, static_cast<int>(q.x) + 12, static_cast<int>(q.y) - 10,
          {0.05f, 0.2f, 0.6f, 1});
  } else if (!pts.empty()) {
    const Point2 d = end - pts.back();
    const double angle = std::atan2(d.y, d.x) * 180 / kPi;
    std::string text = ui::format_length(ui::length(d), imperial(s)) + "  " +
                       ui::format_angle(angle < 0 ? angle + 360 : angle);
    if (!p.typed.empty()) text += "  [" + p.typed + "]";
    const Point2 q = p.view.to_pixel(end.x, end.y);
    label(s, text, static_cast<int>(q.x) + 12, static_cast<int>(q.y) - 10, {0.05f, 0.2f, 0.6f, 1});
  }
}

void draw_overlay(Shell& s) {
  PlanView& p = *s.plan;
  // The scale bar at the bottom left.
  const ui::ScaleBar bar = ui::scale_bar(p.view.ppm, imperial(s));
  const double length_px = bar.metres * p.view.ppm;
  std::vector<float> box, line;
  // The box is at least 160 pixels wide, leaving 80 for the label beside the bar: 5 m at 20 pixels
  // per metre is a bar of 100 pixels and a box from 8 to 188.
  pixel_rect(box, 8, s.height - 44, 8 + std::max(length_px, 80.0) + 80, s.height - 6);
  p.canvas.fill(box, {1, 1, 1, 0.8f});
  const double y = s.height - 14;
  pixel_line(line, 16, y, 16 + length_px, y);
  pixel_line(line, 16, y - 6, 16, y + 4);
  pixel_line(line, 16 + length_px, y - 6, 16 + length_px, y + 4);
  p.canvas.lines(line, {0, 0, 0, 1}, 2.0f);
  label(s, bar.label, static_cast<int>(16 + length_px) + 6, static_cast<int>(y) + 6, {0, 0, 0, 1});
  // The floor, the cut and the tool, and the pointer's coordinates.
  char status[160];
  std::snprintf(status, sizeof status, "Plan of floor %d, cut at %s", p.floor + 1,
                ui::format_length(p.cut, imperial(s)).c_str());
  std::string tool;
  if (p.tool == PlanTool::kWall) {
    tool = std::string("Wall: ") + ui::wall_types()[static_cast<size_t>(p.wall_type)].name +
           "  (Tab: next type, Enter: end, Esc: cancel)";
  } else if (p.tool == PlanTool::kOpening) {
    tool = std::string("Opening: ") +
           ui::opening_types()[static_cast<size_t>(p.opening_type)].name + "  (Tab: next type)";
  } else if (p.tool == PlanTool::kRoom) {
    tool = std::string("Room: ") + ui::wall_types()[static_cast<size_t>(p.wall_type)].name +
           "  (click two opposite corners; Tab: next type)";
  } else if (p.tool == PlanTool::kScale) {
    tool = "Floor plan scale: click two points of a known distance";
  } else if (p.tool == PlanTool::kOrigin) {
    tool = "Floor plan origin: click the picture's point that lies at x 0, y 0";
  }
  std::vector<float> band;
  pixel_rect(band, 0, 50, s.width, kPaletteBottom + 2);
  p.canvas.fill(band, {1, 1, 1, 0.75f});
  // The palette: the type in use stands out while its tool is on.
  for (const PaletteButton& b : palette(s)) {
    const bool tool_on =
        p.tool == b.tool || (p.tool == PlanTool::kRoom && b.tool == PlanTool::kWall);
    // Tool and type must both match, so no button is lit while neither drawing tool is on. With
    // the room tool the wall type is lit, since the room is built from it.
    const bool on = tool_on && (b.tool == PlanTool::kWall ? p.wall_type : p.opening_type) == b.type;
    std::vector<float> face, edge;
    pixel_rect(face, b.x0, kPaletteTop, b.x1, kPaletteBottom);
    p.canvas.fill(face, on ? render::Rgba{0.05f, 0.35f, 0.85f, 1.0f}
                           : render::Rgba{0.93f, 0.93f, 0.9f, 1.0f});
    pixel_line(edge, b.x0, kPaletteTop, b.x1, kPaletteTop);
    pixel_line(edge, b.x1, kPaletteTop, b.x1, kPaletteBottom);
    pixel_line(edge, b.x1, kPaletteBottom, b.x0, kPaletteBottom);
    pixel_line(edge, b.x0, kPaletteBottom, b.x0, kPaletteTop);
    p.canvas.lines(edge, {0.45f, 0.45f, 0.45f, 1.0f}, 1.0f);
    label(s, b.name, b.x0 + 4, kPaletteBottom - 1,
          on ? render::Rgba{1, 1, 1, 1} : render::Rgba{0.1f, 0.1f, 0.1f, 1}, kPaletteFont);
  }
  label(s, status, 8, 70, {0.1f, 0.1f, 0.1f, 1});
  if (!tool.empty()) label(s, tool, 280, 70, {0.05f, 0.25f, 0.65f, 1});
  if (p.pointer_in) {
    const std::string coords =
        ui::format_point(p.view.to_world(p.pointer_x, p.pointer_y), imperial(s));
    std::vector<float> cbox;
    pixel_rect(cbox, s.width - 250, s.height - 30, s.width - 4, s.height - 6);
    p.canvas.fill(cbox, {1, 1, 1, 0.8f});
    label(s, coords, s.width - 246, s.height - 6, {0, 0, 0, 1});
  }
  // North.
  std::vector<float> north;
  const double nx = s.width - 30, ny = 110;
  push(north, {static_cast<float>(nx), static_cast<float>(ny - 16), static_cast<float>(nx - 8),
               static_cast<float>(ny + 8), static_cast<float>(nx + 8), static_cast<float>(ny + 8)});
  p.canvas.fill(north, {0.75f, 0.15f, 0.1f, 0.9f});
  label(s, "N", static_cast<int>(nx) - 6, static_cast<int>(ny) - 18, {0.75f, 0.15f, 0.1f, 1});
}

}  // namespace

// --- public ------------------------------------------------------------------------------------

void install_plan_view(Shell& s) {
  // Made before the toolbar is tested, so without a toolbar the view can still be opened with the
  // P key.
  s.plan = std::make_unique<PlanView>();
  Shell* shell = &s;
  if (!s.toolbar) return;
  const int index = s.toolbar->add_button(kHelpTopicPlan, kIconViewPlan, true, 4, false,
                                          [shell] { toggle_plan_view(*shell); });
  s.plan->button_id = index + ui::kRightGroupId;
  // In the plan view the floor-plan button works on the floor shown: its own picture shown or
  // hidden, or one asked for.
  if (ui::Toolbar::Entry* e = s.toolbar->entry(s.ids.floorplan)) {
    // The earlier command is copied before set_command replaces it and serves whenever the plan is
    // not shown. Installing twice would wrap the wrapper, so this should run once.
    ui::Toolbar::Command old = e->command;
    s.toolbar->set_command(s.ids.floorplan, [shell, old] {
      if (plan_active(*shell)) {
        floorplan_command_for(*shell, shell->plan->floor);
      } else if (old) {
        old();
      }
    });
  }
  // In the plan view the floor buttons choose the floor shown.
  const int floors[4] = {s.ids.floor1, s.ids.floor2, s.ids.floor3, s.ids.floor4};
  for (int f = 0; f < 4; ++f) {
    ui::Toolbar::Entry* e = s.toolbar->entry(floors[f]);
    if (e == nullptr) continue;
    ui::Toolbar::Command old = e->command;
    s.toolbar->set_command(floors[f], [shell, f, old] {
      if (plan_active(*shell)) {
        set_floor(*shell, f);
      } else if (old) {
        old();
      }
    });
  }
}

void remove_plan_view(Shell& s) {
  // The wrapped toolbar commands outlive the plan: once s.plan is empty, plan_active gives false
  // and they run the commands they had before.
  if (!s.plan) return;
  s.plan->labels.clear();
  s.plan->canvas.destroy();
  s.plan.reset();
}

bool plan_active(const Shell& s) {
  // s.plan is tested first, so the call works before installation and after removal. Event
  // handlers ask this and not the active flag alone, as the flag can still be set just after the
  // interface has left the editing state.
  return s.plan && s.plan->active && s.ui_state == UiState::kEditing && scene_of(s) != nullptr;
}

void toggle_plan_view(Shell& s) {
  if (!s.plan) return;
  PlanView& p = *s.plan;
  if (p.active) {
    end_tool(s);
    p.active = false;
    trace(s, "off");
  } else {
    if (s.ui_state != UiState::kEditing || scene_of(s) == nullptr) return;
    p.active = true;
    // A project opened since the last time is shown whole.
    if (p.fitted_scene != scene_of(s)) {
      fit_view(s);
      p.fitted_scene = scene_of(s);
    }
    // The scene may have been edited in the 3D view while the plan was off.
    refresh_sections(s);
    // Where the palette's buttons are (window pixels from the left; the row is at y 76 .. 98).
    for (const PaletteButton& b : palette(s)) trace(s, "palette %d %d %s", b.x0, b.x1, b.name);
    trace(s, "on floor %d", p.floor + 1);
  }
  s.request_redraw();
}

void plan_frame(Shell& s) {
  if (!s.plan || !s.toolbar) return;
  ui::Button* b = s.toolbar->button(s.plan->button_id);
  if (b != nullptr) {
    if (s.ui_state == UiState::kEditing && scene_of(s) != nullptr) {
      b->show();
    } else {
      b->hide();
    }
  }
  // Leaving the editing state or losing the scene turns the flag off as well, so the plan does not
  // come back by itself when editing resumes, and no open chain is carried over.
  if (s.plan->active && !plan_active(s)) {
    end_tool(s);
    s.plan->active = false;
  }
}

void draw_plan(Shell& s) {
  PlanView& p = *s.plan;
  // Made on the first frame drawn, with the GL context current. The caller has to check
  // plan_active first, as s.plan is used without a test.
  if (!p.canvas.made()) p.canvas.make(s.fixed.programs);
  p.view.width = s.width;
  p.view.height = s.height;
  // Read anew for each frame, so changes made elsewhere show without a notice to this view.
  refresh_sections(s);
  p.canvas.begin(s.width, s.height);
  ui::PlanFrame f;
  f.canvas = &p.canvas;
  f.view = &p.view;
  f.width = s.width;
  f.height = s.height;
  f.imperial = imperial(s);
  f.selected_object = s.open.selected_box;
  f.selected_opening = s.open.selected_hole;
  // The order decides what covers what: paper, picture, grid, walls, antennas, and on top the
  // tool, the drag lines and the text.
  ui::draw_plan_paper(f);
  draw_floorplan(s);
  ui::draw_plan_grid(f);
  ui::draw_plan_sections(f, p.sections);
  if (const Scene* scene = scene_of(s)) ui::draw_plan_antennas(f, *scene);
  draw_tool(s);
  draw_drag_clearances(s);
  draw_drag_label(s);
  draw_overlay(s);
}

bool plan_mouse(Shell& s, int button, int state, int x, int y) {
  if (!plan_active(s)) return false;
  PlanView& p = *s.plan;
  // freeglut reports the wheel as buttons 3 and 4, with a press and a release for each notch, so
  // only the press zooms. The factors are inverses: one notch in and one out restore the scale.
  if (button == 3 || button == 4) {
    if (state == 0) p.view.zoom_at(x, y, button == 3 ? 1.15 : 1 / 1.15);
    update_pointer(s, x, y);
    s.request_redraw();
    return true;
  }
  if (state == 0) {
    // The palette takes its clicks; the release that follows is nothing more.
    if (button == 0 && palette_press(s, x, y)) {
      // No button counts as pressed, so the release does not match and makes no click on the plan
      // under the palette.
      p.pressed = -1;
      return true;
    }
    p.pressed = button;
    p.press_x = p.last_x = x;
    p.press_y = p.last_y = y;
    p.moved = false;
    if (button == 0 && p.tool == PlanTool::kNone) start_drag(s, x, y);
  } else if (button == p.pressed) {
    p.pressed = -1;
    if (button == 0) {
      // A release ends a drag or, when the pointer stayed in place, acts as a click, for which the
      // object noted by start_drag is dropped. A pull with a tool on does neither.
      if (p.moved && p.drag_object != kNoIndex) {
        end_drag(s);
      } else if (!p.moved) {
        p.drag_object = kNoIndex;
        click(s, x, y);
      }
    }
  }
  s.request_redraw();
  return true;
}

bool plan_motion(Shell& s, int x, int y) {
  if (!plan_active(s)) return false;
  PlanView& p = *s.plan;
  // More than 2 pixels from the press make it a drag, and it remains one even if the pointer
  // returns. This keeps a slightly shaky click from moving a wall.
  if (std::abs(x - p.press_x) > 2 || std::abs(y - p.press_y) > 2) p.moved = true;
  if (p.pressed == 2) {
    p.view.pan_pixels(x - p.last_x, y - p.last_y);
  } else if (p.pressed == 0 && p.moved && p.tool == PlanTool::kNone) {
    drag_to(s, x, y);
  }
  p.last_x = x;
  p.last_y = y;
  // Comes after the panning, so that the pointer's world position is worked out in the shifted
  // view.
  update_pointer(s, x, y);
  s.request_redraw();
  return true;
}

bool plan_passive_motion(Shell& s, int x, int y) {
  if (!plan_active(s)) return false;
  update_pointer(s, x, y);
  s.request_redraw();
  return true;
}

bool plan_key(Shell& s, unsigned char key, int /*modifiers*/) {
  if (!plan_active(s)) {
    if ((key == 'p' || key == 'P') && s.plan && s.ui_state == UiState::kEditing) {
      toggle_plan_view(s);
      return true;
    }
    return false;
  }
  PlanView& p = *s.plan;
  const bool drawing = p.tool == PlanTool::kWall && !p.chain.empty();
  // Digits belong to the length only while a wall chain is open; otherwise they fall through and
  // are left to other handlers. M joins in only after something has been typed, so a plain M stays
  // free for its other use.
  if (drawing && ((key >= '0' && key <= '9') || key == '.' || key == ',' ||
                  (!p.typed.empty() && (key == 'm' || key == 'M')))) {
    p.typed.push_back(static_cast<char>(key));
    return true;
  }
  // Key 8 is Backspace. With nothing typed it is passed on.
  if (drawing && key == 8 && !p.typed.empty()) {
    p.typed.pop_back();
    return true;
  }
  switch (key) {
    case 'p':
    case 'P':
      toggle_plan_view(s);
      return true;
    case 'l':
    case 'L':
      start_tool(s, PlanTool::kWall);
      return true;
    case 'o':
    case 'O':
      start_tool(s, PlanTool::kOpening);
      return true;
    case 'k':
    case 'K':
      if (shown_floorplan(s) != nullptr) start_tool(s, PlanTool::kScale);
      return true;
    case 'r':
    case 'R':
      turn_floorplan(s);
      return true;
    case 'g':
    case 'G':
      if (shown_floorplan(s) != nullptr) start_tool(s, PlanTool::kOrigin);
      return true;
    case 'h':
    case 'H':
      ask_cut(s);
      return true;
    case 'f':
    case 'F':
      fit_view(s);
      s.request_redraw();
      return true;
    case 'b':
    case 'B':
      start_tool(s, PlanTool::kRoom);
      return true;
    case 9:  // Tab: the next wall or opening type
      if (p.tool == PlanTool::kWall || p.tool == PlanTool::kRoom) {
        // finish_chain reads the type when the chain ends, so a change halfway applies to all its
        // walls, including the segments already drawn.
        p.wall_type = (p.wall_type + 1) % static_cast<int>(ui::wall_types().size());
        trace(s, "wall type %d", p.wall_type);
      } else if (p.tool == PlanTool::kOpening) {
        p.opening_type = (p.opening_type + 1) % static_cast<int>(ui::opening_types().size());
        trace(s, "opening type %d", p.opening_type);
      }
      return true;
    case 13:
      if (p.tool == PlanTool::kWall) {
        double metres = 0;
        // With a typed length, Enter sets a corner instead of ending the chain: from (1, 1) with
        // the pointer due east, 2.5 m gives (3.5, 1). The snap is overwritten too, so marker and
        // trace show that corner until the pointer moves. Unreadable text is only cleared.
        if (!p.typed.empty() && !p.chain.empty()) {
          if (typed_metres(s, p.typed, metres)) {
            p.snap.point = ui::point_at_length(p.chain.back(), p.snap.point, metres);
            p.snap.kind = ui::SnapKind::kNone;
            add_chain_point(s, p.snap.point);
          }
          p.typed.clear();
        } else {
          finish_chain(s, false);
        }
        return true;
      }
      // Without a tool, Enter opens the position input for the selection; with nothing selected it
      // returns false, so the key can serve elsewhere.
      if (p.tool == PlanTool::kNone && s.open.selected_box != kNoIndex) {
        ask_position(s);
        return true;
      }
      return false;
    case 27:
      // Esc is taken only when there is a tool to end, and otherwise goes on to other handlers.
      if (p.tool != PlanTool::kNone) {
        end_tool(s);
        trace(s, "tool none");
        return true;
      }
      return false;
    case 'c':
    case 'C':
      print_plan_view(s);
      return false;  // the camera's lines follow
    default:
      return false;
  }
}

void print_plan_keys() {
  std::printf("Plan view (P): one floor from above; floor buttons choose it, wheel zooms,\n");
  std::printf(
      "  right drag pans, F fits, left drag moves (Shift: one axis; faces snap together,\n");
  std::printf("  the distances to the nearest walls shown)\n");
  std::printf("  L                    wall tool: click corners, Enter ends, Esc cancels,\n");
  std::printf("                       digits set a length, Tab the wall type\n");
  std::printf("  O                    opening tool: door, window or glass panel (Tab)\n");
  std::printf("  K, R, G              floor plan: scale from two points, quarter turn, origin\n");
  std::printf("  floor-plan button    the shown floor's own picture (else the first floor's)\n");
  std::printf("  B                    room tool: two opposite corners make four walls\n");
  std::printf("  H                    the cut height above the floor (1.2 m at first)\n");
  std::printf("  palette under the status line: click a wall or opening type to draw it\n");
  std::printf("  Enter                type the selection's position\n\n");
}

void print_plan_view(const Shell& s) {
  if (!plan_active(s)) return;
  const PlanView& p = *s.plan;
  std::printf("plan view: center [%f,%f] pixels_per_metre %f floor %d cut %f\n", p.view.center_x,
              p.view.center_y, p.view.ppm, p.floor + 1, p.cut);
}

}  // namespace korvane::app

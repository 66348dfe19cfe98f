// The plan view: one floor seen from above in an orthographic view (north up, +x right), cut at
// a height above the floor, with the floor-plan picture beneath, a grid and a scale bar; and the
// tools that draw on it: walls by clicking their corners, openings by clicking a wall, moving
// objects by dragging them, and scaling the floor plan from a known distance. The 3D camera is
// left as it is, so leaving the plan view shows the 3D view as it was.
//
// The window's callbacks hand their events here first while the plan view is up; everything it
// keeps lives in one PlanView that the shell owns.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/geometry.h"
#include "render/plan_renderer.h"
#include "render/text.h"
#include "ui/plan_geometry.h"

namespace korvane::app {

struct Shell;

enum class PlanTool { kNone, kWall, kOpening, kScale, kOrigin, kRoom };

struct PlanView {
  bool active = false;
  const void* fitted_scene = nullptr;  // the scene the view was last fitted to
  int floor = 0;
  double cut = 1.2;
  ui::PlanTransform view;
  int button_id = -1;

  PlanTool tool = PlanTool::kNone;
  int wall_type = 0;
  int opening_type = 0;
  std::vector<ui::Point2> chain;
  std::string typed;  // a length typed while drawing
  ui::Snap snap;      // the pointer, snapped
  bool pointer_in = false;
  int pointer_x = 0, pointer_y = 0;

  // Mouse.
  int pressed = -1;  // the button held, -1 none
  int press_x = 0, press_y = 0, last_x = 0, last_y = 0;
  bool moved = false;
  double last_click_ms = -1e9;
  int last_click_x = -100, last_click_y = -100;

  // Dragging an object: what moves, the pointer's world point at the press, what was applied.
  uint32_t drag_object = kNoIndex;
  uint32_t drag_opening = kNoIndex;
  std::vector<uint32_t> drag_infills;  // the glass and panels standing in a dragged wall's openings
  ui::Point2 drag_from;
  ui::Point2 drag_applied;
  bool drag_changed = false;
  bool drag_touching = false;  // the last move ended touching a neighbour

  // The floor plan's scale: two points clicked on the picture.
  std::vector<ui::Point2> scale_points;

  std::vector<ui::PlanSection> sections;
  render::PlanCanvas canvas;
  std::map<std::string, std::unique_ptr<render::TextLabel>> labels;
};

// Adds the toolbar button and hooks the floor buttons (after the editing commands are in).
void install_plan_view(Shell& s);
// Frees the GL objects (shutdown, with the context current).
void remove_plan_view(Shell& s);

// Whether the plan view is up (it is only in the editing state with a project open).
bool plan_active(const Shell& s);
void toggle_plan_view(Shell& s);
// At the start of every frame: the toolbar button follows the state, and the plan view ends when
// the editing state does.
void plan_frame(Shell& s);
// Draws the plan in place of the 3D scene.
void draw_plan(Shell& s);

// Input while the plan view is up; each returns true when it used the event.
bool plan_mouse(Shell& s, int button, int state, int x, int y);
bool plan_motion(Shell& s, int x, int y);
bool plan_passive_motion(Shell& s, int x, int y);
bool plan_key(Shell& s, unsigned char key, int modifiers);
// The plan view's keys, printed with the interaction help at start-up.
void print_plan_keys();
// Prints "plan view: center [X,Y] pixels_per_metre P floor N cut H" (the C key).
void print_plan_view(const Shell& s);

}  // namespace korvane::app

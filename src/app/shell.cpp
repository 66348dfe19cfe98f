/*
 * Keeps the toolbar, the gizmo and the editing look in step with the user-interface state and the
 * selection, and holds the shell's instance, the fatal exit and the window title. The functions
 * change fields of the shared Shell and then derive from them what is shown. A selection change
 * goes on to the scene view, the gizmo, the buttons and the pickers; a state change drops the
 * selection first when it enters states 1 to 3, sets the buttons and stores the new state near the
 * end. Until the toolbar is built, button changes have no effect.
 */
#include "app/shell.h"

#include "app/editing.h"
#include "app/pickers.h"
#include "app/plan_view.h"
#include "app/scene_view.h"
#include "app/text_input.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "model/box.h"
#include "model/floorplan.h"
#include "model/wall.h"
#include "ui/help_view.h"
#include "ui/project_browser.h"

namespace korvane::app {

// Both are defined here and not in the header because Shell holds unique_ptrs to types the header
// only declares; destroying those needs the complete types, which this file's includes bring in.
Shell::Shell() = default;
Shell::~Shell() = default;

Shell& shell() {
  static Shell instance;
  return instance;
}

// Puts the text on one line: a trailing newline is taken off before the file name is added, so
// "bad value\n" with file "a.txt" prints as "bad value (a.txt)". An empty message without a file
// prints nothing.
void end_fatally(const std::string& message, const std::string& file, FILE* stream) {
  std::string line = message;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  if (!file.empty()) line += " (" + file + ")";
  if (!line.empty()) line += '\n';
  // std::_Exit is not required to flush stdio buffers, so both streams are flushed by hand or
  // pending output, traces included, could be lost.
  std::fflush(stdout);
  std::fputs(line.c_str(), stream);
  std::fflush(stream);
  std::_Exit(1);
}

std::string window_title(const Project* project) {
  std::string title = "Korvane";
  if (project != nullptr) title += " - " + project->description;
  constexpr size_t kLimit = 127;
  if (title.size() > kLimit) {
    // title[cut] is the first byte to be dropped. If a two-byte character fills bytes 126 and 127,
    // byte 127 is a continuation byte, so cut moves to 126 and the whole character goes, leaving
    // 126 bytes.
    size_t cut = kLimit;
    // Never end inside a multi-byte character: back up to its lead byte.
    while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xc0) == 0x80) --cut;
    title.resize(cut);
  }
  return title;
}

namespace {

void show(Shell& s, int id, bool visible) {
  ui::Button* b = s.toolbar ? s.toolbar->button(id) : nullptr;
  if (b == nullptr) return;
  if (visible) {
    b->show();
  } else {
    b->hide();
  }
}

// Needs the ids from `from` to `to` to be consecutive. The callers pass min_minus to info or swap,
// so build_toolbar must go on creating those buttons one after another, in that order and in the
// same group.
void show_range(Shell& s, int from, int to, bool visible) {
  for (int id = from; id <= to; ++id) show(s, id, visible);
}

const Box* selected_box(const Shell& s) {
  if (!s.open.scene || s.open.selected_box == kNoIndex) return nullptr;
  return s.open.scene->object_at(s.open.selected_box);
}

// The gizmo fields are derived from the state, the selection and the edit mode, so this has to run
// again after a change to any of the three.
void update_gizmo(Shell& s) {
  const Box* box = selected_box(s);
  s.edit.gizmo_shown =
      s.ui_state == UiState::kEditing && box != nullptr &&
      !(box->kind == ObjectKind::kReceiver && s.open.edit_mode == EditMode::kResize);
  s.edit.rotate_gizmo = s.open.edit_mode == EditMode::kRotate ? 1 : 0;
}

// Fades the sky and the editing look out when leaving the editing state.
void leave_editing(Shell& s) {
  // Runs while s.ui_state still holds the old state; the gizmo goes all the same, because no box
  // is selected any more.
  select(s, kNoIndex, kNoIndex);
  if (!s.edit.visuals_faded && s.scene_view) s.scene_view->edit_visuals(false);
  s.edit.visuals_faded = true;
  if (!s.open.scene) return;
  // Records just the floor plans that were visible, so one that was already hidden stays hidden on
  // the return to editing. A later move between states 1 to 3 finds none visible and keeps the
  // list from the first.
  for (uint32_t i = 0; i < s.open.scene->objects.size(); ++i) {
    Box& b = *s.open.scene->objects[i];
    if (b.kind != ObjectKind::kFloorplan || !b.visible) continue;
    b.visible = false;
    s.edit.floorplan_hidden_by_state = true;
    s.edit.floorplans_hidden_by_state.push_back(i);
  }
}

void common_tail(Shell& s) {
  const ToolbarIds& i = s.ids;
  for (int id : {i.trash, i.floor_set, i.add, i.floorplan, i.texture, i.report}) show(s, id, false);
  show_range(s, i.min_minus, i.swap, false);
}

}  // namespace

// Looks at the selection and not at the user-interface state; states 1 to 3 rely on leave_editing
// having cleared the selection before their own buttons are set.
void update_selection_buttons(Shell& s) {
  const Box* box = selected_box(s);
  const bool wall = box != nullptr && box->kind == ObjectKind::kWall;
  const bool floorplan = box != nullptr && box->kind == ObjectKind::kFloorplan;
  const bool access_point = box != nullptr && box->kind == ObjectKind::kAccessPoint;
  show(s, s.ids.trash, wall || floorplan || access_point);
  show(s, s.ids.floor_set, wall);
  bool textured = false;
  // The cast is valid only because `wall` has confirmed the kind.
  if (wall) textured = static_cast<const Wall*>(box)->separating_floors != 0;
  show(s, s.ids.texture, textured && !s.panels[kTexturePicker].open());
  if (s.pickers) s.pickers->selection_changed();
  if (s.toolbar) s.toolbar->set_icon(s.ids.zoom, s.open.overview ? kIconZoomOut : kIconZoomIn);
}

// The opening comes before the object, and both are uint32_t, so swapped arguments would compile.
// Selecting the same object and opening again steps to the next edit mode; another opening of the
// same object, or a new object, keeps the mode. Clearing the selection leaves the mode as it was.
void select(Shell& s, uint32_t opening, uint32_t object) {
  OpenProject& o = s.open;
  if (object == kNoIndex) {
    o.selected_box = kNoIndex;
    o.selected_hole = kNoIndex;
    o.overview = true;
  } else if (object == o.selected_box) {
    if (opening == o.selected_hole) {
      o.edit_mode = next_edit_mode(o.edit_mode);
    } else {
      o.overview = false;
    }
    o.selected_hole = opening;
  } else {
    o.selected_box = object;
    o.selected_hole = opening;
    o.overview = false;
  }
  const Box* box = selected_box(s);
  // Transmitters and access points have no resize mode here. The mode may come from the step above
  // or be left from an earlier object, so the check follows both paths.
  if (box != nullptr &&
      (box->kind == ObjectKind::kTransmitter || box->kind == ObjectKind::kAccessPoint) &&
      o.edit_mode == EditMode::kResize)
    o.edit_mode = EditMode::kMove;
  if (s.scene_view) s.scene_view->selection_changed(o.selected_box, o.selected_hole != kNoIndex);
  update_gizmo(s);
  update_selection_buttons(s);
  if (s.fixed.trace) {
    std::printf("trace: select object %u opening %u mode %d\n", o.selected_box, o.selected_hole,
                static_cast<int>(o.edit_mode));
  }
}

// Takes the state as an argument because set_ui_state calls it before storing the new one. It
// reads the panel slots, so a closing panel must empty its slot first. kMaterials falls to the
// default and hides all four buttons.
void show_main_buttons(Shell& s, UiState state) {
  const ToolbarIds& i = s.ids;
  const bool project_browser = s.panels[kProjectBrowser].open();
  bool projects = false, others = false;
  switch (state) {
    case UiState::kEditing:
      projects = others = !project_browser && !s.panels[kTexturePicker].open();
      break;
    case UiState::kSignals:
      projects = others = !project_browser && !s.panels[kSnapshotBrowser].open();
      break;
    case UiState::kSettings:
      projects = others = true;
      break;
    case UiState::kNoProject:
      projects = !project_browser;
      break;
    default:
      break;
  }
  show(s, i.projects, projects);
  show(s, i.units, projects);
  show(s, i.materials, others);
  show(s, i.signals, others);
  if (s.fixed.trace) std::printf("trace: main buttons %d %d\n", projects ? 1 : 0, others ? 1 : 0);
}

void set_ui_state(Shell& s, UiState state) {
  const ToolbarIds& i = s.ids;
  // The range test depends on the numbering of UiState. It comes before the switch because
  // clearing the selection changes buttons too, and the new state's choices must come last.
  if (state >= UiState::kMaterials && state <= UiState::kSettings) leave_editing(s);
  switch (state) {
    case UiState::kEditing: {
      update_selection_buttons(s);
      show_main_buttons(s, state);
      show(s, i.power, false);
      show(s, i.report, false);
      for (int id : {i.tips, i.floorplan, i.add, i.floor4, i.floor3, i.floor2, i.floor1, i.view_3d,
                     i.view_side, i.view_top, i.zoom})
        show(s, id, true);
      show_range(s, i.min_minus, i.swap, false);
      if (s.edit.floorplan_hidden_by_state && s.open.scene) {
        for (uint32_t index : s.edit.floorplans_hidden_by_state) {
          // The list holds indices, not pointers, so each is looked up and its kind checked again:
          // after changes to the scene an index may name no object or one of another kind.
          Box* b = s.open.scene->object_at(index);
          if (b != nullptr && b->kind == ObjectKind::kFloorplan) b->visible = true;
        }
      }
      s.edit.floorplan_hidden_by_state = false;
      s.edit.floorplans_hidden_by_state.clear();
      if (s.edit.visuals_faded && s.scene_view) s.scene_view->edit_visuals(true);
      s.edit.visuals_faded = false;
      break;
    }
    case UiState::kMaterials:
      show(s, i.power, false);
      show(s, i.tips, true);
      show_main_buttons(s, state);
      common_tail(s);
      break;
    case UiState::kSignals: {
      show(s, i.power, true);
      show(s, i.tips, true);
      for (int id : {i.trash, i.floor_set, i.add, i.floorplan, i.texture}) show(s, id, false);
      if (s.signal.shown) {
        show_range(s, i.min_minus, i.info, true);
        // Swapping needs two different cells, both at least 1: shown 3 with previous 5 shows the
        // button, while previous -1 or 3 hides it. The signal fields must therefore be set before
        // this state is entered.
        show(s, i.swap,
             s.signal.shown_cell >= 1 && s.signal.previous_cell >= 1 &&
                 s.signal.shown_cell != s.signal.previous_cell);
        show(s, i.report, s.signal.shown_cell >= 1);
      } else {
        show_range(s, i.min_minus, i.swap, false);
        show(s, i.report, false);
      }
      show_main_buttons(s, state);
      break;
    }
    case UiState::kSettings:
      show(s, i.power, false);
      show(s, i.tips, true);
      show_main_buttons(s, state);
      common_tail(s);
      break;
    case UiState::kNoProject:
      // Hides every button, including the zoom, view and floor buttons, which only the kEditing
      // case shows again.
      if (s.toolbar) {
        for (const auto* group : {&s.toolbar->left(), &s.toolbar->right()})
          for (const auto& e : *group) e.button->hide();
      }
      show(s, i.tips, true);
      show_main_buttons(s, state);
      // The recorded indices belong to the project that was open; kept, they could make floor
      // plans of the next one visible.
      s.edit.floorplan_hidden_by_state = false;
      s.edit.floorplans_hidden_by_state.clear();
      break;
    default:
      return;
  }
  // Stored before update_gizmo, which reads it. A value outside the enum returned above and
  // changed nothing.
  s.ui_state = state;
  update_gizmo(s);
  if (s.fixed.trace) std::printf("trace: state %d\n", static_cast<int>(state));
}

// `overview` says what the next press frames. After a wall is selected it is false: the first
// press fits the wall and sets it to true, the second fits the whole scene and sets it back, and
// the icon follows. Without a selection every press fits the whole scene. Walk mode ignores the
// command.
void zoom_to_fit(Shell& s) {
  render::Camera& camera = s.camera;
  if (camera.state().mode == render::kWalk || !s.open.scene) return;
  Scene& scene = *s.open.scene;
  // The present viewing direction is passed on, so the fit does not have to choose a new one.
  const Vector3d direction = camera.state().center - camera.state().eye;
  const Box* box = selected_box(s);
  if (box != nullptr && !s.open.overview) {
    Vector3d lo = box->bounds_min, hi = box->bounds_max;
    if (box->kind == ObjectKind::kWall && s.open.selected_hole != kNoIndex) {
      // If the opening is not found, the bounds of the whole wall set above stay in use.
      if (const Hole* hole = static_cast<const Wall*>(box)->opening_at(s.open.selected_hole))
        hole->world_bounds(&lo, &hi);
    }
    camera.fit_view(lo, hi, direction, 1.3);
  } else {
    Vector3d lo, hi;
    scene.visible_bounds(&lo, &hi);
    // Widens the box to take in a selected receiver, so that it is framed even where it lies
    // outside the visible bounds.
    if (box != nullptr && box->kind == ObjectKind::kReceiver) {
      lo = min(lo, box->bounds_min);
      hi = max(hi, box->bounds_max);
    }
    camera.fit_view(lo, hi, direction, camera.overview_margin());
  }
  if (box != nullptr) {
    s.open.overview = !s.open.overview;
    update_selection_buttons(s);
  }
}

void build_toolbar(Shell& s) {
  s.toolbar = std::make_unique<ui::Toolbar>(s.widgets);
  ui::Toolbar& t = *s.toolbar;
  ToolbarIds& i = s.ids;
  // Commands of features that arrive later: the button reacts and nothing else happens.
  const auto later = [] {};
  const auto add = [&t](int help, int icon, bool right, int position, bool repeat,
                        ui::Toolbar::Command command) {
    const int index = t.add_button(help, icon, right, position, repeat, std::move(command));
    // The offset keeps the two groups' ids apart: index 0 is id 0 on the left and 1024 on the
    // right.
    return right ? index + ui::kRightGroupId : index;
  };
  // The commands outlive this call, so they capture a pointer to the shell, which owns the
  // toolbar, and not the local references.
  Shell* shell = &s;
  i.projects = add(1, kIconOrganize, false, 0, false, later);
  i.units = add(2, kIconMeter, false, 1, false, later);
  i.materials = add(14, kIconMaterial, false, 2, false, later);
  i.signals = add(3, kIconSignal, false, 3, false, later);
  i.min_minus = add(0, kIconMinus, false, 4, true, later);
  i.min_label = add(24, kIconMin, false, 5, false, nullptr);
  i.min_plus = add(0, kIconPlus, false, 6, true, later);
  i.max_minus = add(0, kIconMinus, false, 7, true, later);
  i.max_label = add(23, kIconMax, false, 8, false, nullptr);
  i.max_plus = add(0, kIconPlus, false, 9, true, later);
  i.contours = add(22, kIconContour, false, 10, false, later);
  i.info = add(16, kIconInfo, false, 11, false, later);
  i.swap = add(29, kIconSwap, false, 12, false, later);
  i.zoom = add(8, kIconZoomOut, true, 0, false, [shell] { zoom_to_fit(*shell); });
  i.view_3d = add(0, kIconView3d, true, 1, false, [shell] { shell->camera.view_3d(); });
  i.view_side = add(0, kIconViewSide, true, 2, false, [shell] { shell->camera.view_side(); });
  i.view_top = add(7, kIconViewTop, true, 3, false, [shell] { shell->camera.view_top(); });
  i.floor4 = add(0, kIconFloor4, true, 5, false, later);
  i.floor3 = add(0, kIconFloor3, true, 6, false, later);
  i.floor2 = add(0, kIconFloor2, true, 7, false, later);
  i.floor1 = add(5, kIconFloor1, true, 8, false, later);
  i.report = add(38, kIconReport, true, 9, false, later);
  i.floorplan = add(13, kIconFloorplan, true, 13, false, later);
  i.floor_set = add(6, kIconFloorSet, true, 10, false, later);
  i.texture = add(32, kIconTexture, true, 11, false, later);
  // Shares position 11 with the texture button. set_ui_state hides power while editing and texture
  // in the other states, so the two do not appear together.
  i.power = add(36, kIconPower, true, 11, false, later);
  i.tips = add(0, kIconTips, true, 12, false, later);
  i.add = add(12, kIconAdd, true, 14, false, later);
  i.trash = add(4, kIconTrash, true, 15, false, later);
}

}  // namespace korvane::app

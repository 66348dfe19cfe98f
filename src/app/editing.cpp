/*
 * Turns toolbar commands, keys, the arrow pad and mouse drags into changes of the open scene, and
 * keeps the undo history of those changes. A command first checks that editing is allowed, then
 * calls sync_history so the history starts from the state before the change, and then asks a
 * question or changes the scene at once. Answers to questions arrive later through a deferred
 * call, so they test the state again before they touch anything. After a change, refresh marks the
 * scene modified and asks for a redraw, and building_changed commits the whole state as text. Undo
 * and redo run the other way: restore writes a stored state back into the scene, the project and
 * the floor-plan picture files.
 */
#include "app/editing.h"

#include <GL/glew.h>
// GLEW first.
#include <GL/freeglut.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <type_traits>

#include "app/access_points.h"
#include "app/calculation_control.h"
#include "app/scene_view.h"
#include "app/shell.h"
#include "model/box.h"
#include "model/floorplan.h"
#include "model/scene.h"
#include "model/wall.h"
#include "platform/atomic_file.h"
#include "render/image.h"
#include "render/plan_picture.h"
#include "render/text.h"
#include "ui/edit_values.h"
#include "ui/plan_geometry.h"

namespace korvane::app {
namespace {

// The editing state, and its side of EditingFeature.
struct Editing final : EditingFeature {
  explicit Editing(Shell& s) : shell(s) {}

  bool key(unsigned char key, int modifiers) override;
  bool special_key(int key) override;
  // True while one of the three dialog objects exists. The settings dialog is not among them, so
  // dialog_open also looks at the panels.
  bool dialog_up() const override { return confirm || choice || input; }
  void draw_overlay() override;
  void draw_overlay_identifiers() override;
  void edit_value(int label) override;

  // The shell owns this object through s.editing, so the shell has to outlive it.
  Shell& shell;

  // At most one of these three is set: the ask functions return early while any dialog is open,
  // and finish_dialog empties the slot before the answer runs.
  std::unique_ptr<ui::ConfirmGL> confirm;
  std::unique_ptr<ui::ChoiceGL> choice;
  std::unique_ptr<ui::InputGL> input;

  // Each step is a complete EditState, not a difference, so restoring one needs no other step.
  EditHistory history;
  // The open project and scene the history belongs to (another project, or the same one opened
  // again, starts a new history).
  const void* history_scene = nullptr;
  // These two pointers are only compared, never followed, so it does no harm when the project they
  // came from is already closed.
  const void* history_project = nullptr;
  int32_t history_index = -1;
  // Each floor's floor-plan picture's bytes while the scene has its floor plan (shared with the
  // history).
  std::array<std::shared_ptr<const std::vector<unsigned char>>, 4> floorplan_pictures;

  // The arrow pad's snapping for the current selection, and whether a held arrow changed
  // anything since it was pressed (one undo step per hold).
  ui::PadSnaps snaps;
  // The object and opening that `snaps` belongs to. step_action starts with fresh snaps as soon as
  // either differs from the selection.
  uint32_t snaps_object = kNoIndex;
  uint32_t snaps_opening = kNoIndex;
  bool pad_changed = false;
  // A number of the move gizmo held with the mouse: the selection follows the pointer along
  // that number's direction (one undo step per drag).
  ui::HandleDrag handle_drag;
  // Set once the drag has really moved something. Without it gizmo_release records nothing, so a
  // plain press on a number leaves the history alone.
  bool handle_moved = false;

  // The overlay of the selected object and the arrow pad.
  std::unique_ptr<ui::BoxSelectionGL> overlay;
  // The pad's callback runs step_action, which reaches back into this object through the shell.
  std::unique_ptr<ui::Arrows> arrows;

  // The open-file dialog's child process while it runs.
  std::unique_ptr<FileDialogProcess> file_dialog;
  // Counts the dialogs started. Each poll timer carries the number of its own dialog, so a timer
  // left over from an earlier one does nothing.
  int file_dialog_generation = 0;
  int32_t file_dialog_floor = 0;  // the floor whose picture the dialog asks for
};

// The editing state when it exists.
Editing* mine(Shell& s) {
  // The cast holds because install_editing stores an Editing here. A null pointer stays null, so
  // callers can test the result.
  return static_cast<Editing*>(s.editing.get());
}
const Editing* mine(const Shell& s) {
  return static_cast<const Editing*>(s.editing.get());
}

// Control codes for Ctrl with a letter follow the letter's place in the alphabet: Y is 25 and Z is
// 26. editing_key accepts these codes as well as the plain letter with the Ctrl flag.
constexpr unsigned char kCtrlY = 25;
constexpr unsigned char kCtrlZ = 26;
constexpr unsigned char kDeleteKey = 127;

ui::DialogResources dialog_resources(Shell& s) {
  return {&s.fixed.programs, &s.fixed.arrays, s.fixed.texture_cache.get()};
}

// Null without an open project, and also when the open project has no scene.
Scene* scene_of(Shell& s) {
  return s.open.is_open() ? s.open.scene.get() : nullptr;
}

bool use_inches(const Shell& s) {
  return s.fixed.config.settings.use_inches != 0;
}

void trace(const Shell& s, const char* what) {
  if (s.fixed.trace) std::printf("trace: edit %s\n", what);
}

// A command changes the building only in the editing state, with a project open and no
// calculation running.
bool may_edit(const Shell& s) {
  // An open dialog does not count here, because the dialogs' own answers use this test too.
  // Commands that must not run behind a dialog check dialog_open themselves.
  return s.open.is_open() && s.open.scene && !s.signal.calculation_running &&
         s.ui_state == UiState::kEditing;
}

// Null means the file could not be opened. An empty file gives an empty vector instead, so the two
// cases stay distinct.
std::shared_ptr<const std::vector<unsigned char>> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  auto bytes = std::make_shared<std::vector<unsigned char>>(std::istreambuf_iterator<char>(in),
                                                            std::istreambuf_iterator<char>());
  return bytes;
}

// Folder and file name are joined as they are, so the separator has to be part of one of them.
std::string floorplan_path(const Shell& s, int32_t floor = 0) {
  return s.fixed.user_folder + s.open.project->floorplan_file(floor);
}

// Builds the state that the history stores. The pictures come from the floorplan_pictures array,
// not from disk, so code that changes a picture file has to update that array before it calls
// building_changed. Only the pointers are copied, so a step does not duplicate the picture's
// bytes.
EditState current_state(Shell& s) {
  EditState state;
  scene_text(*s.open.scene, state.scene);
  state.project = project_edit_text(s.open.project->model);
  for (int32_t f = 0; f < 4; ++f) {
    if (s.open.scene->floorplan_on(f) != kNoIndex)
      state.floorplan_pictures[static_cast<size_t>(f)] =
          mine(s)->floorplan_pictures[static_cast<size_t>(f)];
  }
  return state;
}

// A newly opened project starts a new history.
void sync_history(Shell& s) {
  // Cheap when nothing changed, so commands, building_changed and even the drawing call it freely.
  // It has to run before a change: when the history is started anew, the scene as it is at that
  // moment becomes the starting state.
  Editing& e = *mine(s);
  Scene* scene = scene_of(s);
  const void* project = s.open.project;
  if (scene == e.history_scene && project == e.history_project && s.open.index == e.history_index)
    return;
  e.history_scene = scene;
  e.history_project = project;
  e.history_index = s.open.index;
  // The steps and pictures of the previous project go first, also when no scene is open now; then
  // the history simply stays empty.
  e.history.clear();
  for (auto& picture : e.floorplan_pictures) picture.reset();
  if (scene == nullptr) return;
  // The floor buttons show the floors of the project just opened.
  update_floor_icons(s);
  for (int32_t f = 0; f < 4; ++f) {
    if (scene->floorplan_on(f) != kNoIndex)
      e.floorplan_pictures[static_cast<size_t>(f)] = read_bytes(floorplan_path(s, f));
  }
  // The loop above has to come first, because current_state takes the pictures from the array it
  // fills.
  e.history.reset(current_state(s));
}

// Follows every change of the scene but records nothing; the callers do that with
// building_changed. Held arrows and drags pass `whole_scene` as false while they move and true
// once at the end.
void refresh(Shell& s, bool whole_scene) {
  s.edit.scene_modified = true;
  if (s.editing && mine(s)->overlay) mine(s)->overlay->mark_dirty();
  if (s.scene_view) s.scene_view->scene_edited(whole_scene);
  s.request_redraw();
}

// Emptying the panel drops the drawing and key functions that refer to the dialog. The mouse press
// and capture are forgotten with it, since they could still lead to a dialog that is about to be
// deleted.
void close_dialog(Shell& s, PanelSlot slot) {
  s.panels[slot] = Panel{};
  s.input.press_valid = false;
  s.input.captured = nullptr;
}

// The dialog's answer: the dialog goes away at once (it is deleted from a timer, never inside
// its own handler) and the answer runs 1 ms later.
template <typename Dialog>
void finish_dialog(Shell& s, std::unique_ptr<Dialog>& slot, PanelSlot panel,
                   std::function<void()> then) {
  close_dialog(s, panel);
  if (s.fixed.trace) std::printf("trace: dialog closed\n");
  // The dialog has to outlive this call, because its own handler is still running further up the
  // stack. A shared_ptr takes it over from the slot and, unlike a captured unique_ptr, keeps the
  // lambda below copyable.
  std::shared_ptr<Dialog> gone(slot.release());
  s.defer([gone, then = std::move(then)]() mutable {
    // The dialog is destroyed before the answer runs. Panel and slot are empty by then as well, so
    // the answer can open the next question, as ask_power does after an unreadable value.
    gone.reset();
    if (then) then();
  });
  s.request_redraw();
}

// The panel's functions hold the dialog by reference and do not own it. The panel therefore has to
// be emptied before the dialog is destroyed, which finish_dialog and remove_editing both do.
template <typename Dialog>
void show_dialog(Shell& s, Dialog& dialog, PanelSlot panel) {
  Panel p;
  p.responder = &dialog;
  Shell* shell = &s;
  p.draw = [shell, &dialog] {
    // The size is set again at each drawing, so the dialog follows a window that was resized while
    // it was open.
    dialog.resize(shell->width, shell->height);
    dialog.draw(dialog_resources(*shell));
  };
  // A question takes every key while it is open: typing never reaches another command.
  p.key = [&dialog](unsigned char key) {
    dialog.keyboard(key);
    return true;
  };
  p.text = [&dialog](const std::string& text) {
    dialog.text(text);
    return true;
  };
  s.panels[panel] = std::move(p);
  if (s.fixed.trace) {
    std::printf("trace: dialog %s\n", panel == kConfirmDialog  ? "confirm"
                                      : panel == kChoiceDialog ? "choice"
                                                               : "input");
    // Where the buttons stand and how wide their captions are, for tests.
    if constexpr (std::is_same_v<Dialog, ui::ChoiceGL>) {
      for (int i = 0; i < dialog.count(); ++i) {
        const ui::PixelRect r = dialog.button(i);
        std::printf(
            "trace: dialog button %d x %d width %d caption %d\n", i, r.x, r.width,
            render::label_text_width(dialog.caption(i), ui::dialog_layout::kCaptionFont, "Arial"));
      }
    } else if constexpr (std::is_same_v<Dialog, ui::ConfirmGL>) {
      const ui::PixelRect r = dialog.button();
      std::printf("trace: dialog button 0 x %d width %d caption %d\n", r.x, r.width,
                  dialog.caption_width());
    }
  }
  s.request_redraw();
}

// The pointer may not survive a change of the scene. Code that runs later, such as a dialog's
// answer, keeps the index and looks the object up again.
Box* selected(Shell& s) {
  Scene* scene = scene_of(s);
  return scene != nullptr ? scene->object_at(s.open.selected_box) : nullptr;
}

// Bundles what the edit routines need to know about the selection. The view codes are those stored
// when the overlay was last drawn, so a step or a typed value acts on the faces and edge the user
// sees; draw_selection_overlay writes the three entries in this same order.
ui::EditTarget edit_target(Shell& s) {
  ui::EditTarget t;
  t.object = s.open.selected_box;
  t.opening = s.open.selected_hole;
  t.mode = s.open.edit_mode;
  t.codes.face = s.edit.view_codes[0];
  t.codes.world_face = s.edit.view_codes[1];
  t.codes.edge = s.edit.view_codes[2];
  return t;
}

// The end of every command that adds an object: select it; the first object of a new
// building starts in resize mode.
void select_new_object(Shell& s, uint32_t index) {
  select(s, kNoIndex, index);
  if (s.open.scene->size() == 3 + s.open.scene->access_point_count()) {
    s.open.edit_mode = EditMode::kRotate;
    select(s, kNoIndex, index);
  }
}

// An index of kNoIndex means that nothing was added, and then selection, picture and history stay
// as they were.
void after_add(Shell& s, uint32_t index) {
  if (index == kNoIndex) return;
  refresh(s, true);
  select_new_object(s, index);
  building_changed(s);
}

void add_opening_command(Shell& s, bool copy) {
  const uint32_t wall = s.open.selected_box;
  // Passing kNoIndex asks for a new hole, while the selected hole's index asks for a copy of it in
  // the same wall.
  const uint32_t hole =
      ui::add_opening(*s.open.scene, wall, copy ? s.open.selected_hole : kNoIndex);
  if (hole == kNoIndex) return;
  refresh(s, true);
  select(s, kNoIndex, kNoIndex);
  select(s, hole, wall);
  building_changed(s);
}

void filling_command(Shell& s, bool glass) {
  // The filling becomes an object of its own, so afterwards it is selected as an object and the
  // opening is no longer selected.
  const uint32_t index = ui::insert_filling(*s.open.scene, s.open.selected_box,
                                            s.open.selected_hole, glass, use_inches(s));
  if (index == kNoIndex) return;
  refresh(s, true);
  select(s, kNoIndex, index);
  building_changed(s);
}

void restore(Shell& s, const EditState& state) {
  Scene& scene = *s.open.scene;
  // The selection holds indices into the scene that is about to be replaced, so it is cleared
  // before the text is read.
  select(s, kNoIndex, kNoIndex);
  const SceneReadResult read = restore_scene_text(scene, state.scene);
  // A scene text that does not read is reported and the rest still runs, so project data, pictures
  // and redraw follow in either case.
  if (!read.ok()) std::fputs(read.message.c_str(), stdout);
  restore_project_edit_text(scene, state.project);
  // The access points' antennas as the restored network has them, even from a text that did
  // not read (the scene's text took them away with the building).
  scene.sync_access_points();
  update_floor_icons(s);
  Editing& e = *mine(s);
  for (int32_t f = 0; f < 4; ++f) {
    // The pointers are compared, not the bytes. Steps that did not touch a picture share one
    // buffer, so moving a wall and undoing it writes no picture file.
    const auto& wanted = state.floorplan_pictures[static_cast<size_t>(f)];
    auto& kept = e.floorplan_pictures[static_cast<size_t>(f)];
    const std::string picture = floorplan_path(s, f);
    if (wanted && wanted != kept) {
      const std::string_view data(reinterpret_cast<const char*>(wanted->data()), wanted->size());
      if (!atomic_write_file(picture, data)) {
        std::printf("Floor-plan picture cannot be written: (%s)\n", picture.c_str());
      }
    } else if (!wanted && kept) {
      // The restored state has no floor plan on this floor, so its file goes. The bytes live on in
      // the steps that still refer to them, and a later undo or redo can write the file again.
      std::remove(picture.c_str());
    }
    kept = wanted;
  }
  // There is no building_changed after this: the state came out of the history, and walk_history
  // has already moved to it.
  refresh(s, true);
}

// Looks at the dialog's process without waiting for it, and sets a new 100 ms timer for itself
// until the process has ended.
void poll_file_dialog(Shell& s, int generation) {
  Editing* e = mine(s);
  // The timer can fire after editing was removed, after the dialog was dropped or after a newer
  // one was started. In each case this chain of timers ends here.
  if (e == nullptr || !e->file_dialog || generation != e->file_dialog_generation) return;
  const auto status = e->file_dialog->poll();
  if (status == FileDialogProcess::Status::kRunning) {
    s.widgets.timer(100, [&s, generation] { poll_file_dialog(s, generation); });
    return;
  }
  // The path is copied out now, because the process object is destroyed before the path is used.
  const std::string path = e->file_dialog->path();
  if (status == FileDialogProcess::Status::kFailed) {
    std::printf("File dialog failed: %s\n", e->file_dialog->error().c_str());
  }
  e->file_dialog.reset();
  // The window stayed usable while the dialog ran, so editing may no longer be allowed, for
  // example because a calculation was started. The chosen picture is then dropped.
  if (status == FileDialogProcess::Status::kChosen && may_edit(s)) {
    place_floorplan_picture(s, path, e->file_dialog_floor);
  }
}

}  // namespace

void install_editing(Shell& s) {
  s.editing = std::make_unique<Editing>(s);
  Shell* shell = &s;
  // s.editing is set before this, because the callback and the panel below find their data through
  // it.
  mine(s)->arrows = std::make_unique<ui::Arrows>(
      s.widgets, [shell](int arrow, double step) { step_action(*shell, arrow, step); });
  Panel gizmo;
  gizmo.responder = mine(s)->arrows.get();
  gizmo.draw = [shell] {
    ui::Arrows& arrows = *mine(*shell)->arrows;
    // The pad is hidden behind any open dialog and comes back by itself at the next drawing after
    // the dialog closed.
    if (shell->edit.gizmo_shown && !dialog_open(*shell)) {
      arrows.show();
    } else {
      arrows.hide();
    }
    arrows.set_mode(shell->edit.rotate_gizmo != 0 ? 1 : 0);
    arrows.draw();
  };
  // The arrow keys nudge the selection through the same routine.
  gizmo.special_key = [shell](int key) {
    // Keys 0 to 3 become the pad's arrow codes 100 to 103, so key 2 acts as arrow 102. Other keys
    // are ignored.
    if (key >= 0 && key <= 3) step_action(*shell, 100 + key, ui::Arrows::kFirstStep);
  };
  // Releasing the key sends a step of 0, which step_action takes as the end of the hold and uses
  // to record the undo step.
  gizmo.special_key_up = [shell](int key) {
    if (key >= 0 && key <= 3) step_action(*shell, 100 + key, 0);
  };
  s.panels[kGizmo] = std::move(gizmo);
  // Without a toolbar the pad and the keys still work; only the buttons are not connected.
  if (!s.toolbar) return;
  ui::Toolbar& t = *s.toolbar;
  Shell* p = &s;
  t.set_command(s.ids.add, [p] { add_command(*p); });
  t.set_command(s.ids.trash, [p] { delete_command(*p); });
  t.set_command(s.ids.units, [p] { units_command(*p); });
  update_units_icon(s);
  t.set_command(s.ids.floor_set, [p] { floor_tag_command(*p); });
  t.set_command(s.ids.floorplan, [p] { floorplan_command(*p); });
  t.set_command(s.ids.power, [p] { power_command(*p); });
  // The buttons are numbered from 1, the floors in the code from 0, so the button of floor 4
  // toggles index 3.
  t.set_command(s.ids.floor4, [p] { floor_toggle(*p, 3); });
  t.set_command(s.ids.floor3, [p] { floor_toggle(*p, 2); });
  t.set_command(s.ids.floor2, [p] { floor_toggle(*p, 1); });
  t.set_command(s.ids.floor1, [p] { floor_toggle(*p, 0); });
}

void remove_editing(Shell& s) {
  // The panels hold pointers into the Editing object, so they are emptied before it is deleted.
  for (PanelSlot slot : {kConfirmDialog, kChoiceDialog, kInputDialog, kGizmo})
    s.panels[slot] = Panel{};
  s.editing.reset();
}

// Checks both the panels and the dialog objects. The settings dialog shows only as a panel, since
// no Editing member holds it.
bool dialog_open(const Shell& s) {
  for (PanelSlot slot : {kInputDialog, kSettingsDialog, kChoiceDialog, kConfirmDialog}) {
    if (s.panels[slot].open()) return true;
  }
  return s.editing && s.editing->dialog_up();
}

namespace {

// Returns true when the key was used up here. The Delete, undo and redo keys count as used even
// when there was nothing to delete or to step to.
bool editing_key(Shell& s, unsigned char key, int modifiers) {
  if (!s.editing) return false;
  Editing& e = *mine(s);
  // An open dialog takes every key, so typing never reaches the other commands.
  if (e.input) {
    e.input->keyboard(key);
    s.request_redraw();
    return true;
  }
  if (e.choice || e.confirm) {
    // A key can answer the dialog, and finish_dialog then empties the slot during this call. Each
    // pointer is therefore tested right before its use and not touched afterwards.
    if (e.choice) e.choice->keyboard(key);
    if (e.confirm) e.confirm->keyboard(key);
    s.request_redraw();
    return true;
  }
  const bool ctrl = (modifiers & GLUT_ACTIVE_CTRL) != 0;
  const bool shift = (modifiers & GLUT_ACTIVE_SHIFT) != 0;
  if (key == kDeleteKey) {
    delete_command(s);
    return true;
  }
  if ((key == kCtrlZ || (ctrl && (key == 'z' || key == 'Z'))) && !shift) {
    undo(s);
    return true;
  }
  // Redo has two forms: Ctrl+Y, and Ctrl+Z with Shift. Code 26 alone is an undo, while code 26
  // with Shift falls past the test above and ends up here.
  if (key == kCtrlY || (ctrl && (key == 'y' || key == 'Y')) ||
      ((key == kCtrlZ || (ctrl && (key == 'z' || key == 'Z'))) && shift)) {
    redo(s);
    return true;
  }
  return false;
}

bool editing_special_key(Shell& s, int key) {
  if (!s.editing) return false;
  if (mine(s)->input) {
    mine(s)->input->special(key);
    s.request_redraw();
    return true;
  }
  // Only the input dialog makes use of special keys. With any other dialog open the key is still
  // reported as taken, so it is not meant for the selection behind it.
  return dialog_open(s);
}

}  // namespace

// Needs s.editing. If another dialog is already open, the question is dropped and `answer` is
// never called, so callers must not rely on getting one. The callers here take 1 as a yes.
void ask_confirm(Shell& s, const std::string& message, const std::string& caption,
                 std::function<void(int)> answer) {
  Editing& e = *mine(s);
  if (dialog_open(s)) return;
  Shell* p = &s;
  e.confirm = std::make_unique<ui::ConfirmGL>(
      message, caption, s.width, s.height, [p, answer](int accepted) {
        // The slot is found again through the shell, and the answer is copied into the deferred
        // call because the dialog that holds this handler is deleted first.
        finish_dialog(*p, mine(*p)->confirm, kConfirmDialog,
                      [answer, accepted] { answer(accepted); });
      });
  show_dialog(s, *e.confirm, kConfirmDialog);
}

// `answer` receives the index of the chosen caption; the callers ignore a negative one. A `marked`
// of 0 or more gives that option `marked_description` in place of its own, and -1 marks none. Like
// ask_confirm, it does nothing while a dialog is open.
void ask_choice(Shell& s, const std::vector<std::string>& captions,
                const std::vector<std::string>& descriptions, int marked,
                const std::string& marked_description, std::function<void(int)> answer) {
  Editing& e = *mine(s);
  if (dialog_open(s)) return;
  Shell* p = &s;
  e.choice = std::make_unique<ui::ChoiceGL>(
      captions, descriptions, s.width, s.height, [p, answer](int option) {
        finish_dialog(*p, mine(*p)->choice, kChoiceDialog, [answer, option] { answer(option); });
      });
  if (marked >= 0) e.choice->set_description(marked, marked_description);
  show_dialog(s, *e.choice, kChoiceDialog);
}

void ask_input(Shell& s, const std::string& initial, const std::string& prompt,
               std::function<void(int, const std::string&)> answer) {
  Editing& e = *mine(s);
  if (dialog_open(s)) return;
  Shell* p = &s;
  e.input = std::make_unique<ui::InputGL>(
      initial, prompt, s.width, s.height, [p, answer](int accepted, const std::string& value) {
        // `value` is captured as a copy, since the reference may point into the dialog, which is
        // gone when the answer runs.
        finish_dialog(*p, mine(*p)->input, kInputDialog,
                      [answer, accepted, value] { answer(accepted, value); });
      });
  show_dialog(s, *e.input, kInputDialog);
}

// For code that changes the building by other ways than the commands here: call it first, change
// the scene only when it returns true, then call building_changed. It makes sure the history holds
// the state before the change.
bool edit_starting(Shell& s) {
  if (!s.editing || !may_edit(s) || dialog_open(s)) return false;
  sync_history(s);
  return true;
}

// Commits the current state as a step. Callers sync the history before their change; if that were
// left to the call in here, a freshly opened project would start its history with the change
// already made, and it could not be undone.
void building_changed(Shell& s) {
  if (!s.editing || !scene_of(s)) return;
  sync_history(s);
  if (mine(s)->history.commit(current_state(s))) trace(s, "recorded");
}

namespace {

// One step back or forward in the history.
bool walk_history(Shell& s, bool forward) {
  // Also in the material picker, whose assignments are steps of the history too.
  const bool materials = s.ui_state == UiState::kMaterials && s.open.is_open() && s.open.scene &&
                         !s.signal.calculation_running;
  // An open dialog blocks the step, because its answer may hold the index of an object that the
  // step would replace.
  if (!s.editing || !(may_edit(s) || materials) || dialog_open(s)) return false;
  sync_history(s);
  Editing& e = *mine(s);
  // A change made outside the commands becomes a step of its own first.
  e.history.commit(current_state(s));
  const EditState* state = forward ? e.history.redo() : e.history.undo();
  // There is no further step in this direction.
  if (state == nullptr) return false;
  restore(s, *state);
  trace(s, forward ? "redo" : "undo");
  return true;
}

}  // namespace

bool undo(Shell& s) {
  return walk_history(s, false);
}

bool redo(Shell& s) {
  return walk_history(s, true);
}

// A running calculation is asked to stop first; the command itself runs on the next press.
bool asked_to_abort(Shell& s) {
  // True tells the caller to give up this press. That holds even when another open dialog kept the
  // abort question from being asked.
  if (!s.signal.calculation_running) return false;
  if (!dialog_open(s)) ask_abort(s);
  return true;
}

bool assign_material(Shell& s, uint32_t object, int32_t code) {
  if (asked_to_abort(s) || !s.open.is_open() || !s.open.scene || dialog_open(s)) return false;
  if (s.ui_state != UiState::kEditing && s.ui_state != UiState::kMaterials) return false;
  Wall* wall = s.open.scene->wall_at(object);
  if (wall == nullptr || s.fixed.materials.material_at(code) == nullptr) return false;
  sync_history(s);
  // Assigning the material the wall already has is no change, so it makes no step and returns
  // false.
  if (wall->material == code) return false;
  wall->set_material(code);
  refresh(s, true);
  building_changed(s);
  trace(s, "material assigned");
  return true;
}

namespace {

// The selected ground slab or ceiling, when the texture commands may change it.
Wall* selected_slab(Shell& s) {
  if (asked_to_abort(s) || !may_edit(s) || dialog_open(s)) return nullptr;
  Wall* wall = s.open.scene->wall_at(s.open.selected_box);
  // A separating_floors value other than 0 is what marks a slab or ceiling; ordinary walls give
  // null, and so does a selection that is no wall.
  return wall != nullptr && wall->separating_floors != 0 ? wall : nullptr;
}

}  // namespace

bool assign_texture(Shell& s, int32_t id) {
  // A negative id is refused before selected_slab runs, so it never brings up the abort question.
  Wall* slab = id >= 0 ? selected_slab(s) : nullptr;
  const Texture* texture = s.fixed.textures.texture_by_id(id);
  if (slab == nullptr || texture == nullptr) return false;
  sync_history(s);
  // The height is compared along with the id, because scale_texture can change the height while
  // the texture stays the same. Picking the same texture again then still counts as a change.
  if (slab->texture == id && slab->tex_height == texture->tex_height) return false;
  slab->texture = id;
  slab->tex_height = texture->tex_height;
  refresh(s, false);
  building_changed(s);
  trace(s, "texture assigned");
  return true;
}

// Lets several scalings become one undo step. Calls with `record` false only change the height,
// and a last call with factor 1.0 and `record` true commits the sum of them: from a height of 2.0,
// two calls with 1.1 give 2.42, and one undo returns to 2.0.
bool scale_texture(Shell& s, double factor, bool record) {
  Wall* slab = selected_slab(s);
  if (slab == nullptr) return false;
  sync_history(s);
  if (factor != 1.0) {
    slab->tex_height *= factor;
    const auto& table = s.fixed.textures.id_table();
    // The table translates the texture's id into its place in the library; an id outside the table
    // or a negative entry means there is none. Storing the height there makes the next assignment
    // of this texture start with the scaled size.
    if (slab->texture >= 0 && static_cast<size_t>(slab->texture) < table.size() &&
        table[static_cast<size_t>(slab->texture)] >= 0) {
      s.fixed.textures.set_tex_height(table[static_cast<size_t>(slab->texture)], slab->tex_height);
    }
    refresh(s, false);
  }
  if (record) building_changed(s);
  return true;
}

// What is offered depends on the selection: new slabs and walls when no wall is selected, copying
// or filling when an opening is selected, and copying or drilling when a wall is selected without
// one.
void add_command(Shell& s) {
  if (asked_to_abort(s) || !may_edit(s) || dialog_open(s)) return;
  sync_history(s);
  const Box* box = selected(s);
  const Wall* wall =
      box != nullptr && box->kind == ObjectKind::kWall ? static_cast<const Wall*>(box) : nullptr;
  Shell* p = &s;
  if (wall == nullptr) {
    // With an access point selected (the transmitter too), a copy of it is offered as well.
    const std::optional<size_t> ap = selected_access_point(s);
    std::vector<std::string> captions = {"Add ground slab", "Add wall", "Add ceiling"};
    std::vector<std::string> descriptions = {"Ground", "Wall", "Ceiling"};
    if (ap) {
      captions.push_back("Copy AP");
      descriptions.push_back("Access point");
    }
    ask_choice(s, captions, descriptions, -1, "", [p, ap](int option) {
      // The answer runs after the dialog has closed, so the right to edit is checked again. A
      // negative option matches none of the tests below and changes nothing.
      if (!may_edit(*p)) return;
      Scene& scene = *p->open.scene;
      if (option == 0) after_add(*p, ui::add_slab(scene, false));
      if (option == 1) {
        after_add(*p, ui::add_wall(scene, p->open.selected_box, p->camera.state().eye));
      }
      if (option == 2) after_add(*p, ui::add_slab(scene, true));
      // The copy is made only when the access point selected now is the same one as when the
      // question was asked.
      if (option == 3 && ap && selected_access_point(*p) == ap) copy_access_point(*p, *ap);
    });
    return;
  }
  if (s.open.selected_hole != kNoIndex) {
    ask_choice(s, {"Copy selected opening", "Insert glass", "Insert panel"},
               {"Copy", "Glass", "Panel"}, -1, "", [p](int option) {
                 if (!may_edit(*p) || p->open.selected_hole == kNoIndex) return;
                 if (option == 0) add_opening_command(*p, true);
                 if (option == 1) filling_command(*p, true);
                 if (option == 2) filling_command(*p, false);
               });
    return;
  }
  const char* copy = wall->subtype == kSubtypeWall     ? "Copy selected wall"
                     : wall->subtype == kSubtypeWindow ? "Copy selected glass"
                     : wall->subtype == kSubtypeDoor   ? "Copy selected panel"
                                                       : nullptr;
  // A wall object of another subtype has no caption for copying, so no question is asked for it.
  if (copy == nullptr) return;
  ask_choice(s, {copy, "Drill new hole"}, {"Copy", "Hole"}, -1, "", [p](int option) {
    if (!may_edit(*p) || p->open.scene->wall_at(p->open.selected_box) == nullptr) return;
    if (option == 0) {
      after_add(*p, ui::add_wall(*p->open.scene, p->open.selected_box, p->camera.state().eye));
    }
    if (option == 1) add_opening_command(*p, false);
  });
}

void delete_command(Shell& s) {
  if (asked_to_abort(s) || !may_edit(s) || dialog_open(s)) return;
  const Box* box = selected(s);
  if (box == nullptr) return;
  sync_history(s);
  // Indices are kept for the answers, not the `box` pointer, which may no longer be valid when the
  // user replies. Each answer looks the object up again and checks its kind.
  const uint32_t object = s.open.selected_box;
  const uint32_t opening = s.open.selected_hole;
  const ObjectKind kind = box->kind;
  Shell* p = &s;
  if (kind == ObjectKind::kAccessPoint) {
    const std::optional<size_t> ap = selected_access_point(s);
    ask_confirm(s, "Delete selected access point?", "Delete", [p, ap](int yes) {
      if (yes != 1 || !may_edit(*p) || !ap || selected_access_point(*p) != ap) return;
      delete_access_point(*p, *ap);
    });
  } else if (kind == ObjectKind::kFloorplan) {
    ask_confirm(s, "Delete floor plan?", "Delete", [p, object](int yes) {
      if (yes != 1 || !may_edit(*p)) return;
      Scene& scene = *p->open.scene;
      const Box* b = scene.object_at(object);
      if (b == nullptr || b->kind != ObjectKind::kFloorplan) return;
      // The floor is read before the object is deleted, since `b` is not valid afterwards. The
      // clamp keeps it a valid index into the four pictures.
      const int32_t floor = std::clamp(b->floor, 0, 3);
      select(*p, kNoIndex, kNoIndex);
      scene.delete_object(object);
      // Only the file and the current entry go. Earlier history steps still share the bytes, so an
      // undo can write the picture back.
      std::remove(floorplan_path(*p, floor).c_str());
      mine(*p)->floorplan_pictures[static_cast<size_t>(floor)].reset();
      if (!p->fixed.store.save()) std::fputs(p->fixed.store.last_error.c_str(), stdout);
      refresh(*p, true);
      building_changed(*p);
    });
  } else if (kind == ObjectKind::kWall && opening == kNoIndex) {
    ask_confirm(s, "Delete selected object?", "Delete", [p, object](int yes) {
      if (yes != 1 || !may_edit(*p)) return;
      Scene& scene = *p->open.scene;
      const Box* b = scene.object_at(object);
      if (b == nullptr || b->kind != ObjectKind::kWall) return;
      select(*p, kNoIndex, kNoIndex);
      scene.delete_object(object);
      refresh(*p, true);
      building_changed(*p);
    });
  } else if (kind == ObjectKind::kWall) {
    ask_confirm(s, "Delete selected opening?", "Delete", [p, object, opening](int yes) {
      if (yes != 1 || !may_edit(*p)) return;
      Wall* wall = p->open.scene->wall_at(object);
      if (wall == nullptr || wall->opening_at(opening) == nullptr) return;
      select(*p, kNoIndex, kNoIndex);
      // Only the opening goes and the wall stays, so the wall is selected again afterwards. The
      // selection was cleared first because it named the hole being deleted.
      wall->delete_hole(opening);
      refresh(*p, true);
      select(*p, kNoIndex, object);
      building_changed(*p);
    });
  }
}

void update_units_icon(Shell& s) {
  if (s.toolbar) s.toolbar->set_icon(s.ids.units, use_inches(s) ? kIconMeterInches : kIconMeter);
  if (s.fixed.trace) std::printf("trace: units %s\n", use_inches(s) ? "in" : "cm");
}

void units_command(Shell& s) {
  // may_edit is not asked, so the units can be switched without an open project and in any state
  // of the window.
  if (dialog_open(s)) return;
  Shell* p = &s;
  ask_choice(s, {"Switch to", "Switch to"}, {"cm", "inch"}, use_inches(s) ? 1 : 0, "Selected units",
             [p](int option) {
               if (option < 0) return;
               // The choice goes into the configuration, which use_inches reads, and into the open
               // project if there is one; both are then saved together.
               p->fixed.config.settings.use_inches = static_cast<uint8_t>(option == 1);
               update_units_icon(*p);
               if (p->open.is_open()) p->open.project->model.use_inches = option == 1;
               if (!p->fixed.store.save()) std::fputs(p->fixed.store.last_error.c_str(), stdout);
               p->request_redraw();
             });
}

void update_floor_icons(Shell& s) {
  if (!s.toolbar || !s.open.is_open()) return;
  const auto& floors = s.open.project->floor_state();
  const int ids[4] = {s.ids.floor1, s.ids.floor2, s.ids.floor3, s.ids.floor4};
  const int shown[4] = {kIconFloor1, kIconFloor2, kIconFloor3, kIconFloor4};
  const int hidden[4] = {kIconFloor1Hidden, kIconFloor2Hidden, kIconFloor3Hidden,
                         kIconFloor4Hidden};
  // A state of 1 means the floor is hidden; any other value shows it.
  for (int i = 0; i < 4; ++i) s.toolbar->set_icon(ids[i], floors[i] == 1 ? hidden[i] : shown[i]);
}

void floor_toggle(Shell& s, int floor) {
  // The floor buttons stay up in the materials, signals and settings states: a shown map is
  // looked at floor by floor, and its snapshot keeps the floors it was last seen with.
  if (!s.open.is_open() || !s.open.scene || s.signal.calculation_running || floor < 0 || floor > 3)
    return;
  sync_history(s);
  auto& state = s.open.project->floor_state()[static_cast<size_t>(floor)];
  // Flips between 1 for hidden and 0 for shown. `state` is a reference into the project, so this
  // already changes what update_visibility_all reads next.
  state = state == 1 ? 0 : 1;
  s.open.scene->update_visibility_all();
  update_floor_icons(s);
  // The view is told directly and not through refresh, so a floor toggle does not set
  // scene_modified. The toggle still becomes a step through building_changed.
  if (s.scene_view) s.scene_view->scene_edited(true);
  s.request_redraw();
  building_changed(s);
}

void floor_tag_command(Shell& s) {
  if (!may_edit(s) || dialog_open(s)) return;
  const Box* box = selected(s);
  if (box == nullptr || box->kind != ObjectKind::kWall) return;
  sync_history(s);
  const uint32_t object = s.open.selected_box;
  Shell* p = &s;
  // The option is stored as the floor without conversion, so "Set tag 3" stores 2. In the same way
  // the wall's current floor picks the option that is marked as the current tag.
  ask_choice(s, {"Set tag 1", "Set tag 2", "Set tag 3", "Set tag 4"},
             {"Floor 1", "Floor 2", "Floor 3", "Floor 4"}, box->floor, "Current tag",
             [p, object](int option) {
               if (option < 0 || !may_edit(*p)) return;
               Wall* wall = p->open.scene->wall_at(object);
               if (wall == nullptr) return;
               wall->floor = option;
               // A wall's visibility goes with its floor, so it is worked out again after the tag
               // changed; a wall tagged to a hidden floor must not stay on the screen.
               wall->update_visibility();
               refresh(*p, true);
               building_changed(*p);
             });
}

bool place_floorplan_picture(Shell& s, const std::string& path, int32_t floor) {
  floor = std::clamp(floor, 0, 3);
  if (!may_edit(s) || !render::plan_picture_name(path)) return false;
  // One picture per floor: a floor that has one keeps it.
  if (s.open.scene->floorplan_on(floor) != kNoIndex) return false;
  sync_history(s);
  int width = 0, height = 0;
  unsigned char* pixels = nullptr;
  std::string message;
  if (!render::read_plan_picture(path, width, height, pixels, message)) {
    // The floor plan and its stored picture stay as they were.
    std::fputs(message.c_str(), stdout);
    // The message ends with a line break for the console, which the dialog does not need.
    if (!message.empty() && message.back() == '\n') message.pop_back();
    ask_confirm(s, message, "Error", [](int) {});
    return false;
  }
  ui::floorplan_grey(pixels, static_cast<size_t>(width) * static_cast<size_t>(height));
  const std::string target = floorplan_path(s, floor);
  std::remove(target.c_str());
  const bool written = render::write_png(target, width, height, pixels);
  // The pixels came from read_plan_picture and belong to this function. They are freed here,
  // before the result is tested, so both outcomes release them; only width and height are used
  // from here on.
  std::free(pixels);
  if (!written) return false;
  Scene& scene = *s.open.scene;
  // Another floor's picture lies on that floor's level.
  const double lift = floor == 0 ? 0.0 : ui::floor_level(scene, floor).base;
  const uint32_t index = ui::place_floorplan(scene, width, height, floor, lift);
  if (index == kNoIndex) return false;
  // The bytes are read back from the file just written, so the kept copy matches it exactly. This
  // has to happen before building_changed, which stores this copy in the new step.
  mine(s)->floorplan_pictures[static_cast<size_t>(floor)] = read_bytes(target);
  refresh(s, true);
  select(s, kNoIndex, index);
  building_changed(s);
  trace(s, "floor plan placed");
  return true;
}

void floorplan_command(Shell& s) {
  floorplan_command_for(s, -1);
}

// One button does two things: a floor plan that exists is shown or hidden, which is an undo step,
// and only a floor without one leads to the question for a picture.
void floorplan_command_for(Shell& s, int32_t floor) {
  if (!may_edit(s) || dialog_open(s)) return;
  sync_history(s);
  Scene& scene = *s.open.scene;
  // The 3D view's button (floor -1) works on the scene's own floor plan, whichever floor it is.
  Box* plan =
      floor < 0 ? static_cast<Box*>(scene.floorplan) : scene.object_at(scene.floorplan_on(floor));
  if (plan != nullptr) {
    plan->visible = !plan->visible;
    refresh(s, true);
    building_changed(s);
    return;
  }
  Editing& e = *mine(s);
  if (e.file_dialog) return;  // one dialog at a time
  // The scene's general button passes -1, and a picture chosen through it goes to floor 0.
  e.file_dialog_floor = std::max(floor, 0);
  if (const auto program = find_file_dialog()) {
    e.file_dialog = std::make_unique<FileDialogProcess>();
    if (e.file_dialog->start(open_file_arguments(*program, "Floor plan picture"))) {
      // The new number makes timers of an earlier dialog end. From here poll_file_dialog carries
      // on and finally places the picture.
      const int generation = ++e.file_dialog_generation;
      Shell* p = &s;
      s.widgets.timer(100, [p, generation] { poll_file_dialog(*p, generation); });
      return;
    }
    // A dialog program that does not start is reported, and the path is then asked for in the
    // window, just as when no such program is found.
    std::printf("File dialog failed: %s\n", e.file_dialog->error().c_str());
    e.file_dialog.reset();
  }
  // No dialog program: the path is typed in the window.
  Shell* p = &s;
  ask_input(s, "", "Path of the floor-plan picture (PNG)",
            [p, floor](int accepted, const std::string& value) {
              if (accepted == 1 && !value.empty())
                place_floorplan_picture(*p, value, std::max(floor, 0));
            });
}

namespace {

void ask_power(Shell& s, const std::string& current, const char* prompt, bool shown = false) {
  Shell* p = &s;
  // The project may have been closed while the dialog was open, so that is checked before its
  // settings are touched.
  ask_input(s, current, prompt, [p, current, shown](int accepted, const std::string& value) {
    // The shown power given back unchanged keeps the stored figure as it is (the dBm text is
    // rounded).
    if (accepted != 1 || value.empty() || !p->open.is_open() || (shown && value == current)) return;
    const auto milliwatts = ui::parse_power_milliwatts(value);
    if (!milliwatts) {
      // A positive amount in mW or dBm, or nothing changes: the input comes back with the text.
      std::printf(
          "Transmission power not understood: \"%s\" (milliwatts, or a number with "
          "mW or dBm)\n",
          value.c_str());
      // The refused text comes back for correction. `shown` is left false, so giving the same text
      // again is parsed and refused again, not taken as unchanged.
      ask_power(*p, value, "Transmission power: mW or dBm, e.g. 100 or 17 dBm");
      return;
    }
    // Typed powers are in milliwatts, the settings hold watts: 100 mW becomes 0.1.
    const double watts = *milliwatts / 1000.0;
    CalcSettings& settings = p->open.project->settings();
    if (p->fixed.trace) std::printf("trace: edit power %.6g mW\n", *milliwatts);
    // An equal power ends here, so neither the signal side is told nor the store saved for
    // nothing.
    if (watts == settings.power) return;
    settings.power = watts;
    if (p->signal_feature) p->signal_feature->power_changed(watts);
    if (!p->fixed.store.save()) std::fputs(p->fixed.store.last_error.c_str(), stdout);
    p->request_redraw();
  });
}

}  // namespace

void power_command(Shell& s) {
  // The editing state is not required; an open project, no dialog and no running calculation are
  // enough.
  if (!s.open.is_open() || dialog_open(s) || s.signal.calculation_running) return;
  // Shown in dBm, as access points are specified; milliwatts are still taken ("100 mW").
  char text[64];
  // The text is rounded to one decimal: 0.05 W is 50 mW, or 16.99 dBm, and shows as "17.0 dBm".
  // Parsed again, that would be about 50.12 mW, which is why ask_power is told that this text was
  // shown.
  std::snprintf(text, sizeof text, "%.1f dBm",
                10 * std::log10(s.open.project->settings().power * 1000.0));
  ask_power(s, text, "Transmission power in dBm (or mW, e.g. 100 mW)", true);
}

namespace {

void edit_value(Shell& s, int label) {
  if (!may_edit(s) || dialog_open(s) || label < 0 || label > 3 || selected(s) == nullptr) return;
  sync_history(s);
  // The target is copied into the answer, with its mode and view codes. The typed number then goes
  // to the dimension that was shown, even if the view turned in the meantime.
  const ui::EditTarget target = edit_target(s);
  const bool inches = use_inches(s);
  const double shown = ui::shown_value(*s.open.scene, target, label, inches);
  const char* prompt = target.mode == EditMode::kRotate ? "New angle in degrees"
                       : target.mode == EditMode::kMove
                           ? (inches ? "New distance in inches" : "New distance in centimeters")
                           : (inches ? "New dimension in inches" : "New dimension in centimeters");
  Shell* p = &s;
  ask_input(s, ui::format_shown_value(shown), prompt,
            [p, target, label](int accepted, const std::string& value) {
              if (accepted != 1 || !may_edit(*p) || p->open.selected_box != target.object) return;
              const auto typed = ui::parse_typed_value(value);
              // Text that is no number leaves the building as it is, without a message.
              if (!typed) return;
              if (!ui::apply_typed_value(*p->open.scene, target, label, *typed, use_inches(*p))) {
                return;
              }
              refresh(*p, true);
              building_changed(*p);
              trace(*p, "value applied");
            });
}

}  // namespace

namespace {

// The overlay for the current selection, made again when the selection changed; null without
// a selection in the editing state.
ui::BoxSelectionGL* current_overlay(Shell& s) {
  Editing& e = *mine(s);
  Scene* scene = scene_of(s);
  const Box* box = selected(s);
  if (scene == nullptr || box == nullptr || s.ui_state != UiState::kEditing) {
    e.overlay.reset();
    return nullptr;
  }
  // The pointer is compared besides the index, because an undo rebuilds the scene and can put a
  // different object at the same index. An overlay kept then would refer to an object that no
  // longer exists.
  if (!e.overlay || e.overlay->index() != s.open.selected_box || e.overlay->object() != box) {
    e.overlay = ui::make_selection_overlay(scene, s.open.selected_box);
  }
  return e.overlay.get();
}

ui::OverlayView overlay_view(Shell& s) {
  ui::OverlayView view;
  view.programs = &s.fixed.programs;
  view.arrays = &s.fixed.arrays;
  view.textures = s.fixed.texture_cache.get();
  view.camera.view = s.camera.view();
  view.camera.projection = s.camera.projection();
  view.camera.view_projection = s.camera.view_projection();
  view.use_inches = use_inches(s);
  return view;
}

void draw_selection_overlay(Shell& s) {
  if (!s.editing || s.fixed.texture_cache == nullptr) return;
  // Drawing syncs the history as well, so a newly opened project gets its starting state with the
  // first drawn selection, even before any command.
  sync_history(s);
  ui::BoxSelectionGL* overlay = current_overlay(s);
  if (overlay == nullptr) return;
  ui::EditTarget target = edit_target(s);
  // The codes are worked out from the camera before drawing and stored in the shell, where
  // edit_target finds them. Labels, arrow steps and typed values thus agree on which faces are
  // meant.
  ui::update_view_codes(*s.open.scene, target, s.camera.state().eye, s.camera.state().center);
  s.edit.view_codes = {target.codes.face, target.codes.world_face, target.codes.edge};
  overlay->set_identifier_mode(false);
  const ui::OverlayView view = overlay_view(s);
  overlay->draw(view, s.open.edit_mode, target.codes, s.open.selected_hole);
  if (s.fixed.trace) {
    // Where each number is on the screen (window pixels from the top left) and what it
    // measures, for tests.
    for (size_t i = 0; i < overlay->label_ids().size(); ++i) {
      const Vector3d& p = overlay->label_points()[i];
      const render::Vector4f c =
          render::multiply_vector(view.camera.view_projection,
                                  render::Vector4f{static_cast<float>(p.x), static_cast<float>(p.y),
                                                   static_cast<float>(p.z), 1.0f});
      // A point with w of 0 or less lies at or behind the camera and has no place on the screen.
      if (c.w <= 0) continue;
      // After the division the visible range is -1 to 1, which is mapped to pixels: 0.5 in a
      // window 800 wide gives (0.5 + 1) / 2 * 800 = 600. The y value is also turned over, since
      // window rows count downwards: 0.5 in a height of 600 gives 600 - 1 - 450 = 149.
      const int x = static_cast<int>((c.x / c.w + 1) / 2 * s.width);
      const int y = s.height - 1 - static_cast<int>((c.y / c.w + 1) / 2 * s.height);
      std::printf("trace: label %u at %d %d %s", overlay->label_ids()[i] - kPickOverlayBase, x, y,
                  overlay->label_measures()[i].c_str());
      if (i < overlay->label_boxes().size() && i < overlay->label_reading().size()) {
        // The characters' box in window pixels (left, top, right, bottom) and the direction
        // the text reads (y down).
        const auto& b = overlay->label_boxes()[i];
        const auto& r = overlay->label_reading()[i];
        auto px = [&](double v) { return static_cast<int>((v + 1) / 2 * s.width); };
        auto py = [&](double v) { return s.height - 1 - static_cast<int>((v + 1) / 2 * s.height); };
        // The box is stored as left, bottom, right, top with y upwards, so entry 3 is printed as
        // the top and entry 1 as the bottom. The reading direction's y changes its sign for the
        // same reason.
        std::printf(" box %d %d %d %d reads %.2f %.2f%s shows %s", px(b[0]), py(b[3]), px(b[2]),
                    py(b[1]), r[0], -r[1], overlay->label_turned()[i] ? " turned" : "",
                    overlay->label_texts()[i].c_str());
      }
      std::printf("\n");
    }
  }
}

void draw_overlay_identifiers(Shell& s) {
  if (!s.editing || s.fixed.texture_cache == nullptr) return;
  ui::BoxSelectionGL* overlay = current_overlay(s);
  if (overlay == nullptr) return;
  overlay->set_identifier_mode(true);
  // The stored codes are used without being updated, so the numbers are drawn for picking in the
  // same places where the last visible frame showed them.
  overlay->draw(overlay_view(s), s.open.edit_mode, edit_target(s).codes, s.open.selected_hole);
  overlay->set_identifier_mode(false);
}

}  // namespace

// One step of the pad or of an arrow key. A `step` of 0 means the arrow was released: a hold that
// moved the object three times gives three light redraws, then one full refresh and one undo step.
void step_action(Shell& s, int arrow, double step) {
  if (!may_edit(s) || selected(s) == nullptr) return;
  Editing& e = *mine(s);
  sync_history(s);
  // Snaps from one object mean nothing for another, so a new selection starts without them.
  if (e.snaps_object != s.open.selected_box || e.snaps_opening != s.open.selected_hole) {
    e.snaps = ui::PadSnaps{};
    e.snaps_object = s.open.selected_box;
    e.snaps_opening = s.open.selected_hole;
  }
  const Matrix4d vp = [&] {
    Matrix4d m;
    const render::Matrix4f& f = s.camera.view_projection();
    // The camera keeps its matrix in float while the edit routine takes double, so the sixteen
    // values are copied one by one.
    for (int i = 0; i < 16; ++i) m.m[static_cast<size_t>(i)] = f.m[i];
    return m;
  }();
  if (ui::step_action(*s.open.scene, edit_target(s), e.snaps, arrow, step, vp, use_inches(s))) {
    e.pad_changed = true;
    refresh(s, false);
  }
  if (step == 0 && e.pad_changed) {
    // A whole hold of an arrow is one step of the history; the shadows follow at its end.
    e.pad_changed = false;
    refresh(s, true);
    building_changed(s);
  }
}

bool Editing::key(unsigned char key, int modifiers) {
  return editing_key(shell, key, modifiers);
}

bool Editing::special_key(int key) {
  return editing_special_key(shell, key);
}

void Editing::draw_overlay() {
  draw_selection_overlay(shell);
}

void Editing::draw_overlay_identifiers() {
  // The namespace has to be named: inside the class the plain name finds this member, which takes
  // no argument, and hides the free function.
  app::draw_overlay_identifiers(shell);
}

void Editing::edit_value(int label) {
  app::edit_value(shell, label);
}

}  // namespace korvane::app

namespace korvane::app {
namespace {

// The distance on the screen within which a dragged object snaps. It is given in pixels so that it
// feels the same near and far; gizmo_motion turns it into metres.
constexpr double kHandleSnapPixels = 8.0;

ui::RayCamera ray_camera(const Shell& s) {
  ui::RayCamera c;
  c.eye = s.camera.state().eye;
  c.w = s.camera.W();
  c.u = s.camera.U();
  c.v = s.camera.V();
  c.width = s.width;
  c.height = s.height;
  return c;
}

}  // namespace

// Returns true when the press took hold of one of the move gizmo's numbers. In all other cases no
// drag is active afterwards, since an earlier one is dropped at the start.
bool gizmo_press(Shell& s, int x, int y) {
  if (!s.editing) return false;
  Editing& e = *mine(s);
  e.handle_drag = ui::HandleDrag{};
  e.handle_moved = false;
  if (!may_edit(s) || dialog_open(s) || selected(s) == nullptr ||
      s.open.edit_mode != EditMode::kMove || !e.overlay) {
    return false;
  }
  const uint32_t id = pick_on_selection(s, x, y);
  // The overlay's numbers are identified from kPickOverlayBase upwards, so base + 2 is label 2.
  // Lower ids belong to something else, and kNoIndex means nothing was hit.
  if (id < kPickOverlayBase || id == kNoIndex) return false;
  const ui::BoxSelectionGL& overlay = *e.overlay;
  for (size_t i = 0; i < overlay.label_ids().size(); ++i) {
    if (overlay.label_ids()[i] != id) continue;
    const int label = static_cast<int>(id - kPickOverlayBase);
    const ui::PointerRay ray = ui::pointer_ray(ray_camera(s), x, y);
    if (!ui::start_handle_drag(*s.open.scene, edit_target(s), label, overlay.label_points()[i], ray,
                               e.handle_drag)) {
      return false;
    }
    // The drag has not moved anything yet, so the history gets the state before the drag here.
    sync_history(s);
    if (s.fixed.trace) {
      const Vector3d& a = e.handle_drag.anchor;
      std::printf("trace: edit handle %d held (%s) at %.4f %.4f %.4f\n", label,
                  overlay.label_measures()[i].c_str(), a.x, a.y, a.z);
    }
    return true;
  }
  return false;
}

bool gizmo_dragging(const Shell& s) {
  return s.editing && mine(s)->handle_drag.active();
}

bool gizmo_motion(Shell& s, int x, int y) {
  if (!gizmo_dragging(s)) return false;
  Editing& e = *mine(s);
  // The selection changed under the drag (an undo, a dialog): the drag ends.
  if (!may_edit(s) || e.handle_drag.target.object != s.open.selected_box ||
      e.handle_drag.target.opening != s.open.selected_hole) {
    e.handle_drag = ui::HandleDrag{};
    return false;
  }
  const ui::RayCamera camera = ray_camera(s);
  // The scale is taken at the handle's present place, the anchor plus the distance already applied
  // along the axis, because metres per pixel grow with the distance from the eye. At 0.005 m per
  // pixel the reach is 8 * 0.005 = 0.04 m.
  const double reach = kHandleSnapPixels *
                       ui::metres_per_pixel(camera, e.handle_drag.anchor +
                                                        e.handle_drag.axis * e.handle_drag.applied);
  bool snapped = false;
  const double moved = ui::drag_handle(*s.open.scene, e.handle_drag, ui::pointer_ray(camera, x, y),
                                       reach, use_inches(s), &snapped);
  // A result of 0 means the object stayed where it was, for example while it is held in contact,
  // and then nothing is redrawn.
  if (moved != 0) {
    e.handle_moved = true;
    refresh(s, false);
    if (s.fixed.trace && snapped) std::printf("trace: edit handle in contact\n");
  }
  // True even without movement, since the pointer belongs to the drag until the button is
  // released.
  return true;
}

bool gizmo_release(Shell& s) {
  if (!gizmo_dragging(s)) return false;
  Editing& e = *mine(s);
  const bool moved = e.handle_moved;
  // A copy is kept for the trace below, because the drag is ended before refresh and
  // building_changed run.
  const ui::HandleDrag drag = e.handle_drag;
  e.handle_drag = ui::HandleDrag{};
  e.handle_moved = false;
  // A press without movement returns false, which tells the caller that no drag took place, and
  // makes no undo step.
  if (!moved) return false;
  // The whole drag is one step of the history; the shadows follow at its end.
  refresh(s, true);
  building_changed(s);
  if (s.fixed.trace) {
    std::printf("trace: edit handle %d moved %.4f along %.4f %.4f %.4f\n", drag.label, drag.applied,
                drag.axis.x, drag.axis.y, drag.axis.z);
  }
  return true;
}

}  // namespace korvane::app

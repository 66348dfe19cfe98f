/*
 * Runs signal calculations from the settings dialog to the finished map, and handles the map, its
 * probe, the dialogs and the file dialogs around them. open_settings_dialog leads to
 * start_calculation, which starts a local or a remote run; timer ticks show its progress until
 * handle_outcome, polled through CalculationFeature, collects the result and accept_result turns
 * it into a snapshot with a shown map. The state lives in one CalculationControl per shell. The
 * busy indicator and the map share the signal panel slot, so a run's panel is cleared before its
 * map is installed.
 */
#include "app/calculation_control.h"

#include <GL/glew.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "app/project_browser.h"
#include "app/scene_view.h"
#include "app/shell.h"
#include "app/snapshot_browser.h"
#include "app/timers.h"
#include "calculation/local_calculation.h"
#include "calculation/material_notes.h"
#include "calculation/prepare.h"
#include "calculation/remote_run.h"
#include "calculation/snapshot_handover.h"
#include "model/box.h"
#include "persistence/snapshot.h"
#include "platform/atomic_file.h"
#include "platform/file_dialog.h"
#include "remote/project_import.h"
#include "remote/result_reader.h"
#include "render/image.h"
#include "render/signal_gl.h"
#include "render/snapshot_picture.h"
#include "render/text.h"
#include "ui/checklist_gl.h"
#include "ui/dialogs.h"

namespace korvane::app {

// A modal dialog as the main loop's mouse responder.
class DialogResponder : public ui::MouseResponder {
 public:
  explicit DialogResponder(ui::DialogGL* dialog) : dialog_(dialog) {}
  bool hit(int x, int y) override { return dialog_->hit(x, y); }
  void mouse(int button, int state, int x, int y) override { dialog_->mouse(button, state, x, y); }
  void motion(int x, int y) override { dialog_->motion(x, y); }

 private:
  // Not owned: CalculationControl holds the dialog beside this responder, and the panel that
  // points here is cleared before either is destroyed.
  ui::DialogGL* dialog_;
};

// The shown map takes no clicks: the scene and the camera keep them.
class MapResponder : public ui::MouseResponder {
 public:
  bool hit(int, int) override { return false; }
};

// The busy indicator in the lower right corner while a calculation runs: a click on it asks
// whether to abort.
class BusyResponder : public ui::MouseResponder {
 public:
  explicit BusyResponder(Shell& s) : shell_(s) {}
  bool hit(int x, int y) override {
    // Window positions count from the top, the indicator's place from the bottom. In a 1000 x 800
    // window the area is x 764 to 969 and 16 to 115 from the bottom, so y = 750 (49 from the
    // bottom) lies inside.
    const int from_bottom = shell_.height - 1 - y;
    return shell_.signal.calculation_running && x >= shell_.width - 50 - 186 &&
           x < shell_.width - 30 && from_bottom >= 16 && from_bottom < 16 + 100;
  }
  void mouse(int button, int state, int, int) override {
    if (button == 0 && state == 1 && shell_.signal.calculation_running) ask_abort(shell_);
  }

 private:
  Shell& shell_;
};

// Everything the calculation and its map keep between calls. The shell's panels hold plain
// pointers to the dialogs and responders in here, so a dialog's panel slot has to be emptied
// before its owner is reset.
struct CalculationControl {
  std::unique_ptr<LocalCalculation> local;
  std::unique_ptr<RemoteRun> remote;
  // The settings the last calculation ran with (an impulse response is exported against its
  // request id).
  std::shared_ptr<const CalcSettings> run_settings;
  bool running = false;
  // Number of the current chain of progress ticks. Starting and ending a run both raise it, so a
  // tick still waiting from an earlier run finds a different number and stops.
  int timer_generation = 0;

  std::unique_ptr<ui::ChecklistGL> checklist;
  std::unique_ptr<DialogResponder> checklist_responder;
  std::unique_ptr<ui::ConfirmGL> confirm;
  std::unique_ptr<DialogResponder> confirm_responder;

  render::ProgressIndicator busy;

  std::unique_ptr<render::SignalGL> map;
  // It is -1 without a map. The list can shift under a shown map, and follow_shown_snapshot then
  // corrects both this index and the record the map is bound to.
  int map_snapshot = -1;  // index in the project's list
  MapResponder map_responder;
  std::unique_ptr<BusyResponder> busy_responder;
  // Kept outside the map, so the user's choice carries over to the next map shown.
  bool info_panel = true;
  render::SnapshotPictureTarget picture;

  // The desktop's file dialog for an impulse response's export.
  std::unique_ptr<FileDialogProcess> file_dialog;
  std::function<void(const std::string& path)> file_chosen;
  // Works like timer_generation: each started file dialog gets its own number, and polls of an
  // earlier one end.
  int file_dialog_generation = 0;
};

namespace {

// Creates the state at first use. Code that must not bring it into being, such as draw_probe and
// destroy_calculation_control, tests s.calculation itself instead.
CalculationControl& control(Shell& s) {
  if (!s.calculation) s.calculation = std::make_shared<CalculationControl>();
  return *s.calculation;
}

ui::DialogResources dialog_resources(Shell& s) {
  ui::DialogResources r;
  r.programs = &s.fixed.programs;
  r.arrays = &s.fixed.arrays;
  r.textures = s.fixed.texture_cache.get();
  return r;
}

void trace(const Shell& s, const char* text) {
  if (s.fixed.trace) std::printf("trace: %s\n", text);
}

void close_confirm(Shell& s) {
  CalculationControl& c = control(s);
  // The panel goes first, as its draw and key functions point to the dialog destroyed next.
  s.panels[kConfirmDialog] = Panel{};
  c.confirm.reset();
  c.confirm_responder.reset();
  trace(s, "dialog closed");
}

// A confirmation dialog; `answer` runs from a timer after it has closed.
void show_confirm(Shell& s, const std::string& message, const std::string& button,
                  std::function<void(int)> answer) {
  CalculationControl& c = control(s);
  // While a confirmation is open, a further message is dropped together with its answer function.
  if (c.confirm) return;  // one at a time
  Shell* shell = &s;
  c.confirm = std::make_unique<ui::ConfirmGL>(message, button, s.width, s.height,
                                              [shell, answer](int accepted) {
                                                // The dialog is still making this call, so closing
                                                // it here would destroy it under its own feet; the
                                                // work is deferred, with a copy of the answer
                                                // function that outlives the dialog.
                                                shell->defer([shell, answer, accepted] {
                                                  close_confirm(*shell);
                                                  // The dialog is gone by now, so an answer may open
                                                  // the next confirmation. The error messages pass an
                                                  // empty function and merely close.
                                                  if (answer) answer(accepted);
                                                  shell->request_redraw();
                                                });
                                              });
  c.confirm_responder = std::make_unique<DialogResponder>(c.confirm.get());
  Panel& p = s.panels[kConfirmDialog];
  p.responder = c.confirm_responder.get();
  ui::ConfirmGL* dialog = c.confirm.get();
  p.draw = [shell, dialog] {
    dialog->resize(shell->width, shell->height);
    dialog->draw(dialog_resources(*shell));
  };
  p.key = [dialog](unsigned char key) { return dialog->keyboard(key); };
  if (s.fixed.trace) std::printf("trace: dialog %s\n", message.c_str());
  s.request_redraw();
}

// Ends the bookkeeping of a run but not the run itself: callers finish and release the local or
// remote object first, and clear the signal panel afterwards.
void end_running(Shell& s) {
  CalculationControl& c = control(s);
  c.busy.destroy();
  c.running = false;
  ++c.timer_generation;
  s.signal.calculation_running = false;
}

void draw_map(Shell& s) {
  CalculationControl& c = control(s);
  if (!c.map) return;
  c.map->draw_map(s.camera.view_projection());
  c.map->draw_legend(s.width, s.height, 0);
  c.map->draw_legend_labels(s.width, s.height, 0);
  if (c.info_panel) c.map->draw_info_panel(s.width, s.height);
  if (s.open.scene) c.map->draw_modified_warning(s.width, s.height, s.open.scene->fingerprint);
}

// Whether the probe at window position (x, y) from the top is hidden: outside the signals state,
// and over a panel, a dialog or the toolbar.
bool probe_covered(Shell& s, int x, int y) {
  if (s.ui_state != UiState::kSignals) return true;
  for (int slot = 0; slot < kPanelSlots; ++slot) {
    const Panel& p = s.panels[static_cast<size_t>(slot)];
    // The signal slot is left out because it belongs to the map being probed. open() is asked
    // before the responder is used, so an empty slot is skipped.
    if (slot != kSignalPanel && p.open() && p.responder->hit(x, y)) return true;
  }
  return false;
}

// The probe over the finished frame, unless something opened under it since it was read.
void draw_probe(Shell& s) {
  if (!s.calculation) return;
  CalculationControl& c = *s.calculation;
  if (!c.map || !c.map->last_probe().valid) return;
  const render::ProbeReading& r = c.map->last_probe();
  // Turns the stored reading back into a position from the top. In a window 800 high, y = 100 was
  // probed at 699.5 from the bottom; cut to 699 it gives 800 - 1 - 699 = 100 again.
  if (probe_covered(s, static_cast<int>(r.x), s.height - 1 - static_cast<int>(r.y))) {
    c.map->clear_probe();
    return;
  }
  c.map->draw_probe(s.width, s.height);
}

// Shows the map of snapshot `index` of the open project over `filtered`.
void show_map(Shell& s, int index, const std::vector<double>& filtered) {
  CalculationControl& c = control(s);
  // The old map is released before the new one is built, so two maps never hold their resources at
  // the same time.
  c.map.reset();
  Project& project = *s.open.project;
  render::SignalGLContext context;
  context.programs = &s.fixed.programs;
  context.arrays = &s.fixed.arrays;
  context.use_inches = s.fixed.config.settings.use_inches != 0;
  c.map = std::make_unique<render::SignalGL>(context, project.snapshots[static_cast<size_t>(index)],
                                             filtered, s.fixed.config.settings.contours != 0);
  c.map_snapshot = index;
  Project* p = &project;
  // A range changed on the map is written straight into the project. The function keeps a plain
  // pointer, so the map has to be closed before the project is.
  c.map->on_range = [p](double low, double high) {
    p->min_db = low;
    p->max_db = high;
  };
  s.signal.shown = true;
  Panel& panel = s.panels[kSignalPanel];
  panel.responder = &c.map_responder;
  Shell* shell = &s;
  panel.draw = [shell] { draw_map(*shell); };
}

// The picture of the shown map with the building, from the window camera's eye.
bool write_picture(Shell& s, const std::string& path, std::string* error) {
  CalculationControl& c = control(s);
  // A failure is reported through error without a null test, so callers must pass a string.
  if (!c.map || !c.map->valid()) {
    *error = "no signal map to draw the snapshot picture from\n";
    return false;
  }
  const render::PictureCamera camera =
      render::picture_camera(s.camera.state().eye, s.camera.state().center);
  render::SceneRenderer* scene = scene_renderer(s);
  // The picture is drawn off screen at a fixed size; a failed drawing and a failed write of the
  // file end in the same message.
  const auto pixels = c.picture.render(camera, *c.map, scene);
  if (!pixels || !render::write_png(path, render::kSnapshotPictureSize,
                                    render::kSnapshotPictureSize, pixels->data())) {
    *error = "cannot write the snapshot picture (" + path + ")\n";
    return false;
  }
  return true;
}

// The accepted result becomes a snapshot, shown as the map (state 2).
void accept_result(Shell& s, const ResultHeader& header, const Signal& signal) {
  Project& project = *s.open.project;
  Shell* shell = &s;
  // Called from within take_snapshot, when the new record stands at index 0, which is the one
  // show_map is given. The signal is captured by reference, so the function must not be kept
  // beyond this call.
  auto writer = [shell, &signal](const std::string& path, std::string* error) {
    show_map(*shell, 0, signal.filtered);
    return write_picture(*shell, path, error);
  };
  std::string error;
  // The record list grows at the front: the shown map must not keep the old first record.
  close_signal_map(s);
  if (!take_snapshot(s.fixed.store, project, header, signal, writer, &error)) {
    // errno is read before anything is printed, since output calls may overwrite it and a full
    // disk would then go unrecognised.
    const bool full = is_disk_full(errno);
    std::fputs(error.c_str(), stdout);
    // The writer may already have shown the map of the snapshot that failed, so it is closed a
    // second time.
    close_signal_map(s);
    set_ui_state(s, UiState::kEditing);
    // Nothing of the snapshot is kept: the user must learn that the result is not saved.
    show_confirm(s,
                 full ? "The disk is full: the result was not saved" : "The result was not saved",
                 "Error", {});
    return;
  }
  std::printf("Gui: snapshot %s\n", project.snapshots.front().file_name.c_str());
  // The new snapshot takes cell 1 at offset 0 and pushes the one shown before it back by a cell:
  // cell 3 at offset 328 is remembered as cell 4 at offset 492.
  s.signal.previous_offset = s.signal.shown_offset + 164;
  s.signal.previous_cell = s.signal.shown_cell + 1;
  s.signal.shown_offset = 0;
  s.signal.shown_cell = 1;
  s.signal.browser_offset = 0;
  s.signal.browser_cell = 1;
  set_ui_state(s, UiState::kSignals);
  // The frame that took the result drew the picture off screen first: one more shows the map.
  s.request_redraw();
}

void reset_browser_memory(Shell& s) {
  // A cell of -1 stands for no cell, so neither a shown nor a previous snapshot is remembered
  // after a run without a map.
  s.signal.shown_cell = s.signal.previous_cell = -1;
  s.signal.shown_offset = s.signal.previous_offset = 0;
}

void poll_file_dialog(Shell& s, int generation) {
  CalculationControl& c = control(s);
  // A poll left over from an earlier dialog, or one that fires after the dialog was released, ends
  // here without starting another timer.
  if (!c.file_dialog || generation != c.file_dialog_generation) return;
  const auto status = c.file_dialog->poll();
  Shell* shell = &s;
  if (status == FileDialogProcess::Status::kRunning) {
    start_timer(100, [shell, generation] { poll_file_dialog(*shell, generation); });
    return;
  }
  if (status == FileDialogProcess::Status::kFailed) {
    std::printf("File dialog failed: %s\n", c.file_dialog->error().c_str());
  }
  const std::string path = c.file_dialog->path();
  // The process is released and the callback moved out before the callback runs, so it may open a
  // file dialog itself; run_file_dialog refuses while one is still held. A cancelled or failed
  // dialog takes the same path, and its callback is dropped.
  c.file_dialog.reset();
  auto chosen = std::move(c.file_chosen);
  c.file_chosen = nullptr;
  if (status == FileDialogProcess::Status::kChosen && chosen) chosen(path);
  s.request_redraw();
}

// Runs the desktop's file dialog; `chosen` gets the path the user picked.
void run_file_dialog(Shell& s,
                     std::vector<std::string> (*arguments)(const FileDialogProgram&,
                                                           const std::string&),
                     const std::string& title, std::function<void(const std::string&)> chosen,
                     const std::string& default_name = {}) {
  CalculationControl& c = control(s);
  if (c.file_dialog) return;  // one at a time
  const auto program = find_file_dialog();
  if (!program) {
    std::printf("File dialog failed: no dialog program (zenity or kdialog)\n");
    return;
  }
  c.file_dialog = std::make_unique<FileDialogProcess>();
  // A null arguments function selects the save dialog, the only case in which default_name is
  // used.
  const std::vector<std::string> argv = arguments != nullptr
                                            ? arguments(*program, title)
                                            : save_file_arguments(*program, title, default_name);
  if (!c.file_dialog->start(argv)) {
    std::printf("File dialog failed: %s\n", c.file_dialog->error().c_str());
    c.file_dialog.reset();
    return;
  }
  // The callback is stored only once the program runs, so a failed start leaves none behind.
  c.file_chosen = std::move(chosen);
  const int generation = ++c.file_dialog_generation;
  Shell* shell = &s;
  start_timer(100, [shell, generation] { poll_file_dialog(*shell, generation); });
}

// After a single-point remote result: the impulse response of "out.xml" saved where the user
// says, 400 ms after the result arrived.
void export_impulse_response(Shell& s) {
  Shell* shell = &s;
  start_timer(400, [shell] {
    // The state is checked again when the timer fires, because a map may have been opened or the
    // project closed within the 400 ms.
    if (control(*shell).map || !shell->open.is_open()) return;  // a result is shown meanwhile
    run_file_dialog(
        *shell, nullptr, "Export nCIR",
        [shell](const std::string& path) {
          // The settings kept from the run are preferred to the project's, which may have been
          // edited since the request was sent. The user folder is also the working folder
          // start_calculation gives the remote run.
          const CalculationControl& c = control(*shell);
          const CalcSettings& settings =
              c.run_settings ? *c.run_settings : shell->open.project->model.settings;
          if (export_cir_result(shell->fixed.user_folder + "out.xml", path, settings)) {
            std::printf("Gui: nCIR exported to %s\n", path.c_str());
          }
        },
        "ncir.xml");
  });
}

void progress_tick(Shell& s, int generation) {
  CalculationControl& c = control(s);
  // Ends the chain once the run is over or another has begun; as long as neither holds, each tick
  // starts the next one 100 ms later.
  if (!c.running || generation != c.timer_generation) return;
  // The two run types share only their base, so both branches need the cast to give the
  // conditional a common type.
  const Calculation* calc = c.local ? static_cast<const Calculation*>(c.local.get())
                                    : static_cast<const Calculation*>(c.remote.get());
  if (calc == nullptr) return;
  const unsigned p = calc->progress();
  c.busy.set_progress(p / 100.0);
  // The carriage return rewrites one console line, and the flush is needed because no newline
  // follows. At 100 the line is no longer written, though the ticks go on until the outcome is
  // handled.
  if (c.local && p < 100) {
    std::printf("\r%u%% completed...      ", p);
    std::fflush(stdout);
  }
  s.request_redraw();
  Shell* shell = &s;
  start_timer(100, [shell, generation] { progress_tick(*shell, generation); });
}

}  // namespace

void refresh_snapshot(Shell& s) {
  CalculationControl& c = control(s);
  if (!c.map || !s.open.is_open()) return;
  Project& project = *s.open.project;
  if (c.map_snapshot < 0 || static_cast<size_t>(c.map_snapshot) >= project.snapshots.size()) return;
  Snapshot& snapshot = project.snapshots[static_cast<size_t>(c.map_snapshot)];
  // Recolouring comes before write_picture, so the saved picture has the colours of the current
  // range, and the floor state is recorded for the same moment.
  c.map->recolour();
  snapshot.floor_state = project.floor_state();
  std::string error;
  const std::string path = s.fixed.store.path_of(snapshot.file_name);
  if (path.empty() || !write_picture(s, path, &error)) {
    std::fputs(error.c_str(), stdout);
  } else {
    // An open snapshot browser shows the new picture in the snapshot's cell.
    refresh_snapshot_cell(s, c.map_snapshot);
  }
  // The records are saved even if the picture could not be written, since the floor state has
  // changed either way.
  if (!s.fixed.store.save()) std::fputs(s.fixed.store.last_error.c_str(), stdout);
  if (s.fixed.trace) std::printf("trace: snapshot refreshed %s\n", snapshot.file_name.c_str());
}

bool move_probe(Shell& s, int x, int y) {
  CalculationControl& c = control(s);
  if (!c.map || !c.map->valid()) return false;
  // A copy, not a reference: the probe below overwrites the map's last reading, and the comparison
  // needs the old one.
  const render::ProbeReading before = c.map->last_probe();
  if (probe_covered(s, x, y)) {
    c.map->clear_probe();
  } else {
    // Pixel centres, counted from the lower left as the map's matrices are.
    c.map->probe(x + 0.5, s.height - y - 0.5, s.camera.view_projection(), s.width, s.height);
  }
  const render::ProbeReading& r = c.map->last_probe();
  // Moving within one texel counts as no change, so the caller can tell whether the probe's
  // display differs. Entering or leaving the map always counts.
  const bool changed = r.valid != before.valid ||
                       (r.valid && (r.texel_x != before.texel_x || r.texel_y != before.texel_y));
  if (changed && s.fixed.trace) {
    if (r.valid) {
      std::printf("trace: probe %d %d texel %d %d of %d %d loss %.4f shows %s\n", x, y, r.texel_x,
                  r.texel_y, c.map->width(), c.map->height(), r.loss_db,
                  render::probe_text(c.map->snapshot().power, r.loss_db).c_str());
    } else {
      std::printf("trace: probe %d %d off the map\n", x, y);
    }
  }
  return changed;
}

void signals_click(Shell& s, int x, int y) {
  CalculationControl& c = control(s);
  if (!c.map) return;
  // The probe is read at the click position first, so the test below does not rely on an earlier
  // pointer movement.
  move_probe(s, x, y);
  if (c.map->last_probe().valid) return;  // on the map: its value is shown
  const uint32_t id = pick_object(s, x, y);
  // Empty space closes the map: its snapshot is refreshed first.
  if (id == kNoIndex) refresh_snapshot(s);
  signal_state_click(s, id);
}

// Without a map it returns at once and leaves the signal panel alone, which may then belong to the
// busy indicator. A refresh has to come before the reset because it draws from the map.
void close_signal_map(Shell& s, bool refresh) {
  CalculationControl& c = control(s);
  if (!c.map) return;
  if (refresh) refresh_snapshot(s);
  c.map.reset();
  c.map_snapshot = -1;
  s.signal.shown = false;
  s.panels[kSignalPanel] = Panel{};
}

void show_signal_map(Shell& s, int index, const std::vector<double>& filtered) {
  // show_map indexes the list unchecked, so an index out of range is turned away here.
  if (!s.open.is_open() || index < 0 ||
      static_cast<size_t>(index) >= s.open.project->snapshots.size())
    return;
  show_map(s, index, filtered);
}

int shown_snapshot(Shell& s) {
  CalculationControl& c = control(s);
  return c.map ? c.map_snapshot : -1;
}

// To be called when the snapshot list has changed: records may have moved in memory as well as in
// order, so the map is bound to the record at its new index. A negative index closes the map.
void follow_shown_snapshot(Shell& s, int index) {
  CalculationControl& c = control(s);
  if (!c.map) return;
  if (index < 0 || !s.open.is_open() ||
      static_cast<size_t>(index) >= s.open.project->snapshots.size()) {
    close_signal_map(s);
    return;
  }
  c.map->rebind(s.open.project->snapshots[static_cast<size_t>(index)]);
  c.map_snapshot = index;
}

void update_signal_panel(Shell& s) {
  CalculationControl& c = control(s);
  if (c.map) c.map->update_info_panel();
}

void open_settings_dialog(Shell& s) {
  if (!s.open.is_open()) return;
  CalculationControl& c = control(s);
  // During a run the settings stay closed, and the user is offered to abort it instead.
  if (c.running) {
    ask_abort(s);
    return;
  }
  if (c.checklist) return;
  close_signal_map(s, true);
  Scene& scene = *s.open.scene;
  CalcSettings& settings = s.open.project->model.settings;
  // The rx area over every object but the floor plan, placed as the calculation places it; a
  // grid it refuses is reported when the calculation starts.
  place_receiver_grid(scene, settings);
  first_use(s, kSettingsDialog);
  Shell* shell = &s;
  c.checklist = std::make_unique<ui::ChecklistGL>(
      settings, scene.diagonal, s.width, s.height, [shell](int accepted) {
        // start_calculation destroys the checklist that makes this call, so it is deferred until
        // the call has returned. Declining takes the same way, with accepted false.
        shell->defer([shell, accepted] { start_calculation(*shell, accepted != 0); });
      });
  const MaterialCatalogue* catalogue = &s.fixed.materials;
  const Scene* building = &scene;
  // The notes are worked out anew for whatever wavelength the dialog asks about. Scene and
  // catalogue are borrowed, so both must outlive the dialog.
  c.checklist->set_range_notes([catalogue, building](double wavelength) {
    return material_range_notes(*building, *catalogue, wavelength);
  });
  c.checklist_responder = std::make_unique<DialogResponder>(c.checklist.get());
  Panel& p = s.panels[kSettingsDialog];
  p.responder = c.checklist_responder.get();
  ui::ChecklistGL* dialog = c.checklist.get();
  p.draw = [shell, dialog] {
    dialog->resize(shell->width, shell->height);
    dialog->draw(dialog_resources(*shell));
  };
  p.key = [dialog](unsigned char key) { return dialog->keyboard(key); };
  p.text = [dialog](const std::string& text) { return dialog->text(text); };
  set_ui_state(s, UiState::kSettings);
  trace(s, "settings dialog");
  s.request_redraw();
}

void start_calculation(Shell& s, bool accepted) {
  CalculationControl& c = control(s);
  // The panel is emptied before the dialog and its responder go, on declining as well as on
  // accepting.
  s.panels[kSettingsDialog] = Panel{};
  c.checklist.reset();
  c.checklist_responder.reset();
  if (!accepted || !s.open.is_open()) {
    set_ui_state(s, UiState::kEditing);
    trace(s, "settings cancelled");
    return;
  }
  Scene& scene = *s.open.scene;
  Project& project = *s.open.project;
  CalcSettings& settings = project.model.settings;
  // Every wall without openings gets its smallest size as its thickness, as the engines take it;
  // a wall that turns is drawn again and the scene file is written at the next save.
  PrepareOptions prepare;
  // Without a renderer the hook stays empty and prepare_run goes ahead without it.
  if (render::SceneRenderer* renderer = scene_renderer(s)) {
    prepare.normalise_walls = [renderer](Scene&) {
      renderer->prepare_for_calculation();
      renderer->update_shadow_map();
    };
  }
  const PreparedRun run = prepare_run(scene, settings, prepare);
  s.edit.scene_modified = true;
  // Kept beyond the run, because the export of an impulse response happens after the remote object
  // is gone.
  c.run_settings = run.settings;
  set_ui_state(s, UiState::kSettings);
  std::printf("Busy...\n");
  if (s.fixed.trace) {
    std::printf("trace: scene fingerprint %u settings fingerprint %u\n", scene.fingerprint,
                settings_fingerprint(settings));
  }
  std::string error;
  bool started = false;
  if (settings.method == Method::kLocal) {
    LocalCalculationSetup setup;
    setup.shader_folder = s.fixed.shader_folder;
    c.local = std::make_unique<LocalCalculation>(setup);
    started = c.local->start(scene, s.fixed.materials, run, &error);
    // A run that did not start is dropped, so nothing later takes it for an active one.
    if (!started) c.local.reset();
  } else {
    RemoteRunSetup setup;
    // If the address cannot be split into host and service, the whole text is taken as the host
    // and the service keeps its default.
    if (!parse_server_address(s.fixed.rtx_server_address, &setup.host, &setup.service)) {
      setup.host = s.fixed.rtx_server_address;
    }
    setup.work_dir = s.fixed.user_folder;
    setup.description = project.description;
    c.remote = std::make_unique<RemoteRun>(setup);
    started = c.remote->start(run, scene, &error);
    if (!started) c.remote.reset();
  }
  if (!started) {
    std::fputs(error.c_str(), stdout);
    set_ui_state(s, UiState::kEditing);
    // A grid beyond a limit is named; anything else failed to start.
    show_confirm(s, run.grid_refused ? run.message : "Signal prediction failed for unknown reasons",
                 "Error", {});
    return;
  }
  // Set up only after a successful start, so the failure path above has no indicator, flag or
  // timer to undo.
  c.busy.make(s.fixed.programs, s.fixed.arrays, s.fixed.resources_folder);
  c.running = true;
  s.signal.calculation_running = true;
  Panel& p = s.panels[kSignalPanel];
  Shell* shell = &s;
  // Made once and kept for later runs, as it holds nothing but the shell.
  if (!c.busy_responder) c.busy_responder = std::make_unique<BusyResponder>(s);
  p.responder = c.busy_responder.get();
  p.draw = [shell] { control(*shell).busy.draw(shell->width); };
  const int generation = ++c.timer_generation;
  start_timer(100, [shell, generation] { progress_tick(*shell, generation); });
  trace(s, "calculation started");
}

void handle_outcome(Shell& s) {
  CalculationControl& c = control(s);
  if (!c.running) return;
  if (c.local && c.local->done()) {
    LocalOutcome outcome = c.local->finish();
    c.local.reset();
    // The run is closed and its panel cleared before the result is accepted: accept_result puts
    // the map into the same slot, and clearing it later would remove the map.
    end_running(s);
    s.panels[kSignalPanel] = Panel{};
    if (outcome.kind == LocalOutcome::kCompleted) {
      accept_result(s, outcome.header, *outcome.signal);
    } else {
      // Only a failure prints a message; any other outcome without a result returns quietly to
      // editing.
      if (outcome.kind == LocalOutcome::kFailed) std::fputs(outcome.error.c_str(), stdout);
      reset_browser_memory(s);
      set_ui_state(s, UiState::kEditing);
    }
    trace(s, "calculation ended");
  } else if (c.remote && c.remote->done()) {
    RemoteOutcome outcome = c.remote->finish();
    // The header is copied while the remote object still exists, as it is released on the next
    // line.
    const ResultHeader header = c.remote->header();
    c.remote.reset();
    end_running(s);
    s.panels[kSignalPanel] = Panel{};
    switch (outcome.kind) {
      case RemoteOutcome::kGrid:
        accept_result(s, header, *outcome.signal);
        break;
      case RemoteOutcome::kImpulseResponse:
        reset_browser_memory(s);
        set_ui_state(s, UiState::kEditing);
        export_impulse_response(s);
        break;
      case RemoteOutcome::kFailed:
      case RemoteOutcome::kCorrupted:
        reset_browser_memory(s);
        set_ui_state(s, UiState::kEditing);
        show_confirm(s, outcome.message, "Error", {});
        break;
    }
    trace(s, "calculation ended");
  }
}

void ask_abort(Shell& s) {
  Shell* shell = &s;
  // The calculation carries on while the question is open; declining leaves it untouched.
  show_confirm(s, "Abort ongoing signal calculation?", "Abort", [shell](int accepted) {
    if (accepted == 0) return;
    stop_calculation(*shell);
    reset_browser_memory(*shell);
    set_ui_state(*shell, UiState::kEditing);
    trace(*shell, "calculation aborted");
  });
}

void stop_calculation(Shell& s) {
  CalculationControl& c = control(s);
  // Without a run the signal panel is left as it is, so a shown map survives this call.
  if (!c.running) return;
  if (c.local) {
    // Abort only asks the workers to stop; finish has to return before the object is destroyed,
    // and its outcome is discarded.
    c.local->abort();
    c.local->finish();  // waits for both workers
    c.local.reset();
  }
  if (c.remote) {
    c.remote->abort();
    c.remote->finish();
    c.remote.reset();
  }
  end_running(s);
  s.panels[kSignalPanel] = Panel{};
}

void import_document(Shell& s, const std::string& path) {
  // Tested here as well as in import_request_command, because a calculation can be started while
  // the file dialog is open.
  if (control(s).running) return;
  // The new project goes in at index 0 and shifts the history: the open project is saved and
  // closed before, so that nothing is written into another project's record.
  const int32_t previous = s.open.is_open() ? s.open.index : -1;
  close_project_browser(s);
  // The state is saved while the project is still open, then map, view and project are closed in
  // that order, since the map refers to the project's records.
  s.save_state();
  close_signal_map(s);
  close_scene_view(s);
  close_project(s.open);
  s.fixed.config.settings.history_ind = -1;
  set_ui_state(s, UiState::kNoProject);
  const ProjectImportResult result = import_project(s.fixed.store, path);
  if (!result.ok()) {
    // The reader printed why; the history is as it was, and so is the window.
    if (result.status == ProjectImportResult::kNoArchitecture && result.message.empty()) {
      std::printf("Gui: %s holds no architecture block\n", path.c_str());
    }
    if (s.fixed.trace) std::printf("trace: import failed\n");
    // A failed import reopens the project that was open before; previous is -1 if there was none.
    s.open_project_at(previous);
    return;
  }
  s.open_project_at(0);
  select(s, kNoIndex, kNoIndex);
  s.save_state();
  std::printf("Gui: imported %s\n", path.c_str());
}

void import_request_command(Shell& s) {
  if (control(s).running) return;  // ignored while a calculation runs
  Shell* shell = &s;
  run_file_dialog(s, open_file_arguments, "Import request",
                  [shell](const std::string& path) { import_document(*shell, path); });
}

void destroy_calculation_control(Shell& s) {
  if (!s.calculation) return;
  // The run is stopped first, so no worker is left when the state goes. Testing s.calculation
  // above avoids creating a state merely to destroy it.
  stop_calculation(s);
  s.calculation->file_dialog.reset();
  s.calculation.reset();
}

namespace {

// Lets the shell reach these functions through the SignalFeature interface; it holds only a
// reference to the shell, which must outlive it.
class CalculationFeature final : public SignalFeature {
 public:
  explicit CalculationFeature(Shell& s) : s_(s) {}
  void poll() override { handle_outcome(s_); }
  void stop() override { stop_calculation(s_); }
  bool pointer_moved(int x, int y) override { return move_probe(s_, x, y); }
  // The app:: prefix is needed: inside the class the plain name finds this member, not the free
  // function.
  void refresh_snapshot() override { app::refresh_snapshot(s_); }
  void draw_probe() override { app::draw_probe(s_); }
  // The shown snapshot takes the new power: its probe and information panel show it at once.
  void power_changed(double watts) override {
    CalculationControl& c = control(s_);
    if (!c.map || !s_.open.is_open()) return;
    auto& snapshots = s_.open.project->snapshots;
    if (c.map_snapshot < 0 || static_cast<size_t>(c.map_snapshot) >= snapshots.size()) return;
    // The record is changed before the panel is updated, so the panel is rebuilt from the new
    // power.
    snapshots[static_cast<size_t>(c.map_snapshot)].power = watts;
    c.map->update_info_panel();
    if (s_.fixed.trace) {
      for (const std::string& line : c.map->info_lines())
        if (line.starts_with("Tx power")) std::printf("trace: info panel %s\n", line.c_str());
    }
    s_.request_redraw();
  }

 private:
  Shell& s_;
};

}  // namespace

void install_calculation_control(Shell& s) {
  Shell* shell = &s;
  s.signal_feature = std::make_unique<CalculationFeature>(s);
  // Without a toolbar the feature is still installed; only the buttons are left out.
  if (!s.toolbar) return;
  ui::Toolbar& t = *s.toolbar;
  const ToolbarIds& i = s.ids;
  // Builds the command of one range button: low picks the end of the range to move, raise the
  // direction, and each click moves it by one step. Without a map the click does nothing.
  auto range = [shell](bool low, bool raise) {
    return [shell, low, raise] {
      CalculationControl& c = control(*shell);
      if (!c.map) return;
      c.map->set_adjust_low(low);
      raise ? c.map->raise_range(1) : c.map->lower_range(1);
      shell->request_redraw();
    };
  };
  t.set_command(i.min_minus, range(true, false));
  t.set_command(i.min_plus, range(true, true));
  t.set_command(i.max_minus, range(false, false));
  t.set_command(i.max_plus, range(false, true));
  t.set_command(i.contours, [shell] {
    // The choice is stored in the settings even without a map, and show_map reads it when the next
    // one is made.
    shell->fixed.config.settings.contours = shell->fixed.config.settings.contours ? 0 : 1;
    CalculationControl& c = control(*shell);
    if (c.map) c.map->set_contours(shell->fixed.config.settings.contours != 0);
    shell->request_redraw();
  });
  t.set_command(i.info, [shell] {
    CalculationControl& c = control(*shell);
    c.info_panel = !c.info_panel;
    shell->request_redraw();
  });
}

}  // namespace korvane::app

/*
 * Connects the snapshot browser panel to the open project, the shown signal map and the antennas
 * in the scene. The toolbar buttons lead to open, close and swap; the panel's callbacks lead to
 * the item functions, some of them deferred to the main loop. Two numberings meet here: an item is
 * an index into the project's snapshots, a cell is one higher because the "New Signal" cell comes
 * first. s.signal keeps the browser, shown and previous positions as offset and cell, so they
 * outlast the panel. Every deletion or move has to correct the shown index and drop the previous
 * one.
 */
#include "app/snapshot_browser.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/calculation_control.h"
#include "app/editing.h"
#include "app/shell.h"
#include "engine/signal.h"
#include "persistence/projects.h"
#include "ui/project_browser.h"

namespace korvane::app {
namespace {

// Prints only when run() found KORVANE_TRACE set to 1.
void trace(const Shell& s, const char* what, int item) {
  if (s.fixed.trace) std::printf("trace: snapshots %s %d\n", what, item);
}

ui::CellItem cell_of(const Shell& s, const Snapshot& snapshot) {
  return {snapshot.description, s.fixed.user_folder + snapshot.file_name};
}

// The shown snapshot's place in the browser when it is open, else none.
void forget_previous_from_browser(Shell& s) {
  if (s.signal.shown && s.snapshot_browser) {
    // Takes the position from the browser itself, so the callers change its list first.
    forget_previous(s, s.snapshot_browser->cells().offset(), s.snapshot_browser->cells().current());
  } else if (s.signal.shown) {
    forget_previous(s, s.signal.shown_offset, s.signal.shown_cell);
  } else {
    forget_previous(s, 0, -1);
  }
}

// Runs deferred after the confirmation, so the project or the browser may be gone by now; both are
// checked again.
void delete_item(Shell& s, int item) {
  if (!s.open.is_open()) return;
  Project& project = *s.open.project;
  // Read before the deletion, because the comparisons below need the old numbering.
  const int shown = shown_snapshot(s);
  if (shown == item) close_signal_map(s);
  // Emptied first so that only messages from this deletion are printed below.
  s.fixed.store.warnings.clear();
  if (!delete_snapshot(s.fixed.store, project, item)) {
    std::fputs(s.fixed.store.last_error.c_str(), stdout);
    return;
  }
  for (const std::string& w : s.fixed.store.warnings) std::fputs(w.c_str(), stdout);
  s.fixed.store.warnings.clear();
  if (s.snapshot_browser) s.snapshot_browser->remove_item(item);
  // Snapshots behind the deleted one move up a place: with 3 shown and 1 deleted, the shown one
  // becomes 2.
  if (shown > item) follow_shown_snapshot(s, shown - 1);
  forget_previous_from_browser(s);
  trace(s, "deleted", item);
  set_ui_state(s, UiState::kSignals);
}

// Follows the shown snapshot through the reordering. Moving 0 to 3 turns a shown 2 into 1, moving
// 4 to 1 turns a shown 2 into 3, and a shown snapshot that is itself moved ends at `to`.
void move_item(Shell& s, int from, int to) {
  if (!s.open.is_open() || !move_snapshot(*s.open.project, from, to)) return;
  const int shown = shown_snapshot(s);
  int now = shown;
  if (shown == from)
    now = to;
  else if (from < shown && shown <= to)
    --now;
  else if (to <= shown && shown < from)
    ++now;
  if (now != shown) follow_shown_snapshot(s, now);
  forget_previous_from_browser(s);
  trace(s, "moved", to);
  set_ui_state(s, UiState::kSignals);
}

void rename_item(Shell& s, int item, const std::string& name) {
  if (!s.open.is_open() || item < 0 ||
      static_cast<size_t>(item) >= s.open.project->snapshots.size())
    return;
  s.open.project->snapshots[static_cast<size_t>(item)].description = name;
  // A failed save is only printed; the new name stays in memory.
  if (!s.fixed.store.save()) std::fputs(s.fixed.store.last_error.c_str(), stdout);
  if (shown_snapshot(s) == item) update_signal_panel(s);
  if (s.fixed.trace) std::printf("trace: snapshots renamed %d %s\n", item, name.c_str());
}

// Shows a snapshot from a browser cell.
void open_item(Shell& s, int item) {
  if (s.signal.calculation_running) {
    ask_abort(s);
    return;
  }
  // The browser may have closed between the click and this deferred call; the offset is then 0.
  const int offset = s.snapshot_browser ? s.snapshot_browser->cells().offset() : 0;
  if (!show_snapshot(s, item)) {
    if (s.snapshot_browser) s.snapshot_browser->set_current(-1);
    return;
  }
  // Stored as a cell, hence the 1 added to the item.
  remember_shown(s, offset, item + 1);
  set_ui_state(s, UiState::kSignals);
}

// The "New Signal" cell: the calculation settings over a closed browser.
void new_calculation(Shell& s) {
  // Closing stores the browser's position, so the resets below must come after it to take effect.
  close_snapshot_browser(s);
  s.signal.browser_offset = 0;
  s.signal.browser_cell = -1;
  open_settings_dialog(s);
}

}  // namespace

void remember_shown(Shell& s, int offset, int cell) {
  // The shown position moves to previous before it is overwritten; the other order would lose it.
  s.signal.previous_offset = s.signal.shown_offset;
  s.signal.previous_cell = s.signal.shown_cell;
  s.signal.shown_offset = offset;
  s.signal.shown_cell = cell;
}

// Previous cells are plain numbers, which a deletion or move can point at another snapshot, so
// they are reset to -1, which swap_snapshots ignores.
void forget_previous(Shell& s, int offset, int cell) {
  s.signal.shown_offset = offset;
  s.signal.shown_cell = cell;
  s.signal.previous_offset = 0;
  s.signal.previous_cell = -1;
}

bool show_snapshot(Shell& s, int index) {
  if (!s.open.is_open() || s.signal.calculation_running) return false;
  Project& project = *s.open.project;
  if (index < 0 || static_cast<size_t>(index) >= project.snapshots.size()) return false;
  // The checks above leave the current map alone, but from here on a map file that fails to load
  // leaves no map shown.
  close_signal_map(s, true);
  Snapshot& snapshot = project.snapshots[static_cast<size_t>(index)];
  std::string error;
  SignalSnapshotRef ref;
  ref.numx = snapshot.numx;
  ref.numy = snapshot.numy;
  ref.image_file = s.fixed.user_folder + snapshot.file_name;
  std::unique_ptr<Signal> signal = Signal::create_snapshot(ref, &error);
  if (!signal || !signal->load_filtered_data(&error)) {
    std::fputs(error.c_str(), stdout);
    return false;
  }
  // Comes after the load, so an unreadable file leaves the project's settings as they were.
  apply_snapshot_to_project(snapshot, project);
  show_signal_map(s, index, signal->filtered);
  // The antennas go where the calculation had them; the floors as they were shown.
  Scene& scene = *s.open.scene;
  const Vector3d tx = snapshot.tx_position, tr = snapshot.tx_orientation;
  const Vector3d rx = snapshot.rx_position, rr = snapshot.rx_orientation;
  // Scene object 0 is the transmitter and object 1 the receiver.
  scene.set_object_translation(0, tx.x, tx.y, tx.z);
  scene.set_object_rotation(0, tr.x, tr.y, tr.z);
  scene.set_object_translation(1, rx.x, rx.y, rx.z);
  scene.set_object_rotation(1, rr.x, rr.y, rr.z);
  scene.update_visibility_all();
  update_floor_icons(s);
  // save_state hands this flag on with the next save and then clears it.
  s.edit.scene_modified = true;
  if (s.scene_view) s.scene_view->scene_edited(true);
  trace(s, "shown", index);
  s.request_redraw();
  return true;
}

void swap_snapshots(Shell& s) {
  // Copied because remember_shown overwrites the previous position, while the offset is still
  // needed for scrolling. With cell 3 shown and 1 previous, snapshot 0 is shown and 3 becomes
  // previous, so a second press swaps back.
  const int offset = s.signal.previous_offset, cell = s.signal.previous_cell;
  // Below 1 is either no previous snapshot (-1) or the "New Signal" cell (0).
  if (cell < 1 || cell == s.signal.shown_cell || s.signal.calculation_running) return;
  if (!show_snapshot(s, cell - 1)) return;
  remember_shown(s, offset, cell);
  if (s.snapshot_browser) {
    s.snapshot_browser->scroll_to(offset);
    s.snapshot_browser->set_current(cell - 1);
  }
  trace(s, "swapped", cell - 1);
  set_ui_state(s, UiState::kSignals);
}

void signal_state_click(Shell& s, uint32_t id) {
  if (id != kNoIndex || !s.signal.shown) return;
  close_signal_map(s);
  if (s.snapshot_browser) {
    // The browser stays open in the signals state and only loses its highlight; without it, the
    // window returns to editing.
    s.snapshot_browser->set_current(-1);
    set_ui_state(s, UiState::kSignals);
  } else {
    set_ui_state(s, UiState::kEditing);
  }
}

// With the browser closed nothing needs doing, since opening it builds the cells anew.
void refresh_snapshot_cell(Shell& s, int index) {
  if (!s.snapshot_browser || !s.open.is_open() || index < 0 ||
      static_cast<size_t>(index) >= s.open.project->snapshots.size())
    return;
  s.snapshot_browser->refresh_item(
      index, cell_of(s, s.open.project->snapshots[static_cast<size_t>(index)]));
  trace(s, "picture", index);
}

void open_snapshot_browser(Shell& s) {
  if (s.snapshot_browser || !s.open.is_open()) return;
  if (s.signal.calculation_running) {
    ask_abort(s);
    return;
  }
  s.open.scene->update_fingerprint();
  ui::BrowserCallbacks callbacks;
  Shell* p = &s;
  // Deferred so that the browser's own callback has returned before the work starts. For create
  // and close this is essential, as they destroy the browser that is calling.
  callbacks.open = [p](int item) { p->defer([p, item] { open_item(*p, item); }); };
  callbacks.create = [p] { p->defer([p] { new_calculation(*p); }); };
  callbacks.remove = [p](int item) {
    if (!p->open.is_open() || item < 0 ||
        static_cast<size_t>(item) >= p->open.project->snapshots.size())
      return;
    const std::string& name = p->open.project->snapshots[static_cast<size_t>(item)].description;
    // Asking does not wait for the answer; the deletion starts from the dialog's callback.
    ask_confirm(*p, "Delete signal \"" + name + "\"?", "Delete", [p, item](int accepted) {
      if (accepted) p->defer([p, item] { delete_item(*p, item); });
    });
  };
  callbacks.reorder = [p](int from, int to) { move_item(*p, from, to); };
  callbacks.rename = [p](int item, const std::string& name) { rename_item(*p, item, name); };
  callbacks.close = [p] {
    p->defer([p] {
      close_snapshot_browser(*p);
      set_ui_state(*p, p->signal.shown ? UiState::kSignals : UiState::kEditing);
    });
  };
  s.snapshot_browser = std::make_unique<ui::SnapshotControllerGL>(
      s.widgets, s.fixed.user_folder + "snapshot_add.png", std::move(callbacks));
  std::vector<ui::CellItem> items;
  for (const Snapshot& snapshot : s.open.project->snapshots) items.push_back(cell_of(s, snapshot));
  // The stored position is a cell and set_items takes an item: cell 3 highlights item 2.
  s.snapshot_browser->set_items(items, s.signal.browser_cell - 1);
  s.snapshot_browser->scroll_to(s.signal.browser_offset);

  Panel& panel = s.panels[kSnapshotBrowser];
  // A plain pointer to an object owned by s.snapshot_browser, so the panel must be cleared before
  // that object is destroyed.
  panel.responder = s.snapshot_browser.get();
  // Lets the mouse wheel reach this panel wherever the last press went.
  panel.scrolls = true;
  panel.draw = [p] {
    if (p->snapshot_browser) p->snapshot_browser->draw();
  };
  panel.special_key = [p](int key) {
    if (p->snapshot_browser) p->snapshot_browser->key_down(key);
  };
  panel.special_key_up = [p](int key) {
    if (p->snapshot_browser) p->snapshot_browser->key_up(key);
  };
  // False passes the key on to the next panel and then to the window's own keys.
  panel.key = [p](unsigned char key) {
    return p->snapshot_browser && p->snapshot_browser->key(key);
  };
  panel.text = [p](const std::string& text) {
    return p->snapshot_browser && p->snapshot_browser->text(text);
  };
  panel.press_elsewhere = [p] {
    if (p->snapshot_browser) p->snapshot_browser->press_elsewhere();
  };
  set_ui_state(s, UiState::kSignals);
  first_use(s, kSnapshotBrowser);
  if (s.fixed.trace) std::printf("trace: snapshot browser open\n");
  s.request_redraw();
}

void close_snapshot_browser(Shell& s) {
  if (!s.snapshot_browser) return;
  s.signal.browser_offset = s.snapshot_browser->cells().offset();
  s.signal.browser_cell = s.snapshot_browser->cells().current();
  // Motion and release events go to the captured responder, which would otherwise point at the
  // destroyed browser.
  if (s.input.captured == s.snapshot_browser.get()) s.input.captured = nullptr;
  s.panels[kSnapshotBrowser] = Panel{};
  s.snapshot_browser.reset();
  s.request_redraw();
}

void install_snapshot_browser(Shell& s) {
  // The buttons are hooked only if the toolbar has been built before this call.
  if (!s.toolbar) return;
  Shell* p = &s;
  s.toolbar->set_command(s.ids.signals, [p] {
    if (p->snapshot_browser) {
      close_snapshot_browser(*p);
      set_ui_state(*p, p->signal.shown ? UiState::kSignals : UiState::kEditing);
    } else {
      open_snapshot_browser(*p);
    }
  });
  s.toolbar->set_command(s.ids.swap, [p] { swap_snapshots(*p); });
}

}  // namespace korvane::app

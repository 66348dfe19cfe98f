// The snapshot browser in the window: the signals button opens it (state 2); a cell shows its
// snapshot's map over the scene with the antennas where the calculation had them, the "New
// Signal" cell opens the calculation settings, and its modes delete (with a confirmation) and
// reorder snapshots; names are renamed in place. The swap button shows the snapshot shown
// before the current one again.
#pragma once

#include <cstdint>

namespace korvane::app {

struct Shell;

// Hooks the signals and swap buttons. After install_calculation_control.
void install_snapshot_browser(Shell& s);
// Opens the panel for the open project (the abort question while a calculation runs).
void open_snapshot_browser(Shell& s);
// Closes the panel, keeping its position and highlight for the next opening.
void close_snapshot_browser(Shell& s);

// Shows snapshot `index` of the open project: its map over the scene, the antennas and floor
// states it was calculated with (state 2). False, with the reason printed, when its map file
// cannot be read or a calculation runs.
bool show_snapshot(Shell& s, int index);
// The swap button: shows the snapshot shown before the current one.
void swap_snapshots(Shell& s);
// A click on the scene in state 2 that picked `id`: nothing closes the shown map.
void signal_state_click(Shell& s, uint32_t id);
// The picture of snapshot `index` was drawn again: its cell shows it.
void refresh_snapshot_cell(Shell& s, int index);

// The browser memory of the shown snapshots, for the swap button.
// A snapshot was shown from browser position `offset` and cell `cell`: the one shown before
// becomes the previous one.
void remember_shown(Shell& s, int offset, int cell);
// The list changed (a deletion or a move): the shown snapshot is at `offset`, `cell` (0 and -1
// when none is shown) and there is no previous one any more.
void forget_previous(Shell& s, int offset, int cell);

}  // namespace korvane::app

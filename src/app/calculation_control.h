// Calculation control in the window: the settings dialog, the start of a local or remote
// prediction, its busy indicator and progress, the abort question, the outcome (a snapshot
// shown as the signal map, or an error dialog) and the shown map with its range keys.
//
// The engines run through the shared calculation library, exactly as korvane-cli runs them;
// the main thread never waits for them while they run: a 100 ms timer shows the progress and
// requests a redraw, and the display pass picks up the end.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace korvane::app {

struct Shell;
struct CalculationControl;

// Hooks the controls into the shell: the range, contour and info buttons of the shown map, the
// display step that picks up a finished calculation, and the stop at shutdown.
void install_calculation_control(Shell& s);

// Opens the calculation settings dialog over a freshly placed rx area (state 3).
void open_settings_dialog(Shell& s);
// The close handler of the settings dialog: starts the calculation when accepted.
void start_calculation(Shell& s, bool accepted);
// Asks "Abort ongoing signal calculation?"; a yes stops and waits for the calculation.
void ask_abort(Shell& s);
// Display step 1: takes over a finished calculation.
void handle_outcome(Shell& s);
// Shutdown: aborts a running calculation and waits for its workers.
void stop_calculation(Shell& s);
// Closes the shown signal map; with `refresh`, its snapshot is refreshed first.
void close_signal_map(Shell& s, bool refresh = false);
// Re-renders the shown snapshot after its view changed: the map's colours, the snapshot's floor
// states and picture, and the configuration saved. Nothing without a shown map.
void refresh_snapshot(Shell& s);
// The pointer moved to window position (x, y) with no button down: the shown map's probe
// follows it. True when the probe's reading changed (the window must be redrawn).
bool move_probe(Shell& s, int x, int y);
// A click in the signals state away from the panels: on the map its value is shown; on empty
// space the map closes (refreshing its snapshot) and the editing state returns, unless the
// snapshot browser is open.
void signals_click(Shell& s, int x, int y);

// The 'a' key: asks for a request document prepared elsewhere, then imports it (below).
void import_request_command(Shell& s);
// Saves and closes the open project, imports the document at `path` as a new project at index
// 0 of the history and opens it; when the import fails (the reader prints why) the project that
// was open opens again and the history is unchanged.
void import_document(Shell& s, const std::string& path);
// Shows snapshot `index` of the open project as the signal map over `filtered` (its losses).
void show_signal_map(Shell& s, int index, const std::vector<double>& filtered);
// The index of the snapshot the shown map draws, or -1.
int shown_snapshot(Shell& s);
// The shown snapshot's record is now at `index` of the project's list (it was moved, or one
// above it deleted); -1 when it is gone, which closes the map.
void follow_shown_snapshot(Shell& s, int index);
// The shown snapshot's description changed: its information panel follows.
void update_signal_panel(Shell& s);

// Deletes the control state (with the window's context current).
void destroy_calculation_control(Shell& s);

}  // namespace korvane::app

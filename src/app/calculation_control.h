// Calculation control in the window: the settings dialog, the start of a local or remote
// prediction, its busy indicator and progress, the abort question, the outcome (a snapshot
// shown as the signal map, or an error dialog) and the shown map with its range keys.
//
// The engines run through the shared calculation library, exactly as korvane-cli runs them;
// the main thread never waits for them while they run: a 100 ms timer shows the progress and
// requests a redraw, and the display pass picks up the end.
#pragma once

#include <memory>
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
// Closes the shown signal map.
void close_signal_map(Shell& s);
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

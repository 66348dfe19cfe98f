// The report button of the signals state: writes the coverage report of the
// shown snapshot (its map over the building, the requirement figures, the
// materials and the antennas) as a PDF beside the project's files and says
// where in a dialog.
#pragma once

#include <string>

namespace korvane::app {

struct Shell;

// Hooks the report button. After build_toolbar.
void install_report_button(Shell& s);

// Writes the report of the shown snapshot to "report_N.pdf" in the user folder
// (N the number of the project's scene file). Returns the path, or empty after
// printing why (no map shown, a map file that does not read, a building whose
// receiver grid no longer matches the map, a file that cannot be written).
std::string write_shown_report(Shell& s, std::string* error);

}  // namespace korvane::app

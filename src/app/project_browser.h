// The project browser in the window: the toolbar's projects button opens and
// closes it, and its cells open, create, copy, delete and reorder projects.
#pragma once

namespace korvane::app {

struct Shell;

// Hooks the projects button.
void install_project_browser(Shell& s);
// Opens the panel (also when no project is open); does nothing when it is open.
void open_project_browser(Shell& s);
void close_project_browser(Shell& s);

}  // namespace korvane::app

// The help pages in the window: loading "help.xml", the tips button, the
// viewer's place among the mouse responders, and opening a page from a panel.
#pragma once

namespace korvane::app {

struct Shell;

// Reads the pages from the user folder's "help.xml" (a missing file leaves no
// pages; a malformed one ends the program with exit code 1 after its
// message), makes the viewer with its links and hooks the tips button.
void install_help(Shell& s);
// Opens page n, as the first opening of a panel does; false when there is no such page.
bool show_help_topic(Shell& s, int n);
// Shows the first-use page that waited for the splash to go (see first_use in shell.h).
void show_help_after_splash(Shell& s);
// Deletes the viewer, its links and its page (shutdown).
void remove_help(Shell& s);

}  // namespace korvane::app

// The program: start-up, the window's callbacks and shutdown.
#pragma once

namespace korvane::app {

// Runs the whole program; returns the exit code (the fatal start-up errors
// end the process with code 1 themselves).
int run(int argc, char** argv);

}  // namespace korvane::app

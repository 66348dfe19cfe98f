// The program: start-up, the window's callbacks and shutdown.
#pragma once

namespace korvane::app {

// Runs the whole program; returns the exit code: 0 after the quit key or the
// window's close, 128 + the signal's number after SIGINT or SIGTERM (which
// save and close as the quit key does); the fatal start-up errors end the
// process with code 1 themselves.
int run(int argc, char** argv);

}  // namespace korvane::app

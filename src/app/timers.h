// One-shot timers on the main loop. Each timer carries its own callable; the
// callables are kept here and run once when the window system calls back.
#pragma once

#include <functional>

namespace korvane::app {

// Starts a timer through the window system's timer call.
void start_timer(int ms, std::function<void()> fn);
// Drops every pending timer without running it (shutdown).
void drop_timers();
// Number of timers started but not yet run.
int pending_timers();

}  // namespace korvane::app

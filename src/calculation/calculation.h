// What a caller sees of a running calculation, local or remote: its progress,
// a wait for its end, an abort; and the loop that watches one to its end.
//
// The window polls progress() and done() from its display pass (each worker
// wakes it through the invalidate hook it was given); korvane-cli blocks in
// watch(), which wakes at every end and at a fixed interval to show the
// progress. Neither polls with a sleep.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace korvane {

class Calculation {
 public:
  virtual ~Calculation() = default;

  // 0 to 100.
  virtual uint8_t progress() const = 0;
  // The calculation has ended (completed, failed or stopped after an abort):
  // its outcome can be taken without waiting.
  virtual bool done() const = 0;
  // Blocks until done() or until `timeout` has passed; returns done().
  virtual bool wait_for(std::chrono::milliseconds timeout) = 0;
  // Asks the calculation to stop; called by the thread that started it (a
  // signal handler sets a flag that makes the watch's tick return false).
  // Harmless when called again.
  virtual void abort() = 0;
};

// The seconds a calculation still needs when `percent` of it took `elapsed`
// seconds, from the rate so far; negative when nothing has been done yet.
double estimate_remaining(double elapsed, int percent);

struct WatchTick {
  int percent = 0;
  double elapsed = 0;    // seconds since watch() began
  double remaining = 0;  // estimate_remaining(), negative when unknown
  bool done = false;     // the last tick of a calculation that has ended
};

// Waits for `calculation` to end, calling `tick` at once, after every
// `interval` the calculation still runs, and a last time with `done` set when
// it has ended (without waiting out the interval). A tick that returns false
// aborts the calculation and ends the watch: the caller's stall limit or
// interrupt goes there. True when the calculation ended on its own.
bool watch(Calculation& calculation, std::chrono::milliseconds interval,
           const std::function<bool(const WatchTick&)>& tick);

}  // namespace korvane

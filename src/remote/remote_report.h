#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "remote/net_console.h"

namespace korvane {

// What a remote calculation reports to calculation control. The network client's threads call
// on_progress, on_completed and on_failed; each only stores a value and then calls the optional
// invalidate hook (the window uses it to ask for a redraw). The user-interface thread reads the
// values when it is woken.
//
// The first outcome (completion or failure) of a calculation is the one that counts: a later
// report, such as the read thread seeing the socket shut down after the write thread already
// failed, is ignored, so the status the user sees is the cause and not a consequence.
class RemoteReport {
 public:
  explicit RemoteReport(NetConsole console = {}, std::function<void()> invalidate = {});

  // Stores the server's progress, in percent (values above 100 count as 100).
  void on_progress(uint32_t value);
  // Marks the result as arrived with status 0.
  void on_completed();
  // Prints "Gui: Signal prediction failed with error: " and the status name, stores the status
  // and marks the result as arrived.
  void on_failed(int32_t status);

  uint8_t progress() const { return progress_.load(std::memory_order_acquire); }
  bool done() const { return done_.load(std::memory_order_acquire); }
  int32_t status() const { return status_.load(std::memory_order_acquire); }

  // Clears progress, outcome and status for the next calculation.
  void clear();

 private:
  void invalidate() const;

  NetConsole console_;
  std::function<void()> invalidate_;
  std::atomic<uint8_t> progress_{0};
  std::atomic<int32_t> status_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> outcome_taken_{false};
};

}  // namespace korvane

/*
 * Passes progress and the outcome from the client's threads to the reader through atomics, calling
 * the invalidate hook after each accepted report.
 */
#include "remote/remote_report.h"

#include "remote/net_status.h"

namespace korvane {

RemoteReport::RemoteReport(NetConsole console, std::function<void()> invalidate)
    : console_(std::move(console)), invalidate_(std::move(invalidate)) {}

void RemoteReport::invalidate() const {
  if (invalidate_) invalidate_();
}

void RemoteReport::on_progress(uint32_t value) {
  // Capped before the cast, as 300 would otherwise wrap to 44.
  progress_.store(static_cast<uint8_t>(value > 100 ? 100 : value), std::memory_order_release);
  invalidate();
}

void RemoteReport::on_completed() {
  // The exchange lets just one caller through, even when two threads report at once. The status is
  // stored before done_, so a reader that sees done() as true also sees the status belonging to
  // it.
  if (outcome_taken_.exchange(true)) return;
  status_.store(kNetNoError, std::memory_order_release);
  done_.store(true, std::memory_order_release);
  invalidate();
}

void RemoteReport::on_failed(int32_t status) {
  if (outcome_taken_.exchange(true)) return;
  console_.out("Gui: Signal prediction failed with error: %s", net_status_name(status));
  status_.store(status, std::memory_order_release);
  done_.store(true, std::memory_order_release);
  invalidate();
}

void RemoteReport::clear() {
  progress_.store(0, std::memory_order_release);
  status_.store(kNetNoError, std::memory_order_release);
  done_.store(false, std::memory_order_release);
  // Reopened last, so a new outcome is accepted only after the old values are reset.
  outcome_taken_.store(false, std::memory_order_release);
}

}  // namespace korvane

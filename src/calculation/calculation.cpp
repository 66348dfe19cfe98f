/*
 * Turns progress into a time estimate and drives the wait loop that hands both to a callback on
 * the calling thread.
 */
#include "calculation/calculation.h"

namespace korvane {

double estimate_remaining(double elapsed, int percent) {
  // The negated comparison also rejects a NaN time.
  if (percent <= 0 || !(elapsed >= 0)) return -1;
  if (percent >= 100) return 0;
  // 30 s at 25 percent gives 30 * 75 / 25 = 90 s.
  return elapsed * (100 - percent) / percent;
}

bool watch(Calculation& calculation, std::chrono::milliseconds interval,
           const std::function<bool(const WatchTick&)>& tick) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point begin = Clock::now();
  auto make_tick = [&](bool done) {
    WatchTick t;
    t.percent = done ? 100 : calculation.progress();
    t.elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    t.remaining = estimate_remaining(t.elapsed, t.percent);
    t.done = done;
    return t;
  };
  bool first = true;
  while (true) {
    // The zero first timeout makes the first tick immediate.
    const bool done = calculation.wait_for(first ? std::chrono::milliseconds(0) : interval);
    first = false;
    const WatchTick t = make_tick(done);
    if (done) {
      tick(t);
      return true;
    }
    if (!tick(t)) {
      // Only requests the stop; the calculation may still be running on return.
      calculation.abort();
      return false;
    }
  }
}

}  // namespace korvane

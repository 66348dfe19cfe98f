/*
 * Prints a run's ray counts, then the smallest and largest loss below the no-signal level, to the
 * caller's stream.
 */
#include "gpu/raytrace_report.h"

#include "engine/signal.h"

namespace korvane::gpu {

void raytrace_report(const RaytraceCounts& counts, const std::vector<double>& loss_db, FILE* out) {
  counts.print(out);
  const MinMax mm = min_max_below_no_signal(loss_db);
  std::fprintf(out, "Min signal loss: %g dB\n", mm.min);
  std::fprintf(out, "Max signal loss: %g dB\n", mm.max);
}

}  // namespace korvane::gpu

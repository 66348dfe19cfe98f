// The image method over a live signal: its field arrays and its report.
#include "gpu/raytrace_scene.h"

namespace korvane::gpu {

FieldSums field_sums(Signal& signal) {
  return {signal.real.data(), signal.imaginary.data(), &signal.rays};
}

void raytrace_report(const Raytrace& tracer, const Signal& signal, FILE* out) {
  raytrace_report(tracer.counts(), signal, out);
}

void raytrace_report(const RaytraceCounts& counts, const Signal& signal, FILE* out) {
  raytrace_report(counts, signal.ray_loss_db, out);
}

void raytrace_report(const RaytraceCounts& counts, const std::vector<double>& loss_db, FILE* out) {
  counts.print(out);
  const MinMax mm = min_max_below_no_signal(loss_db);
  std::fprintf(out, "Min signal loss: %g dB\n", mm.min);
  std::fprintf(out, "Max signal loss: %g dB\n", mm.max);
}

}  // namespace korvane::gpu

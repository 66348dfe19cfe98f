// The image method over a live signal: the field arrays it writes and its
// report. Its inputs are the tracers' shared ones (engine/trace_inputs.h).
#pragma once

#include <cstdio>
#include <vector>

#include "engine/signal.h"
#include "engine/trace_inputs.h"
#include "gpu/raytrace.h"

namespace korvane::gpu {

// The signal's field arrays and ray count.
FieldSums field_sums(Signal& signal);

// The tracer's report over its signal (after compute_ray_loss):
// "%li rays, %i reflections and %i refractions in %g s\n",
// "Number of surfaces: %u (%u actual)\n", "Min signal loss: %g dB\n" and
// "Max signal loss: %g dB\n".
void raytrace_report(const Raytrace& tracer, const Signal& signal, FILE* out);
void raytrace_report(const RaytraceCounts& counts, const Signal& signal, FILE* out);
// The same over the losses of a run's grid.
void raytrace_report(const RaytraceCounts& counts, const std::vector<double>& loss_db, FILE* out);

}  // namespace korvane::gpu

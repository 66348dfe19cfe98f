// The image method's report over the losses of a run's grid.
#pragma once

#include <cstdio>
#include <vector>

#include "gpu/raytrace.h"

namespace korvane::gpu {

// "%li rays, %i reflections and %i refractions in %g s\n",
// "Number of surfaces: %u (%u actual)\n", "Min signal loss: %g dB\n" and
// "Max signal loss: %g dB\n" (over the losses below 1000; both 1000 when there
// is none).
void raytrace_report(const RaytraceCounts& counts, const std::vector<double>& loss_db, FILE* out);

}  // namespace korvane::gpu

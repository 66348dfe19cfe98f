// How the image method's worker (ImageMethodEngine, image_method_engine.h)
// shares a run among tracers: each tracer has an off-screen OpenGL context, the
// core shader set and the ray tracer of its own, in a copy of this process or
// on the calling thread.
#pragma once

#include "model/settings.h"

namespace korvane {

// Whether the next run's tracers get processes of their own: not once this
// process has opened a context, nor where copies of it cannot open one, nor
// in a sanitizer build.
bool image_method_in_processes();

// The tracers a run takes: `threads`, or one per core for 0; one when the run
// has no views below the base views to share.
int image_method_tracers(int threads, const CalcSettings& settings);

}  // namespace korvane

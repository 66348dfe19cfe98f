// How the image method's worker (ImageMethodEngine, image_method_engine.h)
// shares a run among tracers: each tracer has an off-screen OpenGL context, the
// core shader set and the ray tracer of its own, in a copy of this process or
// on the calling thread.
#pragma once

#include <cstdint>
#include <string>

#include "model/settings.h"

namespace korvane {

// Whether the next run's tracers get processes of their own: not once this
// process has opened a context, nor where copies of it cannot open one, nor
// in a sanitizer build.
bool image_method_in_processes();

// The tracers a run takes: `threads`, or one per core for 0; one when the run
// has no views below the base views to share.
int image_method_tracers(int threads, const CalcSettings& settings);

// Whether the tracers' processes keep the software rasteriser's own threads: as the user's
// LP_NUM_THREADS says when it is set (`user_setting`, null when not), else only for one tracer
// over a scene of at least kLargeViewSurfaces surfaces; `why` says the choice.
constexpr uint32_t kLargeViewSurfaces = 20000;
struct RasteriserChoice {
  bool keep = false;
  std::string why;
};
RasteriserChoice rasteriser_threads_for(int tracers, uint32_t surfaces, const char* user_setting);

}  // namespace korvane

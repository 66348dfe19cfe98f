// The image-method worker of a local calculation: an off-screen OpenGL context
// of its own on the calling thread, the core shader set, the ray tracer over
// a grid of the run, its report (ImageMethodEngine runs it behind the engines' interface).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/signal.h"
#include "gpu/raytrace.h"
#include "model/materials.h"
#include "model/scene.h"

namespace korvane {

struct ImageMethodJob {
  const Scene* scene = nullptr;
  const MaterialCatalogue* catalogue = nullptr;
  Signal* signal = nullptr;                  // live signal: real, imaginary, rays, ray_loss_db
  std::string shader_folder;                 // holds core/; ends with '/'
  std::atomic<uint8_t>* progress = nullptr;  // 0..100
  const std::atomic<bool>* abort = nullptr;  // shared with the multi-wall thread
  // Called once the tracer has run, before the report: the local calculation
  // ends the progress line there. May be empty.
  std::function<void()> before_report;
  FILE* log = stdout;  // the tracer's report
  gpu::HistogramMode histogram = gpu::HistogramMode::kAutomatic;
  // Tracers, each on a thread and in an off-screen context of its own, that
  // share the run (0: one for every core); the field sums are the same to the
  // last bit for any number.
  int threads = 1;

  // Results.
  bool completed = false;
  std::string error;
  int32_t interactions = 0;  // reflections + refractions
  double ray_time = 0;       // seconds
  uint32_t surfaces = 0;
  int tracers = 0;  // how many shared the run
};

// Runs the whole image method: context, programs, tracer, compute_ray_loss,
// the report. The tracers (image_method_tracers) run in processes of their
// own, copies of this one, while the calling thread adds up their
// contributions; once this process has opened a context of its own (a
// snapshot picture), one tracer runs on the calling thread instead. Sets job.completed, or
// job.error when no context or program could be made or the tracer gave up (an abort included).
void run_image_method(ImageMethodJob& job);

// Whether the next run's tracers get processes of their own: not once this
// process has opened a context, nor where copies of it cannot open one, nor
// in a sanitizer build.
bool image_method_in_processes();

// The tracers a job runs: `threads`, or one per core for 0; one when the run
// has no views below the base views to share.
int image_method_tracers(int threads, const CalcSettings& settings);

}  // namespace korvane

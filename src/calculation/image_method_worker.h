// The image-method worker of a local calculation: an off-screen OpenGL context
// of its own on the calling thread, the core shader set, the ray tracer over
// the live signal, its report.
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
  HistogramMode histogram = HistogramMode::kAutomatic;

  // Results.
  bool completed = false;
  std::string error;
  int32_t interactions = 0;  // reflections + refractions
  double ray_time = 0;       // seconds
  uint32_t surfaces = 0;
};

// Runs the whole image method on the calling thread: context, programs,
// tracer, compute_ray_loss, the report. Sets job.completed, or job.error when
// no context or program could be made or the tracer gave up (an abort
// included).
void run_image_method(ImageMethodJob& job);

}  // namespace korvane

// The image-method worker of a local prediction: an off-screen OpenGL context
// of its own on the calling thread, the core shader set, the ray tracer over
// the live signal, its report.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/raytrace.h"
#include "engine/signal.h"
#include "model/materials.h"
#include "model/scene.h"

namespace korvane::cli {

struct ImageMethodJob {
  const Scene* scene = nullptr;
  const MaterialCatalogue* catalogue = nullptr;
  Signal* signal = nullptr;                  // live signal: real, imaginary, rays, ray_loss_db
  std::atomic<uint8_t>* progress = nullptr;  // 0..100
  const std::atomic<bool>* abort = nullptr;  // shared with the multi-wall thread
  // Engines that have ended, shared with the multi-wall thread (null when the
  // image method runs alone): the one that ends last completes the progress line.
  std::atomic<int>* engines_ended = nullptr;
  HistogramMode histogram = HistogramMode::kAutomatic;

  // Results.
  bool completed = false;
  std::string error;
  int32_t interactions = 0;  // reflections + refractions
  double ray_time = 0;       // seconds
  uint32_t surfaces = 0;
};

// The folder of the shader files: "shaders/" under the working directory when
// it exists, else the one beside the executable.
std::string shader_folder();

// Runs the whole image method on the calling thread: context, programs,
// tracer, compute_ray_loss, the completion line and the report on standard
// output. Sets job.completed, or job.error when no context or program could
// be made.
void run_image_method(ImageMethodJob& job);

}  // namespace korvane::cli

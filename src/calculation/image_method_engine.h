// The image method behind the engines' one interface (engine/engine.h): the
// worker's off-screen context, core programs and tracers (image_method_worker.h)
// over a grid of the run's own, whose field sums and losses are the result.
#pragma once

#include <string>

#include "engine/engine.h"
#include "gpu/raytrace.h"

namespace korvane {

struct ImageMethodSetup {
  std::string shader_folder;  // holds core/; ends with '/'
  gpu::HistogramMode histogram = gpu::HistogramMode::kAutomatic;
  int threads = 1;  // tracers sharing the run (0: one per core); see ImageMethodJob
};

class ImageMethodEngine final : public Engine {
 public:
  explicit ImageMethodEngine(ImageMethodSetup setup) : setup_(std::move(setup)) {}
  // Field sums, losses (compute_ray_loss), rays, interactions, surfaces and
  // the tracer's time; the report after inputs.before_report.
  EngineResult run(const EngineInputs& inputs) override;

 private:
  ImageMethodSetup setup_;
};

}  // namespace korvane

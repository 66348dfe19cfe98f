// The image method behind the engines' one interface (engine/engine.h): an
// off-screen context, the core programs and the tracers of its own, shared
// among processes or on the calling thread (image_method_worker.h), over the
// grid points of a prepared run; their field sums and losses are the result.
#pragma once

#include <string>

#include "engine/engine.h"
#include "gpu/raytrace.h"

namespace korvane {

struct ImageMethodSetup {
  std::string shader_folder;  // holds core/; ends with '/'
  gpu::HistogramMode histogram = gpu::HistogramMode::kAutomatic;
  // Tracers, each in an off-screen context of its own, sharing the run (0: one for every
  // core); the field sums are the same to the last bit for any number.
  int threads = 1;
};

class ImageMethodEngine final : public Engine {
 public:
  explicit ImageMethodEngine(ImageMethodSetup setup) : setup_(std::move(setup)) {}
  // Field sums, losses (field_loss_db), rays, interactions, surfaces, the
  // tracers that shared it and the tracer's time; the report after
  // inputs.before_report. Failed with "empty receiver grid\n" when the
  // settings hold no grid points, or the tracer's message.
  EngineResult run(const EngineInputs& inputs) override;

 private:
  ImageMethodSetup setup_;
};

}  // namespace korvane

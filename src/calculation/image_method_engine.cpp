/*
 * Turns one engine request into an image-method job over a freshly made grid, runs it on the
 * calling thread's time, and moves the grid's arrays into the result.
 */
#include "calculation/image_method_engine.h"

#include "calculation/image_method_worker.h"
#include "engine/signal.h"

namespace korvane {

EngineResult ImageMethodEngine::run(const EngineInputs& in) {
  EngineResult out;
  std::string error;
  // The run's own grid, which becomes the result.
  std::unique_ptr<Signal> grid = Signal::create_local(in.settings, *in.media, &error);
  if (!grid) {
    out.message = error;
    return out;
  }
  ImageMethodJob job;
  job.scene = in.scene;
  job.catalogue = in.catalogue;
  // The job only borrows the grid, so `grid` must stay alive until the results below are taken.
  job.signal = grid.get();
  job.shader_folder = setup_.shader_folder;
  job.progress = in.progress;
  job.abort = in.abort;
  job.before_report = in.before_report;
  job.log = in.log;
  job.histogram = setup_.histogram;
  job.threads = setup_.threads;
  run_image_method(job);
  // Completion is tested first: an abort raised after the job has completed still yields
  // kCompleted, and kAborted needs an unfinished job with the flag set.
  out.status = job.completed                               ? EngineStatus::kCompleted
               : (in.abort != nullptr && in.abort->load()) ? EngineStatus::kAborted
                                                           : EngineStatus::kFailed;
  out.message = job.error;
  out.interactions = job.interactions;
  out.surfaces = job.surfaces;
  out.seconds = job.ray_time;
  out.rays = grid->rays;
  // The moves empty the grid's arrays, so nothing may read them afterwards.
  out.loss_db = std::move(grid->ray_loss_db);
  out.real = std::move(grid->real);
  out.imaginary = std::move(grid->imaginary);
  return out;
}

}  // namespace korvane

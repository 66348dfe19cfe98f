/*
 * Runs the multi-wall model on a grid created for this one call: scene and catalogue become a job
 * over that grid, and the job's outcome is turned into an engine result.
 */
#include "engine/engine.h"

#include "engine/multiwall.h"
#include "engine/signal.h"

namespace korvane {

EngineResult MultiWallEngine::run(const EngineInputs& in) {
  EngineResult out;
  std::string error;
  // The run's own grid, which becomes the result.
  std::unique_ptr<Signal> grid = Signal::create_local(in.settings, *in.media, &error);
  if (!grid) {
    out.message = error;
    return out;
  }
  MultiWallJob job = mwm_job_from_scene(*in.scene, *in.catalogue, *grid);
  job.progress = in.progress;
  job.abort = in.abort;
  job.threads = in.threads;
  const MwmResult result = mwm_run(job);
  // Called for aborted and failed runs too, whereas the report needs a completed one.
  if (in.before_report) in.before_report();
  if (result == MwmResult::kCompleted) mwm_report(job, in.log);
  std::fflush(in.log);
  out.status = result == MwmResult::kCompleted ? EngineStatus::kCompleted
               : result == MwmResult::kAborted ? EngineStatus::kAborted
                                               : EngineStatus::kFailed;
  out.message = job.error;
  out.seconds = job.elapsed;
  // Taken whatever the status; the grid itself ends with this call.
  out.loss_db = std::move(grid->mwm_loss_db);
  return out;
}

}  // namespace korvane

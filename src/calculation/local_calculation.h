// A local calculation: the multi-wall model and the image method on two
// threads at once, each through the engines' one interface (engine/engine.h)
// on a result of its own, with its own progress byte and one shared abort
// flag; once both have ended their results become the live signal, then the
// filter chain, the result header's statistics and the printed settings. The
// window's calculation control and korvane-cli both run their local
// predictions through it, from a prepared run (calculation/prepare.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "calculation/calculation.h"
#include "calculation/image_method_worker.h"
#include "calculation/prepare.h"
#include "engine/engine.h"
#include "engine/signal.h"
#include "gpu/raytrace.h"
#include "model/materials.h"
#include "model/scene.h"
#include "model/settings.h"
#include "persistence/snapshot.h"

namespace korvane {

// Which engines run. The local method runs both and combines them through the
// filter chain; either alone gives its own loss grid unfiltered.
enum class LocalEngines : uint8_t { kBoth, kMultiWall, kImageMethod };

struct LocalCalculationSetup {
  LocalEngines engines = LocalEngines::kBoth;
  // Holds core/ for the image-method worker; ends with '/'. Empty: the
  // program's shader folder (gpu::shader_folder_for).
  std::string shader_folder;
  gpu::HistogramMode histogram = gpu::HistogramMode::kAutomatic;
  // Workers of each engine: the multi-wall model's threads and the image
  // method's tracers, each with a context of its own; the result is the same
  // for any number. 0: the run's settings decide (their `threads`, the
  // project's setting, where 0 is one per core).
  int threads = 0;
  FILE* log = stdout;  // the engines' completion lines and reports, the printed settings
  // Called from a worker thread right after it has ended (the window asks for
  // a redraw there). May be empty.
  std::function<void()> invalidate;
};

struct LocalOutcome {
  enum Kind {
    kCompleted,  // `signal->filtered` holds the loss grid, `header` its statistics
    kAborted,    // stopped on request; no result
    kFailed,     // an engine or the filter chain gave up: `error` says why
  };
  Kind kind = kFailed;
  std::string error;
  std::unique_ptr<Signal> signal;
  ResultHeader header;
};

// The result header at the start of a local calculation: the settings it runs
// with, the scene fingerprint as `mac`, the statistics cleared.
ResultHeader local_result_header(const CalcSettings& settings, uint32_t scene_fingerprint);

class LocalCalculation : public Calculation {
 public:
  explicit LocalCalculation(LocalCalculationSetup setup);
  // Aborts a calculation that still runs and waits for its threads.
  ~LocalCalculation() override;
  LocalCalculation(const LocalCalculation&) = delete;
  LocalCalculation& operator=(const LocalCalculation&) = delete;

  // Makes a new live signal over the prepared run's settings, fills the result
  // header and starts the engines. False with a message when the run failed
  // to prepare, the live signal cannot be made or a calculation already runs;
  // nothing runs then. `scene` and `catalogue` must outlive the calculation
  // and stay unchanged while it runs (the run's settings are shared with the
  // live signal).
  bool start(const Scene& scene, const MaterialCatalogue& catalogue, const PreparedRun& run,
             std::string* error);

  // Between start() and finish().
  bool running() const { return running_; }
  uint8_t progress() const override;
  bool done() const override;
  bool wait_for(std::chrono::milliseconds timeout) override;
  void abort() override;

  // Waits for both threads and turns the run into its outcome: aborted, an
  // engine's error, or the live signal with `filtered` set (the filter chain
  // for both engines, a copy of the one engine's grid otherwise), the header's
  // statistics and, for both engines, the ray-tracing, transmitter and
  // receiver settings printed. The calculation is then idle again.
  LocalOutcome finish();

  // The signal the engines fill while running (null before a start and after
  // finish()).
  const Signal* live_signal() const { return signal_.get(); }

 private:
  void engine_ended();

  LocalCalculationSetup setup_;
  std::shared_ptr<const CalcSettings> settings_;
  std::unique_ptr<Signal> signal_;
  ResultHeader header_;
  bool running_ = false;

  std::atomic<bool> abort_{false};
  std::atomic<uint8_t> mwm_progress_{0}, image_progress_{0};
  std::atomic<int> engines_left_{0};
  std::atomic<int> engines_ended_{0};  // for the completion line, which the last one prints
  mutable std::mutex mutex_;
  std::condition_variable ended_;

  MediumTable media_;
  EngineInputs mwm_inputs_, image_inputs_;
  EngineResult mwm_out_, image_out_;
  std::thread mwm_thread_, image_thread_;
};

}  // namespace korvane

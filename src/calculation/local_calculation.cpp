/*
 * Starts one thread per chosen engine and later folds their results into one outcome. start()
 * makes the signal, resets the shared counters, copies the inputs into members and launches the
 * threads; each thread writes its own result, then counts itself out in engine_ended().
 * progress(), done() and wait_for() read atomics, so they can be polled during the run. finish()
 * joins the threads before it reads their results, and it alone clears running_, so a second
 * start() is refused until then.
 */
#include "calculation/local_calculation.h"

#include <algorithm>

#include "calculation/image_method_engine.h"
#include "gpu/program.h"
#include "platform/folders.h"

namespace korvane {

ResultHeader local_result_header(const CalcSettings& settings, uint32_t scene_fingerprint) {
  ResultHeader h = result_header_from_settings(settings, scene_fingerprint);
  h.method = Method::kLocal;
  h.resolution = settings.resolution;
  h.update_derived();
  return h;
}

LocalCalculation::LocalCalculation(LocalCalculationSetup setup) : setup_(std::move(setup)) {}

LocalCalculation::~LocalCalculation() {
  // The threads use members of this object, and destroying a std::thread that is still joinable
  // terminates the program, so they are joined here.
  if (running_) {
    abort();
    finish();
  }
}

bool LocalCalculation::start(const Scene& scene, const MaterialCatalogue& catalogue,
                             const PreparedRun& run, std::string* error) {
  if (running_) {
    *error = "a calculation is already running\n";
    return false;
  }
  if (!run) {
    *error = run.error;
    return false;
  }
  const CalcSettings& settings = *run.settings;
  const bool run_mwm = setup_.engines != LocalEngines::kImageMethod;
  const bool run_image = setup_.engines != LocalEngines::kMultiWall;
  const MediumTable wave = catalogue.wave_constants(settings.wavelength);
  signal_ = Signal::create_local(run.settings, wave, error);
  if (!signal_) return false;
  settings_ = run.settings;
  header_ = local_result_header(settings, run.scene_fingerprint);

  abort_.store(false);
  mwm_progress_.store(0);
  image_progress_.store(0);
  engines_ended_.store(0);
  // Must hold the full number before the first thread starts: with both engines it goes 2, 1, 0,
  // and done() is true only at 0.
  engines_left_.store((run_mwm ? 1 : 0) + (run_image ? 1 : 0));
  running_ = true;

  // Each engine that ends while the other still runs ends the progress line
  // with a bare newline; the last one prints it complete.
  const bool both = run_mwm && run_image;
  auto end_progress_line = [this, both] {
    if (!both) return;
    // fetch_add returns the count before the increment: the first engine to report gets 0, the
    // second 1.
    if (engines_ended_.fetch_add(1) == 1) {
      std::fprintf(setup_.log, "\r%u%% completed...      \n", 100u);
    } else {
      std::fputs("\n", setup_.log);
    }
  };
  // Both engines read the same inputs; each fills a result of its own, which
  // finish() turns into the live signal.
  media_ = wave;
  EngineInputs inputs;
  inputs.scene = &scene;
  inputs.settings = run.settings;
  inputs.catalogue = &catalogue;
  // Points at the member, not at the local `wave`, which is gone once start() returns while the
  // engines still run.
  inputs.media = &media_;
  inputs.abort = &abort_;
  inputs.log = setup_.log;
  inputs.before_report = end_progress_line;
  mwm_out_ = EngineResult{};
  image_out_ = EngineResult{};
  // The workers: the caller's number, else the project's setting (0: one per core).
  const int workers = setup_.threads > 0 ? setup_.threads : run.settings->threads;
  if (run_mwm) {
    mwm_inputs_ = inputs;
    mwm_inputs_.progress = &mwm_progress_;
    mwm_inputs_.threads = workers;
    mwm_thread_ = std::thread([this] {
      mwm_out_ = MultiWallEngine().run(mwm_inputs_);
      engine_ended();
    });
  }
  if (run_image) {
    image_inputs_ = inputs;
    image_inputs_.progress = &image_progress_;
    ImageMethodSetup image;
    image.shader_folder = setup_.shader_folder.empty() ? gpu::shader_folder_for(executable_path())
                                                       : setup_.shader_folder;
    image.histogram = setup_.histogram;
    image.threads = workers;
    // `image` is a local of start(), so the thread takes a copy.
    image_thread_ = std::thread([this, image] {
      image_out_ = ImageMethodEngine(image).run(image_inputs_);
      engine_ended();
    });
  }
  return true;
}

// Runs on the engine's thread after its result is stored. The count falls under the mutex so that
// a waiter between its test and its sleep cannot miss the notification; the callback runs with the
// mutex released, so it may call wait_for() itself.
void LocalCalculation::engine_ended() {
  {
    std::lock_guard lock(mutex_);
    engines_left_.fetch_sub(1);
  }
  ended_.notify_all();
  if (setup_.invalidate) setup_.invalidate();
}

uint8_t LocalCalculation::progress() const {
  // The slower engine decides: 80 and 35 give 35. An engine that was not chosen is left out, as
  // its byte stays at 0.
  int p = 100;
  if (setup_.engines != LocalEngines::kImageMethod) p = std::min<int>(p, mwm_progress_.load());
  if (setup_.engines != LocalEngines::kMultiWall) p = std::min<int>(p, image_progress_.load());
  return static_cast<uint8_t>(p);
}

bool LocalCalculation::done() const {
  return engines_left_.load() == 0;
}

bool LocalCalculation::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return ended_.wait_for(lock, timeout, [this] { return engines_left_.load() == 0; });
}

void LocalCalculation::abort() {
  // Only raises the flag and returns at once; finish() is still needed to join the threads.
  abort_.store(true);
}

LocalOutcome LocalCalculation::finish() {
  LocalOutcome outcome;
  if (!running_) {
    outcome.error = "no calculation is running\n";
    return outcome;
  }
  if (mwm_thread_.joinable()) mwm_thread_.join();
  if (image_thread_.joinable()) image_thread_.join();
  running_ = false;
  // Taken out of the member first, so that each early return below frees it and live_signal() is
  // null afterwards.
  std::unique_ptr<Signal> signal = std::move(signal_);
  const bool run_mwm = setup_.engines != LocalEngines::kImageMethod;
  const bool run_image = setup_.engines != LocalEngines::kMultiWall;

  // Tested before the engines' statuses, so an abort is never reported as a failure, and counts
  // even if both engines had already completed.
  if (abort_.load()) {
    outcome.kind = LocalOutcome::kAborted;
    return outcome;
  }
  if (run_mwm && mwm_out_.status != EngineStatus::kCompleted) {
    outcome.error = mwm_out_.message;
    return outcome;
  }
  if (run_image && image_out_.status != EngineStatus::kCompleted) {
    outcome.error = image_out_.message;
    return outcome;
  }
  // The engines' results become the live signal.
  if (run_mwm) signal->mwm_loss_db = std::move(mwm_out_.loss_db);
  if (run_image) {
    signal->ray_loss_db = std::move(image_out_.loss_db);
    signal->real = std::move(image_out_.real);
    signal->imaginary = std::move(image_out_.imaginary);
    signal->rays = static_cast<int32_t>(image_out_.rays);
  }

  if (!run_image) {
    signal->filtered = signal->mwm_loss_db;
  } else if (!run_mwm) {
    signal->filtered = signal->ray_loss_db;
  } else {
    // On failure `kind` keeps its default, kFailed.
    if (!signal->post_process(&outcome.error)) return outcome;
    settings_->print_raytracing_settings(setup_.log);
    settings_->print_transmitter_settings(setup_.log);
    settings_->print_receiver_settings(setup_.log);
    std::fflush(setup_.log);
  }

  // start() reset image_out_, so without the image method these are an empty result's values, not
  // those of an earlier run.
  header_.surfaces = image_out_.surfaces;
  header_.interactions = image_out_.interactions;
  header_.ray_time = image_out_.seconds;
  header_.mwm_time = run_mwm ? mwm_out_.seconds : 0;
  const MinMax mm = signal->min_max_filtered();
  header_.min_db_loss = mm.min;
  header_.max_db_loss = mm.max;

  outcome.kind = LocalOutcome::kCompleted;
  outcome.signal = std::move(signal);
  outcome.header = header_;
  return outcome;
}

}  // namespace korvane

/*
 * Runs a prediction on the ray-tracing server and turns its outcome into files, printed figures
 * and an exit code. predict_remote checks the prepared settings and the output options, starts a
 * RemoteRun, watches it with a progress display and hands it to remote_outcome. A grid result is
 * passed to the caller as a Signal with its header, while a single receiver point yields an
 * impulse response that is exported to a file. The checks come before the start, so a refused
 * combination sends nothing.
 */
#include "predict_remote.h"

#include <strings.h>

#include <cstdio>

#include "calculation/remote_run.h"
#include "model/scene.h"
#include "progress.h"
#include "remote/result_reader.h"

namespace korvane::cli {

namespace {

bool ends_with_xml(const std::string& name) {
  // Compares the last three letters without regard to case and does not ask for a dot, so
  // "out.XML" and "outxml" both match. The length test keeps the pointer from going before the
  // start of a shorter name.
  return name.size() >= 3 && strncasecmp(name.c_str() + name.size() - 3, "xml", 3) == 0;
}

}  // namespace

int predict_remote(const RemotePredictOptions& options, Scene& scene, const PreparedRun& prepared,
                   std::unique_ptr<Signal>* signal, ResultHeader* header) {
  // Cleared first, so the caller finds a null signal after every failure and after an impulse
  // response; only a grid result fills it.
  signal->reset();
  if (!prepared) {
    std::fprintf(stderr, "korvane-cli predict: %s", prepared.error.c_str());
    return 1;
  }
  const CalcSettings& settings = *prepared.settings;
  // One point has no map to draw, and several have no single impulse response, so the number of
  // points and --ncir must agree. Both mismatches are bad arguments and return 2, unlike the
  // failed preparation above, which returns 1.
  if (settings.num == 1 && options.ncir.empty()) {
    std::fputs(
        "korvane-cli predict: a single receiver point gives an impulse response: "
        "give --ncir OUT\n",
        stderr);
    return 2;
  }
  if (settings.num != 1 && !options.ncir.empty()) {
    std::fputs("korvane-cli predict: --ncir needs a single receiver point (--ppm 0)\n", stderr);
    return 2;
  }

  if (settings.num > 1) {
    // Checked before anything is sent: each request's points within the limit.
    const std::string limit = remote_grid_limit(settings.numx, settings.numy, options.tiles);
    if (!limit.empty()) {
      std::fprintf(stderr, "korvane-cli predict: %s", limit.c_str());
      return 2;
    }
  }
  RemoteRun run(remote_run_setup(options));
  std::string error;
  std::fprintf(options.out, "Busy...\n");
  // Flushed so that the line is visible while the start and the wait below block.
  std::fflush(options.out);
  if (!run.start(prepared, scene, &error)) {
    std::fprintf(stderr, "korvane-cli predict: %s", error.c_str());
    return 1;
  }
  if (run.tiles() > 1) std::fprintf(options.out, "tiles: %d\n", run.tiles());
  // A false result means the user interrupted the wait; the run's outcome is then not collected
  // and the exit code comes from the interrupt.
  if (!watch_with_progress(run)) return exit_code_for_interrupt();
  return remote_outcome(options, run, settings, signal, header);
}

void ready_for_server(CalcSettings& settings) {
  // The remote methods always use the dipole patterns; the derived server parameters (Bloom
  // sizing, power-limit amplitudes) are the preparation's.
  settings.tx_isotropic = 0;
  settings.rx_isotropic = 0;
}

RemoteRunSetup remote_run_setup(const RemotePredictOptions& options) {
  RemoteRunSetup setup;
  setup.host = options.host;
  setup.service = options.port;
  setup.work_dir = options.work_dir;
  setup.description = options.description;
  setup.stall_timeout = options.stall_timeout;
  setup.tiles = options.tiles;
  return setup;
}

int remote_outcome(const RemotePredictOptions& options, RemoteRun& run,
                   const CalcSettings& settings, std::unique_ptr<Signal>* signal,
                   ResultHeader* header) {
  // Finishing comes before the header is read. The header is copied for every kind of outcome, so
  // after a failure only the return value tells that its figures are not a result.
  RemoteOutcome outcome = run.finish();
  *header = run.header();
  switch (outcome.kind) {
    case RemoteOutcome::kFailed:
    case RemoteOutcome::kCorrupted:
      std::fflush(options.out);
      std::fprintf(stderr, "%s\n", outcome.message.c_str());
      return kExitRemoteFailed;
    case RemoteOutcome::kImpulseResponse: {
      // The binary file needs a document that reads; a copy takes the document as it came.
      if (!ends_with_xml(options.ncir) &&
          !read_cir_result(run.result_path(), settings).has_value()) {
        // Progress lines on the other stream go out first, so the message appears after them.
        std::fflush(options.out);
        std::fputs("Received data corrupted\n", stderr);
        return kExitRemoteFailed;
      }
      if (!export_cir_result(run.result_path(), options.ncir, settings)) return 1;
      std::fprintf(options.out, "impulse response: %s\n", options.ncir.c_str());
      return 0;
    }
    case RemoteOutcome::kGrid:
      *signal = std::move(outcome.signal);
      // Ownership of the signal has passed to the caller by now; the figures printed from here on
      // come from the header alone.
      std::fprintf(options.out, "surfaces: %u\ninteractions: %d\n", header->surfaces,
                   header->interactions);
      std::fprintf(options.out,
                   "ray time: %.3f s\nmwm time: %.3f s\npreproc time: %.3f s\ngpu time: %.3f s\n",
                   header->ray_time, header->mwm_time, header->preproc_time, header->gpu_time);
      std::fprintf(options.out, "loss: %.2f to %.2f dB\n", header->min_db_loss,
                   header->max_db_loss);
      return 0;
  }
  // Reached only for an outcome kind that no case above handles, which counts as a failed run.
  return kExitRemoteFailed;
}

}  // namespace korvane::cli

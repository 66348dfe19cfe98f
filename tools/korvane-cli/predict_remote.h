// The remote half of korvane-cli predict: a prediction by the ray-tracing
// server (methods rtx and random).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "calculation/prepare.h"
#include "calculation/remote_run.h"
#include "engine/signal.h"
#include "model/settings.h"
#include "persistence/snapshot.h"
#include "remote/rtx_client.h"

namespace korvane {
class Scene;
}

namespace korvane::cli {

// Exit code of a prediction the server or the connection failed.
inline constexpr int kExitRemoteFailed = 3;

struct RemotePredictOptions {
  std::string host = kDefaultServerAddress;  // server host name or numeric address
  std::string port = kDefaultService;        // service
  std::string work_dir;     // "in.xml" and "out.xml"; empty: a fresh temporary folder
  std::string ncir;         // where a single point's impulse response goes
  std::string description;  // the project's name for the request document
  FILE* out = stdout;       // the report lines
  // No byte from the server for this long fails the run (exit 3); 0 waits for ever.
  std::chrono::milliseconds stall_timeout = kDefaultStallTimeout;
  int tiles = 0;  // row tiles of the grid (RemoteRunSetup::tiles); 0: by the grid's size
};

// Runs a prepared run (method rtx or random; its settings made ready_for_server() before the
// preparation) over `scene` on the server. The
// server's progress goes to standard error. A loss grid comes back in `*signal` with its
// statistics in `*header`, and the result is 0; for a single receiver point the impulse
// response is exported to options.ncir and `*signal` stays null. A failure prints the console
// line and the user's message and gives kExitRemoteFailed; an output that cannot be written
// gives 1, bad options 2. Interrupted (catch_interrupts), the run is aborted, its temporary work
// folder removed, and the result is exit_code_for_interrupt().
int predict_remote(const RemotePredictOptions& options, Scene& scene, const PreparedRun& run,
                   std::unique_ptr<Signal>* signal, ResultHeader* header);

// The steps of predict_remote for callers that run several requests at once:
// the stored settings as the server needs them (dipole antennas, before the run is prepared),
// the run's setup, and the outcome of a run that has ended against the
// settings it ran with (its report lines, the loss grid or the exported
// impulse response, and the exit code as above).
void ready_for_server(CalcSettings& settings);
RemoteRunSetup remote_run_setup(const RemotePredictOptions& options);
int remote_outcome(const RemotePredictOptions& options, RemoteRun& run,
                   const CalcSettings& settings, std::unique_ptr<Signal>* signal,
                   ResultHeader* header);

}  // namespace korvane::cli

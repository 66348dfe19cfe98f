#pragma once

// A remote calculation from its start to its outcome, as calculation control runs it: the
// fields the start sets in the settings (request id, impulse-response entries), the result
// header, the request document "in.xml" and its digest, the network client, and the turning of
// the client's status and the result document "out.xml" into a result signal, an impulse
// response to export, or the message the user is shown.
//
// The window and korvane-cli share this; neither waits inside it: the client's threads report
// through a RemoteReport whose invalidate hook wakes the caller, which then asks for the
// outcome.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/signal.h"
#include "model/settings.h"
#include "persistence/snapshot.h"
#include "remote/net_console.h"
#include "remote/net_status.h"
#include "remote/remote_report.h"
#include "remote/result_reader.h"
#include "remote/rtx_client.h"

namespace korvane {

class Scene;

// Impulse-response entries a remote calculation asks for: 40000 for a single receiver point,
// else 1.
int32_t cir_entries_for(int32_t num);

// The request id of a calculation: the settings fingerprint combined by exclusive or with the
// scene fingerprint.
uint32_t compute_request_id(const CalcSettings& settings, uint32_t scene_fingerprint);

// Sets what the start of a remote calculation sets in the settings: `request_id` and
// `cir_entries`. Returns the request id. Part of a calculation's preparation
// (calculation/prepare.h), which calls it on the run's own settings.
uint32_t prepare_remote_settings(CalcSettings& settings, uint32_t scene_fingerprint);

// The walls' diffraction edges as the server reads them from a request document: cleared,
// then built and trimmed again when `settings` accumulate diffraction.
void prepare_diffraction_edges(Scene& scene, const CalcSettings& settings);

// The result header at the start of a remote calculation: the settings it runs with, the scene
// fingerprint as `mac`, the statistics cleared.
ResultHeader remote_result_header(const CalcSettings& settings, uint32_t scene_fingerprint);

// The statistics of a received loss grid into the result header.
void apply_signal_statistics(const SignalResultHeader& statistics, ResultHeader& header);

struct RemoteOutcome {
  enum Kind {
    kFailed,           // the client reported a failure (status != 0)
    kCorrupted,        // the result document did not pass the reader's checks
    kImpulseResponse,  // a single receiver point: "out.xml" holds an impulse response to export
    kGrid,             // `signal` holds the loss grid, `header` its statistics
  };
  Kind kind = kFailed;
  int32_t status = kNetNoError;    // the client status
  std::string message;             // what the user is shown; empty on success
  std::unique_ptr<Signal> signal;  // kGrid only
};

// What a finished remote calculation leads to. A failure status gives its user message (the
// console line was printed when the failure was reported); status 0 with a single receiver
// point leaves the impulse response in `result_path` for export; otherwise the loss grid is
// read into a new result signal over `settings` and its statistics into `header`. A document
// that does not pass prints "Gui: Received data corrupted" and gives "Received data corrupted".
// A reading that `stop` ends early gives a kFailed outcome with the stall status, and prints
// nothing: the caller says why it stopped.
RemoteOutcome take_remote_outcome(int32_t status, const CalcSettings& settings,
                                  const std::string& result_path, ResultHeader& header,
                                  const NetConsole& console = {}, ReadStop* stop = nullptr);

// The settings a tile's result is read against: the whole grid's with the band's rows as the
// grid (numy = rows.count, num = numx x rows.count, no points). A whole band gives `settings`.
CalcSettings settings_for_rows(const CalcSettings& settings, GridRows rows);

struct RemoteCalculationConfig {
  std::string work_folder;     // where "in.xml" and "out.xml" go; ends with '/'
  std::string server_address;  // host name or numeric address of the ray-tracing server
  std::string service = kDefaultService;
  std::string description;  // the project's name, carried in the request document
  std::chrono::milliseconds join_timeout{1000};
  std::chrono::milliseconds stall_timeout = kDefaultStallTimeout;  // see RtxClientConfig
  // How long reading the arrived result document may take before the calculation fails as
  // stalled; negative: the stall limit, 0: no limit.
  std::chrono::milliseconds read_timeout{-1};
  // The rows of the grid this calculation asks for (one tile of a split prediction); whole by
  // default. Its outcome's signal then holds those rows only.
  GridRows rows;
};

// One remote calculation. start() prepares and uploads the request; the caller is woken through
// `invalidate` (from the client's threads) and polls done(); finish() then stops the client and
// gives the outcome. abort() ends a running calculation without an outcome.
//
// A loss grid that has arrived is read on a thread of its own, which done() starts, so the
// caller (the window's main loop) never waits for a large document: done() stays false until
// the grid is read, abort() ends the reading at once, and a reading that takes longer than the
// read limit ends the calculation as a stalled server does.
class RemoteCalculation {
 public:
  static constexpr std::chrono::milliseconds kRetryDelay{2000};

  explicit RemoteCalculation(RemoteCalculationConfig config, NetConsole console = {},
                             std::function<void()> invalidate = {});
  ~RemoteCalculation();
  RemoteCalculation(const RemoteCalculation&) = delete;
  RemoteCalculation& operator=(const RemoteCalculation&) = delete;

  // Starts a calculation of prepared `settings` (method 0 or 1, request id and
  // impulse-response entries set: calculation/prepare.h) over `scene`, whose fingerprint
  // must be up to date: rebuilds the walls' diffraction edges when the settings accumulate
  // diffraction (clears them otherwise), fills the result header, writes the request
  // document and starts the client with its digest. The settings are kept as given (a copy);
  // the result is read against them.
  // When the request document cannot be written the client is not started (a stale document
  // must never be sent) and the calculation ends at once with a socket failure, as if the
  // upload had failed. `scene` must outlive the calculation and stay unchanged while it runs.
  void start(const CalcSettings& settings, Scene& scene);
  // The same with the whole-grid request document already composed (compose_request) over the
  // scene with its diffraction edges prepared (prepare_diffraction_edges): the tiles of one
  // prediction compose it once. The rows of the config go into this calculation's copy.
  void start(const CalcSettings& settings, const Scene& scene, const std::string& document);

  bool running() const { return running_; }
  uint8_t progress() const { return report_->progress(); }
  // The client has reported its end and an arrived loss grid has been read (done() starts the
  // reading and is false while it runs). A connection that could not be made, broke, or was
  // closed by the server before an answer is tried once more with the same request (behind a
  // pool of servers the retry reaches a live one, which computes the result again when it
  // lacks it): done() is false from then on, and starts the new client kRetryDelay after the
  // failure. Call from the thread that polls, never while holding a lock the client's
  // `invalidate` takes.
  bool done();
  // The client has reported, retry or not.
  bool reported() const { return report_->done(); }
  // The status reported so far (kNetNoError until a failure).
  int32_t status() const { return report_->status(); }
  // The arrived result is being read.
  bool reading() const { return reading_ && !reader_done_.load(std::memory_order_acquire); }

  // Stops the client and turns its report into the outcome. Call once done() is true. After
  // abort() it reads nothing and gives a socket failure.
  RemoteOutcome finish();

  // Asks the client to abort (or ends the reading of the result), stops it and forgets the
  // calculation.
  void abort();

  const ResultHeader& header() const { return header_; }
  const RequestId& digest() const { return digest_; }
  std::string request_path() const { return config_.work_folder + "in.xml"; }
  std::string result_path() const { return config_.work_folder + "out.xml"; }

 private:
  RemoteCalculationConfig config_;
  NetConsole console_;
  std::shared_ptr<RemoteReport> report_;
  std::unique_ptr<RtxClient> client_;
  std::shared_ptr<const CalcSettings> settings_;
  ResultHeader header_;
  RequestId digest_{};
  RtxClientConfig client_config_;
  void start_client(const std::string* document);

  bool running_ = false;
  bool sent_ = false;     // the request document was written and handed to a client
  bool retried_ = false;  // the one retry after a failed connection was made
  // When the retry goes out: a moment after the failure, so that a pool's health checks have
  // taken a dead server out by then.
  std::chrono::steady_clock::time_point retry_at_{};

  // The arrived result, read off the caller's thread.
  void start_reading(int32_t status);
  void end_reading();
  std::function<void()> invalidate_;
  bool reading_ = false;  // the reading has started and the outcome not been taken
  std::thread reader_;
  std::atomic<bool> reader_done_{false};
  std::atomic<bool> reader_cancel_{false};
  std::optional<RemoteOutcome> read_outcome_;  // set by the reader before reader_done_
  ResultHeader read_header_;                   // likewise
};

}  // namespace korvane

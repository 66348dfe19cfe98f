/*
 * Runs a calculation on a ray-tracing server: it writes the request file, starts a client with the
 * file's digest and turns what comes back into an outcome. start() leads to start_client(); the
 * client's threads put their end into the shared RemoteReport, which the caller polls through
 * done(). That poll drives the rest: it makes the one retry after a connection failure and starts
 * the thread that reads an arrived loss grid. finish() collects the outcome and abort() drops it.
 * The flags running_, sent_, retried_ and reading_ are not atomic, so these calls belong to one
 * thread.
 */
#include "remote/remote_calculation.h"

#include <algorithm>
#include <system_error>

#include "model/scene.h"
#include "platform/md5.h"
#include "remote/net_status.h"
#include "remote/request_document.h"

namespace korvane {

int32_t cir_entries_for(int32_t num) {
  return num == 1 ? 40000 : 1;
}

uint32_t compute_request_id(const CalcSettings& settings, uint32_t scene_fingerprint) {
  return settings_fingerprint(settings) ^ scene_fingerprint;
}

uint32_t prepare_remote_settings(CalcSettings& settings, uint32_t scene_fingerprint) {
  settings.request_id = compute_request_id(settings, scene_fingerprint);
  settings.cir_entries = cir_entries_for(settings.num);
  return settings.request_id;
}

ResultHeader remote_result_header(const CalcSettings& s, uint32_t scene_fingerprint) {
  ResultHeader h = result_header_from_settings(s, scene_fingerprint);
  // The derived plane fields as the settings hold them.
  h.rx_area_transform = s.rx_area_transform;
  h.num = s.num;
  h.rx_area_min = s.rx_area_min;
  h.rx_area_max = s.rx_area_max;

  h.resolution = 0;
  h.surfaces = 0;
  h.interactions = 0;
  h.ray_time = h.mwm_time = h.preproc_time = h.gpu_time = 0;
  h.min_db_loss = h.max_db_loss = 0;
  h.rx_radius = s.rx_radius;
  h.edge_radius = s.edge_radius;
  h.icosahedron_depth = s.icosahedron_depth;
  h.icosahedron_step = s.icosahedron_step;
  h.random_steps = s.random_steps;
  h.random_step_depth = s.random_step_depth;
  h.max_taps = static_cast<uint32_t>(s.max_taps);
  h.bloom_k = s.bloom_k;
  h.bloom_m = s.bloom_m;
  return h;
}

void apply_signal_statistics(const SignalResultHeader& r, ResultHeader& header) {
  header.ray_time = r.ray_time;
  header.mwm_time = r.mwm_time;
  header.preproc_time = r.preproc_time;
  header.gpu_time = r.gpu_time;
  header.surfaces = r.surfaces;
  header.interactions = r.interactions;
  header.min_db_loss = r.min_db_loss;
  header.max_db_loss = r.max_db_loss;
}

void prepare_diffraction_edges(Scene& scene, const CalcSettings& settings) {
  // Clearing comes first in both cases, so edges built for an earlier calculation do not reach a
  // request without diffraction.
  scene.clear_edges_all();
  if ((settings.accumulate & kAccumulateDiffraction) != 0) {
    scene.build_edges_all();
    scene.trim_edges_all();
  }
}

RemoteOutcome take_remote_outcome(int32_t status, const CalcSettings& settings,
                                  const std::string& result_path, ResultHeader& header,
                                  const NetConsole& console, ReadStop* stop) {
  RemoteOutcome outcome;
  outcome.status = status;
  if (status != kNetNoError) {
    outcome.kind = RemoteOutcome::kFailed;
    outcome.message = net_status_message(status);
    return outcome;
  }
  if (settings.num == 1) {
    outcome.kind = RemoteOutcome::kImpulseResponse;
    return outcome;
  }
  std::unique_ptr<Signal> signal = Signal::create_remote(settings);
  SignalResultHeader statistics;
  if (!read_signal_result(result_path, *signal, statistics, console, stop) || signal->num == 0) {
    // A reading ended through stop also comes back as a failed read, so it is told apart first;
    // otherwise a timeout or an abort would be printed as corrupted data.
    if (stop != nullptr && stop->stopped) {
      outcome.kind = RemoteOutcome::kFailed;
      outcome.status = kNetErrStalled;
      outcome.message = net_status_message(kNetErrStalled);
      return outcome;
    }
    console.out("Gui: Received data corrupted\n");
    outcome.kind = RemoteOutcome::kCorrupted;
    outcome.message = "Received data corrupted";
    return outcome;
  }
  apply_signal_statistics(statistics, header);
  outcome.kind = RemoteOutcome::kGrid;
  outcome.signal = std::move(signal);
  return outcome;
}

// Members are initialised in the order the class declares them: report_ comes before invalidate_,
// so it copies the hook before the last line moves it away.
RemoteCalculation::RemoteCalculation(RemoteCalculationConfig config, NetConsole console,
                                     std::function<void()> invalidate)
    : config_(std::move(config)),
      console_(console),
      report_(std::make_shared<RemoteReport>(console, invalidate)),
      invalidate_(std::move(invalidate)) {}

// The reader thread uses this object, and destroying a joinable std::thread terminates the
// program, so an open reading has to be ended and joined here.
RemoteCalculation::~RemoteCalculation() {
  if (running_ || reading_) abort();
}

CalcSettings settings_for_rows(const CalcSettings& settings, GridRows rows) {
  CalcSettings band = settings;
  if (rows.whole()) return band;
  // With numx 200 and rows.count 50 the band has num 200 x 50 = 10000. The copied point list
  // belongs to the whole grid and would not match, so it is emptied.
  band.numy = rows.count;
  band.num = band.numx * rows.count;
  band.rx_area_points.clear();
  return band;
}

void RemoteCalculation::start(const CalcSettings& given, Scene& scene) {
  if (running_ || reading_) abort();
  // The server finds diffraction edges in the request document only when they are asked for.
  prepare_diffraction_edges(scene, given);
  header_ = remote_result_header(given, scene.fingerprint);
  settings_ = std::make_shared<const CalcSettings>(given);
  std::string document;
  // A null document makes start_client() report a socket failure, so the caller still sees the end
  // through done().
  if (!compose_request(*settings_, scene, config_.description, &document)) {
    start_client(nullptr);
    return;
  }
  if (!config_.rows.whole()) document = request_for_rows(document, config_.rows);
  start_client(&document);
}

void RemoteCalculation::start(const CalcSettings& given, const Scene& scene,
                              const std::string& document) {
  if (running_ || reading_) abort();
  header_ = remote_result_header(given, scene.fingerprint);
  settings_ = std::make_shared<const CalcSettings>(given);
  if (config_.rows.whole()) {
    start_client(&document);
  } else {
    const std::string band = request_for_rows(document, config_.rows);
    start_client(&band);
  }
}

void RemoteCalculation::start_client(const std::string* document) {
  // The settings the result is read against: those of this calculation's rows.
  const CalcSettings settings = settings_for_rows(*settings_, config_.rows);
  report_->clear();
  RtxClientConfig client_config;
  client_config.server_address = config_.server_address;
  client_config.request_path = request_path();
  client_config.result_path = result_path();
  client_config.service = config_.service;
  client_config.join_timeout = config_.join_timeout;
  client_config.stall_timeout = config_.stall_timeout;
  // A loss grid's document takes about 30 bytes a value: a result announced far larger than its
  // grid can hold is refused before a byte of it is stored or parsed.
  if (settings.num > 1) {
    // For 10000 values this allows 65536 + 256 x 10000 = 2625536 bytes, against roughly 300000
    // expected. The sum is made in 64 bits so that a large grid cannot wrap it, and the client's
    // default stays the upper bound.
    const uint64_t most = (64u << 10) + 256ull * static_cast<uint64_t>(settings.num);
    client_config.max_result_bytes =
        static_cast<uint32_t>(std::min<uint64_t>(most, client_config.max_result_bytes));
  }
  client_config_ = client_config;
  client_ = std::make_unique<RtxClient>(client_config, report_, console_);
  running_ = true;
  sent_ = false;
  retried_ = false;
  retry_at_ = {};

  // sent_ is still false on this path, so done() answers true at once instead of planning a retry.
  if (document == nullptr || !write_request_text(request_path(), *document, console_)) {
    report_->on_failed(kNetErrSocket);
    return;
  }
  bool opened = true;
  digest_ = md5_text_file(request_path(), &opened);
  if (!opened) console_.out("%s can't be opened\n", request_path().c_str());
  sent_ = opened;
  client_->start(digest_);
}

bool RemoteCalculation::done() {
  if (reading_) return reader_done_.load(std::memory_order_acquire);
  if (!report_->done()) return false;
  const int32_t status = report_->status();
  // A grid that arrived still has to be read. This starts the reading once, since reading_ makes
  // later polls return at the top. The flag is loaded again because start_reading() may have read
  // the document on this thread.
  if (status == kNetNoError && running_ && client_ && settings_ != nullptr && settings_->num > 1) {
    start_reading(status);
    return reader_done_.load(std::memory_order_acquire);
  }
  if (retried_ || !sent_ || !running_ || !client_) return true;
  // Connection failures; kNetServerFailed is also a connection the server closed unanswered.
  if (status != kNetErrConnect && status != kNetErrSocket && status != kNetServerFailed)
    return true;
  const auto now = std::chrono::steady_clock::now();
  // The epoch value means no retry is planned. The first poll after the failure stops the old
  // client and sets the time; polls in the next 2 seconds answer false, and the first one after
  // that starts the new client.
  if (retry_at_ == std::chrono::steady_clock::time_point{}) {
    client_->stop();
    console_.err("Warning: the connection to the server failed; sending the request once more\n");
    retry_at_ = now + kRetryDelay;
  }
  if (now < retry_at_) return false;
  retried_ = true;
  // The report keeps the first outcome it is given, so without this clear the new client's result
  // would be ignored and the old failure read again.
  report_->clear();
  client_ = std::make_unique<RtxClient>(client_config_, report_, console_);
  client_->start(digest_);
  return false;
}

void RemoteCalculation::start_reading(int32_t status) {
  // The document is complete once the client has reported: its threads have nothing left to do.
  client_->stop();
  reading_ = true;
  reader_done_.store(false);
  reader_cancel_.store(false);
  read_outcome_.reset();
  const std::chrono::milliseconds limit =
      config_.read_timeout.count() < 0 ? config_.stall_timeout : config_.read_timeout;
  // Read against this calculation's rows.
  const auto band =
      std::make_shared<const CalcSettings>(settings_for_rows(*settings_, config_.rows));
  // The reader thread gets its own copies of the status, limit, band settings and path. What it
  // reaches through this stays valid because finish() and abort() join the thread first.
  auto read = [this, status, limit, settings = band, path = result_path()] {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool late = false;
    ReadStop stop;
    stop.wanted = [&] {
      // A cancel is tested ahead of the time limit and does not set late, so a reading aborted in
      // time prints neither line below.
      if (reader_cancel_.load(std::memory_order_relaxed)) return true;
      if (limit.count() > 0 && std::chrono::steady_clock::now() > deadline) late = true;
      return late;
    };
    // The statistics go into a copy, because the polling thread may call header() meanwhile;
    // finish() takes the copy over after the join.
    ResultHeader header = header_;
    RemoteOutcome outcome = take_remote_outcome(status, *settings, path, header, console_, &stop);
    if (late) {
      console_.err("Error: Reading the result took longer than %g s\n",
                   static_cast<double>(limit.count()) / 1000);
      console_.out("Gui: Signal prediction failed with error: %s", net_status_name(kNetErrStalled));
    }
    read_outcome_ = std::move(outcome);
    read_header_ = header;
    // This release store follows the writing of both results and pairs with the acquire load in
    // done(), so a caller that sees true also sees them. The hook comes last, as the woken caller
    // may poll at once.
    reader_done_.store(true, std::memory_order_release);
    if (invalidate_) invalidate_();
  };
  try {
    reader_ = std::thread(read);
  } catch (const std::system_error&) {
    read();  // no thread to be had: read here
  }
}

void RemoteCalculation::end_reading() {
  reader_cancel_.store(true);
  if (reader_.joinable()) reader_.join();
  reading_ = false;
  reader_done_.store(false);
}

RemoteOutcome RemoteCalculation::finish() {
  if (reading_) {
    // Called before the reading ended (an abort's finish, say), it waits for it.
    if (reader_.joinable()) reader_.join();
    reading_ = false;
    reader_done_.store(false);
    client_.reset();
    running_ = false;
    report_->clear();
    header_ = read_header_;
    RemoteOutcome outcome = std::move(*read_outcome_);
    read_outcome_.reset();
    return outcome;
  }
  // An aborted calculation (or one never started) has no result to read.
  const bool aborted = !running_;
  if (client_) client_->stop();
  client_.reset();
  running_ = false;
  // The status has to be read before clear() resets it.
  const int32_t status = report_->status();
  report_->clear();
  if (settings_ == nullptr || aborted) {
    RemoteOutcome none;
    none.status = kNetErrSocket;
    none.message = net_status_message(kNetErrSocket);
    return none;
  }
  return take_remote_outcome(status, settings_for_rows(*settings_, config_.rows), result_path(),
                             header_, console_);
}

void RemoteCalculation::abort() {
  // The reader is joined before read_outcome_ is reset, since it writes that member from its own
  // thread.
  end_reading();
  read_outcome_.reset();
  if (client_) client_->abort();
  client_.reset();
  running_ = false;
  report_->clear();
}

}  // namespace korvane

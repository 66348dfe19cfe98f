#include "calculation/remote_run.h"

#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "engine/signal.h"
#include "remote/request_document.h"

#include "persistence/temporary_files.h"

namespace korvane {

// Both outputs are written only after every check has passed, so a malformed text leaves the
// caller's strings untouched.
bool parse_server_address(const std::string& text, std::string* host, std::string* port) {
  std::string h, p = kDefaultService;
  if (text.empty()) return false;
  if (text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos || close == 1) return false;
    h = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      p = rest.substr(1);
    }
  } else {
    const size_t colon = text.find(':');
    // Two or more colons without brackets mean IPv6: "::1" is taken whole with the default port,
    // while "host:8080" has one colon and is split there.
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
      h = text;  // a bare IPv6 address
    } else if (colon != std::string::npos) {
      h = text.substr(0, colon);
      p = text.substr(colon + 1);
    } else {
      h = text;
    }
  }
  // At most five digits, so the value stays within 99999 and cannot overflow before the range
  // check below.
  if (h.empty() || p.empty() || p.size() > 5) return false;
  unsigned long value = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  *host = h;
  *port = p;
  return true;
}

// Closing the descriptor drops the lock, so the removal comes first; a folder given by the caller
// stays in place.
WorkFolder::~WorkFolder() {
  if (temporary_) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  if (lock_ >= 0) ::close(lock_);
}

bool WorkFolder::make(const std::string& given, std::string* error) {
  if (!given.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(given, ec);
    // The folder itself is tested, not the creation's error code, so one that already exists
    // passes.
    if (!std::filesystem::is_directory(given, ec)) {
      *error = "cannot make the work folder " + given + "\n";
      return false;
    }
    path_ = given;
    if (path_.back() != '/') path_ += '/';
    return true;
  }
  std::string templ = temporary_folder() + kWorkFolderPrefix + "XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    *error = "cannot make a work folder " + templ + ": " + std::strerror(errno) + "\n";
    return false;
  }
  path_ = templ + "/";
  temporary_ = true;
  // Held until the folder is removed: the start-up sweep leaves a locked folder alone.
  lock_ = ::open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (lock_ >= 0) ::flock(lock_, LOCK_EX);
  return true;
}

int default_tiles(int32_t num) {
  if (num <= 1) return 1;
  const int64_t n = (static_cast<int64_t>(num) + kPointsPerTile - 1) / kPointsPerTile;
  return static_cast<int>(std::min<int64_t>(n, kMostTiles));
}

int tile_count(int asked, int32_t numx, int32_t numy) {
  if (numx <= 0 || numy <= 0) return 1;
  const int64_t num = static_cast<int64_t>(numx) * numy;
  int64_t n =
      asked > 0 ? asked : default_tiles(static_cast<int32_t>(std::min<int64_t>(num, INT32_MAX)));
  n = std::min<int64_t>(n, numy);
  // Each tile of at least two points: with one column, tiles of two rows.
  if (numx == 1) n = std::min<int64_t>(n, numy / 2);
  return static_cast<int>(std::max<int64_t>(n, 1));
}

std::string remote_grid_limit(int32_t numx, int32_t numy, int tiles) {
  if (numx <= 0 || numy <= 0) return {};
  const int n = tile_count(tiles, numx, numy);
  // The first tile is the largest.
  const int64_t rows = n == 1 ? numy : tile_rows(numy, n, 0).count;
  const int64_t most = rows * numx;
  if (most <= kMaxRequestPoints) return {};
  const int64_t rows_per_request = std::max<int64_t>(1, kMaxRequestPoints / numx);
  const int64_t needed = (numy + rows_per_request - 1) / rows_per_request;
  return "a request of " + std::to_string(most) + " receiver points is over the limit of " +
         std::to_string(kMaxRequestPoints) + " points a request: give --tiles " +
         std::to_string(needed) + " or more\n";
}

GridRows tile_rows(int32_t numy, int n, int k) {
  if (n <= 1) return {};
  // Interleaved: tile k takes rows k, k + n, k + 2n, ..., so that every tile gets a like share
  // of the building's near and far, busy and empty parts (bands of whole stretches of rows
  // left the one beside the transmitter with five times the paths of the other).
  return {k, (numy - k + n - 1) / n, n};
}

RemoteRun::RemoteRun(RemoteRunSetup setup) : setup_(std::move(setup)) {}

RemoteRun::~RemoteRun() {
  for (auto& tile : tiles_)
    if (tile->running()) tile->abort();
  // The tiles' own folders go with the run, also inside a work folder that was given.
  if (tiles_.size() > 1) {
    for (size_t k = 0; k < tiles_.size(); ++k) {
      std::error_code ec;
      std::filesystem::remove_all(work_.path() + "tile_" + std::to_string(k + 1), ec);
    }
  }
}

bool RemoteRun::start(const PreparedRun& run, Scene& scene, std::string* error) {
  if (!run) {
    *error = run.error;
    return false;
  }
  if (!work_.make(setup_.work_dir, error)) return false;
  settings_ = run.settings;
  const CalcSettings& settings = *run.settings;
  if (settings.num > 1) {
    *error = remote_grid_limit(settings.numx, settings.numy, setup_.tiles);
    if (!error->empty()) return false;
  }
  const int n = settings.num > 1 ? tile_count(setup_.tiles, settings.numx, settings.numy) : 1;
  RemoteCalculationConfig config;
  config.work_folder = work_.path();
  config.server_address = setup_.host;
  config.service = setup_.service;
  config.description = setup_.description;
  config.stall_timeout = setup_.stall_timeout;
  if (n == 1) {
    rows_.assign(1, GridRows{});
    tiles_.push_back(
        std::make_unique<RemoteCalculation>(config, setup_.console, [this] { wake(); }));
    tiles_.front()->start(settings, scene);
    return true;
  }
  // The tiles share one composition of the document (with the diffraction edges it carries);
  // each writes its own copy with its rows into a folder of its own.
  prepare_diffraction_edges(scene, settings);
  std::string document;
  const bool composed = compose_request(settings, scene, setup_.description, &document);
  for (int k = 0; k < n; ++k) {
    RemoteCalculationConfig tile = config;
    tile.rows = tile_rows(settings.numy, n, k);
    tile.work_folder = work_.path() + "tile_" + std::to_string(k + 1) + "/";
    std::error_code ec;
    std::filesystem::create_directories(tile.work_folder, ec);
    rows_.push_back(tile.rows);
    tiles_.push_back(std::make_unique<RemoteCalculation>(tile, setup_.console, [this] { wake(); }));
  }
  for (auto& tile : tiles_) {
    if (composed) {
      tile->start(settings, scene, document);
    } else {
      tile->start(settings, scene);  // fails as the document cannot be written
    }
  }
  return true;
}

void RemoteRun::wake() {
  // Taking the lock orders this wake-up after a waiter's check of done().
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
  if (setup_.invalidate) setup_.invalidate();
}

uint8_t RemoteRun::progress() const {
  if (tiles_.empty()) return 0;
  // Each tile weighs as its rows do.
  int64_t sum = 0, rows = 0;
  for (size_t k = 0; k < tiles_.size(); ++k) {
    const int64_t r = rows_[k].whole() ? 1 : rows_[k].count;
    sum += r * tiles_[k]->progress();
    rows += r;
  }
  return static_cast<uint8_t>(sum / std::max<int64_t>(rows, 1));
}

bool RemoteRun::all_reported() const {
  if (tiles_.empty()) return false;
  for (const auto& tile : tiles_) {
    if (!tile->reported()) return false;
  }
  return true;
}

bool RemoteRun::done() const {
  if (tiles_.empty()) return false;
  // done() of each tile also sends a failed connection's retry: ask every one.
  bool all = true, failed = false;
  for (const auto& tile : tiles_) {
    const bool d = tile->done();
    all = all && d;
    if (d && tile->status() != kNetNoError) failed = true;
  }
  return all || failed;
}

bool RemoteRun::wait_for(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  const auto any_failed = [this] {
    for (const auto& tile : tiles_)
      if (tile->reported() && tile->status() != kNetNoError) return true;
    return false;
  };
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_until(lock, end, [&] { return all_reported() || any_failed(); })) return false;
    }
    // Outside the lock: done() may stop a client (whose threads take it) to try once more.
    if (done()) return true;
    // A retry waits its moment: look again shortly.
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
  }
}

void RemoteRun::abort() {
  for (auto& tile : tiles_) tile->abort();
}

RemoteOutcome RemoteRun::finish() {
  if (tiles_.empty()) {
    RemoteOutcome none;
    none.status = kNetErrSocket;
    none.message = net_status_message(kNetErrSocket);
    return none;
  }
  if (tiles_.size() == 1) return tiles_.front()->finish();
  return finish_tiles();
}

RemoteOutcome RemoteRun::finish_tiles() {
  header_ = tiles_.front()->header();
  std::vector<RemoteOutcome> parts;
  std::optional<size_t> failed;
  bool missing = false;
  for (size_t k = 0; k < tiles_.size(); ++k) {
    if (tiles_[k]->done()) {
      parts.push_back(tiles_[k]->finish());
      if (!failed && (parts.back().kind != RemoteOutcome::kGrid || !parts.back().signal))
        failed = k;
    } else {
      // Another tile failed, or the run was aborted: this one is not waited for.
      tiles_[k]->abort();
      parts.emplace_back();
      missing = true;
    }
  }
  if (failed) return std::move(parts[*failed]);
  if (missing) {
    // Aborted: no outcome, as an aborted single request gives none.
    RemoteOutcome none;
    none.status = kNetErrSocket;
    none.message = net_status_message(kNetErrSocket);
    return none;
  }
  const CalcSettings& settings = *settings_;
  RemoteOutcome whole;
  whole.kind = RemoteOutcome::kGrid;
  whole.signal = Signal::create_remote(settings);
  std::vector<double>& values = whole.signal->filtered;
  values.assign(static_cast<size_t>(settings.num), kNoSignalDb);
  // Each tile's rows go back to their places; together they cover every row once.
  int64_t placed = 0;
  const size_t numx = static_cast<size_t>(settings.numx);
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::vector<double>& part = parts[k].signal->filtered;
    const GridRows& rows = rows_[k];
    if (part.size() != static_cast<size_t>(rows.count) * numx) {
      placed = -1;
      break;
    }
    for (int32_t r = 0; r < rows.count; ++r) {
      std::copy_n(part.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(r) * numx), numx,
                  values.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(rows.row(r)) * numx));
    }
    placed += rows.count;
  }
  if (placed != settings.numy) {
    whole.kind = RemoteOutcome::kCorrupted;
    whole.signal.reset();
    whole.message = "Received data corrupted";
    return whole;
  }
  // The statistics: the first tile's header, the longest tile's times, every tile's
  // interactions, the range over all of them.
  header_ = tiles_.front()->header();  // with its statistics now
  int64_t interactions = 0;
  for (const auto& tile : tiles_) {
    const ResultHeader& h = tile->header();
    header_.ray_time = std::max(header_.ray_time, h.ray_time);
    header_.mwm_time = std::max(header_.mwm_time, h.mwm_time);
    header_.preproc_time = std::max(header_.preproc_time, h.preproc_time);
    header_.gpu_time = std::max(header_.gpu_time, h.gpu_time);
    interactions += h.interactions;
  }
  header_.interactions = static_cast<int32_t>(std::min<int64_t>(interactions, INT32_MAX));
  const MinMax range = min_max_below_no_signal(values);
  header_.min_db_loss = range.min;
  header_.max_db_loss = range.max;
  return whole;
}

const ResultHeader& RemoteRun::header() const {
  static const ResultHeader none{};
  if (tiles_.empty()) return none;
  return tiles_.size() == 1 ? tiles_.front()->header() : header_;
}

std::string RemoteRun::result_path() const {
  // In a temporary folder the file goes away with this object, so it has to be exported before
  // then.
  return work_.path() + "out.xml";
}

}  // namespace korvane

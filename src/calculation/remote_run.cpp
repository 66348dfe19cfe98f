#include "calculation/remote_run.h"

#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "persistence/temporary_files.h"

namespace korvane {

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
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
      h = text;  // a bare IPv6 address
    } else if (colon != std::string::npos) {
      h = text.substr(0, colon);
      p = text.substr(colon + 1);
    } else {
      h = text;
    }
  }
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

RemoteRun::RemoteRun(RemoteRunSetup setup) : setup_(std::move(setup)) {}

RemoteRun::~RemoteRun() {
  if (calculation_ && calculation_->running()) calculation_->abort();
}

bool RemoteRun::start(const PreparedRun& run, Scene& scene, std::string* error) {
  if (!run) {
    *error = run.error;
    return false;
  }
  if (!work_.make(setup_.work_dir, error)) return false;
  RemoteCalculationConfig config;
  config.work_folder = work_.path();
  config.server_address = setup_.host;
  config.service = setup_.service;
  config.description = setup_.description;
  config.stall_timeout = setup_.stall_timeout;
  calculation_ = std::make_unique<RemoteCalculation>(config, setup_.console, [this] { wake(); });
  calculation_->start(*run.settings, scene);
  return true;
}

void RemoteRun::wake() {
  // Taking the lock orders this wake-up after a waiter's check of done().
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
  if (setup_.invalidate) setup_.invalidate();
}

uint8_t RemoteRun::progress() const {
  return calculation_ ? calculation_->progress() : 0;
}

bool RemoteRun::done() const {
  return calculation_ && calculation_->done();
}

bool RemoteRun::wait_for(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (!cv_.wait_until(lock, end, [this] { return calculation_ && calculation_->reported(); }))
        return false;
    }
    // Outside the lock: done() may stop the client (whose threads take it) to try once more.
    if (done()) return true;
    // A retry waits its moment: look again shortly.
    const auto left = end - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(50)));
  }
}

void RemoteRun::abort() {
  if (calculation_) calculation_->abort();
}

RemoteOutcome RemoteRun::finish() {
  if (!calculation_) {
    RemoteOutcome none;
    none.status = kNetErrSocket;
    none.message = net_status_message(kNetErrSocket);
    return none;
  }
  return calculation_->finish();
}

const ResultHeader& RemoteRun::header() const {
  static const ResultHeader none{};
  return calculation_ ? calculation_->header() : none;
}

std::string RemoteRun::result_path() const {
  return work_.path() + "out.xml";
}

}  // namespace korvane

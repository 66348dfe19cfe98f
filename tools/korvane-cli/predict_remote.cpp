#include "predict_remote.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "model/scene.h"
#include "remote/net_status.h"
#include "remote/remote_calculation.h"
#include "remote/result_reader.h"

namespace korvane::cli {

namespace {

// The work folder: the one given (created when missing), or a fresh temporary folder that is
// removed again when the prediction ends.
class WorkFolder {
 public:
  bool make(const std::string& given) {
    if (!given.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(given, ec);
      if (!std::filesystem::is_directory(given, ec)) {
        std::fprintf(stderr, "korvane-cli predict: cannot make the work folder %s\n",
                     given.c_str());
        return false;
      }
      path_ = given;
      if (path_.back() != '/') path_ += '/';
      return true;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string templ =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/korvane-rtx-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) {
      std::fprintf(stderr, "korvane-cli predict: cannot make a work folder in %s: %s\n",
                   templ.c_str(), std::strerror(errno));
      return false;
    }
    path_ = templ + "/";
    temporary_ = true;
    return true;
  }
  ~WorkFolder() {
    if (temporary_) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool temporary_ = false;
};

// Wakes the waiting loop whenever the client reports.
struct Wakeup {
  std::mutex mutex;
  std::condition_variable cv;
  bool flag = false;

  void notify() {
    {
      std::lock_guard lock(mutex);
      flag = true;
    }
    cv.notify_one();
  }
  void wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, timeout, [this] { return flag; });
    flag = false;
  }
};

bool ends_with_xml(const std::string& name) {
  return name.size() >= 3 && strncasecmp(name.c_str() + name.size() - 3, "xml", 3) == 0;
}

}  // namespace

bool parse_server_address(const std::string& text, std::string* host, std::string* port) {
  std::string h, p = "5001";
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

int predict_remote(const RemotePredictOptions& options, Scene& scene, CalcSettings& settings,
                   std::unique_ptr<Signal>* signal, ResultHeader* header) {
  signal->reset();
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
  WorkFolder work;
  if (!work.make(options.work_dir)) return 1;

  // As the settings dialog does before a start: the derived server parameters match the
  // settings, and the remote methods always use the dipole patterns.
  settings.update_bloom();
  settings.update_power_limit_amplitudes();
  settings.tx_isotropic = 0;
  settings.rx_isotropic = 0;

  RemoteCalculationConfig config;
  config.work_folder = work.path();
  config.server_address = options.host;
  config.service = options.port;
  config.description = options.description;
  Wakeup wakeup;
  RemoteCalculation calculation(config, {}, [&wakeup] { wakeup.notify(); });
  std::printf("Busy...\n");
  std::fflush(stdout);
  calculation.start(settings, scene);

  const bool terminal = isatty(fileno(stderr)) != 0;
  int shown = -1;
  while (!calculation.done()) {
    wakeup.wait(std::chrono::milliseconds(100));
    const int now = calculation.progress();
    if (now != shown) {
      std::fprintf(stderr, terminal ? "\r%3d%% completed..." : "%d%% completed...\n", now);
      std::fflush(stderr);
      shown = now;
    }
  }
  if (terminal && shown >= 0) std::fputs("\n", stderr);

  RemoteOutcome outcome = calculation.finish();
  *header = calculation.header();
  switch (outcome.kind) {
    case RemoteOutcome::kFailed:
    case RemoteOutcome::kCorrupted:
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", outcome.message.c_str());
      return kExitRemoteFailed;
    case RemoteOutcome::kImpulseResponse: {
      // The binary file needs a document that reads; a copy takes the document as it came.
      if (!ends_with_xml(options.ncir) &&
          !read_cir_result(calculation.result_path(), settings).has_value()) {
        std::fflush(stdout);
        std::fputs("Received data corrupted\n", stderr);
        return kExitRemoteFailed;
      }
      if (!export_cir_result(calculation.result_path(), options.ncir, settings)) return 1;
      std::printf("impulse response: %s\n", options.ncir.c_str());
      return 0;
    }
    case RemoteOutcome::kGrid:
      *signal = std::move(outcome.signal);
      settings.recalc_rx_area();  // the grid points, for tables of the result
      std::printf("surfaces: %u\ninteractions: %d\n", header->surfaces, header->interactions);
      std::printf("ray time: %.3f s\nmwm time: %.3f s\npreproc time: %.3f s\ngpu time: %.3f s\n",
                  header->ray_time, header->mwm_time, header->preproc_time, header->gpu_time);
      std::printf("loss: %.2f to %.2f dB\n", header->min_db_loss, header->max_db_loss);
      return 0;
  }
  return kExitRemoteFailed;
}

}  // namespace korvane::cli

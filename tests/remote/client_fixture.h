#pragma once

// Common set-up of the network client's tests: a work folder with "in.xml", the request id of
// that file, a console that captures both streams, and a report whose invalidate hook records
// every progress value and wakes the waiting test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/md5.h"
#include "remote/net_console.h"
#include "remote/remote_report.h"
#include "remote/rtx_client.h"
#include "remote/wire.h"

namespace korvane::test {

// Console output captured from any thread.
struct Capture {
  std::mutex mutex;
  std::string out, err;

  std::string get_out() {
    std::lock_guard lock(mutex);
    return out;
  }
  std::string get_err() {
    std::lock_guard lock(mutex);
    return err;
  }
};

inline NetConsole capture_console(const std::shared_ptr<Capture>& c) {
  return NetConsole(
      [c](std::string_view s) {
        std::lock_guard lock(c->mutex);
        c->out.append(s);
      },
      [c](std::string_view s) {
        std::lock_guard lock(c->mutex);
        c->err.append(s);
      });
}

// What the report hook saw, in order.
struct Wakeups {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int> progress;
  int count = 0;
};

inline std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string hex_word(const RequestId& id) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", first_id_word(id));
  return text;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::path(::testing::TempDir()) / "korvane_rtx_XXXXXX");
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    folder = templ;
    in_path = folder + "/in.xml";
    out_path = folder + "/out.xml";
    fresh_report();
  }

  // A new console capture, report and record of wake-ups (no client may be running).
  void fresh_report() {
    client.reset();
    capture = std::make_shared<Capture>();
    wakeups = std::make_shared<Wakeups>();
    report = std::make_shared<RemoteReport>(capture_console(capture), [w = wakeups, this] {
      std::lock_guard lock(w->mutex);
      ++w->count;
      w->progress.push_back(report_progress_snapshot());
      w->cv.notify_all();
    });
  }

  void TearDown() override {
    client.reset();
    std::filesystem::remove_all(folder);
  }

  // Writes "in.xml" and returns its request id.
  RequestId write_request(const std::string& text) {
    write_file(in_path, text);
    return md5_text_file(in_path);
  }

  RtxClientConfig config(const std::string& address, const std::string& port) {
    RtxClientConfig c;
    c.server_address = address;
    c.service = port;
    c.request_path = in_path;
    c.result_path = out_path;
    return c;
  }

  void make_client(RtxClientConfig c) {
    client = std::make_unique<RtxClient>(std::move(c), report, capture_console(capture));
  }

  // Waits (bounded) until the report has an outcome.
  bool wait_done() {
    std::unique_lock lock(wakeups->mutex);
    return wakeups->cv.wait_for(lock, std::chrono::seconds(20), [&] { return report->done(); });
  }

  std::vector<int> progress_seen() {
    std::lock_guard lock(wakeups->mutex);
    return wakeups->progress;
  }

  bool out_exists() const { return std::filesystem::exists(out_path); }

  std::string folder, in_path, out_path;
  std::shared_ptr<Capture> capture;
  std::shared_ptr<Wakeups> wakeups;
  std::shared_ptr<RemoteReport> report;
  std::unique_ptr<RtxClient> client;

 private:
  int report_progress_snapshot() const { return report ? report->progress() : -1; }
};

}  // namespace korvane::test

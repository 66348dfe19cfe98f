// The watch loop over a scripted calculation, the time estimate, the server
// address forms, and a remote run whose server is not there.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calculation/calculation.h"
#include "calculation/remote_run.h"
#include "model/scene.h"
#include "model/scene_project.h"
#include "remote/net_status.h"
#include "remote/script_server.h"

namespace korvane {
namespace {

// Progress that a test steps by hand; wait_for wakes on every step.
class ScriptedCalculation : public Calculation {
 public:
  // Both values are atomic, yet they change under the mutex: otherwise a change could fall between
  // the waiter's check of done_ and its sleep, and the notification would be lost. The lock is
  // released before notifying, so the woken thread can take it at once.
  void set(int percent, bool done) {
    {
      std::lock_guard lock(mutex_);
      percent_ = percent;
      done_ = done;
    }
    cv_.notify_all();
  }
  uint8_t progress() const override { return static_cast<uint8_t>(percent_.load()); }
  bool done() const override { return done_.load(); }
  // Returns the done state, not whether a notification came. A step that leaves done_ false makes
  // the predicate run again and the wait goes on until the end or the timeout.
  bool wait_for(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [this] { return done_.load(); });
    return done_.load();
  }
  // Only counts the call and leaves done_ as it is, so a watch loop that aborts has to return by
  // itself.
  void abort() override { ++aborts; }

  int aborts = 0;

 private:
  std::atomic<int> percent_{0};
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
};

TEST(Watch, TicksUntilTheEndWithoutWaitingOutTheInterval) {
  ScriptedCalculation calculation;
  calculation.set(40, false);
  std::vector<WatchTick> ticks;
  // The 50 ms leave the loop time to deliver its first tick at 40 percent before the end arrives.
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    calculation.set(100, true);
  });
  const auto begin = std::chrono::steady_clock::now();
  const bool ended = watch(calculation, std::chrono::seconds(30), [&](const WatchTick& t) {
    ticks.push_back(t);
    return true;
  });
  const auto took = std::chrono::steady_clock::now() - begin;
  ender.join();
  EXPECT_TRUE(ended);
  EXPECT_LT(took, std::chrono::seconds(10));  // woken by the end, not by the interval
  // One tick comes at the start and one at the end; the 30 second interval never passes in
  // between.
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ(ticks[0].percent, 40);
  EXPECT_FALSE(ticks[0].done);
  EXPECT_EQ(ticks[1].percent, 100);
  EXPECT_TRUE(ticks[1].done);
  EXPECT_EQ(ticks[1].remaining, 0);
  EXPECT_GE(ticks[1].elapsed, ticks[0].elapsed);
  EXPECT_EQ(calculation.aborts, 0);
}

TEST(Watch, ATickThatSaysStopAbortsTheCalculation) {
  ScriptedCalculation calculation;
  int ticks = 0;
  const bool ended = watch(calculation, std::chrono::milliseconds(1), [&](const WatchTick&) {
    // The third tick gives 3 < 3, which is false, so the loop stops there with exactly one abort.
    return ++ticks < 3;  // a stall limit or an interrupt would answer here
  });
  EXPECT_FALSE(ended);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(calculation.aborts, 1);
}

TEST(EstimateRemaining, FromTheRateSoFar) {
  struct Case {
    double elapsed;
    int percent;
    double remaining;
  };
  // The remaining time is elapsed * (100 - percent) / percent: 10 s at 25% gives 10 * 75 / 25 = 30
  // s. At 0% there is no rate yet, and the answer is -1.
  for (const Case& c :
       {Case{10, 0, -1}, Case{10, 25, 30}, Case{30, 50, 30}, Case{12, 100, 0}, Case{0, 10, 0}}) {
    EXPECT_DOUBLE_EQ(estimate_remaining(c.elapsed, c.percent), c.remaining)
        << c.elapsed << " s at " << c.percent << "%";
  }
}

TEST(ServerAddress, Forms) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    const char* port;
  };
  // Without a port the default is 5001. A bare address with several colons is taken whole as an
  // IPv6 host, so a port after one needs brackets. Ports run from 1 to 65535, digits only, and an
  // empty host or port is refused.
  const Case cases[] = {
      {"rtx.example", true, "rtx.example", "5001"},
      {"10.0.0.2:6000", true, "10.0.0.2", "6000"},
      {"[::1]", true, "::1", "5001"},
      {"[fe80::1]:65535", true, "fe80::1", "65535"},
      {"fe80::1", true, "fe80::1", "5001"},
      {"", false, "", ""},
      {"host:", false, "", ""},
      {"host:0", false, "", ""},
      {"host:65536", false, "", ""},
      {"host:12a", false, "", ""},
      {"[]:5001", false, "", ""},
      {"[::1]5001", false, "", ""},
      {"[::1", false, "", ""},
  };
  for (const Case& c : cases) {
    // Sentinel values show whether a refused address left the caller's host alone.
    std::string host = "unchanged", port = "unchanged";
    EXPECT_EQ(parse_server_address(c.text, &host, &port), c.ok) << "'" << c.text << "'";
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    } else {
      EXPECT_EQ(host, "unchanged") << c.text;
    }
  }
}

// A local port with nobody listening.
std::string closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed sin_port asks the kernel to pick a free port at bind.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // getsockname writes the chosen port back into the address. The socket never listens and is
  // closed before the port is used, so a connection to it is refused.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return std::to_string(ntohs(a.sin_port));
}

TEST(RemoteRun, AMissingServerEndsTheWaitWithTheConnectFailure) {
  SceneProject model;
  model.settings = CalcSettings::defaults(false);
  model.architecture = std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/sample_office.xml";
  Scene scene(&model);
  ASSERT_TRUE(scene.read_status().ok());
  scene.update_fingerprint();
  CalcSettings& settings = model.settings;
  settings.method = Method::kRtx;
  settings.place_rx_area(0, 0, 4, 4);

  std::atomic<int> wakes{0};
  RemoteRunSetup setup;
  setup.host = "127.0.0.1";
  setup.service = closed_port();
  setup.console = NetConsole([](std::string_view) {}, [](std::string_view) {});
  setup.invalidate = [&wakes] { ++wakes; };
  std::string work;
  {
    RemoteRun run(setup);
    std::string error;
    ASSERT_TRUE(run.start(prepare_run(scene, settings), scene, &error)) << error;
    work = run.result_path().substr(0, run.result_path().rfind('/'));
    EXPECT_TRUE(std::filesystem::exists(work + "/in.xml"));
    const bool ended = watch(run, std::chrono::seconds(60), [](const WatchTick&) { return true; });
    EXPECT_TRUE(ended);
    const RemoteOutcome outcome = run.finish();
    EXPECT_GT(wakes.load(), 0);  // the report's hook ran (finish() has joined the client)
    EXPECT_EQ(outcome.kind, RemoteOutcome::kFailed);
    EXPECT_EQ(outcome.status, kNetErrConnect);
    EXPECT_EQ(outcome.message, "Connection to server failed");
  }
  EXPECT_FALSE(std::filesystem::exists(work));  // the temporary work folder goes with the run
}

// A connection that breaks before an answer (the server behind the pool died) is tried once
// more with the same request id; the second answer is the outcome, and a second broken
// connection ends the run with its failure.
TEST(RemoteRun, ABrokenConnectionIsTriedOnceMoreWithTheSameId) {
  SceneProject model;
  model.settings = CalcSettings::defaults(false);
  model.architecture = std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/sample_office.xml";
  Scene scene(&model);
  ASSERT_TRUE(scene.read_status().ok());
  scene.update_fingerprint();
  CalcSettings& settings = model.settings;
  settings.method = Method::kRtx;
  settings.place_rx_area(0, 0, 4, 4);
  struct Case {
    const char* what;
    bool second_breaks;
    std::vector<int32_t> statuses;  // a connection closed while sending fails either way
  };
  const Case cases[] = {
      {"the retry is answered", false, {kNetServerFailed + static_cast<int32_t>(kNetStatusInvXml)}},
      {"the retry breaks too", true, {kNetErrSocket, kNetServerFailed}},
  };
  for (const Case& c : cases) {
    std::mutex ids_mutex;
    std::vector<RequestId> ids;
    std::atomic<int> connection{0};
    test::ScriptServer server(
        AF_INET,
        [&](test::Peer& peer) {
          const auto h = peer.read_header();
          if (!h) return;
          {
            std::lock_guard guard(ids_mutex);
            ids.push_back(h->id);
          }
          if (connection.fetch_add(1) == 0 || c.second_breaks) return;  // closes unanswered
          peer.read_bytes(h->value);
          peer.send_header(MessageType::kFailed, kNetStatusInvXml, h->id);
        },
        2);
    ASSERT_TRUE(server.ok());
    RemoteRunSetup setup;
    setup.host = server.address();
    setup.service = server.port();
    std::string errors;
    setup.console =
        NetConsole([](std::string_view) {}, [&errors](std::string_view line) { errors += line; });
    RemoteRun run(setup);
    std::string error;
    ASSERT_TRUE(run.start(prepare_run(scene, settings), scene, &error)) << error;
    EXPECT_TRUE(watch(run, std::chrono::seconds(60), [](const WatchTick&) { return true; }))
        << c.what;
    const RemoteOutcome outcome = run.finish();
    server.join();
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), outcome.status), c.statuses.end())
        << c.what << ": " << outcome.status;
    ASSERT_EQ(ids.size(), 2u) << c.what;
    EXPECT_EQ(ids[0], ids[1]) << c.what;
    EXPECT_NE(errors.find("sending the request once more"), std::string::npos) << c.what;
  }
}

// The row tiles of a grid: as many as asked (by default one per million points), never more
// than its rows nor any of a single point, as even as rows allow, and together every row
// exactly once.
TEST(RemoteTiles, CountsAndBandsCoverEveryRowOnce) {
  struct Case {
    int asked;
    int32_t numx, numy;
    int tiles;
  };
  const Case cases[] = {
      {0, 100, 100, 1},      {0, 1024, 1024, 1}, {0, 1025, 1024, 2}, {0, 3463, 3463, 12},
      {0, 40000, 40000, 64}, {4, 53, 53, 4},     {4, 53, 3, 3},      {7, 1, 9, 4},
      {2, 1, 1, 1},          {64, 10, 1, 1},     {3, 0, 10, 1},
  };
  for (const Case& c : cases) {
    const int n = tile_count(c.asked, c.numx, c.numy);
    EXPECT_EQ(n, c.tiles) << c.asked << " of " << c.numx << " x " << c.numy;
    if (n == 1) {
      EXPECT_TRUE(tile_rows(c.numy, n, 0).whole());
      continue;
    }
    std::vector<int> seen(static_cast<size_t>(c.numy), 0);
    int32_t fewest = c.numy, most = 0;
    for (int k = 0; k < n; ++k) {
      const GridRows rows = tile_rows(c.numy, n, k);
      EXPECT_GE(static_cast<int64_t>(rows.count) * c.numx, 2);
      fewest = std::min(fewest, rows.count);
      most = std::max(most, rows.count);
      for (int32_t r = 0; r < rows.count; ++r) {
        ASSERT_LT(rows.row(r), c.numy);
        ++seen[static_cast<size_t>(rows.row(r))];
      }
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), c.numy) << "every row once";
    EXPECT_LE(most - fewest, 1);
  }
}

// Each request of a remote grid within the points the client takes back: checked before
// anything is sent, naming the limit and the tiles that would do.
TEST(RemoteTiles, ARequestOverThePointLimitIsNamedBeforeItIsSent) {
  EXPECT_EQ(remote_grid_limit(2896, 2896, 1), "");  // 8,386,816 points
  EXPECT_EQ(remote_grid_limit(2897, 2897, 0), "");  // by default 9 tiles
  EXPECT_EQ(remote_grid_limit(2897, 2897, 1),
            "a request of 8392609 receiver points is over the limit of 8388608 points a "
            "request: give --tiles 2 or more\n");
  EXPECT_NE(remote_grid_limit(8191, 8191, 7).find("give --tiles 8 or more"), std::string::npos);
  EXPECT_EQ(remote_grid_limit(8191, 8191, 8), "");
}

// A tiled run that is aborted (the window's Esc) ends without an outcome and without waiting
// for its tiles, whose own folders go with the run.
TEST(RemoteTiles, AnAbortedTiledRunEndsWithoutAnOutcome) {
  SceneProject model;
  model.settings = CalcSettings::defaults(false);
  model.architecture = std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/sample_office.xml";
  Scene scene(&model);
  ASSERT_TRUE(scene.read_status().ok());
  scene.update_fingerprint();
  CalcSettings& settings = model.settings;
  settings.method = Method::kRtx;
  settings.place_rx_area(0, 0, 4, 4);
  std::atomic<int> tasks{0};
  test::ScriptServer server(
      AF_INET,
      [&](test::Peer& peer) {
        const auto h = peer.read_header();
        if (!h) return;
        ++tasks;
        peer.send_header(MessageType::kProgress, 10, h->id);
        peer.read_until_close();  // never answers
      },
      3);
  ASSERT_TRUE(server.ok());
  char folder[] = "/tmp/korvane-tiles-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  {
    RemoteRunSetup setup;
    setup.host = server.address();
    setup.service = server.port();
    setup.work_dir = folder;
    setup.tiles = 3;
    setup.console = NetConsole([](std::string_view) {}, [](std::string_view) {});
    RemoteRun run(setup);
    std::string error;
    ASSERT_TRUE(run.start(prepare_run(scene, settings), scene, &error)) << error;
    EXPECT_EQ(run.tiles(), 3);
    // The scripted server takes one connection at a time: one tile is running there.
    for (int i = 0; i < 500 && tasks.load() < 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(tasks.load(), 1);
    EXPECT_TRUE(std::filesystem::exists(std::string(folder) + "/tile_2/in.xml"));
    run.abort();
    const RemoteOutcome outcome = run.finish();
    EXPECT_EQ(outcome.kind, RemoteOutcome::kFailed);
    EXPECT_EQ(outcome.signal, nullptr);
  }
  server.join();
  EXPECT_FALSE(std::filesystem::exists(std::string(folder) + "/tile_1"));
  std::filesystem::remove_all(folder);
}

TEST(WorkFolder, AGivenFolderIsMadeAndKept) {
  char templ[] = "/tmp/korvane-work-XXXXXX";
  ASSERT_NE(::mkdtemp(templ), nullptr);
  // Neither a nor b exists yet, so make() has to create the parent folder too.
  const std::string given = std::string(templ) + "/a/b";
  {
    // This scope ends the WorkFolder's life, and the check after it shows that a folder given by
    // the caller outlives the object.
    WorkFolder folder;
    std::string error;
    ASSERT_TRUE(folder.make(given, &error)) << error;
    EXPECT_EQ(folder.path(), given + "/");
  }
  EXPECT_TRUE(std::filesystem::is_directory(given));
  // A file in the way: the message names the folder.
  const std::string blocked = std::string(templ) + "/a/b/file";
  { std::ofstream(blocked) << "x"; }
  WorkFolder folder;
  std::string error;
  // The parent of sub is a regular file, so the folder cannot be created.
  EXPECT_FALSE(folder.make(blocked + "/sub", &error));
  EXPECT_NE(error.find(blocked + "/sub"), std::string::npos) << error;
  std::filesystem::remove_all(templ);
}

}  // namespace
}  // namespace korvane

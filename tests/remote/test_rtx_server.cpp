// The ray-tracing server's side of the protocol over loopback: a completed
// grid and its RESUME, every FAILED status from its own condition, ABORT, and
// hostile clients (garbage, huge announced sizes, stalled uploads, many
// connections) that must neither stop it nor cost it unbounded memory.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/materials.h"
#include "model/scene.h"
#include "platform/md5.h"
#include "remote/net_status.h"
#include "remote/request_document.h"
#include "remote/result_reader.h"
#include "remote/rtx_server.h"
#include "remote/script_server.h"

#include <nlohmann/json.hpp>

namespace korvane {
namespace {

using test::Peer;
using Clock = std::chrono::steady_clock;

const MaterialCatalogue& catalogue() {
  static const MaterialCatalogue cat = [] {
    MaterialCatalogue c;
    c.load_materials(std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/materials.xml");
    return c;
  }();
  return cat;
}

// Request settings over a small grid of the sample building's first floor.
CalcSettings request_settings() {
  CalcSettings s;
  s.method = Method::kRtx;
  s.tx_position = {8.2, 6.3, 1.4};
  s.rx_position = {4, 4, 1};
  s.rx_dimension[0] = s.rx_dimension[1] = 6;
  s.rx_translation = {5, 3, 1};
  s.rx_area_transform = Matrix4d::translation(s.rx_translation);
  s.set_ppm(1);
  s.depth = 2;
  s.icosahedron_depth = 4;
  s.icosahedron_step = 1000;
  s.request_id = 4242;
  s.update_bloom();
  s.update_power_limit_amplitudes();
  return s;
}

std::string request_document(const CalcSettings& s, bool with_building = true) {
  Scene scene;
  if (with_building) {
    std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/sample_office.xml");
    std::stringstream text;
    text << in.rdbuf();
    const std::string t = text.str();
    EXPECT_TRUE(read_scene_memory(t.data(), t.size(), scene).ok());
  }
  char name[] = "/tmp/korvane-rtxd-test-XXXXXX";
  const int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  ::close(fd);
  EXPECT_TRUE(write_request(name, s, scene, "test"));
  std::ifstream in(name, std::ios::binary);
  std::stringstream doc;
  doc << in.rdbuf();
  std::remove(name);
  return doc.str();
}

RequestId id_of(const std::string& doc) {
  return md5_bytes(doc.data(), doc.size());
}

class RtxServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void TearDown() override {
    if (server_) server_->stop();
  }

  void start(RtxServerOptions options) {
    if (server_) server_->stop();
    options.listen = "127.0.0.1";
    options.port = "0";
    options.threads = 2;
    options.catalogue = &catalogue();
    if (options.client_timeout_ms == 30000) options.client_timeout_ms = 400;
    options.log = [this](std::string_view line) {
      std::lock_guard guard(log_mutex_);
      log_ += line;
    };
    server_ = std::make_unique<RtxServer>(options);
    std::string error;
    ASSERT_TRUE(server_->listen(&error)) << error;
    server_->start();
  }

  std::unique_ptr<Peer> connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server_->port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return std::make_unique<Peer>(fd);
  }

  // Sends TASK with the document and returns the last header, skipping PROGRESS.
  std::optional<MessageHeader> run_task(Peer& peer, const std::string& doc, const RequestId& id,
                                        std::string* result = nullptr) {
    peer.send_header(MessageType::kTask, static_cast<uint32_t>(doc.size()), id);
    peer.send_raw(doc);
    for (;;) {
      auto h = peer.read_header();
      if (!h || h->type != static_cast<uint32_t>(MessageType::kProgress)) {
        if (h && h->type == static_cast<uint32_t>(MessageType::kCompleted) && result) {
          auto body = peer.read_bytes(h->value);
          if (body) *result = *body;
        }
        return h;
      }
      EXPECT_EQ(h->id, id);
    }
  }

  // Waits up to `ms` for a condition on the server.
  template <typename F>
  bool eventually(F f, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
  }

  std::string log() {
    std::lock_guard guard(log_mutex_);
    return log_;
  }

  std::unique_ptr<RtxServer> server_;
  std::mutex log_mutex_;
  std::string log_;
};

TEST_F(RtxServerTest, CompletesAGridThatTheClientReaderAcceptsAndResumesIt) {
  const CalcSettings s = request_settings();
  const std::string doc = request_document(s);
  const RequestId id = id_of(doc);
  std::string result;
  {
    auto peer = connect();
    auto h = run_task(*peer, doc, id, &result);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->type, static_cast<uint32_t>(MessageType::kCompleted)) << log();
    EXPECT_EQ(h->id, id);
  }
  std::vector<double> grid;
  SignalResultHeader header;
  ASSERT_TRUE(parse_signal_result(result.data(), result.size(), s, grid, header));
  ASSERT_EQ(grid.size(), 36u);
  int with_signal = 0;
  for (double v : grid) with_signal += v < 1000 && v > 20 ? 1 : 0;
  EXPECT_GT(with_signal, 30);
  EXPECT_GT(header.surfaces, 100u);
  EXPECT_NE(log().find("TASK COMPLETED method 0, 36 points, 2562 rays"), std::string::npos)
      << log();

  // RESUME of the id returns the same document, without a run.
  auto peer = connect();
  peer->send_header(MessageType::kResume, 0, id);
  auto h = peer->read_header();
  ASSERT_TRUE(h);
  ASSERT_EQ(h->type, static_cast<uint32_t>(MessageType::kCompleted));
  EXPECT_EQ(peer->read_bytes(h->value), result);
}

// A single receiver point gets an impulse response of at most the user's `max_taps` taps: the
// request carries it as the Bloom filter's size (or names it, as an import document may), and
// the strongest paths are kept, in order of delay.
// The server takes its catalogue's constants at the request's carrier and treats walls as the
// request says: at 5.5 GHz the building costs more than the free-space term alone, layered walls
// give another grid, and a request without the frequency element (an older client) is taken
// at its wavelength's.
TEST_F(RtxServerTest, ConstantsAtTheRequestsFrequencyAndItsWallModel) {
  auto grid_of = [&](const std::string& doc, const CalcSettings& s) {
    std::string result;
    auto peer = connect();
    auto h = run_task(*peer, doc, id_of(doc), &result);
    EXPECT_TRUE(h && h->type == static_cast<uint32_t>(MessageType::kCompleted)) << log();
    std::vector<double> grid;
    SignalResultHeader header;
    EXPECT_TRUE(parse_signal_result(result.data(), result.size(), s, grid, header));
    return grid;
  };
  CalcSettings low = request_settings();
  low.set_frequency_ghz(2.45);
  low.update_power_limit_amplitudes();
  CalcSettings high = low;
  high.set_frequency_ghz(5.5);
  high.update_power_limit_amplitudes();
  CalcSettings layered = high;
  layered.wall_model = kWallsLayered;
  const std::vector<double> g_low = grid_of(request_document(low), low);
  const std::string high_doc = request_document(high);
  const std::vector<double> g_high = grid_of(high_doc, high);
  const std::vector<double> g_layered = grid_of(request_document(layered), layered);
  ASSERT_EQ(g_low.size(), 36u);
  ASSERT_EQ(g_high.size(), 36u);
  ASSERT_EQ(g_layered.size(), 36u);
  double extra = 0;
  int both = 0, differ = 0;
  for (size_t i = 0; i < 36; ++i) {
    if (g_low[i] >= 1000 || g_high[i] >= 1000) continue;
    extra += g_high[i] - g_low[i];
    ++both;
    if (std::fabs(g_layered[i] - g_high[i]) > 0.01) ++differ;
  }
  ASSERT_GT(both, 20);
  EXPECT_GT(extra / both, 20 * std::log10(5.5 / 2.45) + 1) << "walls cost no more at 5.5 GHz";
  EXPECT_GT(differ, 0) << "layered walls changed nothing";

  std::string older = high_doc;
  const std::string line = "\t\t<frequency> 5.50 </frequency>\n";
  ASSERT_NE(older.find(line), std::string::npos);
  older.erase(older.find(line), line.size());
  EXPECT_EQ(grid_of(older, high), g_high);
}

TEST_F(RtxServerTest, ImpulseResponseKeepsAtMostTheUsersTaps) {
  struct Case {
    const char* what;
    int32_t max_taps;
    const char* named;  // a `<taps>` element put into the Bloom block, or none
    size_t most, fewest;
  } cases[] = {// Two and three taps size the same filter: the smaller count is taken.
               {"three taps", 3, nullptr, 3, 2},
               {"eleven taps", 11, nullptr, 11, 11},
               {"named in the document", 10000, "\t\t\t<taps> 2 </taps>\n", 2, 2},
               {"every path", 40000, nullptr, 40000, 12}};
  for (const Case& c : cases) {
    CalcSettings s = request_settings();
    s.set_ppm(0);
    s.depth = 3;
    s.cir_entries = 40000;
    s.max_taps = c.max_taps;
    s.request_id = 4343 + static_cast<uint32_t>(c.max_taps);
    s.update_bloom();
    std::string doc = request_document(s);
    if (c.named) {
      const size_t at = doc.find("\t\t\t<k>");
      ASSERT_NE(at, std::string::npos);
      doc.insert(at, c.named);
    }
    const RequestId id = id_of(doc);
    std::string result;
    auto peer = connect();
    auto h = run_task(*peer, doc, id, &result);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->type, static_cast<uint32_t>(MessageType::kCompleted)) << c.what << log();
    const std::optional<CirTaps> taps = parse_cir_result(result.data(), result.size(), s);
    ASSERT_TRUE(taps) << c.what;
    EXPECT_LE(taps->size(), c.most) << c.what;
    EXPECT_GE(taps->size(), c.fewest) << c.what;
    for (size_t i = 1; i < taps->size(); ++i) EXPECT_LE(taps->delay[i - 1], taps->delay[i]);
  }
}

TEST_F(RtxServerTest, EveryFailureStatusComesFromItsCondition) {
  const CalcSettings good = request_settings();
  auto with = [&](auto change) {
    CalcSettings s = good;
    change(s);
    return request_document(s, false);
  };
  const std::string valid = request_document(good, false);
  // The same document with one text replaced by another.
  auto replaced = [](std::string doc, const std::string& from, const std::string& to) {
    const size_t at = doc.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) doc.replace(at, from.size(), to);
    return doc;
  };
  const std::string building = request_document(good, true);
  struct Case {
    const char* what;
    std::string doc;
    bool corrupt_id;
    uint32_t status;
  } cases[] = {
      {"digest is not the id", valid, true, kNetStatusInvId},
      {"not XML", "<config><transmitter>", false, kNetStatusInvXml},
      {"unknown element", "<?xml version=\"1.0\"?>\n<config><nonsense/></config>\n", false,
       kNetStatusInvXml},
      {"no architecture", "<config><method> 0 </method></config>", false, kNetStatusInvXml},
      {"broken scene",
       valid.substr(0, valid.find("\t\t</scene>")) + "\t\t\t<bogus/>\n" +
           valid.substr(valid.find("\t\t</scene>")),
       false, kNetStatusInvXml},
      {"grid too large", with([](CalcSettings& s) { s.ppm = 1e6; }), false, kNetStatusInvXml},
      // Tiles of the 6 x 6 grid: rows beyond its last, and no rows at all.
      {"rows beyond the grid", request_for_rows(valid, GridRows{5, 2}), false, kNetStatusInvXml},
      {"a tile without rows",
       replaced(request_for_rows(valid, GridRows{1, 2}), "<rows> 1 2 </rows>",
                "<rows> 1 0 </rows>"),
       false, kNetStatusInvXml},
      {"local method", with([](CalcSettings& s) { s.method = Method::kLocal; }), false,
       kNetStatusInvMethod},
      {"method 7", with([](CalcSettings& s) { s.method = static_cast<Method>(7); }), false,
       kNetStatusInvMethod},
      {"depth 31", with([](CalcSettings& s) { s.depth = 31; }), false, kNetStatusInvDepth},
      {"depth -1", with([](CalcSettings& s) { s.depth = -1; }), false, kNetStatusInvDepth},
      {"icosahedron 13", with([](CalcSettings& s) { s.icosahedron_depth = 13; }), false,
       kNetStatusInvDepth},
      {"random steps 0", with([](CalcSettings& s) {
         s.method = Method::kRandom;
         s.random_steps = 0;
       }),
       false, kNetStatusInvDepth},
      // The client took its constants at 5.5 GHz, the wavelength says 2.4 GHz.
      {"frequency not the wavelength's",
       replaced(valid, "<frequency> 2.45 </frequency>", "<frequency> 5.50 </frequency>"), false,
       kNetStatusInvXml},
      {"frequency not a number",
       replaced(valid, "<frequency> 2.45 </frequency>", "<frequency> fast </frequency>"), false,
       kNetStatusInvXml},
      // A group the server's catalogue does not have.
      {"unknown material code",
       replaced(building, "<material> 0 0 </material>", "<material> 9 0 </material>"), false,
       kNetStatusInvMaterial},
  };
  for (const Case& c : cases) {
    RequestId id = id_of(c.doc);
    if (c.corrupt_id) id[15] ^= 1;
    auto peer = connect();
    auto h = run_task(*peer, c.doc, id);
    ASSERT_TRUE(h) << c.what;
    EXPECT_EQ(h->type, static_cast<uint32_t>(MessageType::kFailed)) << c.what;
    EXPECT_EQ(h->value, c.status) << c.what << "\n" << log();
    EXPECT_EQ(h->id, id) << c.what;
  }
  // RESUME of an id the server does not hold.
  auto peer = connect();
  RequestId unknown{};
  unknown[0] = 0x5a;
  peer->send_header(MessageType::kResume, 0, unknown);
  auto h = peer->read_header();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->type, static_cast<uint32_t>(MessageType::kFailed));
  EXPECT_EQ(h->value, kNetStatusInvResume);
  EXPECT_EQ(log().find("COMPLETED"), std::string::npos) << log();
}

TEST_F(RtxServerTest, AbortStopsTheWorkWithinASecond) {
  CalcSettings s = request_settings();
  s.icosahedron_depth = 10;  // ten million rays: minutes of work
  s.icosahedron_step = 4096;
  const std::string doc = request_document(s);
  const RequestId id = id_of(doc);
  auto peer = connect();
  peer->send_header(MessageType::kTask, static_cast<uint32_t>(doc.size()), id);
  peer->send_raw(doc);
  ASSERT_TRUE(eventually([&] { return server_->running_requests() == 1; }, 5000));
  const auto sent = Clock::now();
  peer->send_header(MessageType::kAbort, 0, id);
  ASSERT_TRUE(eventually([&] { return server_->running_requests() == 0; }, 1000)) << log();
  EXPECT_LT(Clock::now() - sent, std::chrono::seconds(1));
  EXPECT_TRUE(eventually([&] { return log().find("TASK ABORTED") != std::string::npos; }, 1000))
      << log();

  // A client that simply goes away stops its work too.
  auto other = connect();
  other->send_header(MessageType::kTask, static_cast<uint32_t>(doc.size()), id);
  other->send_raw(doc);
  ASSERT_TRUE(eventually([&] { return server_->running_requests() == 1; }, 5000));
  other->reset();
  EXPECT_TRUE(eventually([&] { return server_->running_requests() == 0; }, 1000)) << log();
}

// What a hundred idle connections may add to the resident size. ThreadSanitizer keeps shadow
// memory for every thread's stack and state, which multiplies the cost of each connection
// without making it unbounded.
#if defined(__SANITIZE_THREAD__)
constexpr long kResidentLimitKib = 256 * 1024;
#else
constexpr long kResidentLimitKib = 64 * 1024;
#endif

long resident_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

TEST_F(RtxServerTest, HostileClientsCostBoundedMemoryAndTheServerServesOthers) {
  start([] {
    RtxServerOptions o;
    o.max_clients = 128;
    o.client_timeout_ms = 500;
    o.max_request = 1 << 20;
    return o;
  }());
  const long before = resident_kib();
  RequestId id{};
  id[3] = 7;

  // Garbage header: an unknown type gets FAILED and the connection closes.
  auto garbage = connect();
  garbage->send_raw(std::string("\xef\xbe\xad\xde", 4) + std::string(20, 'x'));
  auto h = garbage->read_header();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->type, static_cast<uint32_t>(MessageType::kFailed));
  EXPECT_EQ(h->value, kNetStatusUnknown);

  // A TASK announcing 4 GiB is refused at once, before any byte of it.
  auto huge = connect();
  huge->send_header(MessageType::kTask, 0xffffffffu, id);
  h = huge->read_header();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->type, static_cast<uint32_t>(MessageType::kFailed));

  // Half a document, then silence: dropped after the time-out.
  const std::string doc = request_document(request_settings());
  auto stalled = connect();
  stalled->send_header(MessageType::kTask, static_cast<uint32_t>(doc.size()), id_of(doc));
  stalled->send_raw(doc.substr(0, doc.size() / 2));

  // A hundred connections at once, most of them silent.
  std::vector<std::unique_ptr<Peer>> crowd;
  for (int i = 0; i < 100; ++i) crowd.push_back(connect());
  for (int i = 0; i < 100; i += 10) crowd[static_cast<size_t>(i)]->send_raw("\x01\x02\x03");

  // Meanwhile a real request is served.
  auto real = connect();
  std::string result;
  h = run_task(*real, doc, id_of(doc), &result);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->type, static_cast<uint32_t>(MessageType::kCompleted)) << log();
  EXPECT_FALSE(result.empty());

  // The stalled and silent clients are let go after the time-out.
  EXPECT_TRUE(eventually([&] { return server_->active_clients() == 0; }, 3000))
      << server_->active_clients() << " clients left";
  EXPECT_NE(log().find("the client stopped after"), std::string::npos) << log();
  EXPECT_LT(resident_kib() - before, kResidentLimitKib);
}

// With every slot taken, the connection that has sent least for longest makes room for a
// newcomer (64 one-byte-a-second connections locked everyone out); when every slot runs a
// request the newcomer gets FAILED with its own id, which it can report, instead of a reset.
TEST_F(RtxServerTest, FullSlotsMakeRoomOrAnswerFailed) {
  start([] {
    RtxServerOptions o;
    o.max_clients = 2;
    o.client_timeout_ms = 5000;
    return o;
  }());
  auto idle = connect();
  auto trickle = connect();
  trickle->send_raw("\x05");
  ASSERT_TRUE(eventually([&] { return server_->active_clients() == 2; }, 2000));
  // Only a connection older than a second may be closed for room.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string doc = request_document(request_settings());
  auto real = connect();
  std::string result;
  auto h = run_task(*real, doc, id_of(doc), &result);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->type, static_cast<uint32_t>(MessageType::kCompleted)) << log();
  EXPECT_EQ(idle->read_until_close(), "");  // the one that sent nothing went first
  EXPECT_NE(log().find("closed to make room: 0 bytes"), std::string::npos) << log();

  // Two long requests hold both slots: a third client is answered, not reset.
  CalcSettings s = request_settings();
  s.icosahedron_depth = 11;  // forty million rays: minutes of work
  s.icosahedron_step = 4096;
  const std::string long_doc = request_document(s);
  auto first = connect();
  first->send_header(MessageType::kTask, static_cast<uint32_t>(long_doc.size()), id_of(long_doc));
  first->send_raw(long_doc);
  auto second = connect();
  second->send_header(MessageType::kTask, static_cast<uint32_t>(long_doc.size()), id_of(long_doc));
  second->send_raw(long_doc);
  ASSERT_TRUE(eventually(
      [&] { return server_->running_requests() + server_->queued_requests() == 2; }, 5000))
      << log();
  auto refused = connect();
  RequestId mine{};
  mine[0] = 0x42;
  refused->send_header(MessageType::kResume, 0, mine);
  h = refused->read_header();
  ASSERT_TRUE(h) << log();
  EXPECT_EQ(h->type, static_cast<uint32_t>(MessageType::kFailed));
  EXPECT_EQ(h->id, mine);
  EXPECT_NE(log().find("refused"), std::string::npos);
  first->send_header(MessageType::kAbort, 0, id_of(long_doc));
  second->send_header(MessageType::kAbort, 0, id_of(long_doc));
}

// What a request may cost is checked before it is built: each limit refuses with FAILED and a
// log line that names it. A 7 MB document of a million empty walls once took 850 MB.
TEST_F(RtxServerTest, RequestsBeyondTheirLimitsAreRefusedBeforeTheyAreBuilt) {
  const CalcSettings good = request_settings();
  const std::string valid = request_document(good);
  std::string walls;
  for (int i = 0; i < 200000; ++i) walls += "<wall/>";
  const size_t at = valid.find("\t\t</scene>");
  const std::string flood = valid.substr(0, at) + walls + valid.substr(at);
  struct Case {
    const char* what;
    std::function<void(RtxServerOptions&)> limit;
    std::string doc;
    uint32_t status;
    const char* named;
  };
  const Case cases[] = {
      // Refused from its header while it arrives: the rest is still read, so the whole upload
      // goes through and the answer with it.
      {"request size", [](RtxServerOptions& o) { o.max_request = 4096; }, valid,
       kNetStatusLimitRequest, "--max-request"},
      {"objects", [](RtxServerOptions&) {}, flood, kNetStatusLimitObjects, "--max-objects"},
      {"triangles", [](RtxServerOptions& o) { o.max_triangles = 10; }, valid,
       kNetStatusLimitTriangles, "--max-triangles"},
      {"grid points", [](RtxServerOptions& o) { o.max_points = 35; }, valid, kNetStatusLimitPoints,
       "--max-points"},
      {"rays x depth", [](RtxServerOptions& o) { o.max_ray_steps = 1000; }, valid,
       kNetStatusLimitRaySteps, "--max-ray-steps"},
      {"result", [](RtxServerOptions& o) { o.max_result = 100; }, valid, kNetStatusLimitResult,
       "--max-result-mb"},
      {"memory", [](RtxServerOptions& o) { o.memory_budget = 1 << 20; }, valid,
       kNetStatusLimitMemory, "--memory-mb"},
  };
  for (const Case& c : cases) {
    RtxServerOptions o;
    c.limit(o);
    start(o);
    const long before = resident_kib();
    auto peer = connect();
    auto h = run_task(*peer, c.doc, id_of(c.doc));
    ASSERT_TRUE(h) << c.what;
    EXPECT_EQ(h->type, static_cast<uint32_t>(MessageType::kFailed)) << c.what;
    EXPECT_EQ(h->value, c.status) << c.what << "\n" << log();
    EXPECT_NE(log().find(c.named), std::string::npos) << c.what << "\n" << log();
    EXPECT_LT(resident_kib() - before, kResidentLimitKib) << c.what;
  }
}

// Requests run a few at a time on the server's threads; the others wait in turn, their
// clients told PROGRESS 0, and a full queue refuses. 50 requests once started 816 threads.
TEST_F(RtxServerTest, RequestsWaitTheirTurnInABoundedQueue) {
  start([] {
    RtxServerOptions o;
    o.max_running = 1;
    o.max_queue = 1;
    return o;
  }());
  CalcSettings s = request_settings();
  s.icosahedron_depth = 11;  // forty million rays: minutes of work
  s.icosahedron_step = 4096;
  const std::string long_doc = request_document(s);
  const RequestId long_id = id_of(long_doc);
  auto running = connect();
  running->send_header(MessageType::kTask, static_cast<uint32_t>(long_doc.size()), long_id);
  running->send_raw(long_doc);
  ASSERT_TRUE(eventually([&] { return server_->running_requests() == 1; }, 5000));

  const std::string doc = request_document(request_settings());
  const RequestId id = id_of(doc);
  auto waiting = connect();
  waiting->send_header(MessageType::kTask, static_cast<uint32_t>(doc.size()), id);
  waiting->send_raw(doc);
  ASSERT_TRUE(eventually([&] { return server_->queued_requests() == 1; }, 5000)) << log();
  auto h = waiting->read_header();
  ASSERT_TRUE(h);
  EXPECT_EQ(h->type, static_cast<uint32_t>(MessageType::kProgress));
  EXPECT_EQ(h->value, 0u);

  CalcSettings other = request_settings();
  other.request_id = 4343;
  const std::string third_doc = request_document(other);
  auto third = connect();
  h = run_task(*third, third_doc, id_of(third_doc));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->type, static_cast<uint32_t>(MessageType::kFailed));
  EXPECT_EQ(h->value, kNetStatusBusy);
  EXPECT_NE(log().find("the queue is full"), std::string::npos) << log();

  running->send_header(MessageType::kAbort, 0, long_id);
  for (;;) {
    h = waiting->read_header();
    if (!h || h->type != static_cast<uint32_t>(MessageType::kProgress)) break;
  }
  ASSERT_TRUE(h) << log();
  EXPECT_EQ(h->type, static_cast<uint32_t>(MessageType::kCompleted)) << log();
  EXPECT_NE(log().find("(waited "), std::string::npos) << log();
}

// Uploads count against the memory budget from their first byte (three times the announced
// size): an upload that finds no room waits, its client told PROGRESS 0, and goes on once an
// earlier one ends; when none ends within the client time-out it is refused and the log names
// the budget. Without this, many large documents arriving at once took memory no request was
// allowed.
TEST_F(RtxServerTest, UploadsWaitForRoomInTheMemoryBudget) {
  start([] {
    RtxServerOptions o;
    o.memory_budget = 3u << 20;  // room for one 600 KB upload, not two
    o.client_timeout_ms = 3000;
    return o;
  }());
  const std::string junk(600 << 10, 'j');
  const RequestId junk_id = id_of(junk);
  RequestId wrong_id = junk_id;
  wrong_id[0] ^= 0xff;
  auto first = connect();
  first->send_header(MessageType::kTask, static_cast<uint32_t>(junk.size()), junk_id);
  first->send_raw(junk.substr(0, 1000));  // and holds the rest back
  ASSERT_TRUE(eventually([&] { return server_->active_clients() == 1; }, 2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  auto second = connect();
  second->send_header(MessageType::kTask, static_cast<uint32_t>(junk.size()), wrong_id);
  auto h = second->read_header();
  ASSERT_TRUE(h) << log();
  EXPECT_EQ(h->type, static_cast<uint32_t>(MessageType::kProgress));
  EXPECT_EQ(h->value, 0u);
  first->close();  // the first upload ends: the second gets its room and is read whole
  second->send_raw(junk);
  for (;;) {
    h = second->read_header();
    if (!h || h->type != static_cast<uint32_t>(MessageType::kProgress)) break;
  }
  ASSERT_TRUE(h) << log();
  EXPECT_EQ(h->type, static_cast<uint32_t>(MessageType::kFailed));
  EXPECT_EQ(h->value, kNetStatusInvId) << log();  // read to its end, then refused for its id

  // An upload that holds its room, trickling, past the time-out of another that waits for it.
  auto holder = connect();
  holder->send_header(MessageType::kTask, static_cast<uint32_t>(junk.size()), junk_id);
  holder->send_raw(junk.substr(0, 1000));
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    for (size_t at = 1000; trickling.load() && at < 2000; ++at) {
      holder->send_raw(junk.substr(at, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  ASSERT_TRUE(eventually([&] { return server_->active_clients() == 1; }, 4000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  auto refused = connect();
  refused->send_header(MessageType::kTask, static_cast<uint32_t>(junk.size()), wrong_id);
  for (;;) {
    h = refused->read_header();
    if (!h || h->type != static_cast<uint32_t>(MessageType::kProgress)) break;
  }
  ASSERT_TRUE(h) << log();
  EXPECT_EQ(h->type, static_cast<uint32_t>(MessageType::kFailed));
  EXPECT_EQ(h->value, kNetStatusLimitMemory);  // the client names the memory budget
  EXPECT_NE(log().find("fill the memory budget (--memory-mb)"), std::string::npos) << log();
  trickling = false;
  trickle.join();
}

// A whole message has a deadline, not only each silence: a client that keeps sending a few
// bytes just within the silence limit is dropped once its message is overdue.
TEST_F(RtxServerTest, ATricklingUploadIsDroppedAtItsDeadline) {
  start([] {
    RtxServerOptions o;
    o.client_timeout_ms = 400;
    o.message_timeout_ms = 1200;
    o.min_byte_rate = 1000;
    return o;
  }());
  const std::string doc = request_document(request_settings());
  auto slow = connect();
  slow->send_header(MessageType::kTask, static_cast<uint32_t>(doc.size()), id_of(doc));
  const auto sent = Clock::now();
  for (size_t i = 0; i < doc.size() && Clock::now() - sent < std::chrono::seconds(4); i += 50) {
    slow->send_raw(doc.substr(i, 50));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (log().find("was too slow") != std::string::npos) break;
  }
  EXPECT_TRUE(eventually([&] { return log().find("was too slow") != std::string::npos; }, 1000))
      << log();
  EXPECT_TRUE(eventually([&] { return server_->active_clients() == 0; }, 1000));
}

// Kept results expire by age, in memory and as files, and the work folder keeps to its size
// budget with the oldest going first (a RESUME after the age was still answered, and distinct
// requests filled the disk).
TEST_F(RtxServerTest, KeptResultsExpireByAgeAndByTheFolderBudget) {
  const std::filesystem::path dir =
      std::filesystem::path(::testing::TempDir()) / ("rtxd-kept-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto files = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      names.push_back(e.path().filename().string());
    return names;
  };
  CalcSettings a = request_settings();
  CalcSettings b = request_settings();
  b.request_id = 4343;
  const std::string doc_a = request_document(a), doc_b = request_document(b);
  std::string result;
  {
    RtxServerOptions o;
    o.work_dir = dir.string();
    start(o);
    auto peer = connect();
    ASSERT_TRUE(run_task(*peer, doc_a, id_of(doc_a), &result));
    ASSERT_EQ(files().size(), 1u);
  }
  {
    // Room for one result: the newer one stays.
    RtxServerOptions o;
    o.work_dir = dir.string();
    o.max_results_bytes = result.size() * 3 / 2;
    start(o);
    auto peer = connect();
    ASSERT_TRUE(run_task(*peer, doc_b, id_of(doc_b)));
    EXPECT_EQ(files(), std::vector<std::string>{md5_hex(id_of(doc_b)) + ".xml"});
  }
  {
    RtxServerOptions o;
    o.work_dir = dir.string();
    o.keep_results_s = 1;
    start(o);
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    auto peer = connect();
    peer->send_header(MessageType::kResume, 0, id_of(doc_b));
    auto h = peer->read_header();
    ASSERT_TRUE(h);
    EXPECT_EQ(h->type, static_cast<uint32_t>(MessageType::kFailed));
    EXPECT_EQ(h->value, kNetStatusInvResume);
  }
  std::filesystem::remove_all(dir);
}

// The log line in both forms: plain text keeps the words a reader greps for;
// JSON stays one valid object per line whatever the message holds.
// A request whose walls come without surfaces (their outlines and openings only) is computed
// through the walls, as the same request with surfaces is, and the log says how many walls it
// tessellated; before, every wall was free space.
TEST_F(RtxServerTest, WallsWithoutSurfacesAreTessellatedAtRead) {
  const CalcSettings s = request_settings();
  const std::string full = request_document(s);
  // Every surfaces and edges block with the white space before it (a loop: std::regex recurses
  // per character and overflows the stack on a document this size under ThreadSanitizer).
  const auto without = [](std::string text, const std::string& open, const std::string& close) {
    for (size_t at; (at = text.find(open)) != std::string::npos;) {
      const size_t end = text.find(close, at);
      if (end == std::string::npos) break;
      size_t from = at;
      while (from > 0 && std::isspace(static_cast<unsigned char>(text[from - 1]))) --from;
      text.erase(from, end + close.size() - from);
    }
    return text;
  };
  const std::string bare =
      without(without(full, "<surfaces>", "</surfaces>"), "<edges>", "</edges>");
  ASSERT_EQ(bare.find("<surface>"), std::string::npos);
  std::vector<double> grids[2];
  int index = 0;
  for (const std::string* doc : {&full, &bare}) {
    std::string result;
    auto peer = connect();
    auto h = run_task(*peer, *doc, id_of(*doc), &result);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->type, static_cast<uint32_t>(MessageType::kCompleted)) << log();
    SignalResultHeader header;
    ASSERT_TRUE(parse_signal_result(result.data(), result.size(), s, grids[index++], header));
  }
  EXPECT_EQ(grids[0], grids[1]);
  Scene scene;
  std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/sample_office.xml");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(read_scene_memory(text.data(), text.size(), scene).ok());
  int walls = 0;
  for (const auto& o : scene.objects) walls += o->kind == ObjectKind::kWall;
  EXPECT_NE(log().find(" " + std::to_string(walls) +
                       " walls without surfaces, tessellated from their outlines"),
            std::string::npos)
      << log();
  EXPECT_EQ(log().find("without surfaces"), log().rfind("without surfaces")) << "once";
}

TEST(RtxServerLog, LinesInBothForms) {
  struct Case {
    const char* what;
    std::string peer, request, message;
    const char* text;
  };
  const Case cases[] = {
      {"request line", "127.0.0.1:4711", "ab12", "TASK COMPLETED method 0, 36 points",
       "T 127.0.0.1:4711 ab12 TASK COMPLETED method 0, 36 points\n"},
      {"no request", "[::1]:80", "", "refused: 64 clients already",
       "T [::1]:80 refused: 64 clients already\n"},
      {"server's own", "", "", "cannot keep the result in /x", "T cannot keep the result in /x\n"},
      {"quotes, newline and control bytes", "p", "r", "say \"hi\"\n\t\x01 \\ end",
       "T p r say \"hi\"\n\t\x01 \\ end\n"},
      {"a UTF-8 sequence cut short", "p", "r", "caf\xc3", "T p r caf\xc3\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_log_line(false, "T", c.peer, c.request, c.message), c.text) << c.what;
    const std::string line = format_log_line(true, "T", c.peer, c.request, c.message);
    ASSERT_FALSE(line.empty()) << c.what;
    EXPECT_EQ(line.back(), '\n') << c.what;
    EXPECT_EQ(line.find('\n'), line.size() - 1) << c.what << ": more than one line";
    const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << c.what << ": " << line;
    EXPECT_EQ(parsed.value("time", ""), "T") << c.what;
    EXPECT_EQ(parsed.contains("peer"), !c.peer.empty()) << c.what;
    EXPECT_EQ(parsed.contains("request"), !c.request.empty()) << c.what;
    EXPECT_EQ(parsed.value("peer", ""), c.peer) << c.what;
    EXPECT_EQ(parsed.value("request", ""), c.request) << c.what;
    const std::string message = parsed.value("message", "");
    if (c.message.back() == '\xc3') {
      EXPECT_EQ(message.rfind("caf", 0), 0u) << c.what;
    } else {
      EXPECT_EQ(message, c.message) << c.what;
    }
  }
}

}  // namespace
}  // namespace korvane

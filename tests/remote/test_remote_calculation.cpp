/*
 * Tests remote calculations from the preparation of the settings to the outcome the user sees. The
 * first tests call the helpers directly: request id, result header and the translation of a status
 * and result file into an outcome. The later ones run a whole RemoteCalculation against a scripted
 * loopback server, which takes the uploaded request, picks out its id and answers with a generated
 * document. Settings have to be prepared before a calculation starts, because the id written into
 * the request is the one the result must repeat. Scripts run on the server's thread, so tests join
 * the server before they read what a script recorded.
 */
#include "remote/remote_calculation.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_fixture.h"
#include "model/scene.h"
#include "model/wall.h"
#include "platform/md5.h"
#include "remote/net_status.h"
#include "script_server.h"

namespace korvane {
namespace {

using test::Capture;
using test::capture_console;
using test::Peer;
using test::read_file;
using test::ScriptServer;
using test::write_file;

// A loss-grid result document for a request id, rows of x values.
std::string signal_doc(uint32_t id, const std::vector<std::vector<std::string>>& rows,
                       const std::string& num_x, const std::string& num_y) {
  // The announced num_x and num_y are parameters separate from the rows, so a test can build a
  // document whose counts contradict its content.
  std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<signal>\n";
  d += "\t<request_id> " + std::to_string(id) + " </request_id>\n";
  d += "\t<ray_time> 1.5 </ray_time>\n\t<mwm_time> 0.25 </mwm_time>\n";
  d += "\t<preproc_time> 0.125 </preproc_time>\n\t<gpu_time> 3.75 </gpu_time>\n";
  d += "\t<surfaces> 123 </surfaces>\n\t<interactions> 456 </interactions>\n";
  d += "\t<loss_db>\n\t\t<num_x> " + num_x + " </num_x>\n\t\t<num_y> " + num_y + " </num_y>\n";
  d += "\t\t<rx>\n";
  // Rows may differ in length, which is how the tests produce one value too many or too few.
  for (const auto& row : rows) {
    d += "\t\t\t<y>\n";
    for (const auto& x : row) d += "\t\t\t\t<x> " + x + " </x>\n";
    d += "\t\t\t</y>\n";
  }
  d += "\t\t</rx>\n\t</loss_db>\n</signal>\n";
  return d;
}

// Four values for the 2 x 2 grid. The 1000 is there to be left out of the maximum loss, which the
// outcome test expects to be 80.
const std::vector<std::vector<std::string>> kGrid = {{"61.25", "1000"}, {"70.5", "80"}};

// Writes an impulse-response document in which the announced number always equals the number of
// tap elements; the taps are identical, as the tests look at how many there are.
std::string cir_doc(uint32_t id, int taps) {
  std::string d = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cir>\n";
  d += "\t<request_id> " + std::to_string(id) + " </request_id>\n\t<taps>\n";
  d += "\t\t<num> " + std::to_string(taps) + " </num>\n";
  for (int t = 0; t < taps; ++t) {
    d += "\t\t<tap>\n\t\t\t<delay> 1e-8 </delay>\n\t\t\t<Re> 0.5 </Re>\n\t\t\t<Im> -0.5 </Im>\n";
    d += "\t\t\t<refl> 1 </refl>\n\t\t\t<refr> 0 </refr>\n\t\t\t<diff> 0 </diff>\n";
    d += "\t\t\t<air> 1 </air>\n\t\t\t<mat> 2 </mat>\n\t\t\t<L> 3 </L>\n\t\t</tap>\n";
  }
  d += "\t</taps>\n</cir>\n";
  return d;
}

// The request id a request document carries.
uint32_t request_id_of(const std::string& document) {
  // The space is part of the search text, so the number starts right behind it and stoul stops at
  // the blank that follows.
  const std::string open = "<request_id> ";
  const size_t at = document.find(open);
  if (at == std::string::npos) return 0;
  // Parsing as unsigned long keeps ids above the signed 32-bit range intact.
  return static_cast<uint32_t>(std::stoul(document.substr(at + open.size())));
}

// Holds what a whole calculation needs: a work folder, a scene of two walls and kRtx settings for
// a small grid. Tests change the settings before they call run or start.
class RemoteCalc : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::path(::testing::TempDir()) / "korvane_calc_XXXXXX");
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    // The trailing slash lets tests and configuration append file names directly.
    folder = templ + "/";
    scene.add_wall();
    const uint32_t second = scene.add_wall();
    scene.move_object(second, 0, 3, 0);
    // Has to follow the last change to the walls, because start combines this fingerprint with
    // that of the settings to form the request id.
    scene.update_fingerprint();
    settings = CalcSettings::defaults(false);
    settings.method = Method::kRtx;
    settings.rx_dimension[0] = settings.rx_dimension[1] = 1;
    settings.rx_translation = {0.5, 0.5, 1};
    // One unit of length at 2 points per unit gives 2 points each way, the 4 that kGrid supplies.
    settings.set_ppm(2);  // a 2 x 2 grid
    capture = std::make_shared<Capture>();
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  RemoteCalculationConfig config(const std::string& address, const std::string& port) {
    RemoteCalculationConfig c;
    c.work_folder = folder;
    c.server_address = address;
    c.service = port;
    c.description = "Lab";
    return c;
  }

  // Prepares the settings as a calculation's preparation does (request id, impulse-response
  // entries) and starts the calculation.
  void start(RemoteCalculation& calc) {
    // Changes the fixture's settings in place, so tests can compare their request_id and
    // cir_entries with the uploaded document afterwards.
    prepare_remote_settings(settings, scene.fingerprint);
    calc.start(settings, scene);
  }
  // Starts the calculation and waits (bounded) for its outcome.
  RemoteOutcome run(RemoteCalculation& calc) {
    start(calc);
    // 2000 polls of 10 ms bound the wait at about 20 seconds, so a calculation that never ends
    // fails the test instead of hanging it.
    for (int i = 0; i < 2000 && !calc.done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(calc.done());
    return calc.finish();
  }

  std::string folder;
  Scene scene;
  CalcSettings settings;
  std::shared_ptr<Capture> capture;
};

TEST(RemoteStart, ImpulseResponseEntriesFollowThePointCount) {
  // A count of exactly 1 asks for the 40000 entries. Zero points and large grids alike get 1,
  // including the grid whose point count happens to be 40000.
  const struct { int32_t num, entries; } cases[] = {{1, 40000}, {0, 1}, {2, 1}, {4, 1}, {40000, 1}};
  for (const auto& c : cases) EXPECT_EQ(cir_entries_for(c.num), c.entries) << c.num;
}

TEST(RemoteStart, RequestIdIsSettingsFingerprintXorSceneFingerprint) {
  CalcSettings s = CalcSettings::defaults(false);
  s.method = Method::kRandom;
  s.rx_dimension[0] = s.rx_dimension[1] = 3;
  // Zero points per unit stands for a single receiver point whatever the area's size, which is why
  // 40000 entries are expected below despite the 3 x 3 area.
  s.set_ppm(0);
  const uint32_t scene_fp = 0xa5a50f0fu;
  const uint32_t id = prepare_remote_settings(s, scene_fp);
  EXPECT_EQ(id, settings_fingerprint(s) ^ scene_fp);
  EXPECT_EQ(s.request_id, id);
  EXPECT_EQ(s.cir_entries, 40000);
  // Neither field feeds the fingerprint: a second start gives the same id.
  EXPECT_EQ(prepare_remote_settings(s, scene_fp), id);
  // Any change of the settings or of the scene gives another id.
  EXPECT_NE(prepare_remote_settings(s, scene_fp ^ 1u), id);
  // A change to one setting of the selected method is enough to give another id.
  s.random_steps += 1;
  EXPECT_NE(prepare_remote_settings(s, scene_fp), id);
  // With several points in the area the entries drop from 40000 back to 1, so the field is set
  // anew on each preparation and not just raised.
  s.set_ppm(3);
  prepare_remote_settings(s, scene_fp);
  EXPECT_EQ(s.cir_entries, 1);
}

// Gives the settings values that can be told apart, so a field copied from the wrong source shows
// up in the header.
TEST(RemoteStart, ResultHeaderTakesTheSettingsAndClearsTheStatistics) {
  CalcSettings s = CalcSettings::defaults(false);
  s.method = Method::kRtx;
  s.wavelength = 0.06;
  s.rx_dimension[0] = 4;
  s.rx_dimension[1] = 5;
  s.rx_translation = {1, 2, 3};
  s.set_ppm(1);
  s.tx_position = {7, 8, 9};
  s.rx_orientation = {0.5, 0, 0};
  s.tx_isotropic = 1;
  s.power = 0.25;
  s.depth = 7;
  s.accumulate = 15;
  s.power_limit = 99;
  s.resolution = 2048;
  s.rx_radius = 0.5;
  s.edge_radius = 0.25;
  s.icosahedron_depth = 8;
  s.icosahedron_step = 1234;
  s.random_steps = 3;
  s.random_step_depth = 4;
  s.max_taps = 77;
  s.bloom_k = 5;
  s.bloom_m = 640;
  // The second argument ends up in the mac field; in a full calculation that is the scene's
  // fingerprint, as the upload test checks.
  const ResultHeader h = remote_result_header(s, 4242u);
  EXPECT_EQ(h.method, Method::kRtx);
  EXPECT_EQ(h.wavelength, 0.06);
  EXPECT_EQ(h.rx_area_dimension[0], 4);
  EXPECT_EQ(h.rx_area_dimension[1], 5);
  EXPECT_EQ(h.rx_area_translation, (Vector3d{1, 2, 3}));
  // A 4 by 5 area at one point per unit gives 4 and 5 points, 20 in all.
  EXPECT_EQ(h.numx, 4);
  EXPECT_EQ(h.numy, 5);
  EXPECT_EQ(h.num, 20);
  EXPECT_EQ(h.tx_position, (Vector3d{7, 8, 9}));
  EXPECT_EQ(h.rx_orientation, (Vector3d{0.5, 0, 0}));
  EXPECT_EQ(h.isotropic, 1);
  EXPECT_EQ(h.power, 0.25);
  EXPECT_EQ(h.depth, 7);
  EXPECT_EQ(h.accumulate, 15u);
  EXPECT_EQ(h.power_limit, 99u);
  EXPECT_EQ(h.mac, 4242u);
  EXPECT_EQ(h.resolution, 0);  // the local renderbuffer plays no part
  // These figures come from the result document later, so they have to start at zero.
  EXPECT_EQ(h.surfaces, 0u);
  EXPECT_EQ(h.ray_time, 0);
  EXPECT_EQ(h.min_db_loss, 0);
  EXPECT_EQ(h.rx_radius, 0.5);
  EXPECT_EQ(h.edge_radius, 0.25);
  EXPECT_EQ(h.icosahedron_depth, 8);
  EXPECT_EQ(h.icosahedron_step, 1234);
  EXPECT_EQ(h.random_steps, 3);
  EXPECT_EQ(h.random_step_depth, 4);
  EXPECT_EQ(h.max_taps, 77u);
  EXPECT_EQ(h.bloom_k, 5u);
  EXPECT_EQ(h.bloom_m, 640u);
}

TEST(RemoteOutcomeOf, FailureStatusesGiveTheUsersMessage) {
  // Statuses 4 to 7 share one message. A status without a text of its own, such as -2, gets the
  // same general message as 18.
  const struct {
    int32_t status;
    const char* message;
  } cases[] = {
      {1, "Connection to server failed"},
      {2, "IP socket failed for unknown reasons"},
      {3, "Server failed for unknown reasons"},
      {4, "Server refused invalid request"},
      {5, "Server refused invalid request"},
      {6, "Server refused invalid request"},
      {7, "Server refused invalid request"},
      {8, "Task cannot be resumed"},
      {9, "Server's material catalogue does not match this one"},
      // The server's limits, each named by its option.
      {10, "Server limit: request size (--max-request)"},
      {11, "Server limit: objects (--max-objects)"},
      {12, "Server limit: triangles (--max-triangles)"},
      {13, "Server limit: grid points (--max-points)"},
      {14, "Server limit: rays (--max-ray-steps)"},
      {15, "Server limit: result size (--max-result-mb)"},
      {16, "Server limit: memory (--memory-mb)"},
      {17, "Server busy: queue full (--max-queue)"},
      {18, "Signal prediction failed for unknown reasons"},
      {kNetErrStalled, "Server stopped answering"},
      {-2, "Signal prediction failed for unknown reasons"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    CalcSettings s;
    s.numx = s.numy = 2;
    s.num = 4;
    // The preset surfaces value reveals whether a failed calculation touches the caller's header.
    ResultHeader header;
    header.surfaces = 9;
    // The path leads nowhere on purpose: with a failure status the outcome must come from the
    // status alone, not from a result file.
    RemoteOutcome o = take_remote_outcome(c.status, s, "/nonexistent/out.xml", header);
    EXPECT_EQ(o.kind, RemoteOutcome::kFailed);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(o.signal, nullptr);
    EXPECT_EQ(header.surfaces, 9u);
  }
}

// Calls take_remote_outcome on hand-written files, with no server or client involved, so the
// checks on the result document can be tested by themselves.
class OutcomeFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::path(::testing::TempDir()) / "korvane_outcome_XXXXXX");
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    folder = templ;
    path = folder + "/out.xml";
    settings.numx = settings.numy = 2;
    settings.num = 4;
    // Larger than 2147483647, the signed 32-bit maximum, so an id that passed through a signed
    // integer on its way would no longer match.
    settings.request_id = 3000000001u;
    capture = std::make_shared<Capture>();
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::string folder, path;
  CalcSettings settings;
  std::shared_ptr<Capture> capture;
};

TEST_F(OutcomeFiles, LossGridBecomesTheResultSignalAndHeader) {
  write_file(path, signal_doc(settings.request_id, kGrid, "2", "2"));
  ResultHeader header;
  // Set beforehand to show that reading a result fills in the statistics but leaves the scene's
  // fingerprint alone.
  header.mac = 77;
  RemoteOutcome o = take_remote_outcome(0, settings, path, header, capture_console(capture));
  ASSERT_EQ(o.kind, RemoteOutcome::kGrid);
  EXPECT_TRUE(o.message.empty());
  ASSERT_NE(o.signal, nullptr);
  // The values are stored row by row: the two of the first y element, then the two of the second.
  EXPECT_EQ(o.signal->filtered, (std::vector<double>{61.25, 1000, 70.5, 80}));
  EXPECT_EQ(o.signal->num, 4);
  ASSERT_NE(o.signal->settings, nullptr);
  // The signal carries settings of its own, which must describe the request it answers.
  EXPECT_EQ(o.signal->settings->request_id, settings.request_id);
  EXPECT_EQ(o.signal->settings->numx, settings.numx);
  EXPECT_EQ(header.min_db_loss, 61.25);
  // The largest value in the grid is 1000, yet 80 is the maximum: 1000 stays in the data but does
  // not count towards the range.
  EXPECT_EQ(header.max_db_loss, 80);
  EXPECT_EQ(header.ray_time, 1.5);
  EXPECT_EQ(header.mwm_time, 0.25);
  EXPECT_EQ(header.preproc_time, 0.125);
  EXPECT_EQ(header.gpu_time, 3.75);
  EXPECT_EQ(header.surfaces, 123u);
  EXPECT_EQ(header.interactions, 456);
  EXPECT_EQ(header.mac, 77u);
  EXPECT_EQ(capture->get_out(), "");
}

TEST_F(OutcomeFiles, DocumentsThatFailTheChecksAreReceivedCorrupted) {
  // Each document breaks a single rule against the 4 points and the id in the settings: five
  // values, three values, an id one too low, or 3 announced columns where 2 were asked for.
  const struct {
    const char* what;
    std::string document;  // empty: no result file at all
    std::string reader_line;
  } cases[] = {
      {"one value too many", signal_doc(3000000001u, {{"1", "2"}, {"3", "4", "5"}}, "2", "2"),
       "Too many data points...\n"},
      {"an earlier request", signal_doc(3000000000u, kGrid, "2", "2"),
       "Request and response does not match...\n"},
      {"one value too few", signal_doc(3000000001u, {{"1", "2"}, {"3"}}, "2", "2"),
       "Too few data points...\n"},
      {"another grid", signal_doc(3000000001u, kGrid, "3", "2"),
       "Number of points in x direction does not match...\n"},
      {"no document", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the previous case's document, so that the case without one really finds no file.
    std::filesystem::remove(path);
    if (!c.document.empty()) write_file(path, c.document);
    capture = std::make_shared<Capture>();
    ResultHeader header;
    header.surfaces = 5;
    RemoteOutcome o = take_remote_outcome(0, settings, path, header, capture_console(capture));
    EXPECT_EQ(o.kind, RemoteOutcome::kCorrupted);
    // The status still says that the transfer succeeded, so callers have to look at kind to notice
    // the corruption.
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.message, "Received data corrupted");
    EXPECT_EQ(o.signal, nullptr);
    EXPECT_EQ(header.surfaces, 5u);  // nothing of a failed read reaches the header
    const std::string out = capture->get_out() + capture->get_err();
    EXPECT_NE(out.find(c.reader_line), std::string::npos) << out;
    const std::string last = "Gui: Received data corrupted\n";
    // Guards the subtraction in the next check, which would wrap around if the output were shorter
    // than the expected line.
    ASSERT_GE(capture->get_out().size(), last.size());
    // The summary has to be the last line, after the reader's own explanation.
    EXPECT_EQ(capture->get_out().substr(capture->get_out().size() - last.size()), last);
  }
}

// A point count of 1 is what selects the impulse response: no signal is built, and the document
// stays on disk as the source for a later export.
TEST_F(OutcomeFiles, SingleReceiverPointLeavesTheImpulseResponseForExport) {
  settings.numx = settings.numy = 1;
  settings.num = 1;
  write_file(path, cir_doc(settings.request_id, 3));
  ResultHeader header;
  RemoteOutcome o = take_remote_outcome(0, settings, path, header, capture_console(capture));
  EXPECT_EQ(o.kind, RemoteOutcome::kImpulseResponse);
  EXPECT_EQ(o.signal, nullptr);
  EXPECT_TRUE(o.message.empty());

  // Export by the name's ending: the document itself, or the binary file.
  const std::string xml = folder + "/ncir.XML", bin = folder + "/ncir.dat";
  ASSERT_TRUE(export_cir_result(path, xml, settings));
  EXPECT_EQ(read_file(xml), read_file(path));
  ASSERT_TRUE(export_cir_result(path, bin, settings));
  // 4 + 36 x 3 = 112 bytes for three taps, so a dropped or repeated tap would change the size.
  EXPECT_EQ(std::filesystem::file_size(bin), 4u + 36u * 3u);
}

// Follows one successful calculation and checks both ends: what the server received and what the
// caller gets back.
TEST_F(RemoteCalc, UploadsTheRequestRelaysProgressAndReadsTheGrid) {
  // The server's thread writes these three through references. They are declared before the server
  // so that they outlive it, and read after its join.
  std::string uploaded;
  RequestId header_id{};
  uint32_t header_type = 99;
  ScriptServer server(AF_INET, [&](Peer& peer) {
    auto h = peer.read_header();
    if (!h) return;
    header_type = h->type;
    header_id = h->id;
    // For a task header, value is the length in bytes of the request that follows.
    auto doc = peer.read_bytes(h->value);
    if (!doc) return;
    uploaded = *doc;
    peer.send_header(MessageType::kProgress, 40, h->id);
    // Repeats the id found in the upload, because the reader rejects a result that belongs to
    // another request.
    const std::string result = signal_doc(request_id_of(uploaded), kGrid, "2", "2");
    peer.send_header(MessageType::kCompleted, static_cast<uint32_t>(result.size()), h->id);
    peer.send_raw(result);
    // Keeps the connection open until the client is finished; returning earlier would let the
    // Peer's destructor shut the socket while the result may still be in transit.
    peer.read_until_close();
  });
  ASSERT_TRUE(server.ok());
  RemoteCalculation calc(config(server.address(), server.port()), capture_console(capture));
  RemoteOutcome o = run(calc);
  server.join();

  ASSERT_EQ(o.kind, RemoteOutcome::kGrid) << capture->get_out() << capture->get_err();
  EXPECT_EQ(o.signal->filtered, (std::vector<double>{61.25, 1000, 70.5, 80}));
  EXPECT_EQ(header_type, static_cast<uint32_t>(MessageType::kTask));
  const std::string in_xml = read_file(folder + "in.xml");
  EXPECT_EQ(uploaded, in_xml);
  // Two ids are in play. The header's is the MD5 digest of the request file, while the request_id
  // inside the document comes from the two fingerprints.
  EXPECT_EQ(header_id, md5_text_file(folder + "in.xml"));
  EXPECT_EQ(calc.digest(), header_id);
  EXPECT_EQ(request_id_of(in_xml), settings.request_id);
  EXPECT_EQ(settings.request_id, settings_fingerprint(settings) ^ scene.fingerprint);
  // A grid of four points needs no impulse response, hence the single entry.
  EXPECT_NE(in_xml.find("\t\t<cir_entries> 1 </cir_entries>\n"), std::string::npos);
  EXPECT_NE(in_xml.find("<description> <![CDATA[Lab]]> </description>"), std::string::npos);
  EXPECT_EQ(calc.header().mac, scene.fingerprint);
  EXPECT_EQ(calc.header().surfaces, 123u);
  EXPECT_EQ(calc.header().min_db_loss, 61.25);
  EXPECT_FALSE(calc.running());
  // The client has reported its end by the time finish returns.
  EXPECT_NE(capture->get_out().find("Client stopped\n"), std::string::npos);
}

// The result's size is bounded by its grid: a 2 x 2 grid's document announced with a 200 KB
// comment is refused before a byte of it is stored (a hostile 8 MB comment once took 51 s to
// parse), and the one retry meets the same answer.
TEST_F(RemoteCalc, AResultFarLargerThanItsGridIsRefused) {
  ScriptServer server(
      AF_INET,
      [&](Peer& peer) {
        auto h = peer.read_header();
        if (!h) return;
        auto doc = peer.read_bytes(h->value);
        if (!doc) return;
        std::string result = signal_doc(request_id_of(*doc), kGrid, "2", "2");
        // The filler is a well-formed comment of 200,007 bytes ahead of the root element, so the
        // size alone is the ground for refusal.
        result.insert(result.find("<signal>"), "<!--" + std::string(200000, 'c') + "-->");
        peer.send_header(MessageType::kCompleted, static_cast<uint32_t>(result.size()), h->id);
        peer.send_raw(result);
        peer.read_until_close();
      },
      2);
  ASSERT_TRUE(server.ok());
  RemoteCalculation calc(config(server.address(), server.port()), capture_console(capture));
  RemoteOutcome o = run(calc);
  server.join();
  EXPECT_EQ(o.kind, RemoteOutcome::kFailed);
  // An oversized announcement is reported like a socket failure, and the reason is found on the
  // error stream.
  EXPECT_EQ(o.status, kNetErrSocket);
  EXPECT_NE(capture->get_err().find("exceeds the limit"), std::string::npos) << capture->get_err();
  EXPECT_FALSE(std::filesystem::exists(folder + "out.xml"));
}

// A server that answers every request with `result(request id)` behind COMPLETED.
ScriptServer answering(const std::function<std::string(uint32_t)>& result) {
  // The server cannot be copied or moved, as its thread holds its address; returning the temporary
  // directly builds it in the caller's variable. The script captures result by value because it
  // runs after this function's argument may be gone.
  return ScriptServer(AF_INET, [result](Peer& peer) {
    auto h = peer.read_header();
    if (!h) return;
    auto doc = peer.read_bytes(h->value);
    if (!doc) return;
    const std::string document = result(request_id_of(*doc));
    peer.send_header(MessageType::kCompleted, static_cast<uint32_t>(document.size()), h->id);
    peer.send_raw(document);
    peer.read_until_close();
  });
}

// The arrived grid is read on a thread of its own, never on the one that polls done() (the
// window's main loop): the reader's lines come from another thread, and done() turns true only
// once the reading has ended.
TEST_F(RemoteCalc, TheArrivedGridIsReadOffThePollingThread) {
  // Five values for four points make the reader fail, and failing makes it print lines whose
  // thread can be recorded.
  ScriptServer server = answering([](uint32_t id) {
    return signal_doc(id, {{"1", "2"}, {"3", "4", "5"}}, "2", "2");
  });
  ASSERT_TRUE(server.ok());
  // The console's callback refers to both of these from another thread, so they are declared ahead
  // of the calculation and guarded by the mutex.
  std::mutex mutex;
  std::vector<std::thread::id> readers;  // the threads that printed the reader's lines
  NetConsole console(
      [&](std::string_view s) {
        std::lock_guard lock(mutex);
        // Picks out the reader's own complaint and the summary that follows it, which accounts for
        // the two entries expected at the end.
        if (s.find("Too many data points") != std::string_view::npos ||
            s.find("Received data corrupted") != std::string_view::npos)
          readers.push_back(std::this_thread::get_id());
      },
      [](std::string_view) {});
  RemoteCalculation calc(config(server.address(), server.port()), console);
  start(calc);
  // Waits in two stages: reported() turns true once the client has an outcome, and done() once the
  // document has been read as well.
  for (int i = 0; i < 2000 && !calc.reported(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(calc.reported());
  for (int i = 0; i < 2000 && !calc.done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(calc.done());
  EXPECT_FALSE(calc.reading());
  RemoteOutcome o = calc.finish();
  server.join();
  EXPECT_EQ(o.kind, RemoteOutcome::kCorrupted);
  EXPECT_EQ(o.message, "Received data corrupted");
  std::lock_guard lock(mutex);
  // Exactly two, so neither line may be missing or printed twice; an empty list would let the loop
  // below pass without checking a thread.
  ASSERT_EQ(readers.size(), 2u);
  for (const std::thread::id& t : readers) EXPECT_NE(t, std::this_thread::get_id());
}

// Reading the result counts against the stall limit: a grid whose reading takes longer than
// the read limit (here 1 ms for a 250,000-point document of 7 MB) ends the calculation as a
// stalled server does, with nothing of the grid kept.
TEST_F(RemoteCalc, AReadingLongerThanTheLimitEndsAsAStall) {
  settings.set_ppm(500);  // 500 x 500 points
  ScriptServer server = answering([](uint32_t id) {
    // Counts and values agree with the requested grid, so the document is valid and time is the
    // one thing that can make the reading fail.
    return signal_doc(
        id, std::vector<std::vector<std::string>>(500, std::vector<std::string>(500, "66.5")),
        "500", "500");
  });
  ASSERT_TRUE(server.ok());
  RemoteCalculationConfig c = config(server.address(), server.port());
  // This is the value the error message gives in seconds, 0.001.
  c.read_timeout = std::chrono::milliseconds(1);
  RemoteCalculation calc(c, capture_console(capture));
  RemoteOutcome o = run(calc);
  server.join();
  ASSERT_EQ(o.kind, RemoteOutcome::kFailed) << capture->get_out() << capture->get_err();
  EXPECT_EQ(o.status, kNetErrStalled);
  EXPECT_EQ(o.message, "Server stopped answering");
  EXPECT_EQ(o.signal, nullptr);
  EXPECT_NE(capture->get_err().find("Error: Reading the result took longer than 0.001 s\n"),
            std::string::npos)
      << capture->get_err();
  EXPECT_NE(capture->get_out().find("Gui: Signal prediction failed with error: NET_ERR_STALLED\n"),
            std::string::npos);
  // Running out of time must not also be reported as damaged data.
  EXPECT_EQ(capture->get_out().find("Received data corrupted"), std::string::npos);
}

// Goes over the IPv6 loopback, so the failure path also covers the client's other address family.
TEST_F(RemoteCalc, ServerFailureGivesItsStatusAndMessage) {
  ScriptServer server(AF_INET6, [&](Peer& peer) {
    auto h = peer.read_header();
    // Takes in the complete request first, so the refusal does not arrive in the middle of the
    // upload.
    if (!h || !peer.read_bytes(h->value)) return;
    // In a failure header the value field carries the server's status, and the same number has to
    // come back in the outcome.
    peer.send_header(MessageType::kFailed, kNetStatusInvXml, h->id);
    peer.read_until_close();
  });
  if (!server.ok()) GTEST_SKIP() << "no IPv6 loopback";
  RemoteCalculation calc(config(server.address(), server.port()), capture_console(capture));
  RemoteOutcome o = run(calc);
  server.join();
  EXPECT_EQ(o.kind, RemoteOutcome::kFailed);
  EXPECT_EQ(o.status, 6);
  EXPECT_EQ(o.message, "Server refused invalid request");
  // The line names both layers: the client's result first, then the reason the server gave.
  EXPECT_NE(
      capture->get_out().find("Gui: Signal prediction failed with error: NET_SERVER_FAILED with "
                              "NET_STATUS_INV_XML\n"),
      std::string::npos);
}

TEST_F(RemoteCalc, UnwritableRequestIsNeverSent) {
  // Zero connections means no limit: the server keeps listening until its destructor joins it, so
  // a connection made at any moment of the run would be counted.
  ScriptServer server(
      AF_INET, [](Peer& peer) { peer.read_until_close(); }, 0);
  ASSERT_TRUE(server.ok());
  RemoteCalculationConfig c = config(server.address(), server.port());
  // This folder is never created, so opening the request file for writing fails.
  c.work_folder = folder + "missing/";
  RemoteCalculation calc(c, capture_console(capture));
  RemoteOutcome o = run(calc);
  EXPECT_EQ(o.kind, RemoteOutcome::kFailed);
  EXPECT_EQ(o.status, kNetErrSocket);
  EXPECT_EQ(o.message, "IP socket failed for unknown reasons");
  EXPECT_NE(capture->get_err().find("Error! File cannot be opened: (" + folder + "missing/in.xml)"),
            std::string::npos);
  // No connection was accepted, so the calculation gave up before contacting the server.
  EXPECT_EQ(server.accepted(), 0);
}

// The two masks differ in the bit of value 8 alone (15 = 7 + 8), so that bit decides whether edge
// elements are written.
TEST_F(RemoteCalc, DiffractionEdgesAreSentOnlyWhenAccumulated) {
  // Nothing listens on port 1: the connection fails, but the document is written first.
  for (uint32_t accumulate : {7u, 15u}) {
    SCOPED_TRACE(accumulate);
    settings.accumulate = accumulate;
    RemoteCalculation calc(config("127.0.0.1", "1"), capture_console(capture));
    RemoteOutcome o = run(calc);
    EXPECT_EQ(o.status, kNetErrConnect);
    EXPECT_EQ(o.message, "Connection to server failed");
    // Each pass writes the request anew under the same name, so the file read here belongs to the
    // current mask.
    const std::string in_xml = read_file(folder + "in.xml");
    const bool edges = in_xml.find("<edge>") != std::string::npos;
    EXPECT_EQ(edges, accumulate == 15u);
  }
}

TEST_F(RemoteCalc, SinglePointAsksForTheImpulseResponse) {
  // Replaces the 2 x 2 grid from SetUp with a single receiver point.
  settings.set_ppm(0);
  ScriptServer server(AF_INET, [&](Peer& peer) {
    auto h = peer.read_header();
    if (!h) return;
    auto doc = peer.read_bytes(h->value);
    if (!doc) return;
    const std::string result = cir_doc(request_id_of(*doc), 2);
    peer.send_header(MessageType::kCompleted, static_cast<uint32_t>(result.size()), h->id);
    peer.send_raw(result);
    peer.read_until_close();
  });
  ASSERT_TRUE(server.ok());
  RemoteCalculation calc(config(server.address(), server.port()), capture_console(capture));
  RemoteOutcome o = run(calc);
  server.join();
  ASSERT_EQ(o.kind, RemoteOutcome::kImpulseResponse);
  // Set by the preparation inside run, and the uploaded text has to carry the same number.
  EXPECT_EQ(settings.cir_entries, 40000);
  EXPECT_NE(read_file(folder + "in.xml").find("<cir_entries> 40000 </cir_entries>"),
            std::string::npos);
  // The result document is still on disk after finish, so it can be read for the two taps the
  // server sent.
  auto taps = read_cir_result(calc.result_path(), settings);
  ASSERT_TRUE(taps);
  EXPECT_EQ(taps->size(), 2u);
}

// Aborts in the middle of a task, after the server has acknowledged the upload, and checks that
// the server is told and that no outcome appears.
TEST_F(RemoteCalc, AbortSendsAbortAndEndsWithoutOutcome) {
  std::atomic<uint32_t> after_upload{99};
  ScriptServer server(AF_INET, [&](Peer& peer) {
    auto h = peer.read_header();
    if (!h || !peer.read_bytes(h->value)) return;
    // The progress report doubles as a signal to the test: once it shows in the client, the upload
    // is complete and the abort falls into the running task.
    peer.send_header(MessageType::kProgress, 10, h->id);
    // Blocks until the client's next message, for at most the peer time-out.
    auto next = peer.read_header();
    if (next) after_upload = next->type;
    peer.read_until_close();
  });
  ASSERT_TRUE(server.ok());
  RemoteCalculation calc(config(server.address(), server.port()), capture_console(capture));
  start(calc);
  for (int i = 0; i < 2000 && calc.progress() < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(calc.progress(), 10);
  calc.abort();
  // Waits for the script to end, so that the type of the message following the upload has been
  // recorded before it is compared.
  server.join();
  EXPECT_FALSE(calc.running());
  // An aborted calculation never becomes done, so a caller must not wait for done() after abort().
  EXPECT_FALSE(calc.done());
  EXPECT_EQ(after_upload.load(), static_cast<uint32_t>(MessageType::kAbort));
}

}  // namespace
}  // namespace korvane

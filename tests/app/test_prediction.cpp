// Predictions in the window: the settings dialog, a local run to its snapshot (the same map
// as korvane-cli's), an abort, remote errors, and closing the window while a run goes on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "remote/script_server.h"
#include "render/image.h"
#include "window_harness.h"

namespace korvane::test {
namespace {

using korvane::MessageType;

#define REQUIRE_DISPLAY(h) \
  if (!(h).has_display()) GTEST_SKIP() << "Xvfb could not be started"

// Window positions (from the top left) of the controls used here.
struct Layout {
  int width = 0, height = 0;
  // The signals button: fourth of the left toolbar group.
  int signals_x() const { return 7 + 3 * 39 + 19; }
  int signals_y() const { return 23; }
  // The snapshot browser's "New Signal" cell.
  int new_cell_x() const { return 82; }
  int new_cell_y() const { return 22 + 54; }
  // The settings panel's rows (0 .. 11) and the Start button.
  int panel_left() const { return (width - 800) / 2; }
  int panel_top() const { return height - ((height - 352) / 2 + 352); }
  int row_y(int row) const { return panel_top() + 16 + 24 * row + 12; }
  int edit_x() const { return panel_left() + 176 + 20; }
  int option_x(int i) const { return panel_left() + 178 + 60 * i + 8; }
  int start_x() const { return width / 2; }
  int start_y() const { return height - ((height - 352) / 2 + 6 + 20); }
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class PredictionTest : public ::testing::Test {
 protected:
  // Starts the program and opens the settings dialog.
  void open_dialog() {
    ASSERT_TRUE(h.start()) << h.output() << h.errors();
    ASSERT_TRUE(h.wait_ready()) << h.output();
    ASSERT_TRUE(h.window_size(l.width, l.height));
    open_settings();
    ASSERT_TRUE(h.wait_idle());
  }
  // The signals button opens the snapshot browser, its "New Signal" cell the settings dialog;
  // `before`: how often the dialog was opened before.
  void open_settings(int before = 0) {
    ASSERT_TRUE(h.click(l.signals_x(), l.signals_y()));
    ASSERT_TRUE(h.wait_for("trace: snapshot browser open", 20s, before)) << h.output();
    ASSERT_TRUE(h.click(l.new_cell_x(), l.new_cell_y()));
    ASSERT_TRUE(h.wait_for("trace: settings dialog", 20s, before)) << h.output();
  }
  // Types a value into a text row of the dialog.
  void type_into(int row, const std::string& value) {
    ASSERT_TRUE(h.click(l.edit_x(), l.row_y(row)));
    for (int i = 0; i < 6; ++i) h.key("BackSpace");
    for (char c : value) h.key(c == '.' ? "period" : std::string(1, c));
    h.key("Return");
  }
  void start() { ASSERT_TRUE(h.click(l.start_x(), l.start_y())); }
  // A screenshot once the window is idle. The X server can still hold the frame before the
  // last one: a key that only redraws (C prints the camera) makes the last state the shown one.
  Screenshot settled_shot() {
    h.key("c");
    EXPECT_TRUE(h.wait_idle());
    return h.screenshot();
  }

  WindowHarness h;
  Layout l;
};

TEST_F(PredictionTest, LocalPredictionBecomesASnapshotWithTheToolsMap) {
  REQUIRE_DISPLAY(h);
  open_dialog();
  // A refused value shows its message and changes nothing; a shallow depth keeps it quick.
  type_into(1, "31");
  ASSERT_TRUE(h.wait_idle());
  type_into(1, "1");
  type_into(0, "7");
  ASSERT_TRUE(h.wait_idle());
  Screenshot dialog = h.screenshot();
  ASSERT_FALSE(dialog.empty());
  keep_shot(dialog, "settings_dialog");
  // The message line in red at the top left.
  EXPECT_GT(dialog.share_near(8, 8, 400, 30, 255, 0, 0, 60), 0.005);
  start();
  ASSERT_TRUE(h.wait_for("trace: calculation started")) << h.output();
  ASSERT_TRUE(h.wait_for("Gui: snapshot ", 240s)) << h.output();
  ASSERT_TRUE(h.wait_for("trace: state 2"));
  ASSERT_TRUE(h.wait_idle());
  Screenshot map = h.screenshot();
  keep_shot(map, "signal_map");
  // The map's legend along the bottom: many colours.
  EXPECT_GT(map.distinct_colours(0, map.height - 40, map.width, map.height - 10), 6);
  h.key("Escape");  // the window may be gone before xdotool has released the key
  ASSERT_EQ(h.wait_exit(), 0) << h.output() << h.errors();

  const std::string config = h.read_user_file("config.xml");
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(config, m, std::regex("<file_name> (snapshot_[0-9]+\\.png) </file_name>")))
      << config;
  const std::string picture = m[1];
  const std::string dump = picture.substr(0, picture.size() - 4) + ".bin";
  EXPECT_NE(config.find("<depth> 1 </depth>"), std::string::npos);
  // The picture: a 108 x 108 PNG that is not the placeholder.
  const std::string png = read_file(h.user_folder() / picture);
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(12, 12), std::string("IHDR\0\0\0l\0\0\0l", 12));
  EXPECT_NE(png, read_file(h.user_folder() / "snapshot_add.png"));

  // The same project and settings through korvane-cli: the same map, byte for byte.
  const std::filesystem::path tool_map = h.data_home() / "tool.bin";
  const RunResult tool = h.run_tool(
      {std::string(KORVANE_RUNTIME_DIR) + "/korvane-cli", "predict", "--project", "0",
       "--user-folder", h.user_folder().string(), "--method", "local", "--map", tool_map.string()},
      240s);
  ASSERT_EQ(tool.exit_code, 0) << tool.err;
  const std::string window_map = read_file(h.user_folder() / dump);
  ASSERT_GT(window_map.size(), 8u);
  const std::string tool_bytes = read_file(tool_map);
  EXPECT_TRUE(window_map == tool_bytes) << "the window's map differs from the tool's";
  // The same request: both fingerprints agree.
  std::smatch scene, settings;
  ASSERT_TRUE(std::regex_search(tool.out, scene, std::regex("scene fingerprint: ([0-9]+)")));
  ASSERT_TRUE(std::regex_search(tool.out, settings, std::regex("settings fingerprint: ([0-9]+)")));
  EXPECT_NE(h.output().find("trace: scene fingerprint " + scene[1].str() +
                            " settings fingerprint " + settings[1].str()),
            std::string::npos);
}

TEST_F(PredictionTest, AbortLeavesNoSnapshotAndTheInterfaceUsable) {
  REQUIRE_DISPLAY(h);
  open_dialog();
  start();
  ASSERT_TRUE(h.wait_for("trace: calculation started")) << h.output();
  // The signals button during a run asks to abort.
  ASSERT_TRUE(h.click(l.signals_x(), l.signals_y()));
  ASSERT_TRUE(h.wait_for("trace: dialog Abort ongoing signal calculation?")) << h.output();
  ASSERT_TRUE(h.click(l.width / 2, l.height / 2));  // the Abort button
  ASSERT_TRUE(h.wait_for("trace: calculation aborted", 60s)) << h.output();
  // Usable again: the dialog opens once more and a press outside cancels it.
  open_settings(1);
  ASSERT_TRUE(h.click(5, l.height - 5));
  ASSERT_TRUE(h.wait_for("trace: settings cancelled")) << h.output();
  h.key("Escape");
  ASSERT_EQ(h.wait_exit(), 0) << h.output() << h.errors();
  EXPECT_EQ(h.read_user_file("config.xml").find("<snapshot>"), std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(h.user_folder())) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(std::regex_match(name, std::regex("snapshot_[0-9]+\\..*"))) << name;
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

TEST_F(PredictionTest, RemotePredictionAgainstAClosedPortShowsTheErrorDialog) {
  REQUIRE_DISPLAY(h);
  // A port nobody listens on: bind one, then close it.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(probe);
  const std::string server = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  ASSERT_TRUE(h.start({"-rtx", server})) << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  ASSERT_TRUE(h.window_size(l.width, l.height));
  open_settings();
  ASSERT_TRUE(h.wait_idle());
  ASSERT_TRUE(h.click(l.option_x(1), l.row_y(3)));  // RTX
  ASSERT_TRUE(h.wait_idle());
  start();
  ASSERT_TRUE(h.wait_for("trace: dialog Connection to server failed", 60s)) << h.output();
  EXPECT_NE(h.output().find("Gui: Signal prediction failed with error: NET_ERR_CONNECT"),
            std::string::npos);
  ASSERT_TRUE(h.key("Escape"));  // closes the dialog
  ASSERT_TRUE(h.wait_for("trace: dialog closed")) << h.output();
  h.key("Escape");  // quits
  ASSERT_EQ(h.wait_exit(), 0) << h.output() << h.errors();
  EXPECT_EQ(h.read_user_file("config.xml").find("<snapshot>"), std::string::npos);
}

// The request id and grid size a request document asks for.
struct Request {
  uint32_t id = 0;
  int numx = 0, numy = 0;
};
Request parse_request(const std::string& document) {
  Request r;
  std::smatch m;
  if (std::regex_search(document, m, std::regex("<request_id> ([0-9]+) </request_id>")))
    r.id = static_cast<uint32_t>(std::stoul(m[1]));
  std::smatch d, p;
  if (std::regex_search(document, d, std::regex("<dimension> ([0-9.]+) ([0-9.]+) </dimension>")) &&
      std::regex_search(document, p, std::regex("<ppm> ([0-9.]+) </ppm>"))) {
    const double ppm = std::stod(p[1]);
    r.numx = static_cast<int>(std::stod(d[1]) * ppm + 0.5);
    r.numy = static_cast<int>(std::stod(d[2]) * ppm + 0.5);
  }
  return r;
}

// A result document for `r`: losses from 50 dB rising by 1 dB along x, or falling along x when
// `run` is odd.
std::string loss_grid_result(const Request& r, int run) {
  std::string result = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<signal>\n";
  result += "\t<request_id> " + std::to_string(r.id) + " </request_id>\n";
  result += "\t<preproc_time> 0.5 </preproc_time>\n\t<gpu_time> 2 </gpu_time>\n";
  result += "\t<loss_db>\n\t\t<num_x> " + std::to_string(r.numx) + " </num_x>\n";
  result += "\t\t<num_y> " + std::to_string(r.numy) + " </num_y>\n\t\t<rx>\n";
  for (int i = 0; i < r.numy; ++i) {
    result += "\t\t\t<y>\n";
    for (int j = 0; j < r.numx; ++j) {
      const int loss = 50 + (run % 2 == 0 ? j : r.numx - 1 - j);
      result += "\t\t\t\t<x> " + std::to_string(loss) + " </x>\n";
    }
    result += "\t\t\t</y>\n";
  }
  return result + "\t\t</rx>\n\t</loss_db>\n</signal>\n";
}

TEST_F(PredictionTest, RemotePredictionAgainstAScriptedServerBecomesASnapshot) {
  REQUIRE_DISPLAY(h);
  Request asked;
  ScriptServer server(AF_INET, [&](Peer& peer) {
    auto header = peer.read_header();
    if (!header) return;
    auto document = peer.read_bytes(header->value);
    if (!document) return;
    asked = parse_request(*document);
    peer.send_header(MessageType::kProgress, 50, header->id);
    const std::string result = loss_grid_result(asked, 0);
    peer.send_header(MessageType::kCompleted, static_cast<uint32_t>(result.size()), header->id);
    peer.send_raw(result);
    peer.read_until_close();
  });
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(h.start({"-rtx", server.address() + ":" + server.port()})) << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  ASSERT_TRUE(h.window_size(l.width, l.height));
  open_settings();
  ASSERT_TRUE(h.wait_idle());
  ASSERT_TRUE(h.click(l.option_x(1), l.row_y(3)));  // RTX keeps the 3 per metre grid
  ASSERT_TRUE(h.wait_idle());
  start();
  ASSERT_TRUE(h.wait_for("Gui: snapshot ", 60s)) << h.output() << h.errors();
  ASSERT_TRUE(h.wait_for("trace: state 2"));
  h.key("Escape");
  ASSERT_EQ(h.wait_exit(), 0) << h.output() << h.errors();
  server.join();
  EXPECT_GT(asked.numx, 1);
  const std::string config = h.read_user_file("config.xml");
  EXPECT_NE(config.find("<method> 0 </method>"), std::string::npos);
  EXPECT_NE(config.find("<min_db_loss> 50.00000000 </min_db_loss>"), std::string::npos) << config;
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(config, m, std::regex("<file_name> (snapshot_[0-9]+)\\.png </file_name>")));
  EXPECT_EQ(std::filesystem::file_size(h.user_folder() / (m[1].str() + ".bin")),
            8u + 4u * static_cast<unsigned>(asked.numx * asked.numy));
}

// Share of pixels of a rectangle that differ between two screenshots by more than 40 in a
// channel.
double share_changed(const Screenshot& a, const Screenshot& b, int x0, int y0, int x1, int y1) {
  int changed = 0, all = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x, ++all) {
      for (int c = 0; c < 3; ++c) {
        if (std::abs(a.at(x, y)[c] - b.at(x, y)[c]) > 40) {
          ++changed;
          break;
        }
      }
    }
  }
  return all > 0 ? static_cast<double>(changed) / all : 0;
}

TEST_F(PredictionTest, SnapshotBrowserShowsSwapsRenamesAndDeletes) {
  REQUIRE_DISPLAY(h);
  int runs = 0;
  ScriptServer server(
      AF_INET,
      [&](Peer& peer) {
        auto header = peer.read_header();
        if (!header) return;
        auto document = peer.read_bytes(header->value);
        if (!document) return;
        const std::string result = loss_grid_result(parse_request(*document), runs++);
        peer.send_header(MessageType::kCompleted, static_cast<uint32_t>(result.size()), header->id);
        peer.send_raw(result);
        peer.read_until_close();
      },
      2);
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(h.start({"-rtx", server.address() + ":" + server.port()})) << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  ASSERT_TRUE(h.window_size(l.width, l.height));
  // Two predictions: the newer map falls along x where the older one rises.
  for (int run = 0; run < 2; ++run) {
    open_settings(run);
    // RTX with the local method's density (the dialog opens a remote method at one point).
    ASSERT_TRUE(h.click(l.option_x(0), l.row_y(3)));
    ASSERT_TRUE(h.click(l.option_x(1), l.row_y(3)));
    start();
    ASSERT_TRUE(h.wait_for("Gui: snapshot ", 60s, run)) << h.output() << h.errors();
  }
  const Screenshot newer = settled_shot();
  keep_shot(newer, "snapshot_newer");

  // The swap button shows the one shown before.
  const int swap_x = 7 + 12 * 39 + 19;
  ASSERT_TRUE(h.click(swap_x, 23));
  ASSERT_TRUE(h.wait_for("trace: snapshots swapped 1")) << h.output();
  const Screenshot older = settled_shot();
  keep_shot(older, "snapshot_older");
  EXPECT_GT(share_changed(newer, older, 200, 100, l.width - 250, l.height / 2 - 90), 0.05)
      << "the other map is shown";
  // The legend is on screen with either.
  EXPECT_GT(older.distinct_colours(0, older.height - 40, older.width, older.height - 10), 6);

  // The browser: rename the older snapshot, then delete the newer one with its confirmation.
  ASSERT_TRUE(h.click(l.signals_x(), l.signals_y()));
  ASSERT_TRUE(h.wait_for("trace: snapshot browser open")) << h.output();
  ASSERT_TRUE(h.click(l.width / 2 - 170, l.height / 2));  // the first opening's help page
  ASSERT_TRUE(h.click(82, 2 * 152 + 22 + 120));           // the older one's name
  std::vector<std::string> typed(10, "BackSpace");
  for (const char* k : {"O", "l", "d", "e", "r", "Return"}) typed.push_back(k);
  ASSERT_TRUE(h.keys(typed));
  ASSERT_TRUE(h.wait_for("trace: snapshots renamed 1 Older")) << h.output();
  ASSERT_TRUE(h.click(164 + 7 + 16, l.height - 85 - 17));  // delete mode
  ASSERT_TRUE(h.click(82, 152 + 22 + 54));                 // the newer one
  ASSERT_TRUE(h.wait_for("trace: dialog confirm")) << h.output();
  ASSERT_TRUE(h.key("Return"));
  ASSERT_TRUE(h.wait_for("trace: snapshots deleted 0")) << h.output();
  ASSERT_TRUE(h.click(164 + 7 + 16, l.height - 85 - 17));  // delete mode off
  const Screenshot kept = settled_shot();
  keep_shot(kept, "snapshot_kept");
  EXPECT_LT(share_changed(older, kept, 200, 100, l.width - 250, l.height / 2 - 90), 0.05)
      << "the shown map stays when another snapshot goes";
  h.key("Escape");
  ASSERT_EQ(h.wait_exit(), 0) << h.output() << h.errors();
  server.join();

  const std::string config = h.read_user_file("config.xml");
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(config, m,
                        std::regex("<description> <!\\[CDATA\\[Older\\]\\]> </description>\\s*"
                                   "<file_name> (snapshot_[0-9]+)\\.png </file_name>")))
      << config;
  EXPECT_EQ(config.find("<unnamed> (1)"), std::string::npos) << config;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(h.user_folder())) {
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, std::regex("snapshot_[0-9]+\\..*"))) left.push_back(name);
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{m[1].str() + ".bin", m[1].str() + ".png"}));
}

// A file dialog program that prints `path`, as if the user had chosen it.
std::string dialog_choosing(const WindowHarness& h, const std::filesystem::path& path) {
  const std::filesystem::path dialog = h.data_home() / "choose.sh";
  std::ofstream(dialog) << "#!/bin/sh\nprintf '%s\\n' '" << path.string() << "'\n";
  std::filesystem::permissions(dialog, std::filesystem::perms::owner_all);
  return dialog.string();
}

TEST_F(PredictionTest, SingleReceiverPointExportsTheImpulseResponse) {
  REQUIRE_DISPLAY(h);
  ScriptServer server(AF_INET, [&](Peer& peer) {
    auto header = peer.read_header();
    if (!header) return;
    auto document = peer.read_bytes(header->value);
    if (!document) return;
    const Request asked = parse_request(*document);
    std::string result = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cir>\n";
    result += "\t<request_id> " + std::to_string(asked.id) + " </request_id>\n\t<taps>\n";
    result += "\t\t<num> 2 </num>\n";
    for (int t = 0; t < 2; ++t) {
      result += "\t\t<tap>\n\t\t\t<delay> 1e-8 </delay>\n\t\t\t<Re> 0.5 </Re>\n";
      result += "\t\t\t<Im> -0.5 </Im>\n\t\t</tap>\n";
    }
    result += "\t</taps>\n</cir>\n";
    peer.send_header(MessageType::kCompleted, static_cast<uint32_t>(result.size()), header->id);
    peer.send_raw(result);
    peer.read_until_close();
  });
  ASSERT_TRUE(server.ok());
  const std::filesystem::path exported = h.data_home() / "taps.dat";
  setenv("KORVANE_FILE_DIALOG", dialog_choosing(h, exported).c_str(), 1);
  ASSERT_TRUE(h.start({"-rtx", server.address() + ":" + server.port()})) << h.errors();
  unsetenv("KORVANE_FILE_DIALOG");
  ASSERT_TRUE(h.wait_ready()) << h.output();
  ASSERT_TRUE(h.window_size(l.width, l.height));
  open_settings();
  ASSERT_TRUE(h.wait_idle());
  ASSERT_TRUE(h.click(l.option_x(1), l.row_y(3)));  // RTX
  ASSERT_TRUE(h.wait_idle());
  ASSERT_TRUE(h.click(l.option_x(0), l.row_y(5)));  // nCIR: one receiver point
  ASSERT_TRUE(h.wait_idle());
  start();
  ASSERT_TRUE(h.wait_for("Gui: nCIR exported to " + exported.string(), 60s)) << h.output();
  h.key("Escape");
  ASSERT_EQ(h.wait_exit(), 0) << h.output() << h.errors();
  server.join();
  // The binary form: int32 n and nine arrays of n four-byte values.
  EXPECT_EQ(std::filesystem::file_size(exported), 4u + 36u * 2u);
  EXPECT_EQ(h.read_user_file("config.xml").find("<snapshot>"), std::string::npos);
}

TEST_F(PredictionTest, ClosingTheWindowDuringALocalRunWaitsSavesAndExits) {
  REQUIRE_DISPLAY(h);
  open_dialog();
  start();
  ASSERT_TRUE(h.wait_for("trace: calculation started")) << h.output();
  ASSERT_TRUE(h.close_window());
  EXPECT_EQ(h.wait_exit(60s), 0);
  EXPECT_NE(h.read_user_file("config.xml").find("Sample office"), std::string::npos);
  EXPECT_EQ(h.read_user_file("config.xml").find("<snapshot>"), std::string::npos);
}

// SIGTERM and SIGINT close the window as the quit key does, idle or during a
// local run: the run stopped and joined, the window's size and the history
// saved in config.xml, no snapshot, and the exit code 128 + the signal's number.
TEST_F(PredictionTest, SignalsSaveAndCloseAsTheQuitKey) {
  REQUIRE_DISPLAY(h);
  struct Case {
    int number;
    bool calculating;
    int width, height;
  };
  for (const Case c : {Case{SIGTERM, false, 870, 650}, Case{SIGINT, true, 910, 690}}) {
    SCOPED_TRACE(c.number);
    if (c.calculating) {
      open_dialog();
      start();
      ASSERT_TRUE(h.wait_for("trace: calculation started")) << h.output();
    } else {
      ASSERT_TRUE(h.start()) << h.output() << h.errors();
      ASSERT_TRUE(h.wait_ready()) << h.output();
    }
    ASSERT_TRUE(h.resize(c.width, c.height));
    ASSERT_TRUE(
        h.wait_for("trace: reshape " + std::to_string(c.width) + " " + std::to_string(c.height)))
        << h.output();
    ASSERT_TRUE(h.signal(c.number));
    ASSERT_EQ(h.wait_exit(60s), 128 + c.number) << h.output() << h.errors();
    EXPECT_NE(h.output().find("Signal " + std::to_string(c.number) + ": saving and closing"),
              std::string::npos)
        << h.output();
    const std::string config = h.read_user_file("config.xml");
    EXPECT_NE(config.find("<width> " + std::to_string(c.width) + " </width>"), std::string::npos)
        << config;
    EXPECT_NE(config.find("<height> " + std::to_string(c.height) + " </height>"), std::string::npos)
        << config;
    EXPECT_NE(config.find("Sample office"), std::string::npos);
    EXPECT_EQ(config.find("<snapshot>"), std::string::npos);
  }
}

}  // namespace
}  // namespace korvane::test

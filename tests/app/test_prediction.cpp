// Predictions in the window: the settings dialog, a local run to its snapshot (the same map
// as korvane-cli's), an abort, remote errors, and closing the window while a run goes on.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

#include "remote/net_status.h"
#include "remote/script_server.h"
#include "render/camera.h"
#include "render/image.h"
#include "render/matrix.h"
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
  // The settings panel's rows (0 .. 13) and the Start button.
  int panel_left() const { return (width - 800) / 2; }
  int panel_top() const { return height - ((height - 400) / 2 + 400); }
  int row_y(int row) const { return panel_top() + 16 + 24 * row + 12; }
  int edit_x() const { return panel_left() + 176 + 20; }
  int option_x(int i) const { return panel_left() + 178 + 60 * i + 8; }
  int start_x() const { return width / 2; }
  int start_y() const { return height - ((height - 400) / 2 + 6 + 20); }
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
  type_into(0, "7.5");
  // Layered walls and per-material multi-wall losses: the second of each row's two options.
  ASSERT_TRUE(h.click(l.option_x(2), l.row_y(12)));
  ASSERT_TRUE(h.click(l.option_x(2), l.row_y(13)));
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
  // The information panel stands above the legend's labels: switched off (its toolbar button,
  // the twelfth of the left group) the row of labels under its corner (30 .. 52 pixels from
  // the bottom) is the same, the panel's own place is not.
  ASSERT_TRUE(h.click(7 + 11 * 39 + 19, 23));
  ASSERT_TRUE(h.wait_idle());
  Screenshot bare = h.screenshot();
  ASSERT_FALSE(bare.empty());
  keep_shot(bare, "signal_map_without_panel");
  auto differing = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (!std::equal(map.at(x, y), map.at(x, y) + 3, bare.at(x, y))) ++n;
    return n;
  };
  const int w = map.width, hh = map.height;
  EXPECT_EQ(differing(w - 240, hh - 52, w, hh - 30), 0) << "the panel covered legend labels";
  EXPECT_GT(differing(w - 235, hh - 300, w - 15, hh - 56), 1000) << "the panel was shown";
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
  // The dialog's wall choices in the project's settings (the snapshot keeps its own copy).
  const std::string raytracing = config.substr(0, config.find("</raytracing>"));
  EXPECT_NE(raytracing.find("<walls> 1 </walls>"), std::string::npos) << config;
  EXPECT_NE(raytracing.find("<mwm_losses> 1 </mwm_losses>"), std::string::npos) << config;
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

// A server that refuses the request for its size as soon as it sees the header, without reading
// the building (it closes on the rest of the upload): the window shows the server's answer,
// naming the limit, on one line of the message dialog, and sends it only once.
TEST_F(PredictionTest, RemotePredictionRefusedForItsSizeNamesTheServersLimit) {
  REQUIRE_DISPLAY(h);
  std::atomic<int> connections{0};
  ScriptServer server(
      AF_INET,
      [&](Peer& peer) {
        ++connections;
        auto header = peer.read_header();
        if (!header) return;
        peer.send_header(MessageType::kFailed, korvane::kNetStatusLimitRequest, header->id);
        peer.close();
      },
      2);
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(h.start({"-rtx", server.address() + ":" + server.port()})) << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  ASSERT_TRUE(h.window_size(l.width, l.height));
  open_settings();
  ASSERT_TRUE(h.wait_idle());
  ASSERT_TRUE(h.click(l.option_x(1), l.row_y(3)));  // RTX
  ASSERT_TRUE(h.wait_idle());
  start();
  ASSERT_TRUE(h.wait_for("trace: dialog Server limit: request size (--max-request)", 60s))
      << h.output() << h.errors();
  EXPECT_NE(h.output().find("NET_SERVER_FAILED with NET_STATUS_LIMIT_REQUEST"), std::string::npos);
  const Screenshot shot = settled_shot();
  keep_shot(shot, "server_limit_dialog");
  // The message's line holds light text across most of the dialog's width, not cut short.
  // The message's line: 20 pixels high, 30 above the middle (rows counted from the top).
  const int y = l.height / 2 - 55;
  int lit_left = 0, lit_right = 0;
  for (int dy = 0; dy < 30; ++dy) {
    for (int x = l.width / 2 - 162; x < l.width / 2 + 162; ++x) {
      const uint8_t* p = shot.at(x, y + dy);
      if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++(x < l.width / 2 - 100 ? lit_left : lit_right);
    }
  }
  EXPECT_GT(lit_left, 0) << "the message does not reach the dialog's left part";
  EXPECT_GT(lit_right, 0);
  ASSERT_TRUE(h.key("Escape"));
  ASSERT_TRUE(h.wait_for("trace: dialog closed")) << h.output();
  h.key("Escape");
  ASSERT_EQ(h.wait_exit(), 0) << h.output() << h.errors();
  EXPECT_EQ(connections.load(), 1) << "a refusal is not sent again";
  EXPECT_EQ(h.read_user_file("config.xml").find("<snapshot>"), std::string::npos);
}

// The three numbers of a console line "<name> = [x,y,z]" ('c' prints the camera).
bool camera_vector(const std::string& output, const std::string& name, render::Vector3f* v) {
  std::smatch m;
  const std::regex line(name + " = \\[([-0-9.e]+),([-0-9.e]+),([-0-9.e]+)\\]");
  if (!std::regex_search(output, m, line)) return false;
  *v = {std::stof(m[1]), std::stof(m[2]), std::stof(m[3])};
  return true;
}

// Three reals of a config element, e.g. "<rx_area_translation> x y z </rx_area_translation>".
std::vector<double> config_reals(const std::string& config, const std::string& element) {
  std::smatch m;
  std::vector<double> values;
  if (!std::regex_search(config, m, std::regex("<" + element + ">([^<]*)</" + element + ">")))
    return values;
  std::istringstream in(m[1].str());
  for (double v; in >> v;) values.push_back(v);
  return values;
}

// Pixels (every second one each way) in which `b` differs from `a`: within the probe's marker
// and text at window position (px, py), and elsewhere.
std::pair<int, int> probe_changes(const Screenshot& a, const Screenshot& b, int px, int py) {
  int near = 0, far = 0;
  for (int y = 0; y < a.height; y += 2) {
    for (int x = 0; x < a.width; x += 2) {
      bool differs = false;
      for (int c = 0; c < 3; ++c) differs = differs || std::abs(a.at(x, y)[c] - b.at(x, y)[c]) > 24;
      if (!differs) continue;
      const bool inside = x >= px - 8 && x <= px + 150 && y >= py - 40 && y <= py + 8;
      (inside ? near : far)++;
    }
  }
  return {near, far};
}

TEST_F(PredictionTest, ProbeFollowsTheMouseAndTheRunPreparesAndRefreshesTheProject) {
  REQUIRE_DISPLAY(h);
  // The sample project, seeded by the tool, with its ground slab lying in the form the editor
  // never makes: 0.3 m as its height instead of its thickness.
  const RunResult seeded = h.run_tool({std::string(KORVANE_RUNTIME_DIR) + "/korvane-cli",
                                       "projects", "--user-folder", h.user_folder().string()});
  ASSERT_EQ(seeded.exit_code, 0) << seeded.err;
  std::string scene = h.read_user_file("scene_1.xml");
  const std::string slab =
      "<dimension> 24.00000000 0.30000000 16.00000000 </dimension>\n\t\t\t<rotation> 1.57079633 "
      "0.00000000 0.00000000 </rotation>\n\t\t\t<translation> 0.00000000 16.00000000 -0.30000000 "
      "</translation>";
  const size_t at = scene.find(slab);
  ASSERT_NE(at, std::string::npos);
  scene.replace(at, slab.size(),
                "<dimension> 24 16 0.3 </dimension> <rotation> 0 0 0 </rotation> <translation> 0 "
                "0 -0.3 </translation>");
  h.write_user_file("scene_1.xml", scene);
  // The first-use help pages already seen: none stands over the map where the probe goes.
  const std::string seeded_config = h.read_user_file("config.xml");
  const std::string unseen_help =
      std::regex_replace(seeded_config, std::regex("<help> [0-9]+ </help>"), "<help> 0 </help>");
  ASSERT_NE(unseen_help, seeded_config);
  h.write_user_file("config.xml", unseen_help);

  open_dialog();
  type_into(1, "1");
  start();
  ASSERT_TRUE(h.wait_for("Gui: snapshot ", 240s)) << h.output();
  ASSERT_TRUE(h.wait_for("trace: state 2"));
  ASSERT_TRUE(h.wait_idle());
  std::string config = h.read_user_file("config.xml");
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(config, m, std::regex("<file_name> (snapshot_[0-9]+)\\.png </file_name>")));
  const std::string name = m[1];
  const std::string first_picture = read_file(h.user_folder() / (name + ".png"));
  ASSERT_FALSE(first_picture.empty());

  const std::vector<double> first_max =
      config_reals(config.substr(config.find("<snapshot>")), "max_db");
  ASSERT_EQ(first_max.size(), 1u);
  // The palette's upper end raised twice, the camera straight above the map.
  ASSERT_TRUE(h.click(7 + 39 * 9 + 19, 23));
  ASSERT_TRUE(h.click(7 + 39 * 9 + 19, 23));
  const int frames_before_flight = h.count("animations 1");
  ASSERT_TRUE(h.click(std::max(l.width, 1028) - 46 - 39 * 3 + 19, 23));
  ASSERT_TRUE(h.wait_for("animations 1", 20s, frames_before_flight)) << "the flight starts";
  ASSERT_TRUE(h.wait_idle(500ms, 30s));

  // A grid point of the map, from the snapshot record and the map file.
  const std::vector<double> origin = config_reals(config, "rx_area_translation");
  const std::vector<double> size = config_reals(config, "rx_area_dimension");
  ASSERT_EQ(origin.size(), 3u);
  ASSERT_EQ(size.size(), 2u);
  const std::string map = read_file(h.user_folder() / (name + ".bin"));
  ASSERT_GE(map.size(), 8u);
  int32_t numx = 0, numy = 0;
  std::memcpy(&numx, map.data(), 4);
  std::memcpy(&numy, map.data() + 4, 4);
  ASSERT_EQ(map.size(), 8u + 4u * static_cast<size_t>(numx) * static_cast<size_t>(numy));
  auto loss = [&](int i, int j) {
    float v = 0;
    std::memcpy(&v, map.data() + 8 + 4 * (static_cast<size_t>(j) * numx + i), 4);
    return static_cast<double>(v);
  };
  const int gi = numx / 3, gj = numy / 2;
  ASSERT_LT(loss(gi, gj), 1000.0);
  auto grid_point = [&](int i, int j) {
    return render::Vector4f{static_cast<float>(origin[0] + (i + 0.5) * size[0] / numx),
                            static_cast<float>(origin[1] + (j + 0.5) * size[1] / numy),
                            static_cast<float>(origin[2]), 1.0f};
  };
  // Where a point is in the window (pixels from the top left), as the camera prints it.
  auto on_screen = [&](const render::Vector4f& point, double& x, double& y) {
    const std::string out = h.output();
    const std::string last = out.substr(out.rfind("eye = ["));
    render::Vector3f eye, centre, up;
    if (!camera_vector(last, "eye", &eye) || !camera_vector(last, "center", &centre) ||
        !camera_vector(last, "up", &up))
      return false;
    const render::Matrix4f view_projection = render::multiply(
        render::perspective(static_cast<float>(render::kDefaultFovy),
                            static_cast<float>(l.width) / static_cast<float>(l.height), 0.1f,
                            500.0f),
        render::look_at(eye, centre, up));
    const render::Vector4f clip = render::multiply_vector(view_projection, point);
    x = (clip.x / clip.w + 1) / 2 * l.width;
    y = l.height - (clip.y / clip.w + 1) / 2 * l.height;
    return true;
  };
  // The top view keeps the distance of the view before it: the wheel brings the camera close
  // enough for a grid step to span 20 pixels, so that a pixel's place on the map is known to
  // well within a step.
  double fx = 0, fy = 0;
  for (int notch = 0;; ++notch) {
    const int printed = h.count("V = [");
    ASSERT_TRUE(h.key("c"));
    ASSERT_TRUE(h.wait_for("V = [", 20s, printed));
    double nx = 0, ny = 0;
    ASSERT_TRUE(on_screen(grid_point(gi, gj), fx, fy));
    ASSERT_TRUE(on_screen(grid_point(gi + 1, gj), nx, ny));
    if (std::hypot(nx - fx, ny - fy) >= 20) break;
    ASSERT_LT(notch, 30) << "the wheel does not bring the map closer";
    const int frames = h.count("trace: frame ");
    ASSERT_TRUE(h.click(std::max(l.width, 1028) - 46 - 39 * 3 + 19, 23, 4));
    ASSERT_TRUE(h.wait_for("trace: frame ", 20s, frames));
  }
  const int px = static_cast<int>(fx);
  const int py = static_cast<int>(fy);
  ASSERT_GT(px, 0);
  ASSERT_LT(px, l.width);
  ASSERT_GT(py, 60);
  ASSERT_LT(py, l.height - 60);

  // Over the map, the probe shows the received power there: 10 log10(100 mW) - loss.
  Screenshot before = h.screenshot();
  const int frames_before_probe = h.count("trace: frame ");
  ASSERT_TRUE(h.hover(px, py));
  const std::string probe_line = "trace: probe " + std::to_string(px) + " " + std::to_string(py);
  ASSERT_TRUE(h.wait_for(probe_line)) << probe_line << "\n" << h.output();
  // The frame the move asked for, drawn: a loaded machine may take its time to draw it.
  ASSERT_TRUE(h.wait_for("trace: frame ", 20s, frames_before_probe)) << h.output();
  ASSERT_TRUE(h.wait_idle());
  Screenshot probed = h.screenshot();
  keep_shot(probed, "probe");
  std::smatch r;
  const std::string out = h.output();
  ASSERT_TRUE(std::regex_search(
      out, r,
      std::regex(probe_line +
                 " texel ([0-9]+) ([0-9]+) of ([0-9]+) ([0-9]+) loss ([-0-9.]+) shows ([-0-9.]+) "
                 "dBm")));
  const int scale = std::stoi(r[3]) / numx;
  ASSERT_GT(scale, 0);
  EXPECT_EQ(std::stoi(r[1]) / scale, gi);
  EXPECT_EQ(std::stoi(r[2]) / scale, gj);
  const double shown = std::stod(r[6]);
  // The map is refined between the grid points: the texel under a pixel lies within a tenth of
  // a step of the point, and the refinement's smoothing moves a point's value by about a
  // quarter of the field's bend there (the second difference along each axis).
  double step = 0.1, bend = 0;
  for (auto [di, dj] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
    const double n = loss(gi + di, gj + dj);
    if (n < 1000) step = std::max(step, std::abs(n - loss(gi, gj)));
  }
  for (auto [di, dj] : {std::pair{1, 0}, {0, 1}}) {
    const double a = loss(gi - di, gj - dj), b = loss(gi + di, gj + dj);
    if (a < 1000 && b < 1000) bend += std::abs(a + b - 2 * loss(gi, gj));
  }
  EXPECT_NEAR(shown, 20.0 - loss(gi, gj), 0.05 + step / 10 + bend / 4) << out;
  // The text beside the point changed the picture there, and only around it.
  auto [changed_near, changed_far] = probe_changes(before, probed, px, py);
  EXPECT_GT(changed_near, 20);
  EXPECT_EQ(changed_far, 0);

  // On to another texel: the frame kept at the first move is put back and only the probe is
  // drawn again; the first reading's text is gone with it.
  const int qx = px + 36, qy = py + 12;
  const int frames_before_move = h.count("trace: frame ");
  ASSERT_TRUE(h.hover(qx, qy));
  const std::string moved_line = "trace: probe " + std::to_string(qx) + " " + std::to_string(qy);
  ASSERT_TRUE(h.wait_for(moved_line)) << h.output();
  ASSERT_TRUE(h.wait_for("trace: probe-only frame")) << h.output();
  ASSERT_TRUE(h.wait_for("trace: frame ", 20s, frames_before_move)) << h.output();
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.count("trace: frame "), frames_before_move + 1) << h.output();
  EXPECT_EQ(h.count("trace: probe-only frame"), 1);
  const Screenshot moved = h.screenshot();
  keep_shot(moved, "probe_moved");
  EXPECT_NE(h.output().find(moved_line + " texel "), std::string::npos);
  std::tie(changed_near, changed_far) = probe_changes(before, moved, qx, qy);
  EXPECT_GT(changed_near, 20);
  EXPECT_EQ(changed_far, 0);

  // Over the toolbar the probe goes once; moving on over it draws no frame.
  const int info_x = 7 + 39 * 11 + 19;
  const int frames_before_toolbar = h.count("trace: frame ");
  ASSERT_TRUE(h.hover(info_x, 23));
  ASSERT_TRUE(h.wait_for("trace: probe " + std::to_string(info_x) + " 23 off the map"))
      << h.output();
  ASSERT_TRUE(h.wait_for("trace: frame ", 20s, frames_before_toolbar));
  ASSERT_TRUE(h.wait_idle());
  const int frames = h.count("trace: frame ");
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(h.hover(info_x - 39 * i, 23 + i));
  ASSERT_TRUE(h.key("c"));  // a console line after the moves
  ASSERT_TRUE(h.wait_for("V = [", 20s, 1));
  ASSERT_TRUE(h.wait_for("trace: frame ", 20s, frames));
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.count("trace: frame "), frames + 1) << "only the key's redraw";

  h.key("Escape");
  ASSERT_EQ(h.wait_exit(), 0) << h.output() << h.errors();
  // At the start the slab turned to lie on its thickness, in the same place, and the scene
  // file was written with it.
  scene = h.read_user_file("scene_1.xml");
  EXPECT_NE(scene.find(slab.substr(0, slab.find('\n'))), std::string::npos) << scene.substr(0, 600);
  EXPECT_NE(scene.find("<translation> 0.00000000 16.00000000 -0.30000000 </translation>"),
            std::string::npos);
  // At the save the snapshot was refreshed: its new range stored, its picture drawn again.
  config = h.read_user_file("config.xml");
  const std::vector<double> max = config_reals(config.substr(config.find("<snapshot>")), "max_db");
  ASSERT_EQ(max.size(), 1u);
  EXPECT_GT(max[0], first_max[0] + 1);
  EXPECT_NE(read_file(h.user_folder() / (name + ".png")), first_picture);
  EXPECT_NE(h.output().find("trace: snapshot refreshed " + name + ".png"), std::string::npos);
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
  int accumulate = -1;
  bool edges = false;
  ScriptServer server(AF_INET, [&](Peer& peer) {
    auto header = peer.read_header();
    if (!header) return;
    auto document = peer.read_bytes(header->value);
    if (!document) return;
    asked = parse_request(*document);
    std::smatch a;
    if (std::regex_search(*document, a, std::regex("<accumulate> ([0-9]+) </accumulate>")))
      accumulate = std::stoi(a[1]);
    edges = document->find("<edge>") != std::string::npos;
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
  ASSERT_TRUE(h.click(l.option_x(0), l.row_y(8)));  // edge diffraction on
  ASSERT_TRUE(h.wait_idle());
  start();
  ASSERT_TRUE(h.wait_for("Gui: snapshot ", 60s)) << h.output() << h.errors();
  ASSERT_TRUE(h.wait_for("trace: state 2"));
  h.key("Escape");
  ASSERT_EQ(h.wait_exit(), 0) << h.output() << h.errors();
  server.join();
  EXPECT_GT(asked.numx, 1);
  // Diffraction asked for: the walls' diffraction edges, built before the run, went along.
  ASSERT_GE(accumulate, 0);
  EXPECT_EQ(accumulate & 8, 8);
  EXPECT_TRUE(edges);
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
  // Delete mode ended with the delete: the settled shot finds the window idle, nothing blinks.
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

TEST_F(PredictionTest, ReportButtonWritesTheShownMapsReportBesideTheProject) {
  REQUIRE_DISPLAY(h);
  ScriptServer server(AF_INET, [&](Peer& peer) {
    auto header = peer.read_header();
    if (!header) return;
    auto document = peer.read_bytes(header->value);
    if (!document) return;
    const std::string result = loss_grid_result(parse_request(*document), 0);
    peer.send_header(MessageType::kCompleted, static_cast<uint32_t>(result.size()), header->id);
    peer.send_raw(result);
    peer.read_until_close();
  });
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(h.start({"-rtx", server.address() + ":" + server.port()})) << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  ASSERT_TRUE(h.window_size(l.width, l.height));
  open_settings();
  ASSERT_TRUE(h.click(l.option_x(0), l.row_y(3)));
  ASSERT_TRUE(h.click(l.option_x(1), l.row_y(3)));
  start();
  ASSERT_TRUE(h.wait_for("Gui: snapshot ", 60s)) << h.output() << h.errors();
  ASSERT_TRUE(h.wait_for("trace: state 2"));
  ASSERT_TRUE(h.wait_idle());
  ASSERT_TRUE(h.click(l.width / 2 - 170, l.height / 2));  // the first opening's help page
  ASSERT_TRUE(h.wait_idle());
  // The report button: tenth of the right group, beside the floor buttons.
  ASSERT_TRUE(h.click(l.width - 9 * 39 - 46 + 19, 23));
  ASSERT_TRUE(h.wait_for("report: ", 60s)) << h.output() << h.errors();
  ASSERT_TRUE(h.wait_for("trace: dialog confirm")) << h.output();
  const Screenshot said = settled_shot();
  keep_shot(said, "report_written");
  ASSERT_TRUE(h.key("Return"));
  h.key("Escape");
  ASSERT_EQ(h.wait_exit(), 0) << h.output() << h.errors();
  server.join();

  std::smatch m;
  const std::string out = h.output();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("report: (\\S+)"))) << out;
  const std::filesystem::path path = m[1].str();
  EXPECT_EQ(path.parent_path().lexically_normal(), h.user_folder().lexically_normal());
  EXPECT_EQ(path.filename(), "report_1.pdf");
  const std::string pdf = read_file(path);
  ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
  // Its sections, read back as text when poppler's tool is there.
  const RunResult text = h.run_tool({"pdftotext", "-layout", path.string(), "-"}, 30s);
  if (text.exit_code == 0) {
    for (const char* part : {"Coverage report", "Sample office", "receiver plane at",
                             "at or above -67 dBm", "without signal", "Worst points", "Materials",
                             "Antennas", "server ray launching", "Made with Korvane 0."}) {
      EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << text.out;
    }
  }
}

TEST_F(PredictionTest, SnapshotCellShowsThePictureRedrawnWhileTheBrowserIsOpen) {
  REQUIRE_DISPLAY(h);
  ScriptServer server(AF_INET, [&](Peer& peer) {
    auto header = peer.read_header();
    if (!header) return;
    auto document = peer.read_bytes(header->value);
    if (!document) return;
    const std::string result = loss_grid_result(parse_request(*document), 0);
    peer.send_header(MessageType::kCompleted, static_cast<uint32_t>(result.size()), header->id);
    peer.send_raw(result);
    peer.read_until_close();
  });
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(h.start({"-rtx", server.address() + ":" + server.port()})) << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  ASSERT_TRUE(h.window_size(l.width, l.height));
  open_settings();
  ASSERT_TRUE(h.click(l.option_x(0), l.row_y(3)));
  ASSERT_TRUE(h.click(l.option_x(1), l.row_y(3)));
  start();
  ASSERT_TRUE(h.wait_for("Gui: snapshot ", 60s)) << h.output() << h.errors();
  // Zoomed out, with sky around the building; then the browser, its cell showing the picture.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(h.click(l.width / 2, l.height / 2, 5));
  ASSERT_TRUE(h.wait_idle());
  ASSERT_TRUE(h.click(l.signals_x(), l.signals_y()));
  ASSERT_TRUE(h.wait_for("trace: snapshot browser open", 20s, 1)) << h.output();
  ASSERT_TRUE(h.click(l.width / 2 - 170, l.height / 2));  // the first opening's help page
  const Screenshot before = settled_shot();
  keep_shot(before, "cell_before");
  // Contours off and the upper end raised: the map, and its picture once redrawn, change.
  ASSERT_TRUE(h.click(7 + 39 * 10 + 19, 23));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(h.click(7 + 39 * 9 + 19, 23));
  ASSERT_TRUE(h.wait_idle());
  const Screenshot changed = settled_shot();
  // The cell keeps the old picture until the snapshot is refreshed: a click on the sky closes
  // the map, refreshing it, and the browser stays open.
  const int cell_x0 = 28, cell_x1 = 136, cell_y0 = 152 + 30, cell_y1 = 152 + 130;
  EXPECT_LT(share_changed(before, changed, cell_x0, cell_y0, cell_x1, cell_y1), 0.01);
  ASSERT_TRUE(h.click(l.width - 30, 80));
  ASSERT_TRUE(h.wait_for("trace: snapshot refreshed ")) << h.output();
  ASSERT_TRUE(h.wait_for("trace: snapshots picture 0")) << h.output();
  const Screenshot after = settled_shot();
  keep_shot(after, "cell_after");
  EXPECT_GT(share_changed(before, after, cell_x0, cell_y0, cell_x1, cell_y1), 0.1)
      << "the cell shows the redrawn picture";
  // The "New Signal" cell above it stays as it was.
  EXPECT_LT(share_changed(before, after, cell_x0, 30, cell_x1, 130), 0.01);
  h.key("Escape");
  ASSERT_EQ(h.wait_exit(), 0) << h.output() << h.errors();
  server.join();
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

TEST_F(PredictionTest, ImportKeySavesTheOpenProjectAndOpensTheImportedOne) {
  REQUIRE_DISPLAY(h);
  // The sample, seeded by the tool; its request document wrapped as an import document.
  const std::string cli = std::string(KORVANE_RUNTIME_DIR) + "/korvane-cli";
  const std::filesystem::path request = h.data_home() / "in.xml";
  const RunResult written = h.run_tool({cli, "request", "--project", "0", request.string(),
                                        "--user-folder", h.user_folder().string()});
  ASSERT_EQ(written.exit_code, 0) << written.err;
  std::ifstream in(request);
  std::string line, document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<request>\n";
  std::getline(in, line);  // the XML declaration
  while (std::getline(in, line)) {
    document += '\t';
    document += line.find("<description>") != std::string::npos
                    ? "\t<description> <![CDATA[Imported floor]]> </description>"
                    : line;
    document += '\n';
  }
  document += "</request>\n";
  const std::filesystem::path good = h.data_home() / "good.xml";
  const std::filesystem::path bad = h.data_home() / "bad.xml";
  std::ofstream(good) << document;
  std::string broken = document;
  const size_t method = broken.find("</method>");
  ASSERT_NE(method, std::string::npos);
  broken.replace(method, 9, "</methods>");
  std::ofstream(bad) << broken;
  // The file dialog answers with the path written in "choice".
  const std::filesystem::path choice = h.data_home() / "choice";
  const std::filesystem::path dialog = h.data_home() / "choose.sh";
  std::ofstream(dialog) << "#!/bin/sh\ncat '" << choice.string() << "'\n";
  std::filesystem::permissions(dialog, std::filesystem::perms::owner_all);
  const std::string config_before = h.read_user_file("config.xml");

  setenv("KORVANE_FILE_DIALOG", dialog.c_str(), 1);
  ASSERT_TRUE(h.start()) << h.errors();
  unsetenv("KORVANE_FILE_DIALOG");
  ASSERT_TRUE(h.wait_ready()) << h.output();
  ASSERT_EQ(h.window_title(), "Korvane - Sample office");

  // A malformed document: the reader's message, the sample open again, the history unchanged.
  std::ofstream(choice) << bad.string() << "\n";
  ASSERT_TRUE(h.key("a"));
  ASSERT_TRUE(h.wait_for("trace: import failed", 30s)) << h.output();
  EXPECT_NE(h.output().find("Import config mismatched tag at line "), std::string::npos)
      << h.output();
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.window_title(), "Korvane - Sample office");
  std::string config = h.read_user_file("config.xml");
  EXPECT_EQ(config.find("Imported floor"), std::string::npos);
  EXPECT_EQ(config.find("<project>", config.find("<project>") + 1), std::string::npos)
      << "one project";

  // A good one: the sample saved with the view it has now, the new project at index 0 open.
  ASSERT_TRUE(h.key("c"));
  ASSERT_TRUE(h.wait_for("eye = ["));
  std::smatch eye;
  const std::string out = h.output();
  ASSERT_TRUE(std::regex_search(out, eye, std::regex("eye = \\[([-0-9.]+),")));
  std::ofstream(choice) << good.string() << "\n";
  ASSERT_TRUE(h.key("a"));
  ASSERT_TRUE(h.wait_for("Gui: imported " + good.string(), 30s)) << h.output();
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.window_title(), "Korvane - Imported floor");
  h.key("Escape");
  ASSERT_EQ(h.wait_exit(), 0) << h.output() << h.errors();
  config = h.read_user_file("config.xml");
  const size_t imported = config.find("Imported floor");
  const size_t sample = config.find("Sample office");
  ASSERT_NE(imported, std::string::npos);
  ASSERT_NE(sample, std::string::npos);
  EXPECT_LT(imported, sample) << "the imported project first";
  EXPECT_NE(config.find("<history_ind> 0 </history_ind>"), std::string::npos);
  // The sample's record kept its own scene file and took the view it was closed with.
  const size_t scene_1 = config.find("<architecture> scene_1.xml </architecture>");
  EXPECT_GT(scene_1, sample);
  const std::vector<double> sample_eye = config_reals(config.substr(sample), "eye");
  ASSERT_EQ(sample_eye.size(), 3u);
  EXPECT_NEAR(sample_eye[0], std::stod(eye[1]), 1e-3);
  EXPECT_NE(config_before, config);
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

// The power input takes a unit: "17 dBm" is 50.1 mW (it was stored as 17 mW), the shown map's
// information panel says so at once, and a text with another unit is refused with a message
// and the input again, changing nothing.
TEST_F(PredictionTest, PowerInputTakesMilliwattsOrDbmAndTheShownMapFollows) {
  REQUIRE_DISPLAY(h);
  open_dialog();
  type_into(1, "1");
  start();
  ASSERT_TRUE(h.wait_for("Gui: snapshot ", 240s)) << h.output();
  ASSERT_TRUE(h.wait_for("trace: state 2"));
  ASSERT_TRUE(h.wait_idle());
  const int power_x = std::max(l.width, 1028) - 11 * 39 - 46 + 19;  // right slot 11
  const auto enter = [&](const std::string& text) {
    const int inputs = h.count("trace: dialog input");
    ASSERT_TRUE(h.click(power_x, 23)) << h.diagnostics();
    ASSERT_TRUE(h.wait_for("trace: dialog input", 20s, inputs)) << h.output();
    for (int i = 0; i < 8; ++i) h.key("BackSpace");
    ASSERT_TRUE(h.type(text)) << h.diagnostics();
    ASSERT_TRUE(h.key("Return"));
  };
  ASSERT_NO_FATAL_FAILURE(enter("17 dBm"));
  ASSERT_TRUE(h.wait_for("trace: edit power 50.1187 mW")) << h.output();
  ASSERT_TRUE(h.wait_for("trace: info panel Tx power: 50 mW")) << h.output();

  const int inputs = h.count("trace: dialog input");
  ASSERT_NO_FATAL_FAILURE(enter("20 dB"));
  ASSERT_TRUE(h.wait_for("Transmission power not understood: \"20 dB\"")) << h.output();
  ASSERT_TRUE(h.wait_for("trace: dialog input", 20s, inputs + 1)) << "asked again";
  ASSERT_TRUE(h.key("Escape"));
  ASSERT_TRUE(h.wait_for("trace: dialog closed")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.count("trace: edit power"), 1);
  h.key("Escape");
  ASSERT_EQ(h.wait_exit(), 0) << h.output() << h.errors();
  // The project and its snapshot both hold the power in watts.
  const std::string config = h.read_user_file("config.xml");
  const std::regex power("<power> ([0-9.]+) </power>");
  int stored = 0;
  for (auto it = std::sregex_iterator(config.begin(), config.end(), power);
       it != std::sregex_iterator(); ++it, ++stored)
    EXPECT_NEAR(std::stod((*it)[1].str()), 0.0501187, 1e-6);
  EXPECT_GE(stored, 2) << "the project's power and the snapshot's" << config;
}

// A running calculation can be cancelled where it shows: a click on the busy indicator, or Esc,
// asks whether to abort, and the answer aborts it (only the signals button asked before; Esc
// quit the program).
TEST_F(PredictionTest, BusyIndicatorClickAndEscAskToAbort) {
  REQUIRE_DISPLAY(h);
  struct Way {
    const char* name;
    std::function<void()> ask;
  };
  const std::vector<Way> ways = {
      {"busy indicator", [&] { ASSERT_TRUE(h.click(l.width - 80, l.height - 1 - 66)); }},
      {"Esc", [&] { ASSERT_TRUE(h.key("Escape")); }},
  };
  open_dialog();
  int run = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    if (run > 0) open_settings(run);
    start();
    ASSERT_TRUE(h.wait_for("trace: calculation started", 20s, run)) << h.output();
    ASSERT_NO_FATAL_FAILURE(way.ask());
    ASSERT_TRUE(h.wait_for("trace: dialog Abort ongoing signal calculation?", 20s, run))
        << h.output();
    ASSERT_TRUE(h.click(l.width / 2, l.height / 2));  // the Abort button
    ASSERT_TRUE(h.wait_for("trace: calculation aborted", 60s, run)) << h.output();
    ++run;
  }
  h.key("Escape");  // nothing runs now: Esc quits
  ASSERT_EQ(h.wait_exit(), 0) << h.output() << h.errors();
  EXPECT_EQ(h.read_user_file("config.xml").find("<snapshot>"), std::string::npos);
}

}  // namespace
}  // namespace korvane::test

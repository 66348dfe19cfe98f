// The network view in the window: an access point added to the sample, the
// network computed, the best-server map showing two serving regions in the
// access points' colours, the SINR map, the probe listing both access points
// strongest first, then the added one turned off and deleted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "window_harness.h"

namespace korvane::test {
namespace {

#define REQUIRE_DISPLAY(h) \
  if (!(h).has_display()) GTEST_SKIP() << "Xvfb could not be started"

struct Box {
  int x = 0, y = 0, w = 0, h = 0;
};

// The last "trace: network map box X Y W H" line.
Box map_box(const std::string& output) {
  Box b;
  std::smatch m;
  std::string rest = output;
  const std::regex line("trace: network map box (-?[0-9]+) (-?[0-9]+) ([0-9]+) ([0-9]+)");
  while (std::regex_search(rest, m, line)) {
    b = {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
    rest = m.suffix();
  }
  return b;
}

// Replaces the text of the first one-line element `name` of config.xml.
std::string with_element(std::string config, const std::string& name, const std::string& value) {
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  const size_t at = config.find(open);
  const size_t end = config.find(close, at);
  if (at == std::string::npos || end == std::string::npos) return config;
  return config.replace(at + open.size(), end - at - open.size(), " " + value + " ");
}

// The position of the network's access point `name` in config.xml; false without one.
bool access_point_position(const std::string& config, const std::string& name, double* p) {
  for (const XmlElement& e : xml_elements(config, {"access_point"})) {
    if (e.body.find("<![CDATA[" + name + "]]>") == std::string::npos) continue;
    const size_t at = e.body.find("<position>");
    return at != std::string::npos &&
           std::sscanf(e.body.c_str() + at, "<position> %lf %lf %lf", &p[0], &p[1], &p[2]) == 3;
  }
  return false;
}

// The scene file of the open project (the only scene_*.xml of the user folder).
std::string scene_text(const WindowHarness& h) {
  for (const auto& entry : std::filesystem::directory_iterator(h.user_folder())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("scene_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".xml")
      return h.read_user_file(name);
  }
  return {};
}

TEST(NetworkView, SecondAccessPointServingRegionsSinrAndProbe) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(h.start()) << h.output() << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();

  // A second access point: a copy of the transmitter 2 m east, on the next channel.
  ASSERT_TRUE(h.key("plus"));
  ASSERT_TRUE(h.wait_for("Network: added AP 2 at")) << h.output();
  // Two more steps east, so the two cells split the floor clearly.
  ASSERT_TRUE(h.key("n"));
  ASSERT_TRUE(h.wait_for("trace: network 2 access points")) << h.output();
  // The plan picture over the right of the window as well as the map in the scene.
  ASSERT_TRUE(h.key("v"));
  ASSERT_TRUE(h.wait_for("trace: network map box")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  h.key("c");  // a redraw, so the shown frame is the last one
  ASSERT_TRUE(h.wait_idle());
  Screenshot server = h.screenshot();
  keep_shot(server, "network_best_server");
  const Box b = map_box(h.output());
  ASSERT_GT(b.w, 100) << h.output();
  ASSERT_GE(b.x, 0);
  ASSERT_LE(b.x + b.w, server.width);
  // Both access points serve a part of the map, each in its own colour.
  const double first = server.share_near(b.x, b.y, b.x + b.w, b.y + b.h, 230, 25, 75, 12);
  const double second = server.share_near(b.x, b.y, b.x + b.w, b.y + b.h, 60, 180, 75, 12);
  EXPECT_GT(first, 0.05) << "AP 1's region";
  EXPECT_GT(second, 0.05) << "AP 2's region";

  // The map key steps to SINR (best server, best signal, secondary, SINR).
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(h.key("m"));
  ASSERT_TRUE(h.wait_for("trace: network map sinr")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  h.key("c");
  ASSERT_TRUE(h.wait_idle());
  Screenshot sinr = h.screenshot();
  keep_shot(sinr, "network_sinr");
  EXPECT_LT(sinr.share_near(b.x, b.y, b.x + b.w, b.y + b.h, 230, 25, 75, 12), first / 4)
      << "the SINR map is not the serving map";
  EXPECT_GT(sinr.distinct_colours(b.x, b.y, b.x + b.w, b.y + b.h), 6);

  // The probe at the middle of the map lists both access points, strongest first.
  ASSERT_TRUE(h.hover(b.x + b.w / 2, b.y + b.h / 2));
  ASSERT_TRUE(h.wait_for("trace: network probe ")) << h.output();
  std::smatch m;
  const std::string out = h.output();
  ASSERT_TRUE(std::regex_search(
      out, m,
      std::regex("trace: network probe (AP [12]) (-?[0-9.]+) dBm, (AP [12]) (-?[0-9.]+) dBm")))
      << out;
  EXPECT_NE(m[1], m[3]);
  EXPECT_GE(std::stod(m[2]), std::stod(m[4]));
  ASSERT_TRUE(h.wait_idle());
  keep_shot(h.screenshot(), "network_probe");

  // The added access point is kept in the project record.
  EXPECT_NE(h.read_user_file("config.xml").find("<name> <![CDATA[AP 2]]> </name>"),
            std::string::npos);

  // Turned off, the network is the transmitter alone; deleted, the record has no network left.
  ASSERT_TRUE(h.key("d"));
  ASSERT_TRUE(h.wait_for("Network: AP 2 off")) << h.output();
  ASSERT_TRUE(h.wait_for("trace: network 1 access points")) << h.output();
  ASSERT_TRUE(h.key("x"));
  ASSERT_TRUE(h.wait_for("Network: deleted AP 2")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  h.key_down("Escape");
  EXPECT_EQ(h.wait_exit(), 0) << h.output() << h.errors();
  EXPECT_EQ(h.read_user_file("config.xml").find("<network>"), std::string::npos);
}

// A further access point stands in the 3D view as an antenna: the copy of the selected
// transmitter is selected, drawn and picked where the zoom puts it, moved by the arrow keys and
// by a typed value, copied through the add button and deleted with the Delete key; every one of
// these edits is an undo step, and undoing them all leaves the building's file and the project
// record as the one-AP project had them.
TEST(NetworkView, FurtherAccessPointIsAnAntennaOfTheScene) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  auto press = [&](const std::string& key, const std::string& line) {
    const int before = h.count(line);
    h.key(key);
    return h.wait_for(line, 10s, before);
  };
  auto quit = [&] {
    h.key("q");
    EXPECT_EQ(h.wait_exit(), 0);
  };
  auto toolbar = [&](int position) {
    int w = 0, hh = 0;
    h.window_size(w, hh);
    h.click(std::max(w, 640) - position * 39 - 46 + 19, 23);
  };
  ASSERT_TRUE(h.start() && h.wait_ready()) << h.output() << h.errors();
  quit();
  // The one-AP project, reopened with the transmitter selected in move mode (it has no resize
  // mode), the transmitter above the roof so that its copies are seen from outside.
  std::string config = with_element(with_element(h.read_user_file("config.xml"), "edited_box", "0"),
                                    "edit_mode", "2");
  const size_t tx = config.find("<position>", config.find("<transmitter>"));
  ASSERT_NE(tx, std::string::npos);
  config.replace(tx, config.find("</position>", tx) - tx,
                 "<position> 8.00000000 6.00000000 7.50000000 ");
  h.write_user_file("config.xml", config);
  const std::string scene = scene_text(h);
  ASSERT_TRUE(h.start() && h.wait_ready()) << h.output();
  ASSERT_TRUE(press("plus", "Network: added AP 2 at")) << h.output();
  // The new antenna is object 2, selected; its position is in the record at once.
  ASSERT_TRUE(h.wait_for("trace: select object 2 opening 16777215 mode 0")) << h.output();
  double added[3];
  ASSERT_TRUE(access_point_position(h.read_user_file("config.xml"), "AP 2", added));
  EXPECT_EQ(scene_text(h), scene) << "the building's file holds no access point";
  ASSERT_TRUE(h.wait_idle());
  keep_shot(h.screenshot(), "access_point_added");

  // Zoomed to it, the antenna (the transmitter's picture on a sphere) fills the middle of the view,
  // and a click there picks it (a second click on the selection steps to the rotate mode).
  const int moving = h.count("animations 1");
  toolbar(0);
  ASSERT_TRUE(h.wait_for("animations 1", 10s, moving)) << h.output();
  ASSERT_TRUE(h.wait_idle());
  h.key("c");
  ASSERT_TRUE(h.wait_idle());
  const Screenshot zoomed = h.screenshot();
  keep_shot(zoomed, "access_point_antenna");
  int w = 0, hh = 0;
  h.window_size(w, hh);
  EXPECT_GT(zoomed.distinct_colours(w / 2 - 40, hh / 2 - 40, w / 2 + 40, hh / 2 + 40), 3)
      << "the antenna's picture in the middle";
  const int picks = h.count("trace: select object 2 opening 16777215 mode 1");
  h.click(w / 2, hh / 2);
  ASSERT_TRUE(h.wait_for("trace: select object 2 opening 16777215 mode 1", 10s, picks))
      << h.output();
  // The third click: an access point has no resize mode, so back to moving.
  h.click(w / 2, hh / 2);
  ASSERT_TRUE(h.wait_for("trace: select object 2 opening 16777215 mode 0")) << h.output();

  // An arrow key moves it by a millimetre. Both edits undone: the one-AP project's record and
  // building; redone: the moved access point, written back to its record entry.
  ASSERT_TRUE(press("Right", "trace: edit recorded")) << h.output();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(press("ctrl+z", "trace: edit undo")) << i;
  ASSERT_TRUE(h.wait_idle());
  quit();
  // The view and selection fields aside (the undo left nothing selected).
  auto radio = [](const std::string& c) {
    std::string out = c;
    for (const char* name : {"edited_box", "edited_hole", "edit_mode", "eye", "center"})
      out = without_xml_elements(out, name);
    return out;
  };
  EXPECT_EQ(radio(h.read_user_file("config.xml")), radio(config));
  EXPECT_EQ(scene_text(h), scene);
  h.write_user_file("config.xml", config);
  ASSERT_TRUE(h.start() && h.wait_ready()) << h.output();
  ASSERT_TRUE(press("plus", "Network: added AP 2 at")) << h.output();
  ASSERT_TRUE(press("Right", "trace: edit recorded")) << h.output();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(press("ctrl+z", "trace: edit undo")) << i;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(press("ctrl+y", "trace: edit redo")) << i;
  ASSERT_TRUE(h.wait_idle());
  quit();
  double moved[3];
  ASSERT_TRUE(access_point_position(h.read_user_file("config.xml"), "AP 2", moved));
  int axes = 0;
  for (int i = 0; i < 3; ++i) {
    if (moved[i] == added[i]) continue;
    ++axes;
    EXPECT_NEAR(std::abs(moved[i] - added[i]), 0.001, 1e-7) << i;
  }
  EXPECT_EQ(axes, 1);
  // Selected again, AP 2 opens with the project.
  h.write_user_file("config.xml",
                    with_element(with_element(h.read_user_file("config.xml"), "edited_box", "2"),
                                 "edit_mode", "2"));

  // Reopened with AP 2 selected: a typed value places it, then the add button copies it.
  ASSERT_TRUE(h.start() && h.wait_ready()) << h.output();
  ASSERT_NE(h.output().find("trace: select object 2 opening 16777215 mode 0"), std::string::npos)
      << h.output();
  const int shown = h.count("trace: label 0 at ");
  h.key("c");
  ASSERT_TRUE(h.wait_for("trace: label 0 at ", 10s, shown)) << h.output();
  const std::string out = h.output();
  int x = 0, y = 0;
  ASSERT_EQ(
      std::sscanf(out.c_str() + out.rfind("trace: label 0 at "), "trace: label 0 at %d %d", &x, &y),
      2);
  h.click(x, y);
  ASSERT_TRUE(h.wait_for("trace: dialog input", 10s)) << h.output();
  for (int i = 0; i < 12; ++i) h.key("BackSpace");
  for (const char* key : {"1", "2", "5", "Return"}) h.key(key);
  ASSERT_TRUE(h.wait_for("trace: edit value applied", 10s)) << h.output();
  const int choices = h.count("trace: dialog choice");
  toolbar(14);
  ASSERT_TRUE(h.wait_for("trace: dialog choice", 10s, choices)) << h.output();
  ASSERT_TRUE(h.wait_idle());
  keep_shot(h.screenshot(), "access_point_add_choice");
  // The fourth of four choices: "Copy AP".
  const int x0 = w / 2 + (3 - 2) * 158 + 25;
  h.click(x0 + 54, hh - 1 - ((hh - 40) / 2 + 20));
  ASSERT_TRUE(h.wait_for("Network: added AP 3 at")) << h.output();
  ASSERT_TRUE(h.wait_for("trace: select object 3 opening 16777215 mode 0")) << h.output();
  // Deleted with the Delete key and its question.
  h.key("Delete");
  ASSERT_TRUE(h.wait_for("trace: dialog confirm", 10s)) << h.output();
  h.click(w / 2, hh / 2);
  ASSERT_TRUE(h.wait_for("Network: deleted AP 3")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  std::string record = h.read_user_file("config.xml");
  double typed[3];
  ASSERT_TRUE(access_point_position(record, "AP 2", typed));
  EXPECT_FALSE(access_point_position(record, "AP 3", typed));
  EXPECT_NE(typed[0] * 1e6 + typed[1] * 1e3 + typed[2], moved[0] * 1e6 + moved[1] * 1e3 + moved[2])
      << "the typed value placed it";

  // Undone: the deletion, the copy, the typed value (this session's three steps).
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(press("ctrl+z", "trace: edit undo")) << i;
  ASSERT_TRUE(h.wait_idle());
  quit();
  record = h.read_user_file("config.xml");
  double undone[3];
  ASSERT_TRUE(access_point_position(record, "AP 2", undone));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(undone[i], moved[i]) << i;
  EXPECT_FALSE(access_point_position(record, "AP 3", undone));
  EXPECT_EQ(scene_text(h), scene);
}

// The network maps lie on the receiver plane in the 3D view as the signal map does: with the
// floors hidden the best-server map shows both access points' colours over the building,
// the selector below the toolbar chooses SINR with a click, the legend at the bottom has the
// map's title with its unit and the requirement mark in red, and the probe over the plane lists
// both access points.
TEST(NetworkView, MapsOnTheReceiverPlaneWithSelectorAndLegend) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(h.start() && h.wait_ready()) << h.output() << h.errors();
  ASSERT_TRUE(h.key("plus"));
  ASSERT_TRUE(h.wait_for("Network: added AP 2 at")) << h.output();
  int w = 0, hh = 0;
  h.window_size(w, hh);
  // A click on the sky: nothing selected, so the map is seen without the gizmo.
  h.click(40, 160);
  ASSERT_TRUE(h.wait_for("trace: select object 16777215")) << h.output();
  // Both floors off (their floor buttons), so the whole plane at desk height is seen.
  for (int button : {7, 8}) {
    const int floors = h.count("trace: frame ");
    h.click(std::max(w, 640) - button * 39 - 46 + 19, 23);
    ASSERT_TRUE(h.wait_for("trace: frame ", 10s, floors));
    ASSERT_TRUE(h.wait_idle());
  }
  const Screenshot before = h.screenshot();
  ASSERT_TRUE(h.key("n"));
  ASSERT_TRUE(h.wait_for("trace: network scene map server")) << h.output();
  ASSERT_TRUE(h.wait_for("trace: network selector sinr at")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  h.key("c");
  ASSERT_TRUE(h.wait_idle());
  const Screenshot server = h.screenshot();
  keep_shot(server, "network_scene_server");
  // The scene's part of the window (below the selector, above the legend).
  const int x0 = 0, y0 = 120, x1 = w, y1 = hh - 140;
  const double first = server.share_near(x0, y0, x1, y1, 230, 25, 75, 40);
  const double second = server.share_near(x0, y0, x1, y1, 60, 180, 75, 40);
  EXPECT_GT(first, 0.01) << "AP 1's region on the plane";
  EXPECT_GT(second, 0.01) << "AP 2's region on the plane";
  EXPECT_LT(before.share_near(x0, y0, x1, y1, 230, 25, 75, 40), first / 10);

  // A click on the selector's SINR button.
  const std::string out = h.output();
  int x = 0, y = 0;
  ASSERT_EQ(std::sscanf(out.c_str() + out.rfind("trace: network selector sinr at "),
                        "trace: network selector sinr at %d %d", &x, &y),
            2);
  h.click(x, y);
  ASSERT_TRUE(h.wait_for("trace: network scene map sinr")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  h.key("c");
  ASSERT_TRUE(h.wait_idle());
  const Screenshot sinr = h.screenshot();
  keep_shot(sinr, "network_scene_sinr");
  EXPECT_LT(sinr.share_near(x0, y0, x1, y1, 230, 25, 75, 40), first / 4)
      << "the SINR map replaced the serving map";
  EXPECT_GT(sinr.distinct_colours(x0, y0, x1, y1), 8);
  // The legend's requirement mark: red (0.85, 0, 0) in the strip at the bottom left.
  EXPECT_GT(sinr.share_near(8, hh - 8 - 70, 8 + 640, hh - 8, 217, 0, 0, 30), 0.001);
  // The probe over the plane in the scene lists both access points' received power.
  const int probes = h.count("trace: network probe ");
  ASSERT_TRUE(h.hover(w / 2, hh / 2));
  ASSERT_TRUE(h.wait_for("trace: network probe ", 10s, probes)) << h.output();
  const std::string probed = h.output().substr(h.output().rfind("trace: network probe "));
  const std::string line = probed.substr(0, probed.find('\n'));
  EXPECT_NE(line.find("AP 1 "), std::string::npos) << line;
  EXPECT_NE(line.find("AP 2 "), std::string::npos) << line;
  EXPECT_NE(line.find(" dBm"), std::string::npos) << line;
  ASSERT_TRUE(h.wait_idle());
  keep_shot(h.screenshot(), "network_scene_probe");
  // N again hides the maps and the selector with them.
  ASSERT_TRUE(h.key("n"));
  ASSERT_TRUE(h.wait_idle());
  h.key("c");
  ASSERT_TRUE(h.wait_idle());
  const Screenshot hidden = h.screenshot();
  EXPECT_LT(hidden.distinct_colours(x0, y0, x1, y1), sinr.distinct_colours(x0, y0, x1, y1));
  h.key_down("Escape");
  EXPECT_EQ(h.wait_exit(), 0) << h.output() << h.errors();
}

// The access point list beside the maps: every access point with its band, channel, width,
// power and state; a click on a row selects its access point, a click on its state turns it off
// (and the network is computed without it). The requirement figures per floor: each floor of
// the sample gets its own shares, the upper floor, two slabs away from the access points, less
// covered than the ground floor they hang on.
TEST(NetworkView, AccessPointListAndFiguresPerFloor) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(h.start() && h.wait_ready()) << h.output() << h.errors();
  ASSERT_TRUE(h.key("plus"));
  ASSERT_TRUE(h.wait_for("Network: added AP 2 at")) << h.output();
  ASSERT_TRUE(h.key("n"));
  ASSERT_TRUE(h.wait_for("trace: network list row 1 at")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  h.key("c");
  ASSERT_TRUE(h.wait_idle());
  const Screenshot shot = h.screenshot();
  keep_shot(shot, "network_list_and_floors");
  std::string out = h.output();
  double primary[2] = {-1, -1};
  for (int floor = 1; floor <= 2; ++floor) {
    const std::string head = "trace: network floor " + std::to_string(floor) + " at ";
    const size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out;
    double z = 0, secondary = 0, sinr = 0;
    ASSERT_EQ(
        std::sscanf(out.c_str() + at + head.size(), "%lf m primary %lf secondary %lf sinr %lf", &z,
                    &primary[floor - 1], &secondary, &sinr),
        4)
        << out.substr(at, 120);
  }
  EXPECT_GT(primary[0], primary[1]) << "the access points' own floor is the better covered";
  EXPECT_GT(primary[0], 0.5);
  // Green (met) and red (failing) figures in the table at the lower right.
  int w = 0, hh = 0;
  h.window_size(w, hh);
  EXPECT_GT(shot.share_near(w / 2, hh / 2, w, hh - 100, 255, 107, 97, 20) +
                shot.share_near(w / 2, hh / 2, w, hh - 100, 115, 230, 115, 20),
            0.0005);

  // Row 0 is AP 1, the transmitter: a click selects it.
  int x = 0, y = 0, sx = 0, sy = 0;
  auto row_at = [&](int row) {
    out = h.output();
    const std::string head = "trace: network list row " + std::to_string(row) + " at ";
    const size_t at = out.rfind(head);
    return at != std::string::npos && std::sscanf(out.c_str() + at + head.size(),
                                                  "%d %d state at %d %d", &x, &y, &sx, &sy) == 4;
  };
  ASSERT_TRUE(row_at(0));
  const int selected = h.count("trace: select object 0 ");
  h.click(x, y);
  ASSERT_TRUE(h.wait_for("trace: select object 0 ", 10s, selected)) << h.output();
  // AP 2's state: off, and the network is the transmitter alone.
  ASSERT_TRUE(row_at(1));
  h.click(sx, sy);
  ASSERT_TRUE(h.wait_for("Network: AP 2 off")) << h.output();
  ASSERT_TRUE(h.wait_for("trace: network 1 access points")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  keep_shot(h.screenshot(), "network_list_off");
  h.key_down("Escape");
  EXPECT_EQ(h.wait_exit(), 0) << h.output() << h.errors();
  // Kept off in the project record.
  const std::string config = h.read_user_file("config.xml");
  const size_t ap2 = config.find("<![CDATA[AP 2]]>");
  ASSERT_NE(ap2, std::string::npos);
  EXPECT_NE(config.find("<enabled> 0 </enabled>", ap2), std::string::npos);
}

// The network view with the project's server method: each access point is its own request to a
// real korvane-rtxd, and all of them are sent before any is awaited, so the server computes them
// side by side: on each floor every request has started before the first one ends, and the
// whole run takes less than the server's computing times added up.
TEST(NetworkView, ServerRequestsOfTheAccessPointsOverlap) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  const std::filesystem::path log = h.data_home() / "rtxd.log";
  const std::string rtxd = std::string(KORVANE_RUNTIME_DIR) + "/korvane-rtxd";
  const pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    std::FILE* out = std::freopen(log.c_str(), "w", stdout);
    if (out == nullptr) _exit(127);
    dup2(fileno(stdout), 2);
    execl(rtxd.c_str(), rtxd.c_str(), "--listen", "127.0.0.1", "--port", "0", "--threads", "2",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  struct Stop {
    pid_t pid;
    ~Stop() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } stop{server};
  auto read_log = [&] {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  int port = 0;
  for (int i = 0; i < 200 && port == 0; ++i) {
    const std::string text = read_log();
    const size_t at = text.find(" port ");
    if (at != std::string::npos) port = std::atoi(text.c_str() + at + 6);
    if (port == 0) std::this_thread::sleep_for(50ms);
  }
  ASSERT_GT(port, 0) << read_log();

  ASSERT_TRUE(h.start() && h.wait_ready()) << h.output() << h.errors();
  h.key("q");
  ASSERT_EQ(h.wait_exit(), 0);
  // The sample with the ray launcher (method 0), a coarse grid and two interactions.
  std::string config = h.read_user_file("config.xml");
  config = with_element(with_element(with_element(config, "method", "0"), "ppm", "1.00000000"),
                        "depth", "2");
  h.write_user_file("config.xml", config);
  ASSERT_TRUE(h.start({"-rtx", "127.0.0.1:" + std::to_string(port)})) << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  ASSERT_TRUE(h.key("plus"));
  ASSERT_TRUE(h.wait_for("Network: added AP 2 at")) << h.output();
  ASSERT_TRUE(h.key("n"));
  ASSERT_TRUE(h.wait_for("trace: network 2 access points", 180s)) << h.output() << read_log();
  const std::string out = h.output();
  EXPECT_EQ(h.count("Busy... (2 requests)"), 2) << "one batch per floor";
  // Per floor: the request lines in order; both starts come before the first end.
  size_t at = 0;
  for (int floor = 0; floor < 2; ++floor) {
    long long started[2] = {-1, -1}, ended[2] = {-1, -1};
    for (int seen = 0; seen < 4; ++seen) {
      at = out.find("trace: network request ", at);
      ASSERT_NE(at, std::string::npos) << out;
      int k = -1;
      char what[16] = "";
      long long ms = -1;
      ASSERT_EQ(std::sscanf(out.c_str() + at, "trace: network request %d %15s %lld", &k, what, &ms),
                3);
      ASSERT_TRUE(k == 0 || k == 1) << k;
      (std::string(what) == "started" ? started : ended)[k] = ms;
      ++at;
    }
    for (int k = 0; k < 2; ++k) ASSERT_GE(started[k], 0) << floor;
    EXPECT_LE(std::max(started[0], started[1]), std::min(ended[0], ended[1]))
        << "floor " << floor << ": a request was awaited before the other was sent";
  }
  const std::string server_log = read_log();
  size_t computed = 0;
  for (size_t p = server_log.find("TASK COMPLETED method 0"); p != std::string::npos;
       p = server_log.find("TASK COMPLETED method 0", p + 1))
    ++computed;
  EXPECT_EQ(computed, 4u) << server_log;
  // Sent one after another, the requests would take at least the sum of the server's times;
  // side by side the whole run is shorter.
  double server_seconds = 0;
  for (size_t p = server_log.find(" points, "); p != std::string::npos;
       p = server_log.find(" points, ", p + 1)) {
    const size_t paths = server_log.find(" paths, ", p);
    if (paths != std::string::npos) server_seconds += std::atof(server_log.c_str() + paths + 8);
  }
  long long first = -1, last = -1;
  for (size_t p = out.find("trace: network request "); p != std::string::npos;
       p = out.find("trace: network request ", p + 1)) {
    int k = 0;
    char what[16] = "";
    long long ms = 0;
    if (std::sscanf(out.c_str() + p, "trace: network request %d %15s %lld", &k, what, &ms) != 3)
      continue;
    if (first < 0) first = ms;
    last = ms;
  }
  EXPECT_LT(static_cast<double>(last - first), server_seconds * 1000) << server_log;
  h.key_down("Escape");
  EXPECT_EQ(h.wait_exit(), 0) << h.output() << h.errors();
}

}  // namespace
}  // namespace korvane::test

// The program as a user meets it: started on a private X display, driven with
// xdotool, checked through its console lines, files and pictures.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "window_harness.h"

namespace korvane::test {
namespace {

#define REQUIRE_DISPLAY(h) \
  if (!(h).has_display()) GTEST_SKIP() << "Xvfb could not be started"

// The value of a one-line element of config.xml, e.g. "<width>".
int config_value(const std::string& config, const std::string& element) {
  const size_t at = config.find(element);
  if (at == std::string::npos) return -999999;
  return std::atoi(config.c_str() + at + element.size());
}

void replace_in(std::string& text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

struct Vec {
  double x = 0, y = 0, z = 0;
};

// The camera as the n-th print of key C shows it (0 = first print).
struct CameraPrint {
  Vec eye, center;
  std::string text;  // the eye and center lines as printed
};

bool camera_print(const std::string& out, int n, CameraPrint& print) {
  size_t at = std::string::npos;
  for (int i = 0; i <= n; ++i) {
    at = out.find("eye = [", at == std::string::npos ? 0 : at + 1);
    if (at == std::string::npos) return false;
  }
  const size_t center = out.find("center = [", at);
  if (center == std::string::npos) return false;
  const size_t end = out.find('\n', center);
  print.text = out.substr(at, end - at);
  return std::sscanf(out.c_str() + at, "eye = [%lf,%lf,%lf]", &print.eye.x, &print.eye.y,
                     &print.eye.z) == 3 &&
         std::sscanf(out.c_str() + center, "center = [%lf,%lf,%lf]", &print.center.x,
                     &print.center.y, &print.center.z) == 3;
}

// Presses C and reads the print it gives.
CameraPrint print_camera(WindowHarness& h) {
  const int before = h.count("eye = [");
  EXPECT_TRUE(h.key("c"));
  EXPECT_TRUE(h.wait_for("V = [", 20s, before));
  CameraPrint print;
  EXPECT_TRUE(camera_print(h.output(), before, print)) << h.output();
  return print;
}

double distance(const CameraPrint& p) {
  return std::hypot(p.eye.x - p.center.x, p.eye.y - p.center.y, p.eye.z - p.center.z);
}
double azimuth_degrees(const CameraPrint& p) {
  return std::atan2(p.eye.y - p.center.y, p.eye.x - p.center.x) * 180.0 / std::numbers::pi;
}
double polar_degrees(const CameraPrint& p) {
  return std::acos((p.eye.z - p.center.z) / distance(p)) * 180.0 / std::numbers::pi;
}

std::string tail(const std::string& out) {
  return out.size() > 1500 ? out.substr(out.size() - 1500) : out;
}

// The selected object as the last selection trace gives it.
uint32_t last_selection(const std::string& out) {
  const size_t at = out.rfind("trace: select object ");
  unsigned object = 0;
  if (at == std::string::npos ||
      std::sscanf(out.c_str() + at, "trace: select object %u", &object) != 1)
    return 0xfffffff;
  return object;
}

// Starts the program on a fresh user folder, waits for the idle window.
void start_ready(WindowHarness& h, const std::vector<std::string>& args = {}) {
  ASSERT_TRUE(h.start(args)) << h.output() << h.errors();
  ASSERT_TRUE(h.wait_ready()) << tail(h.output());
}

// A first start that ends at once, leaving a seeded user folder behind.
void seed_and_quit(WindowHarness& h) {
  start_ready(h);
  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  ASSERT_EQ(h.wait_exit(), 0);
}

// A first start, then a start with one text of config.xml replaced.
void start_with_edited_config(WindowHarness& h, const std::string& from, const std::string& to) {
  ASSERT_NO_FATAL_FAILURE(seed_and_quit(h));
  std::string config = h.read_user_file("config.xml");
  ASSERT_NO_FATAL_FAILURE(replace_in(config, from, to));
  h.write_user_file("config.xml", config);
  ASSERT_NO_FATAL_FAILURE(start_ready(h));
}

TEST(Window, WrongCommandLinesPrintTheUsageAndExitWithOne) {
  WindowHarness h;
  const std::string usage =
      "\nRadio Signal Prediction\n\nusage: korvane [-rtx addr]\n\naddr - RTX server IP address\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-rtx"}, "Invalid number of arguments.\n" + usage},
      {{"-rtx", "10.0.0.5", "extra"}, "Invalid number of arguments.\n" + usage},
      {{"-RTX", "10.0.0.5"}, usage},
      {{"--rtx", "10.0.0.5"}, usage},
  };
  for (const Case& c : cases) {
    const RunResult r = h.run_to_end(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
  }
  // Nothing was created or seeded for a refused command line.
  EXPECT_FALSE(std::filesystem::exists(h.user_folder()));
}

// Every file of the user folder by name, with its bytes.
std::map<std::string, std::string> user_files(const WindowHarness& h) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(h.user_folder())) {
    if (!entry.is_regular_file()) continue;
    const std::string name = std::filesystem::relative(entry.path(), h.user_folder()).string();
    files[name] = h.read_user_file(name);
  }
  return files;
}

// A file of the program's own that does not read ends the start with exit code 1 and the
// reader's message naming the file, and nothing in the user folder is written on the way out
// (the scene case once ended in a double free, exit 134, and a reset view in config.xml).
TEST(Window, AFileThatDoesNotReadEndsTheStartAndWritesNothing) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_NO_FATAL_FAILURE(seed_and_quit(h));
  std::string scene;
  for (const auto& [name, text] : user_files(h))
    if (name.starts_with("scene_") && name.ends_with(".xml")) scene = name;
  ASSERT_FALSE(scene.empty());
  struct Case {
    std::string file, from, to, message;
  };
  const Case cases[] = {
      {scene, "<wall>", "<wal>", "Architecture "},
      {"materials.xml", "<group", "<grup", "Materials "},
      {"textures.xml", "<texture ", "<textur ", "Textures "},
      {"config.xml", "</settings>", "</setings>", "Config "},
  };
  const std::map<std::string, std::string> seeded = user_files(h);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string text = seeded.at(c.file);
    ASSERT_NO_FATAL_FAILURE(replace_in(text, c.from, c.to));
    h.write_user_file(c.file, text);
    std::map<std::string, std::string> before = seeded;
    before[c.file] = text;
    const RunResult r = h.run_to_end({});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    const std::string path = (h.user_folder() / c.file).string();
    const std::string all = r.out + r.err;
    const size_t at = all.find(c.message);
    ASSERT_NE(at, std::string::npos) << all;
    const size_t end = all.find('\n', at);
    EXPECT_NE(all.substr(at, end - at).find(" at line "), std::string::npos) << all;
    EXPECT_TRUE(all.substr(at, end - at).ends_with("(" + path + ")")) << all;
    EXPECT_EQ(all.find("double free"), std::string::npos) << all;
    EXPECT_TRUE(user_files(h) == before) << "a file changed on the fatal path";
    h.write_user_file(c.file, seeded.at(c.file));
  }
}

TEST(Window, FirstStartSeedsAndOpensTheSampleInEditing) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  start_ready(h, {"-rtx", "10.0.0.5"});
  EXPECT_EQ(h.errors().find("usage"), std::string::npos);
  EXPECT_NE(h.output().find("trace: state 0\n"), std::string::npos);
  EXPECT_EQ(h.output().find("trace: state 4\n"), std::string::npos);
  EXPECT_EQ(h.window_title(), "Korvane - Sample office");
  // The start-up help says what moves the camera (drags; a click selects) and lists the keys.
  EXPECT_NE(h.output().find("  left drag            rotate\n"), std::string::npos);
  EXPECT_EQ(h.output().find("left click           rotate"), std::string::npos);
  EXPECT_NE(h.output().find("Keys: W walk mode on/off"), std::string::npos);
  // The icon at 32 x 32 and 16 x 16: width, height and ARGB pixels each, a picture of several
  // colours that is neither empty nor transparent.
  const std::vector<unsigned long> icon = h.window_icon();
  ASSERT_EQ(icon.size(), 2u + 32 * 32 + 2u + 16 * 16);
  EXPECT_EQ(icon[0], 32u);
  EXPECT_EQ(icon[1], 32u);
  EXPECT_EQ(icon[2 + 32 * 32], 16u);
  EXPECT_EQ(icon[3 + 32 * 32], 16u);
  int opaque = 0;
  std::set<unsigned long> colours;
  for (size_t i = 2; i < 2 + 32 * 32; ++i) {
    opaque += (icon[i] >> 24) > 128;
    colours.insert(icon[i] & 0xe0e0e0);
  }
  EXPECT_GT(opaque, 100);
  EXPECT_GT(colours.size(), 3u);
  // The class desktops match against korvane.desktop.
  const RunResult wm_class = h.run_tool({"xprop", "-id", std::to_string(h.window()), "WM_CLASS"});
  EXPECT_NE(wm_class.out.find("\"korvane\", \"Korvane\""), std::string::npos) << wm_class.out;
  for (const char* file : {"materials.xml", "textures.xml", "project_add.png", "config.xml"})
    EXPECT_TRUE(std::filesystem::exists(h.user_folder() / file)) << file;
  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  EXPECT_EQ(h.wait_exit(), 0);
  EXPECT_NE(h.read_user_file("config.xml").find("Sample office"), std::string::npos);
}

// Esc and the window manager's close both save the window size and end with
// exit code 0; the next start opens at the stored size.
TEST(Window, QuitKeyAndWindowCloseSaveTheSizeAndPlaceForTheNextStart) {
  // Without a window manager (Xvfb) a first start places the window at the screen's corner.
  struct Case {
    const char* name;
    bool close_button;
    int width, height;
    bool move;
    int x, y;
  };
  for (const Case c : {Case{"escape", false, 900, 700, true, 123, 77},
                       Case{"close", true, 812, 640, false, 0, 0}}) {
    WindowHarness h;
    REQUIRE_DISPLAY(h);
    start_ready(h);
    if (c.move) {
      ASSERT_TRUE(h.move(c.x, c.y)) << h.diagnostics();
    }
    ASSERT_TRUE(h.resize(c.width, c.height));
    ASSERT_TRUE(
        h.wait_for("trace: reshape " + std::to_string(c.width) + " " + std::to_string(c.height)))
        << h.output();
    ASSERT_TRUE(c.close_button ? h.close_window() : h.key_down("Escape"));
    EXPECT_EQ(h.wait_exit(), 0) << c.name << h.errors();
    const std::string config = h.read_user_file("config.xml");
    EXPECT_EQ(config_value(config, "<width>"), c.width) << c.name;
    EXPECT_EQ(config_value(config, "<height>"), c.height) << c.name;
    EXPECT_EQ(config_value(config, "<pos_x>"), c.x) << c.name;
    EXPECT_EQ(config_value(config, "<pos_y>"), c.y) << c.name;

    ASSERT_TRUE(h.start()) << h.output();
    int width = 0, height = 0, x = -1, y = -1;
    ASSERT_TRUE(h.window_size(width, height));
    EXPECT_EQ(width, c.width) << c.name;
    EXPECT_EQ(height, c.height) << c.name;
    ASSERT_TRUE(h.window_position(x, y));
    EXPECT_EQ(x, c.x) << c.name;
    EXPECT_EQ(y, c.y) << c.name;
    ASSERT_TRUE(h.close_window());
    EXPECT_EQ(h.wait_exit(), 0) << c.name;
  }
}

TEST(Window, FullScreenFromTheConfigurationCoversTheScreen) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_NO_FATAL_FAILURE(seed_and_quit(h));
  std::string config = h.read_user_file("config.xml");
  const int windowed_width = config_value(config, "<width>");
  ASSERT_NO_FATAL_FAILURE(
      replace_in(config, "<fullscreen> 0 </fullscreen>", "<fullscreen> 1 </fullscreen>"));
  h.write_user_file("config.xml", config);
  ASSERT_NO_FATAL_FAILURE(start_ready(h));
  // The screen of the harness's display is 1280 x 1024.
  EXPECT_TRUE(h.wait_for("trace: reshape 1280 1024")) << tail(h.output());
  int width = 0, height = 0, x = -1, y = -1;
  ASSERT_TRUE(h.window_size(width, height));
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 1024);
  ASSERT_TRUE(h.window_position(x, y));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  // The right toolbar group follows the screen's width: its icons reach the right edge.
  ASSERT_TRUE(h.wait_idle());
  const Screenshot shot = h.screenshot();
  ASSERT_EQ(shot.width, 1280) << h.diagnostics();
  EXPECT_GT(shot.distinct_colours(shot.width - 180, 0, shot.width, 46), 20);
  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  EXPECT_EQ(h.wait_exit(), 0);
  // Full screen stays on, and the windowed size is not replaced by the screen's.
  config = h.read_user_file("config.xml");
  EXPECT_EQ(config_value(config, "<fullscreen>"), 1);
  EXPECT_EQ(config_value(config, "<width>"), windowed_width);
}

// With the left and right buttons exchanged in the pointer mapping, the button the user
// presses as the left one (X reports it as button 1) selects, and the other turns the view.
TEST(Window, SwappedMouseButtonsSelectWithTheUsersPrimaryButton) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(h.set_pointer_mapping({3, 2, 1}));
  start_ready(h);
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(h.click(512, 512, 5)) << h.diagnostics();
  ASSERT_TRUE(h.wait_idle());
  int selections = h.count("trace: select object ");
  // xdotool presses physical buttons: physical 3 is the user's primary button now.
  ASSERT_TRUE(h.click(512, 512, 3)) << h.diagnostics();
  ASSERT_TRUE(h.wait_for("trace: select object ", 20s, selections)) << h.output();
  EXPECT_GE(last_selection(h.output()), 2u);
  EXPECT_LT(last_selection(h.output()), 0xffffffu);
  // The program has read the swapped mapping (and does not exchange the buttons once more).
  EXPECT_EQ(h.count("trace: mouse buttons swapped 1"), 1);
  ASSERT_TRUE(h.wait_idle());
  selections = h.count("trace: select object ");
  ASSERT_TRUE(h.click(20, 1000, 1)) << h.diagnostics();
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.count("trace: select object "), selections) << "the secondary button selects nothing";
  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  EXPECT_EQ(h.wait_exit(), 0);
}

TEST(Window, NeverLowerThan384Pixels) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  start_ready(h);
  ASSERT_TRUE(h.resize(700, 300));
  EXPECT_TRUE(h.wait_for("trace: reshape 700 384")) << h.output();
  EXPECT_EQ(h.count("trace: reshape 700 300"), 0);
  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  EXPECT_EQ(h.wait_exit(), 0);
  EXPECT_EQ(config_value(h.read_user_file("config.xml"), "<height>"), 384);
}

TEST(Window, NoOpenProjectStartsWithoutProjectState) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_NO_FATAL_FAILURE(start_with_edited_config(h, "<history_ind> 0 </history_ind>",
                                                   "<history_ind> -1 </history_ind>"));
  EXPECT_NE(h.output().find("trace: state 4\n"), std::string::npos);
  EXPECT_EQ(h.output().find("trace: state 0\n"), std::string::npos);
  EXPECT_EQ(h.window_title(), "Korvane");
  ASSERT_TRUE(h.key_down("q")) << h.diagnostics();
  EXPECT_EQ(h.wait_exit(), 0);
  EXPECT_EQ(config_value(h.read_user_file("config.xml"), "<history_ind>"), -1);
}

TEST(Window, UnicodeProjectNameShowsInTheTitle) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_NO_FATAL_FAILURE(
      start_with_edited_config(h, "<![CDATA[Sample office]]>", "<![CDATA[Büro 3 – Süd]]>"));
  EXPECT_EQ(h.window_title(), "Korvane - Büro 3 – Süd");
  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  EXPECT_EQ(h.wait_exit(), 0);
  EXPECT_NE(h.read_user_file("config.xml").find("Büro 3 – Süd"), std::string::npos);
}

TEST(Window, KeysAndWheelMoveTheCamera) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  start_ready(h);
  const CameraPrint start = print_camera(h);

  // An arrow key turns the view by 5 degrees around the centre.
  ASSERT_TRUE(h.key("Left")) << h.diagnostics();
  const CameraPrint turned = print_camera(h);
  EXPECT_NEAR(azimuth_degrees(turned) - azimuth_degrees(start), 5.0, 1e-3);
  EXPECT_NEAR(distance(turned), distance(start), 1e-4);
  ASSERT_TRUE(h.key("Up")) << h.diagnostics();
  const CameraPrint raised = print_camera(h);
  EXPECT_NEAR(polar_degrees(raised) - polar_degrees(turned), 5.0, 1e-3);

  // The wheel zooms by 0.9 (xdotool's button 4 is the wheel up).
  ASSERT_TRUE(h.click(500, 500, 4)) << h.diagnostics();
  const CameraPrint zoomed = print_camera(h);
  EXPECT_NEAR(distance(zoomed) / distance(raised), 0.9, 1e-5);

  // Walk mode puts the eye at one metre; leaving it restores the view exactly.
  ASSERT_TRUE(h.key("w")) << h.diagnostics();
  const CameraPrint walking = print_camera(h);
  EXPECT_NEAR(walking.eye.z, 1.0, 1e-6);
  EXPECT_NEAR(walking.center.z, 1.0, 1e-6);
  ASSERT_TRUE(h.click(500, 500, 4)) << h.diagnostics();  // walks forward
  const CameraPrint walked = print_camera(h);
  EXPECT_GT(std::hypot(walked.eye.x - walking.eye.x, walked.eye.y - walking.eye.y), 0.1);
  ASSERT_TRUE(h.key("w")) << h.diagnostics();
  const CameraPrint back = print_camera(h);
  EXPECT_EQ(back.text, zoomed.text);

  // The camera is part of the project's state.
  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  EXPECT_EQ(h.wait_exit(), 0);
  char eye[128];
  std::snprintf(eye, sizeof eye, "<eye> %.8f %.8f %.8f </eye>", zoomed.eye.x, zoomed.eye.y,
                zoomed.eye.z);
  const std::string config = h.read_user_file("config.xml");
  const size_t at = config.find("<eye>");
  ASSERT_NE(at, std::string::npos);
  double x, y, z;
  ASSERT_EQ(std::sscanf(config.c_str() + at, "<eye> %lf %lf %lf", &x, &y, &z), 3);
  EXPECT_NEAR(x, zoomed.eye.x, 1e-5);
  EXPECT_NEAR(y, zoomed.eye.y, 1e-5);
  EXPECT_NEAR(z, zoomed.eye.z, 1e-5);
}

TEST(Window, IdleWindowDrawsNoFrames) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  start_ready(h);
  const int frames = h.count("trace: frame ");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(h.count("trace: frame "), frames);
  // A key draws once and the window is quiet again.
  ASSERT_TRUE(h.key("Left")) << h.diagnostics();
  ASSERT_TRUE(h.wait_for("trace: frame ", 20s, frames));
  ASSERT_TRUE(h.wait_idle());
  EXPECT_LE(h.count("trace: frame "), frames + 2);
  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  EXPECT_EQ(h.wait_exit(), 0);
}

TEST(Window, ClickingTheBuildingSelectsAndEmptySpaceClears) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  start_ready(h);
  // Zoomed out, the building sits in the middle of the window with sky around it.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(h.click(512, 512, 5)) << h.diagnostics();
  ASSERT_TRUE(h.wait_idle());
  int selections = h.count("trace: select object ");
  ASSERT_TRUE(h.click(512, 512)) << h.diagnostics();
  ASSERT_TRUE(h.wait_for("trace: select object ", 20s, selections)) << h.output();
  const uint32_t picked = last_selection(h.output());
  EXPECT_GE(picked, 2u);  // a part of the building, not an antenna or nothing
  EXPECT_LT(picked, 0xffffffu);
  ASSERT_TRUE(h.wait_idle());
  // The building is selected: the picture darkens a little more, nothing else changes.
  selections = h.count("trace: select object ");
  ASSERT_TRUE(h.click(20, 1000)) << h.diagnostics();
  ASSERT_TRUE(h.wait_for("trace: select object ", 20s, selections)) << h.output();
  EXPECT_EQ(last_selection(h.output()), 0xffffffu);
  // A drag of more than two pixels turns the view and selects nothing.
  ASSERT_TRUE(h.wait_idle());
  selections = h.count("trace: select object ");
  ASSERT_TRUE(h.drag(500, 500, 540, 500)) << h.diagnostics();
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.count("trace: select object "), selections);
  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  EXPECT_EQ(h.wait_exit(), 0);
  // The save step replaced the seeded placeholder with the thumbnail of the building.
  EXPECT_NE(h.read_user_file("scene_1.png"), h.read_user_file("project_add.png"));
  EXPECT_FALSE(h.read_user_file("scene_1.png").empty());
}

TEST(Window, PictureShowsSkyAndToolbar) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  start_ready(h);
  const Screenshot shot = h.screenshot();
  ASSERT_FALSE(shot.empty());
  ASSERT_GE(shot.width, 1000);
  // Not a black or blank frame: the building in the middle of the overview is light, the sky
  // around it is not black, the toolbar strip holds icons.
  const int cx = shot.width / 2, cy = shot.height / 2;
  EXPECT_GT(shot.mean_brightness(cx - 100, cy - 50, cx + 100, cy + 50), 90.0);
  EXPECT_GT(shot.mean_brightness(0, 100, 100, 200), 15.0);
  EXPECT_GT(shot.distinct_colours(0, 0, 170, 46), 20);
  EXPECT_GT(shot.distinct_colours(shot.width - 180, 0, shot.width, 46), 20);
  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  EXPECT_EQ(h.wait_exit(), 0);
}

// The sky fades out when the material view opens and back in when it closes, over several
// frames even when the click comes after an idle wait (the wait is not a frame's time), and each
// fade ends fully gone or fully shown.
TEST(Window, SkyFadesStepByStepAfterAnIdleWait) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  start_ready(h);
  struct Step {
    double sky, walls, ms;
  };
  const auto steps_since = [&h](size_t from) {
    std::vector<Step> steps;
    const std::string out = h.output();
    for (size_t at = out.find("trace: fade sky ", from); at != std::string::npos;
         at = out.find("trace: fade sky ", at + 1)) {
      Step st{};
      if (std::sscanf(out.c_str() + at, "trace: fade sky %lf walls %lf step %lf", &st.sky,
                      &st.walls, &st.ms) == 3)
        steps.push_back(st);
    }
    return steps;
  };
  constexpr int kMaterialsX = 7 + 39 * 2 + 19, kToolbarY = 23, kCloseX = 164 + 7 + 16;
  for (const double towards : {0.0, 1.0}) {
    ASSERT_TRUE(h.wait_idle()) << h.output();
    std::this_thread::sleep_for(1500ms);
    const size_t from = h.output().size();
    if (towards == 0.0) {
      ASSERT_TRUE(h.click(kMaterialsX, kToolbarY)) << h.diagnostics();
      ASSERT_TRUE(h.wait_for("trace: material picker open")) << h.output();
    } else {
      // The picker's close button, at the foot of its button strip.
      int width = 0, height = 0;
      ASSERT_TRUE(h.window_size(width, height));
      ASSERT_TRUE(h.click(kCloseX, height - 7 - 16)) << h.diagnostics();
      ASSERT_TRUE(h.wait_for("trace: material picker closed")) << h.output();
    }
    ASSERT_TRUE(h.wait_idle()) << h.output();
    const std::vector<Step> steps = steps_since(from);
    ASSERT_FALSE(steps.empty()) << h.output().substr(from);
    SCOPED_TRACE(h.output().substr(from));
    // The first step is a frame's time, not the 1.5 s the window was idle.
    EXPECT_LT(steps.front().ms, 1000.0) << towards;
    if (steps.front().ms < 250.0) {
      EXPECT_GT(std::abs(steps.front().sky - towards), 0.2) << "the fade took one jump";
    }
    EXPECT_EQ(steps.back().sky, towards);
  }
  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  EXPECT_EQ(h.wait_exit(), 0);
}

// Every way out of the no-project state (the project browser's state) ends with the toolbar's
// left group there to use: the projects button opens the browser again and the materials button
// enters the materials view. The browser keeps those buttons hidden while it is open; they came
// back only after a restart.
TEST(Window, LeavingTheNoProjectStateKeepsTheToolbarsLeftGroup) {
  constexpr int kProjectsX = 7 + 19, kMaterialsX = 7 + 39 * 2 + 19, kToolbarY = 23;
  constexpr int kStripX = 164 + 7 + 16;
  const auto cell_y = [](int cell) { return 22 + 152 * cell + 50; };
  // The browser's close button, at the foot of its button strip.
  const auto close_browser = [&](WindowHarness& h) {
    int width = 0, height = 0;
    ASSERT_TRUE(h.window_size(width, height));
    ASSERT_TRUE(h.click(kStripX, height - 7 - 16)) << h.diagnostics();
    ASSERT_TRUE(h.wait_idle());
  };
  const auto open_sample = [&](WindowHarness& h) {
    const int opened = h.count("trace: state 0");
    ASSERT_TRUE(h.click(82, cell_y(1))) << h.diagnostics();
    ASSERT_TRUE(h.wait_for("trace: state 0", 20s, opened)) << tail(h.output());
    ASSERT_TRUE(h.wait_idle());
  };
  struct Case {
    const char* name;
    std::function<void(WindowHarness&)> leave;
  };
  const std::vector<Case> cases = {
      {"new project",
       [&](WindowHarness& h) {
         ASSERT_TRUE(h.click(82, cell_y(0))) << h.diagnostics();
         ASSERT_TRUE(h.wait_for("trace: projects created 0")) << tail(h.output());
         ASSERT_TRUE(h.wait_idle());
         ASSERT_NO_FATAL_FAILURE(close_browser(h));
       }},
      {"open a project",
       [&](WindowHarness& h) {
         ASSERT_NO_FATAL_FAILURE(open_sample(h));
         ASSERT_NO_FATAL_FAILURE(close_browser(h));
       }},
      {"close the browser, then open a project from it",
       [&](WindowHarness& h) {
         ASSERT_NO_FATAL_FAILURE(close_browser(h));
         // Still no project: the projects button is back and opens the browser again.
         EXPECT_NE(tail(h.output()).rfind("trace: main buttons 1 0"), std::string::npos);
         const int opened = h.count("trace: project browser open");
         ASSERT_TRUE(h.click(kProjectsX, kToolbarY)) << h.diagnostics();
         ASSERT_TRUE(h.wait_for("trace: project browser open", 20s, opened)) << tail(h.output());
         ASSERT_NO_FATAL_FAILURE(open_sample(h));
         ASSERT_NO_FATAL_FAILURE(close_browser(h));
       }},
      {"Esc, then a new start",
       [&](WindowHarness& h) {
         ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
         ASSERT_EQ(h.wait_exit(), 0);
         EXPECT_EQ(config_value(h.read_user_file("config.xml"), "<history_ind>"), -1);
         ASSERT_NO_FATAL_FAILURE(start_ready(h));
         ASSERT_TRUE(h.wait_for("trace: project browser open")) << tail(h.output());
         ASSERT_NO_FATAL_FAILURE(open_sample(h));
         ASSERT_NO_FATAL_FAILURE(close_browser(h));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowHarness h;
    REQUIRE_DISPLAY(h);
    ASSERT_NO_FATAL_FAILURE(start_with_edited_config(h, "<history_ind> 0 </history_ind>",
                                                     "<history_ind> -1 </history_ind>"));
    ASSERT_TRUE(h.wait_for("trace: project browser open")) << tail(h.output());
    ASSERT_TRUE(h.wait_idle());
    ASSERT_NO_FATAL_FAILURE(c.leave(h));
    ASSERT_TRUE(h.wait_idle());
    const std::string out = h.output();
    EXPECT_NE(out.rfind("trace: main buttons 1 1"), std::string::npos) << tail(out);
    const Screenshot shot = h.screenshot();
    ASSERT_FALSE(shot.empty());
    keep_shot(shot, "left_group_after_" + std::to_string(&c - cases.data()));
    // The four buttons are drawn: icons in the strip where they sit.
    EXPECT_GT(shot.distinct_colours(7, 0, 7 + 4 * 39, 46), 12);
    // And they work: the materials view opens and closes, the projects button opens the browser.
    const int materials = h.count("trace: state 1");
    ASSERT_TRUE(h.click(kMaterialsX, kToolbarY)) << h.diagnostics();
    ASSERT_TRUE(h.wait_for("trace: state 1", 20s, materials)) << tail(h.output());
    ASSERT_TRUE(h.wait_idle());
    ASSERT_NO_FATAL_FAILURE(close_browser(h));  // the material picker's close button
    const int opened = h.count("trace: project browser open");
    ASSERT_TRUE(h.click(kProjectsX, kToolbarY)) << h.diagnostics();
    ASSERT_TRUE(h.wait_for("trace: project browser open", 20s, opened)) << tail(h.output());
    ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
    EXPECT_EQ(h.wait_exit(), 0);
  }
}

// A project whose scene file holds walls without surfaces (outlines and openings only): the
// read tessellates them and says how many, and the building is drawn (it was invisible, and
// every engine saw free space).
TEST(Window, WallsWithoutSurfacesAreTessellatedWhenTheProjectOpens) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_NO_FATAL_FAILURE(seed_and_quit(h));
  std::string scene = h.read_user_file("scene_1.xml");
  ASSERT_NE(scene.find("<surfaces>"), std::string::npos);
  scene = without_xml_elements(without_xml_elements(scene, "surfaces"), "edges");
  h.write_user_file("scene_1.xml", scene);
  ASSERT_NO_FATAL_FAILURE(start_ready(h));
  EXPECT_EQ(h.count("walls without surfaces, tessellated from their outlines"), 1)
      << tail(h.output());
  const Screenshot shot = h.screenshot();
  ASSERT_FALSE(shot.empty());
  keep_shot(shot, "bare_walls");
  const int cx = shot.width / 2, cy = shot.height / 2;
  EXPECT_GT(shot.mean_brightness(cx - 100, cy - 50, cx + 100, cy + 50), 90.0) << "the building";
  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  EXPECT_EQ(h.wait_exit(), 0);
}

// Pixels of `a` darker than the same pixel of `b` by more than 12 (sum of the channels), and
// brighter by as much, over the part of the window below the toolbar.
std::pair<int, int> darker_and_brighter(const Screenshot& a, const Screenshot& b) {
  int darker = 0, brighter = 0;
  if (a.width != b.width || a.height != b.height) return {-1, -1};
  for (int y = 60; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const size_t i =
          (static_cast<size_t>(y) * static_cast<size_t>(a.width) + static_cast<size_t>(x)) * 4;
      const int sa = a.rgba[i] + a.rgba[i + 1] + a.rgba[i + 2];
      const int sb = b.rgba[i] + b.rgba[i + 1] + b.rgba[i + 2];
      darker += sa + 12 < sb;
      brighter += sa > sb + 12;
    }
  }
  return {darker, brighter};
}

// A turn of the view held half way, then let go: the screenshots while the button is down and
// after its release (the camera does not move on the release).
void held_and_released_turn(WindowHarness& h, Screenshot& held, Screenshot& released) {
  int width = 0, height = 0;
  ASSERT_TRUE(h.window_size(width, height));
  const int x = width / 2, y = height / 2 + 100;
  ASSERT_TRUE(h.press_and_move(x, y, {{x + 10, y}, {x + 30, y + 4}, {x + 50, y + 6}}));
  ASSERT_TRUE(h.wait_idle());
  held = h.screenshot();
  ASSERT_TRUE(h.release());
  ASSERT_TRUE(h.wait_idle());
  released = h.screenshot();
  ASSERT_FALSE(held.empty());
  ASSERT_FALSE(released.empty());
}

// A building too large to outline at the frame rate (a generated office of 4,000 walls, about
// 70,000 triangles) turns without its outlines and gets them back when the button is let go;
// the sample office keeps them while it turns.
TEST(Window, ALargeBuildingTurnsWithoutItsOutlinesAndGetsThemBackWhenTheDragEnds) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_NO_FATAL_FAILURE(seed_and_quit(h));
  ASSERT_NO_FATAL_FAILURE(start_ready(h));
  Screenshot held, released;
  ASSERT_NO_FATAL_FAILURE(held_and_released_turn(h, held, released));
  EXPECT_EQ(h.count("trace: outlines held"), 0) << tail(h.output());
  const auto [sample_darker, sample_brighter] = darker_and_brighter(released, held);
  EXPECT_EQ(sample_darker + sample_brighter, 0) << "the sample looks the same in a drag";
  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  ASSERT_EQ(h.wait_exit(), 0);

  const std::string scene = (h.user_folder() / "scene_1.xml").string();
  const RunResult made =
      h.run_tool({"python3", std::string(KORVANE_SOURCE_DIR) + "/scripts/make_large_building.py",
                  "--walls", "4000", "--floors", "1", "--out", scene, "--cli",
                  std::string(KORVANE_RUNTIME_DIR) + "/korvane-cli"},
                 120s);
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  ASSERT_NO_FATAL_FAILURE(start_ready(h));
  ASSERT_NO_FATAL_FAILURE(held_and_released_turn(h, held, released));
  keep_shot(held, "large_building_held");
  keep_shot(released, "large_building_released");
  EXPECT_EQ(h.count("trace: outlines held while the view moves"), 1) << tail(h.output());
  EXPECT_EQ(h.count("trace: outlines drawn"), 1) << tail(h.output());
  // The outlines only darken: the released frame is the held one with dark lines over it.
  const auto [darker, brighter] = darker_and_brighter(released, held);
  EXPECT_GT(darker, 400) << "outlines after the drag";
  EXPECT_LT(brighter, darker / 50) << "nothing else changed";
  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  EXPECT_EQ(h.wait_exit(), 0);
}

// Walk mode starts inside the building at the eye height, looking the way the view looked (it
// started where the overview's eye was, many metres outside), and W again returns to the view
// held before.
TEST(Window, WalkModeStartsInsideTheBuilding) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  start_ready(h);
  const CameraPrint before = print_camera(h);
  ASSERT_TRUE(h.key("w"));
  const CameraPrint walk = print_camera(h);
  // The sample office spans 0..24 m by 0..16 m.
  EXPECT_GE(walk.eye.x, 0.5);
  EXPECT_LE(walk.eye.x, 23.5);
  EXPECT_GE(walk.eye.y, 0.5);
  EXPECT_LE(walk.eye.y, 15.5);
  EXPECT_NEAR(walk.eye.z, 1.0, 1e-6);
  EXPECT_NEAR(walk.center.z, 1.0, 1e-6);
  // The same horizontal direction as before.
  const double a0 = std::atan2(before.center.y - before.eye.y, before.center.x - before.eye.x);
  const double a1 = std::atan2(walk.center.y - walk.eye.y, walk.center.x - walk.eye.x);
  EXPECT_NEAR(std::remainder(a1 - a0, 2 * std::numbers::pi), 0.0, 1e-3);
  ASSERT_TRUE(h.key("w"));
  EXPECT_EQ(print_camera(h).text, before.text) << "back to the view before";
  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  EXPECT_EQ(h.wait_exit(), 0);
}

// Page Up and Page Down step in and out as a wheel notch does, Home and End move the view up and
// down, with nothing selected (all four did nothing in the 3D view).
TEST(Window, PageKeysHomeAndEndMoveTheCamera) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  start_ready(h);
  struct Case {
    const char* key;
    double distance_ratio;  // after / before
    int height_change;      // sign of the change of the centre's height
  } cases[] = {{"Prior", 0.9, 0}, {"Next", 1.1, 0}, {"Home", 1.0, 1}, {"End", 1.0, -1}};
  for (const Case& c : cases) {
    const CameraPrint before = print_camera(h);
    ASSERT_TRUE(h.key(c.key)) << h.diagnostics();
    const CameraPrint after = print_camera(h);
    EXPECT_NEAR(distance(after) / distance(before), c.distance_ratio, 1e-3) << c.key;
    const double dz = after.center.z - before.center.z;
    if (c.height_change == 0) {
      EXPECT_NEAR(dz, 0, 1e-6) << c.key;
    } else {
      EXPECT_GT(dz * c.height_change, 1e-3) << c.key << "\n" << after.text;
    }
  }
  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  EXPECT_EQ(h.wait_exit(), 0);
}

}  // namespace
}  // namespace korvane::test

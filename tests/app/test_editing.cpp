// Editing the building in the window, as a user does it: toolbar buttons, dialogs, keys.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <GL/glew.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render/image.h"
#include "window_harness.h"

namespace korvane::test {
namespace {

#define REQUIRE_DISPLAY(h) \
  if (!(h).has_display()) GTEST_SKIP() << "Xvfb could not be started"

// Right-group toolbar positions of the editing buttons.
constexpr int kFloorplanButton = 13;
constexpr int kAddButton = 14;

// The centre of a right-group toolbar button (window pixels from the top left).
void toolbar_button(WindowHarness& h, int position, int& x, int& y) {
  int w = 0, hh = 0;
  h.window_size(w, hh);
  x = std::max(w, 640) - position * 39 - 46 + 19;
  y = 23;
}

// The scene file of the open project (the only scene_*.xml of the user folder).
std::filesystem::path scene_file(const WindowHarness& h) {
  for (const auto& entry : std::filesystem::directory_iterator(h.user_folder())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("scene_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".xml")
      return entry.path();
  }
  return {};
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A shell script that prints `path` as a file dialog does.
std::filesystem::path dialog_printing(const WindowHarness& h, const std::filesystem::path& path) {
  const std::filesystem::path dialog = h.data_home() / "dialog.sh";
  std::ofstream(dialog) << "#!/bin/sh\nprintf '%s\\n' '" << path.string() << "'\n";
  chmod(dialog.c_str(), 0755);
  return dialog;
}

class Editing : public ::testing::Test {
 protected:
  // Starts the program on the prepared user folder and waits until it is idle.
  bool start() { return h.start() && h.wait_ready(); }
  void click_toolbar(int position) {
    int x = 0, y = 0;
    toolbar_button(h, position, x, y);
    h.click(x, y);
  }
  // Choice button `option` of `count` in the middle row of the window.
  void click_choice(int option, int count) {
    int w = 0, hh = 0;
    h.window_size(w, hh);
    const int half = count / 2;
    const int x0 = w / 2 + (option - half) * 158 + (count % 2 == 1 ? -54 : 25);
    h.click(x0 + 54, hh - 1 - ((hh - 40) / 2 + 20));
  }
  // Adds a wall through the add button and its choice (nothing or a non-wall selected).
  void add_wall() {
    const int dialogs = h.count("trace: dialog choice");
    const int recorded = h.count("trace: edit recorded");
    click_toolbar(kAddButton);
    ASSERT_TRUE(h.wait_for("trace: dialog choice", 10s, dialogs)) << h.output();
    click_choice(1, 3);
    ASSERT_TRUE(h.wait_for("trace: edit recorded", 10s, recorded)) << h.output();
  }
  void delete_selected() {
    const int dialogs = h.count("trace: dialog confirm");
    const int recorded = h.count("trace: edit recorded");
    h.key("Delete");
    ASSERT_TRUE(h.wait_for("trace: dialog confirm", 10s, dialogs)) << h.output();
    int w = 0, hh = 0;
    h.window_size(w, hh);
    h.click(w / 2, hh / 2);  // the "Delete" button
    ASSERT_TRUE(h.wait_for("trace: edit recorded", 10s, recorded)) << h.output();
  }
  void press(const std::string& key, const std::string& line, int times) {
    for (int i = 0; i < times; ++i) {
      const int before = h.count(line);
      h.key(key);
      ASSERT_TRUE(h.wait_for(line, 10s, before)) << key << " " << i << "\n" << h.output();
    }
  }
  void quit() {
    h.key("q");
    EXPECT_EQ(h.wait_exit(), 0);
  }
  // The three edits of the history tests: add a wall, delete it, add another.
  void three_edits() {
    add_wall();
    delete_selected();
    add_wall();
  }

  WindowHarness h;
};

TEST_F(Editing, UndoRestoresTheFileBeforeTheEditsAndRedoTheFileAfterThem) {
  REQUIRE_DISPLAY(h);
  // A first session writes the building in the program's own format and leaves nothing
  // selected.
  ASSERT_TRUE(start()) << h.output() << h.errors();
  ASSERT_NO_FATAL_FAILURE(add_wall());
  ASSERT_NO_FATAL_FAILURE(delete_selected());
  quit();
  const std::filesystem::path scene = scene_file(h);
  ASSERT_FALSE(scene.empty());
  const std::string before = read_file(scene);
  const std::string config = h.read_user_file("config.xml");
  auto reset_files = [&] {
    std::ofstream(scene, std::ios::binary | std::ios::trunc) << before;
    h.write_user_file("config.xml", config);
  };

  // Three edits, quit: the building after them.
  ASSERT_TRUE(start()) << h.output();
  ASSERT_NO_FATAL_FAILURE(three_edits());
  quit();
  const std::string after = read_file(scene);
  ASSERT_NE(after, before);
  EXPECT_EQ(count_of(after, "<wall>"), count_of(before, "<wall>") + 1);

  // The same edits undone: the file as before them.
  reset_files();
  ASSERT_TRUE(start()) << h.output();
  ASSERT_NO_FATAL_FAILURE(three_edits());
  ASSERT_NO_FATAL_FAILURE(press("ctrl+z", "trace: edit undo", 3));
  quit();
  EXPECT_EQ(read_file(scene), before);

  // Undone and redone (Ctrl+Y, then Ctrl+Shift+Z): byte for byte the file after them.
  reset_files();
  ASSERT_TRUE(start()) << h.output();
  ASSERT_NO_FATAL_FAILURE(three_edits());
  ASSERT_NO_FATAL_FAILURE(press("ctrl+z", "trace: edit undo", 3));
  ASSERT_NO_FATAL_FAILURE(press("ctrl+y", "trace: edit redo", 2));
  ASSERT_NO_FATAL_FAILURE(press("ctrl+shift+z", "trace: edit redo", 1));
  quit();
  EXPECT_EQ(read_file(scene), after);
}

// Replaces the text of a one-line element of config.xml (the first one).
std::string with_element(std::string config, const std::string& name, const std::string& value) {
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  const size_t at = config.find(open);
  const size_t end = config.find(close, at);
  if (at == std::string::npos || end == std::string::npos) return config;
  return config.replace(at + open.size(), end - at - open.size(), " " + value + " ");
}

// The transmitter's position as config.xml holds it.
bool transmitter_position(const std::string& config, double* p) {
  const size_t at = config.find("<position>", config.find("<transmitter>"));
  return at != std::string::npos &&
         std::sscanf(config.c_str() + at, "<position> %lf %lf %lf", &p[0], &p[1], &p[2]) == 3;
}

TEST_F(Editing, TransmitterMovedByAnArrowKeyIsOneUndoStep) {
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(start()) << h.output() << h.errors();
  quit();
  // The project reopens with the transmitter selected in move mode (it has no resize mode).
  std::string config = h.read_user_file("config.xml");
  config = with_element(with_element(config, "edited_box", "0"), "edit_mode", "2");
  double before[3];
  ASSERT_TRUE(transmitter_position(config, before)) << config;

  // Moved, then undone: the position as before.
  h.write_user_file("config.xml", config);
  ASSERT_TRUE(start()) << h.output();
  ASSERT_NE(h.output().find("trace: select object 0 opening 16777215 mode 0"), std::string::npos)
      << h.output();
  ASSERT_NO_FATAL_FAILURE(press("Right", "trace: edit recorded", 1));
  ASSERT_NO_FATAL_FAILURE(press("ctrl+z", "trace: edit undo", 1));
  quit();
  double undone[3];
  ASSERT_TRUE(transmitter_position(h.read_user_file("config.xml"), undone));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(undone[i], before[i]) << i;

  // Moved, undone and redone: one step of a millimetre along one axis.
  h.write_user_file("config.xml", config);
  ASSERT_TRUE(start()) << h.output();
  ASSERT_NO_FATAL_FAILURE(press("Right", "trace: edit recorded", 1));
  ASSERT_NO_FATAL_FAILURE(press("ctrl+z", "trace: edit undo", 1));
  ASSERT_NO_FATAL_FAILURE(press("ctrl+y", "trace: edit redo", 1));
  quit();
  double redone[3];
  ASSERT_TRUE(transmitter_position(h.read_user_file("config.xml"), redone));
  int moved = 0;
  for (int i = 0; i < 3; ++i) {
    if (redone[i] == before[i]) continue;
    ++moved;
    EXPECT_NEAR(std::abs(redone[i] - before[i]), 0.001, 1e-7) << i;
  }
  EXPECT_EQ(moved, 1);
}

TEST_F(Editing, ADialogDimsTheWindowBehindItAndItsAnswerClearsTheVeil) {
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(start()) << h.output() << h.errors();
  ASSERT_TRUE(h.wait_idle());
  const Screenshot plain = h.screenshot();
  ASSERT_FALSE(plain.empty()) << h.diagnostics();
  // The units button (second of the left group) asks with a choice of two; the picture is
  // taken once a frame after the click is drawn.
  int frames = h.count("trace: frame ");
  h.click(7 + 39 + 19, 23);
  ASSERT_TRUE(h.wait_for("trace: dialog choice", 10s)) << h.output();
  ASSERT_TRUE(h.wait_for("trace: frame ", 10s, frames));
  ASSERT_TRUE(h.wait_idle());
  const Screenshot dimmed = h.screenshot();
  ASSERT_FALSE(dimmed.empty()) << h.diagnostics();
  // The scene below the toolbar and left of the middle, away from the buttons and their text:
  // black at alpha 0.2 over it leaves 0.8 of its brightness.
  const int x0 = 20, y0 = 80, x1 = plain.width / 2 - 200, y1 = plain.height - 20;
  const double before = plain.mean_brightness(x0, y0, x1, y1);
  ASSERT_GT(before, 20.0) << "a scene to dim";
  EXPECT_NEAR(dimmed.mean_brightness(x0, y0, x1, y1) / before, 0.8, 0.02);

  frames = h.count("trace: frame ");
  ASSERT_TRUE(h.key("Escape"));  // no choice: the dialog goes
  ASSERT_TRUE(h.wait_for("trace: dialog closed", 10s)) << h.output();
  ASSERT_TRUE(h.wait_for("trace: frame ", 10s, frames));
  ASSERT_TRUE(h.wait_idle());
  EXPECT_NEAR(h.screenshot().mean_brightness(x0, y0, x1, y1) / before, 1.0, 0.02);
  quit();
}

TEST_F(Editing, FloorPlanFromTheDialogProgramIsStoredGreyWithAlpha150) {
  REQUIRE_DISPLAY(h);
  // A colourful picture in a folder whose name has a space, a quote and a leading dash.
  const std::filesystem::path folder = h.data_home() / "-my \"plans\"";
  std::filesystem::create_directories(folder);
  const std::filesystem::path picture = folder / "level 1.png";
  const int w = 40, hgt = 20;
  std::vector<unsigned char> rgba(static_cast<size_t>(w * hgt * 4));
  for (int i = 0; i < w * hgt; ++i) {
    rgba[static_cast<size_t>(i * 4)] = static_cast<unsigned char>(i * 7);
    rgba[static_cast<size_t>(i * 4 + 1)] = static_cast<unsigned char>(255 - i);
    rgba[static_cast<size_t>(i * 4 + 2)] = static_cast<unsigned char>(i * 3);
    rgba[static_cast<size_t>(i * 4 + 3)] = 255;
  }
  ASSERT_TRUE(render::write_png(picture.string(), w, hgt, rgba.data()));
  setenv("KORVANE_FILE_DIALOG", dialog_printing(h, picture).c_str(), 1);

  ASSERT_TRUE(start()) << h.output() << h.errors();
  click_toolbar(kFloorplanButton);
  ASSERT_TRUE(h.wait_for("trace: edit floor plan placed", 15s)) << h.output();
  quit();
  unsetenv("KORVANE_FILE_DIALOG");

  const std::filesystem::path scene = scene_file(h);
  std::string stored = scene.string();
  stored = stored.substr(0, stored.size() - 4) + "f.png";
  int sw = 0, sh = 0;
  GLenum internal_format = 0, pixel_format = 0;
  unsigned char* pixels = nullptr;
  ASSERT_TRUE(render::read_png(stored, sw, sh, internal_format, pixel_format, pixels));
  ASSERT_EQ(sw, w);
  ASSERT_EQ(sh, hgt);
  for (int i = 0; i < w * hgt; ++i) {
    // Rows: the reader gives the bottom row first, as the writer took it.
    const unsigned char* p = pixels + i * 4;
    const unsigned char* src = rgba.data() + i * 4;
    const int grey = static_cast<int>(0.12 * src[0] + 0.72 * src[1] + 0.07 * src[2]);
    ASSERT_EQ(p[0], grey) << i;
    ASSERT_EQ(p[1], grey) << i;
    ASSERT_EQ(p[2], grey) << i;
    ASSERT_EQ(p[3], 150) << i;
  }
  std::free(pixels);
  // The plan is in the scene file, half as deep as wide (a 2:1 picture).
  EXPECT_NE(read_file(scene).find("<floorplan>"), std::string::npos);
}

TEST_F(Editing, ATruncatedPngIsRefusedInTheMessageDialogAndNothingIsDrawnForIt) {
  REQUIRE_DISPLAY(h);
  // A real picture cut in the middle of its pixel data: the decoder fails part-way through.
  const std::filesystem::path cut = h.data_home() / "cut plan.png";
  const int w = 256, hgt = 256;
  std::vector<unsigned char> rgba(static_cast<size_t>(w * hgt * 4));
  for (size_t i = 0; i < rgba.size(); ++i)
    rgba[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
  ASSERT_TRUE(render::write_png(cut.string(), w, hgt, rgba.data()));
  std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
  setenv("KORVANE_FILE_DIALOG", dialog_printing(h, cut).c_str(), 1);

  ASSERT_TRUE(start()) << h.output() << h.errors();
  ASSERT_TRUE(h.wait_idle());
  const std::string before = read_file(scene_file(h));
  const Screenshot plain = h.screenshot();
  ASSERT_FALSE(plain.empty()) << h.diagnostics();
  click_toolbar(kFloorplanButton);
  const std::string message = "Floor plan picture cannot be read: (" + cut.string() + ")";
  ASSERT_TRUE(h.wait_for(message, 15s)) << h.output();
  ASSERT_TRUE(h.wait_for("trace: dialog confirm", 10s)) << h.output();
  ASSERT_TRUE(h.wait_idle());
  keep_shot(h.screenshot(), "truncated_floorplan_dialog");

  int frames = h.count("trace: frame ");
  ASSERT_TRUE(h.key("Escape"));
  ASSERT_TRUE(h.wait_for("trace: dialog closed", 10s)) << h.output();
  ASSERT_TRUE(h.wait_for("trace: frame ", 10s, frames));
  ASSERT_TRUE(h.wait_idle());
  const Screenshot after = h.screenshot();
  keep_shot(after, "truncated_floorplan_after");
  quit();
  unsetenv("KORVANE_FILE_DIALOG");

  EXPECT_EQ(h.output().find("trace: edit floor plan placed"), std::string::npos);
  EXPECT_EQ(read_file(scene_file(h)), before);
  std::string picture = scene_file(h).string();
  picture = picture.substr(0, picture.size() - 4) + "f.png";
  EXPECT_FALSE(std::filesystem::exists(picture));
  // The scene looks as it did: no dark rectangle where a half-read picture would lie.
  const int x0 = 20, y0 = 80, x1 = plain.width - 20, y1 = plain.height - 20;
  const double shown = plain.mean_brightness(x0, y0, x1, y1);
  ASSERT_GT(shown, 20.0);
  EXPECT_NEAR(after.mean_brightness(x0, y0, x1, y1) / shown, 1.0, 0.02);
  EXPECT_NEAR(after.share_near(x0, y0, x1, y1, 0, 0, 0, 8),
              plain.share_near(x0, y0, x1, y1, 0, 0, 0, 8), 0.01);
}

TEST_F(Editing, APictureThatIsNotAReadablePngChangesNothing) {
  REQUIRE_DISPLAY(h);
  const std::filesystem::path fake = h.data_home() / "plan.png";
  std::ofstream(fake) << "not a picture at all";
  setenv("KORVANE_FILE_DIALOG", dialog_printing(h, fake).c_str(), 1);
  ASSERT_TRUE(start()) << h.output() << h.errors();
  const std::string before = read_file(scene_file(h));
  click_toolbar(kFloorplanButton);
  // The reader says why, in the message dialog too; nothing is placed.
  ASSERT_TRUE(h.wait_for("plan.png", 15s)) << h.output();
  ASSERT_TRUE(h.wait_for("trace: dialog confirm", 10s)) << h.output();
  ASSERT_TRUE(h.key("Escape"));
  ASSERT_TRUE(h.wait_for("trace: dialog closed", 10s)) << h.output();
  ASSERT_TRUE(h.wait_idle());
  quit();
  unsetenv("KORVANE_FILE_DIALOG");
  EXPECT_EQ(h.output().find("trace: edit floor plan placed"), std::string::npos);
  EXPECT_EQ(read_file(scene_file(h)), before);
  std::string picture = scene_file(h).string();
  picture = picture.substr(0, picture.size() - 4) + "f.png";
  EXPECT_FALSE(std::filesystem::exists(picture));
}

TEST_F(Editing, WithoutADialogProgramThePathIsTypedInTheWindow) {
  REQUIRE_DISPLAY(h);
  const std::filesystem::path picture = h.data_home() / "plan_2.png";
  std::vector<unsigned char> rgba(8 * 8 * 4, 200);
  ASSERT_TRUE(render::write_png(picture.string(), 8, 8, rgba.data()));
  // No override and a PATH without any dialog program.
  unsetenv("KORVANE_FILE_DIALOG");
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  setenv("PATH", "/nonexistent", 1);
  const bool started = start();
  setenv("PATH", path.c_str(), 1);
  ASSERT_TRUE(started) << h.output() << h.errors();
  click_toolbar(kFloorplanButton);
  ASSERT_TRUE(h.wait_for("trace: dialog input", 10s)) << h.output();
  for (char c : picture.string()) {
    const std::string key = c == '/'   ? "slash"
                            : c == '.' ? "period"
                            : c == '_' ? "underscore"
                            : c == '-' ? "minus"
                                       : std::string(1, c);
    h.key(key);
  }
  h.key("Return");
  ASSERT_TRUE(h.wait_for("trace: edit floor plan placed", 15s)) << h.output();
  quit();
  EXPECT_NE(read_file(scene_file(h)).find("<floorplan>"), std::string::npos);
}

TEST_F(Editing, FloorSwitchesAreKeptAndUndone) {
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(start()) << h.output() << h.errors();
  // Right positions 8 and 7: floors 1 and 2.
  click_toolbar(8);
  ASSERT_TRUE(h.wait_for("trace: edit recorded", 10s)) << h.output();
  click_toolbar(7);
  ASSERT_TRUE(h.wait_for("trace: edit recorded", 10s, 1)) << h.output();
  ASSERT_NO_FATAL_FAILURE(press("ctrl+z", "trace: edit undo", 1));
  quit();
  // Floor 1 stays hidden, the switch of floor 2 was undone.
  const std::string config = h.read_user_file("config.xml");
  EXPECT_NE(config.find("<floor_state> 1 0 0 0 </floor_state>"), std::string::npos) << config;
}

// One object element of a scene file.
struct ObjectElement {
  std::string name;
  size_t begin = 0, end = 0;  // the element's lines, end included
  double dimension[3] = {0, 0, 0}, rotation[3] = {0, 0, 0}, translation[3] = {0, 0, 0};
  int floor = 0;
};

std::vector<ObjectElement> object_elements(const std::string& text) {
  std::vector<ObjectElement> out;
  for (size_t at = text.find("\n\t\t<"); at != std::string::npos;
       at = text.find("\n\t\t<", at + 1)) {
    const size_t name_end = text.find('>', at);
    ObjectElement e;
    e.name = text.substr(at + 4, name_end - at - 4);
    if (e.name.empty() || e.name[0] == '/') continue;
    e.begin = at + 1;
    const std::string close = "\t\t</" + e.name + ">\n";
    e.end = text.find(close, at) + close.size();
    const std::string body = text.substr(e.begin, e.end - e.begin);
    auto triple = [&body](const char* tag, double* v) {
      const size_t t = body.find(tag);
      if (t != std::string::npos)
        std::sscanf(body.c_str() + t + std::strlen(tag), "%lf %lf %lf", &v[0], &v[1], &v[2]);
    };
    triple("<dimension>", e.dimension);
    triple("<rotation>", e.rotation);
    triple("<translation>", e.translation);
    const size_t f = body.find("<floor>");
    if (f != std::string::npos) std::sscanf(body.c_str() + f + 7, "%d", &e.floor);
    out.push_back(e);
    at = e.end - 2;  // the next search starts at this element's last line break
  }
  return out;
}

TEST_F(Editing, WallClickedWhereItIsDrawnIsDeletedAfterTheConfirmation) {
  REQUIRE_DISPLAY(h);
  // The building in the program's own format, nothing selected.
  ASSERT_TRUE(start()) << h.output() << h.errors();
  ASSERT_NO_FATAL_FAILURE(add_wall());
  ASSERT_NO_FATAL_FAILURE(delete_selected());
  quit();
  const std::string before = read_file(scene_file(h));
  const std::vector<ObjectElement> objects = object_elements(before);
  ASSERT_FALSE(objects.empty());

  ASSERT_TRUE(start()) << h.output();
  // The upper floor (with the ceiling over everything) switched off: the ground floor's walls
  // are in sight from the camera above.
  click_toolbar(7);
  ASSERT_TRUE(h.wait_for("trace: edit recorded", 10s)) << h.output();
  h.key("c");
  ASSERT_TRUE(h.wait_for("V = [", 10s)) << h.output();
  double eye[3], w[3], u[3], v[3];
  const std::string out = h.output();
  auto vec = [&out](const char* name, double* p) {
    const size_t at = out.rfind(std::string(name) + " = [");
    return at != std::string::npos && std::sscanf(out.c_str() + at + std::strlen(name) + 4,
                                                  "%lf,%lf,%lf", &p[0], &p[1], &p[2]) == 3;
  };
  ASSERT_TRUE(vec("eye", eye) && vec("W", w) && vec("U", u) && vec("V", v)) << out;
  int width = 0, height = 0;
  ASSERT_TRUE(h.window_size(width, height));
  auto dot = [](const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  };

  // Of the walls whose centre is on the screen (away from the toolbar and the pad), the
  // highest: the camera looks down on the building, so nothing covers it.
  int chosen = -1;
  double chosen_height = -1e300;
  int click_x = 0, click_y = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    const ObjectElement& e = objects[i];
    if (e.name != "wall" || e.floor != 0) continue;
    // The centre: translation + Rx * Ry * Rz * (dimension / 2).
    double p[3] = {e.dimension[0] / 2, e.dimension[1] / 2, e.dimension[2] / 2};
    const double cz = std::cos(e.rotation[2]), sz = std::sin(e.rotation[2]);
    double q[3] = {cz * p[0] - sz * p[1], sz * p[0] + cz * p[1], p[2]};
    const double cy = std::cos(e.rotation[1]), sy = std::sin(e.rotation[1]);
    double r[3] = {cy * q[0] + sy * q[2], q[1], -sy * q[0] + cy * q[2]};
    const double cx = std::cos(e.rotation[0]), sx = std::sin(e.rotation[0]);
    double c[3] = {r[0], cx * r[1] - sx * r[2], sx * r[1] + cx * r[2]};
    double d[3];
    for (int k = 0; k < 3; ++k) d[k] = c[k] + e.translation[k] - eye[k];
    const double depth = dot(d, w) / dot(w, w);
    if (depth <= 0) continue;
    const double a = dot(d, u) / dot(u, u) / depth;
    const double b = dot(d, v) / dot(v, v) / depth;
    const int x = static_cast<int>((a + 0.5) * width);
    const int y = static_cast<int>((0.5 - b) * height);
    if (x < 60 || x > width - 200 || y < 80 || y > height - 180) continue;
    const double centre_height = c[2] + e.translation[2];
    if (centre_height > chosen_height) {
      chosen_height = centre_height;
      chosen = static_cast<int>(i);
      click_x = x;
      click_y = y;
    }
  }
  ASSERT_GE(chosen, 0) << "no wall centre on the screen";
  h.click(click_x, click_y);
  const std::string expected = "trace: select object " + std::to_string(chosen + 2) + " opening";
  ASSERT_TRUE(h.wait_for(expected, 10s))
      << expected << " at " << click_x << "," << click_y << " " << objects[chosen].name << " "
      << objects.size() << "\n"
      << h.output().substr(h.output().size() > 3000 ? h.output().size() - 3000 : 0);
  ASSERT_NO_FATAL_FAILURE(delete_selected());
  quit();

  std::string without = before;
  without.erase(
      objects[static_cast<size_t>(chosen)].begin,
      objects[static_cast<size_t>(chosen)].end - objects[static_cast<size_t>(chosen)].begin);
  EXPECT_EQ(read_file(scene_file(h)), without);
}

TEST_F(Editing, DoorInAWallAndGlassInTheDoor) {
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(start()) << h.output() << h.errors();
  ASSERT_NO_FATAL_FAILURE(add_wall());
  // With the new wall selected: "Copy selected wall" / "Drill new hole".
  click_toolbar(kAddButton);
  ASSERT_TRUE(h.wait_for("trace: dialog choice", 10s, 1)) << h.output();
  click_choice(1, 2);
  ASSERT_TRUE(h.wait_for("opening 0 mode", 10s)) << h.output();
  // With the opening selected: "Copy selected opening" / "Insert glass" / "Insert panel".
  click_toolbar(kAddButton);
  ASSERT_TRUE(h.wait_for("trace: dialog choice", 10s, 2)) << h.output();
  click_choice(1, 3);
  ASSERT_TRUE(h.wait_for("trace: edit recorded", 10s, 2)) << h.output();
  quit();
  const std::string text = read_file(scene_file(h));
  // The new wall is the last wall but one, with one opening; the glass comes last.
  const size_t window = text.rfind("<window>");
  ASSERT_NE(window, std::string::npos);
  EXPECT_NE(text.find("<material> 4 0 </material>", window), std::string::npos);
  const size_t last_wall = text.rfind("<wall>", window);
  ASSERT_NE(last_wall, std::string::npos);
  EXPECT_EQ(count_of(text.substr(last_wall, window - last_wall), "<hole>"), 1);
}

// The buttons of a choice are as wide as their widest caption needs: "Copy selected wall" and
// "Copy selected opening" are shown whole (they were cut to "Copy sele..."), in a row that
// stays inside the window without overlapping, and the buttons still answer.
TEST_F(Editing, ChoiceButtonsAreWideEnoughForTheirCaptions) {
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(start()) << h.output() << h.errors();
  ASSERT_NO_FATAL_FAILURE(add_wall());
  int w = 0, hh = 0;
  h.window_size(w, hh);
  // Each choice dialog's buttons from its trace lines: x, width, caption width.
  auto buttons = [&](int count) {
    std::vector<std::array<int, 3>> found;
    const std::string out = h.output();
    size_t at = out.rfind("trace: dialog choice");
    for (int i = 0; i < count && at != std::string::npos; ++i) {
      at = out.find("trace: dialog button " + std::to_string(i) + " ", at);
      if (at == std::string::npos) break;
      int k = 0;
      std::array<int, 3> b{};
      if (std::sscanf(out.c_str() + at, "trace: dialog button %d x %d width %d caption %d", &k,
                      &b[0], &b[1], &b[2]) == 4)
        found.push_back(b);
      ++at;
    }
    return found;
  };
  auto check = [&](int count, const char* what) {
    const auto b = buttons(count);
    ASSERT_EQ(b.size(), static_cast<size_t>(count)) << what << "\n" << h.output();
    for (size_t i = 0; i < b.size(); ++i) {
      EXPECT_GE(b[i][1], b[i][2] + 8) << what << " button " << i << " cuts its caption";
      EXPECT_GE(b[i][1], 108) << what << " button " << i;
      EXPECT_GE(b[i][0], 0) << what << " button " << i;
      EXPECT_LE(b[i][0] + b[i][1], w) << what << " button " << i;
      if (i > 0) {
        EXPECT_GT(b[i][0], b[i - 1][0] + b[i - 1][1]) << what << " buttons overlap";
      }
    }
    // The long caption needs more than the old 104 pixels.
    EXPECT_GT(b[0][2], 104) << what;
  };
  click_toolbar(kAddButton);
  ASSERT_TRUE(h.wait_for("trace: dialog choice", 10s, 1)) << h.output();
  ASSERT_NO_FATAL_FAILURE(check(2, "wall"));
  ASSERT_TRUE(h.wait_idle());
  keep_shot(h.screenshot(), "choice_copy_wall");
  click_choice(1, 2);  // "Drill new hole"
  ASSERT_TRUE(h.wait_for("opening 0 mode", 10s)) << h.output();
  click_toolbar(kAddButton);
  ASSERT_TRUE(h.wait_for("trace: dialog choice", 10s, 2)) << h.output();
  ASSERT_NO_FATAL_FAILURE(check(3, "opening"));
  ASSERT_TRUE(h.wait_idle());
  keep_shot(h.screenshot(), "choice_copy_opening");
  // Its first button, at the middle of where the trace says it is, copies the opening.
  const auto b = buttons(3);
  const int recorded = h.count("trace: edit recorded");
  h.click(b[0][0] + b[0][1] / 2, hh - 1 - ((hh - 40) / 2 + 20));
  ASSERT_TRUE(h.wait_for("trace: edit recorded", 10s, recorded)) << h.output();
  quit();
  const std::string text = read_file(scene_file(h));
  const size_t last_wall = text.rfind("<wall>");
  ASSERT_NE(last_wall, std::string::npos);
  EXPECT_EQ(count_of(text.substr(last_wall), "<hole>"), 2) << "the opening was copied";
}

// The numbers of the resize overlay, seen from all round the selected wall: each reads left to
// right or bottom to top (the upright one read top to bottom from some sides, others upside
// down), carries its unit and keeps clear of the other number. The overlay's trace gives each
// number's box on the screen and the direction its drawn characters read.
TEST_F(Editing, DimensionNumbersReadForwardsWithTheirUnitAndApart) {
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(start()) << h.output() << h.errors();
  ASSERT_NO_FATAL_FAILURE(add_wall());
  const int moving = h.count("animations 1");
  click_toolbar(0);
  ASSERT_TRUE(h.wait_for("animations 1", 10s, moving)) << h.output();
  ASSERT_TRUE(h.wait_idle());
  int w = 0, hh = 0;
  h.window_size(w, hh);
  struct Label {
    int box[4];
    double rx, ry;
    bool turned;
    std::string shows;
  };
  int checked = 0, turned = 0;
  for (int view = 0; view < 8; ++view) {
    if (view > 0) {
      // Round the wall in steps, the last ones from lower down.
      if (view < 6) {
        h.drag(w / 2 + 150, hh - 60, w / 2 - 110, hh - 60);
      } else {
        h.drag(w / 2, hh - 200, w / 2, hh - 120);
      }
      ASSERT_TRUE(h.wait_idle());
    }
    const int shown = h.count("trace: label 1 at ");
    h.key("c");  // one more frame with the view settled
    ASSERT_TRUE(h.wait_for("trace: label 1 at ", 10s, shown)) << h.output();
    const std::string out = h.output();
    std::vector<Label> labels;
    for (int k = 0; k < 2; ++k) {
      const std::string key = "trace: label " + std::to_string(k) + " at ";
      const size_t at = out.rfind(key);
      ASSERT_NE(at, std::string::npos);
      const std::string line = out.substr(at, out.find('\n', at) - at);
      Label l{};
      char axis = 0;
      int x = 0, y = 0, used = 0;
      ASSERT_EQ(
          std::sscanf(line.c_str(),
                      "trace: label %*d at %d %d size %c box %d %d %d %d reads %lf %lf%n", &x, &y,
                      &axis, &l.box[0], &l.box[1], &l.box[2], &l.box[3], &l.rx, &l.ry, &used),
          9)
          << line;
      l.turned = line.find(" turned ", static_cast<size_t>(used)) != std::string::npos;
      const size_t shows = line.find(" shows ");
      ASSERT_NE(shows, std::string::npos) << line;
      l.shows = line.substr(shows + 7);
      labels.push_back(l);
    }
    keep_shot(h.screenshot(), "dimension_numbers_" + std::to_string(view));
    bool on_screen = true;
    for (const Label& l : labels) {
      on_screen = on_screen && l.box[0] >= 0 && l.box[1] >= 46 && l.box[2] < w && l.box[3] < hh &&
                  l.box[2] > l.box[0] && l.box[3] > l.box[1];
    }
    if (!on_screen) continue;  // a number off the window or behind the eye
    for (size_t k = 0; k < labels.size(); ++k) {
      const Label& l = labels[k];
      // Forwards: to the right, or upwards (window y grows downwards) when nearly upright.
      EXPECT_GE(l.rx - l.ry, -0.05) << "view " << view << " number " << k << " reads " << l.rx
                                    << ", " << l.ry << " (" << l.shows << ")";
      const size_t space = l.shows.find(' ');
      ASSERT_NE(space, std::string::npos) << l.shows;
      EXPECT_EQ(l.shows.substr(space + 1), "cm") << "view " << view << " number " << k;
      ++checked;
      if (l.turned) ++turned;
    }
    const Label& a = labels[0];
    const Label& b = labels[1];
    const bool apart =
        a.box[2] < b.box[0] || b.box[2] < a.box[0] || a.box[3] < b.box[1] || b.box[3] < a.box[1];
    EXPECT_TRUE(apart) << "view " << view << ": the numbers overlap (" << a.box[0] << " "
                       << a.box[1] << " " << a.box[2] << " " << a.box[3] << " and " << b.box[0]
                       << " " << b.box[1] << " " << b.box[2] << " " << b.box[3] << ")";
  }
  EXPECT_GE(checked, 6) << "numbers seen whole";
  EXPECT_GE(turned, 1) << "no view needed a number turned";
  quit();
}

TEST_F(Editing, ExactDimensionTypedIntoTheValueInput) {
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(start()) << h.output() << h.errors();
  ASSERT_NO_FATAL_FAILURE(add_wall());
  ASSERT_NE(h.output().find("mode 2\n"), std::string::npos) << "the sample starts in resize mode";
  // Zoom to the new wall, then click its first number where the overlay says it is. The
  // flight's first frame, then its end: a slow frame would look idle before the click is seen.
  const int moving = h.count("animations 1");
  click_toolbar(0);
  ASSERT_TRUE(h.wait_for("animations 1", 10s, moving)) << h.output();
  ASSERT_TRUE(h.wait_idle());
  const int shown = h.count("trace: label 0 at ");
  h.key("c");  // one more frame with the view settled
  ASSERT_TRUE(h.wait_for("trace: label 0 at ", 10s, shown)) << h.output();
  const std::string out = h.output();
  const size_t at = out.rfind("trace: label 0 at ");
  // Which side the number measures depends on the face the view shows: the wall's own axis.
  int x = 0, y = 0;
  char axis = 0;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "trace: label 0 at %d %d size %c", &x, &y, &axis), 3)
      << out.substr(at, 80);
  ASSERT_TRUE(axis == 'x' || axis == 'y' || axis == 'z') << axis;
  h.click(x, y);
  ASSERT_TRUE(h.wait_for("trace: dialog input", 10s)) << h.output();
  for (int i = 0; i < 12; ++i) h.key("BackSpace");
  for (const char* key : {"3", "2", "1", "period", "5", "Return"}) h.key(key);
  ASSERT_TRUE(h.wait_for("trace: edit value applied", 10s)) << h.output();
  quit();
  const std::string text = read_file(scene_file(h));
  const size_t wall = text.rfind("<wall>");
  ASSERT_NE(wall, std::string::npos);
  const size_t dimension = text.find("<dimension>", wall);
  double d[3] = {0, 0, 0};
  ASSERT_EQ(std::sscanf(text.c_str() + dimension, "<dimension> %lf %lf %lf", &d[0], &d[1], &d[2]),
            3);
  // 321.5 cm exactly, on that axis.
  EXPECT_DOUBLE_EQ(d[axis - 'x'], 3.215) << text.substr(dimension, 80);
}

// The units button shows the unit in use, as its two pictures: "cm" until inches are chosen,
// then "in", also after a new start.
TEST_F(Editing, UnitsButtonShowsTheUnitInUse) {
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(start()) << h.output() << h.errors();
  EXPECT_NE(h.output().find("trace: units cm"), std::string::npos);
  const int x0 = 7 + 39, x1 = 7 + 2 * 39;  // the units button's column of the strip
  const Screenshot metric = h.screenshot();
  ASSERT_FALSE(metric.empty()) << h.diagnostics();
  h.click(7 + 39 + 19, 23);
  ASSERT_TRUE(h.wait_for("trace: dialog choice", 10s)) << h.output();
  click_choice(1, 2);  // "inch"
  ASSERT_TRUE(h.wait_for("trace: units in", 10s)) << h.output();
  ASSERT_TRUE(h.wait_idle());
  const Screenshot inches = h.screenshot();
  ASSERT_FALSE(inches.empty()) << h.diagnostics();
  keep_shot(inches, "units_in");
  int changed = 0;
  for (int y = 0; y < 46; ++y)
    for (int x = x0; x < x1; ++x)
      if (!std::equal(metric.at(x, y), metric.at(x, y) + 3, inches.at(x, y))) ++changed;
  EXPECT_GT(changed, 10) << "the button's picture changed";
  quit();
  ASSERT_TRUE(start()) << h.output() << h.errors();
  EXPECT_NE(h.output().find("trace: units in"), std::string::npos) << h.output();
  quit();
}

}  // namespace
}  // namespace korvane::test

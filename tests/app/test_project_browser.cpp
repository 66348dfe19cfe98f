// The project browser as a user meets it: create a project from the "new" cell, delete it with
// its confirmation, and find config.xml and the project files as expected.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "window_harness.h"

namespace korvane::test {
namespace {

#define REQUIRE_DISPLAY(h) \
  if (!(h).has_display()) GTEST_SKIP() << "Xvfb could not be started"

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Pixels that differ between two screenshots within a rectangle.
int changed_pixels(const Screenshot& a, const Screenshot& b, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (!std::equal(a.at(x, y), a.at(x, y) + 3, b.at(x, y))) ++n;
  return n;
}

// The camera's eye as the C key prints it (the latest print).
std::string camera_eye(WindowHarness& h) {
  const int before = h.count("eye = [");
  if (!h.key("c") || !h.wait_for("eye = [", 20s, before)) return {};
  const std::string out = h.output();
  const size_t at = out.rfind("eye = [");
  return out.substr(at, out.find('\n', at) - at);
}

// The scene files of the user folder.
std::set<std::string> scene_files(const WindowHarness& h) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(h.user_folder())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("scene_") && name.ends_with(".xml")) names.insert(name);
  }
  return names;
}

TEST(ProjectBrowser, CreateThenDeleteWithConfirmation) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(h.start()) << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  int width = 0, height = 0;
  ASSERT_TRUE(h.window_size(width, height));

  const std::set<std::string> before = scene_files(h);
  ASSERT_TRUE(h.click(7 + 19, 23)) << h.diagnostics();  // the projects button
  ASSERT_TRUE(h.wait_for("trace: project browser open")) << h.output();
  ASSERT_TRUE(h.click(60, 22 + 50));  // the "new" cell
  ASSERT_TRUE(h.wait_for("trace: projects created 0")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  std::set<std::string> added = scene_files(h);
  for (const std::string& name : before) added.erase(name);
  ASSERT_EQ(added.size(), 1u) << "the new project's scene file";

  ASSERT_TRUE(h.click(164 + 7 + 16, height - 124 - 17));  // delete mode
  ASSERT_TRUE(h.click(60, 152 + 22 + 50));                // the new project, first item
  ASSERT_TRUE(h.wait_for("trace: dialog confirm")) << h.output();
  ASSERT_TRUE(h.key("Return"));
  ASSERT_TRUE(h.wait_for("trace: projects deleted 0")) << h.output();
  ASSERT_TRUE(
      h.click(164 + 7 + 16, height - 124 - 17));  // delete mode off: the button stops blinking
  ASSERT_TRUE(h.wait_idle()) << h.output().substr(
      h.output().size() > 3000 ? h.output().size() - 3000 : 0);

  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  ASSERT_EQ(h.wait_exit(), 0);
  const std::string config = h.read_user_file("config.xml");
  EXPECT_EQ(occurrences(config, "<project>"), 1) << config;
  EXPECT_NE(config.find("Sample office"), std::string::npos);
  EXPECT_EQ(scene_files(h), before) << "the new project's files are gone, the sample's stay";
}

TEST(ProjectBrowser, RenameThroughTheEditFieldKeepsItsKeys) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(h.map_keysym("udiaeresis"));
  ASSERT_TRUE(h.map_keysym("endash"));
  ASSERT_TRUE(h.start()) << h.errors();
  ASSERT_TRUE(h.wait_for("trace: text input on")) << h.output();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  ASSERT_TRUE(h.click(7 + 19, 23)) << h.diagnostics();  // the projects button
  ASSERT_TRUE(h.wait_for("trace: project browser open")) << h.output();
  const int name_y = 152 + 22 + 120;  // the first project's name strip
  ASSERT_TRUE(h.click(82, name_y));
  ASSERT_TRUE(h.wait_idle());
  const std::vector<std::string> clear(14, "BackSpace");
  ASSERT_TRUE(h.keys(clear));
  // "q" and Escape belong to the field while it is open: nothing quits.
  ASSERT_TRUE(h.keys({"q", "Escape"}));
  ASSERT_TRUE(h.click(82, name_y));
  ASSERT_TRUE(h.wait_idle());
  ASSERT_TRUE(h.keys(clear));
  // The en dash has no Latin-1 form: freeglut delivers nothing for it. Two of them, and the
  // Backspace after them takes the second whole.
  ASSERT_TRUE(h.keys({"space", "B", "udiaeresis", "r", "o", "space", "3", "space", "endash",
                      "endash", "BackSpace", "space", "S", "udiaeresis", "d", "space"}));
  ASSERT_TRUE(h.wait_idle());
  Screenshot shot = h.screenshot();
  ASSERT_FALSE(shot.empty());
  keep_shot(shot, "project_rename");
  // The field: black behind the name strip of the cell.
  EXPECT_GT(shot.share_near(30, name_y - 8, 134, name_y + 8, 0, 0, 0, 30), 0.5);
  ASSERT_TRUE(h.key("Return"));
  const std::string name =
      "B\xc3\xbcro 3 \xe2\x80\x93 S\xc3\xbc"
      "d";
  ASSERT_TRUE(h.wait_for("trace: projects renamed 0 " + name)) << h.output();
  EXPECT_EQ(h.count("trace: projects renamed"), 1) << "the cancelled edit renamed nothing";
  EXPECT_EQ(h.window_title(), "Korvane - " + name);
  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  ASSERT_EQ(h.wait_exit(), 0);
  const std::string config = h.read_user_file("config.xml");
  EXPECT_NE(config.find("<description> <![CDATA[" + name + "]]> </description>"), std::string::npos)
      << config;
}

TEST(ProjectBrowser, WheelScrollsTheListUnderThePointerAndZoomsOverTheScene) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(h.start()) << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  // A low window: the "new" cell, the sample and one more project do not fit.
  ASSERT_TRUE(h.resize(1024, 400));
  ASSERT_TRUE(h.wait_for("trace: reshape 1024 400")) << h.output();
  ASSERT_TRUE(h.click(7 + 19, 23)) << h.diagnostics();  // the projects button
  ASSERT_TRUE(h.wait_for("trace: project browser open")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  const int selections = h.count("trace: select object");
  ASSERT_TRUE(h.click(60, 22 + 50));  // the "new" cell
  ASSERT_TRUE(h.wait_for("trace: projects created 0")) << h.output();
  ASSERT_TRUE(h.wait_for("trace: select object", 20s, selections)) << "the new project opened";
  // The last press outside the browser: the toolbar's right edge, which swallows it.
  ASSERT_TRUE(h.click(1024 - 3, 20));
  ASSERT_TRUE(h.wait_idle());
  const Screenshot start = h.screenshot();
  keep_shot(start, "wheel_start");
  const std::string eye = camera_eye(h);
  ASSERT_FALSE(eye.empty()) << h.output();

  // Wheel down over the browser: the list moves, the scene beside it stays.
  ASSERT_TRUE(h.click(82, 250, 5));
  ASSERT_TRUE(h.wait_idle());
  const Screenshot scrolled = h.screenshot();
  ASSERT_FALSE(start.empty() || scrolled.empty());
  keep_shot(scrolled, "wheel_over_browser");
  EXPECT_GT(changed_pixels(start, scrolled, 0, 60, 164, 400), 1000) << "the list scrolled";
  EXPECT_EQ(changed_pixels(start, scrolled, 240, 60, 1024, 400), 0) << "the camera stayed";
  EXPECT_EQ(camera_eye(h), eye);

  // Wheel over the scene: the camera zooms, the list stays where it was.
  ASSERT_TRUE(h.click(600, 250, 4));
  ASSERT_TRUE(h.wait_idle());
  const Screenshot zoomed = h.screenshot();
  ASSERT_FALSE(zoomed.empty());
  EXPECT_NE(camera_eye(h), eye);
  EXPECT_GT(changed_pixels(scrolled, zoomed, 240, 60, 1024, 400), 1000) << "the scene zoomed";
  // The panel is translucent: only a pixel or two of the zoomed scene shows through it.
  EXPECT_LT(changed_pixels(scrolled, zoomed, 0, 60, 164, 400), 100) << "the list stayed";

  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  ASSERT_EQ(h.wait_exit(), 0);
}

}  // namespace
}  // namespace korvane::test

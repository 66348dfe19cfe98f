// The project browser as a user meets it: create a project from the "new" cell, delete it with
// its confirmation, and find config.xml and the project files as expected.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

// Starts the program with keys of their own for "ü", the en dash and the dead diaeresis (a plain
// US map lacks them; a German keyboard has them) and waits for its text input and its window.
::testing::AssertionResult start_typing_beyond_latin1(WindowHarness& h) {
  if (!h.map_keysym("udiaeresis") || !h.map_keysym("endash") || !h.map_keysym("dead_diaeresis"))
    return ::testing::AssertionFailure() << "no spare key codes";
  if (!h.start()) return ::testing::AssertionFailure() << h.errors();
  if (!h.wait_for("trace: text input on") || !h.wait_ready())
    return ::testing::AssertionFailure() << h.output();
  return ::testing::AssertionSuccess();
}

// The history of a config.xml in order: each project's description and scene file.
std::vector<std::pair<std::string, std::string>> history(const std::string& config) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string open = "<description> <![CDATA[", close = "]]> </description>";
  for (size_t at = config.find("<project>"); at != std::string::npos;
       at = config.find("<project>", at + 1)) {
    const size_t d = config.find(open, at) + open.size();
    const size_t a = config.find("<architecture> ", at) + 15;
    out.emplace_back(config.substr(d, config.find(close, d) - d),
                     config.substr(a, config.find(" </architecture>", a) - a));
  }
  return out;
}

// The scene file that appeared since `before`, or "" when not exactly one did.
std::string new_scene_file(const std::set<std::string>& before, std::set<std::string> now) {
  for (const std::string& name : before) now.erase(name);
  return now.size() == 1 ? *now.begin() : std::string();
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
  // Delete mode ended with the delete: the button stops blinking and the window goes idle.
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
  ASSERT_TRUE(start_typing_beyond_latin1(h));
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
  // Backspace after them takes the second whole. The second "ü" is composed from a dead key and
  // "u", which freeglut delivers as a plain "u".
  ASSERT_TRUE(h.keys({"space", "B", "udiaeresis", "r", "o", "space", "3", "space", "endash",
                      "endash", "BackSpace", "space", "S", "dead_diaeresis", "u", "d", "space"}));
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
  EXPECT_EQ(h.window_title(), "Korvane - " + name) << h.errors();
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

// The browser's whole round: create, rename with text beyond Latin-1, copy, move the copy to the
// top, delete the original, quit; the history and the files are exactly what those steps make.
TEST(ProjectBrowser, CreateRenameCopyReorderDeleteKeepsTheHistoryAndFilesExact) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(start_typing_beyond_latin1(h));
  int width = 0, height = 0;
  ASSERT_TRUE(h.window_size(width, height));
  const auto cell_y = [](int cell) { return 22 + 152 * cell + 50; };   // a cell's picture
  const auto name_y = [](int cell) { return 22 + 152 * cell + 120; };  // its name strip
  const int strip_x = 164 + 7 + 16;
  const int copy_y = height - 85 - 17, reorder_y = height - 46 - 17, delete_y = height - 124 - 17;
  const std::set<std::string> sample = scene_files(h);
  ASSERT_EQ(sample.size(), 1u);

  // Create: the new project comes first and opens.
  ASSERT_TRUE(h.click(7 + 19, 23)) << h.diagnostics();  // the projects button
  ASSERT_TRUE(h.wait_for("trace: project browser open")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  const int selections = h.count("trace: select object");
  ASSERT_TRUE(h.click(82, cell_y(0)));
  ASSERT_TRUE(h.wait_for("trace: projects created 0")) << h.output();
  ASSERT_TRUE(h.wait_for("trace: select object", 20s, selections)) << h.output();
  ASSERT_TRUE(h.wait_idle());
  const std::string original = new_scene_file(sample, scene_files(h));
  ASSERT_FALSE(original.empty());

  // Rename it, typed as text: the en dash is a key freeglut delivers nothing for.
  const std::string name =
      "B\xc3\xbcro 3 \xe2\x80\x93 S\xc3\xbc"
      "d";
  ASSERT_TRUE(h.click(82, name_y(1)));
  ASSERT_TRUE(h.wait_idle());
  ASSERT_TRUE(h.keys(std::vector<std::string>(12, "BackSpace")));
  ASSERT_TRUE(h.type(name)) << h.diagnostics();
  ASSERT_TRUE(h.wait_idle());
  Screenshot typed = h.screenshot();
  ASSERT_FALSE(typed.empty());
  keep_shot(typed, "project_round_typed");
  ASSERT_TRUE(h.key("Return"));
  ASSERT_TRUE(h.wait_for("trace: projects renamed 0 " + name)) << h.output();
  EXPECT_EQ(h.window_title(), "Korvane - " + name) << h.errors();
  ASSERT_TRUE(h.wait_idle());
  keep_shot(h.screenshot(), "project_round_renamed");

  // Copy it: the copy goes in after it.
  const std::set<std::string> before_copy = scene_files(h);
  ASSERT_TRUE(h.click(strip_x, copy_y));
  ASSERT_TRUE(h.click(82, cell_y(1)));
  ASSERT_TRUE(h.wait_for("trace: projects copied 0")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  const std::string copy = new_scene_file(before_copy, scene_files(h));
  ASSERT_FALSE(copy.empty());

  // Reorder: the copy dragged onto the "new" cell stops at the top of the projects.
  ASSERT_TRUE(h.click(strip_x, reorder_y));
  ASSERT_TRUE(h.drag(82, cell_y(2), 82, cell_y(0)));
  ASSERT_TRUE(h.wait_for("trace: projects moved 0")) << h.output();
  ASSERT_TRUE(h.click(strip_x, reorder_y));  // reorder mode off
  ASSERT_TRUE(h.wait_idle());

  // Delete the original, now second, with its confirmation.
  ASSERT_TRUE(h.click(strip_x, delete_y));
  ASSERT_TRUE(h.click(82, cell_y(2)));
  ASSERT_TRUE(h.wait_for("trace: dialog confirm")) << h.output();
  ASSERT_TRUE(h.key("Return"));
  ASSERT_TRUE(h.wait_for("trace: projects deleted 1")) << h.output();
  ASSERT_TRUE(h.wait_idle());  // delete mode ended with the delete
  Screenshot last = h.screenshot();
  ASSERT_FALSE(last.empty());
  keep_shot(last, "project_round_end");

  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  ASSERT_EQ(h.wait_exit(), 0);
  const std::string config = h.read_user_file("config.xml");
  using Entry = std::pair<std::string, std::string>;
  EXPECT_EQ(history(config),
            (std::vector<Entry>{{name + " (1)", copy}, {"Sample office", *sample.begin()}}))
      << config;
  std::set<std::string> expected = sample;
  expected.insert(copy);
  EXPECT_EQ(scene_files(h), expected);
  const auto png = [](const std::string& xml) { return xml.substr(0, xml.size() - 4) + ".png"; };
  EXPECT_FALSE(std::filesystem::exists(h.user_folder() / png(original)));
  EXPECT_TRUE(std::filesystem::exists(h.user_folder() / png(copy)));
}

// Each mode of the browser ends with its action: after a copy the copy button is there as
// before, not blinking; after a delete the next plain click on a cell opens that project instead
// of asking to delete it.
TEST(ProjectBrowser, CopyAndDeleteModesEndWithTheirAction) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(h.start()) << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  int width = 0, height = 0;
  ASSERT_TRUE(h.window_size(width, height));
  const auto cell_y = [](int cell) { return 22 + 152 * cell + 50; };
  const int strip_x = 164 + 7 + 16;
  const int copy_y = height - 85 - 17, delete_y = height - 124 - 17;
  ASSERT_TRUE(h.click(7 + 19, 23)) << h.diagnostics();  // the projects button
  ASSERT_TRUE(h.wait_for("trace: project browser open")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  const Screenshot before = h.screenshot();
  ASSERT_FALSE(before.empty());

  ASSERT_TRUE(h.click(strip_x, copy_y));
  ASSERT_TRUE(h.click(82, cell_y(1)));
  ASSERT_TRUE(h.wait_for("trace: projects copied 0")) << h.output();
  ASSERT_TRUE(h.wait_idle()) << "a blinking button keeps the window drawing";
  h.hover(600, 500);  // no pointer over the strip
  ASSERT_TRUE(h.wait_idle());
  const Screenshot copied = h.screenshot();
  ASSERT_FALSE(copied.empty());
  keep_shot(copied, "browser_after_copy");
  // The button strip looks as it did before the copy (the copy button drawn, none blinking).
  const int strip_x0 = 164, strip_y0 = height - 163, strip_x1 = 216;
  EXPECT_LT(changed_pixels(before, copied, strip_x0, strip_y0, strip_x1, height), 20);
  EXPECT_GT(copied.distinct_colours(strip_x0 + 7, height - 85 - 32, strip_x0 + 39, height - 85), 3);

  // Delete the copy (second item), then a plain click on the first opens it.
  ASSERT_TRUE(h.click(strip_x, delete_y));
  ASSERT_TRUE(h.click(82, cell_y(2)));
  ASSERT_TRUE(h.wait_for("trace: dialog confirm")) << h.output();
  ASSERT_TRUE(h.key("Return"));
  ASSERT_TRUE(h.wait_for("trace: projects deleted 1")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  const int confirms = h.count("trace: dialog confirm");
  ASSERT_TRUE(h.click(82, cell_y(1)));
  ASSERT_TRUE(h.wait_for("trace: projects open 0")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.count("trace: dialog confirm"), confirms) << "delete mode stayed on";
  const Screenshot deleted = h.screenshot();
  ASSERT_FALSE(deleted.empty());
  EXPECT_LT(changed_pixels(before, deleted, strip_x0, strip_y0, strip_x1, height), 20);

  ASSERT_TRUE(h.key_down("Escape")) << h.diagnostics();
  ASSERT_EQ(h.wait_exit(), 0);
  EXPECT_EQ(occurrences(h.read_user_file("config.xml"), "<project>"), 1);
}

}  // namespace
}  // namespace korvane::test

// The material picker as a user meets it: open it, find a wall by clicking it (its material
// becomes the marked one), drag another material from the column onto that wall, and find the
// new code in the saved scene file; undone, the file holds the old codes again.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "window_harness.h"

namespace korvane::test {
namespace {

#define REQUIRE_DISPLAY(h) \
  if (!(h).has_display()) GTEST_SKIP() << "Xvfb could not be started"

// The materials button: left toolbar slot 2.
constexpr int kMaterialsX = 7 + 39 * 2 + 19;
constexpr int kToolbarY = 23;
// The middle of the first two cells' pictures (cells 142 high, 22 apart).
constexpr int kCellX = 82;
constexpr int kCellY[2] = {22 + 60, 164 + 22 + 60};

std::filesystem::path scene_file(const WindowHarness& h) {
  for (const auto& entry : std::filesystem::directory_iterator(h.user_folder())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("scene_", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".xml")
      return entry.path();
  }
  return {};
}

// The material codes of the scene file's objects, in file order.
std::vector<int> material_codes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int> codes;
  const std::string tag = "<material>";
  for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
    int group = 0, position = 0;
    if (std::sscanf(text.c_str() + at + tag.size(), " %d %d", &group, &position) == 2)
      codes.push_back(group * 100 + position);
  }
  return codes;
}

class MaterialPicker : public ::testing::Test {
 protected:
  // Starts the program and opens the picker; its help page shows at the first opening only,
  // and a click on it closes it.
  void open(bool first) {
    ASSERT_TRUE(h.start()) << h.errors();
    ASSERT_TRUE(h.wait_ready()) << h.output();
    ASSERT_TRUE(h.window_size(width, height));
    h.click(kMaterialsX, kToolbarY);
    ASSERT_TRUE(h.wait_for("trace: material picker open")) << h.output();
    ASSERT_TRUE(h.wait_for("trace: state 1")) << h.output();
    if (first) {
      ASSERT_TRUE(h.wait_for("trace: help page 14")) << h.output();
      ASSERT_TRUE(h.wait_idle());
      h.click(width / 2, height / 2);
    }
    ASSERT_TRUE(h.wait_idle());
    EXPECT_EQ(h.count("trace: help page 14"), first ? 1 : 0);
  }
  // Clicks the view at (x, y): the material marked, -1 for no wall.
  int click_view(int x, int y) {
    const int before = h.count("trace: highlight material ");
    h.click(x, y);
    if (!h.wait_for("trace: highlight material ", 10s, before)) return -2;
    const std::string out = h.output();
    int code = -2;
    std::sscanf(out.c_str() + out.rfind("trace: highlight material "),
                "trace: highlight material %d", &code);
    return code;
  }
  // A point of the view on a wall, and that wall's material.
  void find_wall(int& x, int& y, int& code) {
    for (int row = 0; row < 5; ++row) {
      for (int column = 0; column < 5; ++column) {
        x = 260 + (width - 320) * column / 4;
        y = 120 + (height - 200) * row / 4;
        code = click_view(x, y);
        ASSERT_NE(code, -2) << h.output();
        if (code >= 0) return;
      }
    }
    FAIL() << "no wall in sight";
  }
  // Drags a material other than the wall's from the column onto (x, y); its code.
  int drop_material(int x, int y, int wall_code) {
    const int cell = wall_code == 0 ? 1 : 0;  // the first cells hold codes 0 and 1
    // Marking the wall's material scrolled its cell into view: back to the first cells.
    h.key("Home");
    EXPECT_TRUE(h.wait_idle());
    const int applied = h.count("trace: edit material assigned");
    EXPECT_TRUE(h.drag(kCellX, kCellY[cell], x, y)) << h.diagnostics();
    EXPECT_TRUE(h.wait_for("trace: edit material assigned", 10s, applied)) << h.output();
    EXPECT_TRUE(h.wait_for("trace: edit recorded", 10s, h.count("trace: edit recorded") - 1));
    return cell;
  }
  void quit() {
    h.key_down("q");
    EXPECT_EQ(h.wait_exit(), 0);
  }

  WindowHarness h;
  int width = 0, height = 0;
};

TEST_F(MaterialPicker, DraggedOntoAWallTheMaterialIsSavedAndUndoRestoresIt) {
  REQUIRE_DISPLAY(h);
  ASSERT_NO_FATAL_FAILURE(open(true));
  const std::vector<int> before = material_codes(scene_file(h));
  ASSERT_FALSE(before.empty());
  int x = 0, y = 0, code = 0;
  ASSERT_NO_FATAL_FAILURE(find_wall(x, y, code));
  const int dropped = drop_material(x, y, code);
  EXPECT_EQ(click_view(x, y), dropped) << "the wall is made of the dropped material now";
  ASSERT_TRUE(h.wait_idle()) << h.output();
  const Screenshot shot = h.screenshot();
  keep_shot(shot, "material_picker");
  ASSERT_FALSE(shot.empty());
  // The column shows the material pictures.
  EXPECT_GT(shot.distinct_colours(22, 60, 142, std::min(height - 1, 700)), 12);
  quit();

  // Saved: exactly the one wall's code changed, to the dropped material.
  const std::vector<int> after = material_codes(scene_file(h));
  ASSERT_EQ(after.size(), before.size());
  int changed = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] == before[i]) continue;
    ++changed;
    EXPECT_EQ(before[i], code);
    EXPECT_EQ(after[i], dropped);
  }
  EXPECT_EQ(changed, 1);

  // Once more, undone in the picker: the file holds the codes as they were.
  ASSERT_NO_FATAL_FAILURE(open(false));
  ASSERT_NO_FATAL_FAILURE(find_wall(x, y, code));
  drop_material(x, y, code);
  h.key("ctrl+z");
  ASSERT_TRUE(h.wait_for("trace: edit undo", 10s)) << h.output();
  EXPECT_EQ(click_view(x, y), code) << "the wall has its old material again";
  quit();
  EXPECT_EQ(material_codes(scene_file(h)), after);
}

}  // namespace
}  // namespace korvane::test

// The pickers as a user meets them. Material picker: open it, find a wall by clicking it (its
// material becomes the marked one), drag another material from the column onto that wall, and
// find the new code in the saved scene file; undone, the file holds the old codes again.
// Texture picker: a new ground slab gets a texture from a click and a larger repeat from the
// button; the scene file and the texture catalogue keep them.
#include <gtest/gtest.h>

#include <algorithm>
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

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(TexturePicker, ClickedTextureAndLargerRepeatAreSavedWithTheSlab) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(h.start()) << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  int width = 0, height = 0;
  ASSERT_TRUE(h.window_size(width, height));
  const auto right_button = [&](int slot) {
    h.click(std::max(width, 640) - slot * 39 - 46 + 19, kToolbarY);
  };
  // Add / "Add ground slab": the first of three choices; the new slab is selected.
  right_button(14);
  ASSERT_TRUE(h.wait_for("trace: dialog choice")) << h.output();
  h.click(width / 2 - 158, height - 1 - ((height - 40) / 2 + 20));
  ASSERT_TRUE(h.wait_for("trace: edit recorded")) << h.output();
  ASSERT_TRUE(h.wait_idle());

  right_button(11);  // the texture button, shown for a selected slab
  ASSERT_TRUE(h.wait_for("trace: texture picker open")) << h.output();
  ASSERT_TRUE(h.wait_for("trace: help page 32")) << "the first opening shows its page";
  ASSERT_TRUE(h.wait_idle());
  h.click(width / 2, height / 2);  // closes the page
  ASSERT_TRUE(h.wait_idle());
  h.click(82, 2 * 152 + 22 + 54);  // the third texture
  ASSERT_TRUE(h.wait_for("trace: edit texture assigned")) << h.output();
  const int recorded = h.count("trace: edit recorded");
  h.click(164 + 7 + 16, height - 85 - 16);  // larger: one step
  ASSERT_TRUE(h.wait_for("trace: edit recorded", 10s, recorded)) << h.output();
  ASSERT_TRUE(h.wait_idle());
  keep_shot(h.screenshot(), "texture_picker");
  h.key_down("q");
  ASSERT_EQ(h.wait_exit(), 0);

  // The slab is the scene's last object; the catalogue keeps the repeat length it was given.
  const std::string scene = read_text(scene_file(h));
  const size_t slab = scene.rfind("<wall>");
  ASSERT_NE(slab, std::string::npos);
  int texture = -1;
  double repeat = 0;
  ASSERT_EQ(std::sscanf(scene.c_str() + scene.find("<texture>", slab), "<texture> %d", &texture),
            1);
  ASSERT_EQ(
      std::sscanf(scene.c_str() + scene.find("<tex_height>", slab), "<tex_height> %lf", &repeat),
      1);
  const std::string catalogue = read_text(h.user_folder() / "textures.xml");
  const size_t entry = catalogue.find("<texture id=\"" + std::to_string(texture) + "\">");
  ASSERT_NE(entry, std::string::npos) << catalogue;
  double kept = 0;
  ASSERT_EQ(std::sscanf(catalogue.c_str() + catalogue.find("<tex_height>", entry),
                        "<tex_height> %lf", &kept),
            1);
  EXPECT_EQ(texture, 2);
  EXPECT_NEAR(repeat, kept, 1e-5);
  // The shipped entry's length, made larger once.
  const std::string shipped =
      read_text(std::filesystem::path(KORVANE_SOURCE_DIR) / "resources/defaults/textures.xml");
  const size_t original = shipped.find("<texture id=\"2\">");
  double length = 0;
  ASSERT_EQ(std::sscanf(shipped.c_str() + shipped.find("<tex_height>", original),
                        "<tex_height> %lf", &length),
            1);
  EXPECT_NEAR(repeat, length * 1.02, 1e-5);
}

}  // namespace
}  // namespace korvane::test

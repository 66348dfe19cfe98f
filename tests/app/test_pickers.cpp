// The pickers as a user meets them. Material picker: open it, find a wall by clicking it (its
// material becomes the marked one), drag another material from the column onto that wall, and
// find the new code in the saved scene file; undone, the file holds the old codes again.
// Texture picker: a new ground slab gets a texture from a click and a larger repeat from the
// button; the scene file and the texture catalogue keep them.
// Walls are found through the program's trace lines (a click in the material view names the wall
// and its material), never through pixels guessed for one camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "render/image.h"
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

// A wall-family object of the scene file (wall, window or door): its material code, slab flag
// and texture.
struct FileWall {
  int code = -1;
  bool slab = false;
  int texture = -1;
};

// The wall-family objects of a scene file in file order (each has exactly one of each of these
// elements); object i of the scene is entry i - 2 (objects 0 and 1 are the two antennas).
std::vector<FileWall> file_walls(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto values = [&text](const std::string& tag) {
    std::vector<int> found;
    for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
      int first = 0, second = 0;
      const int n = std::sscanf(text.c_str() + at + tag.size(), " %d %d", &first, &second);
      found.push_back(n == 2 ? first * 100 + second : first);
    }
    return found;
  };
  const std::vector<int> codes = values("<material>");
  const std::vector<int> slabs = values("<separating_floors>");
  const std::vector<int> textures = values("<texture>");
  std::vector<FileWall> walls(codes.size());
  for (size_t i = 0; i < walls.size(); ++i) {
    walls[i].code = codes[i];
    walls[i].slab = i < slabs.size() && slabs[i] != 0;
    walls[i].texture = i < textures.size() ? textures[i] : -1;
  }
  return walls;
}

// The number at the end of the last console line that starts with `prefix`.
long last_value(const WindowHarness& h, const std::string& prefix) {
  const std::string out = h.output();
  const size_t at = out.rfind(prefix);
  return at == std::string::npos ? -999
                                 : std::strtol(out.c_str() + at + prefix.size(), nullptr, 10);
}

// Clicks a button of the toolbar's right group.
void right_button(WindowHarness& h, int width, int slot) {
  h.click(std::max(width, 640) - slot * 39 - 46 + 19, kToolbarY);
}

// Add / "Add ground slab": the first of three choices; the new slab is selected and the scene
// is left modified.
void add_ground_slab(WindowHarness& h, int width, int height) {
  right_button(h, width, 14);
  ASSERT_TRUE(h.wait_for("trace: dialog choice")) << h.output();
  h.click(width / 2 - 158, height - 1 - ((height - 40) / 2 + 20));
  ASSERT_TRUE(h.wait_for("trace: edit recorded")) << h.output();
  ASSERT_TRUE(h.wait_idle());
}

// The texture button, shown for a selected slab; the first opening shows its page, which a
// click closes.
void open_texture_picker(WindowHarness& h, int width, int height) {
  right_button(h, width, 11);
  ASSERT_TRUE(h.wait_for("trace: texture picker open")) << h.output();
  ASSERT_TRUE(h.wait_for("trace: help page 32")) << "the first opening shows its page";
  ASSERT_TRUE(h.wait_idle());
  h.click(width / 2, height / 2);
  ASSERT_TRUE(h.wait_idle());
}

// A point of the view and what a click in the material view finds there.
struct Spot {
  int x = 0, y = 0;
  long object = -1;  // the wall's object index, -1 for no wall
  int code = -1;     // its material
};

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
  // A camera button of the toolbar's right group: 0 zoom to the whole building, 2 the side view;
  // the building in view, whatever camera the project starts with.
  void view_button(int slot) {
    right_button(h, width, slot);
    ASSERT_TRUE(h.wait_idle()) << "the camera's flight ends";
    keep_shot(h.screenshot(), "material_view_" + std::to_string(slot));
  }
  void overview() { view_button(0); }
  // Clicks a grid over the view, from the middle outwards, until `enough` holds for the points
  // found so far (each with the wall a click finds there).
  template <typename Enough>
  std::vector<Spot> scan(Enough enough) {
    std::vector<Spot> spots;
    for (int ring = 0; ring <= 3; ++ring) {
      for (int row = -ring; row <= ring; ++row) {
        for (int column = -ring; column <= ring; ++column) {
          if (std::max(std::abs(row), std::abs(column)) != ring) continue;
          Spot s;
          s.x = (width + 164) / 2 + column * (width - 164 - 120) / 6;
          s.y = (height + 46) / 2 + row * (height - 46 - 120) / 6;
          s.code = click_view(s.x, s.y);
          EXPECT_NE(s.code, -2) << h.output();
          if (s.code == -2) return spots;
          s.object = last_value(h, "trace: picked wall ");
          spots.push_back(s);
          if (enough(spots)) return spots;
        }
      }
    }
    return spots;
  }
  // The explode button, `steps` times; each press spreads the building by 0.05.
  void explode(int steps) {
    for (int i = 0; i < steps; ++i) h.click(164 + 7 + 16, height - 85 - 16);
    char line[64];
    std::snprintf(line, sizeof line, "trace: explode %.2f", steps * 0.05);
    ASSERT_TRUE(h.wait_for(line)) << h.output();
    ASSERT_TRUE(h.wait_idle());
  }
  // Mean brightness of the 5 x 5 pixels around a spot.
  static double brightness(const Screenshot& shot, const Spot& s) {
    return shot.mean_brightness(s.x - 2, s.y - 2, s.x + 3, s.y + 3);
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

TEST_F(MaterialPicker, InTheExplodedViewOnlyADropOnAWallAssigns) {
  REQUIRE_DISPLAY(h);
  ASSERT_NO_FATAL_FAILURE(open(true));
  const std::vector<int> before = material_codes(scene_file(h));
  ASSERT_NO_FATAL_FAILURE(overview());
  ASSERT_NO_FATAL_FAILURE(explode(10));
  const auto opaque = [](const Spot& s) {
    return s.object >= 0 && s.code / 100 != 4 && s.code != 606;
  };
  const auto nothing = [](const Spot& s) { return s.object < 0; };
  const std::vector<Spot> spots = scan([&](const std::vector<Spot>& found) {
    return std::any_of(found.begin(), found.end(), opaque) &&
           std::any_of(found.begin(), found.end(), nothing);
  });
  const auto wall = std::find_if(spots.begin(), spots.end(), opaque);
  const auto empty = std::find_if(spots.begin(), spots.end(), nothing);
  ASSERT_NE(wall, spots.end()) << "no opaque wall in the exploded view";
  ASSERT_NE(empty, spots.end()) << "no empty space in the exploded view";

  // Dropped on empty space: the picture flies home and nothing is assigned.
  h.key("Home");
  ASSERT_TRUE(h.wait_idle());
  const int assigned = h.count("trace: edit material assigned");
  const int missed = h.count("trace: drop target -1");
  ASSERT_TRUE(h.drag(kCellX, kCellY[0], empty->x, empty->y)) << h.diagnostics();
  ASSERT_TRUE(h.wait_for("trace: drop target -1", 10s, missed)) << h.output();
  ASSERT_TRUE(h.wait_idle());
  EXPECT_EQ(h.count("trace: edit material assigned"), assigned);

  // Dropped on the wall: that wall, spread apart from the rest, takes the material.
  const int drops = h.count("trace: drop target ");
  const int dropped = drop_material(wall->x, wall->y, wall->code);
  ASSERT_TRUE(h.wait_for("trace: drop target ", 10s, drops));
  EXPECT_EQ(last_value(h, "trace: drop target "), wall->object);
  EXPECT_EQ(click_view(wall->x, wall->y), dropped);
  quit();

  const std::vector<int> after = material_codes(scene_file(h));
  ASSERT_EQ(after.size(), before.size());
  const std::vector<FileWall> walls = file_walls(scene_file(h));
  ASSERT_LT(static_cast<size_t>(wall->object - 2), walls.size());
  EXPECT_EQ(walls[static_cast<size_t>(wall->object - 2)].code, dropped);
  int changed = 0;
  for (size_t i = 0; i < after.size(); ++i) changed += after[i] != before[i] ? 1 : 0;
  EXPECT_EQ(changed, 1) << "only the wall under the drop changed";
}

TEST_F(MaterialPicker, DraggedMaterialMakesThePointedWallGlowThenLandsOnIt) {
  REQUIRE_DISPLAY(h);
  ASSERT_NO_FATAL_FAILURE(open(true));
  ASSERT_NO_FATAL_FAILURE(overview());
  const auto target = [](const Spot& s) {
    return s.object >= 0 && s.code != 0 && s.code / 100 != 4 && s.code != 606;
  };
  const std::vector<Spot> spots = scan([&](const std::vector<Spot>& found) {
    return std::any_of(found.begin(), found.end(), target);
  });
  const auto wall = std::find_if(spots.begin(), spots.end(), target);
  ASSERT_NE(wall, spots.end()) << "no opaque wall in sight";
  h.key("Home");
  ASSERT_TRUE(h.wait_idle());
  // Press on the first cell and move over the wall in steps, holding the button there.
  const std::string w = std::to_string(h.window());
  std::vector<std::string> argv = {
      "xdotool",   "mousemove", "--window", w, std::to_string(kCellX), std::to_string(kCellY[0]),
      "mousedown", "1"};
  for (int i = 1; i <= 12; ++i) {
    for (const std::string& part : {std::string("mousemove"), std::string("--window"), w,
                                    std::to_string(kCellX + (wall->x - kCellX) * i / 12),
                                    std::to_string(kCellY[0] + (wall->y - kCellY[0]) * i / 12),
                                    std::string("sleep"), std::string("0.02")})
      argv.push_back(part);
  }
  const int glows = h.count("trace: wall glow ");
  ASSERT_EQ(h.run_tool(argv).exit_code, 0) << h.diagnostics();
  // Held still over the wall, it glows after 300 ms.
  ASSERT_TRUE(h.wait_for("trace: wall glow ", 10s, glows)) << h.output();
  EXPECT_EQ(last_value(h, "trace: wall glow "), wall->object);
  EXPECT_EQ(last_value(h, "trace: drag points at "), wall->object);
  const int applied = h.count("trace: edit material assigned");
  ASSERT_EQ(h.run_tool({"xdotool", "mouseup", "1"}).exit_code, 0) << h.diagnostics();
  ASSERT_TRUE(h.wait_for("trace: edit material assigned", 10s, applied)) << h.output();
  EXPECT_EQ(last_value(h, "trace: drop target "), wall->object);
  EXPECT_EQ(click_view(wall->x, wall->y), 0) << "the first cell's material";
  quit();
}

TEST_F(MaterialPicker, MarkedMaterialKeepsItsWallsBrightAndDimsTheOthers) {
  REQUIRE_DISPLAY(h);
  ASSERT_NO_FATAL_FAILURE(open(true));
  ASSERT_NO_FATAL_FAILURE(overview());
  ASSERT_NO_FATAL_FAILURE(explode(20));  // floors apart: the walls between them in view
  // An opaque ordinary wall and an opaque wall or slab of another material (slabs keep their
  // texture's colour and dim less; glass does not dim).
  const std::vector<FileWall> walls = file_walls(scene_file(h));
  const auto slab = [&](const Spot& s) {
    return s.object >= 2 && static_cast<size_t>(s.object - 2) < walls.size() &&
           walls[static_cast<size_t>(s.object - 2)].slab;
  };
  const auto opaque = [](const Spot& s) {
    return s.object >= 2 && s.code / 100 != 4 && s.code != 606;
  };
  const auto ordinary = [&](const Spot& s) { return opaque(s) && !slab(s); };
  const std::vector<Spot> spots = scan([&](const std::vector<Spot>& found) {
    for (const Spot& s : found)
      for (const Spot& t : found)
        if (ordinary(s) && opaque(t) && s.code != t.code) return true;
    return false;
  });
  const auto a = std::find_if(spots.begin(), spots.end(), ordinary);
  ASSERT_NE(a, spots.end()) << "no ordinary wall in sight";
  const auto b = std::find_if(spots.begin(), spots.end(),
                              [&](const Spot& s) { return opaque(s) && s.code != a->code; });
  ASSERT_NE(b, spots.end()) << "no second material in sight";

  // A click on a cell marks its material and a second click clears the mark: every wall dark.
  h.key("Home");
  ASSERT_TRUE(h.wait_idle());
  const auto click_cell = [&] {
    const int marks = h.count("trace: highlight material ");
    h.click(kCellX, kCellY[0]);
    EXPECT_TRUE(h.wait_for("trace: highlight material ", 10s, marks)) << h.output();
    return last_value(h, "trace: highlight material ");
  };
  // The scan's last wall may have made concrete current already: then this click clears it.
  if (click_cell() == -1) {
    ASSERT_EQ(click_cell(), 0);
  }
  ASSERT_TRUE(h.wait_idle()) << "the fade ends";
  const Screenshot concrete = h.screenshot();
  EXPECT_EQ(click_cell(), -1) << "a second click clears the mark";
  ASSERT_TRUE(h.wait_idle());
  const Screenshot none = h.screenshot();

  // Marking a wall's material fades that wall up and keeps the other one dark, and back.
  ASSERT_EQ(click_view(a->x, a->y), a->code);
  ASSERT_TRUE(h.wait_idle());
  const Screenshot marked_a = h.screenshot();
  ASSERT_EQ(click_view(b->x, b->y), b->code);
  ASSERT_TRUE(h.wait_idle());
  const Screenshot marked_b = h.screenshot();
  keep_shot(none, "material_marked_none");
  keep_shot(marked_a, "material_marked_a");
  keep_shot(marked_b, "material_marked_b");
  quit();
  ASSERT_FALSE(none.empty() || marked_a.empty() || marked_b.empty() || concrete.empty());

  const double a0 = brightness(none, *a), b0 = brightness(none, *b);
  EXPECT_GT(brightness(marked_a, *a), a0 + 20) << "the marked material's wall is bright";
  EXPECT_NEAR(brightness(marked_a, *b), b0, 6) << "the other wall stays dark";
  if (!slab(*b)) {
    EXPECT_GT(brightness(marked_b, *b), b0 + 20);
  }
  EXPECT_GT(brightness(marked_b, *b), b0 + 3);
  EXPECT_NEAR(brightness(marked_b, *a), a0, 6);
  // The first cell's material (concrete) marked from the column: bright exactly where it is.
  if (a->code == 0) {
    EXPECT_GT(brightness(concrete, *a), a0 + 20);
  } else {
    EXPECT_NEAR(brightness(concrete, *a), a0, 6);
  }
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
  ASSERT_NO_FATAL_FAILURE(add_ground_slab(h, width, height));
  ASSERT_NO_FATAL_FAILURE(open_texture_picker(h, width, height));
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

// The mean of |a - b| over the RGB channels of two PNG files of the same size, or -1.
double png_difference(const std::filesystem::path& a, const std::filesystem::path& b) {
  int widths[2] = {0, 0}, heights[2] = {0, 0};
  unsigned char* pixels[2] = {nullptr, nullptr};
  GLenum internal_format = 0, pixel_format = 0;
  const std::filesystem::path* paths[2] = {&a, &b};
  bool read = true;
  for (int i = 0; i < 2; ++i)
    read = render::read_png(paths[i]->string(), widths[i], heights[i], internal_format,
                            pixel_format, pixels[i]) &&
           read;
  double sum = 0;
  const size_t n = static_cast<size_t>(widths[0]) * static_cast<size_t>(heights[0]);
  const bool same = read && widths[0] == widths[1] && heights[0] == heights[1] && n > 0;
  for (size_t i = 0; same && i < n; ++i)
    for (size_t c = 0; c < 3; ++c) sum += std::abs(pixels[0][i * 4 + c] - pixels[1][i * 4 + c]);
  std::free(pixels[0]);
  std::free(pixels[1]);
  return same ? sum / static_cast<double>(n * 3) : -1;
}

std::filesystem::path thumbnail_file(const WindowHarness& h) {
  std::filesystem::path scene = scene_file(h);
  return scene.replace_extension(".png");
}

TEST_F(MaterialPicker, ClosingInTheExplodedViewSavesTheBuildingAsModelled) {
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(h.start()) << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  quit();
  const std::filesystem::path modelled = h.data_home() / "modelled.png";
  std::filesystem::copy_file(thumbnail_file(h), modelled);

  ASSERT_NO_FATAL_FAILURE(open(true));
  ASSERT_NO_FATAL_FAILURE(explode(20));
  const Screenshot exploded = h.screenshot();
  keep_shot(exploded, "material_exploded");
  quit();
  // Same camera, same building: the picture is the one saved before, not the spread view.
  const double difference = png_difference(modelled, thumbnail_file(h));
  EXPECT_GE(difference, 0);
  EXPECT_LT(difference, 2.0);
}

TEST_F(MaterialPicker, QuittingInTheMaterialViewKeepsTheFloorPlanShown) {
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(h.start()) << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  quit();
  // The project gets a floor plan with its picture.
  const std::filesystem::path scene = scene_file(h);
  std::string text = read_text(scene);
  const size_t end = text.rfind("</scene>");
  ASSERT_NE(end, std::string::npos);
  text.insert(text.rfind('\n', end) + 1,
              "\t\t<floorplan>\n\t\t\t<visible> 1 </visible>\n"
              "\t\t\t<dimension> 10 0.01 10 </dimension>\n\t\t\t<rotation> 0 0 0 </rotation>\n"
              "\t\t\t<translation> 0 0 0 </translation>\n\t\t</floorplan>\n");
  {
    std::ofstream out(scene, std::ios::binary | std::ios::trunc);
    out << text;
  }
  std::filesystem::path picture = scene;
  picture.replace_extension();
  std::filesystem::copy_file(h.user_folder() / "project_add.png", picture.string() + "f.png");

  // An edit (a new ground slab) leaves the scene to be saved; the material view hides the plan.
  ASSERT_TRUE(h.start()) << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  ASSERT_TRUE(h.window_size(width, height));
  ASSERT_NO_FATAL_FAILURE(add_ground_slab(h, width, height));
  h.click(kMaterialsX, kToolbarY);
  ASSERT_TRUE(h.wait_for("trace: state 1")) << h.output();
  ASSERT_TRUE(h.wait_idle());
  quit();
  const std::string saved = read_text(scene);
  EXPECT_NE(saved.find("<floorplan>\n\t\t\t<visible> 1 </visible>"), std::string::npos)
      << saved.substr(saved.find("<floorplan>"), 60);
}

// The texture picker follows the selection: a slab's texture is its current cell, an ordinary
// wall or no selection has none.
TEST(TexturePicker, CurrentCellFollowsTheSelection) {
  WindowHarness h;
  REQUIRE_DISPLAY(h);
  ASSERT_TRUE(h.start()) << h.errors();
  ASSERT_TRUE(h.wait_ready()) << h.output();
  int width = 0, height = 0;
  ASSERT_TRUE(h.window_size(width, height));
  const std::vector<FileWall> walls = file_walls(scene_file(h));
  right_button(h, width, 0);  // zoom out to the whole building, wherever the camera starts
  ASSERT_TRUE(h.wait_idle());
  ASSERT_NO_FATAL_FAILURE(add_ground_slab(h, width, height));
  ASSERT_NO_FATAL_FAILURE(open_texture_picker(h, width, height));
  const long first = last_value(h, "trace: texture current ");
  EXPECT_GE(first, 0) << "the new slab's texture";
  const Screenshot opened = h.screenshot();

  // The current cell is drawn on a lighter ground: the panel's left margin beside cell i (the
  // panel is translucent, so only pictures with the same scene behind are compared).
  const auto ground = [](const Screenshot& shot, int cell) {
    return shot.mean_brightness(4, 11 + 152 * cell + 20, 20, 11 + 152 * cell + 130);
  };
  const int currents = h.count("trace: texture current ");
  h.click(82, 2 * 152 + 22 + 54);  // the third texture
  ASSERT_TRUE(h.wait_for("trace: edit texture assigned")) << h.output();
  ASSERT_TRUE(h.wait_for("trace: texture current ", 10s, currents));
  EXPECT_EQ(last_value(h, "trace: texture current "), 2);
  ASSERT_TRUE(h.wait_idle());
  const Screenshot third = h.screenshot();
  keep_shot(third, "texture_current_third");
  if (first != 2 && first < 6) {
    EXPECT_GT(ground(third, 2), ground(opened, 2) + 10) << "the third cell is lit";
    EXPECT_LT(ground(third, first), ground(opened, first) - 10) << "the first one is not";
  }

  // Clicks on the view change the selection: each names the object it selected.
  const auto select_at = [&](int x, int y) {
    const int selections = h.count("trace: select object ");
    const int before = h.count("trace: texture current ");
    h.click(x, y);
    if (!h.wait_for("trace: select object ", 10s, selections)) return -2L;
    EXPECT_TRUE(h.wait_for("trace: texture current ", 10s, before)) << h.output();
    return last_value(h, "trace: select object ");
  };
  bool nothing = false, slab = false, ordinary = false;
  // Rows in the order most likely to meet a roof, a facade and the sky first.
  for (int row : {3, 5, 0, 4, 2, 6, 1}) {
    for (int column = 0; column < 5 && !(nothing && slab && ordinary); ++column) {
      const long object =
          select_at(240 + (width - 300) * column / 4, 60 + (height - 160) * row / 6);
      ASSERT_NE(object, -2) << h.output();
      const long current = last_value(h, "trace: texture current ");
      if (object < 2 || object - 2 >= static_cast<long>(walls.size())) {
        if (object >= static_cast<long>(0xffffff)) {
          nothing = true;
          EXPECT_EQ(current, -1) << "nothing selected, no current texture";
          ASSERT_TRUE(h.wait_idle());
          keep_shot(h.screenshot(), "texture_current_none");
        }
        continue;
      }
      const FileWall& wall = walls[static_cast<size_t>(object - 2)];
      (wall.slab ? slab : ordinary) = true;
      EXPECT_EQ(current, wall.slab ? wall.texture : -1) << "object " << object;
    }
  }
  EXPECT_TRUE(nothing && slab && ordinary)
      << "found: nothing " << nothing << ", a slab " << slab << ", a wall " << ordinary;
  h.key_down("q");
  EXPECT_EQ(h.wait_exit(), 0);
}

}  // namespace
}  // namespace korvane::test

/*
 * Drives the material picker and the texture picker with plain mouse calls and checks what they
 * report to their owner. Each fixture gives its picker callbacks that append a line of text to a
 * log, so a test compares what was reported and in which order. Delays, flights and button repeats
 * go through the context's timer hook into a queue that moves only when a test runs it, so no test
 * waits for real time. The last test needs a GL context instead, because it loads cell pictures as
 * textures.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "render/image.h"
#include "ui/material_picker.h"
#include "ui/texture_picker.h"
#include "ui_gl_test.h"

namespace korvane::ui {
namespace {

// Window rows count from the top, while the picker buttons keep a fixed distance from the bottom
// edge, so button rows are written as kHeight minus that distance.
constexpr int kHeight = 800;

// One-shot timers that the test runs by hand, in the order they were started.
struct FakeTimers {
  // Delay in milliseconds and callback, oldest first. The delay is kept for tests to check; run()
  // ignores it and goes by starting order alone.
  std::deque<std::pair<int, std::function<void()>>> pending;
  // Runs the timers due now, then those they start, up to `limit` calls.
  int run(int limit = 1000) {
    int calls = 0;
    // The limit matters for a held button: its repeat starts a new timer on every call, so the
    // queue would never run empty.
    while (!pending.empty() && calls < limit) {
      // Taken off the queue before the call, so a timer the callback starts joins the end and the
      // running one no longer counts as pending.
      auto fn = std::move(pending.front().second);
      pending.pop_front();
      fn();
      ++calls;
    }
    return calls;
  }
  void hook(WidgetContext& context) {
    // The hook keeps a pointer to this object, so the timers must stay in place for as long as the
    // context can start one.
    context.start_timer = [this](int ms, std::function<void()> fn) {
      pending.emplace_back(ms, std::move(fn));
    };
  }
};

MaterialCatalogue catalogue() {
  MaterialCatalogue c;
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_TRUE(
      c.load_materials_from_buffer("<materials><group id=\"0\">"
                                   "<material id=\"0\"><description>Concrete</description>"
                                   "<file_name>materials/concrete.png</file_name></material>"
                                   "<material id=\"1\"><description>Soil</description>"
                                   "<selectable>0</selectable></material>"
                                   "<material id=\"2\"><description>Brick</description></material>"
                                   "</group><group id=\"1\">"
                                   "<material id=\"0\"><selectable>0</selectable></material>"
                                   "<material id=\"1\"><description>Glass</description></material>"
                                   "</group></materials>")
          .ok());
  return c;
}

TEST(MaterialCells, OneCellPerSelectableMaterialWithItsCode) {
  // The codes join group and material: material 1 of group 1 becomes 1 * 100 + 1 = 101, while
  // group 0 keeps its plain numbers 0 and 2.
  const std::vector<MaterialCell> cells = material_cells(catalogue(), "/res/");
  std::vector<int32_t> ids;
  for (const MaterialCell& c : cells) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 2, 101})) << "materials not selectable get no cell";
  EXPECT_EQ(cells[0].name, "Concrete");
  EXPECT_EQ(cells[0].picture, "/res/materials/concrete.png");
  EXPECT_TRUE(material_cells(MaterialCatalogue{}, "/res/").empty());
}

class MaterialPickerTest : public ::testing::Test {
 protected:
  MaterialPickerTest() {
    context.window_width = 1024;
    context.window_height = kHeight;
    timers.hook(context);
    MaterialPickerCallbacks c;
    c.select = [this](int32_t id) { log.push_back("select " + std::to_string(id)); };
    // The test decides what lies under the pointer by setting target; left at kNoIndex, a drop
    // meets no object.
    c.pick = [this](int x, int y) {
      log.push_back("pick " + std::to_string(x) + " " + std::to_string(y));
      return target;
    };
    // Only counted, not logged, so the exact log comparisons do not depend on how often a drag
    // looks for a wall.
    c.point = [this](int, int) { ++pointed; };
    c.apply = [this](uint32_t object, int32_t id) {
      log.push_back("apply " + std::to_string(object) + " " + std::to_string(id));
    };
    c.explode = [this] { log.push_back("explode"); };
    c.implode = [this] { log.push_back("implode"); };
    c.close = [this] { log.push_back("close"); };
    picker = std::make_unique<MaterialControllerGL>(context, material_cells(catalogue(), ""),
                                                    std::move(c));
  }

  // Window row (from the top) in the middle of cell i's picture.
  static int cell_row(int i) { return i * (kMaterialCellHeight + kCellGap) + kCellGap + 60; }

  // A failed ASSERT here leaves only this helper, and the test itself goes on.
  void click(int x, int y) {
    ASSERT_TRUE(picker->hit(x, y));
    picker->mouse(0, 0, x, y);
    picker->mouse(0, 1, x, y);
  }
  // Presses on cell i, drags out of the column to (x, y) and lets the take-off end.
  void drag_out(int i, int x, int y) {
    picker->mouse(0, 0, 60, cell_row(i));
    // The first move is purely sideways, since a vertical one would scroll the column instead of
    // lifting the picture.
    picker->motion(100, cell_row(i));
    picker->motion(x, y);
    timers.run();
  }

  WidgetContext context;
  FakeTimers timers;
  std::vector<std::string> log;
  uint32_t target = kNoIndex;
  int pointed = 0;
  // Declared last and so destroyed first, while the context, timers and log its callbacks refer to
  // still exist.
  std::unique_ptr<MaterialControllerGL> picker;
};

TEST_F(MaterialPickerTest, ClickingTheCurrentMaterialTogglesItOffAndOn) {
  // Cell 1 holds material 2, because the material that is not selectable takes no cell; cell 2
  // holds 101.
  click(60, cell_row(1));
  EXPECT_EQ(picker->current(), 2);
  click(60, cell_row(1));
  EXPECT_EQ(picker->current(), -1);
  click(60, cell_row(1));
  click(60, cell_row(2));
  click(60, cell_row(5));  // below the last cell: nothing
  EXPECT_EQ(log, (std::vector<std::string>{"select 2", "select -1", "select 2", "select 101"}));
  EXPECT_EQ(picker->current(), 101);
}

TEST_F(MaterialPickerTest, SetCurrentFromTheSceneHighlightsOnlyMaterialsWithACell) {
  // The picker's current() is a material code, that of its cells an index: code 101 sits in cell
  // 2.
  picker->set_current(101);
  EXPECT_EQ(picker->cells().current(), 2);
  picker->set_current(1);  // not selectable: no cell shows it
  EXPECT_EQ(picker->cells().current(), -1);
  EXPECT_EQ(picker->current(), -1);
  EXPECT_TRUE(log.empty()) << "a highlight from outside reports nothing back";
}

TEST_F(MaterialPickerTest, MaterialDroppedOnAWallIsAppliedAfterItsAnimation) {
  target = 7;
  drag_out(2, 500, 300);
  ASSERT_TRUE(picker->floating().visible);
  EXPECT_FLOAT_EQ(picker->floating().x, 500);
  EXPECT_FLOAT_EQ(picker->floating().y, 300);
  EXPECT_GT(pointed, 0) << "the wall under the pointer is looked for while dragging";
  picker->motion(520, 310);
  picker->mouse(0, 1, 520, 310);
  EXPECT_EQ(log, (std::vector<std::string>{"pick 520 310"})) << "applied only when it has landed";
  // The exact count also shows that the take-off left no timer behind: each call here is a step of
  // the landing.
  EXPECT_EQ(timers.run(), kFlightSteps);
  EXPECT_EQ(log, (std::vector<std::string>{"pick 520 310", "apply 7 101"}));
  EXPECT_FALSE(picker->floating().visible);
}

TEST_F(MaterialPickerTest, DropOnEmptySpaceFliesBackAndAppliesNothing) {
  drag_out(0, 700, 200);
  picker->mouse(0, 1, 700, 200);
  ASSERT_EQ(picker->floating().flight, MaterialControllerGL::Floating::kBack);
  timers.run();
  EXPECT_EQ(log, (std::vector<std::string>{"pick 700 200"}));
  EXPECT_FALSE(picker->floating().visible);
}

TEST_F(MaterialPickerTest, BackInTheColumnThePictureReturnsToItsSlot) {
  drag_out(1, 400, 400);
  ASSERT_TRUE(picker->floating().visible);
  // The way back starts with this move into the column, before the button is released.
  picker->motion(80, 400);
  EXPECT_EQ(picker->floating().flight, MaterialControllerGL::Floating::kBack);
  timers.run();
  EXPECT_FALSE(picker->floating().visible);
  picker->mouse(0, 1, 80, 400);
  EXPECT_TRUE(log.empty()) << "released in the column: no pick, no apply, no click";
  timers.run();
}

TEST_F(MaterialPickerTest, ADragInsideTheColumnScrollsAndClicksNothing) {
  // Changed after the picker was built, so the picker has to read the height from the shared
  // context when it scrolls.
  context.window_height = 300;  // three cells of 164 do not fit
  picker->mouse(0, 0, 60, 250);
  picker->motion(60, 200);
  picker->motion(60, 150);
  picker->mouse(0, 1, 60, 150);
  // The pointer rose from 250 to 150, one pixel of scroll for each pixel moved. Three cells need 3
  // * 164 = 492 pixels against 300, so 100 is still short of the end.
  EXPECT_EQ(picker->cells().offset(), 100);
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(picker->floating().visible);
}

TEST_F(MaterialPickerTest, ExplodeRepeatsWhileHeldAndCloseCloses) {
  // The buttons stand right of the column, their lower edges 7, 46 and 85 pixels above the
  // window's bottom: close, implode, explode. The extra 16 moves the pointer inside the button.
  const int x = kBrowserWidth + 7 + 16;
  picker->hit(x, kHeight - 85 - 16);
  picker->mouse(0, 0, x, kHeight - 85 - 16);
  EXPECT_EQ(log, (std::vector<std::string>{"explode"})) << "a step at the press";
  timers.run(5);  // the 350 ms delay, then four 20 ms repeats
  // One step from the press and five from the timers.
  EXPECT_EQ(log.size(), 6u);
  ASSERT_EQ(timers.pending.size(), 1u);
  EXPECT_EQ(timers.pending.front().first, kPickerRepeatInterval);
  picker->mouse(0, 1, x, kHeight - 85 - 16);
  // The repeat that was still waiting runs here and must neither report a step nor start another
  // timer.
  timers.run();
  EXPECT_EQ(log.size(), 6u) << "the release stops the repeat";
  click(x, kHeight - 46 - 16);
  click(x, kHeight - 7 - 16);
  EXPECT_EQ(log.back(), "close");
  EXPECT_EQ(log[log.size() - 2], "implode");
  EXPECT_FALSE(picker->hit(x, kHeight - 130)) << "above the buttons is the scene";
}

class TexturePickerTest : public ::testing::Test {
 protected:
  TexturePickerTest() {
    context.window_height = kHeight;
    timers.hook(context);
    TexturePickerCallbacks c;
    c.assign = [this](int32_t id) { log.push_back("assign " + std::to_string(id)); };
    c.larger = [this] { log.push_back("larger"); };
    c.smaller = [this] { log.push_back("smaller"); };
    c.close = [this] { log.push_back("close"); };
    picker =
        std::make_unique<TextureControllerGL>(context, std::vector<int32_t>{0, 5, 2}, std::move(c));
  }
  void click(int x, int y) {
    ASSERT_TRUE(picker->hit(x, y));
    picker->mouse(0, 0, x, y);
    picker->mouse(0, 1, x, y);
  }

  WidgetContext context;
  FakeTimers timers;
  std::vector<std::string> log;
  std::unique_ptr<TextureControllerGL> picker;
};

TEST_F(TexturePickerTest, ClicksAssignTheCellsTextureOrNone) {
  // Cells follow the order of the list {0, 5, 2}, so row 1 is texture 5 and row 3 lies past the
  // last cell, which assigns -1.
  click(60, 1 * kCellPitch + 60);
  EXPECT_EQ(picker->current(), 5);
  click(60, 1 * kCellPitch + 60);  // again: assigned again, never cleared
  click(60, 3 * kCellPitch + 60);  // the empty part of the column
  EXPECT_EQ(log, (std::vector<std::string>{"assign 5", "assign 5", "assign -1"}));
  picker->set_current(2);
  EXPECT_EQ(picker->cells().current(), 2);
  // 9 is not in the list, so the highlight is cleared.
  picker->set_current(9);
  EXPECT_EQ(picker->current(), -1);
}

TEST_F(TexturePickerTest, LargerAndSmallerRepeatWhileHeld) {
  const int x = kBrowserWidth + 7 + 16;
  picker->mouse(0, 0, x, kHeight - 46 - 16);
  // One step at the press and three from the timers make the four "smaller" entries.
  timers.run(3);
  picker->mouse(0, 1, x, kHeight - 46 - 16);
  timers.run();
  click(x, kHeight - 85 - 16);
  // Draining the queue after a short click shows that it leaves no repeat running.
  timers.run();
  EXPECT_EQ(log, (std::vector<std::string>{"smaller", "smaller", "smaller", "smaller", "larger"}));
}

// Cell pictures through a real context: at most 120 x 120 shows, 128 x 128 is empty.
class MaterialPictureGL : public test::InterfaceGLTest {};

TEST_F(MaterialPictureGL, PicturesLargerThan120AreEmpty) {
  // The process number keeps test runs going on at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("korvane_pictures_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // The limit itself, a size above it and one below.
  for (const int size : {120, 128, 100}) {
    std::vector<unsigned char> rgba(static_cast<size_t>(size * size * 4), 180);
    const std::string path = (folder / (std::to_string(size) + ".png")).string();
    ASSERT_TRUE(render::write_png(path, size, size, rgba.data()));
    const GLuint texture = load_material_picture(path);
    EXPECT_EQ(texture != 0, size <= 120) << size;
    // The caller owns the texture it gets back; 0 means there is none to delete.
    if (texture != 0) glDeleteTextures(1, &texture);
  }
  EXPECT_EQ(load_material_picture((folder / "missing.png").string()), 0u);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace korvane::ui

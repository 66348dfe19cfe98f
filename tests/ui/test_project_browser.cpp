#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/project_browser.h"

namespace korvane::ui {
namespace {

constexpr int kHeight = 800;

class ProjectBrowserTest : public testing::Test {
 protected:
  ProjectBrowserTest() {
    context.window_width = 1024;
    context.window_height = kHeight;
    ProjectBrowserCallbacks c;
    c.open = [this](int i) { log.push_back("open " + std::to_string(i)); };
    c.create = [this] { log.push_back("create"); };
    c.remove = [this](int i) { log.push_back("remove " + std::to_string(i)); };
    c.copy = [this](int i) { log.push_back("copy " + std::to_string(i)); };
    c.reorder = [this](int f, int t) {
      log.push_back("reorder " + std::to_string(f) + " " + std::to_string(t));
    };
    c.close = [this] { log.push_back("close"); };
    browser = std::make_unique<ProjectControllerGL>(context, "", std::move(c));
    browser->set_items({{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}}, 1);
  }

  // Window row (from the top) in the middle of cell i's picture.
  static int cell_row(int i) { return i * kCellPitch + kCellGap + 40; }

  void click(int x, int y) {
    ASSERT_TRUE(browser->hit(x, y));
    browser->mouse(0, 0, x, y);
    browser->mouse(0, 1, x, y);
  }
  // The panel's buttons: delete at 124, copy at 85, reorder at 46, close at 7 from the bottom.
  void press_button(int from_bottom) { click(kBrowserWidth + 7 + 16, kHeight - from_bottom - 17); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const CellItem& item : browser->items()) out.push_back(item.name);
    return out;
  }

  WidgetContext context;
  std::vector<std::string> log;
  std::unique_ptr<ProjectControllerGL> browser;
};

TEST_F(ProjectBrowserTest, ClicksOpenAndCreate) {
  EXPECT_EQ(browser->cells().current(), 2);
  click(60, cell_row(3));
  click(60, cell_row(0));
  EXPECT_EQ(log, (std::vector<std::string>{"open 2", "create"}));
  EXPECT_EQ(browser->cells().current(), 3);
}

TEST_F(ProjectBrowserTest, ModesActOnceAndTheNewCellIgnoresThem) {
  press_button(85);  // copy
  ASSERT_EQ(browser->mode(), ProjectControllerGL::kCopy);
  click(60, cell_row(0));
  EXPECT_TRUE(log.empty()) << "in copy mode the new cell does nothing";
  click(60, cell_row(2));
  EXPECT_EQ(browser->mode(), ProjectControllerGL::kNormal);
  press_button(124);  // delete
  click(60, cell_row(4));
  press_button(124);  // delete off again
  click(60, cell_row(1));
  press_button(7);
  EXPECT_EQ(log, (std::vector<std::string>{"copy 1", "remove 3", "open 0", "close"}));
}

TEST_F(ProjectBrowserTest, ReorderDragNeverPassesTheNewCell) {
  press_button(46);
  ASSERT_EQ(browser->mode(), ProjectControllerGL::kReorder);
  browser->hit(60, cell_row(3));
  browser->mouse(0, 0, 60, cell_row(3));
  browser->motion(60, cell_row(2));
  browser->motion(60, cell_row(0));  // onto the "new" cell
  browser->mouse(0, 1, 60, cell_row(0));
  EXPECT_EQ(names(), (std::vector<std::string>{"c", "a", "b", "d"}));
  EXPECT_EQ(log, (std::vector<std::string>{"reorder 2 1", "reorder 1 0"}));
  EXPECT_EQ(browser->cells().current(), 3) << "the highlight stays on b";
}

TEST_F(ProjectBrowserTest, WheelAndKeysScrollOnlyWhenTheCellsDoNotFit) {
  browser->mouse(4, 0, 60, 100);
  EXPECT_EQ(browser->cells().offset(), 0);
  std::vector<CellItem> many(9, CellItem{"x", ""});
  browser->set_items(many, -1);  // 10 cells, 1520 pixels
  browser->mouse(4, 0, 60, 100);
  EXPECT_EQ(browser->cells().offset(), 20);
  browser->key_down(7);  // End
  EXPECT_EQ(browser->cells().offset(), 1520 - kHeight);
  browser->key_down(6);  // Home
  EXPECT_EQ(browser->cells().offset(), 0);
}

TEST_F(ProjectBrowserTest, HitsThePanelAndItsButtonStripOnly) {
  EXPECT_TRUE(browser->hit(0, 10));
  EXPECT_TRUE(browser->hit(200, kHeight - 100));
  EXPECT_FALSE(browser->hit(200, kHeight - 170)) << "above the buttons";
  EXPECT_FALSE(browser->hit(216, kHeight - 10));
}

}  // namespace
}  // namespace korvane::ui

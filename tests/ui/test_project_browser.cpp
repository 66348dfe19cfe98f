/*
 * Drives the project browser, and in the last test the snapshot browser, with made-up mouse, key
 * and timer input, then checks the callbacks, item order, highlight and scroll offset that result.
 * The fixture plays the main loop: browser callbacks append to a log, and timers wait in a list
 * until a test runs them, so no real time passes. Cell 0 is the "new" cell, so item i sits in cell
 * i + 1: clicks, current() and dragged() count cells, while callbacks and names() count items.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/project_browser.h"

namespace korvane::ui {
namespace {

// Five cells of 152 pixels (760) fit in this height and ten (1520) do not, which the scrolling
// tests depend on.
constexpr int kHeight = 800;

class ProjectBrowserTest : public testing::Test {
 protected:
  ProjectBrowserTest() {
    context.window_width = 1024;
    context.window_height = kHeight;
    // The timer is only queued, with its delay kept but not used; run_timers() decides when it
    // fires.
    context.start_timer = [this](int ms, std::function<void()> fn) {
      timers.push_back({ms, std::move(fn)});
    };
    ProjectBrowserCallbacks c;
    c.open = [this](int i) { log.push_back("open " + std::to_string(i)); };
    c.create = [this] { log.push_back("create"); };
    c.remove = [this](int i) { log.push_back("remove " + std::to_string(i)); };
    c.copy = [this](int i) { log.push_back("copy " + std::to_string(i)); };
    c.reorder = [this](int f, int t) {
      log.push_back("reorder " + std::to_string(f) + " " + std::to_string(t));
    };
    c.close = [this] { log.push_back("close"); };
    c.rename = [this](int i, const std::string& name) {
      log.push_back("rename " + std::to_string(i) + " " + name);
    };
    browser = std::make_unique<ProjectControllerGL>(context, "", std::move(c));
    // Item 1, "b", is highlighted, which is cell 2.
    browser->set_items({{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}}, 1);
  }

  // Window row (from the top) in the middle of cell i's picture.
  static int cell_row(int i) { return i * kCellPitch + kCellGap + 40; }

  // A failed ASSERT here returns from click() alone, so the calling test carries on without the
  // press and release.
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

  // Window row (from the top) in the middle of cell i's name strip.
  static int name_row(int i) { return i * kCellPitch + kCellGap + kCellHeight - 10; }
  void type(const std::string& text) {
    // The unsigned type keeps a Latin-1 byte such as 0xfc at 252; as a signed char it would reach
    // key() as a negative number.
    for (unsigned char c : text) EXPECT_TRUE(browser->key(c));
  }
  // Runs the timers that are due, as the main loop would; how many ran.
  int run_timers() {
    // The list is moved out first because a callback may start a new timer. That one lands in the
    // emptied list and waits for the next call, so one call is exactly one round.
    auto due = std::move(timers);
    timers.clear();
    for (auto& t : due) t.second();
    return static_cast<int>(due.size());
  }

  WidgetContext context;
  std::vector<std::pair<int, std::function<void()>>> timers;
  std::vector<std::string> log;
  // Declared last and so destroyed first, while the log and timer list that its callbacks write to
  // still exist.
  std::unique_ptr<ProjectControllerGL> browser;
};

// Opening cell 3 reports item 2 and moves the highlight there; creating leaves the highlight where
// it was.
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
  // This click still copies, so the ignored click on the new cell did not use up the copy mode.
  click(60, cell_row(2));
  EXPECT_EQ(browser->mode(), ProjectControllerGL::kNormal);
  press_button(124);  // delete
  click(60, cell_row(4));
  EXPECT_EQ(browser->mode(), ProjectControllerGL::kNormal) << "one click, one delete";
  click(60, cell_row(1));
  press_button(7);
  EXPECT_EQ(log, (std::vector<std::string>{"copy 1", "remove 3", "open 0", "close"}));
}

// Each step of the drag is reported at once, with indices that already include the step before.
// Dragging c to cell 2 gives a c b d ("reorder 2 1"); the move onto cell 0 is held at cell 1 and
// gives c a b d ("reorder 1 0"). The first step pushes b from cell 2 to cell 3.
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
  // Button 4 is a wheel step, worth 20 pixels once the list is taller than the window.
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

TEST_F(ProjectBrowserTest, RenameThroughTheNameField) {
  EXPECT_FALSE(browser->key('x')) << "no field open: keys are not taken";
  click(60, name_row(2));
  ASSERT_TRUE(browser->rename().active());
  EXPECT_TRUE(log.empty()) << "a click on the name opens nothing else";
  // The caret starts behind the old name, so Backspace removes the "b".
  type("\b \xfc");  // Backspace, then " " and u-umlaut as a Latin-1 key
  type("\r");
  EXPECT_FALSE(browser->rename().active());
  EXPECT_EQ(names()[1], "\xc3\xbc") << "trimmed and stored as UTF-8";

  click(60, name_row(3));
  type("zz\x1b");  // Escape
  EXPECT_EQ(names()[2], "c");
  click(60, name_row(4));
  type("!");
  browser->press_elsewhere();  // a press outside the panel keeps what was typed
  click(60, name_row(1));
  click(60, cell_row(3));  // a press in the panel closes the field, unchanged
  // The Escape on item 2 and the untouched field on item 0 leave no rename entry, and the press
  // that closed the last field also opened item 2.
  EXPECT_EQ(log, (std::vector<std::string>{"rename 1 \xc3\xbc", "rename 3 d!", "open 2"}));
}

TEST_F(ProjectBrowserTest, ArrowKeysMoveTheCaretWhileRenaming) {
  click(60, name_row(1));
  browser->key_down(6);  // Home
  type("x");
  browser->key_down(7);  // End
  type("y\r");
  EXPECT_EQ(names()[0], "xay");
  EXPECT_EQ(browser->cells().offset(), 0) << "the keys did not scroll";
}

// Holding the pointer in the bottom zone scrolls one step per timer round, up to 1672 - 800 = 872
// pixels, and the dragged cell keeps changing places meanwhile.
TEST_F(ProjectBrowserTest, DraggingNearTheBottomEdgeScrollsAndKeepsReordering) {
  std::vector<CellItem> many;
  for (char c = 'a'; c <= 'j'; ++c) many.push_back({std::string(1, c), ""});
  browser->set_items(many, -1);  // 11 cells, 1672 pixels
  press_button(46);
  browser->mouse(0, 0, 60, cell_row(1));
  browser->motion(60, cell_row(2));
  browser->motion(60, kHeight - 10);  // into the bottom zone
  EXPECT_EQ(browser->auto_scroll(), kScrollToEnd);
  const int before = browser->cells().offset();
  run_timers();
  EXPECT_EQ(browser->cells().offset(), before + kAutoScrollStep);
  // The limit of 100 rounds makes a list that stops scrolling fail the next check instead of
  // hanging the test.
  for (int i = 0; i < 100 && browser->cells().offset() < browser->cells().max_offset(); ++i)
    run_timers();
  EXPECT_EQ(browser->cells().offset(), browser->cells().max_offset());
  EXPECT_EQ(browser->dragged(), browser->cells().cell_at(kHeight - 10))
      << "the dragged cell follows the pointer's slot as the list scrolls";
  browser->motion(60, kHeight / 2);
  EXPECT_EQ(browser->auto_scroll(), kNoAutoScroll);
  run_timers();
  // Read after one more round, so that a scroll timer queued before the pointer left the zone has
  // already run.
  const int held = browser->cells().offset();
  for (int i = 0; i < 5; ++i) run_timers();  // the reorder button keeps blinking
  EXPECT_EQ(browser->cells().offset(), held) << "left the zone: no more scrolling";
  // Taken before the release, since that ends the drag.
  const int dropped = browser->dragged();
  browser->mouse(0, 1, 60, kHeight / 2);
  EXPECT_EQ(names()[static_cast<size_t>(dropped - 1)], "a");
  // No timer has run since the drop, so the full number of glide steps is still left.
  EXPECT_EQ(browser->cells().steps_left(dropped), kDropSteps);
  for (int i = 0; i < 10; ++i) run_timers();
  EXPECT_FALSE(browser->cells().animating());
  EXPECT_EQ(browser->cells().displacement(dropped), 0);
}

TEST_F(ProjectBrowserTest, InsertedAndRemovedItemsGlideAndKeepTheHighlight) {
  browser->insert_item(0, {"new", ""});
  EXPECT_EQ(names(), (std::vector<std::string>{"new", "a", "b", "c", "d"}));
  EXPECT_EQ(browser->cells().current(), 3) << "still on b";
  // Cell 2 now holds a, which came from cell 1, so its glide starts one whole pitch away.
  EXPECT_EQ(browser->cells().displacement(2), kCellPitch);
  browser->remove_item(2);  // b, the highlighted one
  EXPECT_EQ(browser->cells().current(), -1);
  // The condition does the work: rounds run until no timer is waiting, with 30 as the limit if the
  // glide never ends.
  for (int i = 0; i < 30 && run_timers() > 0; ++i) {
  }
  EXPECT_FALSE(browser->cells().animating());
  EXPECT_EQ(names(), (std::vector<std::string>{"new", "a", "c", "d"}));
}

TEST(SnapshotBrowser, NoCopyModeAndItsOwnButtonStrip) {
  WidgetContext context;
  context.window_height = kHeight;
  std::vector<std::string> log;
  BrowserCallbacks c;
  // Set although this browser has no copy mode, so that a copy would show up in the log.
  c.copy = [&](int i) { log.push_back("copy " + std::to_string(i)); };
  c.remove = [&](int i) { log.push_back("remove " + std::to_string(i)); };
  SnapshotControllerGL browser(context, "", std::move(c));
  browser.set_items({{"<unnamed>", ""}, {"<unnamed> (1)", ""}}, 0);
  EXPECT_TRUE(browser.hit(200, kHeight - 100));
  // In the project browser this height falls on the delete button, which starts at 124 from the
  // bottom.
  EXPECT_FALSE(browser.hit(200, kHeight - 130)) << "above its three buttons";
  EXPECT_FALSE(browser.hit(210, kHeight - 10));
  // Where the project browser has its copy button, this one has its delete button.
  browser.mouse(0, 0, kBrowserWidth + 7 + 16, kHeight - 85 - 17);
  browser.mouse(0, 1, kBrowserWidth + 7 + 16, kHeight - 85 - 17);
  EXPECT_EQ(browser.mode(), CellBrowserGL::kDelete);
  // Cell 2 is item 1, as the "new" cell comes first here too.
  browser.mouse(0, 0, 60, 2 * kCellPitch + kCellGap + 40);
  browser.mouse(0, 1, 60, 2 * kCellPitch + kCellGap + 40);
  EXPECT_EQ(log, (std::vector<std::string>{"remove 1"}));
}

}  // namespace
}  // namespace korvane::ui

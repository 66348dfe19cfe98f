// Buttons and the toolbar without a window: layout, hit tests, commands,
// auto-repeat and blinking, with timers run from a simulated clock.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "ui/button.h"
#include "ui/toolbar.h"

namespace korvane::ui {
namespace {

// Timers on a simulated clock in milliseconds.
struct Clock {
  int now = 0;
  int next_id = 0;
  // The running number makes keys unique and lets timers due at the same moment run in the order
  // they were started.
  std::multimap<std::pair<int, int>, std::function<void()>> pending;  // (due, order)

  void start(int ms, std::function<void()> fn) {
    pending.emplace(std::make_pair(now + ms, next_id++), std::move(fn));
  }
  // Runs every timer due up to `until`.
  void advance_to(int until) {
    // The first entry is looked up anew each time round, so a timer started by a running function
    // is also run if it falls due by the limit. One that restarts itself with a delay of 0 would
    // keep this loop going for ever.
    while (!pending.empty() && pending.begin()->first.first <= until) {
      auto it = pending.begin();
      // The clock stands at the timer's own due time while it runs, so a chain keeps its spacing:
      // a function run at 350 that asks for 40 ms is due at 390, even when advancing straight to
      // 1000.
      now = it->first.first;
      // Moved out and erased before the call, because the function may add to the map itself.
      auto fn = std::move(it->second);
      pending.erase(it);
      fn();
    }
    now = until;
  }
};

// Members outlive the toolbars and buttons, which are locals of the tests and work on this
// context.
struct ToolbarTest : ::testing::Test {
  Clock clock;
  WidgetContext context;
  int redraws = 0;

  void SetUp() override {
    context.window_width = 1280;
    context.window_height = 800;
    context.start_timer = [this](int ms, std::function<void()> fn) {
      clock.start(ms, std::move(fn));
    };
    context.redraw = [this] { ++redraws; };
  }
  // Window coordinates (from the top) of a button's middle.
  static std::pair<int, int> middle(const Button& b, int window_height) {
    // Buttons measure y from the window's bottom edge and the mouse from the top. For a button at
    // x 7, y 754, 39 wide and 46 high, the middle is (26, 800 - 777 - 1 = 22).
    return {b.x + b.width / 2, window_height - (b.y + b.height / 2) - 1};
  }
  // The button number is the mouse button: 0 is left, 2 is right. A failed hit leaves only this
  // helper, not the test.
  void click(Toolbar& t, const Button& b, int button = 0) {
    const auto [x, y] = middle(b, context.window_height);
    ASSERT_TRUE(t.hit(x, y));
    t.mouse(button, 0, x, y);
    t.mouse(button, 1, x, y);
  }
};

TEST_F(ToolbarTest, GroupsAreLaidOutFromBothEdgesAndTheRightOneKeepsItsPlaceWhenNarrow) {
  Toolbar t(context);
  const int left5 = t.add_button(24, 228, false, 5, false, nullptr);
  // The right group counts its own indices from 0, so kRightGroupId must be added to find one of
  // its buttons.
  const int right0 = t.add_button(8, 216, true, 0, false, [] {});
  const int right15 = t.add_button(4, 210, true, 15, false, [] {});
  struct Case {
    int width, left5_x, right0_x, right15_x;
  };
  // Slots are 39 pixels apart and start 7 from the edge: left slot 5 is at 7 + 5 * 39 = 202; right
  // slot 0 at 1280 - 7 - 39 = 1234, and slot 15 at 1234 - 15 * 39 = 649. A width of 800 gives the
  // same places as 1028, so the right group runs off the window instead of sliding over the left
  // one.
  for (const Case c :
       {Case{1280, 202, 1234, 649}, Case{1028, 202, 982, 397}, Case{800, 202, 982, 397}}) {
    context.window_width = c.width;
    t.layout();
    EXPECT_EQ(t.button(left5)->x, c.left5_x) << c.width;
    EXPECT_EQ(t.button(right0 + kRightGroupId)->x, c.right0_x) << c.width;
    EXPECT_EQ(t.button(right15 + kRightGroupId)->x, c.right15_x) << c.width;
    EXPECT_EQ(t.button(left5)->y, 800 - 46);
    EXPECT_EQ(t.button(left5)->icon_x, c.left5_x + 3);
    EXPECT_EQ(t.button(left5)->icon_y, 800 - 46 + 7);
  }
  EXPECT_EQ(t.button(right0 + kRightGroupId)->id, kRightGroupId);
}

TEST_F(ToolbarTest, HitTestCoversTheButtonRectangleAndTheRightEdgeStrip) {
  Toolbar t(context);
  t.add_button(1, 208, false, 0, false, [] {});
  const Button& b = *t.button(0);
  // The button spans x 7..45 and the top 46 rows (y 0..45 from the top).
  struct Case {
    int x, y;
    bool hit;
  };
  // The strip at the right edge is 7 pixels wide, 1280 - 7 = 1273 to 1279, and as high as the
  // buttons. It answers although no button is there.
  for (const Case c : {Case{7, 0, true}, Case{45, 45, true}, Case{6, 10, false},
                       Case{46, 10, false}, Case{20, 46, false}, Case{1273, 0, true},
                       Case{1279, 45, true}, Case{1279, 46, false}, Case{1272, 10, false}}) {
    EXPECT_EQ(t.hit(c.x, c.y), c.hit) << c.x << "," << c.y;
  }
  // Button::hit is not const, hence the cast; the button itself is not a const object, so calling
  // it this way is well defined.
  EXPECT_TRUE(const_cast<Button&>(b).hit(7, 0));
}

TEST_F(ToolbarTest, CommandsRunOnTheReleaseOfTheLeftButtonOnly) {
  Toolbar t(context);
  int runs = 0;
  const int i = t.add_button(1, 208, false, 0, false, [&runs] { ++runs; });
  const auto [x, y] = middle(*t.button(i), 800);
  ASSERT_TRUE(t.hit(x, y));
  t.mouse(0, 0, x, y);
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(t.button(i)->pressed);
  t.mouse(0, 1, x, y);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(t.button(i)->pressed);
  // A full click with the right mouse button, which must leave the count alone.
  click(t, *t.button(i), 2);
  EXPECT_EQ(runs, 1);
  // A display-only button has no responder and no command.
  const int label = t.add_button(24, 228, false, 5, false, nullptr);
  EXPECT_EQ(t.button(label)->responder, nullptr);
  click(t, *t.button(label));
  // A command hooked in later makes it a working button.
  t.set_command(label, [&runs] { runs += 10; });
  click(t, *t.button(label));
  // One run from the first button and ten from the command set later; the click made while there
  // was no command added nothing.
  EXPECT_EQ(runs, 11);
}

TEST_F(ToolbarTest, HiddenButtonsIgnoreClicksAndLoseTheirHelpMarker) {
  Toolbar t(context);
  int runs = 0;
  const int i = t.add_button(14, 209, false, 2, false, [&runs] { ++runs; });
  Button& b = *t.button(i);
  EXPECT_TRUE(b.has_help_link());
  EXPECT_EQ(context.help_links.size(), 1u);
  // Hiding takes the entry out of the context's list, and showing puts it back, so the list names
  // just the buttons that can be seen.
  b.hide();
  EXPECT_FALSE(b.has_help_link());
  EXPECT_TRUE(context.help_links.empty());
  const auto [x, y] = middle(b, 800);
  EXPECT_FALSE(t.hit(x, y));
  b.show();
  EXPECT_TRUE(b.has_help_link());
  ASSERT_EQ(context.help_links.size(), 1u);
  EXPECT_EQ(context.help_links.front().topic, 14);
  int ax = 0, ay = 0;
  context.help_links.front().element->help_anchor(ax, ay);
  // The icon sits 3 and 7 pixels inside the button, so the anchor comes out at the button's own x
  // and y.
  EXPECT_EQ(ax, b.icon_x - 3);
  EXPECT_EQ(ay, b.icon_y - 7);
  // A button without help topic never gets a marker.
  const int plain = t.add_button(0, 229, false, 4, true, [] {});
  t.button(plain)->hide();
  t.button(plain)->show();
  EXPECT_EQ(context.help_links.size(), 1u);
}

TEST_F(ToolbarTest, HeldRepeatButtonRunsAtThePressAfter350MsAndEvery40Ms) {
  Toolbar t(context);
  int runs = 0;
  const int i = t.add_button(0, 229, false, 4, true, [&runs] { ++runs; });
  const auto [x, y] = middle(*t.button(i), 800);
  ASSERT_TRUE(t.hit(x, y));
  t.mouse(0, 0, x, y);
  // A repeat button runs at the press, where an ordinary one waits for the release.
  EXPECT_EQ(runs, 1);
  clock.advance_to(349);
  EXPECT_EQ(runs, 1);
  clock.advance_to(350);
  EXPECT_EQ(runs, 2);
  // From 390 to 990 in steps of 40 makes 16 runs, on top of the two before; the next would be due
  // at 1030.
  clock.advance_to(1000);
  EXPECT_EQ(runs, 18);  // 0, 350, then 390 ... 990 ms
  t.mouse(0, 1, x, y);
  EXPECT_EQ(runs, 18);  // the release itself runs nothing
  clock.advance_to(3000);
  EXPECT_EQ(runs, 18);  // and the chain has stopped
}

TEST_F(ToolbarTest, AtMostThreeButtonsBlinkAndADestroyedOneFreesItsSlot) {
  std::vector<std::unique_ptr<Button>> buttons;
  for (int i = 0; i < 4; ++i)
    buttons.push_back(std::make_unique<Button>(context, 39, 46, nullptr, 208, 7, 0, 0));
  // Three slots are shared by all buttons of the context. The fourth request is turned down
  // without an error: the button keeps slot -1 and stays fully opaque.
  for (auto& b : buttons) b->set_blink(true);
  EXPECT_GE(buttons[2]->blink_slot, 0);
  EXPECT_EQ(buttons[3]->blink_slot, -1);
  EXPECT_EQ(buttons[3]->alpha, 1.0f);

  // The alpha runs as a triangle wave between 0 and 1.
  float lowest = 1, highest = 0;
  // Forty samples 35 ms apart cover 1400 ms, long enough for the wave to come near both ends. The
  // small tolerance allows for rounding in the float steps.
  for (int step = 1; step <= 40; ++step) {
    clock.advance_to(step * 35);
    lowest = std::min(lowest, buttons[0]->alpha);
    highest = std::max(highest, buttons[0]->alpha);
    EXPECT_GE(buttons[0]->alpha, -1e-6f);
    EXPECT_LE(buttons[0]->alpha, 1 + 1e-6f);
  }
  EXPECT_LT(lowest, 0.05f);
  EXPECT_GT(highest, 0.95f);
  EXPECT_GT(redraws, 0);

  buttons[0]->set_blink(false);
  // Switching off restores full opacity at once, wherever the wave was.
  EXPECT_EQ(buttons[0]->alpha, 1.0f);
  const float before = buttons[0]->alpha;
  clock.advance_to(5000);
  EXPECT_EQ(buttons[0]->alpha, before);  // its timer chain ended

  buttons[1].reset();  // frees a slot with its timer still pending
  // The destroyed button's timer comes due in this stretch, so its function must not reach for the
  // button any more.
  clock.advance_to(6000);
  buttons[3]->set_blink(true);
  EXPECT_GE(buttons[3]->blink_slot, 0);
  // Blinking starts in the middle of the wave, whatever the others are showing.
  EXPECT_EQ(buttons[3]->alpha, 0.5f);
}

// Switching blinking off is no request for a slot: the browser switches all its mode buttons off
// on every mode change, and those must not take the three slots from buttons that blink later.
TEST_F(ToolbarTest, SwitchingBlinkOffTakesNoSlot) {
  std::vector<std::unique_ptr<Button>> buttons;
  for (int i = 0; i < 4; ++i)
    buttons.push_back(std::make_unique<Button>(context, 39, 46, nullptr, 208, 7, 0, 0));
  for (int i = 0; i < 3; ++i) buttons[static_cast<size_t>(i)]->set_blink(false);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(buttons[static_cast<size_t>(i)]->blink_slot, -1);
    EXPECT_EQ(buttons[static_cast<size_t>(i)]->alpha, 1.0f);
  }
  buttons[3]->set_blink(true);
  EXPECT_GE(buttons[3]->blink_slot, 0);
  EXPECT_EQ(buttons[3]->alpha, 0.5f);
  clock.advance_to(35 * 5);
  buttons[3]->set_blink(false);
  EXPECT_EQ(buttons[3]->alpha, 1.0f) << "drawn in full once it stops";
}

}  // namespace
}  // namespace korvane::ui

/*
 * Drives a HelpViewer without a window or a real clock, through the same hit, mouse, motion and
 * draw calls the interface makes. The tests follow mode(): 0 shows nothing, 1 shows the markers
 * and 2 shows a page. Opening and closing a page starts a fade that moves on with each draw() and
 * holds one count in the shared AnimationCount until it ends. Mouse rows count from the top of the
 * window, while markers and the page centre count from the bottom, so the tests convert between
 * the two.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/help_view.h"

namespace korvane::ui {
namespace {

constexpr int kWidth = 1000;
constexpr int kHeight = 800;

// An element whose marker sits at a fixed place.
struct FixedElement : HelpResponder {
  // A link stores a pointer to its element, so the element has to outlive the links that name it.
  int x = 0, y = 0;
  void help_anchor(int& ax, int& ay) override {
    ax = x;
    ay = y;
  }
};

class HelpViewTest : public testing::Test {
 protected:
  // The fixture's own link is in the list before the viewer adds the general ones, which lets a
  // test tell the two kinds apart after the viewer is gone.
  HelpViewTest() {
    context.window_width = kWidth;
    context.window_height = kHeight;
    for (int id = 0; id < 36; ++id) topics.texts.push_back("page " + std::to_string(id));
    element.x = 100;
    element.y = 200;
    context.help_links.push_front(HelpLink{33, &element});
    viewer = std::make_unique<HelpViewer>(context, animations, topics);
  }

  // A click at window pixel (x, y), y counted from the bottom as the markers are placed.
  bool click(int x, int y_from_bottom) {
    // Row 0 is the top one, so a height of 211 becomes row 800 - 211 - 1 = 588.
    const int y = kHeight - y_from_bottom - 1;
    if (!viewer->hit(x, y)) return false;
    viewer->mouse(0, 0, x, y);
    viewer->mouse(0, 1, x, y);
    return true;
  }

  // The limit of 10 draws keeps a fade that never ends from hanging the test.
  void run_fade() {
    for (int frame = 0; frame < 10 && viewer->fading(); ++frame) viewer->draw();
  }

  WidgetContext context;
  render::AnimationCount animations;
  HelpTopics topics;
  FixedElement element;
  // Declared last so that it is destroyed first: its destructor still takes links out of context
  // and releases its count in animations.
  std::unique_ptr<HelpViewer> viewer;
};

TEST_F(HelpViewTest, MarkersAnswerOnlyWithinTheirRadiusWhileShown) {
  // Marker centre: anchor + 11 on both axes; radius 14.
  EXPECT_FALSE(click(111, 211)) << "markers are off";
  viewer->toggle_tips();
  ASSERT_EQ(viewer->mode(), 1);
  // A distance of exactly 14 is already outside, while 13 still hits.
  EXPECT_FALSE(viewer->hit(111 + 14, kHeight - 211 - 1));
  EXPECT_FALSE(viewer->hit(111 + 10, kHeight - (211 + 10) - 1));  // 200 > 196
  ASSERT_TRUE(click(111 + 13, 211));
  EXPECT_EQ(viewer->mode(), 2);
  EXPECT_EQ(viewer->page_topic(), 33);
  EXPECT_EQ(*viewer->topics().topic(33), "page 32");
}

TEST_F(HelpViewTest, GeneralLinksFollowTheWindowsRightEdge) {
  viewer->toggle_tips();
  // "Introduction": name at (W - 152, H - 138), marker anchored 106 pixels to its right.
  ASSERT_TRUE(click(kWidth - 152 + 106 + 11, kHeight - 138 + 11));
  EXPECT_EQ(viewer->page_topic(), 27);
  viewer->toggle_tips();  // page fades out, markers stay
  // Positions are worked out from the current width at each click: the marker centre moves from x
  // = 965 to 1165 without the viewer being told. The links stand 28 pixels apart, so the seventh
  // is at 138 + 6 * 28 = 306 below the top.
  context.window_width = 1200;
  // "About", the seventh link, after the window grew.
  ASSERT_TRUE(click(1200 - 152 + 106 + 11, kHeight - 306 + 11));
  EXPECT_EQ(viewer->page_topic(), 28);
}

TEST_F(HelpViewTest, ClickingThePageClosesItAndDraggingMovesIt) {
  ASSERT_TRUE(viewer->show_topic(5));
  const int x = viewer->page_x() + 10;
  const int y = kHeight - viewer->page_centre() - 1;
  ASSERT_TRUE(viewer->hit(x, y));
  viewer->mouse(0, 0, x, y);
  viewer->motion(x + 2, y);  // not yet a drag
  viewer->motion(x + 30, y - 20);
  viewer->mouse(0, 1, x + 30, y - 20);
  EXPECT_EQ(viewer->mode(), 2) << "a drag does not close the page";
  // The page moves by the full 30 pixels from the press, so the 2 pixels before the drag began are
  // not lost. Going up 20 rows raises the centre by 20.
  EXPECT_EQ(viewer->page_x(), (kWidth - kHelpPageWidth) / 2 + 30);
  EXPECT_EQ(viewer->page_centre(), kHeight / 2 + 20);

  EXPECT_FALSE(viewer->hit(viewer->page_x() - 1, y)) << "left of the page";
  ASSERT_TRUE(click(viewer->page_x() + 5, viewer->page_centre()));
  // The mode changes at once, while the picture of the page is still fading out.
  EXPECT_EQ(viewer->mode(), 0);
  EXPECT_TRUE(viewer->fading());
}

TEST_F(HelpViewTest, TipsButtonFadesAShownPageOutAndKeepsTheMarkers) {
  ASSERT_TRUE(viewer->show_topic(3));
  run_fade();
  EXPECT_DOUBLE_EQ(viewer->fade(), 1.0);
  viewer->toggle_tips();
  EXPECT_EQ(viewer->mode(), 1);
  run_fade();
  EXPECT_DOUBLE_EQ(viewer->fade(), 0.0);
  viewer->toggle_tips();
  EXPECT_EQ(viewer->mode(), 0);
}

TEST_F(HelpViewTest, FadesHoldOneAnimationAndReleaseItAtTheEnd) {
  ASSERT_TRUE(viewer->show_topic(1));
  EXPECT_EQ(animations.count(), 1);
  viewer->draw();
  ASSERT_TRUE(viewer->show_topic(2)) << "a second page while the first still fades in";
  EXPECT_EQ(animations.count(), 1);
  int frames = 0;
  // Each pass draws one frame; the bound of 20 makes an endless fade fail the check below instead
  // of looping forever.
  while (viewer->fading() && frames < 20) {
    viewer->draw();
    ++frames;
  }
  EXPECT_LE(frames, 7) << "about 200 ms at 30 frames a second";
  EXPECT_EQ(animations.count(), 0);
  viewer->show_topic(4);
  viewer.reset();
  EXPECT_EQ(animations.count(), 0) << "a running fade is released with the viewer";
}

TEST_F(HelpViewTest, TopicsBeyondTheFileOpenNothing) {
  viewer->toggle_tips();
  // The fixture has 36 topics, so 1 to 36 are valid. A refused number changes neither the mode nor
  // the animation count.
  EXPECT_FALSE(viewer->show_topic(37));
  EXPECT_FALSE(viewer->show_topic(0));
  EXPECT_EQ(viewer->mode(), 1);
  EXPECT_EQ(animations.count(), 0);
}

TEST_F(HelpViewTest, OnlyTheLeftButtonClicks) {
  viewer->toggle_tips();
  const int x = 111, y = kHeight - 211 - 1;
  ASSERT_TRUE(viewer->hit(x, y));
  viewer->mouse(2, 0, x, y);
  viewer->mouse(2, 1, x, y);
  EXPECT_EQ(viewer->mode(), 1);
}

TEST_F(HelpViewTest, RemovesItsOwnLinksOnly) {
  EXPECT_EQ(context.help_links.size(), 1u + kGeneralHelpLinks.size());
  viewer.reset();
  ASSERT_EQ(context.help_links.size(), 1u);
  EXPECT_EQ(context.help_links.front().element, &element);
}

}  // namespace
}  // namespace korvane::ui

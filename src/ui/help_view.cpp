/*
 * Runs the help display as a three-mode machine in mode_, separate from the page's fade, so a page
 * can still be fading out after the mode has changed. A press is first tested by hit, which
 * remembers the marker or page under it; mouse acts on that at release unless motion has turned
 * the press into a drag. Each draw call advances a running fade by one step. Without GL no labels
 * or page pictures are built, but positions, modes and hit tests still work.
 */
#include "ui/help_view.h"

#include <cstdlib>

#include "render/text.h"
#include "ui/widget_draw.h"

namespace korvane::ui {
namespace {

constexpr int kLinkWidth = 100;
constexpr int kLinkHeight = 22;
constexpr int kLinkFontHeight = 18;
// A fade takes about 200 ms at a frame every 33.333 ms.
constexpr double kFadeStep = 33.333 / 200.0;
constexpr float kPageText[3] = {40 / 255.0f, 40 / 255.0f, 40 / 255.0f};
constexpr float kPageBackground[3] = {1.0f, 239 / 255.0f, 103 / 255.0f};

bool has_gl(const WidgetContext& context) {
  return context.programs != nullptr && context.arrays != nullptr;
}

}  // namespace

HelpLinkLabel::HelpLinkLabel(const WidgetContext& context, int index)
    : index(index), topic(kGeneralHelpLinks[static_cast<size_t>(index)].topic), context_(context) {
  if (has_gl(context))
    label_ = std::make_unique<render::TextLabel>(
        *context.programs, kGeneralHelpLinks[static_cast<size_t>(index)].name, kLinkWidth,
        kLinkHeight, kLinkFontHeight, render::kAlignRight, render::kModeCentredLine, "Arial");
}

HelpLinkLabel::~HelpLinkLabel() = default;

int HelpLinkLabel::x() const {
  return context_.window_width - 152;
}
// In a window 800 high the link with index 2 sits at 800 - 138 - 56 = 606; y counts upwards from
// the bottom edge.
int HelpLinkLabel::y() const {
  return context_.window_height - 138 - 28 * index;
}

void HelpLinkLabel::help_anchor(int& ax, int& ay) {
  ax = x() + 106;
  ay = y();
}

void HelpLinkLabel::draw() const {
  if (label_) label_->draw(x(), y(), 1.0f, 1.0f, 1.0f, 1.0f);
}

HelpViewer::HelpViewer(WidgetContext& context, render::AnimationCount& animations,
                       HelpTopics topics)
    : context_(context), animations_(animations), topics_(std::move(topics)) {
  for (int i = 0; i < static_cast<int>(kGeneralHelpLinks.size()); ++i) {
    links_.emplace_back(context_, i);
    // The context keeps a pointer to the label, which stays valid because a std::list does not
    // move its elements. Pushing to the front puts the last link first in the shared list.
    context_.help_links.push_front(HelpLink{links_.back().topic, &links_.back()});
  }
  page_x_ = (context_.window_width - kHelpPageWidth) / 2;
  page_centre_ = context_.window_height / 2;
}

HelpViewer::~HelpViewer() {
  // Only entries that point to this viewer's labels go; links registered by other elements stay.
  // This must happen before links_ is destroyed, or the context would hold dangling pointers.
  context_.help_links.remove_if([this](const HelpLink& link) {
    for (const HelpLinkLabel& own : links_)
      if (link.element == &own) return true;
    return false;
  });
  if (fade_running_) animations_.stop();
}

void HelpViewer::start_fade(bool in) {
  // The animation count is raised once per running fade. Reversing a fade midway only flips its
  // direction and continues from the current fade_, so one stop balances one start.
  if (!fade_running_) animations_.start();
  fade_running_ = true;
  fade_in_ = in;
  context_.request_redraw();
}

void HelpViewer::toggle_tips() {
  if (mode_ == 0) {
    mode_ = 1;
  } else if (mode_ == 1) {
    mode_ = 0;
  } else {
    // The mode becomes 1 at once, so the markers appear while the page is still fading out.
    start_fade(false);
    mode_ = 1;
  }
  context_.request_redraw();
}

bool HelpViewer::show_topic(int n) {
  const std::string* text = topics_.topic(n);
  if (text == nullptr) return false;
  page_.reset();
  if (has_gl(context_)) {
    page_ = std::make_unique<render::TextBlock>(*context_.programs, *context_.arrays, *text,
                                                kPageText, kPageBackground, 1);
    page_height_ = page_->height();
  } else {
    // The height is needed even without a drawn page, because hit uses it for the page's
    // rectangle.
    page_height_ = render::text_block_height(*text);
  }
  page_topic_ = n;
  start_fade(true);
  mode_ = 2;
  if (page_opened) page_opened(n);
  return true;
}

bool HelpViewer::hit(int x, int y) {
  // Pointer rows count from the top and drawing rows from the bottom: in a window 600 high, y = 0
  // becomes 599.
  const int yb = context_.window_height - y - 1;
  marker_topic_ = 0;
  page_pressed_ = false;
  if (mode_ == 1) {
    for (const HelpLink& link : context_.help_links) {
      int ax = 0, ay = 0;
      link.element->help_anchor(ax, ay);
      const int dx = x - (ax + kHelpMarkerSize / 2);
      const int dy = yb - (ay + kHelpMarkerSize / 2);
      // The target is a circle around the marker's centre, a little larger than the picture. An
      // offset of (9, 9) gives 162 < 196 and hits; (10, 10) gives 200 and misses. The first match
      // in the list wins.
      if (dx * dx + dy * dy < kHelpMarkerRadius * kHelpMarkerRadius) {
        marker_topic_ = link.topic;
        return true;
      }
    }
    return false;
  }
  if (mode_ == 2) {
    page_pressed_ = x >= page_x_ && x < page_x_ + kHelpPageWidth &&
                    yb >= page_centre_ - page_height_ / 2 && yb < page_centre_ + page_height_ / 2;
    return page_pressed_;
  }
  return false;
}

void HelpViewer::mouse(int button, int state, int x, int y) {
  if (state == 0) {
    press_button_ = button;
    press_x_ = last_x_ = x;
    press_y_ = last_y_ = y;
    dragging_ = false;
    return;
  }
  // State 0 is a press; here a release counts only if button 0 was both pressed last and let go.
  if (button != 0 || press_button_ != 0) return;
  press_button_ = -1;
  // A drag is not a click, so a page that was moved stays open.
  if (dragging_) return;
  if (mode_ == 1 && marker_topic_ != 0) {
    show_topic(marker_topic_);
  } else if (mode_ == 2 && page_pressed_) {
    start_fade(false);
    mode_ = 0;
  }
  marker_topic_ = 0;
  page_pressed_ = false;
}

void HelpViewer::motion(int x, int y) {
  if (press_button_ != 0) return;
  // Movement of up to 2 pixels still counts as a click. last_x_ stays at the press point until
  // then, so a press at 100 that reaches 103 moves the page by 3 at once.
  if (!dragging_ && (std::abs(x - press_x_) > 2 || std::abs(y - press_y_) > 2)) dragging_ = true;
  if (!dragging_) return;
  // The page follows the pointer from where it was pressed, so it stays under it.
  if (mode_ == 2 && page_pressed_) {
    page_x_ += x - last_x_;
    page_centre_ -= y - last_y_;  // window rows grow downwards
    context_.request_redraw();
  }
  last_x_ = x;
  last_y_ = y;
}

void HelpViewer::draw() {
  if (fade_running_) {
    fade_ += fade_in_ ? kFadeStep : -kFadeStep;
    // A step is 0.166665, so six steps from 0 reach only 0.99999 and the seventh ends the fade.
    // Clamping keeps fade_ within 0 to 1, and stop releases the count taken in start_fade.
    if (fade_ >= 1.0 || fade_ <= 0.0) {
      fade_ = fade_ >= 1.0 ? 1.0 : 0.0;
      fade_running_ = false;
      animations_.stop();
    }
  }
  // page_ is kept after fading out and is simply not drawn at 0; show_topic replaces it.
  if (page_ && fade_ > 0.0)
    page_->draw(page_x_, page_centre_ - page_height_ / 2, static_cast<float>(fade_));
  if (mode_ != 1) return;
  for (const HelpLinkLabel& link : links_) link.draw();
  for (const HelpLink& link : context_.help_links) {
    int ax = 0, ay = 0;
    link.element->help_anchor(ax, ay);
    draw_marker(ax, ay);
  }
}

void HelpViewer::draw_marker(int x, int y) const {
  if (context_.textures == nullptr) return;
  draw_faded_picture(context_, context_.textures->texture_by_index(kHelpMarkerSlot), x, y,
                     kHelpMarkerSize, kHelpMarkerSize, 1.0f);
}

}  // namespace korvane::ui

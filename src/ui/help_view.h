// The help viewer: question-mark markers next to every element with a help
// topic, seven general topic links at the right edge, and a pale yellow page
// of text over the scene that can be dragged and is dismissed by a click.
//
// Modes: 0 off, 1 markers shown, 2 a page shown. The tips button toggles
// 0 <-> 1 (and fades a shown page out, back to 1); a click on a marker or a
// link opens its page (2); a click on the page closes it (0).
#pragma once

#include <array>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "render/animation.h"
#include "ui/help_topics.h"
#include "ui/responders.h"
#include "ui/widget_context.h"

namespace korvane::render {
class TextBlock;
class TextLabel;
}  // namespace korvane::render

namespace korvane::ui {

// Texture cache slot of the marker picture ("question.png").
inline constexpr int kHelpMarkerSlot = 50;
inline constexpr int kHelpMarkerSize = 22;
inline constexpr int kHelpMarkerRadius = 14;
// Width of a page (its text block).
inline constexpr int kHelpPageWidth = 360;

// Topic numbers of the general links, top to bottom.
struct GeneralHelpLink {
  const char* name;
  int topic;
};
inline constexpr std::array<GeneralHelpLink, 7> kGeneralHelpLinks{{{"Introduction", 27},
                                                                   {"Navigation", 10},
                                                                   {"Editing", 11},
                                                                   {"Antennas", 30},
                                                                   {"Signal", 31},
                                                                   {"Guidelines", 15},
                                                                   {"About", 28}}};

// One of the general links: a right-aligned name with its marker just right of it.
class HelpLinkLabel : public HelpResponder {
 public:
  HelpLinkLabel(const WidgetContext& context, int index);
  ~HelpLinkLabel() override;
  HelpLinkLabel(const HelpLinkLabel&) = delete;
  HelpLinkLabel& operator=(const HelpLinkLabel&) = delete;

  // The name's lower-left corner: x = W - 152, y = H - 138 - 28 * index, from
  // the window's size now (so the column stays at the right edge after a resize).
  int x() const;
  int y() const;
  // (x + 106, y).
  void help_anchor(int& x, int& y) override;
  void draw() const;

  int index;
  int topic;

 private:
  const WidgetContext& context_;
  std::unique_ptr<render::TextLabel> label_;  // null without GL
};

class HelpViewer : public MouseResponder {
 public:
  // Registers the seven general links in the context's help-link list. The
  // page starts centred on the window.
  HelpViewer(WidgetContext& context, render::AnimationCount& animations, HelpTopics topics);
  // Removes the links and releases a running fade.
  ~HelpViewer() override;
  HelpViewer(const HelpViewer&) = delete;
  HelpViewer& operator=(const HelpViewer&) = delete;

  // The tips button.
  void toggle_tips();
  // Opens page n (topic id n - 1); false, and nothing changes, when there is no such topic.
  bool show_topic(int n);

  bool hit(int x, int y) override;
  void mouse(int button, int state, int x, int y) override;
  void motion(int x, int y) override;
  // Advances the fade, draws the page, and in mode 1 the links and markers.
  void draw();

  // Called with the topic number whenever a page opens (the shell traces it).
  std::function<void(int topic)> page_opened;

  int mode() const { return mode_; }
  const HelpTopics& topics() const { return topics_; }
  // The page's topic number, 0 when no page was opened yet.
  int page_topic() const { return page_topic_; }
  int page_x() const { return page_x_; }
  int page_centre() const { return page_centre_; }
  int page_height() const { return page_height_; }
  double fade() const { return fade_; }
  bool fading() const { return fade_running_; }

 private:
  void start_fade(bool in);
  void draw_marker(int x, int y) const;

  WidgetContext& context_;
  render::AnimationCount& animations_;
  HelpTopics topics_;
  std::list<HelpLinkLabel> links_;

  int mode_ = 0;
  int marker_topic_ = 0;  // the topic of the marker under the last press, 0 none
  bool page_pressed_ = false;
  std::unique_ptr<render::TextBlock> page_;  // null without GL
  int page_topic_ = 0;
  int page_height_ = 0;
  int page_x_ = 0;
  int page_centre_ = 0;
  double fade_ = 0.0;
  bool fade_in_ = true;
  bool fade_running_ = false;

  // The current press.
  int press_x_ = 0, press_y_ = 0;
  int last_x_ = 0, last_y_ = 0;
  bool dragging_ = false;
  int press_button_ = -1;
};

}  // namespace korvane::ui

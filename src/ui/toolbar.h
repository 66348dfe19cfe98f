// The strip of icon buttons along the top edge of the window: a left group
// laid out from x = 7 and a right group laid out from the window's right edge.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ui/button.h"
#include "ui/responders.h"
#include "ui/widget_context.h"

namespace korvane::ui {

inline constexpr int kToolbarButtonWidth = 39;
inline constexpr int kToolbarButtonHeight = 46;
inline constexpr int kRightGroupId = 1024;
// The right group is laid out from max(window width, this).
inline constexpr int kToolbarMinWidth = 1028;

class Toolbar : public MouseResponder, public ButtonResponder {
 public:
  using Command = std::function<void()>;

  struct Entry {
    std::unique_ptr<Button> button;
    int position = 0;
    bool repeat = false;
    Command command;  // may be empty
  };

  explicit Toolbar(WidgetContext& context) : context_(context) {}
  Toolbar(const Toolbar&) = delete;
  Toolbar& operator=(const Toolbar&) = delete;

  // Adds a button at `position` of its group and returns its index in that
  // group; its id is the index (left) or the index + 1024 (right). Only a
  // button with a command gets the toolbar as its responder; the others are
  // pure displays.
  int add_button(int help_topic, int icon, bool right, int position, bool repeat, Command command);
  // Changes a button's icon; returns the entry's command.
  Command set_icon(int id, int icon);
  // Replaces the command behind a button (later features hook in here); the
  // button becomes clickable when it was a pure display.
  void set_command(int id, Command command);

  Button* button(int id);
  Entry* entry(int id);

  void layout();
  void draw();

  // Clears the capture, then asks every left and every right button; the
  // first hit captures. Clicks in the 7 rightmost pixels of the strip are
  // swallowed even without a button there.
  bool hit(int x, int y) override;
  void mouse(int button, int state, int x, int y) override;
  void motion(int x, int y) override;

  // Auto-repeat entries run their command at the press, after 350 ms and then
  // every 40 ms until the release; the others run it at the release.
  void pressed(Button& button) override;
  void released(Button& button) override;

  const std::vector<Entry>& left() const { return left_; }
  const std::vector<Entry>& right() const { return right_; }

 private:
  void place(Entry& e, bool right);
  void repeat_tick(int counter);

  WidgetContext& context_;
  std::vector<Entry> left_;
  std::vector<Entry> right_;
  Button* captured_ = nullptr;
  Entry* held_ = nullptr;
  int repeat_counter_ = 0;
};

}  // namespace korvane::ui

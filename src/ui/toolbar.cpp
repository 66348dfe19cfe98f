/*
 * Keeps two groups of buttons whose ids encode group and index, so that a button handed to pressed
 * or released leads back to its entry. A hit stores the captured button, and later mouse and
 * motion calls go to it alone. Auto-repeat is a chain of one-shot timers, kept single by a counter
 * that makes older timers stale.
 */
#include "ui/toolbar.h"

#include <algorithm>

namespace korvane::ui {

int Toolbar::add_button(int help_topic, int icon, bool right, int position, bool repeat,
                        Command command) {
  std::vector<Entry>& group = right ? right_ : left_;
  Entry e;
  e.position = position;
  e.repeat = repeat;
  // Tested before the move below, which leaves `command` in an unspecified state.
  ButtonResponder* responder = command ? this : nullptr;
  e.command = std::move(command);
  e.button = std::make_unique<Button>(context_, kToolbarButtonWidth, kToolbarButtonHeight,
                                      responder, icon, 0, 0, help_topic);
  const int index = static_cast<int>(group.size());
  // The third button of the right group has index 2 and id 1026. The id depends on the order of
  // adding, not on `position`.
  e.button->id = right ? index + kRightGroupId : index;
  place(e, right);
  group.push_back(std::move(e));
  return index;
}

// The pointer is valid until the next button is added to the same group, since the vector may
// reallocate; the Button itself stays where it is.
Toolbar::Entry* Toolbar::entry(int id) {
  std::vector<Entry>& group = id >= kRightGroupId ? right_ : left_;
  const int index = id >= kRightGroupId ? id - kRightGroupId : id;
  if (index < 0 || static_cast<size_t>(index) >= group.size()) return nullptr;
  return &group[static_cast<size_t>(index)];
}

Button* Toolbar::button(int id) {
  Entry* e = entry(id);
  return e != nullptr ? e->button.get() : nullptr;
}

Toolbar::Command Toolbar::set_icon(int id, int icon) {
  Entry* e = entry(id);
  if (e == nullptr) return {};
  e->button->icon = icon;
  return e->command;
}

void Toolbar::set_command(int id, Command command) {
  Entry* e = entry(id);
  if (e == nullptr) return;
  e->command = std::move(command);
  e->button->responder = e->command ? this : nullptr;
}

void Toolbar::place(Entry& e, bool right) {
  const int y = context_.window_height - kToolbarButtonHeight;
  // In a window 1280 wide, position 0 starts at 1280 - 46 = 1234 and ends 7 pixels before the
  // edge. Below 1028 the group no longer follows the window and runs past its right edge.
  const int x = right ? std::max(context_.window_width, kToolbarMinWidth) -
                            e.position * kToolbarButtonWidth - kToolbarButtonHeight
                      : e.position * kToolbarButtonWidth + 7;
  e.button->place(x, y);
}

void Toolbar::layout() {
  for (Entry& e : left_) place(e, false);
  for (Entry& e : right_) place(e, true);
}

void Toolbar::draw() {
  for (Entry& e : left_) e.button->draw();
  for (Entry& e : right_) e.button->draw();
}

bool Toolbar::hit(int x, int y) {
  captured_ = nullptr;
  for (std::vector<Entry>* group : {&left_, &right_}) {
    for (Entry& e : *group) {
      if (e.button->hit(x, y)) {
        captured_ = e.button.get();
        return true;
      }
    }
  }
  // Here nothing is captured, so the mouse and motion calls that follow do nothing.
  return x >= context_.window_width - 7 && y <= kToolbarButtonHeight - 1;
}

void Toolbar::mouse(int button, int state, int x, int y) {
  if (captured_ != nullptr) captured_->mouse(button, state, x, y);
}

void Toolbar::motion(int x, int y) {
  if (captured_ != nullptr) captured_->motion(x, y);
}

void Toolbar::pressed(Button& button) {
  held_ = entry(button.id);
  if (held_ == nullptr || !held_->repeat) return;
  if (held_->command) held_->command();
  // The new value outdates timers of earlier presses, and the lambda keeps its own copy to compare
  // with.
  const int counter = ++repeat_counter_;
  context_.timer(350, [this, counter] { repeat_tick(counter); });
}

void Toolbar::repeat_tick(int counter) {
  if (counter != repeat_counter_ || held_ == nullptr) return;
  if (held_->command) held_->command();
  const int next = ++repeat_counter_;
  context_.timer(40, [this, next] { repeat_tick(next); });
  context_.request_redraw();
}

void Toolbar::released(Button& button) {
  Entry* e = entry(button.id);
  if (e == nullptr) return;
  if (e->repeat) {
    // The pending tick finds another counter value and stops the chain; the command already ran at
    // the press.
    ++repeat_counter_;
  } else if (e->command) {
    // Copy: the command may replace the toolbar's commands.
    Command command = e->command;
    command();
  }
}

}  // namespace korvane::ui

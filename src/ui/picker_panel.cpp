/*
 * Handles the mouse, the repeating buttons and the drawing that the pickers share. A press goes
 * either to one of the three buttons, which then also gets the release, or to the column, where
 * drag_phase_ decides whether it ends as a click or a drag. The results reach the derived picker
 * through clicked(), dragged() and drag_released(). Held buttons repeat through timers that check
 * repeat_generation_.
 */
#include "ui/picker_panel.h"

#include <cstdlib>

#include "ui/widget_draw.h"

namespace korvane::ui {
namespace {

constexpr int kButtonX = kBrowserWidth + 7;
constexpr int kStripRight = 209;
constexpr int kStripTop = 124;
constexpr int kIconClose = 237;

}  // namespace

PickerPanel::PickerPanel(WidgetContext& context, int cell_height, PickerButton first,
                         PickerButton second, std::function<void()> close)
    : context_(context),
      list_(cell_height, false),
      first_step_(std::move(first.step)),
      second_step_(std::move(second.step)),
      first_released_(std::move(first.released)),
      second_released_(std::move(second.released)),
      close_(std::move(close)) {
  // Moving step and released out of first and second leaves their icon, position and help topic
  // intact, so these can still be read here.
  first_button_ = std::make_unique<Button>(context_, kIconSize, kIconSize, this, first.icon,
                                           kButtonX, first.y, first.help_topic);
  second_button_ = std::make_unique<Button>(context_, kIconSize, kIconSize, this, second.icon,
                                            kButtonX, second.y, second.help_topic);
  close_button_ =
      std::make_unique<Button>(context_, kIconSize, kIconSize, this, kIconClose, kButtonX, 7, 0);
  list_.reset(0, context_.window_height);
}

PickerPanel::~PickerPanel() {
  ++repeat_generation_;
}

void PickerPanel::set_cell_count(int cells) {
  // Offset and current cell are read before the reset and put back after it; a current cell beyond
  // the new count becomes -1.
  const int offset = list_.offset();
  const int current = list_.current();
  list_.reset(cells, context_.window_height);
  list_.scroll_to(offset);
  list_.set_current(current < cells ? current : -1);
}

void PickerPanel::scroll_into_view(int cell) {
  if (cell < 0) return;
  list_.set_height(context_.window_height);
  const int top = cell * list_.pitch();
  if (top < list_.offset()) {
    list_.scroll_to(top);
  } else if (top + list_.pitch() > list_.offset() + context_.window_height) {
    // Lines up the cell's lower end with the window's. With a pitch of 150, a height of 600 and an
    // offset of 300, cell 6 spans 900 to 1050, so the offset becomes 450.
    list_.scroll_to(top + list_.pitch() - context_.window_height);
  }
  context_.request_redraw();
}

bool PickerPanel::hit(int x, int y) {
  // Converts to rows from the bottom: in a 600 pixel window y = 476 gives 123, inside the strip,
  // and y = 475 gives 124, just outside.
  const int yb = context_.window_height - y - 1;
  if (x >= 0 && x < kBrowserWidth) return true;
  return x >= kBrowserWidth && x < kStripRight && yb < kStripTop;
}

void PickerPanel::mouse(int button, int state, int x, int y) {
  list_.set_height(context_.window_height);
  if (keys_.wheel(button, state)) return;
  if (button != 0) return;
  if (state == 0) {
    captured_button_ = nullptr;
    for (Button* b : {first_button_.get(), second_button_.get(), close_button_.get()}) {
      if (b->hit(x, y)) {
        captured_button_ = b;
        b->mouse(button, state, x, y);
        return;
      }
    }
    pressed_cell_ = x >= 0 && x < kBrowserWidth ? list_.cell_at(y) : -1;
    press_x_ = x;
    press_y_ = last_y_ = y;
    drag_phase_ = 1;
    return;
  }
  if (captured_button_ != nullptr) {
    Button* b = captured_button_;
    // The capture ends before the button hears of the release, and nothing of the panel is used
    // after that call, which may lead to the close callback.
    captured_button_ = nullptr;
    b->mouse(button, state, x, y);
    return;
  }
  const int phase = drag_phase_;
  drag_phase_ = 0;
  if (phase == 2) {
    drag_released(x, y);
  } else if (phase == 1 && x >= 0 && x < kBrowserWidth) {
    const int cell = list_.cell_at(y);
    // A click needs press and release on the same cell. Both being -1 also counts, so clicked()
    // must accept -1.
    if (cell == pressed_cell_) clicked(cell);
  }
  context_.request_redraw();
}

void PickerPanel::motion(int x, int y) {
  if (captured_button_ != nullptr || drag_phase_ == 0) return;
  // A press at row 100 is still a click at 102 and a drag at 103. last_y_ stays at the press until
  // then, so the first dy is the full 3 and the cells do not lag behind the pointer.
  if (drag_phase_ == 1 && (std::abs(x - press_x_) > 2 || std::abs(y - press_y_) > 2))
    drag_phase_ = 2;
  if (drag_phase_ != 2) return;
  dragged(x, y, y - last_y_);
  last_y_ = y;
  context_.request_redraw();
}

void PickerPanel::dragged(int, int, int dy) {
  list_.scroll_by(dy);
}

void PickerPanel::repeat(int generation) {
  if (generation != repeat_generation_ || held_ == nullptr) return;
  const auto& step = held_ == first_button_.get() ? first_step_ : second_step_;
  if (step) step();
  context_.request_redraw();
  context_.timer(kPickerRepeatInterval, [this, generation] { repeat(generation); });
}

void PickerPanel::pressed(Button& button) {
  // Close acts on the release alone, so it neither steps nor repeats.
  if (&button == close_button_.get()) return;
  held_ = &button;
  const int generation = ++repeat_generation_;
  const auto& step = held_ == first_button_.get() ? first_step_ : second_step_;
  if (step) step();
  context_.request_redraw();
  context_.timer(kPickerRepeatDelay, [this, generation] { repeat(generation); });
}

void PickerPanel::released(Button& button) {
  // Ends the repeat before the callbacks run, so no step follows the released callback.
  ++repeat_generation_;
  held_ = nullptr;
  if (&button == first_button_.get() && first_released_) first_released_();
  if (&button == second_button_.get() && second_released_) second_released_();
  if (&button == close_button_.get() && close_) close_();
}

void PickerPanel::draw() {
  if (context_.programs == nullptr || context_.arrays == nullptr) return;
  const int height = context_.window_height;
  // The visible range depends on the height, so it is refreshed before the loop asks for it.
  list_.set_height(height);
  draw_grey_fill(context_, 0, 0, kBrowserWidth, height, 0.0f, 0.1f);
  for (int i = list_.first_visible(); i <= list_.last_visible(); ++i) {
    const int y = list_.cell_y(i);
    if (i == list_.current())
      draw_grey_fill(context_, 0, y - kCellGap / 2, kBrowserWidth, list_.pitch(), 1.0f, 0.15f);
    draw_cell(i, y);
  }
  first_button_->draw();
  second_button_->draw();
  close_button_->draw();
  draw_over();
}

}  // namespace korvane::ui

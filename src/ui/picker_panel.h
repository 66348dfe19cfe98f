// What the material and the texture picker share: a scrolling column of
// picture cells along the left edge of the window (no "new" cell), a highlight
// on the current cell, the wheel and the arrow keys, and three 32 x 32 buttons
// beside the column: two that repeat while held (a step at the press, again
// after 350 ms and then every 20 ms) and close. The pickers add what their
// cells look like and what a click or a drag does.
#pragma once

#include <functional>
#include <memory>

#include "ui/button.h"
#include "ui/cell_list.h"
#include "ui/key_scroll.h"
#include "ui/responders.h"
#include "ui/widget_context.h"

namespace korvane::ui {

inline constexpr int kPickerRepeatDelay = 350;
inline constexpr int kPickerRepeatInterval = 20;

struct PickerButton {
  int icon = 0;
  int y = 0;  // from the bottom of the window
  int help_topic = 0;
  std::function<void()> step;
  // The button was let go after its steps.
  std::function<void()> released;
};

class PickerPanel : public MouseResponder, public ButtonResponder {
 public:
  // `first` and `second` repeat while held; close calls `close`.
  PickerPanel(WidgetContext& context, int cell_height, PickerButton first, PickerButton second,
              std::function<void()> close);
  ~PickerPanel() override;
  PickerPanel(const PickerPanel&) = delete;
  PickerPanel& operator=(const PickerPanel&) = delete;

  // The column and the button strip beside it (x below 209, y from the bottom below 124).
  bool hit(int x, int y) override;
  void mouse(int button, int state, int x, int y) override;
  void motion(int x, int y) override;
  void pressed(Button& button) override;
  void released(Button& button) override;

  // Special keys 0-7 (left, up, right, down, page up, page down, home, end) and releases.
  void key_down(int key) { keys_.key_down(key); }
  void key_up(int key) { keys_.key_up(key); }

  void draw();

  const CellList& cells() const { return list_; }

 protected:
  // A release without a drag; `cell` is -1 on the empty part of the column.
  virtual void clicked(int cell) = 0;
  // A drag's motion (the pointer moved more than 2 pixels from the press), dy its window
  // rows since the last one; by default the cells follow the pointer.
  virtual void dragged(int x, int y, int dy);
  // The release that ends a drag.
  virtual void drag_released(int /*x*/, int /*y*/) {}
  // Cell i with its body's lower-left corner at (kBrowserWidth - width) / 2, y.
  virtual void draw_cell(int i, int y) = 0;
  // Drawn last, over the buttons.
  virtual void draw_over() {}

  void set_cell_count(int cells);
  void set_current_cell(int cell) { list_.set_current(cell); }
  // Scrolls the least that shows the whole of cell `cell` (nothing for -1).
  void scroll_into_view(int cell);
  // The cell a press captured (-1 none) and where the press was.
  int pressed_cell() const { return pressed_cell_; }
  bool dragging() const { return drag_phase_ == 2; }

  WidgetContext& context_;
  CellList list_;
  KeyScroll keys_{list_, context_};

 private:
  void repeat(int generation);

  std::unique_ptr<Button> first_button_, second_button_, close_button_;
  std::function<void()> first_step_, second_step_;
  std::function<void()> first_released_, second_released_;
  std::function<void()> close_;
  Button* captured_button_ = nullptr;
  Button* held_ = nullptr;
  int repeat_generation_ = 0;
  int press_x_ = 0, press_y_ = 0, last_y_ = 0;
  int pressed_cell_ = -1;
  int drag_phase_ = 0;  // 0 none, 1 pressed, 2 dragging
};

}  // namespace korvane::ui

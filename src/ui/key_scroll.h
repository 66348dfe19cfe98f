// Scrolling a column of cells with the keys and the wheel while its panel is open: left or up
// towards the start, right or down towards the end, 32 pixels at once and then every 20 ms until
// the key is let go; Home and End jump to the ends; a wheel notch moves 20 pixels.
#pragma once

#include "ui/cell_list.h"
#include "ui/widget_context.h"

namespace korvane::ui {

class KeyScroll {
 public:
  KeyScroll(CellList& list, WidgetContext& context) : list_(list), context_(context) {}
  ~KeyScroll() { stop(); }
  KeyScroll(const KeyScroll&) = delete;
  KeyScroll& operator=(const KeyScroll&) = delete;

  // Special keys 0-7 (left, up, right, down, page up, page down, home, end).
  void key_down(int key);
  void key_up(int key);
  void stop() { ++generation_; }
  // Mouse buttons 3 and 4 (the wheel): scrolls on the press; false for every other button.
  bool wheel(int button, int state);

 private:
  void tick(int direction, int generation);

  CellList& list_;
  WidgetContext& context_;
  int generation_ = 0;
};

}  // namespace korvane::ui

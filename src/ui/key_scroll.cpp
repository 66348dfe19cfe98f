/*
 * Turns special keys and wheel buttons into scrolling of the shared list. A held arrow key runs a
 * chain of timers in which each tick moves the list and arms the next. Raising generation_ ends
 * the running chain, because its pending tick then carries an old number.
 */
#include "ui/key_scroll.h"

namespace korvane::ui {
namespace {

constexpr int kKeyStep = 32;
constexpr int kKeyInterval = 20;
constexpr int kWheelStep = 20;

}  // namespace

void KeyScroll::tick(int direction, int generation) {
  if (generation != generation_) return;
  list_.scroll_by(direction * kKeyStep);
  context_.request_redraw();
  context_.timer(kKeyInterval, [this, direction, generation] { tick(direction, generation); });
}

bool KeyScroll::wheel(int button, int state) {
  if (button != 3 && button != 4) return false;
  // The release of a wheel button is consumed too, but moves nothing.
  if (state == 0) list_.scroll_by(button == 3 ? kWheelStep : -kWheelStep);
  context_.request_redraw();
  return true;
}

void KeyScroll::key_down(int key) {
  list_.set_height(context_.window_height);
  switch (key) {
    case 0:
    case 1:
      tick(1, ++generation_);
      break;
    case 2:
    case 3:
      tick(-1, ++generation_);
      break;
    case 6:
      list_.scroll_to(0);
      break;
    case 7:
      list_.scroll_to(list_.max_offset());
      break;
    default:
      break;
  }
  context_.request_redraw();
}

void KeyScroll::key_up(int key) {
  // Letting go of one arrow key also ends the scrolling started by another.
  if (key >= 0 && key <= 3) stop();
}

}  // namespace korvane::ui

// What every widget needs from the window that shows it: the window size, the
// GL resources for drawing, one-shot timers, redraw requests, the help-link
// list and the three blink slots. The shell owns the one instance; tests build
// their own with a fake timer queue and no GL.
#pragma once

#include <array>
#include <functional>
#include <list>

#include "render/program.h"
#include "render/shapes.h"
#include "render/texture.h"
#include "ui/responders.h"

namespace korvane::ui {

class Button;

// One help marker: a topic number and the element that places it.
struct HelpLink {
  int topic = 0;
  HelpResponder* element = nullptr;
};

// Starts a one-shot timer that calls `fn` once after `ms` milliseconds on the
// main thread. Timers cannot be cancelled: owners give them a generation value
// and a timer whose value is stale does nothing.
using StartTimer = std::function<void(int ms, std::function<void()> fn)>;

inline constexpr int kBlinkSlots = 3;

// A blink slot: the button that owns it and the generation of its timer chain.
struct BlinkSlot {
  Button* button = nullptr;
  int timer_id = 0;
};

struct WidgetContext {
  int window_width = 1024;
  int window_height = 1024;

  // Null while there is no GL context (tests); drawing then does nothing.
  const render::ProgramTable* programs = nullptr;
  const render::SharedArrays* arrays = nullptr;
  render::TextureCache* textures = nullptr;

  StartTimer start_timer;
  std::function<void()> redraw;

  // New links go to the front; the help viewer walks the list.
  std::list<HelpLink> help_links;
  // The buttons that blink now, one per slot.
  std::array<BlinkSlot, kBlinkSlots> blink_slots{};

  void request_redraw() const {
    if (redraw) redraw();
  }
  void timer(int ms, std::function<void()> fn) const {
    if (start_timer) start_timer(ms, std::move(fn));
  }
};

}  // namespace korvane::ui

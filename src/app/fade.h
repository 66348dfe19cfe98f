// The window fade: a black veil over the whole window that darkens it or
// clears it over 400 ms.
#pragma once

#include "render/animation.h"

namespace korvane::app {

struct WindowFade {
  enum State { kArmed = 0, kRunning = 1, kFinished = 2 };

  double duration_ms = 400.0;
  int state = kFinished;
  double start_ms = 0.0;
  bool towards_black = false;
  float alpha = 0.0f;
  // The fade holds one count of the running animations (a fade armed while
  // another runs takes that one over).
  bool counting = false;

  // Arms a new fade that starts at the next display pass.
  void arm(bool to_black) {
    state = kArmed;
    towards_black = to_black;
  }
  // Advances the fade to `now_ms` (a steady clock), keeping the running
  // animation count balanced. Returns whether the veil is to be drawn.
  bool advance(double now_ms, render::AnimationCount& animations);
};

}  // namespace korvane::app

// The dimming overlay: black over the whole window, either as a constant veil (behind a dialog,
// over the scene while editing) or as a timed fade that darkens the window over 400 ms or clears
// it again (the splash, full-screen switches, changes of state).
#pragma once

#include "render/animation.h"

namespace korvane::render {
struct ProgramTable;
struct SharedArrays;
}  // namespace korvane::render

namespace korvane::ui {

struct ScreenFade {
  enum State { kArmed = 0, kRunning = 1, kFinished = 2 };

  double duration_ms = 400.0;
  int state = kFinished;
  double start_ms = 0.0;
  bool towards_black = false;
  float alpha = 0.0f;
  // The fade holds one count of the running animations (a fade armed while another runs takes
  // that one over).
  bool counting = false;

  // Black at `alpha` over the viewport (the whole window), leaving the window's own alpha
  // channel as it is. Needs the window's context.
  static void dim(const render::ProgramTable& programs, const render::SharedArrays& arrays,
                  float alpha);

  // Arms a new fade that starts at the next display pass.
  void arm(bool to_black) {
    state = kArmed;
    towards_black = to_black;
  }
  // Advances the fade to `now_ms` (a steady clock), keeping the running animation count
  // balanced. Returns whether the veil is to be drawn: not once a fade back to clear is over.
  bool advance(double now_ms, render::AnimationCount& animations);
  // Advances the fade and draws its veil over the viewport.
  void draw(double now_ms, render::AnimationCount& animations, const render::ProgramTable& programs,
            const render::SharedArrays& arrays);
};

}  // namespace korvane::ui

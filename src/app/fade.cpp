/*
 * Steps the veil from armed through running to finished, taking its opacity from the time elapsed
 * since the first pass.
 */
#include "app/fade.h"

namespace korvane::app {

bool WindowFade::advance(double now_ms, render::AnimationCount& animations) {
  if (state == kArmed) {
    start_ms = now_ms;
    if (!counting) animations.start();
    counting = true;
    state = kRunning;
  }
  if (state == kRunning) {
    const double t = now_ms - start_ms;
    if (t > duration_ms) {
      state = kFinished;
      if (counting) animations.stop();
      counting = false;
      alpha = towards_black ? 1.0f : 0.0f;
    } else {
      const float f = static_cast<float>(t / duration_ms);
      alpha = towards_black ? f : 1.0f - f;
    }
  }
  // A finished darkening is still drawn, so the window stays black until another fade is armed.
  return !(state == kFinished && !towards_black);
}

}  // namespace korvane::app

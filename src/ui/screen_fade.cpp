/*
 * Covers the viewport with one blended black quad whose opacity is given by the caller or follows
 * the clock. A timed fade takes its start time from the first pass after arming, so it moves only
 * while passes keep coming. A finished fade to black goes on covering the window until another
 * fade is armed.
 */
#include "ui/screen_fade.h"

#include <GL/glew.h>

#include "render/matrix.h"
#include "render/program.h"
#include "render/shapes.h"

namespace korvane::ui {
namespace {

void veil(const render::ProgramTable& programs, const render::SharedArrays& arrays, float alpha,
          bool keep_window_alpha) {
  if (programs.flat == 0) return;
  const render::FlatLocations loc = render::flat_locations(programs.flat);
  glUseProgram(programs.flat);
  const render::Matrix4f identity;
  glUniformMatrix4fv(loc.mvp_matrix, 1, GL_FALSE, identity.data());
  glUniform4f(loc.color, 0.0f, 0.0f, 0.0f, alpha);
  glEnable(GL_BLEND);
  if (keep_window_alpha) {
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
  } else {
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  }
  glEnable(GL_MULTISAMPLE);
  glEnable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  render::draw_screen_quad(arrays);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace

void ScreenFade::dim(const render::ProgramTable& programs, const render::SharedArrays& arrays,
                     float alpha) {
  veil(programs, arrays, alpha, true);
}

bool ScreenFade::advance(double now_ms, render::AnimationCount& animations) {
  if (state == kArmed) {
    start_ms = now_ms;
    // A fade armed again while it runs already holds its count; a second start would outnumber the
    // single stop at the end.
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
      // 100 ms into 400 gives f = 0.25: alpha 0.25 when darkening, 0.75 when clearing.
      const float f = static_cast<float>(t / duration_ms);
      alpha = towards_black ? f : 1.0f - f;
    }
  }
  return !(state == kFinished && !towards_black);
}

void ScreenFade::draw(double now_ms, render::AnimationCount& animations,
                      const render::ProgramTable& programs, const render::SharedArrays& arrays) {
  if (advance(now_ms, animations)) veil(programs, arrays, alpha, false);
}

}  // namespace korvane::ui

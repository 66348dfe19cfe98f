/*
 * Either puts back a kept picture or lets the caller draw everything, with `keep` in s.kept_frame
 * carrying the decision to copy from the first function to the second.
 */
#include "app/frame.h"

#include <algorithm>
#include <cstdio>

#include "app/shell.h"

namespace korvane::app {

bool draw_kept_frame(Shell& s, GLuint target) {
  KeptFrame& k = s.kept_frame;
  const bool asked = k.probe_moved;
  const bool stale = k.stale;
  // Both requests are used up here, so they count for this frame only, whichever way it is drawn.
  k.probe_moved = false;
  k.stale = false;
  k.keep = false;
  const render::Matrix4f& view = s.camera.view_projection();
  const bool same_view = k.ui_state == s.ui_state && std::equal(view.m, view.m + 16, k.view.m);
  const bool probe_only = asked && !stale && same_view && s.signal.shown && s.signal_feature &&
                          !s.splash.up && !s.animations.running();
  if (probe_only && k.cache.restore(target, s.width, s.height, s.fixed.programs, s.fixed.arrays)) {
    s.signal_feature->draw_probe();
    if (s.fixed.trace) std::printf("trace: probe-only frame %d\n", s.frames + 1);
    return true;
  }
  k.cache.invalidate();
  k.keep = asked && s.signal.shown && s.signal_feature && !s.splash.up;
  return false;
}

void keep_frame(Shell& s, GLuint target) {
  KeptFrame& k = s.kept_frame;
  // The copy is taken before the probe is drawn below; otherwise the old probe would show in
  // restored frames.
  if (k.keep && !s.animations.running() && k.cache.capture(target, s.width, s.height)) {
    k.view = s.camera.view_projection();
    k.ui_state = s.ui_state;
  }
  k.keep = false;
  if (s.signal_feature && !s.splash.up) s.signal_feature->draw_probe();
}

}  // namespace korvane::app

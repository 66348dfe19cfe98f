// Frames in which only the shown map's probe changed. Moving the mouse over the map changes
// nothing but the probe's reading, so such a frame puts back the finished frame kept from the
// last whole one (everything but the probe) and draws the probe alone over it; the scene, the
// map, the panels and the dialogs are not drawn again. The picture is the same as a whole frame
// would give, since a whole frame draws the probe last as well.
//
// A whole frame is kept only when a probe move asked for it, so frames drawn for anything else
// (camera moves, animations, edits) pay no copy. Every redraw request other than the probe's
// marks the kept frame stale; so do another view, another state and another window size. The
// window's back buffer after a swap is never relied upon: the kept copy is drawn back whole.
#pragma once

#include <GL/glew.h>

namespace korvane::app {

struct Shell;

// Display step: when only the probe asked for this frame and the kept frame still holds, draws
// it into `target` (0: the window) with the probe over it and returns true. Otherwise returns
// false: the caller draws the whole frame (without the probe) and then calls keep_frame.
bool draw_kept_frame(Shell& s, GLuint target);
// After a whole frame: keeps it when a probe move asked for it, then draws the probe.
void keep_frame(Shell& s, GLuint target);

}  // namespace korvane::app

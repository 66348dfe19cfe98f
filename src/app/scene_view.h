// The 3D view of the open project: the scene renderer, the sky box, the
// identifier target that picking reads and the thumbnail target, behind the
// shell's SceneViewFeature.
#pragma once

#include <cstdint>

#include "app/shell.h"

namespace korvane::render {
class SceneRenderer;
}

namespace korvane::app {

// Makes the scene view with its sky box and registers it with the shell (once, with the GL
// context current).
void install_scene_view(Shell& s);
// A renderer for the open project's scene, fully opaque (after opening a project).
void open_scene_view(Shell& s);
// The pan guide while the right button pans the view.
void draw_pan_guide(Shell& s);
// Drops the renderer (before the project closes).
void close_scene_view(Shell& s);
// Frees every GL object of the view (shutdown, with the context current).
void remove_scene_view(Shell& s);
// The open scene's renderer; null without a scene view or an open project.
render::SceneRenderer* scene_renderer(Shell& s);

// The identifier under window pixel (x, y from the top): every visible object,
// or only the selected object's openings and its overlay.
uint32_t pick_object(Shell& s, int x, int y);
uint32_t pick_on_selection(Shell& s, int x, int y);
// The depth (0-1) of the last pick at that pixel.
float pick_depth(Shell& s, int x, int y);

}  // namespace korvane::app

// The 3D view of the open project: the scene renderer, the sky box, the
// identifier target that picking reads and the thumbnail target, hooked into
// the shell's scene-view hooks.
#pragma once

#include <memory>

#include "app/shell.h"
#include "render/pan_guide.h"
#include "render/scene_renderer.h"
#include "render/skybox.h"

namespace korvane::app {

struct SceneView {
  std::unique_ptr<render::SceneRenderer> renderer;  // while a project is open
  render::Skybox skybox;
  render::PickTarget pick_target;
  render::PictureTarget thumbnail_target;
  render::PanGuide pan_guide;
  // The time between two frames of a running animation, which sets the fades' steps. Only
  // frames that follow an animated frame, and not after a wait, measure it.
  double frame_time_ms = 1000.0 / 60.0;
  double last_frame_ms = 0.0;
  bool animating = false;  // an animation went on after the last frame
};

// Makes the sky box and installs the hooks (once, with the GL context current).
void install_scene_view(Shell& s);
// A renderer for the open project's scene, fully opaque (after opening a project).
void open_scene_view(Shell& s);
// The pan guide while the right button pans the view.
void draw_pan_guide(Shell& s);
// Drops the renderer (before the project closes).
void close_scene_view(Shell& s);
// Frees every GL object of the view (shutdown, with the context current).
void remove_scene_view(Shell& s);

// The identifier under window pixel (x, y from the top): every visible object,
// or only the selected object's openings and its overlay.
uint32_t pick_object(Shell& s, int x, int y);
uint32_t pick_on_selection(Shell& s, int x, int y);
// The depth (0-1) of the last pick at that pixel.
float pick_depth(Shell& s, int x, int y);

}  // namespace korvane::app

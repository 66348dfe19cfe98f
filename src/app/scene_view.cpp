#include "app/scene_view.h"

#include <chrono>
#include <cstdio>

#include "app/editing.h"
#include "app/network_view.h"
#include "render/camera.h"

namespace korvane::app {
namespace {

double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

render::ViewMatrices view_matrices(const render::Camera& camera) {
  render::ViewMatrices v;
  v.view = camera.view();
  v.projection = camera.projection();
  v.view_projection = camera.view_projection();
  return v;
}

render::Vector3f to_float(const Vector3d& v) {
  return {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
}

}  // namespace

void install_scene_view(Shell& s) {
  s.view3d = std::make_unique<SceneView>();
  SceneView& v = *s.view3d;
  v.skybox.make(s.fixed.programs, s.fixed.resources_folder, s.animations);
  v.pan_guide.make(s.fixed.programs.flat);
  Shell* shell = &s;
  Shell::SceneHooks& h = s.scene_view;
  h.draw_sky = [shell] {
    SceneView& v = *shell->view3d;
    const double now = now_ms();
    // A fade begun by the event that ended an idle wait would otherwise take all its steps at
    // once: a gap longer than any animated frame takes is a wait, and the estimate stays.
    constexpr double kLongestFrameMs = 500.0;
    const double gap = now - v.last_frame_ms;
    if (v.last_frame_ms > 0 && v.animating && gap < kLongestFrameMs) v.frame_time_ms = gap;
    v.last_frame_ms = now;
    // With a scene, the sky follows its opaque objects and fills only what they leave.
    if (v.renderer && shell->ui_state != UiState::kNoProject) return;
    v.skybox.draw(view_matrices(shell->camera), v.frame_time_ms);
    v.animating = shell->animations.running();
  };
  h.draw_opaque = [shell](float veil) {
    SceneView& v = *shell->view3d;
    if (!v.renderer) return false;
    const render::ViewMatrices camera = view_matrices(shell->camera);
    v.renderer->set_frame_time(v.frame_time_ms);
    v.renderer->set_view(camera);
    const bool fading = v.skybox.fading() || v.renderer->fading();
    v.renderer->draw_scene(
        0, [&v, &camera, veil] { v.skybox.draw(camera, v.frame_time_ms, veil); }, veil);
    if (shell->fixed.trace && fading) {
      // How far the sky and the walls have faded in this frame (1 shown, 0 gone).
      float walls = 1.0f;
      for (uint32_t i = 0; i < v.renderer->size(); ++i) {
        const render::BoxGL* r = v.renderer->renderer_at(i);
        if (r != nullptr && r->object != nullptr && r->object->kind == ObjectKind::kWall) {
          walls = r->fade;
          break;
        }
      }
      std::printf("trace: fade sky %.3f walls %.3f step %.1f ms\n", v.skybox.alpha(), walls,
                  v.frame_time_ms);
    }
    return true;
  };
  h.draw_transparent = [shell] {
    if (shell->view3d->renderer) shell->view3d->renderer->draw_transparent_pass();
    // The fades have taken this frame's step by now: whether one goes on is known.
    shell->view3d->animating = shell->animations.running();
  };
  h.draw_identifiers = [shell] {
    if (shell->view3d->renderer) shell->view3d->renderer->draw_pick_ids();
  };
  h.draw_selection_identifiers = [shell] {
    SceneView& v = *shell->view3d;
    if (v.renderer && v.renderer->selected() != nullptr) {
      v.renderer->selected()->draw_hole_pick_ids();
    }
  };
  h.selection_changed = [shell](uint32_t object, bool opening) {
    if (shell->view3d->renderer) shell->view3d->renderer->select(object, opening);
  };
  h.edit_visuals = [shell](bool on) {
    SceneView& v = *shell->view3d;
    v.skybox.show(on, v.frame_time_ms);
    if (v.renderer) v.renderer->start_dim_fade(on);
  };
  h.resize = [shell](int width, int height) {
    SceneView& v = *shell->view3d;
    v.pick_target.destroy();
    // An outline image the driver cannot complete is fatal, as at start.
    if (v.renderer && !v.renderer->resize(width, height)) {
      end_fatally(v.renderer->error(), {}, stdout);
    }
  };
  h.write_thumbnail = [shell] {
    SceneView& v = *shell->view3d;
    const Project* project = shell->open.project;
    if (!v.renderer || project == nullptr) return;
    const std::string path = shell->fixed.store.path_of(project->thumbnail_file());
    if (path.empty()) return;
    // The fly view (the saved one in walk mode), as the project record keeps it.
    const render::CameraState& c = shell->camera.state();
    const render::Matrix4f view =
        render::look_at(to_float(c.eye), to_float(c.center), to_float(c.up));
    // The picture shows the building as it is modelled, not spread apart by the material
    // picker's exploded view.
    const double explode = shell->explode;
    if (explode != 0) v.renderer->explode(0);
    render::render_project_thumbnail(*v.renderer, v.thumbnail_target, view,
                                     static_cast<float>(c.fovy), path);
    if (explode != 0) v.renderer->explode(explode);
  };
  s.scene_edited = [shell](bool whole_scene) {
    SceneView& v = *shell->view3d;
    if (!v.renderer) return;
    if (whole_scene) {
      v.renderer->rebuild_renderers();
      // Objects read again stand where the file has them: spread them as the view is.
      if (shell->explode != 0) v.renderer->explode(shell->explode);
    } else {
      v.renderer->rebuild_selected();
    }
  };
}

void open_scene_view(Shell& s) {
  if (!s.view3d || !s.open.scene) return;
  render::SceneResources r;
  r.programs = &s.fixed.programs;
  r.arrays = &s.fixed.arrays;
  r.textures = s.fixed.texture_cache.get();
  r.catalogue = &s.fixed.textures;
  r.animations = &s.animations;
  r.window_width = s.width;
  r.window_height = s.height;
  const uint32_t selected = s.selected_object();
  s.view3d->renderer = std::make_unique<render::SceneRenderer>(s.open.scene.get(), r, selected);
  if (!s.view3d->renderer->error().empty()) end_fatally(s.view3d->renderer->error(), {}, stdout);
  s.view3d->renderer->select(selected, s.selected_opening() != kNoIndex);
  // The project opens fully drawn, without a fade.
  s.view3d->renderer->undim_all();
}

void close_scene_view(Shell& s) {
  if (s.view3d) s.view3d->renderer.reset();
  close_network_view(s);
}

void remove_scene_view(Shell& s) {
  if (!s.view3d) return;
  s.view3d->renderer.reset();
  s.view3d->skybox.destroy();
  s.view3d->pick_target.destroy();
  s.view3d->thumbnail_target.destroy();
  s.view3d->pan_guide.destroy();
  s.view3d.reset();
}

void draw_pan_guide(Shell& s) {
  const render::Camera& c = s.camera;
  if (!s.view3d || c.pressed_button() != 2 || c.state().mode != render::kFly) return;
  s.view3d->pan_guide.draw(c.view_projection(), c.state().center, c.dragging_pan_axis());
}

uint32_t pick_object(Shell& s, int x, int y) {
  if (!s.view3d) return kNoIndex;
  s.view3d->pick_target.make(s.width, s.height);
  return s.view3d->pick_target.pick(x, y, [&s] {
    if (s.scene_view.draw_identifiers) s.scene_view.draw_identifiers();
    if (s.scene_view.draw_signal_identifiers) s.scene_view.draw_signal_identifiers();
  });
}

uint32_t pick_on_selection(Shell& s, int x, int y) {
  if (!s.view3d) return kNoIndex;
  s.view3d->pick_target.make(s.width, s.height);
  return s.view3d->pick_target.pick(x, y, [&s] {
    if (s.scene_view.draw_selection_identifiers) s.scene_view.draw_selection_identifiers();
    draw_overlay_identifiers(s);
  });
}

float pick_depth(Shell& s, int x, int y) {
  return s.view3d ? s.view3d->pick_target.depth(x, y) : 1.0f;
}

}  // namespace korvane::app

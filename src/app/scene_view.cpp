#include "app/scene_view.h"

#include <chrono>
#include <cstdio>

#include "app/editing.h"
#include "app/network_view.h"
#include "render/camera.h"
#include "render/pan_guide.h"
#include "render/scene_renderer.h"
#include "render/skybox.h"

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

// The scene view's state and its side of SceneViewFeature.
class SceneView final : public SceneViewFeature {
 public:
  explicit SceneView(Shell& s) : shell_(s) {
    skybox_.make(s.fixed.programs, s.fixed.resources_folder, s.animations);
    pan_guide_.make(s.fixed.programs.flat);
  }

  void draw_sky() override {
    const double now = now_ms();
    // A fade begun by the event that ended an idle wait would otherwise take all its steps at
    // once: a gap longer than any animated frame takes is a wait, and the estimate stays.
    constexpr double kLongestFrameMs = 500.0;
    const double gap = now - last_frame_ms_;
    if (last_frame_ms_ > 0 && animating_ && gap < kLongestFrameMs) frame_time_ms_ = gap;
    last_frame_ms_ = now;
    // With a scene, the sky follows its opaque objects and fills only what they leave.
    if (renderer_ && shell_.ui_state != UiState::kNoProject) return;
    skybox_.draw(view_matrices(shell_.camera), frame_time_ms_);
    animating_ = shell_.animations.running();
  }

  bool draw_opaque(float veil) override {
    if (!renderer_) return false;
    const render::ViewMatrices camera = view_matrices(shell_.camera);
    renderer_->set_frame_time(frame_time_ms_);
    renderer_->set_view(camera);
    renderer_->set_camera_moving(shell_.camera.dragging());
    const bool held = renderer_->camera_moving() && renderer_->outlines_wait_for_still_camera();
    if (shell_.fixed.trace && held != outlines_held_) {
      std::printf("trace: outlines %s\n", held ? "held while the view moves" : "drawn");
    }
    outlines_held_ = held;
    const bool fading = skybox_.fading() || renderer_->fading();
    renderer_->draw_scene(
        0, [this, &camera, veil] { skybox_.draw(camera, frame_time_ms_, veil); }, veil);
    if (shell_.fixed.trace && fading) {
      // How far the sky and the walls have faded in this frame (1 shown, 0 gone).
      float walls = 1.0f;
      for (uint32_t i = 0; i < renderer_->size(); ++i) {
        const render::BoxGL* r = renderer_->renderer_at(i);
        if (r != nullptr && r->object != nullptr && r->object->kind == ObjectKind::kWall) {
          walls = r->fade;
          break;
        }
      }
      std::printf("trace: fade sky %.3f walls %.3f step %.1f ms\n", skybox_.alpha(), walls,
                  frame_time_ms_);
    }
    return true;
  }

  void draw_transparent() override {
    if (renderer_) renderer_->draw_transparent_pass();
    // The fades have taken this frame's step by now: whether one goes on is known.
    animating_ = shell_.animations.running();
  }

  void draw_pan_guide() override {
    const render::Camera& c = shell_.camera;
    if (c.pressed_button() != 2 || c.state().mode != render::kFly) return;
    pan_guide_.draw(c.view_projection(), c.state().center, c.dragging_pan_axis());
  }

  uint32_t pick_object(int x, int y) override {
    pick_target_.make(shell_.width, shell_.height);
    return pick_target_.pick(x, y, [this] {
      if (renderer_) renderer_->draw_pick_ids();
    });
  }

  uint32_t pick_on_selection(int x, int y) override {
    pick_target_.make(shell_.width, shell_.height);
    return pick_target_.pick(x, y, [this] {
      if (renderer_ && renderer_->selected() != nullptr)
        renderer_->selected()->draw_hole_pick_ids();
      if (shell_.editing) shell_.editing->draw_overlay_identifiers();
    });
  }

  float pick_depth(int x, int y) override { return pick_target_.depth(x, y); }

  void drop_pick_image() override { pick_target_.destroy(); }

  void resize(int width, int height) override {
    pick_target_.destroy();
    // An outline image the driver cannot complete is fatal, as at start.
    if (renderer_ && !renderer_->resize(width, height)) end_fatally(renderer_->error(), {}, stdout);
  }

  void open() override {
    Shell& s = shell_;
    if (!s.open.scene) return;
    render::SceneResources r;
    r.programs = &s.fixed.programs;
    r.arrays = &s.fixed.arrays;
    r.textures = s.fixed.texture_cache.get();
    r.catalogue = &s.fixed.textures;
    r.animations = &s.animations;
    r.window_width = s.width;
    r.window_height = s.height;
    const uint32_t selected = s.selected_object();
    renderer_ = std::make_unique<render::SceneRenderer>(s.open.scene.get(), r, selected);
    if (!renderer_->error().empty()) end_fatally(renderer_->error(), {}, stdout);
    renderer_->select(selected, s.selected_opening() != kNoIndex);
    // The project opens fully drawn, without a fade.
    renderer_->undim_all();
  }

  void close() override { renderer_.reset(); }

  render::SceneRenderer* renderer() override { return renderer_.get(); }

  void selection_changed(uint32_t object, bool opening) override {
    if (renderer_) renderer_->select(object, opening);
  }

  void scene_edited(bool whole_scene) override {
    if (!renderer_) return;
    if (whole_scene) {
      renderer_->rebuild_renderers();
      // Objects read again stand where the file has them: spread them as the view is.
      if (const double explode = explode_factor(); explode != 0) renderer_->explode(explode);
    } else {
      renderer_->rebuild_selected();
    }
  }

  void edit_visuals(bool on) override {
    skybox_.show(on, frame_time_ms_);
    if (renderer_) renderer_->start_dim_fade(on);
  }

  void write_thumbnail() override {
    const Project* project = shell_.open.project;
    if (!renderer_ || project == nullptr) return;
    const std::string path = shell_.fixed.store.path_of(project->thumbnail_file());
    if (path.empty()) return;
    // The fly view (the saved one in walk mode), as the project record keeps it.
    const render::CameraState& c = shell_.camera.state();
    const render::Matrix4f view =
        render::look_at(to_float(c.eye), to_float(c.center), to_float(c.up));
    // The picture shows the building as it is modelled, not spread apart by the material
    // picker's exploded view.
    const double explode = explode_factor();
    if (explode != 0) renderer_->explode(0);
    render::render_project_thumbnail(*renderer_, thumbnail_target_, view,
                                     static_cast<float>(c.fovy), path);
    if (explode != 0) renderer_->explode(explode);
  }

  // How far the material picker spreads the building apart (0 without the pickers).
  double explode_factor() const { return shell_.pickers ? shell_.pickers->explode_factor() : 0.0; }

  // Every GL object of the view, with the context current.
  void release() {
    renderer_.reset();
    skybox_.destroy();
    pick_target_.destroy();
    thumbnail_target_.destroy();
    pan_guide_.destroy();
  }

 private:
  Shell& shell_;
  std::unique_ptr<render::SceneRenderer> renderer_;  // while a project is open
  render::Skybox skybox_;
  render::PickTarget pick_target_;
  render::PictureTarget thumbnail_target_;
  render::PanGuide pan_guide_;
  // The time between two frames of a running animation, which sets the fades' steps. Only
  // frames that follow an animated frame, and not after a wait, measure it.
  double frame_time_ms_ = 1000.0 / 60.0;
  double last_frame_ms_ = 0.0;
  bool animating_ = false;      // an animation went on after the last frame
  bool outlines_held_ = false;  // the last frame left the outlines out of a camera drag
};

}  // namespace

void install_scene_view(Shell& s) {
  s.scene_view = std::make_unique<SceneView>(s);
}

void open_scene_view(Shell& s) {
  if (s.scene_view) s.scene_view->open();
}

void close_scene_view(Shell& s) {
  if (s.scene_view) s.scene_view->close();
  close_network_view(s);
}

void remove_scene_view(Shell& s) {
  if (!s.scene_view) return;
  static_cast<SceneView&>(*s.scene_view).release();
  s.scene_view.reset();
}

render::SceneRenderer* scene_renderer(Shell& s) {
  return s.scene_view ? s.scene_view->renderer() : nullptr;
}

void draw_pan_guide(Shell& s) {
  if (s.scene_view) s.scene_view->draw_pan_guide();
}

uint32_t pick_object(Shell& s, int x, int y) {
  return s.scene_view ? s.scene_view->pick_object(x, y) : kNoIndex;
}

uint32_t pick_on_selection(Shell& s, int x, int y) {
  return s.scene_view ? s.scene_view->pick_on_selection(x, y) : kNoIndex;
}

float pick_depth(Shell& s, int x, int y) {
  return s.scene_view ? s.scene_view->pick_depth(x, y) : 1.0f;
}

}  // namespace korvane::app

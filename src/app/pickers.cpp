#include "app/pickers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/calculation_control.h"
#include "app/editing.h"
#include "app/project_browser.h"
#include "app/scene_view.h"
#include "app/shell.h"
#include "model/wall.h"
#include "render/glow.h"
#include "render/scene_renderer.h"
#include "ui/material_picker.h"
#include "ui/texture_picker.h"

namespace korvane::app {
namespace {

constexpr double kExplodeStep = 0.05;
constexpr double kExplodeMax = 10.0;
constexpr int kCloseInterval = 10;
constexpr int kGlowDelay = 300;
constexpr double kTextureScale = 1.02;

void trace(const Shell& s, const char* what, long value) {
  if (s.fixed.trace) std::printf("trace: %s %ld\n", what, value);
}

render::SceneRenderer* renderer(Shell& s) {
  return scene_renderer(s);
}

// The pickers' state, and their side of PickerFeature.
struct Pickers final : PickerFeature {
  explicit Pickers(Shell& s) : shell(s) {}

  void scene_click(int x, int y) override;
  void selection_changed() override;
  void resized() override { glow.reset(); }
  double explode_factor() const override { return explode; }

  Shell& shell;

  std::unique_ptr<ui::MaterialControllerGL> material;
  // The flash around the wall a dragged material points at.
  std::unique_ptr<render::SelectionGlow> glow;
  std::unique_ptr<ui::TextureControllerGL> texture;
  // Generations of the glow's 300 ms timer and of the closing implosion.
  int glow_generation = 0;
  int close_generation = 0;
  bool closing = false;
  // The latest pointing of a dragged material, picked once per pass of the main loop.
  bool point_pending = false;
  int point_x = 0, point_y = 0;
  // A held larger/smaller button changed the slab and waits to be one undo step.
  bool scale_pending = false;
  // How far the material picker spreads the building apart (0 to 10).
  double explode = 0.0;
};

Pickers& pickers(Shell& s) {
  if (!s.pickers) s.pickers = std::make_unique<Pickers>(s);
  return static_cast<Pickers&>(*s.pickers);
}

// The pickers' state when it exists.
Pickers* mine(Shell& s) {
  return static_cast<Pickers*>(s.pickers.get());
}

void highlight_material(Shell& s, int32_t code) {
  if (render::SceneRenderer* r = renderer(s)) r->set_highlight_material(code);
  trace(s, "highlight material", code);
  s.request_redraw();
}

void set_explode(Shell& s, double factor) {
  mine(s)->explode = std::clamp(factor, 0.0, kExplodeMax);
  if (render::SceneRenderer* r = renderer(s)) r->explode(mine(s)->explode);
  if (s.fixed.trace) std::printf("trace: explode %.2f\n", mine(s)->explode);
  s.request_redraw();
}

// The wall under window pixel (x, y), or kNoIndex.
uint32_t wall_under(Shell& s, int x, int y) {
  const uint32_t id = pick_object(s, x, y);
  return s.open.scene && s.open.scene->wall_at(id) != nullptr ? id : kNoIndex;
}

// Arms the glow around wall `object`: the twelve edges of its body in its own frame.
void arm_glow(Shell& s, uint32_t object) {
  Pickers& p = pickers(s);
  const Wall* wall = s.open.scene ? s.open.scene->wall_at(object) : nullptr;
  if (wall == nullptr || !p.material) return;
  if (p.glow && (p.glow->full_width() != s.width || p.glow->full_height() != s.height)) {
    p.glow.reset();
  }
  if (!p.glow) {
    p.glow = std::make_unique<render::SelectionGlow>();
    if (!p.glow->make(s.width, s.height, s.fixed.programs, s.fixed.arrays, s.animations))
      end_fatally({});
  }
  const auto d = wall->dimension;
  const float w = static_cast<float>(d.x), t = static_cast<float>(d.y), h = static_cast<float>(d.z);
  const float corners[8][3] = {{0, 0, 0}, {w, 0, 0}, {w, t, 0}, {0, t, 0},
                               {0, 0, h}, {w, 0, h}, {w, t, h}, {0, t, h}};
  const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                            {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  std::vector<float> vertices;
  for (const auto& e : edges)
    for (int end : e) vertices.insert(vertices.end(), corners[end], corners[end] + 3);
  p.glow->arm(vertices.data(), 24, render::Matrix4f(wall->transform));
  trace(s, "wall glow", static_cast<long>(object));
  s.request_redraw();
}

// While a material is dragged over the view: the wall under the pointer glows after 300 ms.
// Every pointing cancels a glow that has not shown yet; the off-screen pick that finds the wall
// runs once for all the motions that arrive before the next pass of the main loop, so a fast
// drag does not queue one whole-scene render per motion event.
void point_at(Shell& s, int x, int y) {
  Pickers& p = pickers(s);
  ++p.glow_generation;
  p.point_x = x;
  p.point_y = y;
  if (p.point_pending) return;
  p.point_pending = true;
  Shell* shell = &s;
  s.widgets.timer(0, [shell] {
    if (!shell->pickers) return;
    Pickers& p = *mine(*shell);
    if (!p.point_pending) return;
    p.point_pending = false;
    if (!p.material) return;
    const int generation = p.glow_generation;
    const uint32_t wall = wall_under(*shell, p.point_x, p.point_y);
    trace(*shell, "drag points at", wall == kNoIndex ? -1L : static_cast<long>(wall));
    if (wall == kNoIndex) return;
    shell->widgets.timer(kGlowDelay, [shell, generation, wall] {
      if (!shell->pickers || mine(*shell)->glow_generation != generation) return;
      arm_glow(*shell, wall);
    });
  });
}

void apply_material(Shell& s, uint32_t object, int32_t code) {
  assign_material(s, object, code);
  highlight_material(s, code);
  if (s.pickers && mine(s)->material) mine(s)->material->set_current(code);
}

void close_step(Shell& s, int generation) {
  Pickers& p = pickers(s);
  if (generation != p.close_generation) return;
  const double f = mine(s)->explode - (mine(s)->explode + 1) * 0.1;
  set_explode(s, f);
  if (mine(s)->explode > 0) {
    s.widgets.timer(kCloseInterval, [&s, generation] { close_step(s, generation); });
    return;
  }
  p.closing = false;
  ++p.glow_generation;
  if (s.input.captured == p.material.get()) s.input.captured = nullptr;
  s.panels[kMaterialPicker] = Panel{};
  p.material.reset();
  p.glow.reset();
  highlight_material(s, -1);
  set_ui_state(s, UiState::kEditing);
  if (s.fixed.trace) std::printf("trace: material picker closed\n");
}

// Ends a run of scale steps. They pass false and this call passes true at factor 1.0, so the run
// becomes one undo step without a further change of size. With nothing pending it does nothing, so
// callers need not check first.
void finish_scaling(Shell& s) {
  Pickers& p = pickers(s);
  if (!p.scale_pending) return;
  p.scale_pending = false;
  scale_texture(s, 1.0, true);
}

void scale_step(Shell& s, double factor) {
  // A step that changed nothing leaves the flag as it was, so it cannot create an undo step by
  // itself.
  if (scale_texture(s, factor, false)) pickers(s).scale_pending = true;
}

// A left click on the 3D view in state 1 at window pixel (x, y): a wall's material becomes the
// marked one, anything else clears the mark.
void material_scene_click(Shell& s, int x, int y) {
  const uint32_t object = wall_under(s, x, y);
  trace(s, "picked wall", object == kNoIndex ? -1L : static_cast<long>(object));
  const Wall* wall = object != kNoIndex ? s.open.scene->wall_at(object) : nullptr;
  const int32_t code = wall != nullptr ? wall->material : -1;
  highlight_material(s, code);
  if (s.pickers && mine(s)->material) mine(s)->material->set_current(code);
}

// The selection changed: the open texture picker shows the selected slab's texture.
void sync_texture_picker(Shell& s) {
  if (!s.pickers || !mine(s)->texture || !s.open.scene) return;
  finish_scaling(s);
  // Only a ground slab or ceiling shows a texture: with anything else selected, or nothing,
  // no cell is current (a click on one then assigns nothing).
  const Wall* wall = s.open.scene->wall_at(s.open.selected_box);
  if (wall != nullptr && wall->separating_floors == 0) wall = nullptr;
  mine(s)->texture->set_current(wall != nullptr ? wall->texture : -1);
  trace(s, "texture current", mine(s)->texture->current());
  if (wall == nullptr) return;
  // The entry remembers the repeat length the slab uses.
  const auto& table = s.fixed.textures.id_table();
  if (wall->texture >= 0 && static_cast<size_t>(wall->texture) < table.size()) {
    const int32_t position = table[static_cast<size_t>(wall->texture)];
    const Texture* entry = s.fixed.textures.texture_at(position);
    if (entry != nullptr && entry->tex_height != wall->tex_height)
      s.fixed.textures.set_tex_height(position, wall->tex_height);
  }
}

void Pickers::scene_click(int x, int y) {
  material_scene_click(shell, x, y);
}

void Pickers::selection_changed() {
  sync_texture_picker(shell);
}

}  // namespace

void open_material_picker(Shell& s) {
  if (asked_to_abort(s) || !s.open.is_open() || dialog_open(s)) return;
  Pickers& p = pickers(s);
  if (p.material) return;
  if (s.signal.shown) close_signal_map(s);
  Shell* shell = &s;
  ui::MaterialPickerCallbacks callbacks;
  callbacks.select = [shell](int32_t code) { highlight_material(*shell, code); };
  callbacks.pick = [shell](int x, int y) {
    Pickers& p = pickers(*shell);
    ++p.glow_generation;
    p.point_pending = false;
    const uint32_t wall = wall_under(*shell, x, y);
    trace(*shell, "drop target", wall == kNoIndex ? -1L : static_cast<long>(wall));
    return wall == kNoIndex ? kNoIndex : wall;
  };
  callbacks.point = [shell](int x, int y) { point_at(*shell, x, y); };
  callbacks.apply = [shell](uint32_t object, int32_t code) {
    apply_material(*shell, object, code);
  };
  callbacks.explode = [shell] { set_explode(*shell, mine(*shell)->explode + kExplodeStep); };
  callbacks.implode = [shell] { set_explode(*shell, mine(*shell)->explode - kExplodeStep); };
  callbacks.close = [shell] { shell->defer([shell] { close_material_picker(*shell); }); };
  p.material = std::make_unique<ui::MaterialControllerGL>(
      s.widgets, ui::material_cells(s.fixed.materials, s.fixed.resources_folder),
      std::move(callbacks));
  p.closing = false;
  ++p.close_generation;

  Panel& panel = s.panels[kMaterialPicker];
  panel.responder = p.material.get();
  panel.scrolls = true;
  panel.draw = [shell] {
    Pickers& p = pickers(*shell);
    if (p.material) p.material->draw();
    if (p.glow) p.glow->draw(shell->camera.view_projection());
  };
  panel.special_key = [shell](int key) {
    if (shell->pickers && mine(*shell)->material) mine(*shell)->material->key_down(key);
  };
  panel.special_key_up = [shell](int key) {
    if (shell->pickers && mine(*shell)->material) mine(*shell)->material->key_up(key);
  };
  set_ui_state(s, UiState::kMaterials);
  highlight_material(s, -1);
  if (s.fixed.trace) std::printf("trace: material picker open\n");
  first_use(s, kMaterialPicker);
}

void close_material_picker(Shell& s) {
  Pickers& p = pickers(s);
  // A second request during the implosion would start another chain of steps, so it is dropped.
  if (!p.material || p.closing) return;
  p.closing = true;
  close_step(s, ++p.close_generation);
}

void open_texture_picker(Shell& s) {
  if (asked_to_abort(s) || !s.open.is_open() || dialog_open(s)) return;
  Pickers& p = pickers(s);
  if (p.texture) return;
  close_project_browser(s);
  std::vector<int32_t> ids;
  for (const Texture& t : s.fixed.textures.entries()) ids.push_back(t.id);
  Shell* shell = &s;
  ui::TexturePickerCallbacks callbacks;
  callbacks.assign = [shell](int32_t id) {
    finish_scaling(*shell);
    assign_texture(*shell, id);
    sync_texture_picker(*shell);  // the current cell is the slab's texture, assigned or not
  };
  callbacks.larger = [shell] { scale_step(*shell, kTextureScale); };
  callbacks.smaller = [shell] { scale_step(*shell, 1.0 / kTextureScale); };
  callbacks.released = [shell] { finish_scaling(*shell); };
  callbacks.close = [shell] { shell->defer([shell] { close_texture_picker(*shell); }); };
  p.texture =
      std::make_unique<ui::TextureControllerGL>(s.widgets, std::move(ids), std::move(callbacks));
  Panel& panel = s.panels[kTexturePicker];
  panel.responder = p.texture.get();
  panel.scrolls = true;
  panel.draw = [shell] {
    if (shell->pickers && mine(*shell)->texture) mine(*shell)->texture->draw();
  };
  panel.special_key = [shell](int key) {
    if (shell->pickers && mine(*shell)->texture) mine(*shell)->texture->key_down(key);
  };
  panel.special_key_up = [shell](int key) {
    if (shell->pickers && mine(*shell)->texture) mine(*shell)->texture->key_up(key);
  };
  set_ui_state(s, s.ui_state);
  sync_texture_picker(s);
  if (s.fixed.trace) std::printf("trace: texture picker open\n");
  first_use(s, kTexturePicker);
}

void close_texture_picker(Shell& s) {
  if (!s.pickers || !mine(s)->texture) return;
  finish_scaling(s);
  if (s.input.captured == mine(s)->texture.get()) s.input.captured = nullptr;
  s.panels[kTexturePicker] = Panel{};
  mine(s)->texture.reset();
  set_ui_state(s, s.ui_state);
  s.request_redraw();
}

void install_pickers(Shell& s) {
  pickers(s);
  if (!s.toolbar) return;
  Shell* shell = &s;
  s.toolbar->set_command(s.ids.materials, [shell] { open_material_picker(*shell); });
  s.toolbar->set_command(s.ids.texture, [shell] { open_texture_picker(*shell); });
}

void remove_pickers(Shell& s) {
  if (!s.pickers) return;
  s.panels[kMaterialPicker] = Panel{};
  s.panels[kTexturePicker] = Panel{};
  mine(s)->material.reset();
  mine(s)->texture.reset();
  mine(s)->glow.reset();
  s.pickers.reset();
}

}  // namespace korvane::app

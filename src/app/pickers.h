// The material and texture pickers in the window. The materials button opens
// the material picker in the exploded view (state 1): walls of the marked
// material stay bright while the others dim, a material dragged onto a wall is
// assigned to it, and a click on a wall marks its material. The texture
// button (shown for a selected ground slab or ceiling) opens the texture
// picker, which assigns a texture to the selected slab and scales it.
#pragma once

#include <cstdint>
#include <memory>

namespace korvane::render {
class SelectionGlow;
}

namespace korvane::ui {
class MaterialControllerGL;
class TextureControllerGL;
}  // namespace korvane::ui

namespace korvane::app {

struct Shell;

struct Pickers {
  Pickers();
  ~Pickers();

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

// Hooks the materials and texture buttons.
void install_pickers(Shell& s);
// Deletes both pickers at once (shutdown).
void remove_pickers(Shell& s);

void open_material_picker(Shell& s);
// Implodes the view step by step, then deletes the picker and enters state 0.
void close_material_picker(Shell& s);
void open_texture_picker(Shell& s);
void close_texture_picker(Shell& s);

// A left click on the 3D view in state 1 at window pixel (x, y): a wall's material becomes the
// marked one, anything else clears the mark.
void material_scene_click(Shell& s, int x, int y);
// The selection changed: the open texture picker shows the selected slab's texture.
void sync_texture_picker(Shell& s);
// The window's size changed: the glow is made again at the new size when next needed.
void pickers_resized(Shell& s);
// How far the building is spread apart now (0: as modelled).
double explode_factor(const Shell& s);

}  // namespace korvane::app

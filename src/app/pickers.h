// The material and texture pickers in the window. The materials button opens
// the material picker in the exploded view (state 1): walls of the marked
// material stay bright while the others dim, a material dragged onto a wall is
// assigned to it, and a click on a wall marks its material. The texture
// button (shown for a selected ground slab or ceiling) opens the texture
// picker, which assigns a texture to the selected slab and scales it.
#pragma once

namespace korvane::app {

struct Shell;

// Makes the pickers' state, registers it with the shell and hooks the materials and texture
// buttons.
void install_pickers(Shell& s);
// Deletes both pickers at once (shutdown).
void remove_pickers(Shell& s);

void open_material_picker(Shell& s);
// Implodes the view step by step, then deletes the picker and enters state 0.
void close_material_picker(Shell& s);
void open_texture_picker(Shell& s);
void close_texture_picker(Shell& s);

}  // namespace korvane::app

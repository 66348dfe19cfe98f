// The editing commands in the window: the toolbar's add, delete, units, floor, floor-tag,
// floor-plan and power buttons, the Delete key, the value input of the selection's numbers,
// the gizmo's arrows, undo and redo, and the dialogs they ask with. Their state lives behind the
// shell's EditingFeature.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "persistence/edit_history.h"
#include "platform/file_dialog.h"
#include "ui/arrows.h"
#include "ui/dialogs.h"
#include "ui/edit_commands.h"
#include "ui/handle_drag.h"
#include "ui/selection_gl.h"

namespace korvane::app {

struct Shell;

// Makes the editing state, registers it with the shell and hooks the commands into the toolbar
// (when there is one).
void install_editing(Shell& s);
// Closes every dialog without an answer and forgets the history (shutdown).
void remove_editing(Shell& s);

// Whether a dialog is open (it takes the keys and the mouse).
bool dialog_open(const Shell& s);

// One step of the arrow pad (step 0: released).
void step_action(Shell& s, int arrow, double step);

// Dragging a number of the move gizmo in the 3D view (window pixels from the top left). The
// press starts a drag when it lands on one of the overlay's clearance numbers in move mode (true
// then); each motion moves the selection along that number's direction so that the point held
// stays under the pointer, snapping to contact within 8 pixels; the release ends it. The
// release returns true when the selection moved, so the press is no click (no value input).
bool gizmo_press(Shell& s, int x, int y);
bool gizmo_motion(Shell& s, int x, int y);
bool gizmo_release(Shell& s);
bool gizmo_dragging(const Shell& s);

// After a command changed the building (and refreshed the renderer): the change becomes one
// undo step.
void building_changed(Shell& s);
// Before a command outside this module changes the building: the history starts from the
// building as it is now (a project just opened). False when no edit may be made now (no project,
// a calculation runs, not in the editing state).
bool edit_starting(Shell& s);
// Undo and redo; false when there is nothing to undo or redo.
bool undo(Shell& s);
bool redo(Shell& s);

// The commands, as the toolbar starts them.
void add_command(Shell& s);
void delete_command(Shell& s);
// The units button shows the unit lengths are in now (cm or in).
void update_units_icon(Shell& s);
void units_command(Shell& s);
void floor_toggle(Shell& s, int floor);
void floor_tag_command(Shell& s);
void floorplan_command(Shell& s);
void power_command(Shell& s);
// A running calculation is asked to stop first (true: it was asked, the command waits).
bool asked_to_abort(Shell& s);
// The pickers' commands; each is one undo step. False when nothing changed.
// Wall `object` is made of material `code` (state 0 or 1).
bool assign_material(Shell& s, uint32_t object, int32_t code);
// The selected ground slab or ceiling gets texture `id` with the catalogue entry's repeat length.
bool assign_texture(Shell& s, int32_t id);
// The selected slab's texture repeat length times `factor`, kept in its catalogue entry too.
// With `record` false the change waits to be recorded (a held button is one undo step).
bool scale_texture(Shell& s, double factor, bool record);
// Reads, converts and places a floor-plan picture as the picture of `floor` (0..3); false when
// the scene did not change.
bool place_floorplan_picture(Shell& s, const std::string& path, int32_t floor = 0);
// The floor-plan button for the floor shown in the plan view: its picture shown or hidden, or,
// without one, a picture asked for.
void floorplan_command_for(Shell& s, int32_t floor);
// The four floor buttons show whether their floor is hidden.
void update_floor_icons(Shell& s);

// Opens a dialog; its answer comes through `answer` 1 ms after the dialog has closed.
void ask_confirm(Shell& s, const std::string& message, const std::string& caption,
                 std::function<void(int accepted)> answer);
void ask_choice(Shell& s, const std::vector<std::string>& captions,
                const std::vector<std::string>& descriptions, int marked,
                const std::string& marked_description, std::function<void(int option)> answer);
void ask_input(Shell& s, const std::string& initial, const std::string& prompt,
               std::function<void(int accepted, const std::string& value)> answer);

}  // namespace korvane::app

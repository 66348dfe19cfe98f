// What the selection's gizmo and its value input do to the selected object. The project record
// stores the number (any integer, taken mod 3 when the project opens).
#pragma once

#include <cstdint>

namespace korvane {

enum class EditMode : int32_t { kMove = 0, kRotate = 1, kResize = 2 };

// The mode of a stored number: its value mod 3 (negative numbers too).
inline EditMode edit_mode_of(int32_t stored) {
  return static_cast<EditMode>(((stored % 3) + 3) % 3);
}

// The mode after kResize wraps to kMove (a click on the selected object).
inline EditMode next_edit_mode(EditMode mode) {
  return edit_mode_of(static_cast<int32_t>(mode) + 1);
}

}  // namespace korvane

// The geometry and bookkeeping of a browser's column of cells along the left
// edge of the window: cell 0 is the "new" cell, cells 1.. are the items (the
// pickers have no "new" cell and taller cells: every cell is an item). It
// knows where each cell is, scrolls within the content, keeps the highlighted
// (current) cell on its item when cells are inserted, removed or moved, and
// never lets an item move before the "new" cell. It also holds the cells'
// animations (inserted, removed and dropped cells glide into their slots), the
// auto-scroll zones near the panel's edges while a cell is dragged, and the
// in-place rename of an item's name.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ui/edit_field.h"

namespace korvane::ui {

inline constexpr int kBrowserWidth = 164;
inline constexpr int kCellGap = 22;
inline constexpr int kCellWidth = 108;
inline constexpr int kCellHeight = 130;
inline constexpr int kCellPitch = kCellHeight + kCellGap;
inline constexpr int kCellX = (kBrowserWidth - kCellWidth) / 2;

// The name strip: the bottom 20 pixels of a cell, where the name label sits.
inline constexpr int kNameHeight = 20;

// Cell animations: a tick every 20 ms; an inserted or removed cell moves the
// cells after it over 10 ticks, a dropped cell glides into its slot over 5.
inline constexpr int kAnimationInterval = 20;
inline constexpr int kShiftSteps = 10;
inline constexpr int kDropSteps = 5;
// While a cell is dragged within 60 pixels of the panel's top or bottom edge,
// the list scrolls by 16 pixels every 20 ms towards that edge.
inline constexpr int kAutoScrollZone = 60;
inline constexpr int kAutoScrollStep = 16;
inline constexpr int kAutoScrollInterval = 20;

// Moves element `from` of a list to place `to`, keeping the order of the others.
template <class List>
void move_list_element(List& list, size_t from, size_t to) {
  const auto f = static_cast<std::ptrdiff_t>(from), t = static_cast<std::ptrdiff_t>(to);
  if (from < to)
    std::rotate(list.begin() + f, list.begin() + f + 1, list.begin() + t + 1);
  else if (to < from)
    std::rotate(list.begin() + t, list.begin() + f, list.begin() + f + 1);
}

// Auto-scroll directions.
enum AutoScroll : int { kNoAutoScroll = 0, kScrollToStart = 1, kScrollToEnd = 2 };

class CellList {
 public:
  // Cells `cell_height` pixels high with the gap below each; `new_cell`: cell 0 is the "new"
  // cell, which never moves and is always there.
  explicit CellList(int cell_height = kCellHeight, bool new_cell = true)
      : cell_height_(cell_height), first_item_(new_cell ? 1 : 0), cells_(first_item_) {}

  // A list of `cells` cells (items, + 1 with the "new" cell) in a window `height` pixels high.
  // Cells that are gliding keep gliding when the count is unchanged.
  void reset(int cells, int height);
  void set_height(int height);

  int cells() const { return cells_; }
  int offset() const { return offset_; }
  int cell_height() const { return cell_height_; }
  int pitch() const { return cell_height_ + kCellGap; }
  int content() const { return cells_ * pitch(); }
  int max_offset() const;

  // offset <- offset - d, kept within [0, max_offset()].
  void scroll_by(int d);
  void scroll_to(int offset);

  // The cell whose slot holds window row y (counted from the top), or -1.
  int cell_at(int y_from_top) const;
  // Lower-left corner of cell i's body, y counted from the bottom.
  int cell_y(int i) const;
  // The range of cells that can be seen, both ends included (first > last: none).
  int first_visible() const;
  int last_visible() const;

  int current() const { return current_; }
  void set_current(int cell) { current_ = cell; }

  // A cell was inserted at / removed from `index` (>= 1); the highlight stays on its item.
  // The cells after it start one pitch away from their new slots and glide there.
  void insert(int index);
  void remove(int index);
  // Moves cell `from` to `to` (both >= 1; a target of 0 becomes 1); the highlight follows the
  // items. False when nothing moves.
  bool move(int from, int& to);

  // --- animation
  // Vertical displacement of cell i from its slot (pixels, up positive) and ticks left.
  int displacement(int i) const;
  int steps_left(int i) const;
  // cell_y(i) with the displacement: where cell i is drawn.
  int drawn_y(int i) const { return cell_y(i) + displacement(i); }
  // Cell i starts `dy` pixels from its slot and glides there in `steps` ticks.
  void start_glide(int i, int dy, int steps);
  // One tick: each moving cell covers 1/n of its way (n ticks left). True while any cell
  // still moves afterwards.
  bool tick();
  bool animating() const;

  // --- auto-scroll
  // The direction for a pointer at window row y (from the top) while a cell is dragged.
  static int auto_scroll_direction(int y_from_top, int height);
  // One auto-scroll step in `direction`; false when the list cannot move that way.
  bool auto_scroll(int direction);

 private:
  void shift_from(int index, int dy);

  int cell_height_;
  int first_item_;
  int cells_;
  int height_ = 0;
  int offset_ = 0;
  int current_ = -1;
  std::vector<int> dy_;     // per cell
  std::vector<int> steps_;  // per cell
};

// The in-place rename of one cell's name: the edit field over the name label
// while it is open, the name it started from, and the cell it belongs to.
class CellRename {
 public:
  bool active() const { return cell_ >= 0; }
  int cell() const { return cell_; }
  const EditField& field() const { return field_; }
  const std::string& original() const { return original_; }

  // Opens the field on `cell` with its current name (a rename that was open is dropped).
  void begin(int cell, const std::string& name);
  // A character key; Enter commits and Escape cancels (see commit and cancel).
  EditField::Result key(unsigned char c);
  // Typed text (UTF-8) at the caret.
  EditField::Result insert(const std::string& text);
  // Left, right, Home, End.
  EditField::Result special(int code);
  // Closes the field. The new name (trimmed of spaces and tabs) when it is not empty and
  // differs from the original; nothing otherwise.
  std::optional<std::string> commit();
  // Closes the field and keeps the original name.
  void cancel();
  // The field's text as drawn in `characters` places, with the caret.
  std::string shown(size_t characters) const { return field_.shown(characters); }

 private:
  int cell_ = -1;
  std::string original_;
  EditField field_;
};

}  // namespace korvane::ui

// The geometry and bookkeeping of a browser's column of cells along the left
// edge of the window: cell 0 is the "new" cell, cells 1.. are the items (the
// pickers have no "new" cell and taller cells: every cell is an item). It
// knows where each cell is, scrolls within the content, keeps the highlighted
// (current) cell on its item when cells are inserted, removed or moved, and
// never lets an item move before the "new" cell.
#pragma once

namespace korvane::ui {

inline constexpr int kBrowserWidth = 164;
inline constexpr int kCellGap = 22;
inline constexpr int kCellWidth = 108;
inline constexpr int kCellHeight = 130;
inline constexpr int kCellPitch = kCellHeight + kCellGap;
inline constexpr int kCellX = (kBrowserWidth - kCellWidth) / 2;

class CellList {
 public:
  // Cells `cell_height` pixels high with the gap below each; `new_cell`: cell 0 is the "new"
  // cell, which never moves and is always there.
  explicit CellList(int cell_height = kCellHeight, bool new_cell = true)
      : cell_height_(cell_height), first_item_(new_cell ? 1 : 0), cells_(first_item_) {}

  // A list of `cells` cells (items, + 1 with the "new" cell) in a window `height` pixels high.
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
  void insert(int index);
  void remove(int index);
  // Moves cell `from` to `to` (both >= 1; a target of 0 becomes 1); the highlight follows the
  // items. False when nothing moves.
  bool move(int from, int& to);

 private:
  int cell_height_;
  int first_item_;
  int cells_;
  int height_ = 0;
  int offset_ = 0;
  int current_ = -1;
};

}  // namespace korvane::ui

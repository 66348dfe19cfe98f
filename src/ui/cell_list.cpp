#include "ui/cell_list.h"

#include <algorithm>

namespace korvane::ui {

void CellList::reset(int cells, int height) {
  cells_ = std::max(cells, first_item_);
  height_ = height;
  offset_ = 0;
  current_ = -1;
}

void CellList::set_height(int height) {
  height_ = height;
  scroll_to(offset_);
}

int CellList::max_offset() const {
  return std::max(0, content() - height_);
}

void CellList::scroll_by(int d) {
  scroll_to(offset_ - d);
}

void CellList::scroll_to(int offset) {
  offset_ = std::clamp(offset, 0, max_offset());
}

int CellList::cell_at(int y_from_top) const {
  const int row = y_from_top + offset_;
  if (row < 0) return -1;
  const int cell = row / pitch();
  return cell < cells_ ? cell : -1;
}

int CellList::cell_y(int i) const {
  return height_ + offset_ - i * pitch() - kCellGap - cell_height_;
}

int CellList::first_visible() const {
  return offset_ / pitch();
}

int CellList::last_visible() const {
  return std::min(cells_ - 1, (offset_ + height_ + pitch() - 1) / pitch());
}

void CellList::insert(int index) {
  ++cells_;
  if (current_ >= index) ++current_;
  scroll_to(offset_);
}

void CellList::remove(int index) {
  if (cells_ <= first_item_ || index < first_item_ || index >= cells_) return;
  --cells_;
  if (current_ == index)
    current_ = -1;
  else if (current_ > index)
    --current_;
  scroll_to(offset_);
}

bool CellList::move(int from, int& to) {
  if (cells_ <= first_item_) return false;
  to = std::clamp(to, first_item_, cells_ - 1);
  if (from < first_item_ || from >= cells_ || from == to) return false;
  if (current_ == from)
    current_ = to;
  else if (from < current_ && current_ <= to)
    --current_;
  else if (to <= current_ && current_ < from)
    ++current_;
  return true;
}

}  // namespace korvane::ui

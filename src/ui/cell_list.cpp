/*
 * Keeps the geometry of a scrolling column of cells and the text of a name being edited, without
 * drawing anything. Cells lie pitch() pixels apart from the top, and offset_ is how far the
 * content is scrolled past the upper edge. For gliding, dy_ and steps_ hold each cell's remaining
 * displacement and step count; inserting and removing fill them and tick() runs them down to 0.
 */
#include "ui/cell_list.h"

#include <algorithm>

namespace korvane::ui {

void CellList::reset(int cells, int height) {
  cells_ = std::max(cells, first_item_);
  height_ = height;
  offset_ = 0;
  current_ = -1;
  if (dy_.size() != static_cast<size_t>(cells_)) {
    dy_.assign(static_cast<size_t>(cells_), 0);
    steps_.assign(static_cast<size_t>(cells_), 0);
  }
}

void CellList::set_height(int height) {
  height_ = height;
  scroll_to(offset_);
}

int CellList::max_offset() const {
  // Content of 1000 pixels in a window of 600 gives 400; content that fits gives 0, so it cannot
  // scroll.
  return std::max(0, content() - height_);
}

void CellList::scroll_by(int d) {
  // A positive d moves towards the start: offset 100 and d 30 give 70.
  scroll_to(offset_ - d);
}

void CellList::scroll_to(int offset) {
  offset_ = std::clamp(offset, 0, max_offset());
}

int CellList::cell_at(int y_from_top) const {
  const int row = y_from_top + offset_;
  // Needed before dividing, as integer division rounds towards zero and a row of -5 would give
  // cell 0.
  if (row < 0) return -1;
  const int cell = row / pitch();
  return cell < cells_ ? cell : -1;
}

int CellList::cell_y(int i) const {
  // Counted from the bottom of the window to the cell's lower edge; a larger offset moves the cell
  // up.
  return height_ + offset_ - i * pitch() - kCellGap - cell_height_;
}

int CellList::first_visible() const {
  return offset_ / pitch();
}

int CellList::last_visible() const {
  // Rounding up can include one cell just below the window: a pitch of 140 and a height of 600
  // give (600 + 139) / 140 = 5, though cell 5 starts at 700.
  return std::min(cells_ - 1, (offset_ + height_ + pitch() - 1) / pitch());
}

void CellList::insert(int index) {
  ++cells_;
  if (current_ >= index) ++current_;
  // cells_ is already the new count, so both arrays are first brought to the old one and then grow
  // by the inserted entry.
  dy_.resize(static_cast<size_t>(cells_ - 1), 0);
  steps_.resize(static_cast<size_t>(cells_ - 1), 0);
  const auto at = static_cast<std::ptrdiff_t>(std::clamp(index, 0, cells_ - 1));
  dy_.insert(dy_.begin() + at, 0);
  steps_.insert(steps_.begin() + at, 0);
  // The cells after the new one come from one slot higher up.
  shift_from(index + 1, pitch());
  scroll_to(offset_);
}

void CellList::remove(int index) {
  if (cells_ <= first_item_ || index < first_item_ || index >= cells_) return;
  --cells_;
  if (current_ == index)
    current_ = -1;
  else if (current_ > index)
    --current_;
  dy_.resize(static_cast<size_t>(cells_ + 1), 0);
  steps_.resize(static_cast<size_t>(cells_ + 1), 0);
  dy_.erase(dy_.begin() + index);
  steps_.erase(steps_.begin() + index);
  // The cells after the removed one come from one slot lower down.
  shift_from(index, -pitch());
  scroll_to(offset_);
}

void CellList::shift_from(int index, int dy) {
  for (int i = std::max(index, 0); i < cells_; ++i) {
    // Added, not set, so a cell still gliding goes on from where it is seen.
    dy_[static_cast<size_t>(i)] += dy;
    steps_[static_cast<size_t>(i)] += kShiftSteps;
  }
}

bool CellList::move(int from, int& to) {
  if (cells_ <= first_item_) return false;
  to = std::clamp(to, first_item_, cells_ - 1);
  if (from < first_item_ || from >= cells_ || from == to) return false;
  // The highlight stays with its item. Moving 2 to 4 turns a current 3 into 2; moving 4 to 2 turns
  // it into 4.
  if (current_ == from)
    current_ = to;
  else if (from < current_ && current_ <= to)
    --current_;
  else if (to <= current_ && current_ < from)
    ++current_;
  if (dy_.size() == static_cast<size_t>(cells_)) {
    move_list_element(dy_, static_cast<size_t>(from), static_cast<size_t>(to));
    move_list_element(steps_, static_cast<size_t>(from), static_cast<size_t>(to));
  }
  return true;
}

int CellList::displacement(int i) const {
  return i >= 0 && static_cast<size_t>(i) < dy_.size() ? dy_[static_cast<size_t>(i)] : 0;
}

int CellList::steps_left(int i) const {
  return i >= 0 && static_cast<size_t>(i) < steps_.size() ? steps_[static_cast<size_t>(i)] : 0;
}

void CellList::start_glide(int i, int dy, int steps) {
  if (i < 0 || i >= cells_ || steps <= 0) return;
  dy_.resize(static_cast<size_t>(cells_), 0);
  steps_.resize(static_cast<size_t>(cells_), 0);
  dy_[static_cast<size_t>(i)] = dy;
  // Without a displacement there is nothing to animate, so no steps are set.
  steps_[static_cast<size_t>(i)] = dy != 0 ? steps : 0;
}

bool CellList::tick() {
  for (size_t i = 0; i < steps_.size(); ++i) {
    const int n = steps_[i];
    if (n <= 0) continue;
    // The last step divides by 1 and takes whatever rounding has left, so the cell lands exactly:
    // 10 in 4 steps goes 8, 6, 3, 0.
    dy_[i] -= dy_[i] / n;
    steps_[i] = n - 1;
  }
  return animating();
}

bool CellList::animating() const {
  return std::any_of(steps_.begin(), steps_.end(), [](int n) { return n > 0; });
}

int CellList::auto_scroll_direction(int y_from_top, int height) {
  // Rows beyond the window edges count too. Where the zones overlap in a low window, the upper one
  // wins.
  if (y_from_top < kAutoScrollZone) return kScrollToStart;
  if (y_from_top >= height - kAutoScrollZone) return kScrollToEnd;
  return kNoAutoScroll;
}

bool CellList::auto_scroll(int direction) {
  const int before = offset_;
  if (direction == kScrollToStart) scroll_by(kAutoScrollStep);
  if (direction == kScrollToEnd) scroll_by(-kAutoScrollStep);
  // False once the offset is clamped at the end, so the caller can skip moving the dragged cell.
  return offset_ != before;
}

void CellRename::begin(int cell, const std::string& name) {
  cell_ = cell;
  original_ = name;
  field_ = EditField(name);
}

EditField::Result CellRename::key(unsigned char c) {
  if (!active()) return EditField::Result::kIgnored;
  return field_.key(c);
}

EditField::Result CellRename::insert(const std::string& text) {
  if (!active()) return EditField::Result::kIgnored;
  return field_.insert(text);
}

EditField::Result CellRename::special(int code) {
  if (!active()) return EditField::Result::kIgnored;
  return field_.special(code);
}

std::optional<std::string> CellRename::commit() {
  if (!active()) return std::nullopt;
  // Copied first, because cancel() clears both the field and the original name.
  const std::string value = field_.value();
  const std::string original = original_;
  cancel();
  if (value.empty() || value == original) return std::nullopt;
  return value;
}

void CellRename::cancel() {
  cell_ = -1;
  original_.clear();
  field_ = EditField();
}

}  // namespace korvane::ui

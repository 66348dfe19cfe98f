/*
 * Runs a scrolling column of picture cells and its button strip, turning mouse, key and text input
 * into callbacks to the owner. Item n is cell n + 1, because cell 0 is the "new" cell: items_ is
 * indexed by item, pictures_ and labels_ by cell, and changes to the list must keep them in step
 * with list_. A press records what was hit, motion may turn it into a drag, and the release
 * chooses between drop, rename and the current mode's action. Glides and auto-scroll run on
 * self-renewing timers that stop when their generation number is outdated.
 */
#include "ui/cell_browser.h"

#include <algorithm>
#include <cstdlib>

#include "render/image.h"
#include "render/text.h"
#include "render/texture.h"
#include "ui/widget_draw.h"

namespace korvane::ui {
namespace {

constexpr int kButtonSize = 32;
constexpr int kButtonX = kBrowserWidth + 7;
constexpr int kIconTrash = 210, kIconReorder = 233, kIconCopy = 234, kIconClose = 237;
// Characters the name field shows at once; longer names scroll with the caret.
constexpr size_t kNameCharacters = 12;

// Without these the list, modes and callbacks still work, but no texture or label is made and draw
// does nothing.
bool has_gl(const WidgetContext& c) {
  return c.programs != nullptr && c.arrays != nullptr && c.textures != nullptr;
}

}  // namespace

GLuint load_cell_picture(const std::string& path) {
  int width = 0, height = 0;
  GLenum internal_format = 0, pixel_format = 0;
  unsigned char* pixels = nullptr;
  if (!render::read_png(path, width, height, internal_format, pixel_format, pixels)) return 0;
  GLuint texture = 0;
  if (width == kCellWidth && height == kCellWidth) {
    texture = render::new_texture_2d(GL_CLAMP_TO_EDGE, GL_NEAREST, GL_NEAREST);
    // The upload goes to whatever texture is bound, so new_texture_2d has to leave its new texture
    // bound.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal_format), width, height, 0,
                 pixel_format, GL_UNSIGNED_BYTE, pixels);
  }
  // Reached for a picture of the wrong size too, so the pixel buffer is freed on both paths.
  std::free(pixels);
  return texture;
}

CellBrowserGL::CellBrowserGL(WidgetContext& context, BrowserStyle style, std::string new_picture,
                             BrowserCallbacks callbacks)
    : context_(context),
      style_(std::move(style)),
      new_picture_(std::move(new_picture)),
      callbacks_(std::move(callbacks)) {
  delete_button_ = std::make_unique<Button>(context_, kButtonSize, kButtonSize, this, kIconTrash,
                                            kButtonX, style_.delete_y, style_.delete_topic);
  if (style_.copy_y >= 0) {
    copy_button_ = std::make_unique<Button>(context_, kButtonSize, kButtonSize, this, kIconCopy,
                                            kButtonX, style_.copy_y, style_.copy_topic);
  }
  reorder_button_ = std::make_unique<Button>(context_, kButtonSize, kButtonSize, this, kIconReorder,
                                             kButtonX, style_.reorder_y, style_.reorder_topic);
  close_button_ = std::make_unique<Button>(context_, kButtonSize, kButtonSize, this, kIconClose,
                                           kButtonX, 7, 0);
  list_.reset(1, context_.window_height);
}

CellBrowserGL::~CellBrowserGL() {
  ++auto_generation_;
  ++animation_generation_;
  for (Button* b : {delete_button_.get(), copy_button_.get(), reorder_button_.get()})
    if (b != nullptr) b->set_blink(false);
  // Texture names are plain integers, so destroying the vector would not delete the textures.
  release_pictures();
}

void CellBrowserGL::release_pictures() {
  if (has_gl(context_))
    for (GLuint t : pictures_)
      if (t != 0) glDeleteTextures(1, &t);
  pictures_.clear();
  labels_.clear();
}

// Dereferences the shader programs, so has_gl must hold for the caller.
std::unique_ptr<render::TextLabel> CellBrowserGL::make_label(const std::string& text) const {
  return std::make_unique<render::TextLabel>(*context_.programs, text, kCellWidth, kNameHeight, 16,
                                             render::kAlignCenter, render::kModeTopLine, "Arial");
}

GLuint CellBrowserGL::make_picture(const std::string& path) const {
  return has_gl(context_) ? load_cell_picture(path) : 0;
}

void CellBrowserGL::set_items(const std::vector<CellItem>& items, int current) {
  // Read before reset, which may change it; scroll_to then clamps it to the new content.
  const int offset = list_.offset();
  rename_.cancel();
  release_pictures();
  items_ = items;
  list_.reset(static_cast<int>(items_.size()) + 1, context_.window_height);
  list_.scroll_to(offset);
  list_.set_current(current >= 0 ? current + 1 : -1);
  if (!has_gl(context_)) return;
  pictures_.push_back(make_picture(new_picture_));
  labels_.push_back(make_label(style_.new_label));
  for (const CellItem& item : items_) {
    pictures_.push_back(make_picture(item.picture));
    labels_.push_back(make_label(item.name));
  }
}

void CellBrowserGL::insert_item(int item, const CellItem& cell) {
  item = std::clamp(item, 0, static_cast<int>(items_.size()));
  rename_.cancel();
  items_.insert(items_.begin() + item, cell);
  list_.set_height(context_.window_height);
  list_.insert(item + 1);
  // Checked after the item went in: 3 items have 4 pictures, so with the fourth item added 4 == 4
  // shows that the pictures were in step. Before the first set_items there are none and the test
  // fails.
  if (has_gl(context_) && pictures_.size() == items_.size()) {
    const auto at = static_cast<std::ptrdiff_t>(item + 1);
    pictures_.insert(pictures_.begin() + at, make_picture(cell.picture));
    labels_.insert(labels_.begin() + at, make_label(cell.name));
  }
  start_animation();
}

void CellBrowserGL::remove_item(int item) {
  if (item < 0 || item >= static_cast<int>(items_.size())) return;
  rename_.cancel();
  items_.erase(items_.begin() + item);
  list_.set_height(context_.window_height);
  list_.remove(item + 1);
  const auto at = static_cast<size_t>(item + 1);
  if (at < pictures_.size()) {
    if (pictures_[at] != 0 && has_gl(context_)) glDeleteTextures(1, &pictures_[at]);
    pictures_.erase(pictures_.begin() + static_cast<std::ptrdiff_t>(at));
  }
  if (at < labels_.size()) labels_.erase(labels_.begin() + static_cast<std::ptrdiff_t>(at));
  start_animation();
}

void CellBrowserGL::refresh_item(int item, const CellItem& cell) {
  if (item < 0 || item >= static_cast<int>(items_.size())) return;
  items_[static_cast<size_t>(item)] = cell;
  const auto at = static_cast<size_t>(item + 1);
  if (at < pictures_.size()) {
    // The old texture must go before its name is overwritten, or nothing could delete it any more.
    if (pictures_[at] != 0) glDeleteTextures(1, &pictures_[at]);
    pictures_[at] = make_picture(cell.picture);
  }
  if (at < labels_.size()) labels_[at] = make_label(cell.name);
  context_.request_redraw();
}

void CellBrowserGL::set_current(int item) {
  // An item outside the list clears the highlight; item 2 highlights cell 3.
  list_.set_current(item >= 0 && item < static_cast<int>(items_.size()) ? item + 1 : -1);
  context_.request_redraw();
}

void CellBrowserGL::scroll_to(int offset) {
  list_.set_height(context_.window_height);
  list_.scroll_to(offset);
  context_.request_redraw();
}

bool CellBrowserGL::hit(int x, int y) {
  const int yb = context_.window_height - y - 1;
  if (x >= 0 && x < kBrowserWidth) return true;
  // In a window 800 high with strip_top 163, the strip starts at row 637, where yb is 800 - 637 -
  // 1 = 162.
  return x >= kBrowserWidth && x < style_.strip_right && yb < style_.strip_top;
}

void CellBrowserGL::set_mode(Mode mode) {
  // Asking for the mode that is already on returns to normal, so a second click on a mode button
  // switches it off. Asking for kNormal gives kNormal either way.
  mode_ = mode_ == mode ? kNormal : mode;
  delete_button_->set_blink(mode_ == kDelete);
  if (copy_button_) copy_button_->set_blink(mode_ == kCopy);
  reorder_button_->set_blink(mode_ == kReorder);
  drag_phase_ = 0;
  dragged_ = -1;
  // Makes a pending auto-scroll tick stale, since the drag it served has just been dropped.
  ++auto_generation_;
  auto_direction_ = kNoAutoScroll;
  context_.request_redraw();
}

bool CellBrowserGL::on_name(int cell, int x, int y) const {
  if (x < kCellX || x >= kCellX + kCellWidth) return false;
  // Uses the drawn position rather than the slot, so the name can be hit where it appears during a
  // glide.
  const int bottom = list_.drawn_y(cell);  // from the bottom of the window
  const int yb = context_.window_height - y - 1;
  return yb >= bottom && yb < bottom + kNameHeight;
}

void CellBrowserGL::finish_rename(bool keep) {
  if (!rename_.active()) return;
  // Read first, because closing the field forgets its cell.
  const int cell = rename_.cell();
  if (!keep) {
    rename_.cancel();
    context_.request_redraw();
    return;
  }
  const auto name = rename_.commit();
  context_.request_redraw();
  // commit gives nothing for an empty or unchanged name, so the owner hears only of real changes.
  if (!name || cell < 1 || cell > static_cast<int>(items_.size())) return;
  items_[static_cast<size_t>(cell - 1)].name = *name;
  if (static_cast<size_t>(cell) < labels_.size() && has_gl(context_)) {
    labels_[static_cast<size_t>(cell)]->set_text(*name, 16, render::kAlignCenter,
                                                 render::kModeTopLine, "Arial");
  }
  if (callbacks_.rename) callbacks_.rename(cell - 1, *name);
}

void CellBrowserGL::press_elsewhere() {
  finish_rename(true);
}

void CellBrowserGL::mouse(int button, int state, int x, int y) {
  list_.set_height(context_.window_height);
  if (keys_.wheel(button, state)) return;
  if (button != 0) return;
  if (state == 0) {
    // A press anywhere closes an open name field first, keeping what was typed.
    finish_rename(true);
    captured_button_ = nullptr;
    for (Button* b :
         {delete_button_.get(), copy_button_.get(), reorder_button_.get(), close_button_.get()}) {
      if (b != nullptr && b->hit(x, y)) {
        captured_button_ = b;
        b->mouse(button, state, x, y);
        return;
      }
    }
    // Right of the column there is no cell, and -1 makes the release do nothing.
    pressed_cell_ = x < kBrowserWidth ? list_.cell_at(y) : -1;
    press_x_ = x;
    press_y_ = last_y_ = y;
    drag_phase_ = 1;
    // The "new" cell is never picked up, so a reorder drag that starts on it moves nothing.
    dragged_ = mode_ == kReorder && pressed_cell_ >= 1 ? pressed_cell_ : -1;
    return;
  }
  // The button that took the press also gets the release, wherever the pointer is by then.
  if (captured_button_ != nullptr) {
    Button* b = captured_button_;
    captured_button_ = nullptr;
    b->mouse(button, state, x, y);
    return;
  }
  // Both values are saved before the reset below, which ends the drag.
  const bool dragged = drag_phase_ == 2;
  const int dropped = dragged_;
  drag_phase_ = 0;
  dragged_ = -1;
  ++auto_generation_;
  auto_direction_ = kNoAutoScroll;
  if (dragged && dropped >= 1) {
    // The dropped cell glides from the pointer into its slot.
    const int pointer_y = context_.window_height - y - kCellHeight / 2;
    // The glide starts where draw last showed the cell, centred on the pointer. With height 800
    // and y 300 its lower edge is at 800 - 300 - 65 = 435; for a slot at 480 the displacement is
    // -45, and the first of five ticks covers 9 pixels.
    list_.start_glide(dropped, pointer_y - list_.cell_y(dropped), kDropSteps);
    start_animation();
  }
  // It is a click only if the pointer never counted as dragging and is released over the cell it
  // pressed.
  if (dragged || pressed_cell_ < 0 || list_.cell_at(y) != pressed_cell_) return;
  const int cell = pressed_cell_;
  if (cell == 0) {
    if (mode_ == kNormal && callbacks_.create) callbacks_.create();
    return;
  }
  // Tested before the mode, so a click on the name opens the rename field even in delete or copy
  // mode.
  if (on_name(cell, x, y)) {
    rename_.begin(cell, items_[static_cast<size_t>(cell - 1)].name);
    context_.request_redraw();
    return;
  }
  const int item = cell - 1;
  if (mode_ == kCopy) {
    // The mode is reset before the callback, so the owner finds the panel in normal mode if it
    // calls back into it.
    set_mode(kNormal);
    if (callbacks_.copy) callbacks_.copy(item);
  } else if (mode_ == kDelete) {
    // One click, one delete: the next plain click opens again.
    set_mode(kNormal);
    if (callbacks_.remove) callbacks_.remove(item);
  } else if (mode_ == kNormal) {
    list_.set_current(cell);
    if (callbacks_.open) callbacks_.open(item);
  }
}

void CellBrowserGL::reorder_to(int y) {
  int to = list_.cell_at(y);
  // Above the window the target is the first item; any other row without a cell means the last
  // one.
  if (to < 0) to = y < 0 ? 1 : list_.cells() - 1;
  const int from = dragged_;
  // move takes `to` by reference and turns 0 into 1, so the lines below must use the corrected
  // value. Moving cell 4 to cell 2 moves item 3 to 1 and picture 4 to 2, and reports reorder(3,
  // 1).
  if (to == from || !list_.move(from, to)) return;
  move_list_element(items_, static_cast<size_t>(from - 1), static_cast<size_t>(to - 1));
  if (pictures_.size() == items_.size() + 1) {
    move_list_element(pictures_, static_cast<size_t>(from), static_cast<size_t>(to));
    move_list_element(labels_, static_cast<size_t>(from), static_cast<size_t>(to));
  }
  // The drag goes on from the new place; the owner gets a reorder call for each move on the way,
  // not one at the drop.
  dragged_ = to;
  if (callbacks_.reorder) callbacks_.reorder(from - 1, to - 1);
}

void CellBrowserGL::motion(int x, int y) {
  if (captured_button_ != nullptr || drag_phase_ == 0) return;
  list_.set_height(context_.window_height);
  // Up to 2 pixels of movement still counts as a click. last_y_ keeps the press row until then, so
  // the first scroll step includes those pixels.
  if (drag_phase_ == 1 && (std::abs(x - press_x_) > 2 || std::abs(y - press_y_) > 2))
    drag_phase_ = 2;
  if (drag_phase_ != 2) return;
  if (mode_ == kReorder && dragged_ >= 1) {
    reorder_to(y);
    const int direction = CellList::auto_scroll_direction(y, context_.window_height);
    // A timer is started only when the direction changes; otherwise each motion event would add
    // another chain of ticks and speed up the scrolling. The new generation ends the previous
    // chain.
    if (direction != auto_direction_) {
      auto_direction_ = direction;
      const int generation = ++auto_generation_;
      if (direction != kNoAutoScroll)
        context_.timer(kAutoScrollInterval, [this, generation] { auto_scroll_tick(generation); });
    }
  } else if (mode_ != kReorder) {
    list_.scroll_by(last_y_ - y);
  }
  last_y_ = y;
  context_.request_redraw();
}

void CellBrowserGL::auto_scroll_tick(int generation) {
  if (generation != auto_generation_ || drag_phase_ != 2 || dragged_ < 1) return;
  list_.set_height(context_.window_height);
  // The pointer may be still while the cells move beneath it, so the target is worked out again
  // from its last row. At the end of the list the ticks go on until the direction changes or the
  // drag ends.
  if (list_.auto_scroll(auto_direction_)) reorder_to(last_y_);
  context_.request_redraw();
  context_.timer(kAutoScrollInterval, [this, generation] { auto_scroll_tick(generation); });
}

void CellBrowserGL::start_animation() {
  // One chain of ticks serves all glides: a glide that starts while it runs is picked up by the
  // next tick, and a second chain would double the speed.
  if (animation_running_ || !list_.animating()) return;
  animation_running_ = true;
  const int generation = ++animation_generation_;
  context_.timer(kAnimationInterval, [this, generation] { animation_tick(generation); });
  context_.request_redraw();
}

void CellBrowserGL::animation_tick(int generation) {
  if (generation != animation_generation_) return;
  animation_running_ = list_.tick();
  context_.request_redraw();
  if (animation_running_)
    context_.timer(kAnimationInterval, [this, generation] { animation_tick(generation); });
}

void CellBrowserGL::pressed(Button&) {}

void CellBrowserGL::released(Button& button) {
  if (&button == close_button_.get()) {
    if (callbacks_.close) callbacks_.close();
  } else if (&button == delete_button_.get()) {
    // set_mode toggles, so this also leaves delete mode when it is on.
    set_mode(kDelete);
  } else if (&button == copy_button_.get()) {
    set_mode(kCopy);
  } else if (&button == reorder_button_.get()) {
    set_mode(kReorder);
  }
}

void CellBrowserGL::key_down(int key) {
  // Key 0 (left) becomes 100 and key 7 (end) 107. Keys the field ignores are swallowed too, so the
  // list does not scroll under an open field.
  if (rename_.active()) {
    // Left, right, Home and End move the caret (the field's codes are the window system's).
    if (rename_.special(key + 100) != EditField::Result::kIgnored) context_.request_redraw();
    return;
  }
  keys_.key_down(key);
}

void CellBrowserGL::key_up(int key) {
  // Passed on even during a rename, so a key held down when the field opened is still seen as
  // released.
  keys_.key_up(key);
}

bool CellBrowserGL::key(unsigned char c) {
  if (!rename_.active()) return false;
  switch (rename_.key(c)) {
    case EditField::Result::kCommitted:
      finish_rename(true);
      break;
    case EditField::Result::kCancelled:
      finish_rename(false);
      break;
    default:
      context_.request_redraw();
      break;
  }
  return true;
}

bool CellBrowserGL::text(const std::string& typed) {
  if (!rename_.active()) return false;
  if (rename_.insert(typed) == EditField::Result::kChanged) context_.request_redraw();
  return true;
}

void CellBrowserGL::draw() {
  if (!has_gl(context_)) return;
  const int height = context_.window_height;
  list_.set_height(height);
  draw_grey_fill(context_, 0, 0, kBrowserWidth, height, 0.0f, 0.1f);
  const int held = dragged();
  // The bounds checks cover the time before set_items, when the list has a cell but no picture or
  // label. The picture sits 22 pixels up, above the name strip, and ends at 22 + 108 = 130, the
  // cell height.
  auto draw_cell = [this](int i, int y, float alpha) {
    const auto k = static_cast<size_t>(i);
    if (k < pictures_.size())
      draw_faded_picture(context_, pictures_[k], kCellX, y + 22, kCellWidth, kCellWidth, alpha);
    if (k < labels_.size() && i != rename_.cell())
      labels_[k]->draw(kCellX, y, 1.0f, 1.0f, 1.0f, alpha);
  };
  for (int i = list_.first_visible(); i <= list_.last_visible(); ++i) {
    const int y = list_.drawn_y(i);
    // The band is one pitch high: it starts 15 pixels below the cell and, at 152 pixels, ends 7
    // above it.
    if (i == list_.current())
      draw_grey_fill(context_, 0, y - kCellGap / 2 - 4, kBrowserWidth, list_.pitch(), 1.0f, 0.15f);
    if (i != held) draw_cell(i, y, 1.0f);
  }
  if (held >= 1) {
    // The dragged cell follows the pointer, above the others.
    draw_cell(held, height - last_y_ - kCellHeight / 2, 0.6f);
  }
  if (rename_.active()) {
    // The name field over the label: white text on black, with its caret.
    const int y = list_.drawn_y(rename_.cell());
    draw_grey_fill(context_, kCellX, y, kCellWidth, kNameHeight, 0.0f, 1.0f);
    const std::string text = rename_.shown(kNameCharacters);
    // The label is kept between frames and its text set again only when the shown text, caret
    // included, differs.
    if (!rename_label_) {
      rename_label_ = make_label(text);
    } else if (rename_label_->text() != text) {
      rename_label_->set_text(text, 16, render::kAlignCenter, render::kModeTopLine, "Arial");
    }
    rename_label_->draw(kCellX, y, 1.0f, 1.0f, 1.0f, 1.0f);
  }
  delete_button_->draw();
  if (copy_button_) copy_button_->draw();
  reorder_button_->draw();
  close_button_->draw();
}

}  // namespace korvane::ui

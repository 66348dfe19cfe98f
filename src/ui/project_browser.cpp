#include "ui/project_browser.h"

#include "ui/widget_draw.h"

#include <algorithm>
#include <cstdlib>

#include "render/image.h"
#include "render/text.h"
#include "render/texture.h"

namespace korvane::ui {
namespace {

constexpr int kButtonSize = 32;
constexpr int kButtonX = kBrowserWidth + 7;
constexpr int kWheelStep = 20;
constexpr int kKeyStep = 32;
constexpr int kKeyInterval = 20;
constexpr int kIconTrash = 210, kIconReorder = 233, kIconCopy = 234, kIconClose = 237;

bool has_gl(const WidgetContext& c) {
  return c.programs != nullptr && c.arrays != nullptr && c.textures != nullptr;
}

// Moves element `from` of a list to place `to`, keeping the order of the others.
template <class List>
void move_element(List& list, size_t from, size_t to) {
  if (from < to)
    std::rotate(list.begin() + from, list.begin() + from + 1, list.begin() + to + 1);
  else if (to < from)
    std::rotate(list.begin() + to, list.begin() + from, list.begin() + from + 1);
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
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal_format), width, height, 0,
                 pixel_format, GL_UNSIGNED_BYTE, pixels);
  }
  std::free(pixels);
  return texture;
}

ProjectControllerGL::ProjectControllerGL(WidgetContext& context, std::string new_picture,
                                         ProjectBrowserCallbacks callbacks)
    : context_(context), new_picture_(std::move(new_picture)), callbacks_(std::move(callbacks)) {
  delete_button_ = std::make_unique<Button>(context_, kButtonSize, kButtonSize, this, kIconTrash,
                                            kButtonX, 124, 19);
  copy_button_ = std::make_unique<Button>(context_, kButtonSize, kButtonSize, this, kIconCopy,
                                          kButtonX, 85, 18);
  reorder_button_ = std::make_unique<Button>(context_, kButtonSize, kButtonSize, this, kIconReorder,
                                             kButtonX, 46, 17);
  close_button_ = std::make_unique<Button>(context_, kButtonSize, kButtonSize, this, kIconClose,
                                           kButtonX, 7, 0);
  list_.reset(1, context_.window_height);
}

ProjectControllerGL::~ProjectControllerGL() {
  ++key_generation_;
  for (Button* b : {delete_button_.get(), copy_button_.get(), reorder_button_.get()})
    b->set_blink(false);
  release_pictures();
}

void ProjectControllerGL::release_pictures() {
  if (has_gl(context_))
    for (GLuint t : pictures_)
      if (t != 0) glDeleteTextures(1, &t);
  pictures_.clear();
  labels_.clear();
}

void ProjectControllerGL::set_items(const std::vector<CellItem>& items, int current) {
  const int offset = list_.offset();
  release_pictures();
  items_ = items;
  list_.reset(static_cast<int>(items_.size()) + 1, context_.window_height);
  list_.scroll_to(offset);
  list_.set_current(current >= 0 ? current + 1 : -1);
  if (!has_gl(context_)) return;
  pictures_.push_back(load_cell_picture(new_picture_));
  labels_.push_back(std::make_unique<render::TextLabel>(*context_.programs, "New Project",
                                                        kCellWidth, 20, 16, render::kAlignCenter,
                                                        render::kModeTopLine, "Arial"));
  for (const CellItem& item : items_) {
    pictures_.push_back(load_cell_picture(item.picture));
    labels_.push_back(std::make_unique<render::TextLabel>(*context_.programs, item.name, kCellWidth,
                                                          20, 16, render::kAlignCenter,
                                                          render::kModeTopLine, "Arial"));
  }
}

bool ProjectControllerGL::hit(int x, int y) {
  const int yb = context_.window_height - y - 1;
  if (x >= 0 && x < kBrowserWidth) return true;
  return x >= kBrowserWidth && x < 216 && yb < 163;
}

void ProjectControllerGL::set_mode(Mode mode) {
  mode_ = mode_ == mode ? kNormal : mode;
  delete_button_->set_blink(mode_ == kDelete);
  copy_button_->set_blink(mode_ == kCopy);
  reorder_button_->set_blink(mode_ == kReorder);
  drag_phase_ = 0;
  dragged_ = -1;
  context_.request_redraw();
}

void ProjectControllerGL::mouse(int button, int state, int x, int y) {
  list_.set_height(context_.window_height);
  if (button == 3 || button == 4) {  // the wheel
    if (state == 0) list_.scroll_by(button == 3 ? kWheelStep : -kWheelStep);
    context_.request_redraw();
    return;
  }
  if (button != 0) return;
  if (state == 0) {
    captured_button_ = nullptr;
    for (Button* b :
         {delete_button_.get(), copy_button_.get(), reorder_button_.get(), close_button_.get()}) {
      if (b->hit(x, y)) {
        captured_button_ = b;
        b->mouse(button, state, x, y);
        return;
      }
    }
    pressed_cell_ = x < kBrowserWidth ? list_.cell_at(y) : -1;
    press_x_ = x;
    press_y_ = last_y_ = y;
    drag_phase_ = 1;
    dragged_ = mode_ == kReorder && pressed_cell_ >= 1 ? pressed_cell_ : -1;
    return;
  }
  if (captured_button_ != nullptr) {
    Button* b = captured_button_;
    captured_button_ = nullptr;
    b->mouse(button, state, x, y);
    return;
  }
  const bool dragged = drag_phase_ == 2;
  drag_phase_ = 0;
  dragged_ = -1;
  if (dragged || pressed_cell_ < 0 || list_.cell_at(y) != pressed_cell_) return;
  const int cell = pressed_cell_;
  if (cell == 0) {
    if (mode_ == kNormal && callbacks_.create) callbacks_.create();
    return;
  }
  const int item = cell - 1;
  if (mode_ == kCopy) {
    set_mode(kNormal);
    if (callbacks_.copy) callbacks_.copy(item);
  } else if (mode_ == kDelete) {
    if (callbacks_.remove) callbacks_.remove(item);
  } else if (mode_ == kNormal) {
    list_.set_current(cell);
    if (callbacks_.open) callbacks_.open(item);
  }
}

void ProjectControllerGL::motion(int x, int y) {
  if (captured_button_ != nullptr || drag_phase_ == 0) return;
  if (drag_phase_ == 1 && (std::abs(x - press_x_) > 2 || std::abs(y - press_y_) > 2))
    drag_phase_ = 2;
  if (drag_phase_ != 2) return;
  if (mode_ == kReorder && dragged_ >= 1) {
    int to = list_.cell_at(y);
    if (to < 0) to = list_.cells() - 1;
    const int from = dragged_;
    if (to != from && list_.move(from, to)) {
      move_element(items_, static_cast<size_t>(from - 1), static_cast<size_t>(to - 1));
      if (pictures_.size() == items_.size() + 1) {
        move_element(pictures_, static_cast<size_t>(from), static_cast<size_t>(to));
        move_element(labels_, static_cast<size_t>(from), static_cast<size_t>(to));
      }
      dragged_ = to;
      if (callbacks_.reorder) callbacks_.reorder(from - 1, to - 1);
    }
  } else if (mode_ != kReorder) {
    list_.scroll_by(last_y_ - y);
  }
  last_y_ = y;
  context_.request_redraw();
}

void ProjectControllerGL::pressed(Button&) {}

void ProjectControllerGL::released(Button& button) {
  if (&button == close_button_.get()) {
    if (callbacks_.close) callbacks_.close();
  } else if (&button == delete_button_.get()) {
    set_mode(kDelete);
  } else if (&button == copy_button_.get()) {
    set_mode(kCopy);
  } else if (&button == reorder_button_.get()) {
    set_mode(kReorder);
  }
}

void ProjectControllerGL::key_scroll(int direction, int generation) {
  if (generation != key_generation_) return;
  list_.scroll_by(direction * kKeyStep);
  context_.request_redraw();
  context_.timer(kKeyInterval,
                 [this, direction, generation] { key_scroll(direction, generation); });
}

void ProjectControllerGL::key_down(int key) {
  list_.set_height(context_.window_height);
  switch (key) {
    case 0:
    case 1:
      key_scroll(1, ++key_generation_);
      break;
    case 2:
    case 3:
      key_scroll(-1, ++key_generation_);
      break;
    case 6:
      list_.scroll_to(0);
      break;
    case 7:
      list_.scroll_to(list_.max_offset());
      break;
    default:
      break;
  }
  context_.request_redraw();
}

void ProjectControllerGL::key_up(int key) {
  if (key >= 0 && key <= 3) ++key_generation_;
}

void ProjectControllerGL::draw() {
  if (!has_gl(context_)) return;
  const int height = context_.window_height;
  list_.set_height(height);
  draw_grey_fill(context_, 0, 0, kBrowserWidth, height, 0.0f, 0.1f);
  for (int i = list_.first_visible(); i <= list_.last_visible(); ++i) {
    const int y = list_.cell_y(i);
    if (i == list_.current())
      draw_grey_fill(context_, 0, y - kCellGap / 2 - 4, kBrowserWidth, kCellPitch, 1.0f, 0.15f);
    const float alpha = i == dragged_ && drag_phase_ == 2 ? 0.6f : 1.0f;
    const size_t k = static_cast<size_t>(i);
    if (k < pictures_.size())
      draw_faded_picture(context_, pictures_[k], kCellX, y + 22, kCellWidth, kCellWidth, alpha);
    if (k < labels_.size()) labels_[k]->draw(kCellX, y, 1.0f, 1.0f, 1.0f, alpha);
  }
  delete_button_->draw();
  copy_button_->draw();
  reorder_button_->draw();
  close_button_->draw();
}

}  // namespace korvane::ui

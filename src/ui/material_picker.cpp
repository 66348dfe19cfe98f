/*
 * Shows the selectable materials as a scrolling column of pictures with names, where a click
 * selects one and a drag out of the column carries its picture to an object. The carried picture
 * is a single shared state, floating_, which goes through timed flights: take-off to the pointer,
 * back to its slot, or a fade where it was dropped. Dragging and releasing start the flights,
 * tick() advances them, and the drop callback runs only when the fade has ended. Positions of the
 * floating picture count y from the window's top, while drawing counts it from the bottom.
 */
#include "ui/material_picker.h"

#include <cstdlib>

#include "render/image.h"
#include "render/text.h"
#include "render/texture.h"
#include "ui/widget_draw.h"

namespace korvane::ui {
namespace {

constexpr int kIconExplode = 239, kIconImplode = 240;
constexpr int kLabelHeight = 22;
constexpr int kMaterialCellX = (kBrowserWidth - kMaterialCellWidth) / 2;

bool has_gl(const WidgetContext& c) {
  return c.programs != nullptr && c.arrays != nullptr;
}

}  // namespace

// The id is group * 100 + index within the group, so material 7 of group 2 is 207. Materials that
// cannot be selected are left out but still use up their index, which keeps the ids of the others
// unchanged.
std::vector<MaterialCell> material_cells(const MaterialCatalogue& catalogue,
                                         const std::string& resources_folder) {
  std::vector<MaterialCell> cells;
  for (size_t g = 0; g < catalogue.group_count(); ++g) {
    const auto& materials = catalogue.groups()[g].materials;
    // Codes beyond 99 within a group cannot be written down.
    for (size_t m = 0; m < materials.size() && m < 100; ++m) {
      if (!materials[m].selectable) continue;
      cells.push_back({static_cast<int32_t>(g * 100 + m), materials[m].description,
                       resources_folder + materials[m].file_name});
    }
  }
  return cells;
}

bool material_picture_fits(int width, int height) {
  return width > 0 && height > 0 && width <= kMaterialPicture && height <= kMaterialPicture;
}

// Returns 0 when the file cannot be read or the picture is too large, and draw_cell() then shows a
// grey square. The caller owns the texture.
GLuint load_material_picture(const std::string& path) {
  int width = 0, height = 0;
  GLenum internal_format = 0, pixel_format = 0;
  unsigned char* pixels = nullptr;
  if (!render::read_png(path, width, height, internal_format, pixel_format, pixels)) return 0;
  GLuint texture = 0;
  if (material_picture_fits(width, height)) {
    texture = render::new_texture_2d(GL_CLAMP_TO_EDGE, GL_LINEAR_MIPMAP_LINEAR, GL_NEAREST);
    // Rows are read without padding: five RGB pixels take 15 bytes, where an alignment of 4 would
    // step 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal_format), width, height, 0,
                 pixel_format, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glGenerateMipmap(GL_TEXTURE_2D);
  }
  std::free(pixels);
  return texture;
}

// The base is built before the members, so it receives its button callbacks before callbacks_
// takes over the parameter's contents.
MaterialControllerGL::MaterialControllerGL(WidgetContext& context, std::vector<MaterialCell> cells,
                                           MaterialPickerCallbacks callbacks)
    : PickerPanel(context, kMaterialCellHeight, {kIconExplode, 85, 25, callbacks.explode, nullptr},
                  {kIconImplode, 46, 26, callbacks.implode, nullptr}, callbacks.close),
      items_(std::move(cells)),
      callbacks_(std::move(callbacks)) {
  set_cell_count(static_cast<int>(items_.size()));
  // Without GL the cells still count and can be selected; pictures_ and labels_ stay empty, and
  // the drawing methods check their sizes.
  if (!has_gl(context_)) return;
  for (const MaterialCell& item : items_) {
    pictures_.push_back(load_material_picture(item.picture));
    labels_.push_back(std::make_unique<render::TextLabel>(
        *context_.programs, item.name, kMaterialCellWidth, kLabelHeight, 16, render::kAlignCenter,
        render::kModeTopLine, "Arial"));
  }
}

MaterialControllerGL::~MaterialControllerGL() {
  ++flight_generation_;
  for (GLuint t : pictures_)
    if (t != 0) glDeleteTextures(1, &t);
}

// An id that is not in the list leaves cell at -1, which clears the selection.
void MaterialControllerGL::set_current(int32_t id) {
  int cell = -1;
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].id == id) cell = static_cast<int>(i);
  set_current_cell(cell);
  scroll_into_view(cell);
}

int32_t MaterialControllerGL::current() const {
  const int cell = list_.current();
  return cell >= 0 && cell < static_cast<int>(items_.size()) ? items_[static_cast<size_t>(cell)].id
                                                             : -1;
}

// A click on the current cell deselects it and reports -1.
void MaterialControllerGL::clicked(int cell) {
  if (cell < 0 || cell >= static_cast<int>(items_.size())) return;
  if (cell == list_.current()) {
    set_current_cell(-1);
    if (callbacks_.select) callbacks_.select(-1);
  } else {
    set_current_cell(cell);
    if (callbacks_.select) callbacks_.select(items_[static_cast<size_t>(cell)].id);
  }
}

// With a window height of 800 and a cell at y = 300, the picture's lower edge is at 322 from the
// bottom, or 478 from the top, and the centre lies half a picture above that.
void MaterialControllerGL::slot_centre(int cell, float& x, float& y) const {
  x = kMaterialCellX + kMaterialPicture / 2.0f;
  const int bottom = list_.cell_y(cell) + kLabelHeight;  // the picture's lower edge
  y = static_cast<float>(context_.window_height - bottom) - kMaterialPicture / 2.0f;
}

void MaterialControllerGL::start_flight(Floating::Flight flight, float from_x, float from_y) {
  floating_.flight = flight;
  floating_.from_x = from_x;
  floating_.from_y = from_y;
  floating_.steps = kFlightSteps;
  floating_.visible = true;
  // A new generation makes the pending tick of an earlier flight return at once, so two timer
  // chains never advance the same picture.
  const int generation = ++flight_generation_;
  context_.timer(kFlightInterval, [this, generation] { tick(generation); });
}

void MaterialControllerGL::tick(int generation) {
  if (generation != flight_generation_ || floating_.flight == Floating::kNone) return;
  --floating_.steps;
  // Runs from 1 / kFlightSteps at the first tick to exactly 1 at the last, so a flight ends
  // precisely on its goal.
  const float done = 1.0f - static_cast<float>(floating_.steps) / kFlightSteps;
  switch (floating_.flight) {
    case Floating::kTakeOff:
      // The goal is the pointer's latest position, so the picture meets the pointer even when it
      // moves during the flight.
      floating_.x = floating_.from_x + (static_cast<float>(pointer_x_) - floating_.from_x) * done;
      floating_.y = floating_.from_y + (static_cast<float>(pointer_y_) - floating_.from_y) * done;
      break;
    case Floating::kBack: {
      float x = 0, y = 0;
      // The slot is looked up again at each tick because the list may scroll while the picture
      // returns.
      slot_centre(floating_.cell, x, y);
      floating_.x = floating_.from_x + (x - floating_.from_x) * done;
      floating_.y = floating_.from_y + (y - floating_.from_y) * done;
      break;
    }
    case Floating::kDrop:
      floating_.alpha = 1.0f - done;
      break;
    case Floating::kNone:
      break;
  }
  context_.request_redraw();
  if (floating_.steps > 0) {
    context_.timer(kFlightInterval, [this, generation] { tick(generation); });
    return;
  }
  const Floating::Flight ended = floating_.flight;
  floating_.flight = Floating::kNone;
  if (ended == Floating::kTakeOff) return;  // from now on it follows the pointer
  floating_.visible = false;
  floating_.alpha = 1.0f;
  context_.request_redraw();
  if (ended == Floating::kDrop && callbacks_.apply) {
    // Local copies survive both the reset of floating_.target and a callback that closes the
    // picker.
    const uint32_t target = floating_.target;
    const int32_t material = floating_.material;
    floating_.target = kNoIndex;
    callbacks_.apply(target, material);  // may close the picker: nothing after this
  }
}

// Inside the column a drag scrolls the list and sends a carried picture home; outside it lifts the
// pressed cell's picture or moves the one already lifted.
void MaterialControllerGL::dragged(int x, int y, int dy) {
  pointer_x_ = x;
  pointer_y_ = y;
  const int cell = pressed_cell();
  const bool inside = x >= 0 && x < kBrowserWidth;
  if (inside) {
    if (floating_.visible && floating_.flight != Floating::kBack &&
        floating_.flight != Floating::kDrop) {
      start_flight(Floating::kBack, floating_.x, floating_.y);
    }
    list_.scroll_by(dy);
    return;
  }
  if (cell < 0 || cell >= static_cast<int>(items_.size()) || floating_.flight == Floating::kDrop)
    return;
  if (!floating_.visible || floating_.flight == Floating::kBack) {
    float from_x = 0, from_y = 0;
    // A picture caught on its way back takes off from where it is instead of jumping to its slot.
    if (floating_.visible) {
      from_x = floating_.x;
      from_y = floating_.y;
    } else {
      slot_centre(cell, from_x, from_y);
      floating_.x = from_x;
      floating_.y = from_y;
    }
    floating_.cell = cell;
    floating_.alpha = 1.0f;
    // Until this flight ends, later moves only update pointer_x_ and pointer_y_, which tick()
    // steers by; after that the picture is set to the pointer directly.
    start_flight(Floating::kTakeOff, from_x, from_y);
  } else if (floating_.flight == Floating::kNone) {
    floating_.x = static_cast<float>(x);
    floating_.y = static_cast<float>(y);
  }
  if (callbacks_.point) callbacks_.point(x, y);
}

// A release over the column, or where pick finds no object, sends the picture back and applies
// nothing.
void MaterialControllerGL::drag_released(int x, int y) {
  if (!floating_.visible || floating_.flight == Floating::kBack ||
      floating_.flight == Floating::kDrop)
    return;
  const bool inside = x >= 0 && x < kBrowserWidth;
  const uint32_t target = inside || !callbacks_.pick ? kNoIndex : callbacks_.pick(x, y);
  if (target == kNoIndex) {
    start_flight(Floating::kBack, floating_.x, floating_.y);
    return;
  }
  floating_.x = static_cast<float>(x);
  floating_.y = static_cast<float>(y);
  // Target and material are stored now because apply runs only after the fade, when the last tick
  // reads them.
  floating_.target = target;
  floating_.material = items_[static_cast<size_t>(floating_.cell)].id;
  floating_.alpha = 1.0f;
  start_flight(Floating::kDrop, floating_.x, floating_.y);
}

// y is the cell's lower edge: the name takes the bottom kLabelHeight pixels and the picture stands
// above it.
void MaterialControllerGL::draw_cell(int i, int y) {
  const size_t k = static_cast<size_t>(i);
  if (k < pictures_.size()) {
    if (pictures_[k] != 0) {
      draw_tinted_picture(context_, pictures_[k], kMaterialCellX, y + kLabelHeight,
                          kMaterialPicture, kMaterialPicture, 1.0f);
    } else {
      // An empty square where the picture would be.
      draw_grey_fill(context_, kMaterialCellX, y + kLabelHeight, kMaterialPicture, kMaterialPicture,
                     0.3f, 0.5f);
    }
  }
  if (k < labels_.size()) labels_[k]->draw(kMaterialCellX, y, 1.0f, 1.0f, 1.0f, 1.0f);
}

void MaterialControllerGL::draw_over() {
  if (!floating_.visible || floating_.cell < 0) return;
  const size_t k = static_cast<size_t>(floating_.cell);
  if (k >= pictures_.size()) return;
  const int x = static_cast<int>(floating_.x) - kMaterialPicture / 2;
  // Turns the centre, counted from the top, into a lower edge counted from the bottom: height 800
  // and centre 300 give 500 minus half a picture.
  const int y = context_.window_height - static_cast<int>(floating_.y) - kMaterialPicture / 2;
  if (pictures_[k] != 0) {
    draw_tinted_picture(context_, pictures_[k], x, y, kMaterialPicture, kMaterialPicture,
                        floating_.alpha);
  } else {
    draw_grey_fill(context_, x, y, kMaterialPicture, kMaterialPicture, 0.3f,
                   0.5f * floating_.alpha);
  }
}

}  // namespace korvane::ui

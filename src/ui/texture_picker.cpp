/*
 * Ties the cells of the picker column to texture ids: cell i stands for ids_[i] and for the i-th
 * preview slot, so the order of the ids must match the cache. Clicks turn a cell into an id for
 * the assign callback, and set_current goes the other way.
 */
#include "ui/texture_picker.h"

#include "render/texture.h"
#include "ui/widget_draw.h"

namespace korvane::ui {
namespace {

constexpr int kIconLarger = 245, kIconSmaller = 246;

}  // namespace

TextureControllerGL::TextureControllerGL(WidgetContext& context, std::vector<int32_t> ids,
                                         TexturePickerCallbacks callbacks)
    : PickerPanel(context, kCellHeight, {kIconLarger, 85, 34, callbacks.larger, callbacks.released},
                  {kIconSmaller, 46, 35, callbacks.smaller, callbacks.released}, callbacks.close),
      ids_(std::move(ids)),
      callbacks_(std::move(callbacks)) {
  // Counts ids_, because the parameter has already been moved from.
  set_cell_count(static_cast<int>(ids_.size()));
}

void TextureControllerGL::set_current(int32_t id) {
  int cell = -1;
  // The search runs to the end, so the last of several equal ids wins; an unknown id leaves -1.
  for (size_t i = 0; i < ids_.size(); ++i)
    if (ids_[i] == id) cell = static_cast<int>(i);
  set_current_cell(cell);
  scroll_into_view(cell);
}

int32_t TextureControllerGL::current() const {
  const int cell = list_.current();
  return cell >= 0 && cell < static_cast<int>(ids_.size()) ? ids_[static_cast<size_t>(cell)] : -1;
}

void TextureControllerGL::clicked(int cell) {
  if (cell < 0 || cell >= static_cast<int>(ids_.size())) {
    // The current cell stays as it was here; only a click on an entry changes it.
    if (callbacks_.assign) callbacks_.assign(-1);
    return;
  }
  set_current_cell(cell);
  if (callbacks_.assign) callbacks_.assign(ids_[static_cast<size_t>(cell)]);
}

void TextureControllerGL::draw_cell(int i, int y) {
  if (context_.textures == nullptr) return;
  const GLuint preview = context_.textures->texture_by_index(render::kCataloguePreviewSlot + i);
  draw_faded_picture(context_, preview, kCellX, y + kCellGap, kCellWidth, kCellWidth, 1.0f);
}

}  // namespace korvane::ui

// The texture picker: a cell (108 x 108 preview) for every entry of the
// texture catalogue. A click assigns that texture to the selected slab, a
// click on the empty part of the column assigns none (-1); two buttons make
// the slab's texture larger or smaller while held.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ui/picker_panel.h"

namespace korvane::ui {

struct TexturePickerCallbacks {
  std::function<void(int32_t id)> assign;  // a texture id, or -1
  std::function<void()> larger, smaller, close;
  // Larger or smaller was let go.
  std::function<void()> released;
};

class TextureControllerGL : public PickerPanel {
 public:
  // `ids`: the texture id of each catalogue entry, in catalogue order (the cache holds the
  // preview of entry i in slot 176 + i).
  TextureControllerGL(WidgetContext& context, std::vector<int32_t> ids,
                      TexturePickerCallbacks callbacks);

  // The entry with texture `id` becomes current (none when no entry has it); it is scrolled
  // into view.
  void set_current(int32_t id);
  // The current entry's texture id, or -1.
  int32_t current() const;
  const std::vector<int32_t>& ids() const { return ids_; }

 protected:
  void clicked(int cell) override;
  void draw_cell(int i, int y) override;

 private:
  std::vector<int32_t> ids_;
  TexturePickerCallbacks callbacks_;
};

}  // namespace korvane::ui

// The material picker: a cell (120 x 120 picture and name) for every
// selectable material of the catalogue. A click marks a material (a second
// click on it clears the mark); dragging a picture out of the column onto a
// wall of the 3D view assigns its material. Two buttons explode and implode
// the building view while held, so that inner walls can be reached.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/geometry.h"
#include "model/materials.h"
#include "ui/picker_panel.h"

namespace korvane::render {
class TextLabel;
}

namespace korvane::ui {

inline constexpr int kMaterialCellWidth = 120;
inline constexpr int kMaterialCellHeight = 142;
inline constexpr int kMaterialPicture = 120;
// The floating picture's flights take 10 steps of 20 ms.
inline constexpr int kFlightSteps = 10;
inline constexpr int kFlightInterval = 20;

// One cell: the material's code, name and picture file (a path).
struct MaterialCell {
  int32_t id = 0;
  std::string name;
  std::string picture;
};

// The selectable materials in catalogue order, id = group position * 100 + position.
std::vector<MaterialCell> material_cells(const MaterialCatalogue& catalogue,
                                         const std::string& resources_folder);

// Whether a picture of this size is shown: at most 120 pixels each way.
bool material_picture_fits(int width, int height);
// The cell's picture: nearest magnification, trilinear minification with mipmaps, clamped;
// 0 (an empty square) when the file cannot be read or does not fit.
GLuint load_material_picture(const std::string& path);

struct MaterialPickerCallbacks {
  std::function<void(int32_t id)> select;  // a material marked, or -1 for none
  // The object under window pixel (x, y from the top), kNoIndex for none.
  std::function<uint32_t(int x, int y)> pick;
  // The dragged picture is over the 3D view at (x, y).
  std::function<void(int x, int y)> point;
  std::function<void(uint32_t object, int32_t id)> apply;
  std::function<void()> explode, implode, close;
};

class MaterialControllerGL : public PickerPanel {
 public:
  // The floating copy of a dragged picture.
  struct Floating {
    enum Flight { kNone, kTakeOff, kBack, kDrop };
    bool visible = false;
    int cell = -1;
    Flight flight = kNone;
    float x = 0, y = 0;  // centre, window pixels from the top left
    float from_x = 0, from_y = 0;
    int steps = 0;  // left of the running flight
    float alpha = 1.0f;
    uint32_t target = kNoIndex;
    int32_t material = -1;
  };

  MaterialControllerGL(WidgetContext& context, std::vector<MaterialCell> cells,
                       MaterialPickerCallbacks callbacks);
  ~MaterialControllerGL() override;

  // The cell of material `id` becomes current (none when no cell shows it); it is scrolled
  // into view.
  void set_current(int32_t id);
  // The current material, or -1.
  int32_t current() const;
  const std::vector<MaterialCell>& items() const { return items_; }
  const std::vector<GLuint>& pictures() const { return pictures_; }
  const Floating& floating() const { return floating_; }

 protected:
  void clicked(int cell) override;
  void dragged(int x, int y, int dy) override;
  void drag_released(int x, int y) override;
  void draw_cell(int i, int y) override;
  void draw_over() override;

 private:
  // The centre of cell i's picture slot (window pixels from the top left).
  void slot_centre(int cell, float& x, float& y) const;
  void start_flight(Floating::Flight flight, float from_x, float from_y);
  void tick(int generation);

  std::vector<MaterialCell> items_;
  MaterialPickerCallbacks callbacks_;
  std::vector<GLuint> pictures_;
  std::vector<std::unique_ptr<render::TextLabel>> labels_;
  Floating floating_;
  int pointer_x_ = 0, pointer_y_ = 0;
  int flight_generation_ = 0;
};

}  // namespace korvane::ui

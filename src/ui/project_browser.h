// The project browser: a scrolling column of project cells (108 x 108
// picture and name) along the left edge, with the "new" cell first, a
// highlight on the open project, and buttons for the delete, copy and reorder
// modes and for closing the panel. It only presents and reports: the owner
// does the work through the callbacks and then rebuilds the cells.
#pragma once

#include <GL/glew.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/button.h"
#include "ui/cell_list.h"
#include "ui/responders.h"
#include "ui/widget_context.h"

namespace korvane::render {
class TextLabel;
}

namespace korvane::ui {

// One item of the list: its name and the path of its 108 x 108 picture.
struct CellItem {
  std::string name;
  std::string picture;
};

struct ProjectBrowserCallbacks {
  std::function<void(int item)> open;
  std::function<void()> create;
  std::function<void(int item)> remove;  // the owner asks for confirmation
  std::function<void(int item)> copy;
  std::function<void(int from, int to)> reorder;
  std::function<void()> close;
};

// A cell's picture: the PNG when it is exactly 108 x 108, else none (0).
GLuint load_cell_picture(const std::string& path);

class ProjectControllerGL : public MouseResponder, public ButtonResponder {
 public:
  enum Mode { kNormal, kDelete, kCopy, kReorder };

  // `new_picture`: the picture of the "new" cell.
  ProjectControllerGL(WidgetContext& context, std::string new_picture,
                      ProjectBrowserCallbacks callbacks);
  ~ProjectControllerGL() override;
  ProjectControllerGL(const ProjectControllerGL&) = delete;
  ProjectControllerGL& operator=(const ProjectControllerGL&) = delete;

  // Replaces the cells (keeps the scroll position where it still fits); `current` is the
  // highlighted item or -1.
  void set_items(const std::vector<CellItem>& items, int current);

  bool hit(int x, int y) override;
  void mouse(int button, int state, int x, int y) override;
  void motion(int x, int y) override;
  void pressed(Button& button) override;
  void released(Button& button) override;

  // Special keys 0-7 (left, up, right, down, page up, page down, home, end) and releases.
  void key_down(int key);
  void key_up(int key);

  void draw();

  Mode mode() const { return mode_; }
  const CellList& cells() const { return list_; }
  const std::vector<CellItem>& items() const { return items_; }
  // Pictures that loaded (0 for an empty picture), cell 0 first.
  const std::vector<GLuint>& pictures() const { return pictures_; }

 private:
  void set_mode(Mode mode);
  void key_scroll(int direction, int generation);
  void release_pictures();

  WidgetContext& context_;
  std::string new_picture_;
  ProjectBrowserCallbacks callbacks_;
  CellList list_;
  std::vector<CellItem> items_;
  std::vector<GLuint> pictures_;
  std::vector<std::unique_ptr<render::TextLabel>> labels_;
  std::unique_ptr<Button> delete_button_, copy_button_, reorder_button_, close_button_;
  Button* captured_button_ = nullptr;
  Mode mode_ = kNormal;

  int press_x_ = 0, press_y_ = 0, last_y_ = 0;
  int pressed_cell_ = -1;
  int drag_phase_ = 0;  // 0 none, 1 pressed, 2 dragging
  int dragged_ = -1;    // reorder: the cell being dragged
  int key_generation_ = 0;
};

}  // namespace korvane::ui

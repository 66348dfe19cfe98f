// A browser panel: a scrolling column of picture cells (108 x 108 picture and
// name) along the left edge, with the "new" cell first, a highlight on the
// current item, the name renamed in place through the edit field, and buttons
// for the delete, copy (projects only) and reorder modes and for closing the
// panel. Inserted, removed and dropped cells glide into their slots; a cell
// dragged near the top or bottom edge scrolls the list. It only presents and
// reports: the owner does the work through the callbacks and then tells the
// panel what changed. The project and snapshot browsers are two styles of it.
#pragma once

#include <GL/glew.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/button.h"
#include "ui/cell_list.h"
#include "ui/key_scroll.h"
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

struct BrowserCallbacks {
  std::function<void(int item)> open;
  std::function<void()> create;
  std::function<void(int item)> remove;  // the owner asks for confirmation
  std::function<void(int item)> copy;
  std::function<void(int from, int to)> reorder;
  std::function<void()> close;
  // The item's name was edited to `name` (trimmed, not empty, changed).
  std::function<void(int item, const std::string& name)> rename;
};
using ProjectBrowserCallbacks = BrowserCallbacks;

// What tells the two browsers apart.
struct BrowserStyle {
  std::string new_label;  // the "new" cell's name
  // The mode buttons' heights (lower edge, from the bottom) and help topics; a copy button
  // only when copy_y >= 0.
  int delete_y = 0, delete_topic = 0;
  int copy_y = -1, copy_topic = 0;
  int reorder_y = 0, reorder_topic = 0;
  // The button strip beside the panel that belongs to it: x below strip_right, y from the
  // bottom below strip_top.
  int strip_right = 216, strip_top = 163;
};

// A cell's picture: the PNG when it is exactly 108 x 108, else none (0).
GLuint load_cell_picture(const std::string& path);

class CellBrowserGL : public MouseResponder, public ButtonResponder {
 public:
  enum Mode { kNormal, kDelete, kCopy, kReorder };

  // `new_picture`: the picture of the "new" cell.
  CellBrowserGL(WidgetContext& context, BrowserStyle style, std::string new_picture,
                BrowserCallbacks callbacks);
  ~CellBrowserGL() override;
  CellBrowserGL(const CellBrowserGL&) = delete;
  CellBrowserGL& operator=(const CellBrowserGL&) = delete;

  // Replaces the cells (keeps the scroll position where it still fits); `current` is the
  // highlighted item or -1.
  void set_items(const std::vector<CellItem>& items, int current);
  // The owner added an item at `item` / removed item `item`: the cells after it glide.
  void insert_item(int item, const CellItem& cell);
  void remove_item(int item);
  // Reads item `item`'s picture and name again.
  void refresh_item(int item, const CellItem& cell);
  // Highlights item `item` (-1: none).
  void set_current(int item);
  void scroll_to(int offset);

  bool hit(int x, int y) override;
  void mouse(int button, int state, int x, int y) override;
  void motion(int x, int y) override;
  void pressed(Button& button) override;
  void released(Button& button) override;

  // Special keys 0-7 (left, up, right, down, page up, page down, home, end) and releases.
  // While a name is edited, left, right, Home and End move its caret.
  void key_down(int key);
  void key_up(int key);
  // Character keys: true while a name is edited (the field takes every key then).
  bool key(unsigned char c);
  // Typed text (UTF-8): true while a name is edited.
  bool text(const std::string& typed);
  // A press outside the panel: an open name field is closed, keeping what was typed.
  void press_elsewhere();

  void draw();

  Mode mode() const { return mode_; }
  const CellList& cells() const { return list_; }
  const std::vector<CellItem>& items() const { return items_; }
  const CellRename& rename() const { return rename_; }
  // Pictures that loaded (0 for an empty picture), cell 0 first.
  const std::vector<GLuint>& pictures() const { return pictures_; }
  // The cell being dragged in reorder mode, or -1.
  int dragged() const { return drag_phase_ == 2 ? dragged_ : -1; }
  // The direction the list scrolls by itself now (AutoScroll).
  int auto_scroll() const { return auto_direction_; }

 private:
  void set_mode(Mode mode);
  void release_pictures();
  std::unique_ptr<render::TextLabel> make_label(const std::string& text) const;
  GLuint make_picture(const std::string& path) const;
  // Moves the dragged cell to the cell under window row y.
  void reorder_to(int y);
  void auto_scroll_tick(int generation);
  void start_animation();
  void animation_tick(int generation);
  void finish_rename(bool keep);
  // Whether window point (x, y from the top) lies on cell `cell`'s name strip.
  bool on_name(int cell, int x, int y) const;

  WidgetContext& context_;
  BrowserStyle style_;
  std::string new_picture_;
  BrowserCallbacks callbacks_;
  CellList list_;
  CellRename rename_;
  std::vector<CellItem> items_;
  std::vector<GLuint> pictures_;
  std::vector<std::unique_ptr<render::TextLabel>> labels_;
  std::unique_ptr<render::TextLabel> rename_label_;
  std::unique_ptr<Button> delete_button_, copy_button_, reorder_button_, close_button_;
  Button* captured_button_ = nullptr;
  Mode mode_ = kNormal;

  int press_x_ = 0, press_y_ = 0, last_y_ = 0;
  int pressed_cell_ = -1;
  int drag_phase_ = 0;  // 0 none, 1 pressed, 2 dragging
  int dragged_ = -1;    // reorder: the cell being dragged
  KeyScroll keys_{list_, context_};
  int auto_direction_ = kNoAutoScroll;
  int auto_generation_ = 0;
  bool animation_running_ = false;
  int animation_generation_ = 0;
};

}  // namespace korvane::ui

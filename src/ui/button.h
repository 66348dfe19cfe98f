// An icon button of the in-window interface.
#pragma once

#include <GL/glew.h>

#include <list>

#include "ui/responders.h"
#include "ui/widget_context.h"

namespace korvane::ui {

inline constexpr int kIconSize = 32;

class Button : public MouseResponder, public HelpResponder {
 public:
  // x, y: the rectangle's lower left corner, y counted from the bottom of the
  // window. A button without responder is a pure display.
  Button(WidgetContext& context, int width, int height, ButtonResponder* responder, int icon, int x,
         int y, int help_topic);
  ~Button() override;
  Button(const Button&) = delete;
  Button& operator=(const Button&) = delete;

  bool hit(int x, int y) override;
  // Only the left button counts: a press calls the responder's `pressed`, a
  // release its `released` (both skipped while hidden).
  void mouse(int button, int state, int x, int y) override;
  // (icon x - 3, icon y - 7).
  void help_anchor(int& x, int& y) override;

  void draw();
  void hide();
  void show();
  // At most three buttons blink at once; a fourth request is ignored.
  void set_blink(bool on);
  // Moves the rectangle (and the icon centred in it).
  void place(int x, int y);

  int id = -1;
  float alpha = 1.0f;
  float blink_step = 0.0f;
  int blink_slot = -1;
  ButtonResponder* responder;
  int icon;
  int x, y, width, height;
  int icon_x, icon_y;
  int icon_width = kIconSize, icon_height = kIconSize;
  bool pressed = false;
  bool hidden = false;
  int help_topic;

  bool has_help_link() const { return help_link_ != nullptr; }

 private:
  void add_help_link();
  void remove_help_link();
  static void blink_tick(WidgetContext& context, int slot, int timer_id);

  WidgetContext& context_;
  HelpLink* help_link_ = nullptr;
  GLint mvp_location_ = -1;
  GLint color_location_ = -1;
  GLuint located_program_ = 0;
};

}  // namespace korvane::ui

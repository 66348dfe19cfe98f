// The arrow pad in the lower right corner of the window: the tool with which the user moves,
// turns or resizes the selection step by step. A held arrow repeats (after 350 ms, every
// 40 ms); dragging outwards from the press speeds the steps up, dragging back stops them.
#pragma once

#include <array>
#include <functional>

#include "ui/responders.h"
#include "ui/widget_context.h"

namespace korvane::ui {

class Arrows : public MouseResponder, public HelpResponder {
 public:
  // The action of one step: arrow code (100 left, 101 up, 102 right, 103 down) and step; a step
  // of 0 means the arrow was released.
  using Action = std::function<void(int arrow, double step)>;

  static constexpr double kFirstStep = 0.001;
  static constexpr int kFirstRepeatMs = 350;
  static constexpr int kRepeatMs = 40;
  static constexpr int kPictureSlot = 34;  // "arrow_64.png", pointing left

  Arrows(WidgetContext& context, Action action);

  bool hit(int x, int y) override;
  void mouse(int button, int state, int x, int y) override;
  void motion(int x, int y) override;
  void help_anchor(int& x, int& y) override;
  void draw();

  void hide() { hidden_ = true; }
  void show() { hidden_ = false; }
  bool hidden() const { return hidden_; }
  // 1 rotate (only left and right), otherwise move or resize.
  void set_mode(int mode) { mode_ = mode; }
  int mode() const { return mode_; }
  double speed() const { return speed_; }
  bool held(int arrow) const;

  // The arrow whose centre lies within 25 pixels of a pad point (pad coordinates: x - W + 144,
  // y - H + 144 from the top left), or 0; in rotate mode only left and right.
  static int arrow_at(int pad_x, int pad_y, int mode);
  // The repeat speed for a drag of (dx, dy) window pixels from the press on `arrow`.
  static double drag_speed(int arrow, int dx, int dy);
  // Lower-left corner of an arrow's 64 x 64 picture in a window of `width` pixels.
  static void arrow_position(int arrow, int width, int& x, int& y);

 private:
  void repeat(int arrow, int generation);

  WidgetContext& context_;
  Action action_;
  bool hidden_ = true;
  int mode_ = 0;
  int pressed_ = 0;
  int press_x_ = 0;
  int press_y_ = 0;
  double speed_ = kFirstStep;
  std::array<bool, 4> held_{};
  std::array<int, 4> generation_{};
};

}  // namespace korvane::ui

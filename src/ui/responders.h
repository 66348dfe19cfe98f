// The small interfaces through which widgets take mouse input and report back
// to their owners. The main loop offers a press to the mouse responders in a
// fixed order; the first whose hit test is true captures the mouse until the
// next press.
#pragma once

namespace korvane::ui {

class Button;

class MouseResponder {
 public:
  virtual ~MouseResponder() = default;
  // x, y in window pixels with the origin at the top left.
  virtual bool hit(int x, int y) = 0;
  // state 0 pressed, 1 released.
  virtual void mouse(int /*button*/, int /*state*/, int /*x*/, int /*y*/) {}
  // A drag with a button held.
  virtual void motion(int /*x*/, int /*y*/) {}
};

class ButtonResponder {
 public:
  virtual ~ButtonResponder() = default;
  virtual void pressed(Button& button) = 0;
  virtual void released(Button& button) = 0;
};

class LabelResponder {
 public:
  virtual ~LabelResponder() = default;
  // The rename box has gone away.
  virtual void edit_closed() = 0;
  // The rename box committed new text.
  virtual void text_changed() = 0;
};

class HelpResponder {
 public:
  virtual ~HelpResponder() = default;
  // Where this element's help marker goes (window pixels, y from the bottom).
  virtual void help_anchor(int& x, int& y) = 0;
};

class ProjectCellResponder {
 public:
  virtual ~ProjectCellResponder() = default;
  virtual void cell_changed(int cell) = 0;
};

class SnapshotCellResponder {
 public:
  virtual ~SnapshotCellResponder() = default;
  virtual void cell_changed(int cell) = 0;
};

}  // namespace korvane::ui

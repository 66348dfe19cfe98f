#pragma once

namespace korvane::render {

// The running-animation counter: every animated element adds one when its animation starts and
// takes one away when it ends; the display pass keeps redrawing while the count is above zero.
class AnimationCount {
 public:
  void start() { ++count_; }
  // Never goes below zero.
  void stop() {
    if (count_ > 0) --count_;
  }
  int count() const { return count_; }
  bool running() const { return count_ > 0; }

 private:
  int count_ = 0;
};

}  // namespace korvane::render

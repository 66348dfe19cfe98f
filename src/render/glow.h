#pragma once

#include <GL/glew.h>

#include <chrono>

#include "render/animation.h"
#include "render/matrix.h"
#include "render/program.h"
#include "render/shapes.h"

namespace korvane::render {

// The wall glow: a short blurred flash around the edges of the wall the user points at in the
// material picker. Made when the picker opens, deleted when it closes or the window is resized.
class SelectionGlow {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr double kFlashMilliseconds = 200.0;

  enum State { kArmed = 0, kRunning = 1, kFinished = 2 };

  SelectionGlow() = default;
  ~SelectionGlow();
  SelectionGlow(const SelectionGlow&) = delete;
  SelectionGlow& operator=(const SelectionGlow&) = delete;

  // Builds the full-size and quarter-size targets for a window of width x height. When a
  // framebuffer is incomplete, prints "failed to make complete custom framebuffer object %x"
  // and returns false (the caller ends the program). The record starts finished.
  bool make(int width, int height, const ProgramTable& programs, const SharedArrays& arrays,
            AnimationCount& animations);
  // Takes the wall's edge segments (3 floats per vertex) and transform and arms the flash.
  void arm(const float* vertices, int vertex_count, const Matrix4f& model);
  // Once per display pass: starts, advances or ends the flash and draws it into the default
  // framebuffer. `view_projection` is the camera's view-projection matrix.
  void draw(const Matrix4f& view_projection) { draw(view_projection, Clock::now()); }
  void draw(const Matrix4f& view_projection, Clock::time_point now);
  void destroy();

  State state() const { return state_; }
  float fade() const { return fade_; }
  int full_width() const { return full_width_; }
  int full_height() const { return full_height_; }
  int quarter_width() const { return quarter_width_; }
  int quarter_height() const { return quarter_height_; }
  GLuint glow_full() const { return glow_full_; }
  GLuint glow_quarter() const { return glow_quarter_; }

 private:
  void render(const Matrix4f& view_projection);

  int full_width_ = 0;
  int full_height_ = 0;
  GLuint full_texture_ = 0;
  GLuint glow_full_ = 0;
  int quarter_width_ = 0;
  int quarter_height_ = 0;
  GLuint quarter_texture_ = 0;
  GLuint glow_quarter_ = 0;
  GLuint quarter_renderbuffer_ = 0;
  GLuint lines_ = 0;
  GLuint lines_buffer_ = 0;
  int line_vertices_ = 0;
  Matrix4f model_;
  State state_ = kFinished;
  float fade_ = 1.0f;
  Clock::time_point start_{};

  const SharedArrays* arrays_ = nullptr;
  AnimationCount* animations_ = nullptr;
  GLuint flat_ = 0;
  FlatLocations flat_locations_;
  GLuint blur_h_ = 0;
  GLint blur_h_width_ = -1;
  GLint blur_h_color_ = -1;
  GLuint blur_v_ = 0;
  GLint blur_v_height_ = -1;
  GLint blur_v_color_ = -1;
  GLuint replace_fade_ = 0;
  GLint replace_fade_mvp_ = -1;
  GLint replace_fade_fade_ = -1;
  GLuint replace_ = 0;
  GLint replace_mvp_ = -1;
};

}  // namespace korvane::render

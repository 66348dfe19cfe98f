/*
 * Runs a pad of four round arrow buttons in the lower right corner of the window. A press fires
 * the action at once and starts a chain of timers that repeats it, motion changes the speed the
 * chain uses, and release ends the chain and reports a step of 0. A generation counter per arrow
 * makes timers left over from an earlier press do nothing. Mouse positions count from the top of
 * the window and drawing positions from the bottom, so arrow_at and arrow_position must be changed
 * together.
 */
#include "ui/arrows.h"

#include <GL/glew.h>

#include <algorithm>
#include <cmath>

#include "render/gl_state.h"
#include "render/matrix.h"
#include "render/program.h"
#include "render/shapes.h"
#include "render/texture.h"

namespace korvane::ui {
namespace {

// The codes must stay consecutive: slot() subtracts the first to index the arrays, and loops and
// range tests run from kLeft to kDown.
constexpr int kLeft = 100, kUp = 101, kRight = 102, kDown = 103;

int slot(int arrow) {
  return arrow - kLeft;
}

}  // namespace

Arrows::Arrows(WidgetContext& context, Action action)
    : context_(context), action_(std::move(action)) {}

// The range test comes first, so 0, meaning no arrow, yields false instead of a negative index.
bool Arrows::held(int arrow) const {
  return arrow >= kLeft && arrow <= kDown && held_[static_cast<size_t>(slot(arrow))];
}

bool Arrows::hit(int x, int y) {
  if (hidden_) return false;
  const int w = context_.window_width, h = context_.window_height;
  return x >= w - 160 && x < w && y >= h - 160 && y < h;
}

// Takes coordinates relative to the pad's upper left corner and returns 0 in the gaps.
// Neighbouring centres are about 54 pixels apart, more than two radii of 25, so the circles never
// overlap and their order does not matter.
int Arrows::arrow_at(int px, int py, int mode) {
  const struct {
    int arrow, x, y;
  } centres[] = {{kLeft, 26, 64}, {kUp, 64, 26}, {kRight, 102, 64}, {kDown, 64, 102}};
  for (const auto& c : centres) {
    if (mode == 1 && (c.arrow == kUp || c.arrow == kDown)) continue;
    const int dx = px - c.x, dy = py - c.y;
    if (dx * dx + dy * dy <= 25 * 25) return c.arrow;
  }
  return 0;
}

double Arrows::drag_speed(int arrow, int dx, int dy) {
  const int outwards = arrow == kLeft ? -dx : arrow == kRight ? dx : arrow == kUp ? -dy : dy;
  // The speed grows with the square of the outward drag: 20 pixels give 10 and a speed of 0.1,
  // while 40 or more give the maximum of 0.4. Dragging inwards gives 0.
  const double d = std::clamp(std::floor(outwards / 2.0), -20.0, 20.0);
  return d < 0 ? 0.0 : d * d * 0.001;
}

// Gives the lower left corner of a 64-pixel square. For the left arrow the centre is 48 + 32 = 80
// pixels above the bottom, matching 144 - 64 in the mouse layout.
void Arrows::arrow_position(int arrow, int width, int& x, int& y) {
  switch (arrow) {
    case kLeft:
      x = width - 150, y = 48;
      break;
    case kUp:
      x = width - 112, y = 86;
      break;
    case kRight:
      x = width - 74, y = 48;
      break;
    default:
      x = width - 112, y = 10;
      break;
  }
}

void Arrows::mouse(int button, int state, int x, int y) {
  if (button != 0) return;
  if (state == 0) {
    speed_ = kFirstStep;
    press_x_ = x;
    press_y_ = y;
    const int arrow =
        arrow_at(x - context_.window_width + 144, y - context_.window_height + 144, mode_);
    pressed_ = arrow;
    if (arrow == 0 || held(arrow)) return;
    held_[static_cast<size_t>(slot(arrow))] = true;
    // The new number invalidates a timer still pending from an earlier press, so a quick second
    // click does not leave two chains running.
    const int generation = ++generation_[static_cast<size_t>(slot(arrow))];
    if (action_) action_(arrow, kFirstStep);
    context_.timer(kFirstRepeatMs, [this, arrow, generation] { repeat(arrow, generation); });
    context_.request_redraw();
  } else if (pressed_ != 0) {
    // Uses the arrow that was pressed, not the one under the pointer, so a release outside the pad
    // also ends the repeat.
    const int arrow = pressed_;
    pressed_ = 0;
    held_[static_cast<size_t>(slot(arrow))] = false;
    ++generation_[static_cast<size_t>(slot(arrow))];
    if (action_) action_(arrow, 0);
    context_.request_redraw();
  }
}

void Arrows::repeat(int arrow, int generation) {
  if (!held(arrow) || generation != generation_[static_cast<size_t>(slot(arrow))]) return;
  // The speed may be 0 after a drag inwards; the chain keeps running, so dragging outwards again
  // picks up speed.
  if (action_) action_(arrow, speed_);
  context_.timer(kRepeatMs, [this, arrow, generation] { repeat(arrow, generation); });
  context_.request_redraw();
}

void Arrows::motion(int x, int y) {
  if (pressed_ == 0) return;
  speed_ = drag_speed(pressed_, x - press_x_, y - press_y_);
}

void Arrows::help_anchor(int& x, int& y) {
  arrow_position(kLeft, context_.window_width, x, y);
  y += 32;
}

void Arrows::draw() {
  if (hidden_ || context_.programs == nullptr || context_.textures == nullptr) return;
  const GLuint program = context_.programs->texture_color_fade;
  const GLuint texture = context_.textures->texture_by_index(kPictureSlot);
  if (program == 0 || texture == 0) return;
  render::SavedState saved;
  glUseProgram(program);
  const GLint mvp = glGetUniformLocation(program, "mvp_matrix");
  const GLint tint = glGetUniformLocation(program, "tex_color");
  glEnable(GL_BLEND);
  // Only the colours are blended; the zero and one factors keep the alpha already in the
  // framebuffer.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
  glEnable(GL_MULTISAMPLE);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  for (int arrow = kLeft; arrow <= kDown; ++arrow) {
    if (mode_ == 1 && (arrow == kUp || arrow == kDown)) continue;
    int x = 0, y = 0;
    arrow_position(arrow, context_.window_width, x, y);
    glViewport(x, y, 64, 64);
    // The picture points left: turned in the screen plane for the other arrows.
    const double turn = arrow == kLeft ? 0 : arrow == kUp ? -90 : arrow == kRight ? 180 : 90;
    // For the up arrow, -90 degrees gives c = 0 and s = -1, which takes the left-pointing
    // direction (-1, 0) to (0, 1).
    const float c = static_cast<float>(std::cos(turn * M_PI / 180.0));
    const float s = static_cast<float>(std::sin(turn * M_PI / 180.0));
    render::Matrix4f m;
    m.at(0, 0) = c;
    m.at(0, 1) = -s;
    m.at(1, 0) = s;
    m.at(1, 1) = c;
    glUniformMatrix4fv(mvp, 1, GL_FALSE, m.data());
    glUniform4f(tint, 1.0f, 1.0f, 1.0f, held(arrow) ? 0.5f : 1.0f);
    render::draw_screen_quad(*context_.arrays);
  }
}

}  // namespace korvane::ui

/*
 * Runs a clickable icon: hit testing, press and release, blinking, a help link and drawing.
 * Blinking is a chain of single timers that reach the button through a slot in the shared context,
 * where an outdated id marks a tick to be dropped. The slot and the help link hold the button's
 * address, so it must not move while they exist.
 */
#include "ui/button.h"

#include <algorithm>

#include "render/matrix.h"

namespace korvane::ui {

Button::Button(WidgetContext& context, int width_, int height_, ButtonResponder* responder_,
               int icon_, int x_, int y_, int help_topic_)
    : responder(responder_),
      icon(icon_),
      x(x_),
      y(y_),
      width(width_),
      height(height_),
      icon_x(x_ + (width_ - kIconSize) / 2),
      icon_y(y_ + (height_ - kIconSize) / 2),
      help_topic(help_topic_),
      context_(context) {
  if (help_topic != 0) add_help_link();
}

// Emptying the slot frees it for another button; the new id keeps a tick still pending for this
// one from acting on that successor.
Button::~Button() {
  if (blink_slot >= 0) {
    BlinkSlot& slot = context_.blink_slots[static_cast<size_t>(blink_slot)];
    slot.button = nullptr;
    ++slot.timer_id;
  }
  remove_help_link();
}

void Button::place(int x_, int y_) {
  x = x_;
  y = y_;
  icon_x = x + (width - kIconSize) / 2;
  icon_y = y + (height - kIconSize) / 2;
}

// Mouse y counts down from the top, the button's y up from the bottom. In a 600 pixel high window,
// a button with y 10 and height 40 is hit from my 589 (dy 0) up to my 550 (dy 39).
bool Button::hit(int mx, int my) {
  if (hidden) return false;
  const int dx = mx - x;
  const int dy = context_.window_height - (y + my + 1);
  return dx >= 0 && dx < width && dy >= 0 && dy < height;
}

// A release that arrives after hiding still clears the held state; just the responder call is
// skipped.
void Button::mouse(int button, int state, int, int) {
  if (button != 0) return;
  if (state == 0) {
    pressed = true;
    if (!hidden && responder != nullptr) responder->pressed(*this);
  } else {
    pressed = false;
    if (!hidden && responder != nullptr) responder->released(*this);
  }
}

void Button::help_anchor(int& ax, int& ay) {
  ax = icon_x - 3;
  ay = icon_y - 7;
}

void Button::add_help_link() {
  if (help_link_ != nullptr) return;
  context_.help_links.push_front(HelpLink{help_topic, this});
  // The link is later removed by this address, so the list must keep its elements in place.
  help_link_ = &context_.help_links.front();
}

void Button::remove_help_link() {
  if (help_link_ == nullptr) return;
  context_.help_links.remove_if([this](const HelpLink& l) { return &l == help_link_; });
  help_link_ = nullptr;
}

void Button::hide() {
  hidden = true;
  remove_help_link();
}

void Button::show() {
  hidden = false;
  if (help_topic != 0) add_help_link();
}

void Button::set_blink(bool on) {
  if (!on && blink_slot < 0) {
    // A button that is not blinking takes no slot to stop, and is always drawn in full after.
    alpha = 1.0f;
    return;
  }
  if (blink_slot < 0) {
    for (int s = 0; s < kBlinkSlots; ++s) {
      if (context_.blink_slots[static_cast<size_t>(s)].button == nullptr) {
        blink_slot = s;
        context_.blink_slots[static_cast<size_t>(s)].button = this;
        break;
      }
    }
    if (blink_slot < 0) return;
  }
  BlinkSlot& slot = context_.blink_slots[static_cast<size_t>(blink_slot)];
  // Outdates a pending tick, so turning blinking on twice does not run two chains. Stopping keeps
  // the slot; the destructor gives it back.
  ++slot.timer_id;
  if (!on) {
    alpha = 1.0f;
    return;
  }
  alpha = 0.5f;
  blink_step = -0.1f;
  WidgetContext& context = context_;
  const int index = blink_slot, id = slot.timer_id;
  // The callback carries the slot index and id because the button may be gone when it fires; the
  // context must still exist.
  context_.timer(35, [&context, index, id] { blink_tick(context, index, id); });
}

void Button::blink_tick(WidgetContext& context, int index, int timer_id) {
  BlinkSlot& slot = context.blink_slots[static_cast<size_t>(index)];
  if (slot.button == nullptr || slot.timer_id != timer_id) return;
  Button& b = *slot.button;
  // Steps of 0.1 in float do not land exactly on 0 and 1: a small tolerance
  // lets the wave reach both ends.
  constexpr float kSlack = 1e-4f;
  const float next = b.alpha + b.blink_step;
  // The step turns round before it is applied: at alpha 0 the next value would be -0.1, so the
  // alpha becomes 0.1 and climbs to 1. A full wave takes 20 ticks.
  if (next < -kSlack || next > 1.0f + kSlack) b.blink_step = -b.blink_step;
  b.alpha = std::clamp(b.alpha + b.blink_step, 0.0f, 1.0f);
  const int id = ++slot.timer_id;
  context.timer(35, [&context, index, id] { blink_tick(context, index, id); });
  context.request_redraw();
}

void Button::draw() {
  if (hidden || context_.programs == nullptr || context_.arrays == nullptr ||
      context_.textures == nullptr)
    return;
  const GLuint program = context_.programs->texture_color_fade;
  if (program == 0) return;
  if (located_program_ != program) {
    mvp_location_ = glGetUniformLocation(program, "mvp_matrix");
    color_location_ = glGetUniformLocation(program, "tex_color");
    located_program_ = program;
  }
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  // The viewport, not the matrix, places the icon, so the previous one is restored at the end.
  glViewport(icon_x, icon_y, icon_width, icon_height);
  glUseProgram(program);
  const render::Matrix4f identity;
  glUniformMatrix4fv(mvp_location_, 1, GL_FALSE, identity.data());
  // A held button with a responder shows at half strength, whatever the blink alpha is.
  const float a = pressed && responder != nullptr ? 0.5f : alpha;
  glUniform4f(color_location_, 1.0f, 1.0f, 1.0f, a);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glEnable(GL_MULTISAMPLE);
  glEnable(GL_CULL_FACE);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, context_.textures->texture_by_index(icon));
  render::draw_screen_quad(*context_.arrays);
  glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
}

}  // namespace korvane::ui

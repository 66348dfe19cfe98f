// Drawing of the dialogs; their layout and answers are in dialogs.cpp.
#include <GL/glew.h>

#include <algorithm>

#include "render/gl_state.h"
#include "render/matrix.h"
#include "render/program.h"
#include "render/shapes.h"
#include "render/text.h"
#include "render/texture.h"
#include "ui/dialogs.h"
#include "ui/screen_fade.h"

namespace korvane::ui {
namespace {

// Blending that leaves the window's alpha channel as it is.
void overlay_blend() {
  // Colour is mixed by the source alpha, but the alpha factors 0 and 1 keep the destination's own:
  // a 0.5 source over 1.0 leaves 1.0, where using the colour factors for alpha too would give 0.25
  // + 0.5 = 0.75.
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
}

// Draws the screen quad over a window rectangle with `program` and the identity as its
// "mvp_matrix"; `uniforms` sets the rest.
template <typename Uniforms>
void draw_rect(const DialogResources& r, GLuint program, const PixelRect& rect, Uniforms uniforms) {
  // Built before the first state change and destroyed after the draw, so its lifetime encloses all
  // of them.
  render::SavedState saved;
  // The viewport alone places the quad, since the matrix is the identity. OpenGL counts y upwards
  // from the bottom, so rect.y is the lower edge.
  glViewport(rect.x, rect.y, rect.width, rect.height);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  overlay_blend();
  // glUniform calls act on the current program, so this must come before the matrix and before the
  // callback.
  glUseProgram(program);
  const render::Matrix4f identity;
  glUniformMatrix4fv(glGetUniformLocation(program, "mvp_matrix"), 1, GL_FALSE, identity.data());
  uniforms();
  render::draw_screen_quad(*r.arrays);
}

// A solid colour over a window rectangle.
void fill(const DialogResources& r, const PixelRect& rect, float red, float green, float blue,
          float alpha) {
  const GLuint flat = r.programs->flat;
  // Without a program the rectangle is skipped and no GL state is touched.
  if (flat == 0) return;
  draw_rect(r, flat, rect,
            [&] { glUniform4f(glGetUniformLocation(flat, "color"), red, green, blue, alpha); });
}

// How dark a dialog makes the window behind it.
constexpr float kVeilAlpha = 0.2f;

// Characters the field shows at once; longer texts scroll with the caret.
constexpr size_t kFieldCharacters = 11;

}  // namespace

DialogGL::DialogGL(int width, int height) : width_(width), height_(height) {}
// The destructors are defined here, where TextLabel is a complete type, as a unique_ptr needs to
// delete one.
DialogGL::~DialogGL() = default;
ConfirmGL::~ConfirmGL() = default;
ChoiceGL::~ChoiceGL() = default;
InputGL::~InputGL() = default;

// The draw methods call this first, so that pictures and text lie over the darkened window and are
// not dimmed themselves.
void DialogGL::draw_veil(const DialogResources& resources) const {
  render::SavedState saved;
  glViewport(0, 0, width_, height_);
  ScreenFade::dim(*resources.programs, *resources.arrays, kVeilAlpha);
}

void DialogGL::draw_fill(const DialogResources& resources, const PixelRect& rect, float red,
                         float green, float blue, float alpha) {
  fill(resources, rect, red, green, blue, alpha);
}

void DialogGL::draw_picture(const DialogResources& r, int slot, const PixelRect& rect) {
  const GLuint program = r.programs->texture_replace;
  const GLuint texture = r.textures->texture_by_index(slot);
  if (program == 0 || texture == 0) return;
  // No sampler uniform is set, so the program has to read texture unit 0, which is a GLSL
  // sampler's initial value.
  draw_rect(r, program, rect, [texture] {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
  });
}

// Keeps the label in `slot` between frames: a new size rebuilds it, a new text updates it. A
// change of font height, alignment or mode alone has no effect, so a slot should be used with
// fixed ones. The reference holds until the slot is rebuilt.
render::TextLabel& DialogGL::label(std::unique_ptr<render::TextLabel>& slot,
                                   const DialogResources& r, const std::string& text, int width,
                                   int height, int font_height, int alignment, int mode) {
  if (!slot || slot->width() != width || slot->height() != height) {
    slot = std::make_unique<render::TextLabel>(*r.programs, text, width, height, font_height,
                                               alignment, mode, "Arial");
  } else if (slot->text() != text) {
    slot->set_text(text, font_height, alignment, mode, "Arial");
  }
  return *slot;
}

void ConfirmGL::draw(const DialogResources& r) {
  draw_veil(r);
  const PixelRect b = button();
  draw_picture(r, kButtonPictureSlot, b);
  const int w = width(), h = height();
  // Half of the width 324 is 162, so the line is centred: in a window 800 wide it runs from 238 to
  // 562.
  label(message_label_, r, message_, 324, 20, 16, render::kAlignCenter, render::kModeTopLine)
      .draw(w / 2 - 162, h / 2 + 30, 1, 1, 1, 1);
  const PixelRect c = dialog_layout::caption_box(b, h);
  label(caption_label_, r, caption_, c.width, c.height, dialog_layout::kCaptionFont,
        render::kAlignCenter, render::kModeCentredLine)
      .draw(c.x, c.y, 233 / 255.0f, 18 / 255.0f, 0, 1);
}

void ChoiceGL::draw(const DialogResources& r) {
  draw_veil(r);
  // The captions set the count, so descriptions_ must have at least as many entries. Resizing
  // keeps existing labels, and new slots start null for label() to fill.
  const size_t n = captions_.size();
  caption_labels_.resize(n);
  description_labels_.resize(n);
  const int h = height();
  for (size_t i = 0; i < n; ++i) {
    const PixelRect b = button(static_cast<int>(i));
    draw_picture(r, kButtonPictureSlot, b);
    // A highlighted_ outside the range of choices lights none of them.
    const bool lit = static_cast<int>(i) == highlighted_;
    const PixelRect c = dialog_layout::caption_box(b, h);
    label(caption_labels_[i], r, captions_[i], c.width, c.height, dialog_layout::kCaptionFont,
          render::kAlignCenter, render::kModeCentredLine)
        .draw(c.x, c.y, lit ? 1.0f : 0.0f, lit ? 1.0f : 154 / 255.0f, 1.0f, 1);
    label(description_labels_[i], r, descriptions_[i], 324, 20, 16, render::kAlignCenter,
          render::kModeTopLine)
        .draw(b.x + b.width / 2 - 162, h / 2 + 30, 1, 1, 1, 1);
  }
}

std::string InputGL::shown_text() const {
  return field_.shown(kFieldCharacters);
}

void InputGL::draw(const DialogResources& r) {
  draw_veil(r);
  const PixelRect box = field_box();
  draw_picture(r, kFieldPictureSlot, box);
  const int w = width(), h = height();
  label(prompt_label_, r, prompt_, 324, 20, 16, render::kAlignCenter, render::kModeTopLine)
      .draw(w / 2 - 162, h / 2 + 30, 1, 1, 1, 1);
  // The edit field: white text on dark grey, placed from the top left of the window.
  const EditPlacement e = edit_placement();
  // Turns the distance from the top into one from the bottom: with h = 600, e.y = 100 and a height
  // of 30, the field starts at y = 470.
  const PixelRect field{e.x, h - e.y - e.height, e.width, e.height};
  fill(r, field, 50 / 255.0f, 50 / 255.0f, 50 / 255.0f, 1);
  // The box size stays the same while typing, so a changed text goes through set_text and does not
  // rebuild the label.
  label(field_label_, r, shown_text(), e.width, e.height, 20, render::kAlignCenter,
        render::kModeCentredLine)
      .draw(field.x, field.y, 1, 1, 1, 1);
}

}  // namespace korvane::ui

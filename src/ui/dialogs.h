// Modal questions drawn over the window: a confirmation with one action button, a choice
// between two to four options, and a text input with the in-window edit field. Each exists
// while its question is open, takes every click (its hit test is always true) and reports its
// answer once through the callback it was made with; the owner deletes it afterwards. Layout is
// computed from the current window size, so a dialog follows a resize.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/edit_field.h"
#include "ui/responders.h"

namespace korvane::render {
struct ProgramTable;
struct SharedArrays;
class TextureCache;
class TextLabel;
}  // namespace korvane::render

namespace korvane::ui {

// What the dialogs draw with; the shell owns all of it. Drawing needs the window's context.
struct DialogResources {
  const render::ProgramTable* programs = nullptr;
  const render::SharedArrays* arrays = nullptr;
  render::TextureCache* textures = nullptr;
};

// Texture cache slots of the button and field pictures.
constexpr int kButtonPictureSlot = 44;  // "oval1.png"
constexpr int kFieldPictureSlot = 45;   // "oval2.png"

// A rectangle in window pixels with the origin at the lower left, as OpenGL counts.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  // (px, py) from the lower left.
  bool contains(int px, int py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
  bool operator==(const PixelRect&) const = default;
};

// A window-system point (origin top left) counted from the lower left instead.
inline int from_bottom(int y, int window_height) {
  return window_height - y - 1;
}

// Where the edit field's box goes, in pixels from the top left of the window.
struct EditPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const EditPlacement&) const = default;
};

namespace dialog_layout {
constexpr int kButtonWidth = 108;
constexpr int kButtonHeight = 40;
constexpr int kChoiceSpacing = 158;  // button width and a gap of 50
constexpr int kFieldWidth = 140;
constexpr int kFieldHeight = 40;
constexpr int kEditWidth = 120;
constexpr int kEditHeight = 22;
constexpr int kMinChoices = 2;
constexpr int kMaxChoices = 4;

constexpr int kCaptionFont = 20;
constexpr int kCaptionMargin = 14;  // pixels each side of a caption inside its button
constexpr int kWindowMargin = 10;   // pixels a row of buttons keeps from the window's sides

// The width of a button that shows captions whose widest is `text_width` pixels: the standard
// width, or wider so that the caption is never cut, as far as `count` such buttons in a row
// fit the window.
int button_width_for(int text_width, int window_width, int count);
// The width of a button for these captions (measured as the dialog draws them).
int button_width_for(const std::vector<std::string>& captions, int window_width);

PixelRect confirm_button(int width, int height, int button_width = kButtonWidth);
// The button of option `index` of `count`, a row centred on the window; buttons
// `button_width` wide, 50 pixels apart.
PixelRect choice_button(int width, int height, int count, int index,
                        int button_width = kButtonWidth);
PixelRect input_field(int width, int height);
EditPlacement input_edit(int width, int height);
// Lower-left corners of the message line and of a caption in a button.
PixelRect message_box(int width, int height);
PixelRect caption_box(const PixelRect& button, int height);
}  // namespace dialog_layout

// Mouse button and state codes of the window system.
constexpr int kLeftButton = 0;
constexpr int kButtonReleased = 1;

class DialogGL : public MouseResponder {
 public:
  DialogGL(int width, int height);
  ~DialogGL() override;
  DialogGL(const DialogGL&) = delete;
  DialogGL& operator=(const DialogGL&) = delete;

  // A dialog captures every click while it is open.
  bool hit(int, int) override { return true; }
  // Acts on left-button releases only (x, y from the top left).
  void mouse(int button, int state, int x, int y) override = 0;
  // Keys of the keyboard callbacks; true when the dialog used the key.
  virtual bool keyboard(unsigned char key) = 0;
  virtual bool special(int) { return false; }
  // Typed text (UTF-8) for the dialog's edit field; true while a field takes it.
  virtual bool text(const std::string&) { return false; }
  // Draws the dialog over everything: the dimmed window, its pictures, its labels. The labels
  // are made on the first draw.
  virtual void draw(const DialogResources& resources) = 0;

  void resize(int width, int height) {
    width_ = width;
    height_ = height;
  }
  int width() const { return width_; }
  int height() const { return height_; }
  // The callback has run; the dialog ignores everything from then on.
  bool answered() const { return answered_; }

 protected:
  // The black veil at alpha 0.2 over the whole window.
  void draw_veil(const DialogResources& resources) const;
  // A solid colour over a window rectangle, leaving the window's alpha.
  static void draw_fill(const DialogResources& resources, const PixelRect& rect, float red,
                        float green, float blue, float alpha);
  // A picture of the texture cache stretched over a window rectangle.
  static void draw_picture(const DialogResources& resources, int slot, const PixelRect& rect);
  // A label made on first use (font "Arial").
  static render::TextLabel& label(std::unique_ptr<render::TextLabel>& slot,
                                  const DialogResources& resources, const std::string& text,
                                  int width, int height, int font_height, int alignment, int mode);

  // Marks the dialog answered; false when it already was (the answer is given once).
  bool take_answer() {
    if (answered_) return false;
    answered_ = true;
    return true;
  }

 private:
  int width_;
  int height_;
  bool answered_ = false;
};

class ConfirmGL : public DialogGL {
 public:
  // accepted: 1 for the action button, 0 for a click anywhere else.
  using Answer = std::function<void(int accepted)>;

  ConfirmGL(std::string message, std::string caption, int width, int height, Answer answer);
  ~ConfirmGL() override;

  void mouse(int button, int state, int x, int y) override;
  // Enter accepts, Escape cancels.
  bool keyboard(unsigned char key) override;

  const std::string& message() const { return message_; }
  const std::string& caption() const { return caption_; }
  PixelRect button() const {
    return dialog_layout::confirm_button(
        width(), height(), dialog_layout::button_width_for(caption_width_, width(), 1));
  }
  // Pixels the caption takes as drawn.
  int caption_width() const { return caption_width_; }
  void draw(const DialogResources& resources) override;

 private:
  void give(int accepted);

  std::string message_;
  std::string caption_;
  Answer answer_;
  int caption_width_ = 0;
  std::unique_ptr<render::TextLabel> message_label_;
  std::unique_ptr<render::TextLabel> caption_label_;
};

class ChoiceGL : public DialogGL {
 public:
  // option: the index of the chosen option, or -1 for a click outside every button.
  using Answer = std::function<void(int option)>;

  // Two to four options; further ones are dropped and a missing description is empty.
  ChoiceGL(std::vector<std::string> captions, std::vector<std::string> descriptions, int width,
           int height, Answer answer);
  ~ChoiceGL() override;

  // Replaces one description and highlights that option.
  void set_description(int index, const std::string& text);

  void mouse(int button, int state, int x, int y) override;
  // Escape answers -1.
  bool keyboard(unsigned char key) override;

  int count() const { return static_cast<int>(captions_.size()); }
  int highlighted() const { return highlighted_; }
  const std::string& caption(int i) const { return captions_[i]; }
  const std::string& description(int i) const { return descriptions_[i]; }
  // Every button as wide as the widest caption needs (at least the standard width).
  PixelRect button(int i) const {
    return dialog_layout::choice_button(
        width(), height(), count(), i,
        dialog_layout::button_width_for(widest_caption_, width(), count()));
  }
  // Pixels the widest caption takes as drawn.
  int widest_caption() const { return widest_caption_; }
  // The option whose button holds the window point (x, y from the top left), or -1.
  int option_at(int x, int y) const;
  void draw(const DialogResources& resources) override;

 private:
  std::vector<std::string> captions_;
  std::vector<std::string> descriptions_;
  int widest_caption_ = 0;
  int highlighted_ = -1;
  Answer answer_;
  std::vector<std::unique_ptr<render::TextLabel>> caption_labels_;
  std::vector<std::unique_ptr<render::TextLabel>> description_labels_;
  std::vector<std::string> drawn_descriptions_;
};

class InputGL : public DialogGL {
 public:
  // accepted 1 with the trimmed text on Enter; 0 with an empty text when cancelled.
  using Answer = std::function<void(int accepted, const std::string& value)>;

  InputGL(const std::string& initial, std::string prompt, int width, int height, Answer answer);
  ~InputGL() override;

  // A left release inside the field box does nothing; anywhere else cancels.
  void mouse(int button, int state, int x, int y) override;
  // Typing goes to the edit field; Enter commits, Escape cancels.
  bool keyboard(unsigned char key) override;
  bool special(int key) override;
  bool text(const std::string& typed) override;
  void draw(const DialogResources& resources) override;

  const std::string& prompt() const { return prompt_; }
  const EditField& field() const { return field_; }
  // The value so far: the field's text trimmed.
  const std::string& value() const { return value_; }
  PixelRect field_box() const { return dialog_layout::input_field(width(), height()); }
  // Where the edit field is drawn for the current window size.
  EditPlacement edit_placement() const { return dialog_layout::input_edit(width(), height()); }
  // The field's text as drawn: a caret mark at the caret, and only the part around the caret
  // when the text is longer than the field shows.
  std::string shown_text() const;

 private:
  void give(int accepted, std::string value);

  std::string prompt_;
  EditField field_;
  std::string value_;
  Answer answer_;
  std::unique_ptr<render::TextLabel> prompt_label_;
  std::unique_ptr<render::TextLabel> field_label_;
};

}  // namespace korvane::ui

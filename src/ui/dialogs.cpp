/*
 * Places and answers the modal dialogs: a confirmation, a choice and a text input. The layout
 * functions derive positions from the current window size, and the hit tests convert the window
 * system's y to a lower-left origin before using them. Clicks act on left release, and each answer
 * passes through take_answer(), so the callback runs at most once however many events follow.
 */
#include "ui/dialogs.h"

#include <algorithm>
#include <utility>

#include "render/text.h"

namespace korvane::ui {
namespace dialog_layout {

int button_width_for(int text_width, int window_width, int count) {
  const int wanted = std::max(kButtonWidth, text_width + 2 * kCaptionMargin);
  const int n = std::max(count, 1);
  // The room is what remains of the window after both margins and the gaps, shared by n buttons.
  // Four buttons in 800 pixels get (800 - 20 - 150) / 4 = 157, so a 200 pixel caption that wants
  // 228 is held to 157. The standard width is the floor even when the room is smaller.
  const int room =
      (window_width - 2 * kWindowMargin - (n - 1) * (kChoiceSpacing - kButtonWidth)) / n;
  return std::max(kButtonWidth, std::min(wanted, room));
}

int button_width_for(const std::vector<std::string>& captions, int window_width) {
  int widest = 0;
  for (const std::string& c : captions)
    widest = std::max(widest, render::label_text_width(c, kCaptionFont, "Arial"));
  return button_width_for(widest, window_width, static_cast<int>(captions.size()));
}

PixelRect confirm_button(int width, int height, int button_width) {
  return {(width - button_width) / 2, (height - kButtonHeight) / 2, button_width, kButtonHeight};
}

PixelRect choice_button(int width, int height, int count, int index, int button_width) {
  const int half = count / 2;
  const int gap = kChoiceSpacing - kButtonWidth;
  // An odd count centres its middle button on the window; an even one puts the middle gap there.
  // With four standard buttons, index 1 ends 25 pixels left of the centre and index 2 starts 25
  // pixels right of it.
  const int offset = count % 2 == 1 ? -button_width / 2 : gap / 2;
  return {width / 2 + (index - half) * (button_width + gap) + offset, (height - kButtonHeight) / 2,
          button_width, kButtonHeight};
}

PixelRect input_field(int width, int height) {
  return {(width - kFieldWidth) / 2, (height - kFieldHeight) / 2, kFieldWidth, kFieldHeight};
}

EditPlacement input_edit(int width, int height) {
  // Unlike the rectangles around it, this y counts from the top of the window.
  return {width / 2 - kEditWidth / 2, height - height / 2 - 9, kEditWidth, kEditHeight};
}

PixelRect message_box(int width, int height) {
  return {width / 2 - 162, height / 2 + 30, 324, 20};
}

PixelRect caption_box(const PixelRect& button, int height) {
  // The height comes from the window's middle, not from the button's y, so this suits only buttons
  // centred vertically.
  return {button.x + 2, height / 2 - 14, button.width - 4, 28};
}

}  // namespace dialog_layout

// The width is measured from the member caption_, since the parameter has been moved from by then;
// caption_width_ must stay declared after caption_.
ConfirmGL::ConfirmGL(std::string message, std::string caption, int width, int height, Answer answer)
    : DialogGL(width, height),
      message_(std::move(message)),
      caption_(std::move(caption)),
      answer_(std::move(answer)),
      caption_width_(render::label_text_width(caption_, dialog_layout::kCaptionFont, "Arial")) {}

void ConfirmGL::give(int accepted) {
  if (take_answer() && answer_) answer_(accepted);
}

void ConfirmGL::mouse(int button, int state, int x, int y) {
  if (button != kLeftButton || state != kButtonReleased) return;
  give(this->button().contains(x, from_bottom(y, height())) ? 1 : 0);
}

bool ConfirmGL::keyboard(unsigned char key) {
  if (key == EditField::kEnter) {
    give(1);
    return true;
  }
  if (key == EditField::kEscape) {
    give(0);
    return true;
  }
  return false;
}

ChoiceGL::ChoiceGL(std::vector<std::string> captions, std::vector<std::string> descriptions,
                   int width, int height, Answer answer)
    : DialogGL(width, height), captions_(std::move(captions)), answer_(std::move(answer)) {
  // Captions are cut before the descriptions are sized to match, so one index is valid for both
  // lists, and before measuring, so a dropped caption cannot widen the buttons.
  if (captions_.size() > static_cast<size_t>(dialog_layout::kMaxChoices)) {
    captions_.resize(dialog_layout::kMaxChoices);
  }
  descriptions_ = std::move(descriptions);
  descriptions_.resize(captions_.size());
  for (const std::string& c : captions_) {
    widest_caption_ = std::max(widest_caption_,
                               render::label_text_width(c, dialog_layout::kCaptionFont, "Arial"));
  }
}

void ChoiceGL::set_description(int index, const std::string& text) {
  if (index < 0 || index >= count()) return;
  descriptions_[index] = text;
  highlighted_ = index;
}

int ChoiceGL::option_at(int x, int y) const {
  const int up = from_bottom(y, height());
  for (int i = 0; i < count(); ++i) {
    if (button(i).contains(x, up)) return i;
  }
  return -1;
}

void ChoiceGL::mouse(int button, int state, int x, int y) {
  if (button != kLeftButton || state != kButtonReleased) return;
  // A release outside the buttons gives -1, which is passed on as the answer and so closes the
  // question too.
  const int option = option_at(x, y);
  if (take_answer() && answer_) answer_(option);
}

bool ChoiceGL::keyboard(unsigned char key) {
  if (key != EditField::kEscape) return false;
  if (take_answer() && answer_) answer_(-1);
  return true;
}

InputGL::InputGL(const std::string& initial, std::string prompt, int width, int height,
                 Answer answer)
    : DialogGL(width, height),
      prompt_(std::move(prompt)),
      field_(initial),
      value_(field_.value()),
      answer_(std::move(answer)) {}

// The value is taken as a copy, so the callback's reference does not point into the dialog's own
// value_.
void InputGL::give(int accepted, std::string value) {
  if (take_answer() && answer_) answer_(accepted, value);
}

void InputGL::mouse(int button, int state, int x, int y) {
  if (button != kLeftButton || state != kButtonReleased || answered()) return;
  if (field_box().contains(x, from_bottom(y, height()))) return;
  give(0, std::string());
}

bool InputGL::keyboard(unsigned char key) {
  if (answered()) return false;
  switch (field_.key(key)) {
    case EditField::Result::kChanged:
      value_ = field_.value();
      return true;
    case EditField::Result::kCommitted:
      give(1, value_);
      return true;
    case EditField::Result::kCancelled:
      give(0, std::string());
      return true;
    case EditField::Result::kMoved:
      return true;
    case EditField::Result::kIgnored:
      break;
  }
  return false;
}

bool InputGL::text(const std::string& typed) {
  if (answered()) return false;
  // True is returned even if the insertion changes nothing, so the caller sees the text as taken.
  if (field_.insert(typed) == EditField::Result::kChanged) value_ = field_.value();
  return true;
}

bool InputGL::special(int key) {
  if (answered()) return false;
  return field_.special(key) != EditField::Result::kIgnored;
}

}  // namespace korvane::ui

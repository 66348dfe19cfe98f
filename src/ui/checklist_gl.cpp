/*
 * Draws the calculation settings panel and turns clicks and typing into calls on the rules object,
 * which does the settings logic. The layout functions work from the window size and serve both hit
 * tests and drawing, so what is shown and what responds stay aligned. A click first settles an
 * open text box, then is tried against the panel, the Start button and the rows, in that order. An
 * open edit is recorded twice, as a flag here and as a row in the rules, and both must end
 * together.
 */
#include "ui/checklist_gl.h"

#include "render/text.h"

namespace korvane::ui {

namespace checklist_layout {

PixelRect panel(int width, int height) {
  return {(width - kWidth) / 2, (height - kHeight) / 2, kWidth, kHeight};
}

PixelRect row(int width, int height, int r) {
  const PixelRect p = panel(width, height);
  const int top = p.y + p.height;
  // Rows go down while y counts up, hence r + 1 pitches below a 16 pixel margin. Row 13 starts 400
  // - 16 - 24 * 14 = 48 pixels above the panel's bottom, just over the Start button's span of 6 to
  // 46, so another row needs a taller panel.
  return {p.x, top - 16 - kRowPitch * (r + 1), p.width, kRowPitch};
}

PixelRect option_box(int width, int height, int r, int i) {
  const PixelRect strip = row(width, height, r);
  return {strip.x + kOptionX + kOptionPitch * Checklist::option_column(r, i),
          strip.y + (kRowPitch - kBox) / 2, kBox, kBox};
}

PixelRect edit_box(int width, int height, int r) {
  const PixelRect strip = row(width, height, r);
  return {strip.x + kEditX, strip.y + (kRowPitch - kEditHeight) / 2, kEditWidth, kEditHeight};
}

PixelRect start_button(int width, int height) {
  const PixelRect p = panel(width, height);
  return {(width - dialog_layout::kButtonWidth) / 2, p.y + 6, dialog_layout::kButtonWidth,
          dialog_layout::kButtonHeight};
}

}  // namespace checklist_layout

namespace {

using namespace checklist_layout;

// An option responds to presses on its box and on its caption beside it.
PixelRect option_hit(int width, int height, int r, int i) {
  const PixelRect box = option_box(width, height, r, i);
  // Adding 4 pixels below and above the 16 pixel box covers the full 24 pixel row. The width of 60
  // - 4 = 56 leaves a 4 pixel gap before the area of the next column.
  return {box.x - 2, box.y - 4, kOptionPitch - 4, box.height + 8};
}

}  // namespace

ChecklistGL::ChecklistGL(CalcSettings& settings, double scene_diagonal, int width, int height,
                         Close close)
    : DialogGL(width, height), rules_(settings, scene_diagonal), close_(std::move(close)) {}

ChecklistGL::~ChecklistGL() = default;

void ChecklistGL::close(int accepted) {
  // The dialog is marked answered before the callback runs, so a second close does nothing.
  // mouse() returns right after this call and touches no member.
  if (!take_answer()) return;
  if (close_) close_(accepted);
}

void ChecklistGL::complete_edit() {
  if (!editing_) return;
  editing_ = false;
  rules_.commit_edit(field_.value());
}

void ChecklistGL::mouse(int button, int state, int x, int y) {
  if (button != kLeftButton || state != kButtonReleased || answered()) return;
  const int w = width(), h = height();
  const int yb = from_bottom(y, h);
  // A press anywhere completes the open text box first.
  if (editing_) {
    // The edited row must be read before the commit, which closes it in the rules. A click inside
    // the box keeps the edit open; any other commits the text and then still acts, so a press
    // outside the panel applies the typed value and then closes with 0.
    const bool in_box = edit_box(w, h, rules_.editing()).contains(x, yb);
    if (in_box) return;
    complete_edit();
  }
  if (!panel(w, h).contains(x, yb)) {
    close(0);
    return;
  }
  if (start_button(w, h).contains(x, yb)) {
    // An open edit is already committed here, so the typed value counts in this test. A refused
    // Start leaves the dialog open.
    if (rules_.can_start()) {
      close(1);
      return;
    }
    rules_.recompute();
    return;
  }
  for (int r = 0; r < kChecklistRows; ++r) {
    if (!row(w, h, r).contains(x, yb)) continue;
    if (Checklist::is_text_row(r)) {
      const PixelRect box = edit_box(w, h, r);
      // The row has already matched in height, so only x is tested. The area reaches 60 pixels
      // past the box and is tried before the row's options, so it wins where they overlap.
      if (x >= box.x && x < box.x + box.width + 60) {
        field_ = EditField(rules_.begin_edit(r));
        editing_ = true;
        return;
      }
    }
    for (int i = 0; i < Checklist::option_count(r); ++i) {
      if (option_hit(w, h, r, i).contains(x, yb)) {
        rules_.choose(r, i);
        return;
      }
    }
  }
  rules_.recompute();
}

bool ChecklistGL::keyboard(unsigned char key) {
  // With no text box open, keys are left unused: Enter does not start and Escape does not close
  // the panel.
  if (answered() || !editing_) return false;
  switch (field_.key(key)) {
    case EditField::Result::kCommitted:
      complete_edit();
      return true;
    case EditField::Result::kCancelled:
      editing_ = false;
      rules_.cancel_edit();
      return true;
    case EditField::Result::kChanged:
    case EditField::Result::kMoved:
      return true;
    case EditField::Result::kIgnored:
      break;
  }
  return false;
}

bool ChecklistGL::text(const std::string& typed) {
  if (answered() || !editing_) return false;
  field_.insert(typed);
  return true;
}

bool ChecklistGL::special(int key) {
  if (answered() || !editing_) return false;
  return field_.special(key) != EditField::Result::kIgnored;
}

void ChecklistGL::draw(const DialogResources& r) {
  const int w = width(), h = height();
  draw_veil(r);
  const PixelRect p = panel(w, h);
  draw_fill(r, p, 0.08f, 0.09f, 0.11f, 0.85f);
  constexpr float kGrey = 128 / 255.0f;
  for (int row_index = 0; row_index < kChecklistRows; ++row_index) {
    const PixelRect strip = row(w, h, row_index);
    const bool grey = rules_.row_grey(row_index);
    const bool red = rules_.warning(row_index);
    const float c = grey ? kGrey : 1.0f;
    // Separator under every row.
    draw_fill(r, {strip.x + 16, strip.y, strip.width - 32, 1}, 0.3f, 0.3f, 0.3f, 1);
    label(captions_[row_index], r, Checklist::caption(row_index), 148, kRowPitch, 16,
          render::kAlignLeft, render::kModeCentredLine)
        .draw(strip.x + kCaptionX, strip.y, red ? 1.0f : c, red ? 0.0f : c, red ? 0.0f : c, 1);
    if (Checklist::is_text_row(row_index)) {
      const PixelRect box = edit_box(w, h, row_index);
      if (editing_ && rules_.editing() == row_index) {
        draw_fill(r, box, 50 / 255.0f, 50 / 255.0f, 50 / 255.0f, 1);
        label(field_label_, r,
              field_.text_before_caret() + "|" + field_.slice(field_.caret(), field_.size()),
              box.width, box.height, 14, render::kAlignLeft, render::kModeCentredLine)
            .draw(box.x, box.y, 1, 1, 1, 1);
      } else {
        label(values_[row_index], r, rules_.value_text(row_index), 120, kRowPitch, 16,
              render::kAlignLeft, render::kModeCentredLine)
            .draw(box.x, strip.y, c, c, c, 1);
      }
      if (row_index == kRowFrequency) {
        // The band and the materials taken at their range's end, after the presets.
        const PixelRect after = option_box(w, h, row_index, Checklist::option_count(row_index));
        label(frequency_info_, r, rules_.frequency_info(), strip.x + strip.width - after.x - 8,
              kRowPitch, 14, render::kAlignLeft, render::kModeCentredLine)
            .draw(after.x, strip.y, 0.8f, 0.8f, 0.8f, 1);
      }
      // Text rows without options end here, while the frequency row goes on to the loop below for
      // its presets.
      if (Checklist::option_count(row_index) == 0) continue;
    }
    if (row_index == kRowBloom || row_index == kRowCoverage) {
      label(values_[row_index], r, rules_.value_text(row_index), 600, kRowPitch, 16,
            render::kAlignLeft, render::kModeCentredLine)
          .draw(strip.x + kOptionX, strip.y, red ? 1.0f : c, red ? 0.0f : c, red ? 0.0f : c, 1);
      continue;
    }
    const int checked = rules_.checked(row_index);
    for (int i = 0; i < Checklist::option_count(row_index); ++i) {
      const PixelRect box = option_box(w, h, row_index, i);
      const float o = rules_.option_grey(row_index, i) ? kGrey : 1.0f;
      draw_fill(r, box, o * 0.9f, o * 0.9f, o * 0.9f, 1);
      if (i == checked) draw_fill(r, {box.x + 4, box.y + 4, 8, 8}, 0.1f, 0.5f, 0.1f, 1);
      // The words of rows spaced wider get the room of their columns.
      const int columns =
          Checklist::option_column(row_index, 1) - Checklist::option_column(row_index, 0);
      // Options two columns apart get 2 * 60 - 16 - 8 = 96 pixels for their words; otherwise 40
      // fits beside the box within one 60 pixel pitch.
      label(options_[row_index][static_cast<size_t>(i)], r, Checklist::option(row_index, i),
            columns > 1 ? columns * kOptionPitch - kBox - 8 : 40, kRowPitch, 14, render::kAlignLeft,
            render::kModeCentredLine)
          .draw(box.x + kBox + 3, strip.y, o, o, o, 1);
    }
  }
  const PixelRect start = start_button(w, h);
  draw_picture(r, kButtonPictureSlot, start);
  label(start_label_, r, "Start", 104, 28, 20, render::kAlignCenter, render::kModeCentredLine)
      .draw(start.x + 2, start.y + 6, 233 / 255.0f, 18 / 255.0f, 0, rules_.can_start() ? 1 : 0.4f);
  if (!rules_.message().empty()) {
    label(message_label_, r, rules_.message(), 500, 22, 16, render::kAlignLeft,
          render::kModeCentredLine)
        .draw(8, h - 30, 1, 0, 0, 1);
  }
}

}  // namespace korvane::ui

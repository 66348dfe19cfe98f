// ChecklistGL: the modal panel shown before every calculation. It edits the project's
// calculation settings through the rules of Checklist, shows the derived remote figures with
// their warnings, and closes with Start (1) or a press outside the panel (0).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "model/settings.h"
#include "ui/checklist.h"
#include "ui/dialogs.h"
#include "ui/edit_field.h"

namespace korvane::ui {

namespace checklist_layout {
constexpr int kWidth = 800;
constexpr int kHeight = 400;
constexpr int kRowPitch = 24;
constexpr int kCaptionX = 28;
constexpr int kOptionX = 178;
constexpr int kOptionPitch = 60;
constexpr int kBox = 16;
constexpr int kEditX = 176;
constexpr int kEditWidth = 60;
constexpr int kEditHeight = 18;

// The panel, its rows and the Start button in window pixels (origin lower left).
PixelRect panel(int width, int height);
// Row r (0 .. 13) as a strip across the panel.
PixelRect row(int width, int height, int r);
// The check box of option i of row r, and the text box of a text row.
PixelRect option_box(int width, int height, int r, int i);
PixelRect edit_box(int width, int height, int r);
PixelRect start_button(int width, int height);
}  // namespace checklist_layout

class ChecklistGL : public DialogGL {
 public:
  // accepted: 1 for Start, 0 for a press outside the panel.
  using Close = std::function<void(int accepted)>;

  ChecklistGL(CalcSettings& settings, double scene_diagonal, int width, int height, Close close);
  ~ChecklistGL() override;

  // Left presses (x, y from the top left): options, text rows, Start, or outside to cancel.
  void mouse(int button, int state, int x, int y) override;
  // Typing goes to the open text box; Enter completes it, Escape drops it.
  bool keyboard(unsigned char key) override;
  bool special(int key) override;
  bool text(const std::string& typed) override;
  void draw(const DialogResources& resources) override;

  const Checklist& rules() const { return rules_; }
  // The materials the frequency leaves outside their measured range (Checklist::RangeNotes).
  void set_range_notes(Checklist::RangeNotes notes) { rules_.set_range_notes(std::move(notes)); }
  // The text box's content while a row is edited.
  const EditField* field() const { return editing_ ? &field_ : nullptr; }

 private:
  void complete_edit();
  void close(int accepted);

  Checklist rules_;
  Close close_;
  EditField field_;
  bool editing_ = false;
  std::array<std::unique_ptr<render::TextLabel>, kChecklistRows> captions_;
  std::array<std::unique_ptr<render::TextLabel>, kChecklistRows> values_;
  std::array<std::array<std::unique_ptr<render::TextLabel>, 8>, kChecklistRows> options_;
  std::unique_ptr<render::TextLabel> start_label_;
  std::unique_ptr<render::TextLabel> message_label_;
  std::unique_ptr<render::TextLabel> field_label_;
  std::unique_ptr<render::TextLabel> frequency_info_;
};

}  // namespace korvane::ui

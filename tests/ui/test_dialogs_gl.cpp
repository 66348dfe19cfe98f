/*
 * Draws the confirmation, choice and input dialogs into a cleared target, reads the pixels back
 * and counts those of a given colour inside rectangles that the dialogs or their layout report.
 * The drawing tests depend on the order clear, draw, read, and share the fixture's resources. The
 * caret test works on text alone, outside the graphics fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "render/gl_test_context.h"
#include "render/image.h"
#include "render/program.h"
#include "render/shapes.h"
#include "render/texture.h"
#include "ui/dialogs.h"
#include "ui/ui_gl_test.h"

namespace korvane::ui {
namespace {

using render::test::Target;

class DialogDrawing : public test::InterfaceGLTest {
 protected:
  void SetUp() override {
    InterfaceGLTest::SetUp();
    // The base SetUp has to run first: cache_.get() copies the raw pointer held at this moment.
    resources_ = {&programs_, &arrays_, cache_.get()};
  }

  // Pixels of a rectangle whose colour satisfies `test`.
  template <typename Test>
  static int count(const Target& t, const std::vector<uint8_t>& px, const PixelRect& r, Test test) {
    // The rectangle is half open, so a width or height of 0 counts nothing.
    int n = 0;
    for (int y = r.y; y < r.y + r.height; ++y) {
      for (int x = r.x; x < r.x + r.width; ++x) n += test(t.at(px, x, y)) ? 1 : 0;
    }
    return n;
  }

  DialogResources resources_;
};

TEST_F(DialogDrawing, ConfirmationDimsTheWindowAndShowsButtonCaptionAndMessage) {
  const int w = 500, h = 300;
  Target target(w, h);
  // 0.5 is stored as 127 or 128 of 255, and 0.8 of that is 101.6 or 102.4, hence the tolerance of
  // 2 below.
  target.clear(0.5f, 0.5f, 0.5f, 1.0f);
  ConfirmGL dialog("Delete selected object?", "Delete", w, h, nullptr);
  dialog.draw(resources_);
  const std::vector<uint8_t> px = target.read();
  // The veil: black at alpha 0.2 over grey 128 gives about 102; the window alpha stays.
  EXPECT_NEAR(target.at(px, 3, 3)[0], 102, 2);
  EXPECT_EQ(target.at(px, 3, 3)[3], 255);
  // The caption in its red, only inside the button.
  auto red = [](const uint8_t* p) { return p[0] > 150 && p[1] < 90 && p[2] < 90; };
  EXPECT_GT(count(target, px, dialog.button(), red), 20);
  EXPECT_EQ(count(target, px, {0, 0, w, dialog.button().y}, red), 0);
  // The message in white above the button.
  auto white = [](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; };
  EXPECT_GT(count(target, px, dialog_layout::message_box(w, h), white), 30);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], w) << "the caller's viewport comes back";
}

TEST_F(DialogDrawing, ChoiceHighlightsTheMarkedOption) {
  const int w = 700, h = 300;
  Target target(w, h);
  target.clear(0, 0, 0, 1);
  // Equal captions make sure that a difference between the two caption boxes comes from the
  // highlighting, not from the text.
  ChoiceGL dialog({"Switch to", "Switch to"}, {"cm", "inch"}, w, h, nullptr);
  dialog.set_description(1, "inch");
  dialog.draw(resources_);
  const std::vector<uint8_t> px = target.read();
  // Caption boxes of the two buttons: blue for the plain option, white for the marked one.
  auto blue = [](const uint8_t* p) { return p[2] > 200 && p[0] < 60 && p[1] > 100 && p[1] < 200; };
  auto white = [](const uint8_t* p) { return p[0] > 220 && p[1] > 220 && p[2] > 220; };
  const PixelRect c0 = dialog_layout::caption_box(dialog.button(0), h);
  const PixelRect c1 = dialog_layout::caption_box(dialog.button(1), h);
  EXPECT_GT(count(target, px, c0, blue), 10);
  EXPECT_EQ(count(target, px, c1, blue), 0);
  EXPECT_GT(count(target, px, c1, white), 10);
}

TEST_F(DialogDrawing, InputFieldIsDrawnWhereItsPlacementSaysAfterAResize) {
  Target target(600, 400);
  InputGL dialog("250.0", "New dimension in centimeters", 400, 300, nullptr);
  dialog.resize(600, 400);
  target.clear(1, 1, 1, 1);
  dialog.draw(resources_);
  const std::vector<uint8_t> px = target.read();
  const EditPlacement e = dialog.edit_placement();
  // The placement counts y from the top, pixel rows count from the bottom: a field at y 100 with
  // height 30 would start at row 400 - 100 - 30 = 270.
  const PixelRect field{e.x, 400 - e.y - e.height, e.width, e.height};
  // Exact equality counts the flat fill alone; blended text edges have other values, so half of
  // the area is demanded, not all of it.
  auto grey = [](const uint8_t* p) { return p[0] == 50 && p[1] == 50 && p[2] == 50; };
  auto ink = [](const uint8_t* p) { return p[0] > 200 && p[1] > 200 && p[2] > 200; };
  // Dark grey fills most of the field, with the white text in it; nothing of it outside.
  EXPECT_GT(count(target, px, field, grey), field.width * field.height / 2);
  EXPECT_GT(count(target, px, field, ink), 20);
  EXPECT_EQ(count(target, px, {0, 0, 600, dialog.field_box().y}, grey), 0);
  if (const char* out = std::getenv("KORVANE_DIALOG_PICTURE"))
    render::write_png(out, 600, 400, px.data());
  EXPECT_EQ(dialog.shown_text(), "250.0|");
}

TEST(InputText, LongTextScrollsWithTheCaret) {
  InputGL dialog("abcdefghijklmnopqrstuvwxyz", "p", 400, 300, nullptr);
  EXPECT_EQ(dialog.shown_text(), "pqrstuvwxyz|");
  for (int i = 0; i < 26; ++i) dialog.special(EditField::kLeft);
  EXPECT_EQ(dialog.shown_text(), "|abcdefghijk");
  // The field shows 11 letters beside the caret. With the caret after 13 letters, the first one
  // shown has index 13 - 11 = 2, the c.
  for (int i = 0; i < 13; ++i) dialog.special(EditField::kRight);
  EXPECT_EQ(dialog.shown_text(), "cdefghijklm|");
}

}  // namespace
}  // namespace korvane::ui

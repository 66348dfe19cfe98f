/*
 * Checks the text field, the button and field geometry, and the three modal dialogs built on them,
 * without opening a window. Tests feed key codes and mouse events straight into the objects and
 * compare the resulting text, rectangles and answers. Dialogs report through a callback, which the
 * tests record in a list so that a second answer would show up as an extra entry. Mouse positions
 * count y from the top while button and field rectangles count it from the bottom, so many tests
 * convert with h - 1 - y.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/text.h"
#include "ui/dialogs.h"
#include "ui/edit_field.h"

namespace korvane::ui {
namespace {

using Result = EditField::Result;

// The caret starts behind the initial text and is followed by hand through each call, so the steps
// depend on their order. A key that has nothing to act on must report kIgnored, and the text check
// near the end confirms that those calls changed nothing.
TEST(EditField, EditingKeysWorkAtTheCaret) {
  EditField field("abc");
  EXPECT_EQ(field.caret(), 3u);
  EXPECT_EQ(field.special(EditField::kHome), Result::kMoved);
  EXPECT_EQ(field.key('x'), Result::kChanged);
  EXPECT_EQ(field.text(), "xabc");
  EXPECT_EQ(field.special(EditField::kRight), Result::kMoved);  // after 'a'
  // Delete and Backspace arrive through key() as character codes, while the arrows, Home and End
  // go through special(). The caret is 2 here, so Delete takes 'b' and leaves the caret in place;
  // the Backspace that follows takes 'a' and moves it to 1.
  EXPECT_EQ(field.key(EditField::kDelete), Result::kChanged);   // removes 'b'
  EXPECT_EQ(field.text(), "xac");
  EXPECT_EQ(field.key(EditField::kBackspace), Result::kChanged);  // removes 'a'
  EXPECT_EQ(field.text(), "xc");
  EXPECT_EQ(field.caret(), 1u);
  EXPECT_EQ(field.special(EditField::kEnd), Result::kMoved);
  EXPECT_EQ(field.key(EditField::kDelete), Result::kIgnored);  // nothing after the caret
  EXPECT_EQ(field.special(EditField::kRight), Result::kIgnored);
  EXPECT_EQ(field.special(EditField::kHome), Result::kMoved);
  EXPECT_EQ(field.key(EditField::kBackspace), Result::kIgnored);  // nothing before it
  EXPECT_EQ(field.special(EditField::kLeft), Result::kIgnored);
  EXPECT_EQ(field.text(), "xc");
  EXPECT_EQ(field.special(101), Result::kIgnored);  // up is not a field key
}

// The field only reports a commit or cancel and stays usable afterwards: Escape still returns
// kCancelled after Enter. Refusing further input once answered is the dialog's job.
TEST(EditField, EnterCommitsWithoutInsertingAndControlCharactersAreIgnored) {
  EditField field("12");
  EXPECT_EQ(field.key(EditField::kEnter), Result::kCommitted);
  EXPECT_EQ(field.key('\t'), Result::kIgnored);
  EXPECT_EQ(field.key(0x85), Result::kIgnored);
  EXPECT_EQ(field.key(EditField::kEscape), Result::kCancelled);
  EXPECT_EQ(field.text(), "12");
}

// The limit applies to the initial text too: 200 characters are cut to 127. A full field refuses a
// key rather than dropping an older character, and one Backspace makes room for exactly one more.
TEST(EditField, HoldsAtMost127Characters) {
  EditField field(std::string(200, 'a'));
  EXPECT_EQ(field.size(), 127u);
  EXPECT_EQ(field.key('b'), Result::kIgnored);
  field.key(EditField::kBackspace);
  EXPECT_EQ(field.key('b'), Result::kChanged);
  EXPECT_EQ(field.text(), std::string(126, 'a') + "b");
}

TEST(EditField, CountsCharactersNotBytes) {
  // "é" is two bytes of UTF-8 and one character; a Latin-1 key byte becomes UTF-8.
  EditField field("caf\xc3\xa9");
  EXPECT_EQ(field.size(), 4u);
  field.key(EditField::kBackspace);
  EXPECT_EQ(field.text(), "caf");
  field.key(0xe9);
  EXPECT_EQ(field.text(), "caf\xc3\xa9");
  field.special(EditField::kLeft);
  EXPECT_EQ(field.text_before_caret(), "caf");
  // A stray byte that starts no sequence stays one character of its own.
  EditField stray("a\xc3");
  EXPECT_EQ(stray.size(), 2u);
}

// The literals are split before the final d because a hex escape swallows every hex digit after
// it, so \xbcd would be read as a single escape.
TEST(EditField, TypedTextGoesInAtTheCaretAndBackspaceTakesWholeCharacters) {
  // "Büro 3 – Süd": ü two bytes, the en dash three; typed around the caret.
  EditField field(
      "B\xc3\xbcro 3 S\xc3\xbc"
      "d");
  for (int i = 0; i < 3; ++i) field.special(EditField::kLeft);  // before "Süd"
  EXPECT_EQ(field.insert("\xe2\x80\x93\xe2\x80\x93 "), Result::kChanged);
  // "Büro 3 Süd" has 10 characters, so three steps left put the caret at 7, and inserting two
  // dashes and a space moves it to 10. In bytes the numbers would differ.
  EXPECT_EQ(field.caret(), 10u);
  field.special(EditField::kLeft);
  EXPECT_EQ(field.key(EditField::kBackspace), Result::kChanged);  // one dash, all three bytes
  EXPECT_EQ(field.text(),
            "B\xc3\xbcro 3 \xe2\x80\x93 S\xc3\xbc"
            "d");
  // 10 characters plus 3 inserted minus 1 dash removed gives 12.
  EXPECT_EQ(field.size(), 12u);
  EXPECT_EQ(field.text_before_caret(), "B\xc3\xbcro 3 \xe2\x80\x93");
  // shown(4) gives the last four characters before the caret, here space, 3, space and dash,
  // followed by a bar marking the caret. Cutting by bytes would split the dash.
  EXPECT_EQ(field.shown(4), " 3 \xe2\x80\x93|");
  EXPECT_EQ(field.key(EditField::kDelete), Result::kChanged);
  EXPECT_EQ(field.text(),
            "B\xc3\xbcro 3 \xe2\x80\x93S\xc3\xbc"
            "d");
  // Outside the Basic Multilingual Plane: one character of four bytes.
  EXPECT_EQ(field.insert("\xf0\x9f\x93\xb6"), Result::kChanged);
  EXPECT_EQ(field.size(), 12u);
  field.key(EditField::kBackspace);
  EXPECT_EQ(field.size(), 11u);
}

// insert() filters character by character: refused ones are dropped and the rest still go in. The
// result is kChanged as soon as one character is kept, even if others were lost to the filter or
// the limit, and kIgnored when none is.
TEST(EditField, TypedTextKeepsOnlyPrintableCharactersWithinTheLimit) {
  const struct {
    std::string typed;
    Result result;
    std::string text;
  } cases[] = {
      {"a\rb\x7f\tc", Result::kChanged, "abc"},  // control characters dropped
      {"\xc2\x85", Result::kIgnored, ""},        // a C1 control (NEL)
      {"\xed\xa0\x80", Result::kIgnored, ""},    // a surrogate half
      {"", Result::kIgnored, ""},
      {"\xe2\x82\xac", Result::kChanged, "\xe2\x82\xac"},  // the euro sign
  };
  for (const auto& c : cases) {
    EditField field;
    EXPECT_EQ(field.insert(c.typed), c.result) << c.text;
    EXPECT_EQ(field.text(), c.text);
  }
  EditField full(std::string(126, 'a'));
  EXPECT_EQ(full.insert("\xe2\x80\x93\xe2\x80\x93"), Result::kChanged);  // room for one
  EXPECT_EQ(full.size(), 127u);
  EXPECT_EQ(full.text(), std::string(126, 'a') + "\xe2\x80\x93");
  EXPECT_EQ(full.insert("b"), Result::kIgnored);
}

// Trimming applies to both ends only; blanks between other characters survive, so " \ta\t b "
// gives "a\t b".
TEST(EditField, ValueIsTrimmedOfSpacesAndTabs) {
  const struct {
    std::string text;
    std::string value;
  } cases[] = {{"  12.5 \t", "12.5"}, {"\t", ""}, {"", ""}, {"a b", "a b"}, {" \ta\t b ", "a\t b"}};
  for (const auto& c : cases) {
    EXPECT_EQ(EditField(c.text).value(), c.value) << '"' << c.text << '"';
  }
}

// The offsets follow from buttons 108 wide with gaps of 50. Two buttons take 2 x 108 + 50 = 266
// pixels, so the row starts at -133 and the next button 158 further on, at 25. The odd window
// width pins the rounding: w / 2 is 500.
TEST(DialogLayout, ChoiceButtonsSitAtTheirPositions) {
  const int w = 1001, h = 700;
  const struct {
    int count;
    std::vector<int> offsets;  // from w/2
  } cases[] = {{2, {-133, 25}}, {3, {-212, -54, 104}}, {4, {-291, -133, 25, 183}}};
  for (const auto& c : cases) {
    for (int i = 0; i < c.count; ++i) {
      const PixelRect r = dialog_layout::choice_button(w, h, c.count, i);
      EXPECT_EQ(r, (PixelRect{w / 2 + c.offsets[i], (h - 40) / 2, 108, 40}))
          << c.count << " options, option " << i;
    }
  }
}

// A button grows with its caption beyond the standard width, never so far that the row of
// `count` buttons leaves the window; the row stays centred with 50 pixels between buttons.
TEST(DialogLayout, ButtonsAreSizedToTheirCaptions) {
  const struct {
    int text, window, count, width;
  } cases[] = {
      {60, 1024, 3, 108},   // a short caption keeps the standard width
      {80, 1024, 2, 108},   // 80 + 2 x 14 fits exactly
      {170, 1024, 2, 198},  // "Copy selected wall"
      {400, 1024, 2, 428},  // (1024 - 20 - 50) / 2 = 477 leaves room
      {400, 1024, 4, 213},  // four in a row: (1024 - 20 - 150) / 4
      {400, 300, 3, 108},   // never below the standard width
  };
  for (const auto& c : cases) {
    const int w = dialog_layout::button_width_for(c.text, c.window, c.count);
    EXPECT_EQ(w, c.width) << c.text << " px, " << c.count << " buttons";
    // The 300 pixel window is left out because three buttons at the standard width need 3 x 108 +
    // 2 x 50 = 424 pixels and cannot fit.
    if (c.window >= 1024) {
      const PixelRect first = dialog_layout::choice_button(c.window, 700, c.count, 0, w);
      const PixelRect last = dialog_layout::choice_button(c.window, 700, c.count, c.count - 1, w);
      EXPECT_GE(first.x, 0) << c.text;
      EXPECT_LE(last.x + last.width, c.window) << c.text;
      // Equal margins on both sides make the left edge plus the right edge equal the window width;
      // one pixel is allowed for integer halving.
      EXPECT_NEAR(first.x + last.x + last.width, c.window, 1) << "centred: " << c.text;
    }
  }
  // Neighbours stand 50 pixels apart at any width.
  const PixelRect a = dialog_layout::choice_button(1000, 700, 3, 0, 200);
  const PixelRect b = dialog_layout::choice_button(1000, 700, 3, 1, 200);
  EXPECT_EQ(b.x - (a.x + a.width), 50);
  // With an odd count the middle button is centred on the window: the row is 700 wide and starts
  // at 150, so the second button spans 400 to 600.
  EXPECT_EQ(b.x + b.width / 2, 500);
  // A measured caption: the longer text is wider.
  EXPECT_GT(render::label_text_width("Copy selected opening", dialog_layout::kCaptionFont, "Arial"),
            render::label_text_width("Copy", dialog_layout::kCaptionFont, "Arial") + 50);
}

// The edit box counts y from the top, unlike the field around it, and an odd height shows the
// difference. At height 601 the field starts 280 above the bottom, so its top edge is 601 - 280 -
// 40 = 281 from the top, and the text sits 11 lower, at 292. Sideways the text is inset by 10 on
// each side: 330 + 10 and 140 - 20.
TEST(DialogLayout, ButtonFieldAndEditBoxFollowTheWindowSize) {
  EXPECT_EQ(dialog_layout::confirm_button(800, 600), (PixelRect{346, 280, 108, 40}));
  EXPECT_EQ(dialog_layout::input_field(801, 601), (PixelRect{330, 280, 140, 40}));
  EXPECT_EQ(dialog_layout::input_edit(800, 600), (EditPlacement{340, 291, 120, 22}));
  EXPECT_EQ(dialog_layout::input_edit(801, 601), (EditPlacement{340, 292, 120, 22}));
}

// Callbacks append to this through a captured reference, so it must outlive the dialog that holds
// the callback. Only the input dialog passes a text, so values stays empty for the others.
struct Answers {
  std::vector<int> codes;
  std::vector<std::string> values;
};

// The rectangle excludes its far edges: 346 + 108 = 454 is already outside. Any left release
// answers, 1 on the button and 0 elsewhere, whereas presses and other mouse buttons do not. hit()
// is true even in the dimmed area, so the dialog claims clicks across the whole window.
TEST(ConfirmGL, OnlyTheButtonAcceptsAndTheAnswerComesOnce) {
  const int w = 800, h = 600;  // button x 346..453, y from the bottom 280..319
  const struct {
    int x, y_from_top;
    int accepted;
  } cases[] = {
      {346, h - 1 - 280, 1},  // lower-left pixel of the button
      {453, h - 1 - 319, 1},  // upper-right pixel
      {454, h - 1 - 300, 0},  // just right of it
      {400, h - 1 - 320, 0},  // just above it
      {400, h - 1 - 330, 0},  // on the message line
      {5, 5, 0},              // the dimmed area
  };
  for (const auto& c : cases) {
    Answers answers;
    ConfirmGL dialog("Delete selected object?", "Delete", w, h,
                     [&](int accepted) { answers.codes.push_back(accepted); });
    EXPECT_TRUE(dialog.hit(c.x, c.y_from_top));
    dialog.mouse(kLeftButton, 0, c.x, c.y_from_top);  // a press does nothing
    dialog.mouse(2, kButtonReleased, c.x, c.y_from_top);
    EXPECT_TRUE(answers.codes.empty());
    dialog.mouse(kLeftButton, kButtonReleased, c.x, c.y_from_top);
    // The repeated release and the Enter must add nothing, since the first answer closes the
    // dialog for good.
    dialog.mouse(kLeftButton, kButtonReleased, c.x, c.y_from_top);
    dialog.keyboard(EditField::kEnter);
    EXPECT_EQ(answers.codes, std::vector<int>{c.accepted}) << c.x << "," << c.y_from_top;
    EXPECT_TRUE(dialog.answered());
  }
}

TEST(ConfirmGL, ButtonFollowsAResize) {
  Answers answers;
  ConfirmGL dialog("m", "c", 800, 600, [&](int a) { answers.codes.push_back(a); });
  dialog.resize(400, 300);
  // After the resize the button spans x 146 to 253. With the old layout it started at 346, so this
  // click would have answered 0.
  dialog.mouse(kLeftButton, kButtonReleased, 200, 150);  // centre of the small window
  EXPECT_EQ(answers.codes, std::vector<int>{1});
}

TEST(ChoiceGL, ReleaseChoosesTheButtonUnderThePointer) {
  const int w = 1000, h = 600;
  Answers answers;
  auto make = [&] {
    return ChoiceGL({"Set tag 1", "Set tag 2", "Set tag 3", "Set tag 4"},
                    {"Floor 1", "Floor 2", "Floor 3", "Floor 4"}, w, h,
                    [&](int option) { answers.codes.push_back(option); });
  };
  // This is 300 pixels above the bottom, within the button row at 280 to 319, so only x decides
  // which option is hit.
  const int y = h - 1 - 300;
  const struct {
    int x;
    int option;
  } cases[] = {{w / 2 - 291, 0},      {w / 2 - 291 + 107, 0}, {w / 2 - 291 + 108, -1},
               {w / 2 - 133 + 50, 1}, {w / 2 + 25, 2},        {w / 2 + 183 + 107, 3},
               {w / 2 + 5, -1}};
  for (const auto& c : cases) {
    answers.codes.clear();
    ChoiceGL dialog = make();
    EXPECT_EQ(dialog.option_at(c.x, y), c.option) << c.x;
    dialog.mouse(kLeftButton, kButtonReleased, c.x, y);
    // This second release lands on option 2, so a dialog that answered twice would record an extra
    // code.
    dialog.mouse(kLeftButton, kButtonReleased, w / 2 + 25, y);
    EXPECT_EQ(answers.codes, std::vector<int>{c.option}) << c.x;
  }
}

// Options beyond the fourth are dropped and missing descriptions read as empty. Setting a
// description also highlights that option, while an index out of range changes neither.
TEST(ChoiceGL, DescriptionHighlightsAndOptionsAreLimited) {
  ChoiceGL dialog({"a", "b", "c", "d", "e"}, {"x"}, 800, 600, nullptr);
  EXPECT_EQ(dialog.count(), 4);
  EXPECT_EQ(dialog.description(3), "");
  EXPECT_EQ(dialog.highlighted(), -1);
  dialog.set_description(2, "Current");
  EXPECT_EQ(dialog.highlighted(), 2);
  EXPECT_EQ(dialog.description(2), "Current");
  dialog.set_description(7, "ignored");
  EXPECT_EQ(dialog.highlighted(), 2);
  dialog.mouse(kLeftButton, kButtonReleased, 1, 1);  // no callback: nothing to call
  EXPECT_TRUE(dialog.answered());
}

// The callback captures the fixture itself, which outlives the dialogs because they are local to
// each test body.
class InputTest : public ::testing::Test {
 protected:
  InputGL make(const std::string& initial) {
    return InputGL(initial, "New dimension in centimeters", 800, 600,
                   [this](int accepted, const std::string& value) {
                     answers.codes.push_back(accepted);
                     answers.values.push_back(value);
                   });
  }
  Answers answers;
};

TEST_F(InputTest, EnterCommitsTheTrimmedText) {
  InputGL dialog = make("250.0");
  for (int i = 0; i < 5; ++i) dialog.keyboard(EditField::kBackspace);
  // The field already refuses the tab as a control character; the spaces do go in and are removed
  // only when the value is read.
  for (unsigned char c : std::string("  31.5\t ")) dialog.keyboard(c);
  EXPECT_EQ(dialog.value(), "31.5");
  EXPECT_TRUE(dialog.keyboard(EditField::kEnter));
  EXPECT_FALSE(dialog.keyboard('7'));  // answered: the field takes no more keys
  EXPECT_EQ(answers.codes, std::vector<int>{1});
  EXPECT_EQ(answers.values, std::vector<std::string>{"31.5"});
}

// Code 1 with an empty text means accepted and code 0 means cancelled, so a caller has to look at
// the code, not at the text, to tell them apart.
TEST_F(InputTest, EnterInAnEmptyFieldAcceptsTheEmptyValue) {
  InputGL dialog = make("");
  dialog.keyboard(' ');
  dialog.keyboard(EditField::kEnter);
  EXPECT_EQ(answers.codes, std::vector<int>{1});
  EXPECT_EQ(answers.values, std::vector<std::string>{""});
}

TEST_F(InputTest, ClicksInsideTheFieldKeepItOpenClicksOutsideCancel) {
  InputGL dialog = make("12");
  const PixelRect box = dialog.field_box();
  dialog.mouse(kLeftButton, kButtonReleased, box.x + 1, 600 - 1 - (box.y + 1));
  // This is the last column and the bottom row of the field, both still inside; one pixel further
  // right cancels.
  dialog.mouse(kLeftButton, kButtonReleased, box.x + box.width - 1, 600 - 1 - box.y);
  EXPECT_TRUE(answers.codes.empty());
  dialog.mouse(kLeftButton, kButtonReleased, box.x + box.width, 300);
  dialog.mouse(kLeftButton, kButtonReleased, 10, 10);
  EXPECT_EQ(answers.codes, std::vector<int>{0});
  // Cancelling hands over an empty text, not the "12" still in the field.
  EXPECT_EQ(answers.values, std::vector<std::string>{""});
}

TEST_F(InputTest, EscapeCancelsAndTheEditFieldFollowsAResize) {
  InputGL dialog = make("12");
  EXPECT_EQ(dialog.edit_placement(), (EditPlacement{340, 291, 120, 22}));
  dialog.resize(1024, 768);
  // The field moves to (1024 - 140) / 2 = 442 and (768 - 40) / 2 = 364, and the text follows at
  // 442 + 10 and 364 + 11.
  EXPECT_EQ(dialog.edit_placement(), (EditPlacement{452, 375, 120, 22}));
  EXPECT_EQ(dialog.field_box(), (PixelRect{442, 364, 140, 40}));
  EXPECT_TRUE(dialog.special(EditField::kHome));
  dialog.keyboard('-');
  EXPECT_EQ(dialog.value(), "-12");
  dialog.keyboard(EditField::kEscape);
  EXPECT_EQ(answers.codes, std::vector<int>{0});
  EXPECT_EQ(answers.values, std::vector<std::string>{""});
}

}  // namespace
}  // namespace korvane::ui

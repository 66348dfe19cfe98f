// Text rasterisation, labels, text blocks, number labels, the progress indicator and the splash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "render/gl_test_context.h"
#include "render/program.h"
#include "render/render_test_util.h"
#include "render/shapes.h"
#include "render/text.h"
#include "render/texture.h"

namespace {

using namespace korvane::render;
using korvane::render::test::GLTest;
using korvane::render::test::Target;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// The inked part of a coverage mask (bottom row first): columns and rows with any coverage
// above half.
struct Ink {
  // The value -1 means no ink was found. The four bounds are set together, so any() needs to look
  // at left alone. They are inclusive: ink in columns 10 to 13 has left 10 and right 13, four
  // columns.
  int left = -1, right = -1, bottom = -1, top = -1;
  bool any() const { return left >= 0; }
  // Dividing by 2.0 keeps the half pixel of an even width: columns 10 to 13 have their centre at
  // 11.5.
  double centre_x() const { return (left + right) / 2.0; }
  double centre_y() const { return (bottom + top) / 2.0; }
};

// Expects one coverage byte per pixel, rows packed without padding and the bottom row first. The
// threshold of 128 leaves out the faint smoothed edges of glyphs, so the bounds shift little with
// antialiasing.
Ink ink_of(const std::vector<uint8_t>& mask, int width, int height) {
  Ink ink;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (mask[static_cast<size_t>(y * width + x)] < 128) continue;
      // The first inked pixel seeds all four bounds. Without this, std::min against the initial -1
      // would hold left and bottom at -1, and any() would go on reporting an empty mask.
      if (!ink.any()) {
        ink.left = ink.right = x;
        ink.bottom = ink.top = y;
      }
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.bottom = std::min(ink.bottom, y);
      ink.top = std::max(ink.top, y);
    }
  }
  return ink;
}

// Rows (bottom first) that hold ink, grouped into bands of consecutive rows.
int ink_bands(const std::vector<uint8_t>& mask, int width, int height) {
  // Counts the changes from an empty row to an inked one, so ink in rows 5 to 9 and 14 to 20 makes
  // two bands. An empty row inside a line, as between the dot and stem of a lone "i", would split
  // it in two, so the text needs a letter that bridges such gaps.
  int bands = 0;
  bool previous = false;
  for (int y = 0; y < height; ++y) {
    bool row = false;
    for (int x = 0; x < width && !row; ++x) row = mask[static_cast<size_t>(y * width + x)] >= 128;
    if (row && !previous) ++bands;
    previous = row;
  }
  return bands;
}

TEST(TextRaster, Utf8NamesAreLaidOutAsCharactersNotBytes) {
  // "ü" must be one glyph as wide as "u": read as Latin-1 bytes it would become "Ã¼", two
  // glyphs, and the word would be wider.
  const int w = 200, h = 30;
  // All three words share one box, font and left alignment, so the rightmost inked column serves
  // as the measure of the word's width.
  const Ink umlaut = ink_of(rasterise_label("Büro", w, h, 20, kAlignLeft, 3, "Arial"), w, h);
  const Ink plain = ink_of(rasterise_label("Buro", w, h, 20, kAlignLeft, 3, "Arial"), w, h);
  // The escapes C3 83 C2 BC are the UTF-8 form of "Ã¼", which is what the two bytes C3 BC of "ü"
  // turn into when each is taken for a Latin-1 character.
  const Ink mojibake =
      ink_of(rasterise_label("B\xC3\x83\xC2\xBCro", w, h, 20, kAlignLeft, 3, "Arial"), w, h);
  ASSERT_TRUE(umlaut.any());
  EXPECT_NEAR(umlaut.right, plain.right, 1);
  // A second glyph in place of one must push the end of the word more than 4 pixels to the right,
  // well beyond the 1 pixel allowed above.
  EXPECT_GT(mojibake.right, umlaut.right + 4);
  // The dots of the umlaut reach above the plain "u" (a distinct glyph was drawn).
  EXPECT_NE(rasterise_label("Büro", w, h, 20, kAlignLeft, 3, "Arial"),
            rasterise_label("Buro", w, h, 20, kAlignLeft, 3, "Arial"));

  // A full name with a dash renders, and invalid bytes do not stop the rest of the text.
  EXPECT_TRUE(ink_of(rasterise_label("Büro 3 – Süd", w, h, 20, 0, 2, "Arial"), w, h).any());
  // The bytes FF and FE never occur in valid UTF-8. The space after them also ends the hex escape,
  // which would otherwise swallow the "c" as one more digit.
  const Ink broken = ink_of(rasterise_label("ab\xFF\xFE cd", w, h, 20, 0, 2, "Arial"), w, h);
  EXPECT_TRUE(broken.any());
}

TEST(TextRaster, ACanvasTheRasteriserRefusesGoesToTheHandlerAndGivesBlankText) {
  std::vector<std::string> reports;
  set_text_failure_handler([&reports](const std::string& m) { reports.push_back(m); });
  // Wider than any image surface may be.
  const int w = 40000, h = 4;
  const std::vector<uint8_t> mask = rasterise_label("Office", w, h, 20, kAlignLeft, 3, "Arial");
  set_text_failure_handler({});
  ASSERT_EQ(reports, std::vector<std::string>{"gl_text malloc error\n"});
  ASSERT_EQ(mask.size(), static_cast<size_t>(w) * h);
  EXPECT_TRUE(std::all_of(mask.begin(), mask.end(), [](uint8_t v) { return v == 0; }));
  // A usable size draws again and reports nothing.
  reports.clear();
  EXPECT_TRUE(
      ink_of(rasterise_label("Office", 120, 30, 20, kAlignLeft, 3, "Arial"), 120, 30).any());
  EXPECT_TRUE(reports.empty());
}

TEST(TextRaster, TooLongTextEndsInAnEllipsisInsideTheBox) {
  // Two texts that differ only far beyond the box's width draw the same picture: the tail is
  // replaced by the ellipsis. In a wide box they differ.
  const std::string a = "A rather long caption that does not fit: alpha";
  const std::string b = "A rather long caption that does not fit: omega";
  for (int mode : {2, 3, 4, 0}) {
    // Whole masks are compared, so a single differing pixel counts. The common start of both texts
    // is already wider than 120 pixels, and nothing of "alpha" or "omega" may show.
    EXPECT_EQ(rasterise_label(a, 120, 24, 16, 0, mode, "Arial"),
              rasterise_label(b, 120, 24, 16, 0, mode, "Arial"))
        << "mode " << mode;
    EXPECT_NE(rasterise_label(a, 600, 24, 16, 0, mode, "Arial"),
              rasterise_label(b, 600, 24, 16, 0, mode, "Arial"))
        << "mode " << mode;
    // Two blank masks would also be equal, so this asks for ink beyond column 100 of 120. A line
    // that was dropped or cut much too early fails here.
    const Ink ink = ink_of(rasterise_label(a, 120, 24, 16, 0, mode, "Arial"), 120, 24);
    EXPECT_GT(ink.right, 100) << "the line fills the box up to the ellipsis";
  }
}

TEST(TextRaster, ModeFiveWrapsAtWordsOthersKeepOneLine) {
  // The width of 64 forces the wrap, while 60 rows leave room for more than two lines of a
  // 16-pixel font, so the number of bands is not limited by the height.
  const int w = 64, h = 60;
  const std::string text = "Ground floor";  // each word fits, both together do not
  EXPECT_EQ(ink_bands(rasterise_label(text, w, h, 16, 0, kModeWrapped, "Arial"), w, h), 2);
  EXPECT_EQ(ink_bands(rasterise_label(text, w, h, 16, 0, kModeTopLine, "Arial"), w, h), 1);
  // Explicit line breaks make lines in the default mode.
  EXPECT_EQ(ink_bands(rasterise_label("one\ntwo", w, h, 16, 0, 0, "Arial"), w, h), 2);
}

TEST(TextRaster, AlignmentAndVerticalPlacement) {
  const int w = 200, h = 40;
  // The expected centre is read for the centred case alone; the other cases carry -1 as a filler
  // and are judged by the edge they touch.
  struct Case {
    int alignment;
    double expected_centre_x;
  };
  // The last case passes 7 and ends in the final branch below, so this value has to place the text
  // at the left edge just as kAlignLeft does.
  for (const Case& c :
       {Case{kAlignLeft, -1}, Case{kAlignRight, -1}, Case{kAlignCenter, 100}, Case{7, -1}}) {
    const Ink ink = ink_of(rasterise_label("Start", w, h, 20, c.alignment, 2, "Arial"), w, h);
    ASSERT_TRUE(ink.any());
    // Each alignment is judged by what it fixes: right needs ink at column 196 or beyond in a box
    // of 200, centre needs the middle of the ink within 3 of column 100, and left needs ink to
    // start by column 3.
    if (c.alignment == kAlignRight) {
      EXPECT_GE(ink.right, w - 4);
    } else if (c.alignment == kAlignCenter) {
      EXPECT_NEAR(ink.centre_x(), c.expected_centre_x, 3);
    } else {
      EXPECT_LE(ink.left, 3) << "alignment " << c.alignment << " is left";
    }
  }
  // Rows count from the bottom: top mode inks the upper rows, bottom mode the lower ones.
  const Ink top = ink_of(rasterise_label("Start", w, h, 16, 0, kModeTopLine, "Arial"), w, h);
  const Ink centred =
      ink_of(rasterise_label("Start", w, h, 16, 0, kModeCentredLine, "Arial"), w, h);
  const Ink bottom = ink_of(rasterise_label("Start", w, h, 16, 0, kModeBottomLine, "Arial"), w, h);
  // The lowest inked row of the top line is compared with the middle of the box, and below it the
  // highest row of the bottom line. So the whole word must lie in its half, not just its centre.
  EXPECT_GT(top.bottom, h / 2);
  EXPECT_LT(bottom.top, h / 2);
  // "Start" has no letter reaching below the baseline, so its ink is not symmetric within the
  // line. The tolerance of 4 rows allows for that offset.
  EXPECT_NEAR(centred.centre_y(), h / 2.0, 4);
}

TEST(TextRaster, FontHeightIsTheLineHeight) {
  // A capital letter of a 40-pixel font is clearly taller than one of a 20-pixel font, and
  // fits inside its height.
  const int w = 200, h = 60;
  // "H" has neither a descender nor an accent, so the ink height is the plain height of a capital.
  const Ink small = ink_of(rasterise_label("H", w, h, 20, 0, 2, "Arial"), w, h);
  const Ink large = ink_of(rasterise_label("H", w, h, 40, 0, 2, "Arial"), w, h);
  const int small_height = small.top - small.bottom + 1;
  const int large_height = large.top - large.bottom + 1;
  // Doubling the font must double the letter: if the small "H" is 14 rows high, the large one may
  // have 25 to 31. The two checks that follow also keep it between 21 and 39 rows, inside its
  // 40-pixel line.
  EXPECT_NEAR(large_height, 2 * small_height, 3);
  EXPECT_LT(large_height, 40);
  EXPECT_GT(large_height, 20);
  // The signal map's face is a different font from the interface's.
  EXPECT_NE(font_family_for("Century Gothic"), font_family_for("Arial"));
  // Comparing the drawn masks shows that the two faces lead to different glyphs, which differing
  // family names alone would not prove.
  EXPECT_NE(rasterise_label("Gain", w, h, 20, 0, 2, "Arial"),
            rasterise_label("Gain", w, h, 20, 0, 2, "Century Gothic"));
}

TEST(TextBlockLayout, HeightGrowsByWholeLines) {
  // The height of a single word is the unit for the checks below, so the test does not depend on
  // the exact line height of the font.
  const int line = text_block_height("Word");
  ASSERT_GT(line, 10);
  EXPECT_LT(line, 30);
  std::string paragraph;
  // Forty times 14 characters give 560 characters without a line break, so the height beyond one
  // line can come from wrapping at the block's width alone.
  for (int i = 0; i < 40; ++i) paragraph += "wrapped words ";
  const int tall = text_block_height(paragraph);
  EXPECT_GE(tall, 4 * line);
  EXPECT_EQ(tall % line, 0) << "every further line adds one line height";
  // One line is exactly one unit and three lines are exactly three, which leaves no room for a
  // fixed margin added to the height.
  EXPECT_EQ(text_block_height("one\ntwo\nthree"), 3 * line);
}

TEST(TextBlockLayout, OpaqueKeepsColoursMaskTakesAlphaFromRed) {
  const float fg[3] = {1.0f, 1.0f, 1.0f};
  const float bg[3] = {0.0f, 0.0f, 0.5f};
  int height = 0;
  // The fourth argument picks the kind of picture, 1 for the opaque panel here and 0 for the mask
  // below. The height is handed back through the last argument and is needed to check the buffer
  // size.
  const std::vector<uint8_t> opaque = rasterise_text_block("Mesh", fg, bg, 1, height);
  ASSERT_GT(height, 0);
  ASSERT_EQ(opaque.size(), static_cast<size_t>(kTextBlockWidth * height * 4));
  bool ink = false;
  for (size_t i = 0; i < opaque.size(); i += 4) {
    EXPECT_EQ(opaque[i + 3], 255);
    // The background has red 0 and the ink red 255, so a red value above 200 can come from a well
    // covered glyph pixel and not from the panel.
    ink = ink || opaque[i] > 200;
  }
  EXPECT_TRUE(ink);
  // Left margin stays background.
  EXPECT_EQ(opaque[0], 0);
  // The first pixel is pure background: blue 0.5 * 255 = 127.5, which is rounded up to 128.
  EXPECT_EQ(opaque[2], 128);

  const float tint[3] = {0.2f, 0.4f, 0.6f};
  const float black[3] = {0.0f, 0.0f, 0.0f};
  const std::vector<uint8_t> mask = rasterise_text_block("Mesh", tint, black, 0, height);
  int covered = 0;
  for (size_t i = 0; i < mask.size(); i += 4) {
    // In the mask the colour bytes are the tint in every pixel, covered or not: 0.2, 0.4 and 0.6
    // times 255 give 51, 102 and 153. The shape of the text is in the alpha byte alone.
    EXPECT_EQ(mask[i], 51);
    EXPECT_EQ(mask[i + 1], 102);
    EXPECT_EQ(mask[i + 2], 153);
    if (mask[i + 3] > 0) ++covered;
    // Alpha equals the red of the tinted text drawn over black, so a fully covered pixel has alpha
    // 51 here and not 255. A tint with little red therefore makes a faint mask.
    EXPECT_LE(mask[i + 3], 51) << "alpha is the rendered red, at most the ink's red";
  }
  EXPECT_GT(covered, 20);
}

TEST(DigitText, AbsoluteValueOneDecimalAtMostEightCharacters) {
  struct Case {
    double value;
    const char* text;
  };
  // The sign is dropped, so -12.34 gives "12.3". The text 123456789.0 is cut to its first eight
  // characters and loses its point, while 123456.8 just fits. 2.25 is exact in binary, and the tie
  // goes to the even digit, giving 2.2.
  for (const Case& c : {Case{-12.34, "12.3"}, Case{123456.78, "123456.8"}, Case{0.0, "0.0"},
                        Case{123456789.0, "12345678"}, Case{2.25, "2.2"}, Case{-0.04, "0.0"}}) {
    EXPECT_EQ(digit_label_text(c.value), c.text) << c.value;
  }
}

TEST(Trim, WhiteSpaceAndCharacterSets) {
  struct Case {
    const char* in;
    const char* out;
  };
  for (const Case& c :
       {Case{"  a b \t\n", "a b"}, Case{"", ""}, Case{" \t ", ""}, Case{"x", "x"}}) {
    char buffer[32];
    // trim works in place and would write into a string literal, so the input is copied first. The
    // 32 bytes hold the longest case with its terminator.
    std::strcpy(buffer, c.in);
    trim(buffer);
    EXPECT_STREQ(buffer, c.out) << '"' << c.in << '"';
  }
  // Characters of the set are removed from both ends but kept inside the text. A text made of
  // nothing else becomes empty, and an empty set changes nothing.
  EXPECT_EQ(trim_set("--a-b--", "-"), "a-b");
  EXPECT_EQ(trim_set("----", "-"), "");
  EXPECT_EQ(trim_set(" \ttex.png\t ", " \t"), "tex.png");
  EXPECT_EQ(trim_set("abc", ""), "abc");
}

class TextGLTest : public GLTest {
 protected:
  // The base class goes first, before the GL calls below. The state set here is what the pixel
  // checks rely on, so a new test that changes it does not disturb the next one of this fixture.
  void SetUp() override {
    GLTest::SetUp();
    // Other test programs in this context leave masks and clip planes behind.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // glClear obeys the depth mask. With the mask left off, clearing the depth buffer would do
    // nothing and old depths could hide what a test draws.
    glDepthMask(GL_TRUE);
    glDisable(GL_CLIP_DISTANCE0);
    glDisable(GL_STENCIL_TEST);
    glClearDepth(1.0);
    // Whatever the program loader writes to stderr is caught and dropped, so it does not clutter
    // the test output. A program that is missing shows up as 0 in the table.
    CaptureStderr();
    load_program_table(shader_folder(), programs_);
    GetCapturedStderr();
    make_shared_arrays(arrays_);
  }
  // Runs in the reverse order of SetUp: the arrays and programs are deleted before the base class
  // tears down.
  void TearDown() override {
    delete_shared_arrays(arrays_);
    delete_programs(programs_);
    GLTest::TearDown();
  }
  static std::string resources() { return std::string(KORVANE_SOURCE_DIR) + "/resources/"; }

  ProgramTable programs_;
  SharedArrays arrays_;
};

TEST_F(TextGLTest, LabelDrawsTintedTextInItsBoxAndKeepsWindowAlpha) {
  ASSERT_NE(programs_.texture_color_fade, 0u);
  Target target(160, 80);
  // Half alpha is stored as about 128. Blending that also wrote alpha would move it, which the
  // check on all pixels below would catch.
  target.clear(0.0f, 0.0f, 0.0f, 0.5f);
  TextLabel label(programs_, "Büro 3 – Süd", 120, 28, 20, kAlignLeft, kModeCentredLine, "Arial");
  EXPECT_EQ(label.text(), "Büro 3 – Süd");
  label.draw(20, 30, 1.0f, 0.5f, 0.0f, 1.0f);
  const std::vector<uint8_t> pixels = target.read();
  int inked = 0;
  for (int y = 0; y < 80; ++y) {
    for (int x = 0; x < 160; ++x) {
      const uint8_t* p = target.at(pixels, x, y);
      EXPECT_NEAR(p[3], 128, 1) << "window alpha unchanged at " << x << "," << y;
      if (p[0] > 200) {
        ++inked;
        // The tint has half as much green as red. Partly covered pixels are darker in both, for
        // instance red 201 with green near 100, so the tolerance is wide.
        EXPECT_NEAR(p[1], 128, 40);
        EXPECT_EQ(p[2], 0);
        // The box starts at (20, 30) and is 120 by 28, so ink belongs in columns 20 to 139 and
        // rows 30 to 57.
        EXPECT_TRUE(x >= 20 && x < 140 && y >= 30 && y < 58) << "ink outside the box";
      }
    }
  }
  EXPECT_GT(inked, 50);
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  EXPECT_EQ(viewport[2], 160) << "the caller's viewport is restored";

  // set_text rasterises into the same texture.
  const GLuint texture = label.texture();
  // An empty text must wipe the old glyphs. As the texture name stays the same, leftovers of the
  // first text would show in the second drawing.
  label.set_text("", 20, kAlignLeft, kModeCentredLine, "Arial");
  EXPECT_EQ(label.texture(), texture);
  target.clear(0.0f, 0.0f, 0.0f, 0.5f);
  label.draw(20, 30, 1.0f, 0.5f, 0.0f, 1.0f);
  const std::vector<uint8_t> empty = target.read();
  // ASSERT stops at the first inked pixel; EXPECT could report thousands of the 12800 pixels one
  // by one.
  for (size_t i = 0; i < empty.size(); i += 4) ASSERT_EQ(empty[i], 0);
}

TEST_F(TextGLTest, TextBlockDrawsOpaquePanelWithFade) {
  Target target(400, 100);
  target.clear(0.0f, 0.0f, 0.0f, 1.0f);
  const float fg[3] = {1.0f, 1.0f, 1.0f};
  const float bg[3] = {0.0f, 0.0f, 1.0f};
  TextBlock block(programs_, arrays_, "Help text", fg, bg, 1);
  ASSERT_GT(block.height(), 0);
  block.draw(10, 10, 0.5f);
  const std::vector<uint8_t> pixels = target.read();
  // The block's corner is at (10, 10), so this point lies two pixels inside it and before the
  // text. Blue 1.0 at a fade of 0.5 over black gives 128.
  const uint8_t* margin = target.at(pixels, 12, 12);  // background of the block, half faded
  EXPECT_NEAR(margin[2], 128, 2);
  const uint8_t* outside = target.at(pixels, 5, 5);
  EXPECT_EQ(outside[2], 0);
}

TEST_F(TextGLTest, DigitLabelGeometryAnchorsAndReadsFromBothSides) {
  // The callback reports no catalogue entries, so this cache has nothing but its icons to offer.
  TextureCache cache(resources(), 0.0f, [](int, std::string&) { return false; });
  CaptureStdout();
  cache.load_icons();
  GetCapturedStdout();
  const uint8_t red[3] = {255, 0, 0};
  const Vector3f p{1.0f, 2.0f, 3.0f};
  const Vector3f d{1.0f, 0.0f, 0.0f};
  const Vector3f u{0.0f, 0.0f, 1.0f};
  struct Case {
    int anchor;
    float start_x;  // where the first front quad starts
  };
  // "12.3": 3 digits and a point: total = (3 * 48 + 20) / 512 * 2.
  const float total = (3.0f * 48.0f + 20.0f) / 512.0f * 2.0f;
  for (const Case& c : {Case{0, 1.0f}, Case{1, 1.0f - total}, Case{2, 1.0f - total / 2}}) {
    DigitLabel label(programs_, cache, true, red, c.anchor, p, d, u, 2.0f, -12.34, p);
    EXPECT_EQ(label.text(), "12.3");
    // Four characters with 12 vertices each: a front and a back quad of two triangles, six
    // vertices per quad.
    ASSERT_EQ(label.vertex_count(), 4 * 12);
    // A position takes four floats, x, y, z and w, so v[n * 4] is the x of vertex n. Vertices 0 to
    // 5 are the front quad of the first character and 6 to 11 its back quad.
    const std::vector<float>& v = label.positions();
    EXPECT_NEAR(v[0], c.start_x, 1e-5) << "anchor " << c.anchor;
    EXPECT_NEAR(v[1], 2.0f, 1e-6);
    EXPECT_NEAR(v[2], 3.0f, 1e-6);
    EXPECT_EQ(v[3], 1.0f);
    // The back quad of the first character starts at the far end and runs backwards.
    EXPECT_NEAR(v[6 * 4], c.start_x + total, 1e-5);
    // One digit is 48 / 512 * 2 = 0.1875 wide, so with anchor 0 the first back quad runs from
    // 1.640625 down to 1.453125.
    EXPECT_NEAR(v[7 * 4], c.start_x + total - 48.0f / 512.0f * 2.0f, 1e-5);
    // Height of the digits: 0.13 * scale.
    EXPECT_NEAR(v[2 * 4 + 2], 3.0f + 0.26f, 1e-5);
    // The point's texture margin is wider than a digit's.
    EXPECT_NEAR(label.tex_coords()[0], 0.125f, 1e-6);
    // Texture coordinates take two floats per vertex, so index 2 * 12 * 2 skips "1" and "2" and
    // lands on the point. With equal margins on both sides, 0.125 leaves 48/64 of the picture and
    // 0.34375 leaves 20/64, matching the widths 48 and 20 in total.
    EXPECT_NEAR(label.tex_coords()[2 * 12 * 2], 0.34375f, 1e-6);
  }
  // Front and back quads have opposite winding, seen from +y or -y one of them is culled.
  DigitLabel label(programs_, cache, true, red, 0, p, d, u, 1.0f, 7.0, p);
  const std::vector<float>& v = label.positions();
  auto winding = [&](int first) {
    const float* a = &v[static_cast<size_t>(first) * 4];
    const float* b = a + 4;
    const float* c = a + 8;
    // Normal's y component of (b - a) x (c - a) in the x-z plane.
    return (b[2] - a[2]) * (c[0] - a[0]) - (b[0] - a[0]) * (c[2] - a[2]);
  };
  // The product is negative just when the signs differ. A triangle without area gives 0 and fails
  // as well.
  EXPECT_LT(winding(0) * winding(6), 0.0f);
}

// A unit follows the number on both faces: one more character, the label longer by the gap
// and the unit's picture at the digits' height, still centred where it was anchored, and the
// back face's unit at the near end so that it also comes last read from behind.
TEST_F(TextGLTest, DigitLabelCarriesItsUnitOnBothFaces) {
  TextureCache cache(resources(), 0.0f, [](int, std::string&) { return false; });
  CaptureStdout();
  cache.load_icons();
  GetCapturedStdout();
  const uint8_t white[3] = {255, 255, 255};
  const Vector3f p{0.0f, 0.0f, 0.0f}, d{1.0f, 0.0f, 0.0f}, u{0.0f, 0.0f, 1.0f};
  const float digits = (3.0f * 48.0f + 20.0f) / 512.0f;  // "12.5"
  float previous = 0;
  for (const char* unit : {"cm", "in", "\u00b0"}) {
    DigitLabel label(programs_, cache, true, white, 2, p, d, u, 1.0f, 12.5, p);
    label.set_unit(unit);
    EXPECT_EQ(label.unit(), unit);
    ASSERT_EQ(label.vertex_count(), 5 * 12) << unit;
    const std::vector<float>& v = label.positions();
    const float start = v[0], end = v[6 * 4];
    const float total = end - start;
    EXPECT_NEAR(start + end, 0.0f, 1e-5) << unit << " stays centred";
    EXPECT_GT(total, digits + 0.02f) << unit;
    // The unit's front quad: after the digits, as high as they are.
    const size_t q = 4 * 12 * 4;
    EXPECT_NEAR(v[q], start + digits + 12.0f / 512.0f, 1e-5) << unit;
    EXPECT_NEAR(v[q + 4], end, 1e-5) << unit;
    EXPECT_NEAR(v[q + 2 * 4 + 2], 0.13f, 1e-5) << unit;
    // Its back quad ends at the start, where a reader behind the label reads last.
    EXPECT_NEAR(v[q + 7 * 4], start, 1e-5) << unit;
    if (std::string(unit) == "in") {
      EXPECT_LT(total, previous) << "\"in\" is narrower than \"cm\"";
    }
    previous = total;
  }
  // Without a unit the label is as before.
  DigitLabel bare(programs_, cache, true, white, 2, p, d, u, 1.0f, 12.5, p);
  EXPECT_EQ(bare.vertex_count(), 4 * 12);
  EXPECT_NEAR(bare.positions()[6 * 4] - bare.positions()[0], digits, 1e-5);
}

TEST_F(TextGLTest, DigitLabelPickDrawsItsIdOrTheGreyLabelId) {
  TextureCache cache(resources(), 0.0f, [](int, std::string&) { return false; });
  CaptureStdout();
  cache.load_icons();
  GetCapturedStdout();
  Target target(64, 64, true);
  ViewMatrices camera;
  camera.view = look_at({0.0f, -5.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f});
  camera.projection = perspective(0.8f, 1.0f, 0.1f, 100.0f);
  camera.view_projection = multiply(camera.projection, camera.view);
  const uint8_t color[3] = {0, 255, 0};
  const Vector3f origin{0.0f, 0.0f, 0.0f};
  for (bool coloured : {true, false}) {
    // Anchor 2 centres the text on the origin, the point the camera looks at, so the label lands
    // in the middle of the target.
    DigitLabel label(programs_, cache, coloured, color, 2, origin, {1.0f, 0.0f, 0.0f},
                     {0.0f, 0.0f, 1.0f}, 8.0f, 88.8, origin);
    target.bind();
    // The background gets alpha 0, which lets the loop below tell untouched pixels from drawn
    // ones.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    label.draw_pick(Matrix4f(), camera, 0x800002);
    const std::vector<uint8_t> pixels = target.read();
    // A label that is not coloured ignores the id it is given and draws the shared grey id.
    const uint32_t expected = coloured ? 0x800002u : kGreyLabelPickId;
    bool found = false;
    for (size_t i = 0; i < pixels.size() && !found; i += 4) {
      // The lowest byte of the id is in red and the highest in blue: 0x800002 is drawn as red
      // 0x02, green 0x00 and blue 0x80. A smoothed or blended edge would mix these bytes into a
      // wrong id, which the check below rejects.
      const uint32_t id = pixels[i] | (pixels[i + 1] << 8) | (pixels[i + 2] << 16);
      found = pixels[i + 3] == 255 && id == expected;
      EXPECT_TRUE(pixels[i + 3] == 0 || id == expected);
    }
    EXPECT_TRUE(found) << "coloured " << coloured;
  }
}

TEST_F(TextGLTest, DigitLabelGrowsWithDistance) {
  TextureCache cache(resources(), 0.0f, [](int, std::string&) { return false; });
  const uint8_t color[3] = {0, 0, 0};
  const Vector3f origin{0.0f, 0.0f, 0.0f};
  DigitLabel label(programs_, cache, true, color, 0, origin, {1, 0, 0}, {0, 0, 1}, 1.0f, 1.0,
                   origin);
  ViewMatrices near_camera;
  near_camera.view = look_at({0, -2, 0}, {0, 0, 0}, {0, 0, 1});
  ViewMatrices far_camera;
  far_camera.view = look_at({0, -20, 0}, {0, 0, 0}, {0, 0, 1});
  // With the projection left out, the matrix's scale is the label's scale s = 0.3 - 0.075 z.
  near_camera.view_projection = near_camera.view;
  far_camera.view_projection = far_camera.view;
  // The camera looks along +y with z up, so the view keeps the x axis and element (0, 0) is the
  // bare scale. At distance 2 the view z is -2 and the scale 0.3 + 0.15 = 0.45; at distance 20 it
  // is 1.8, or 2.1 with the factor 0.09.
  const Matrix4f a = label.label_matrix(Matrix4f(), near_camera, 0.075f);
  const Matrix4f b = label.label_matrix(Matrix4f(), far_camera, 0.075f);
  EXPECT_NEAR(a.at(0, 0), 0.3f + 0.075f * 2.0f, 1e-5);
  EXPECT_NEAR(b.at(0, 0), 0.3f + 0.075f * 20.0f, 1e-5);
  EXPECT_NEAR(label.label_matrix(Matrix4f(), far_camera, 0.09f).at(0, 0), 0.3f + 0.09f * 20.0f,
              1e-5);
}

TEST_F(TextGLTest, ProgressIndicatorAdvancesPerReportAndShowsThePercentage) {
  ProgressIndicator progress;
  CaptureStdout();
  progress.make(programs_, arrays_, resources());
  const std::string loaded = GetCapturedStdout();
  EXPECT_EQ(loaded.find("Animation frame missing!"), std::string::npos);
  ASSERT_TRUE(progress.made());
  EXPECT_EQ(progress.label()->text(), "0%");
  for (int i = 0; i < ProgressIndicator::kFrames; ++i) EXPECT_NE(progress.frame_texture(i), 0u);
  progress.set_progress(0.504);
  EXPECT_EQ(progress.label()->text(), "50%");
  EXPECT_EQ(progress.frame(), 1);
  // The frame moves on with each report, whatever its value, so repeating 1.0 still advances it.
  // With the report above these make forty, and frame 40 wraps to 0.
  for (int i = 0; i < 39; ++i) progress.set_progress(1.0);
  EXPECT_EQ(progress.frame(), 0) << "forty reports turn the animation once";
  EXPECT_EQ(progress.label()->text(), "100%");

  Target target(400, 200);
  target.clear(0, 0, 0, 1);
  // The argument is the window width: 400 - 130 = 270 is the left edge of the frame, which the
  // loops below scan over 100 by 100 pixels.
  progress.draw(400);
  const std::vector<uint8_t> pixels = target.read();
  int lit = 0;
  for (int y = 16; y < 116; ++y) {
    for (int x = 270; x < 370; ++x)
      lit += target.at(pixels, x, y)[0] + target.at(pixels, x, y)[1] > 0;
  }
  EXPECT_GT(lit, 100) << "the frame is drawn at (W - 130, 16)";
  progress.destroy();
  EXPECT_FALSE(progress.made());

  // Missing frames are reported and the indicator still works.
  korvane::render::test::TempFolder empty;
  CaptureStdout();
  progress.make(programs_, arrays_, empty.path());
  const std::string missing = GetCapturedStdout();
  EXPECT_NE(missing.find("Animation frame missing!\n"), std::string::npos);
  // A frame that cannot be loaded keeps texture 0. The report and the drawing that follow must
  // cope with it, and the same object is made again here after destroy().
  EXPECT_EQ(progress.frame_texture(7), 0u);
  progress.set_progress(0.25);
  progress.draw(400);
}

TEST_F(TextGLTest, SplashIsCentredAt650By140) {
  TextureCache cache(resources(), 0.0f, [](int, std::string&) { return false; });
  CaptureStdout();
  cache.load_icons();
  GetCapturedStdout();
  ASSERT_NE(cache.texture_by_index(kSplashSlot), 0u);
  Target target(851, 341);
  target.clear(0, 0, 0, 1);
  draw_splash(programs_, arrays_, cache, 851, 341);
  const std::vector<uint8_t> pixels = target.read();
  // Find the drawn extent.
  int left = 851, right = -1, bottom = 341, top = -1;
  for (int y = 0; y < 341; ++y) {
    for (int x = 0; x < 851; ++x) {
      const uint8_t* p = target.at(pixels, x, y);
      // Black counts as background, so dark edges of the picture shrink the extent found. That is
      // why the bounds below are limits and not exact positions.
      if (p[0] + p[1] + p[2] == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      bottom = std::min(bottom, y);
      top = std::max(top, y);
    }
  }
  ASSERT_GE(right, 0);
  // Integer division gives (851 - 650) / 2 = 100 and (341 - 140) / 2 = 100, so the box spans
  // columns 100 to 750 and rows 100 to 240.
  EXPECT_GE(left, (851 - 650) / 2);
  EXPECT_LE(right, (851 - 650) / 2 + 650);
  EXPECT_GE(bottom, (341 - 140) / 2);
  EXPECT_LE(top, (341 - 140) / 2 + 140);
  EXPECT_GT(right - left, 300) << "the picture fills its box";
}

}  // namespace

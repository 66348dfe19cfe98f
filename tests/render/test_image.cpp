/*
 * Checks the picture readers and the PNG writer by building small files in memory, decoding them
 * and comparing sizes, GL formats and raw bytes. PNG input comes out as RGBA with the bottom row
 * first, while BMP, TGA and DDS data keep the bytes of the file and describe them through the
 * format values. A null pixel pointer asks a reader to allocate; a non-null one is a caller's
 * buffer, which has to match the picture or, for DDS, is refused. Failures return false and print
 * one exact line to stdout, so those tests capture stdout around the call.
 */
#include "render/image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "render/render_test_util.h"

namespace {

using namespace korvane::render;
using korvane::render::test::make_bmp;
using korvane::render::test::make_dds;
using korvane::render::test::make_png;
using korvane::render::test::make_tga;
using korvane::render::test::PngFixture;
using korvane::render::test::TempFolder;
using korvane::render::test::write_file;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Holds the in-out arguments of a reader. Null pixels on entry mean that the reader allocates, and
// the destructor releases the result with free. Pass it by reference: a copy would free the same
// block twice.
struct Picture {
  int width = 0;
  int height = 0;
  GLenum internal_format = 0;
  GLenum pixel_format = 0;
  unsigned char* pixels = nullptr;
  ~Picture() { std::free(pixels); }
  // Copies the first n bytes without any bounds check, so the tests compare width and height
  // before they ask for the bytes.
  std::vector<uint8_t> bytes(size_t n) const { return {pixels, pixels + n}; }
};

enum class Kind { kPng, kBmp, kTga };

// Gives the three in-memory readers one call, so that the tables below can mix formats. The
// made-up name passed along reappears in the expected messages. The final return is there for
// values outside the enum.
bool read_memory(Kind kind, const std::vector<uint8_t>& file, Picture& p) {
  switch (kind) {
    case Kind::kPng:
      return read_png_memory(file.data(), file.size(), "mem.png", p.width, p.height,
                             p.internal_format, p.pixel_format, p.pixels);
    case Kind::kBmp:
      return read_bmp_memory(file.data(), file.size(), "mem.bmp", p.width, p.height,
                             p.internal_format, p.pixel_format, p.pixels);
    case Kind::kTga:
      return read_tga_memory(file.data(), file.size(), "mem.tga", p.width, p.height,
                             p.internal_format, p.pixel_format, p.pixels);
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// PNG

TEST(ReadPng, RoundTripThroughWritePng) {
  TempFolder folder;
  // Unequal sides make a swap of width and height show up, and three rows make a missing flip
  // visible.
  const int w = 5;
  const int h = 3;
  std::vector<uint8_t> pixels(w * h * 4);
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (auto& b : pixels) b = static_cast<uint8_t>(random());
  const std::string path = folder.path() + "round.png";
  ASSERT_TRUE(write_png(path, w, h, pixels.data()));

  Picture p;
  ASSERT_TRUE(read_png(path, p.width, p.height, p.internal_format, p.pixel_format, p.pixels));
  EXPECT_EQ(p.width, w);
  EXPECT_EQ(p.height, h);
  EXPECT_EQ(p.internal_format, static_cast<GLenum>(GL_RGBA));
  EXPECT_EQ(p.pixel_format, static_cast<GLenum>(GL_RGBA));
  // The writer flips the rows into file order and the reader flips them back, so this comparison
  // alone would also pass if neither did. The direct libpng read below settles the order in the
  // file.
  EXPECT_EQ(p.bytes(pixels.size()), pixels);

  // The file itself is top row first: its first row is the buffer's last.
  png_image image{};
  // libpng checks the version field before it reads anything, so it has to be set first.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
  // PNG_IMAGE_SIZE derives the buffer size from the format, so the format must be chosen before
  // the vector is sized.
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> top_down(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, top_down.data(), 0, nullptr));
  // A row is 5 * 4 = 20 bytes. The first 20 bytes of the file's picture must equal the buffer from
  // offset 2 * 20 = 40, its last row.
  EXPECT_TRUE(
      std::equal(top_down.begin(), top_down.begin() + w * 4, pixels.begin() + (h - 1) * w * 4));
  // No temporary file is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    ++files;
  }
  EXPECT_EQ(files, 1);
}

// The second picture is smaller than the first, 8 bytes of pixels against 16, so anything left of
// the old file would show in the height or the bytes.
TEST(ReadPng, RewritingReplacesTheFile) {
  TempFolder folder;
  const std::string path = folder.path() + "again.png";
  std::vector<uint8_t> first(4 * 4, 10);
  std::vector<uint8_t> second(2 * 1 * 4, 200);
  ASSERT_TRUE(write_png(path, 2, 2, first.data()));
  ASSERT_TRUE(write_png(path, 2, 1, second.data()));
  Picture p;
  ASSERT_TRUE(read_png(path, p.width, p.height, p.internal_format, p.pixel_format, p.pixels));
  EXPECT_EQ(p.width, 2);
  EXPECT_EQ(p.height, 1);
  EXPECT_EQ(p.bytes(8), second);
}

TEST(ReadPng, PaletteWithTransparencyComesOutRgbaBottomRowFirst) {
  PngFixture fixture;
  fixture.width = 3;
  fixture.height = 2;
  fixture.color_type = PNG_COLOR_TYPE_PALETTE;
  fixture.bit_depth = 8;
  fixture.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  // The list covers palette entry 0 alone; entries 1 and 2 have no transparency value and
  // therefore come out with alpha 255.
  fixture.transparency = {128};
  // Palette indices, top row first. The second row, 2 2 1, is blue, blue, green and must lead the
  // output.
  fixture.rows = {{0, 1, 2}, {2, 2, 1}};
  Picture p;
  ASSERT_TRUE(read_memory(Kind::kPng, make_png(fixture), p));
  ASSERT_EQ(p.width, 3);
  ASSERT_EQ(p.height, 2);
  const std::vector<uint8_t> expected = {
      0,   0, 255, 255, 0, 0,   255, 255, 0, 255, 0,   255,  // file row 1
      255, 0, 0,   128, 0, 255, 0,   255, 0, 0,   255, 255,  // file row 0
  };
  EXPECT_EQ(p.bytes(expected.size()), expected);
}

TEST(ReadPng, TwoBitGreyComesOutRgbaWithOpaqueAlphaBottomRowFirst) {
  PngFixture fixture;
  fixture.width = 4;
  fixture.height = 3;
  fixture.color_type = PNG_COLOR_TYPE_GRAY;
  fixture.bit_depth = 2;
  // Row k holds the grey levels (j + k) mod 4, four 2-bit samples in one byte.
  for (int k = 0; k < 3; ++k) {
    uint8_t packed = 0;
    // The leftmost sample ends up in the highest bits. Row 0 holds 0 1 2 3 and packs to 0x1b; row
    // 1 holds 1 2 3 0 and packs to 0x6c.
    for (int j = 0; j < 4; ++j) packed = static_cast<uint8_t>(packed << 2 | ((j + k) % 4));
    fixture.rows.push_back({packed});
  }
  Picture p;
  ASSERT_TRUE(read_memory(Kind::kPng, make_png(fixture), p));
  ASSERT_EQ(p.width, 4);
  ASSERT_EQ(p.height, 3);
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 4; ++j) {
      // File row k sits at output row 2 - k because the reader puts the bottom row first.
      const uint8_t* px = p.pixels + ((2 - k) * 4 + j) * 4;
      // Two-bit levels spread over the full byte range by 255 / 3 = 85, so level 3 becomes 255.
      const uint8_t grey = static_cast<uint8_t>(((j + k) % 4) * 85);
      EXPECT_EQ(px[0], grey);
      EXPECT_EQ(px[1], grey);
      EXPECT_EQ(px[2], grey);
      EXPECT_EQ(px[3], 255);
    }
  }
}

struct PngCase {
  const char* name;
  int color_type;
  int bit_depth;
  bool interlaced;
  std::vector<uint8_t> row;       // one row of two pixels as stored
  std::vector<uint8_t> expected;  // the two RGBA pixels
};

// gtest finds this by argument lookup and uses it in failure messages; without it the struct would
// be printed as raw bytes.
void PrintTo(const PngCase& c, std::ostream* os) {
  *os << c.name;
}

class PngTransform : public ::testing::TestWithParam<PngCase> {};

// Both rows are the same, so the row flip cannot influence the result and the cases test the
// colour conversion alone. The expected row is doubled to match 2 * 2 * 4 = 16 bytes.
TEST_P(PngTransform, ComesOutAsRgba) {
  const PngCase& c = GetParam();
  PngFixture fixture;
  fixture.width = 2;
  fixture.height = 2;
  fixture.color_type = c.color_type;
  fixture.bit_depth = c.bit_depth;
  fixture.interlaced = c.interlaced;
  fixture.rows = {c.row, c.row};
  Picture p;
  ASSERT_TRUE(read_memory(Kind::kPng, make_png(fixture), p));
  std::vector<uint8_t> expected = c.expected;
  expected.insert(expected.end(), c.expected.begin(), c.expected.end());
  EXPECT_EQ(p.bytes(16), expected);
}

// The rgb16 case fixes how 16-bit samples shrink: the high byte is kept, so 0x10ff gives 0x10,
// where rounding would give 0x11. Types without alpha get 255. The names become part of the test
// names, so they may hold letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Formats, PngTransform,
    ::testing::Values(
        PngCase{
            "rgb8", PNG_COLOR_TYPE_RGB, 8, false, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 255, 4, 5, 6, 255}},
        PngCase{"rgb16",
                PNG_COLOR_TYPE_RGB,
                16,
                false,
                {0x10, 0xff, 0x20, 0xff, 0x30, 0xff, 0x40, 0, 0x50, 0, 0x60, 0},
                {0x10, 0x20, 0x30, 255, 0x40, 0x50, 0x60, 255}},
        PngCase{"grey_alpha",
                PNG_COLOR_TYPE_GRAY_ALPHA,
                8,
                false,
                {9, 100, 200, 7},
                {9, 9, 9, 100, 200, 200, 200, 7}},
        PngCase{"grey8", PNG_COLOR_TYPE_GRAY, 8, false, {0, 77}, {0, 0, 0, 255, 77, 77, 77, 255}},
        PngCase{"rgba_interlaced",
                PNG_COLOR_TYPE_RGBA,
                8,
                true,
                {1, 2, 3, 4, 5, 6, 7, 8},
                {1, 2, 3, 4, 5, 6, 7, 8}}),
    [](const ::testing::TestParamInfo<PngCase>& info) { return std::string(info.param.name); });

TEST(ReadPng, PreallocatedBufferOfTheRightSizeIsFilled) {
  PngFixture fixture{2, 1, PNG_COLOR_TYPE_RGBA, 8, false, {}, {}, {{1, 2, 3, 4, 5, 6, 7, 8}}};
  const auto file = make_png(fixture);
  std::vector<uint8_t> buffer(8, 0);
  unsigned char* pixels = buffer.data();
  // With a buffer supplied, width and height are inputs as well: they state the size it was made
  // for, here 2 * 1 * 4 = 8 bytes.
  int w = 2;
  int h = 1;
  GLenum i = 0;
  GLenum f = 0;
  ASSERT_TRUE(read_png_memory(file.data(), file.size(), "x", w, h, i, f, pixels));
  // The pointer must still be the caller's; a reader that allocated its own block would leave the
  // vector at zeros.
  EXPECT_EQ(pixels, buffer.data());
  EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// A caller's buffer of another size: the reader's mismatch message, buffer untouched.
struct MismatchCase {
  Kind kind;
  std::vector<uint8_t> file;
  const char* message;
};

TEST(ReadPicture, MismatchedPreallocatedBufferIsLeftUnchanged) {
  const std::vector<MismatchCase> cases = {
      {Kind::kPng,
       make_png({2, 1, PNG_COLOR_TYPE_RGBA, 8, false, {}, {}, {{1, 2, 3, 4, 5, 6, 7, 8}}}),
       "PNG memory allocation mismatch!\n"},
      {Kind::kBmp, make_bmp(2, 1, std::vector<uint8_t>(6, 1)), "BMP memory allocation mismatch!\n"},
      {Kind::kTga, make_tga(2, 1, 24, std::vector<uint8_t>(6, 1)),
       "TGA memory allocation mismatch!\n"},
  };
  for (const auto& c : cases) {
    // 64 bytes are more than any of these pictures needs, so a wrong write would land inside the
    // vector and show up against the 0xab fill instead of damaging other memory.
    std::vector<uint8_t> buffer(64, 0xab);
    Picture p;
    // Claims 3 x 1 while the files hold 2 x 1, so the width alone causes the mismatch.
    p.width = 3;
    p.height = 1;
    p.pixels = buffer.data();
    CaptureStdout();
    EXPECT_FALSE(read_memory(c.kind, c.file, p));
    EXPECT_EQ(GetCapturedStdout(), c.message);
    EXPECT_EQ(p.pixels, buffer.data());
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, 0xab));
    // The checks above are EXPECT, which carry on after a failure, so this line is reached before
    // the destructor could free the vector's memory.
    p.pixels = nullptr;  // not ours to free
  }
}

struct BadFileCase {
  const char* name;
  Kind kind;
  std::vector<uint8_t> file;
  // The complete stdout of the call, newline included; an additional line would fail the
  // comparison.
  const char* message;
};

void PrintTo(const BadFileCase& c, std::ostream* os) {
  *os << c.name;
}

class BadPicture : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadPicture, PrintsItsLineAndReturnsFalse) {
  const BadFileCase& c = GetParam();
  Picture p;
  CaptureStdout();
  EXPECT_FALSE(read_memory(c.kind, c.file, p));
  EXPECT_EQ(GetCapturedStdout(), c.message);
  // A failed read must leave no buffer behind, even when decoding stops part way as with the
  // truncated PNG.
  EXPECT_EQ(p.pixels, nullptr);
}

std::vector<uint8_t> truncated_png() {
  PngFixture fixture{16, 16, PNG_COLOR_TYPE_RGB, 8, false, {}, {}, {}};
  for (int i = 0; i < 16; ++i) {
    std::vector<uint8_t> row(48);
    // Varied bytes keep the compressed data from shrinking to almost nothing. The closing IEND
    // chunk takes 12 bytes and the checksum before it 4, so the cut of 40 has to find image data
    // beyond those 16.
    for (size_t j = 0; j < row.size(); ++j) row[j] = static_cast<uint8_t>(j * 7 + i * 13);
    fixture.rows.push_back(row);
  }
  auto file = make_png(fixture);
  file.resize(file.size() - 40);  // cuts into the image data
  return file;
}

// A valid header announcing 60000 x 60000 pixels, followed by almost no image data.
std::vector<uint8_t> png_claiming_too_much() {
  auto file = make_png({1, 1, PNG_COLOR_TYPE_RGBA, 8, false, {}, {}, {{1, 2, 3, 4}}});
  // IHDR data starts at byte 16; patch width and height (big-endian) and the CRC.
  const uint32_t side = 60000;
  // The first pass writes the width at bytes 16 to 19, the second the height at 20 to 23. 60000 is
  // 0xea60, stored as 00 00 ea 60.
  for (int i = 0; i < 2; ++i) {
    file[16 + 4 * i] = static_cast<uint8_t>(side >> 24);
    file[17 + 4 * i] = static_cast<uint8_t>(side >> 16);
    file[18 + 4 * i] = static_cast<uint8_t>(side >> 8);
    file[19 + 4 * i] = static_cast<uint8_t>(side);
  }
  // The checksum covers the chunk type at byte 12 and the 13 data bytes, 17 in all, and is stored
  // at 29 to 32. With a stale one the file would fail for its checksum and not for its size.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, file.data() + 12, 17));
  file[29] = static_cast<uint8_t>(crc >> 24);
  file[30] = static_cast<uint8_t>(crc >> 16);
  file[31] = static_cast<uint8_t>(crc >> 8);
  file[32] = static_cast<uint8_t>(crc);
  return file;
}

// The rest of the file stays valid, so the two leading bytes are the sole reason to refuse it.
std::vector<uint8_t> bmp_with_magic(char a, char b) {
  auto file = make_bmp(1, 1, {1, 2, 3});
  file[0] = static_cast<uint8_t>(a);
  file[1] = static_cast<uint8_t>(b);
  return file;
}

// Several cases miss the limit by one byte: 17 of 18 TGA header bytes, 11 of the 12 for a 2 x 2
// BMP, 15 of the 16 for a 2 x 2 TGA at 32 bits. The lying sizes guard the arithmetic: 0x7fffffff
// squared times 3 exceeds a signed 64-bit value. A PNG with a good signature gets past the first
// check, hence its different message.
INSTANTIATE_TEST_SUITE_P(
    Files, BadPicture,
    ::testing::Values(
        BadFileCase{"png_text",
                    Kind::kPng,
                    {'h', 'e', 'l', 'l', 'o'},
                    "mem.png is not a correct PNG file!\n"},
        BadFileCase{"png_short", Kind::kPng, {0x89, 'P'}, "mem.png is not a correct PNG file!\n"},
        BadFileCase{"png_empty", Kind::kPng, {}, "mem.png is not a correct PNG file!\n"},
        BadFileCase{"png_signature_only",
                    Kind::kPng,
                    {0x89, 'P', 'N', 'G', 13, 10, 26, 10},
                    "problem reading PNG file!\n"},
        BadFileCase{"png_truncated", Kind::kPng, truncated_png(), "problem reading PNG file!\n"},
        BadFileCase{"png_claims_more_than_file", Kind::kPng, png_claiming_too_much(),
                    "mem.png is not a correct PNG file!\n"},
        BadFileCase{"bmp_short_header", Kind::kBmp, std::vector<uint8_t>(30, 'B'),
                    "mem.bmp is not a correct BMP file!\n"},
        BadFileCase{"bmp_magic", Kind::kBmp, bmp_with_magic('M', 'B'),
                    "mem.bmp is not a correct BMP file!\n"},
        BadFileCase{"bmp_short_pixels", Kind::kBmp, make_bmp(2, 2, std::vector<uint8_t>(11, 0)),
                    "mem.bmp is not a correct BMP file!\n"},
        BadFileCase{"bmp_lying_size", Kind::kBmp, make_bmp(0x7fffffff, 0x7fffffff, {1, 2, 3}),
                    "mem.bmp is not a correct BMP file!\n"},
        BadFileCase{"bmp_negative_height", Kind::kBmp, make_bmp(1, -1, {1, 2, 3}),
                    "mem.bmp is not a correct BMP file!\n"},
        BadFileCase{"bmp_zero_width", Kind::kBmp, make_bmp(0, 1, {1, 2, 3}),
                    "mem.bmp is not a correct BMP file!\n"},
        BadFileCase{"tga_short_header", Kind::kTga, std::vector<uint8_t>(17, 0),
                    "mem.tga is not a correct TGA file!\n"},
        BadFileCase{"tga_16_bits", Kind::kTga, make_tga(1, 1, 16, {1, 2}),
                    "mem.tga is not a correct TGA file!\n"},
        BadFileCase{"tga_short_pixels", Kind::kTga, make_tga(2, 2, 32, std::vector<uint8_t>(15, 0)),
                    "mem.tga is not a correct TGA file!\n"},
        BadFileCase{"tga_lying_size", Kind::kTga, make_tga(65535, 65535, 32, {1, 2, 3, 4}),
                    "mem.tga is not a correct TGA file!\n"},
        BadFileCase{"tga_zero_height", Kind::kTga, make_tga(4, 0, 8, {1, 2, 3, 4}),
                    "mem.tga is not a correct TGA file!\n"}),
    [](const ::testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

TEST(ReadPicture, MissingFileCannotBeOpened) {
  Picture p;
  const std::string path = "/nonexistent/korvane/picture";
  // The three readers share one signature, so a plain list of function pointers works. One Picture
  // serves them all because a failed open leaves its pixels null.
  for (const auto& reader : {read_png, read_bmp, read_tga}) {
    CaptureStdout();
    EXPECT_FALSE(reader(path, p.width, p.height, p.internal_format, p.pixel_format, p.pixels));
    EXPECT_EQ(GetCapturedStdout(), "File " + path + " could not be opened!\n");
  }
  EXPECT_EQ(p.pixels, nullptr);
}

// ---------------------------------------------------------------------------------------------
// BMP and TGA

TEST(ReadBmp, ReadsPixelsFromAFile) {
  TempFolder folder;
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  write_file(folder.path() + "a.bmp", make_bmp(2, 2, data));
  Picture p;
  ASSERT_TRUE(read_bmp(folder.path() + "a.bmp", p.width, p.height, p.internal_format,
                       p.pixel_format, p.pixels));
  EXPECT_EQ(p.width, 2);
  EXPECT_EQ(p.height, 2);
  EXPECT_EQ(p.internal_format, static_cast<GLenum>(GL_RGB));
  // BMP stores blue first. The reader leaves the bytes in that order and reports GL_BGR, so GL
  // does the reordering on upload.
  EXPECT_EQ(p.pixel_format, static_cast<GLenum>(GL_BGR));
  EXPECT_EQ(p.bytes(12), data);
}

struct TgaCase {
  uint8_t bits;
  GLenum internal_format;
  GLenum pixel_format;
};

// The cast is needed because a uint8_t would be streamed as a character.
void PrintTo(const TgaCase& c, std::ostream* os) {
  *os << static_cast<int>(c.bits) << " bits";
}

class ReadTga : public ::testing::TestWithParam<TgaCase> {};

TEST_P(ReadTga, FormatsFollowTheDepth) {
  const TgaCase& c = GetParam();
  TempFolder folder;
  // Six pixels of 1, 3 or 4 bytes give 6, 18 or 24 bytes. The fill i * 3 + 1 reaches 70 at most,
  // so no value repeats and any reordering shows.
  const size_t n = 3 * 2 * (c.bits / 8);
  std::vector<uint8_t> data(n);
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 3 + 1);
  write_file(folder.path() + "a.tga", make_tga(3, 2, c.bits, data));
  Picture p;
  ASSERT_TRUE(read_tga(folder.path() + "a.tga", p.width, p.height, p.internal_format,
                       p.pixel_format, p.pixels));
  EXPECT_EQ(p.width, 3);
  EXPECT_EQ(p.height, 2);
  EXPECT_EQ(p.internal_format, c.internal_format);
  EXPECT_EQ(p.pixel_format, c.pixel_format);
  EXPECT_EQ(p.bytes(n), data);
}

// Each depth maps to one format pair; the colour depths are reported as BGR or BGRA because the
// data is handed over in file order.
INSTANTIATE_TEST_SUITE_P(Depths, ReadTga,
                         ::testing::Values(TgaCase{8, GL_LUMINANCE, GL_LUMINANCE},
                                           TgaCase{24, GL_RGB, GL_BGR},
                                           TgaCase{32, GL_RGBA, GL_BGRA}),
                         [](const ::testing::TestParamInfo<TgaCase>& info) {
                           // The bits are promoted to int here, giving names such as 24_bits.
                           return std::to_string(info.param.bits) + "_bits";
                         });

// ---------------------------------------------------------------------------------------------
// DDS

struct Dds {
  // Has to be null before read(); the destructor passes it to free, so it must not be left
  // pointing at memory that did not come from the reader.
  unsigned char* data = nullptr;
  int width = 0;
  int height = 0;
  int components = 0;
  GLenum format = 0;
  int mipmaps = 0;
  size_t size = 0;
  ~Dds() { std::free(data); }
  bool read(const std::vector<uint8_t>& file) {
    return read_dds_memory(file.data(), file.size(), "mem.dds", data, width, height, components,
                           format, mipmaps, size);
  }
};

TEST(ReadDds, ReadsTheThreeCompressedFormats) {
  const struct {
    const char* code;
    GLenum format;
    int components;
  } cases[] = {{"DXT1", GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 3},
               {"DXT3", GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 4},
               {"DXT5", GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 4}};
  for (const auto& c : cases) {
    // 16 bytes match the linear size in the header. That field decides how much is read: a 4 x 8
    // picture in DXT5 would need 32 bytes, yet the size expected below is 16 for all three codes.
    std::vector<uint8_t> blocks(16);
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<uint8_t>(i);
    Dds d;
    ASSERT_TRUE(d.read(make_dds(4, 8, 16, 0, c.code, blocks))) << c.code;
    EXPECT_EQ(d.format, c.format);
    EXPECT_EQ(d.components, c.components);
    EXPECT_EQ(d.width, 4);
    EXPECT_EQ(d.height, 8);
    EXPECT_EQ(d.mipmaps, 0);
    ASSERT_EQ(d.size, 16u);
    EXPECT_EQ(std::vector<uint8_t>(d.data, d.data + 16), blocks);
  }
}

TEST(ReadDds, MipmappedDataIsDoubledAsFarAsTheFileGoes) {
  // 8x8 DXT5: levels of 64, 16 and 16 bytes follow the 64-byte linear size.
  Dds d;
  // With mipmaps the reader takes twice the linear size, 2 * 64 = 128 bytes, or what the file has
  // if that is less. Here it has 96.
  ASSERT_TRUE(d.read(make_dds(8, 8, 64, 4, "DXT5", std::vector<uint8_t>(96, 5))));
  EXPECT_EQ(d.size, 96u);
  EXPECT_EQ(d.mipmaps, 4);
  Dds full;
  ASSERT_TRUE(full.read(make_dds(8, 8, 64, 4, "DXT5", std::vector<uint8_t>(200, 5))));
  // The file offers 200 bytes, but the doubling stops at 128 and the rest is ignored.
  EXPECT_EQ(full.size, 128u);
}

TEST(ReadDds, FromAFile) {
  TempFolder folder;
  write_file(folder.path() + "x.dds", make_dds(4, 4, 8, 0, "DXT1", std::vector<uint8_t>(8, 9)));
  Dds d;
  ASSERT_TRUE(read_dds(folder.path() + "x.dds", d.data, d.width, d.height, d.components, d.format,
                       d.mipmaps, d.size));
  EXPECT_EQ(d.size, 8u);
  // A fresh object is needed: d already owns data, and a non-null pointer would be refused as
  // preallocated.
  Dds missing;
  CaptureStdout();
  EXPECT_FALSE(read_dds(folder.path() + "y.dds", missing.data, missing.width, missing.height,
                        missing.components, missing.format, missing.mipmaps, missing.size));
  EXPECT_EQ(GetCapturedStdout(), "File " + folder.path() + "y.dds could not be opened!\n");
}

TEST(ReadDds, RefusesAPreallocatedBuffer) {
  unsigned char byte = 0;
  Dds d;
  d.data = &byte;
  CaptureStdout();
  EXPECT_FALSE(d.read(make_dds(4, 4, 8, 0, "DXT1", std::vector<uint8_t>(8, 0))));
  EXPECT_EQ(GetCapturedStdout(), "DDS memory cannot be preallocated!\n");
  EXPECT_EQ(d.data, &byte);
  // The byte lives on the stack, so it must be detached before the destructor calls free.
  d.data = nullptr;
}

struct BadDdsCase {
  const char* name;
  std::vector<uint8_t> file;
  const char* message;
};

void PrintTo(const BadDdsCase& c, std::ostream* os) {
  *os << c.name;
}

class BadDds : public ::testing::TestWithParam<BadDdsCase> {};

// The bad-picture test for DDS: the whole of stdout has to match and no data may remain allocated.
TEST_P(BadDds, PrintsItsLineAndReturnsFalse) {
  Dds d;
  CaptureStdout();
  EXPECT_FALSE(d.read(GetParam().file));
  EXPECT_EQ(GetCapturedStdout(), GetParam().message);
  EXPECT_EQ(d.data, nullptr);
}

std::vector<uint8_t> dds_with_magic(const char* magic) {
  auto file = make_dds(4, 4, 8, 0, "DXT1", std::vector<uint8_t>(8, 0));
  // Overwrites the first four bytes and leaves the terminator out, so magic needs at least four
  // characters.
  std::memcpy(file.data(), magic, 4);
  return file;
}

// An unknown four-character code has its own message; the other cases share the general one. They
// include a linear size of almost 4 GB backed by 3 bytes, 15 bytes where 16 are announced, and
// zero for the linear size or the width.
INSTANTIATE_TEST_SUITE_P(
    Files, BadDds,
    ::testing::Values(
        BadDdsCase{"unsupported_code", make_dds(4, 4, 16, 0, "ATI2", std::vector<uint8_t>(16, 0)),
                   "Unsupported DDS format!\n"},
        BadDdsCase{"short_header", std::vector<uint8_t>{'D', 'D', 'S', ' ', 0, 0},
                   "mem.dds is not a correct DDS file!\n"},
        BadDdsCase{"wrong_magic", dds_with_magic("DDS!"), "mem.dds is not a correct DDS file!\n"},
        BadDdsCase{"lying_linear_size", make_dds(4096, 4096, 0xfffffff0u, 0, "DXT5", {1, 2, 3}),
                   "mem.dds is not a correct DDS file!\n"},
        BadDdsCase{"first_level_cut_short",
                   make_dds(4, 4, 16, 0, "DXT5", std::vector<uint8_t>(15, 0)),
                   "mem.dds is not a correct DDS file!\n"},
        BadDdsCase{"zero_linear_size", make_dds(4, 4, 0, 0, "DXT1", {}),
                   "mem.dds is not a correct DDS file!\n"},
        BadDdsCase{"zero_width", make_dds(0, 4, 8, 0, "DXT1", std::vector<uint8_t>(8, 0)),
                   "mem.dds is not a correct DDS file!\n"}),
    [](const ::testing::TestParamInfo<BadDdsCase>& info) { return std::string(info.param.name); });

TEST(DdsLevels, FollowTheMipmapRuleAndStopAtTheEndOfTheData) {
  // Flattens the levels to tuples of width, height, offset and size, so that a complete chain is
  // compared in one step.
  auto sizes = [](const std::vector<DdsLevel>& levels) {
    std::vector<std::tuple<int, int, size_t, size_t>> out;
    for (const auto& l : levels) out.emplace_back(l.width, l.height, l.offset, l.size);
    return out;
  };
  using T = std::vector<std::tuple<int, int, size_t, size_t>>;
  // No mipmaps: one level of ((w+3)/4)*((h+3)/4)*block bytes.
  EXPECT_EQ(sizes(dds_levels(5, 3, 0, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 100)), (T{{5, 3, 0, 16}}));
  // The same 2 x 1 blocks at 16 bytes need 32. With 31 available the level is left out altogether,
  // not shortened.
  EXPECT_EQ(sizes(dds_levels(5, 3, 0, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 31)), T{});
  // 8x2 DXT5 with four levels: 8x2, 4x1, 2x1 (a zero height becomes 1), 1x1.
  EXPECT_EQ(sizes(dds_levels(8, 2, 4, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 1000)),
            (T{{8, 2, 0, 32}, {4, 1, 32, 16}, {2, 1, 48, 16}, {1, 1, 64, 16}}));
  // A count beyond the chain ends when both sides reach zero.
  EXPECT_EQ(dds_levels(4, 4, 50, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 1000).size(), 3u);
  // Data for only two of the levels.
  EXPECT_EQ(sizes(dds_levels(8, 8, 4, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 40)),
            (T{{8, 8, 0, 32}, {4, 4, 32, 8}}));
  // Huge sides do not overflow.
  EXPECT_TRUE(
      dds_levels(0x7fffffff, 0x7fffffff, 1, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 1 << 20).empty());
}

// The message carries no path, unlike the one the readers print for a file they cannot open.
TEST(WritePng, UnwritableFolderIsReported) {
  std::vector<uint8_t> pixels(4, 0);
  CaptureStdout();
  EXPECT_FALSE(write_png("/nonexistent/korvane/out.png", 1, 1, pixels.data()));
  EXPECT_EQ(GetCapturedStdout(), "File could not be opened\n");
}

TEST(WritePng, LibraryErrorIsReportedAndLeavesNoFile) {
  TempFolder folder;
  CaptureStdout();
  // The folder is writable, so the file opens and the failure comes later: libpng rejects a header
  // with zero width or height.
  EXPECT_FALSE(write_png(folder.path() + "zero.png", 0, 0, nullptr));
  EXPECT_EQ(GetCapturedStdout(), "problem writing PNG file!\n");
  // Neither the target nor a temporary file may survive the failed write.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace

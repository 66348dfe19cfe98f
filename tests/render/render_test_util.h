/*
 * Builds image files in memory for the texture readers' tests and gives those tests a temporary
 * folder to put them in. The BMP, TGA and DDS builders fill a zeroed buffer through put16, put32
 * and copy_in, then append the caller's pixel data unchanged. PNG data comes from libpng, which
 * writes into a vector through a callback. A test usually passes the resulting bytes to write_file
 * with a path below TempFolder.
 */
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvane::render::test {

// A fresh folder that disappears with the object.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvane_render_XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern then holds the real name. If it
    // fails, path_ stays empty and the destructor removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern + "/";
  }
  ~TempFolder() {
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // With a trailing slash.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Lets a test name a file in a subfolder that does not exist yet. The path needs a folder part.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  // Lowest byte first: 0x12345678 is stored as 78 56 34 12. The buffer must already reach at + 4,
  // because nothing here grows it.
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void copy_in(std::vector<uint8_t>& b, size_t at, const std::vector<uint8_t>& data) {
  for (size_t i = 0; i < data.size(); ++i) b[at + i] = data[i];
}

// A 24-bit BMP: header as the readers expect it, then `data` (row by row, bottom row first).
inline std::vector<uint8_t> make_bmp(int32_t width, int32_t height,
                                     const std::vector<uint8_t>& data) {
  // The pixels start after a 14-byte file header and a 40-byte info header. Row padding is not
  // added, so data must already contain it. The casts below keep the bit pattern of a negative
  // width or height, so such headers can be built too.
  std::vector<uint8_t> b(54 + data.size(), 0);
  b[0] = 'B';
  b[1] = 'M';
  put32(b, 2, static_cast<uint32_t>(54 + data.size()));
  put32(b, 10, 54);
  put32(b, 14, 40);
  put32(b, 18, static_cast<uint32_t>(width));
  put32(b, 22, static_cast<uint32_t>(height));
  put16(b, 26, 1);
  put16(b, 28, 24);
  copy_in(b, 54, data);
  return b;
}

inline std::vector<uint8_t> make_tga(uint16_t width, uint16_t height, uint8_t bits,
                                     const std::vector<uint8_t>& data) {
  std::vector<uint8_t> b(18 + data.size(), 0);
  // Type 3 is uncompressed greyscale and type 2 uncompressed true colour, so any depth other than
  // 8 is marked as colour.
  b[2] = bits == 8 ? 3 : 2;
  put16(b, 12, width);
  put16(b, 14, height);
  b[16] = bits;
  copy_in(b, 18, data);
  return b;
}

inline std::vector<uint8_t> make_dds(uint32_t width, uint32_t height, uint32_t linear_size,
                                     uint32_t mipmaps, const char* four_cc,
                                     const std::vector<uint8_t>& data) {
  // The four magic bytes and the 124-byte header come before the data. Fields not set below stay
  // zero.
  std::vector<uint8_t> b(128 + data.size(), 0);
  b[0] = 'D';
  b[1] = 'D';
  b[2] = 'S';
  b[3] = ' ';
  put32(b, 4, 124);
  put32(b, 12, height);
  put32(b, 16, width);
  put32(b, 20, linear_size);
  put32(b, 28, mipmaps);
  // Reads exactly four characters, so four_cc must have at least that many.
  for (int i = 0; i < 4; ++i) b[84 + static_cast<size_t>(i)] = static_cast<uint8_t>(four_cc[i]);
  copy_in(b, 128, data);
  return b;
}

// A PNG in memory, written with libpng itself: `rows` top row first, packed as the colour type
// and bit depth ask.
struct PngFixture {
  int width = 0;
  int height = 0;
  int color_type = PNG_COLOR_TYPE_RGBA;
  int bit_depth = 8;
  bool interlaced = false;
  std::vector<png_color> palette;
  std::vector<uint8_t> transparency;  // tRNS alpha per palette entry
  std::vector<std::vector<uint8_t>> rows;
};

// libpng calls this for each piece of output. The pointer it hands back is the vector given to
// png_set_write_fn.
inline void png_append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Passed explicitly because libpng's default flush would treat the vector as a FILE.
inline void png_no_flush(png_structp) {}

inline std::vector<uint8_t> make_png(const PngFixture& fixture) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler installed, libpng jumps back here when a later call fails. The test is
  // marked as failed and gets an empty vector.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "could not build the PNG fixture";
    return {};
  }
  png_set_write_fn(png, &out, png_append, png_no_flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(fixture.width),
               static_cast<png_uint_32>(fixture.height), fixture.bit_depth, fixture.color_type,
               fixture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Palette and transparency have to be set before png_write_info, which writes their chunks ahead
  // of the pixels.
  if (!fixture.palette.empty()) {
    png_set_PLTE(png, info, fixture.palette.data(), static_cast<int>(fixture.palette.size()));
  }
  if (!fixture.transparency.empty()) {
    png_set_tRNS(png, info, fixture.transparency.data(),
                 static_cast<int>(fixture.transparency.size()), nullptr);
  }
  png_write_info(png, info);
  std::vector<png_bytep> row_pointers;
  // png_write_image reads fixture.height row pointers, so rows needs at least that many entries,
  // each long enough for its width and format. It also makes the extra passes of an interlaced
  // image itself.
  for (const auto& row : fixture.rows) row_pointers.push_back(const_cast<png_bytep>(row.data()));
  png_write_image(png, row_pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace korvane::render::test

// Feeds arbitrary bytes to the picture readers (PNG, BMP, TGA, DDS) in memory, with and without
// a caller-supplied buffer, and to the DDS level layout used for the upload.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "render/image.h"

namespace {

using Reader = bool (*)(const unsigned char*, size_t, const char*, int&, int&, GLenum&, GLenum&,
                        unsigned char*&);

void run_reader(Reader reader, const uint8_t* data, size_t size, int bytes_per_pixel) {
  int width = 0;
  int height = 0;
  GLenum internal_format = 0;
  GLenum pixel_format = 0;
  unsigned char* pixels = nullptr;
  if (reader(data, size, "fuzz", width, height, internal_format, pixel_format, pixels)) {
    // Touch the whole buffer so that a wrong size shows up under the sanitizers.
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height) *
                     static_cast<size_t>(bytes_per_pixel > 0 ? bytes_per_pixel : 1);
    volatile unsigned sum = 0;
    for (size_t i = 0; i < n; i += 97) sum = sum + pixels[i];
    if (n > 0) sum = sum + pixels[n - 1];
    std::free(pixels);
  }
  // A preallocated 4 x 4 buffer of four bytes per pixel (the largest any reader writes).
  std::vector<unsigned char> buffer(4 * 4 * 4);
  unsigned char* given = buffer.data();
  width = 4;
  height = 4;
  reader(data, size, "fuzz", width, height, internal_format, pixel_format, given);
  if (given != buffer.data()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keep the readers' messages out of the fuzzer's output.
  static bool quiet = [] { return std::freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)quiet;

  run_reader(korvane::render::read_png_memory, data, size, 4);
  run_reader(korvane::render::read_bmp_memory, data, size, 3);
  // The TGA depth decides the bytes per pixel; a short file only gives the message.
  run_reader(korvane::render::read_tga_memory, data, size, size > 16 ? data[16] / 8 : 1);

  unsigned char* blocks = nullptr;
  int width = 0;
  int height = 0;
  int components = 0;
  GLenum format = 0;
  int mipmaps = 0;
  size_t block_size = 0;
  if (korvane::render::read_dds_memory(data, size, "fuzz", blocks, width, height, components,
                                       format, mipmaps, block_size)) {
    for (const auto& level :
         korvane::render::dds_levels(width, height, mipmaps, format, block_size)) {
      if (level.offset + level.size > block_size) std::abort();
      volatile unsigned char first = blocks[level.offset];
      volatile unsigned char last = blocks[level.offset + level.size - 1];
      (void)first;
      (void)last;
    }
    std::free(blocks);
  }
  return 0;
}

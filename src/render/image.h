#pragma once

#include <GL/glew.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/atomic_file.h"

namespace korvane::render {

// Picture readers. A reader either fills the buffer the caller passes in `pixels` (its width and
// height must then equal the file's) or, when `pixels` is null, allocates one with malloc of
// exactly width x height x bytes-per-pixel bytes and returns it with the size; the caller frees
// it with free(). Rows are stored bottom row first, without padding. Every failure prints one
// line to standard output, frees what the reader took and returns false. The readers need no GL
// context; they only report the formats for the upload.
//
// Sizes in a header are checked against the length of the file before anything is read or
// allocated: a header that claims more pixels than the file holds is not a correct file.

// Any PNG the PNG library decodes, as RGBA (GL_RGBA / GL_RGBA).
bool read_png(const std::string& path, int& width, int& height, GLenum& internal_format,
              GLenum& pixel_format, unsigned char*& pixels);
// Uncompressed 24-bit BMP, pixel data right after the 54-byte header (GL_RGB / GL_BGR).
bool read_bmp(const std::string& path, int& width, int& height, GLenum& internal_format,
              GLenum& pixel_format, unsigned char*& pixels);
// Uncompressed TGA of 8, 24 or 32 bits per pixel, pixel data right after the 18-byte header.
bool read_tga(const std::string& path, int& width, int& height, GLenum& internal_format,
              GLenum& pixel_format, unsigned char*& pixels);
// DXT1/DXT3/DXT5 DDS. `data` must be null on entry; on success it holds `data_size` bytes of
// compressed blocks (the linear size, doubled when there are mipmaps, as far as the file
// holds them), allocated with malloc.
bool read_dds(const std::string& path, unsigned char*& data, int& width, int& height,
              int& components, GLenum& compressed_format, int& mipmap_count, size_t& data_size);

// The same readers over bytes in memory; `name` stands for the path in the messages.
bool read_png_memory(const unsigned char* bytes, size_t size, const char* name, int& width,
                     int& height, GLenum& internal_format, GLenum& pixel_format,
                     unsigned char*& pixels);
bool read_bmp_memory(const unsigned char* bytes, size_t size, const char* name, int& width,
                     int& height, GLenum& internal_format, GLenum& pixel_format,
                     unsigned char*& pixels);
bool read_tga_memory(const unsigned char* bytes, size_t size, const char* name, int& width,
                     int& height, GLenum& internal_format, GLenum& pixel_format,
                     unsigned char*& pixels);
bool read_dds_memory(const unsigned char* bytes, size_t size, const char* name,
                     unsigned char*& data, int& width, int& height, int& components,
                     GLenum& compressed_format, int& mipmap_count, size_t& data_size);

// Writes an RGBA picture (bottom row first in `pixels`, top row first in the file). The file
// is replaced atomically (atomic_write_file: through links, directly into a pipe or device); a
// new file is private unless `mode` makes it the user's (and "-" then is standard output).
bool write_png(const std::string& path, int width, int height, const unsigned char* pixels,
               NewFileMode mode = NewFileMode::kPrivate);

// One level of a compressed DDS texture inside the data block.
struct DdsLevel {
  int width = 0;
  int height = 0;
  size_t offset = 0;
  size_t size = 0;
};

// The levels to upload: with a mipmap count of 0 one level, otherwise up to `mipmap_count`
// levels, halving the size each time (a zero side becomes 1; both zero ends the chain). Levels
// that do not fit in `data_size` bytes end the list.
std::vector<DdsLevel> dds_levels(int width, int height, int mipmap_count, GLenum compressed_format,
                                 size_t data_size);

}  // namespace korvane::render

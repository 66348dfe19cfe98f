/*
 * Decodes PNG, BMP, TGA and DDS pictures from a file or from memory, encodes RGBA pixels as PNG,
 * and splits DDS data into mipmap levels. The public readers wrap their input in a ByteSource and
 * share one decoder per format, so both kinds of input pass the same checks. A failure prints a
 * line and returns false. The PNG, BMP and TGA readers fill the caller's buffer when pixels is not
 * null and its size matches; otherwise they allocate a block with malloc that the caller must
 * free. The DDS reader accepts only a null data pointer and allocates in the same way.
 */
#include "render/image.h"

#include "platform/atomic_file.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvane::render {
namespace {

// Largest picture a reader allocates, in pixels (1 GiB of RGBA).
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;
// Deflate cannot shrink data by more than about 1032:1; a PNG whose image data would need a
// better ratio than this cannot be held by its file.
constexpr uint64_t kMaxDeflateRatio = 1100;

// Bytes of a picture file, read sequentially, from memory or from an open file.
class ByteSource {
 public:
  // The bytes are not copied, so they must stay alive as long as this object.
  ByteSource(const unsigned char* bytes, size_t size) : bytes_(bytes), size_(size) {}
  // The size is taken once, here. It stays 0 for a pipe, a directory, an empty file or a failed
  // fstat, so that the first header read fails. The caller keeps ownership of the file and closes
  // it.
  explicit ByteSource(std::FILE* file) : file_(file) {
    struct stat st {};
    if (fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      size_ = static_cast<size_t>(st.st_size);
    }
  }

  // The total length in bytes.
  size_t size() const { return size_; }
  size_t remaining() const { return position_ <= size_ ? size_ - position_ : 0; }

  // Reads exactly n bytes; false (and nothing consumed reliably) when fewer are left.
  bool read(void* destination, size_t n) {
    // Checked before anything is copied, so a length taken from a damaged header cannot run past
    // the end of a memory source.
    if (n > remaining()) return false;
    if (file_ != nullptr) {
      if (std::fread(destination, 1, n, file_) != n) return false;
    } else if (n > 0) {
      std::memcpy(destination, bytes_ + position_, n);
    }
    position_ += n;
    return true;
  }

 private:
  const unsigned char* bytes_ = nullptr;
  std::FILE* file_ = nullptr;
  size_t size_ = 0;
  size_t position_ = 0;
};

// Assembles the value byte by byte, so neither the host's byte order nor the pointer's alignment
// matters. Each byte is widened to unsigned first, because shifting a promoted int by 24 could
// reach the sign bit. Bytes 10 01 00 00 in hex give 0x110, or 272.
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t le16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Opens `path` for a reader; prints the reader's message when it cannot.
std::FILE* open_for_reading(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) std::printf("File %s could not be opened!\n", path);
  return file;
}

// ---------------------------------------------------------------------------------------------
// PNG

struct PngInput {
  ByteSource* source;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
  // png_error() does not return: it ends in png_quiet_error(), which jumps to the setjmp of
  // decode_png().
  if (!input->source->read(out, length)) png_error(png, "unexpected end of file");
}

void png_quiet_warning(png_structp, png_const_charp) {}

// Library errors end in the reader's or writer's own one-line message.
[[noreturn]] void png_quiet_error(png_structp png, png_const_charp) {
  // libpng requires that its error handler never returns. The jump lands in decode_png() or
  // encode_png(), whichever created the struct, and the library's own text is dropped.
  png_longjmp(png, 1);
}

// The part that runs under the PNG library's error jump: only plain locals live here.
bool decode_png(ByteSource& source, const char* name, int& width, int& height,
                unsigned char*& pixels) {
  PngInput input{&source};
  // libpng compares this version string with its own and returns null when they are incompatible,
  // so it has to be kept in step with the library that is linked.
  png_structp png = png_create_read_struct("1.6.21", nullptr, png_quiet_error, png_quiet_warning);
  if (png == nullptr) {
    std::printf("png_create_read_struct failed!\n");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    std::printf("png_create_info_struct failed!\n");
    return false;
  }
  // Volatile because it is assigned after setjmp: without that its value would be indeterminate
  // after a jump, and the free below could miss the block or get a stale pointer. It stays null
  // when the caller supplied the buffer, which is therefore not freed here.
  unsigned char* volatile allocated = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    std::printf("problem reading PNG file!\n");
    std::free(allocated);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &input, png_read_bytes);
  // read_png_source() has already consumed four signature bytes; libpng reads and checks the other
  // four itself.
  png_set_sig_bytes(png, 4);
  png_read_info(png, info);

  const png_uint_32 w = png_get_image_width(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  const int color_type = png_get_color_type(png, info);
  const int channels = png_get_channels(png, info);
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;

  // The compressed image data must be able to hold the rows the header announces.
  const uint64_t row_bytes =
      (uint64_t{w} * static_cast<uint64_t>(channels) * static_cast<uint64_t>(bit_depth) + 7) / 8;
  // The extra byte per row is PNG's filter type. For 4096 x 4096 RGBA at 8 bits, row_bytes is
  // 16384 and raw is 4096 * 16385 = 67112960.
  const uint64_t raw = uint64_t{h} * (row_bytes + 1);
  const uint64_t limit = kMaxDeflateRatio * static_cast<uint64_t>(source.size()) + 65536;
  // A file of 1000 bytes has a limit of 1100 * 1000 + 65536 = 1165536, so the 4096 x 4096 picture
  // above is refused before any allocation. The constant term leaves room for tiny files, and
  // interlaced pictures get twice the allowance.
  if ((interlaced ? raw / 2 : raw) > limit) {
    std::printf("%s is not a correct PNG file!\n", name);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }

  if (pixels != nullptr) {
    // The caller's buffer is trusted to hold width * height * 4 bytes, so both sides must equal
    // the header's. The tests for zero and below also catch negative values, which the casts would
    // turn into large ones.
    if (static_cast<png_uint_32>(width) != w || static_cast<png_uint_32>(height) != h ||
        width <= 0 || height <= 0) {
      std::printf("PNG memory allocation mismatch!\n");
      png_destroy_read_struct(&png, &info, nullptr);
      return false;
    }
  } else {
    const uint64_t count = uint64_t{w} * uint64_t{h};
    // The limit is tested before the multiplication by 4, which keeps the malloc size at 1 GiB or
    // less.
    void* block = count <= kMaxPixels ? std::malloc(static_cast<size_t>(count) * 4) : nullptr;
    if (block == nullptr) {
      std::printf("malloc error\n");
      png_destroy_read_struct(&png, &info, nullptr);
      return false;
    }
    allocated = static_cast<unsigned char*>(block);
  }
  unsigned char* const target = allocated != nullptr ? allocated : pixels;

  // The transforms from here on bring the possible colour types and depths to 8-bit RGBA. A 1-bit
  // grey row of 10 pixels takes 2 bytes in the file and 40 afterwards.
  if (bit_depth == 16) png_set_strip_16(png);
  if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_RGB ||
      color_type == PNG_COLOR_TYPE_PALETTE) {
    // Pictures without alpha of their own get an opaque fourth byte.
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  }
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
  }
  // Has to come before png_read_update_info(), which fixes the row layout. The result is 1 for a
  // plain picture and 7 for an interlaced one.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The rows below are spaced exactly this far apart; a longer one would overwrite its neighbour
  // or run past the buffer.
  if (png_get_rowbytes(png, info) != size_t{w} * 4) png_error(png, "unexpected row size");

  // Row k of the file becomes row h - 1 - k of the buffer.
  const size_t stride = size_t{w} * 4;
  // With interlacing, each pass adds pixels to rows partly filled by earlier passes, so the same
  // row must get the same address every time. With h = 3, file row 0 goes to buffer row 2, which
  // gives the bottom-up order OpenGL expects.
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 k = 0; k < h; ++k) {
      png_read_row(png, target + static_cast<size_t>(h - 1 - k) * stride, nullptr);
    }
  }
  // Reads on to the end of the file, so damage after the pixels also fails the call and frees the
  // block.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);

  // The outputs are written only once decoding has succeeded; on failure the caller's size and
  // pointer are unchanged.
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  pixels = target;
  return true;
}

bool read_png_source(ByteSource& source, const char* name, int& width, int& height,
                     GLenum& internal_format, GLenum& pixel_format, unsigned char*& pixels) {
  internal_format = GL_RGBA;
  pixel_format = GL_RGBA;
  unsigned char signature[4];
  if (!source.read(signature, 4) || png_sig_cmp(signature, 0, 4) != 0) {
    std::printf("%s is not a correct PNG file!\n", name);
    return false;
  }
  return decode_png(source, name, width, height, pixels);
}

// ---------------------------------------------------------------------------------------------
// BMP and TGA

// Allocates or checks the caller's buffer, then reads the pixel bytes in one piece.
bool read_pixels(ByteSource& source, const char* kind, int file_width, int file_height,
                 int bytes_per_pixel, int& width, int& height, unsigned char*& pixels) {
  // The callers have run plausible() first, so the product is at most 2^28 * 4 bytes and cannot
  // overflow a 64-bit size_t.
  const size_t size = static_cast<size_t>(file_width) * static_cast<size_t>(file_height) *
                      static_cast<size_t>(bytes_per_pixel);
  unsigned char* target = pixels;
  if (pixels != nullptr) {
    if (width != file_width || height != file_height) {
      std::printf("%s memory allocation mismatch!\n", kind);
      return false;
    }
  } else {
    target = static_cast<unsigned char*>(std::malloc(size));
    if (target == nullptr) {
      std::printf("malloc error\n");
      return false;
    }
  }
  if (!source.read(target, size)) {
    // Only reached when the file shrinks while it is read; the size was checked before.
    std::printf("problem reading %s file!\n", kind);
    // Only a block allocated above is freed; a buffer from the caller stays the caller's.
    if (target != pixels) std::free(target);
    return false;
  }
  width = file_width;
  height = file_height;
  pixels = target;
  return true;
}

// Whether width x height pixels fit in what is left of the source and in the pixel limit.
bool plausible(const ByteSource& source, uint64_t w, uint64_t h, uint64_t bytes_per_pixel) {
  // The callers pass sides below 2^31, so w * h fits in 64 bits. The pixel limit is tested before
  // the multiplication by the pixel size, which keeps that product in range too.
  return w > 0 && h > 0 && w * h <= kMaxPixels && w * h * bytes_per_pixel <= source.remaining();
}

bool read_bmp_source(ByteSource& source, const char* name, int& width, int& height,
                     GLenum& internal_format, GLenum& pixel_format, unsigned char*& pixels) {
  internal_format = GL_RGB;
  pixel_format = GL_BGR;
  unsigned char header[54];
  if (!source.read(header, sizeof header) || header[0] != 'B' || header[1] != 'M') {
    std::printf("%s is not a correct BMP file!\n", name);
    return false;
  }
  const int32_t w = static_cast<int32_t>(le32(header + 18));
  const int32_t h = static_cast<int32_t>(le32(header + 22));
  // The sides are read as signed numbers, so a top-down bitmap, which stores its height as a
  // negative number such as -200, is refused here. The test must precede the casts to unsigned.
  if (w <= 0 || h <= 0 ||
      !plausible(source, static_cast<uint64_t>(w), static_cast<uint64_t>(h), 3)) {
    std::printf("%s is not a correct BMP file!\n", name);
    return false;
  }
  return read_pixels(source, "BMP", w, h, 3, width, height, pixels);
}

bool read_tga_source(ByteSource& source, const char* name, int& width, int& height,
                     GLenum& internal_format, GLenum& pixel_format, unsigned char*& pixels) {
  internal_format = GL_RGB;
  pixel_format = GL_RGB;
  unsigned char header[18];
  if (!source.read(header, sizeof header) ||
      (header[16] != 8 && header[16] != 24 && header[16] != 32)) {
    std::printf("%s is not a correct TGA file!\n", name);
    return false;
  }
  // The depth is 8, 24 or 32 at this point, so bits / 8 gives 1, 3 or 4 bytes per pixel.
  const int bits = header[16];
  const int w = le16(header + 12);
  const int h = le16(header + 14);
  // A zero side fails here as well. The sides are 16-bit values, and 65535 x 65535 is well above
  // the pixel limit.
  if (!plausible(source, static_cast<uint64_t>(w), static_cast<uint64_t>(h),
                 static_cast<uint64_t>(bits / 8))) {
    std::printf("%s is not a correct TGA file!\n", name);
    return false;
  }
  if (!read_pixels(source, "TGA", w, h, bits / 8, width, height, pixels)) return false;
  // TGA stores colour as blue, green, red, hence the BGR orders. The formats set at the top remain
  // in place when the call fails earlier.
  switch (bits) {
    case 8:
      internal_format = GL_LUMINANCE;
      pixel_format = GL_LUMINANCE;
      break;
    case 24:
      internal_format = GL_RGB;
      pixel_format = GL_BGR;
      break;
    default:
      internal_format = GL_RGBA;
      pixel_format = GL_BGRA;
      break;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// DDS

bool read_dds_source(ByteSource& source, const char* name, unsigned char*& data, int& width,
                     int& height, int& components, GLenum& compressed_format, int& mipmap_count,
                     size_t& data_size) {
  // Four bytes of magic followed by the 124-byte DDS header; the compressed data starts right
  // after them.
  unsigned char header[128];
  if (!source.read(header, sizeof header) || std::memcmp(header, "DDS ", 4) != 0) {
    std::printf("%s is not a correct DDS file!\n", name);
    return false;
  }
  // The size of the block comes from the file, so a buffer from the caller could not be checked
  // against it.
  if (data != nullptr) {
    std::printf("DDS memory cannot be preallocated!\n");
    return false;
  }
  const uint32_t h = le32(header + 12);
  const uint32_t w = le32(header + 16);
  const uint32_t linear_size = le32(header + 20);
  const uint32_t mipmaps = le32(header + 28);
  // The first level must be in the file; the mipmap chain is read as far as the file goes.
  if (w == 0 || h == 0 || w > INT_MAX || h > INT_MAX || mipmaps > INT_MAX || linear_size == 0 ||
      linear_size > source.remaining()) {
    std::printf("%s is not a correct DDS file!\n", name);
    return false;
  }
  // linear_size covers the first level only. For 256 x 256 DXT1 it is 32768, the full chain takes
  // 43704 and 65536 is asked for, cut down to what the source still holds. dds_levels() later
  // drops levels that do not fit in data_size.
  uint64_t size = linear_size;
  if (mipmaps > 1) size *= 2;
  if (size > source.remaining()) size = source.remaining();
  auto* block = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
  if (block == nullptr) {
    std::printf("malloc error\n");
    return false;
  }
  if (!source.read(block, static_cast<size_t>(size))) {
    std::printf("%s is not a correct DDS file!\n", name);
    std::free(block);
    return false;
  }
  // The four-character code at offset 84 selects the format. Any other code is refused, and the
  // block already read is released.
  if (std::memcmp(header + 84, "DXT1", 4) == 0) {
    compressed_format = GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
  } else if (std::memcmp(header + 84, "DXT3", 4) == 0) {
    compressed_format = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
  } else if (std::memcmp(header + 84, "DXT5", 4) == 0) {
    compressed_format = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
  } else {
    std::printf("Unsupported DDS format!\n");
    std::free(block);
    return false;
  }
  // DXT1 is reported as 3 components even though its GL format above is the RGBA variant.
  components = std::memcmp(header + 84, "DXT1", 4) == 0 ? 3 : 4;
  // The casts cannot overflow, as values above INT_MAX were refused earlier. The sides are not
  // compared with linear_size here; dds_levels() works out the level sizes itself.
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  mipmap_count = static_cast<int>(mipmaps);
  data = block;
  data_size = static_cast<size_t>(size);
  return true;
}

// Runs a reader over a file.
template <typename Reader>
bool with_file(const std::string& path, Reader reader) {
  std::FILE* file = open_for_reading(path.c_str());
  if (file == nullptr) return false;
  ByteSource source(file);
  // A libpng error jump lands inside decode_png(), which returns normally, so the file is closed
  // after a failed decode too.
  const bool ok = reader(source, path.c_str());
  std::fclose(file);
  return ok;
}

}  // namespace

bool read_png(const std::string& path, int& width, int& height, GLenum& internal_format,
              GLenum& pixel_format, unsigned char*& pixels) {
  // Set before the file is opened, so the formats are defined even when opening fails.
  internal_format = GL_RGBA;
  pixel_format = GL_RGBA;
  return with_file(path, [&](ByteSource& s, const char* name) {
    return read_png_source(s, name, width, height, internal_format, pixel_format, pixels);
  });
}

bool read_bmp(const std::string& path, int& width, int& height, GLenum& internal_format,
              GLenum& pixel_format, unsigned char*& pixels) {
  internal_format = GL_RGB;
  pixel_format = GL_BGR;
  return with_file(path, [&](ByteSource& s, const char* name) {
    return read_bmp_source(s, name, width, height, internal_format, pixel_format, pixels);
  });
}

bool read_tga(const std::string& path, int& width, int& height, GLenum& internal_format,
              GLenum& pixel_format, unsigned char*& pixels) {
  // Provisional values, replaced once the pixel depth is known and the pixels have been read.
  internal_format = GL_RGB;
  pixel_format = GL_RGB;
  return with_file(path, [&](ByteSource& s, const char* name) {
    return read_tga_source(s, name, width, height, internal_format, pixel_format, pixels);
  });
}

bool read_dds(const std::string& path, unsigned char*& data, int& width, int& height,
              int& components, GLenum& compressed_format, int& mipmap_count, size_t& data_size) {
  // When the file cannot be opened, none of the outputs is written.
  return with_file(path, [&](ByteSource& s, const char* name) {
    return read_dds_source(s, name, data, width, height, components, compressed_format,
                           mipmap_count, data_size);
  });
}

bool read_png_memory(const unsigned char* bytes, size_t size, const char* name, int& width,
                     int& height, GLenum& internal_format, GLenum& pixel_format,
                     unsigned char*& pixels) {
  // Null bytes count as an empty source whatever size says, so the signature read fails and the
  // call returns false. The name is used only in messages.
  ByteSource source(bytes, bytes != nullptr ? size : 0);
  return read_png_source(source, name, width, height, internal_format, pixel_format, pixels);
}

bool read_bmp_memory(const unsigned char* bytes, size_t size, const char* name, int& width,
                     int& height, GLenum& internal_format, GLenum& pixel_format,
                     unsigned char*& pixels) {
  ByteSource source(bytes, bytes != nullptr ? size : 0);
  return read_bmp_source(source, name, width, height, internal_format, pixel_format, pixels);
}

bool read_tga_memory(const unsigned char* bytes, size_t size, const char* name, int& width,
                     int& height, GLenum& internal_format, GLenum& pixel_format,
                     unsigned char*& pixels) {
  ByteSource source(bytes, bytes != nullptr ? size : 0);
  return read_tga_source(source, name, width, height, internal_format, pixel_format, pixels);
}

bool read_dds_memory(const unsigned char* bytes, size_t size, const char* name,
                     unsigned char*& data, int& width, int& height, int& components,
                     GLenum& compressed_format, int& mipmap_count, size_t& data_size) {
  // The result is a separate malloc block, not a pointer into bytes, so the input can be released
  // after the call.
  ByteSource source(bytes, bytes != nullptr ? size : 0);
  return read_dds_source(source, name, data, width, height, components, compressed_format,
                         mipmap_count, data_size);
}

// ---------------------------------------------------------------------------------------------
// PNG writer

namespace {

// Collects the encoded file in the string that encode_png() registered as the I/O pointer.
void png_write_bytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}

// Passed explicitly because libpng would replace a null flush function with its stdio one, which
// expects a FILE where this writer has a string.
void png_no_flush(png_structp) {}

// The part that runs under the PNG library's error jump: the encoded file goes into `out`.
bool encode_png(std::string* out, int width, int height, const unsigned char* pixels) {
  png_structp png = png_create_write_struct("1.6.21", nullptr, png_quiet_error, png_quiet_warning);
  if (png == nullptr) {
    std::printf("png_create_write_struct failed!\n");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::printf("png_create_info_struct failed!\n");
    return false;
  }
  // Errors raised from here on arrive at this point. The output string may then hold part of a
  // file, which write_png() discards.
  if (setjmp(png_jmpbuf(png))) {
    std::printf("problem writing PNG file!\n");
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // Raised through libpng so that it takes the same clean-up path, which is why it has to follow
  // the setjmp.
  if (pixels == nullptr) png_error(png, "no pixels");
  png_set_write_fn(png, out, png_write_bytes, png_no_flush);
  // libpng rejects a zero width or height here, and also a negative one, which the cast turns into
  // a value above its maximum.
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t stride = static_cast<size_t>(width) * 4;
  // Writes the last buffer row first, the reverse of the flip in decode_png(), so a picture
  // written and read back keeps its row order in memory.
  for (int row = height - 1; row >= 0; --row) {
    png_write_row(png, pixels + static_cast<size_t>(row) * stride);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool write_png(const std::string& path, int width, int height, const unsigned char* pixels,
               NewFileMode mode) {
  std::string encoded;
  // The picture is encoded completely in memory first, so a failed encoding never touches the
  // path.
  if (!encode_png(&encoded, width, height, pixels)) return false;
  const bool written = mode == NewFileMode::kUserUmask ? write_user_output(path, encoded)
                                                       : atomic_write_file(path, encoded, mode);
  if (!written) {
    // Saved at once because the printing below may change errno; it is put back so that the caller
    // sees the cause of the failed write.
    const int why = errno;
    std::printf("File could not be opened\n");
    std::fputs(disk_full_line(path, why).c_str(), stdout);
    errno = why;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

std::vector<DdsLevel> dds_levels(int width, int height, int mipmap_count, GLenum compressed_format,
                                 size_t data_size) {
  std::vector<DdsLevel> levels;
  // Bytes per 4 x 4 block: 8 for DXT1, 16 for the other formats.
  const uint64_t block = compressed_format == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT ? 8 : 16;
  // Partial blocks count as whole ones: 10 x 6 in DXT1 is 3 * 2 blocks, or 48 bytes. The 64-bit
  // arguments keep the + 3 from overflowing for sides near INT_MAX.
  auto level_size = [block](int64_t w, int64_t h) {
    return static_cast<uint64_t>((w + 3) / 4) * static_cast<uint64_t>((h + 3) / 4) * block;
  };
  if (width < 0 || height < 0) return levels;
  // A count of 0 is treated as a single level without a chain. The list stays empty when that
  // level is larger than the data.
  if (mipmap_count == 0) {
    const uint64_t size = level_size(width, height);
    if (width > 0 && height > 0 && size <= data_size) {
      levels.push_back({width, height, 0, static_cast<size_t>(size)});
    }
    return levels;
  }
  uint64_t offset = 0;
  int64_t w = width;
  int64_t h = height;
  for (int i = 0; i < mipmap_count; ++i) {
    // Ends the chain after 1 x 1, however large the count is. An 8 x 2 picture with a count of 10
    // gives 8 x 2, 4 x 1, 2 x 1 and 1 x 1; the side that reaches 0 first is held at 1.
    if (w == 0 && h == 0) break;
    if (w == 0) w = 1;
    if (h == 0) h = 1;
    const uint64_t size = level_size(w, h);
    // A level that is only partly in the data is dropped together with those after it, so each
    // returned range lies within data_size.
    if (offset + size > data_size) break;
    levels.push_back({static_cast<int>(w), static_cast<int>(h), static_cast<size_t>(offset),
                      static_cast<size_t>(size)});
    // Levels lie back to back: for 256 x 256 DXT1 the second starts at 32768 and, being 8192 bytes
    // long, puts the third at 40960.
    offset += size;
    w >>= 1;
    h >>= 1;
  }
  return levels;
}

}  // namespace korvane::render

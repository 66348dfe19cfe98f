/*
 * Turns a PNG, JPEG or PDF floor plan into RGBA pixels, bottom row first, in a malloc block that
 * the caller releases with free. The file name alone selects the decoder; existence and file size
 * are checked before any of them runs. Each path also limits the picture's sides: PNG and JPEG
 * files above the limit are refused, while a PDF page is drawn at a smaller scale. A failure gives
 * false and a message, with no pixels handed over.
 */
#include "render/plan_picture.h"

#include <GL/glew.h>
#include <cairo.h>
#include <jpeglib.h>
#include <poppler.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "render/image.h"

namespace korvane::render {
namespace {

std::string lower_extension(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  // A slash after the last dot means the dot belongs to a directory: "a.b/plan" has no extension,
  // while "a.b/Plan.JPG" gives "jpg".
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return {};
  std::string e = path.substr(dot + 1);
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

std::string message_for(const char* what, const std::string& path) {
  return std::string("Floor plan picture ") + what + ": (" + path + ")\n";
}

// The manager must stay the first member, because jpeg_fail casts libjpeg's pointer to it back to
// the whole struct.
struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg requires that this handler does not return, and its default one ends the process.
// Jumping back to decode_jpeg turns a damaged file into an ordinary failure.
void jpeg_fail(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

void jpeg_silent(j_common_ptr, int) {}

// Decodes into `rgba` (bottom row first); false for a damaged or oversized file (`too_large`
// set for the latter).
bool decode_jpeg(FILE* file, int& width, int& height, unsigned char*& rgba, bool& too_large) {
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  error.manager.emit_message = jpeg_silent;
  // Both pointers change after setjmp, so without volatile their values would be indeterminate
  // after the jump. Starting at null lets the cleanup free them whether or not they were
  // allocated.
  unsigned char* volatile out = nullptr;
  JSAMPLE* volatile row = nullptr;
  // Set before the first libjpeg call that can fail, since jpeg_fail jumps here from any of them.
  if (setjmp(error.jump) != 0) {
    jpeg_destroy_decompress(&info);
    std::free(out);
    std::free(row);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  // The header alone gives the size, so an oversized picture is refused before the decompressor
  // starts or the output is allocated.
  too_large = info.image_width > static_cast<unsigned>(kMaxPlanPictureSide) ||
              info.image_height > static_cast<unsigned>(kMaxPlanPictureSide);
  if (info.image_width == 0 || info.image_height == 0 || too_large) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // Must come after jpeg_read_header, which sets a default, and before decompression starts.
  // Greyscale files are expanded to three components as well.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const int w = static_cast<int>(info.output_width), h = static_cast<int>(info.output_height);
  out = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(w) * h * 4));
  row = static_cast<JSAMPLE*>(std::malloc(static_cast<size_t>(w) * info.output_components));
  if (out == nullptr || row == nullptr || info.output_components != 3) {
    jpeg_destroy_decompress(&info);
    std::free(out);
    std::free(row);
    return false;
  }
  while (info.output_scanline < info.output_height) {
    // Taken before the read, which advances output_scanline.
    const int y = static_cast<int>(info.output_scanline);
    JSAMPROW rows[1] = {row};
    jpeg_read_scanlines(&info, rows, 1);
    // Flips the rows: with h = 3, scanline 0 goes to row 2 and scanline 2 to row 0.
    unsigned char* dst = out + static_cast<size_t>(h - 1 - y) * w * 4;
    for (int x = 0; x < w; ++x) {
      dst[4 * x] = row[3 * x];
      dst[4 * x + 1] = row[3 * x + 1];
      dst[4 * x + 2] = row[3 * x + 2];
      dst[4 * x + 3] = 255;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::free(row);
  // The results are set only here, so a failed decode leaves the caller's values unchanged.
  width = w;
  height = h;
  rgba = out;
  return true;
}

// The first page drawn on white.
bool render_pdf(const std::string& path, int& width, int& height, unsigned char*& rgba,
                std::string& message) {
  std::error_code ec;
  // g_filename_to_uri accepts only absolute paths.
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
  if (uri == nullptr) {
    if (error != nullptr) g_error_free(error);
    message = message_for("cannot be read", path);
    return false;
  }
  PopplerDocument* document = poppler_document_new_from_file(uri, nullptr, &error);
  g_free(uri);
  if (document == nullptr) {
    if (error != nullptr) g_error_free(error);
    message = message_for("is not a readable PDF", path);
    return false;
  }
  PopplerPage* page =
      poppler_document_get_n_pages(document) > 0 ? poppler_document_get_page(document, 0) : nullptr;
  if (page == nullptr) {
    g_object_unref(document);
    message = message_for("has no pages", path);
    return false;
  }
  double pw = 0, ph = 0;  // points
  poppler_page_get_size(page, &pw, &ph);
  // PDF page sizes are in points, 72 to the inch.
  double scale = kPdfPixelsPerInch / 72.0;
  // Written as a negation so that a NaN size is rejected too.
  if (!(pw > 0 && ph > 0)) {
    g_object_unref(page);
    g_object_unref(document);
    message = message_for("has an empty page", path);
    return false;
  }
  // One factor for both sides keeps the proportions. At scale 2 a page of 595 x 842 points becomes
  // 1190 x 1684 pixels; if 1684 exceeded kMaxPdfSide, the scale would drop until the longer side
  // fits.
  scale = std::min(scale, kMaxPdfSide / std::max(pw, ph));
  // Truncation could turn a very narrow side into 0 pixels, hence the minimum of 1.
  const int w = std::max(1, static_cast<int>(pw * scale)),
            h = std::max(1, static_cast<int>(ph * scale));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  // Cairo stores premultiplied colour. On this opaque ground it equals the plain colour, so the
  // copy below needs no division and can set alpha to 255.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, scale, scale);
  poppler_page_render(page, cr);
  cairo_destroy(cr);
  // Cairo requires a flush before the pixels are read directly.
  cairo_surface_flush(surface);
  g_object_unref(page);
  g_object_unref(document);
  bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  unsigned char* out =
      ok ? static_cast<unsigned char*>(std::malloc(static_cast<size_t>(w) * h * 4)) : nullptr;
  if (out != nullptr) {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // The stride is in bytes and may include padding, so source rows are stepped by it and not by
    // w * 4.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y) {
      // Cairo's top row first, native-endian ARGB, on an opaque white ground.
      const auto* src = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
      unsigned char* dst = out + static_cast<size_t>(h - 1 - y) * w * 4;
      for (int x = 0; x < w; ++x) {
        const uint32_t p = src[x];
        // A pixel of 0xff336699 gives the bytes 0x33, 0x66, 0x99.
        dst[4 * x] = static_cast<unsigned char>((p >> 16) & 0xff);
        dst[4 * x + 1] = static_cast<unsigned char>((p >> 8) & 0xff);
        dst[4 * x + 2] = static_cast<unsigned char>(p & 0xff);
        dst[4 * x + 3] = 255;
      }
    }
  }
  // The pixel data belongs to the surface, so this has to wait until the copy is done.
  cairo_surface_destroy(surface);
  if (out == nullptr) {
    message = message_for("cannot be drawn", path);
    return false;
  }
  width = w;
  height = h;
  rgba = out;
  return true;
}

// Whether the PNG header announces a side above kMaxPlanPictureSide: such a picture is refused
// as too large before the decoder allocates anything for it.
bool png_header_too_large(const std::string& path) {
  unsigned char header[24];
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  const bool whole = std::fread(header, 1, sizeof header, file) == sizeof header;
  std::fclose(file);
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // A PNG starts with 8 signature bytes, then a 4-byte chunk length and the chunk type at offset
  // 12; width and height follow at 16 and 20.
  if (!whole || std::memcmp(header, kSignature, 8) != 0 || std::memcmp(header + 12, "IHDR", 4) != 0)
    return false;  // the decoder says what is wrong
  const auto be32 = [&header](int at) {
    // PNG numbers are big-endian: 00 00 04 00 reads as 1024. The bytes are widened to unsigned
    // first, because shifting a promoted int by 24 could overflow.
    return uint32_t{header[at]} << 24 | uint32_t{header[at + 1]} << 16 |
           uint32_t{header[at + 2]} << 8 | uint32_t{header[at + 3]};
  };
  const auto limit = static_cast<uint32_t>(kMaxPlanPictureSide);
  return be32(16) > limit || be32(20) > limit;
}

}  // namespace

// "png" for any name ending in png (as the floor-plan command always took them), "jpeg" for
// .jpg and .jpeg, "pdf" for .pdf; empty otherwise.
std::string kind_of(const std::string& path) {
  // No dot is needed here, so "planPNG" counts as a PNG; a name shorter than three characters is
  // compared whole.
  std::string tail = path.size() >= 3 ? path.substr(path.size() - 3) : path;
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (tail == "png") return "png";
  const std::string e = lower_extension(path);
  if (e == "jpg" || e == "jpeg") return "jpeg";
  if (e == "pdf") return "pdf";
  return {};
}

// Judges the name only and does not touch the disk.
bool plan_picture_name(const std::string& path) {
  return !kind_of(path).empty();
}

bool read_plan_picture(const std::string& path, int& width, int& height, unsigned char*& pixels,
                       std::string& message) {
  // Null also matters to read_png, which allocates a buffer only when it is given none.
  pixels = nullptr;
  width = height = 0;
  const std::string e = kind_of(path);
  if (e.empty()) {
    message = message_for("must be a PNG, a JPEG or a PDF", path);
    return false;
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // The first error is tested before is_regular_file reuses ec.
  if (ec || !std::filesystem::is_regular_file(path, ec)) {
    message = message_for("not found", path);
    return false;
  }
  if (static_cast<long long>(size) > kMaxPlanPictureFile) {
    message = message_for("is too large", path);
    return false;
  }
  if (e == "pdf") return render_pdf(path, width, height, pixels, message);
  if (e == "png") {
    if (png_header_too_large(path)) {
      message = message_for("is too large", path);
      return false;
    }
    GLenum internal_format = 0, pixel_format = 0;
    if (!read_png(path, width, height, internal_format, pixel_format, pixels)) {
      message = message_for("cannot be read", path);
      return false;
    }
    // Checks the decoded size as well, because the header check lets through whatever it cannot
    // read. The pointer is cleared after the free so the caller cannot release it twice.
    if (width > kMaxPlanPictureSide || height > kMaxPlanPictureSide) {
      std::free(pixels);
      pixels = nullptr;
      message = message_for("is too large", path);
      return false;
    }
    return true;
  }
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    message = message_for("cannot be read", path);
    return false;
  }
  bool too_large = false;
  const bool ok = decode_jpeg(file, width, height, pixels, too_large);
  std::fclose(file);
  if (!ok) message = message_for(too_large ? "is too large" : "cannot be read", path);
  return ok;
}

}  // namespace korvane::render

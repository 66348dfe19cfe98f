// Floor-plan pictures: PNG, JPEG and the first page of a PDF, and the files that are refused.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "render/image.h"
#include "render/plan_picture.h"

namespace korvane::render {
namespace {

std::filesystem::path temp_dir() {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("korvane_plan_picture_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

// A w x h JPEG whose left half is black and right half white (top row first in the file).
void write_jpeg(const std::string& path, int w, int h) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(w);
  info.image_height = static_cast<JDIMENSION>(h);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(w) * 3);
  for (int x = 0; x < w; ++x)
    for (int c = 0; c < 3; ++c) row[static_cast<size_t>(x * 3 + c)] = x < w / 2 ? 0 : 255;
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::fclose(file);
}

// A PDF of `pages` pages of 200 x 100 points; the first has a black square of 50 points at its
// top-left corner.
void write_pdf(const std::string& path, int pages) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 200, 100);
  cairo_t* cr = cairo_create(surface);
  for (int i = 0; i < pages; ++i) {
    if (i == 0) {
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_rectangle(cr, 0, 0, 50, 50);
      cairo_fill(cr);
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

const unsigned char* pixel(const unsigned char* p, int w, int x, int y_from_bottom) {
  return p + (static_cast<size_t>(y_from_bottom) * w + x) * 4;
}

TEST(PlanPicture, JpegAndTheFirstPdfPageReadBottomRowFirstLikePng) {
  const auto dir = temp_dir();
  const std::string jpeg = (dir / "plan.JPG").string();
  write_jpeg(jpeg, 64, 32);
  int w = 0, h = 0;
  unsigned char* p = nullptr;
  std::string message;
  ASSERT_TRUE(read_plan_picture(jpeg, w, h, p, message)) << message;
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 32);
  EXPECT_LT(pixel(p, w, 8, 5)[0], 20);
  EXPECT_GT(pixel(p, w, 56, 5)[0], 235);
  EXPECT_EQ(pixel(p, w, 56, 5)[3], 255);
  std::free(p);

  const std::string pdf = (dir / "plan.pdf").string();
  write_pdf(pdf, 2);
  ASSERT_TRUE(read_plan_picture(pdf, w, h, p, message)) << message;
  // 150 pixels per inch: 200 x 100 points give 416 x 208 pixels.
  EXPECT_EQ(w, 416);
  EXPECT_EQ(h, 208);
  // The square at the page's top left is at the top left of the picture (the last rows).
  EXPECT_LT(pixel(p, w, 20, h - 20)[0], 20);
  EXPECT_GT(pixel(p, w, 20, 20)[0], 235);  // bottom left: white ground
  EXPECT_GT(pixel(p, w, w - 20, h - 20)[0], 235);
  std::free(p);

  const std::string png = (dir / "plan.png").string();
  std::vector<unsigned char> rgba(4 * 3 * 4, 90);
  ASSERT_TRUE(write_png(png, 4, 3, rgba.data()));
  ASSERT_TRUE(read_plan_picture(png, w, h, p, message)) << message;
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 3);
  std::free(p);
  std::filesystem::remove_all(dir);
}

TEST(PlanPicture, MissingDamagedForeignAndOversizedFilesAreRefusedWithAMessage) {
  const auto dir = temp_dir();
  const auto text = [&dir](const std::string& name) {
    std::ofstream((dir / name).string()) << "not a picture at all";
    return (dir / name).string();
  };
  const std::string huge = (dir / "huge.jpeg").string();
  write_jpeg(huge, kMaxPlanPictureSide + 1, 2);
  // PNGs: one a pixel wider than the limit, one whose header announces 40000 x 40000 pixels
  // (more than the decoder would ever allocate), and a real picture cut in its pixel data.
  const std::string wide = (dir / "wide.png").string();
  std::vector<unsigned char> row(static_cast<size_t>(kMaxPlanPictureSide + 1) * 2 * 4, 200);
  ASSERT_TRUE(write_png(wide, kMaxPlanPictureSide + 1, 2, row.data()));
  const std::string vast = (dir / "vast.png").string();
  {
    std::string bytes;
    std::ifstream in(wide, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    const unsigned char side[4] = {0x00, 0x00, 0x9c, 0x40};  // 40000, big-endian
    bytes.replace(16, 4, reinterpret_cast<const char*>(side), 4);
    bytes.replace(20, 4, reinterpret_cast<const char*>(side), 4);
    std::ofstream(vast, std::ios::binary) << bytes;
  }
  const std::string truncated = (dir / "truncated.png").string();
  std::vector<unsigned char> noise(64 * 64 * 4);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>(i * 7919 >> 3);
  ASSERT_TRUE(write_png(truncated, 64, 64, noise.data()));
  std::filesystem::resize_file(truncated, std::filesystem::file_size(truncated) / 2);
  // A PDF cut short after its first few hundred bytes.
  const std::string cut = (dir / "cut.pdf").string();
  write_pdf(cut, 1);
  std::filesystem::resize_file(cut, 300);
  struct Case {
    std::string path;
    const char* message;
  } cases[] = {
      {(dir / "none.png").string(), "not found"},
      {text("plan.jpg"), "cannot be read"},
      {text("plan.pdf"), "is not a readable PDF"},
      {text("plan.png"), "cannot be read"},
      {text("plan.bmp"), "must be a PNG, a JPEG or a PDF"},
      {huge, "is too large"},
      {wide, "is too large"},
      {vast, "is too large"},
      {truncated, "cannot be read"},
      {cut, "is not a readable PDF"},
  };
  for (const Case& c : cases) {
    int w = 7, h = 7;
    unsigned char* p = reinterpret_cast<unsigned char*>(&w);
    std::string message;
    EXPECT_FALSE(read_plan_picture(c.path, w, h, p, message)) << c.path;
    EXPECT_EQ(p, nullptr) << c.path;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.path << ": " << message;
    EXPECT_NE(message.find(c.path), std::string::npos) << message;
  }
  EXPECT_TRUE(plan_picture_name("level 1.Jpeg"));
  EXPECT_TRUE(plan_picture_name("apng"));
  EXPECT_FALSE(plan_picture_name("plan.tif"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvane::render

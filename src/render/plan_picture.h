// Floor-plan pictures: a PNG, a JPEG or the first page of a PDF, read into RGBA pixels.
#pragma once

#include <cstddef>
#include <string>

namespace korvane::render {

// The largest picture taken, in pixels along a side, and the largest file, in bytes.
inline constexpr int kMaxPlanPictureSide = 8192;
inline constexpr long long kMaxPlanPictureFile = 256LL * 1024 * 1024;
// The first page of a PDF is drawn at this many pixels per inch, its longer side at most
// kMaxPdfSide pixels.
inline constexpr double kPdfPixelsPerInch = 150.0;
inline constexpr int kMaxPdfSide = 4096;

// Whether the name ends in "png", ".jpg", ".jpeg" or ".pdf" (any case).
bool plan_picture_name(const std::string& path);

// Reads the picture into `pixels` (width x height RGBA, bottom row first, allocated with
// malloc; the caller frees it). False with a message ("Floor plan picture ...: (path)\n") when
// the file is missing, of another kind, damaged, empty, too large, or a PDF without pages.
bool read_plan_picture(const std::string& path, int& width, int& height, unsigned char*& pixels,
                       std::string& message);

}  // namespace korvane::render

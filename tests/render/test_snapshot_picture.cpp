// The snapshot picture: the map seen from the picture camera, drawn off screen at 108 x 108.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "render/gl_test_context.h"
#include "render/image.h"
#include "render/render_test_util.h"
#include "render/snapshot_picture.h"

namespace korvane::render {
namespace {

using test::GLTest;

Snapshot area(double dx, double dy) {
  Snapshot s;
  s.numx = 4;
  s.numy = 2;
  s.rx_area_dimension[0] = dx;
  s.rx_area_dimension[1] = dy;
  s.rx_area_translation = {-3, 5, 1.2};
  s.min_db = 40;
  s.max_db = 120;
  s.update_derived();
  return s;
}

TEST(SnapshotPictureCameraTest, TopViewHoldsTheWholeArea) {
  const Snapshot s = area(12, 6);
  const PictureCamera c = top_view_camera(s);
  EXPECT_DOUBLE_EQ(c.centre.x, 3.0);
  EXPECT_DOUBLE_EQ(c.centre.y, 8.0);
  EXPECT_GT(c.eye.z, c.centre.z);
  const ViewMatrices m = picture_matrices(c, s, 0.0, 3.0);
  // Every corner of the area lies inside the view and the depth range.
  for (double x : {-3.0, 9.0}) {
    for (double y : {5.0, 11.0}) {
      const Vector4f p = multiply_vector(
          m.view_projection, {static_cast<float>(x), static_cast<float>(y), 1.2f, 1.0f});
      EXPECT_LE(std::fabs(p.x / p.w), 1.0f) << x << ", " << y;
      EXPECT_LE(std::fabs(p.y / p.w), 1.0f) << x << ", " << y;
      EXPECT_LE(std::fabs(p.z / p.w), 1.0f) << x << ", " << y;
      // The wide side nearly fills the picture.
      EXPECT_GT(std::fabs(p.x / p.w), 0.9f);
    }
  }
}

class SnapshotPictureTest : public GLTest {};

TEST_F(SnapshotPictureTest, HeadlessPictureShowsTheMapFromAbove) {
  test::TempFolder folder;
  Snapshot s = area(4, 2);
  // Low loss (bright) on the left half, high loss (dark) on the right.
  const std::vector<double> values = {40, 40, 1000, 1000, 40, 40, 1000, 1000};
  const std::string path = folder.path() + "snapshot_1.png";
  std::string error;
  ASSERT_TRUE(write_headless_snapshot_picture(path, s, values, shader_folder(), &error)) << error;
  ASSERT_TRUE(test::test_gl().make_current());
  int width = 0, height = 0;
  GLenum internal_format = 0, pixel_format = 0;
  unsigned char* data = nullptr;
  ASSERT_TRUE(read_png(path, width, height, internal_format, pixel_format, data));
  const std::vector<unsigned char> pixels(data, data + static_cast<size_t>(width) * height * 4);
  free(data);
  ASSERT_EQ(width, 108);
  ASSERT_EQ(height, 108);
  auto at = [&](int x, int y) { return &pixels[4 * (static_cast<size_t>(y) * 108 + x)]; };
  // Left middle bright (white at alpha 200 over transparent black), right middle dark red, the
  // strips outside the 2:1 area transparent.
  EXPECT_GE(at(15, 54)[1], 195);
  EXPECT_EQ(at(15, 54)[3], 200);
  EXPECT_LT(at(92, 54)[1], 20);
  EXPECT_EQ(at(92, 54)[3], 200);
  EXPECT_EQ(at(54, 3)[3], 0);
  EXPECT_EQ(at(54, 104)[3], 0);
}

}  // namespace
}  // namespace korvane::render

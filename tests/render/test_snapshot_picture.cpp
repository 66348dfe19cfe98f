// The snapshot picture: the map seen from the picture camera, drawn off screen at 108 x 108.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "model/scene.h"
#include "model/scene_project.h"
#include "model/wall.h"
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

class SnapshotPictureTest : public GLTest {
 protected:
  // Draws the headless picture of `s` over `values` from above and reads it back.
  std::vector<unsigned char> picture(Snapshot& s, const std::vector<double>& values, Scene* scene) {
    test::TempFolder folder;
    const std::string path = folder.path() + "snapshot_1.png";
    HeadlessPictureSources sources;
    sources.shader_folder = shader_folder();
    sources.resources_folder = std::string(KORVANE_SOURCE_DIR) + "/resources/";
    sources.scene = scene;
    sources.camera = top_view_camera(s);
    std::string error;
    ::testing::internal::CaptureStdout();
    const bool written = write_headless_snapshot_picture(path, s, values, sources, &error);
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(written) << error;
    EXPECT_TRUE(test::test_gl().make_current());
    int width = 0, height = 0;
    GLenum internal_format = 0, pixel_format = 0;
    unsigned char* data = nullptr;
    if (!written || !read_png(path, width, height, internal_format, pixel_format, data)) return {};
    std::vector<unsigned char> pixels(data, data + static_cast<size_t>(width) * height * 4);
    free(data);
    EXPECT_EQ(width, 108);
    EXPECT_EQ(height, 108);
    return pixels;
  }
  static const unsigned char* at(const std::vector<unsigned char>& pixels, int x, int y) {
    return &pixels[4 * (static_cast<size_t>(y) * 108 + x)];
  }
};

// Low loss (bright) on the left half, high loss (dark) on the right.
const std::vector<double> kHalves = {40, 40, 1000, 1000, 40, 40, 1000, 1000};

TEST_F(SnapshotPictureTest, HeadlessPictureShowsTheMapFromAbove) {
  Snapshot s = area(4, 2);
  const std::vector<unsigned char> pixels = picture(s, kHalves, nullptr);
  ASSERT_EQ(pixels.size(), 108u * 108u * 4u);
  // Left middle bright (white at alpha 200 over transparent black), right middle dark red, the
  // strips outside the 2:1 area transparent.
  EXPECT_GE(at(pixels, 15, 54)[1], 195);
  EXPECT_EQ(at(pixels, 15, 54)[3], 200);
  EXPECT_LT(at(pixels, 92, 54)[1], 20);
  EXPECT_EQ(at(pixels, 92, 54)[3], 200);
  EXPECT_EQ(at(pixels, 54, 3)[3], 0);
  EXPECT_EQ(at(pixels, 54, 104)[3], 0);
}

TEST_F(SnapshotPictureTest, PictureShowsTheBuildingWithTheMapOverIt) {
  Snapshot s = area(4, 2);
  SceneProject project;
  Scene scene(&project);
  // A wall across the bright half of the map and beyond it to the south, standing through the
  // receiver plane, seen from above; the antennas stand far outside the view.
  const uint32_t i = scene.add_wall();
  Wall* w = scene.wall_at(i);
  w->dimension = {0.4, 2.5, 3.0};
  w->translation = {-2.4, 3.5, 0.0};
  w->update_transform();
  w->tessellate();
  w->update_bounds();
  scene.set_object_translation(0, 50, 50, 1);
  scene.set_object_translation(1, 60, 50, 1);
  scene.update_bounds();
  const std::vector<unsigned char> plain = picture(s, kHalves, nullptr);
  const std::vector<unsigned char> pixels = picture(s, kHalves, &scene);
  ASSERT_EQ(pixels.size(), 108u * 108u * 4u);
  ASSERT_EQ(plain.size(), pixels.size());
  // The wall (x -2.4 .. -2.0, y 3.5 .. 6.0: its top at picture columns 14 .. 25, rows below
  // 54) outside the map: opaque grey where the plain picture is transparent.
  const unsigned char* wall = at(pixels, 20, 20);
  EXPECT_EQ(at(plain, 20, 20)[3], 0);
  EXPECT_EQ(wall[3], 255);
  EXPECT_LE(std::abs(wall[0] - wall[2]), 30) << "grey, not a palette colour";
  // Under the map the wall makes the picture opaque and leaves the map's colour nearly as it
  // was; away from it the map is unchanged, and the strip to the north stays transparent.
  EXPECT_EQ(at(pixels, 20, 40)[3], 255);
  EXPECT_EQ(at(plain, 20, 40)[3], 200);
  EXPECT_NEAR(at(pixels, 20, 40)[1], at(plain, 20, 40)[1], 40);
  for (int c = 0; c < 4; ++c) {
    EXPECT_NEAR(at(pixels, 92, 60)[c], at(plain, 92, 60)[c], 2) << c;
    EXPECT_NEAR(at(pixels, 60, 60)[c], at(plain, 60, 60)[c], 2) << c;
  }
  EXPECT_EQ(at(pixels, 54, 104)[3], 0);
}

}  // namespace
}  // namespace korvane::render

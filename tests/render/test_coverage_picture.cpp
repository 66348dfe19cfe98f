// The planner's coverage picture: cells in the map's palette, points without
// signal in their own colour, the wall outline and the transmitter over the
// map, the legend's no-signal key, a floor plan under the map; the cut of the
// sample building's walls; the scale bar's length.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "model/scene.h"
#include "model/scene_project.h"
#include "render/coverage_picture.h"

namespace korvane::render {
namespace {

using Rgb = std::array<int, 3>;

// A 4 x 2 grid over an 8 m x 4 m area: 240-pixel cells, the map 960 x 480.
class CoveragePictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    picture_.loss = &loss_;
    picture_.numx = 4;
    picture_.numy = 2;
    picture_.area_width = 8;
    picture_.area_height = 4;
    picture_.range = signal_range(40, 100);
    picture_.caption = {"line one", "line two"};
  }
  void draw() {
    std::string error;
    ASSERT_TRUE(draw_coverage_picture(picture_, &rgba_, &width_, &height_, &error)) << error;
    left_ = (width_ - 960) / 2;
    top_ = 16 + 2 * 19 + 6;
  }
  // The pixel at x, y from the top left.
  Rgb at(int x, int y) const {
    const size_t i = (static_cast<size_t>(height_ - 1 - y) * width_ + x) * 4;
    return {rgba_[i], rgba_[i + 1], rgba_[i + 2]};
  }
  // The centre of grid cell (j, i), row 0 at the bottom (south).
  Rgb cell(int j, int i) const { return at(left_ + j * 240 + 120, top_ + (1 - i) * 240 + 120); }
  static Rgb entry(double db, const SignalRange& range) {
    const auto& c = signal_palette()[palette_entry(db, range)];
    return {c[0], c[1], c[2]};
  }

  // Row 0 (south): 40, 60, 80 dB and no signal; row 1 (north): 100 dB, NaN, 50, 70.
  std::vector<double> loss_{40, 60, 80, 1000, 100, NAN, 50, 70};
  CoveragePicture picture_;
  std::vector<unsigned char> rgba_;
  int width_ = 0, height_ = 0, left_ = 0, top_ = 0;
};

TEST_F(CoveragePictureTest, CellsNorthUpWithNoSignalInItsOwnColour) {
  draw();
  EXPECT_EQ(width_, 992);
  const Rgb none{kNoSignalColour[0], kNoSignalColour[1], kNoSignalColour[2]};
  for (int k = 0; k < 8; ++k) {
    const double v = loss_[static_cast<size_t>(k)];
    const Rgb want = std::isnan(v) || v >= 1000 ? none : entry(v, picture_.range);
    EXPECT_EQ(cell(k % 4, k / 4), want) << "point " << k << " (" << v << " dB)";
  }
  // No palette entry looks like a point without signal.
  for (const auto& c : signal_palette()) {
    EXPECT_FALSE(c[0] == none[0] && c[1] == none[1] && c[2] == none[2]);
  }
  // The legend names it: its key sits right of the 16 swatches, below the map.
  bool key = false;
  for (int y = top_ + 480; y < height_ && !key; ++y) {
    for (int x = width_ - 140; x < width_ && !key; ++x) key = at(x, y) == none;
  }
  EXPECT_TRUE(key);
}

TEST_F(CoveragePictureTest, WallsAndTransmitterOverTheMap) {
  // A wall along x = 3 m (inside cell column 1) and glass along y = 3 m; the transmitter at
  // (7, 1) m, the centre of cell (3, 0).
  picture_.walls = {{3, 0, 3, 4, false}, {0, 3, 2, 3, true}};
  picture_.has_transmitter = true;
  picture_.transmitter = {7, 1, 1.5};
  draw();
  const Rgb wall = at(left_ + 360, top_ + 300);
  EXPECT_LT(std::max({wall[0], wall[1], wall[2]}), 60) << wall[0] << "," << wall[1];
  const Rgb glass = at(left_ + 60, top_ + 120);
  EXPECT_GT(glass[2], glass[0] + 100) << glass[0] << "," << glass[1] << "," << glass[2];
  EXPECT_EQ(at(left_ + 840, top_ + 360), (Rgb{0, 0, 0}));  // the marker's centre dot
  // Away from both, the cell keeps its colour.
  EXPECT_EQ(at(left_ + 300, top_ + 440), entry(60, picture_.range));
}

TEST_F(CoveragePictureTest, FloorPlanShowsThroughTheMap) {
  Underlay plan;
  plan.width = plan.height = 2;
  plan.rgba.assign(16, 0);
  for (int p = 0; p < 4; ++p) {
    plan.rgba[4 * p + 2] = 255;  // blue, opaque
    plan.rgba[4 * p + 3] = 255;
  }
  plan.origin = {0, 0, 0};
  plan.right = {8, 0, 0};
  plan.up = {0, 4, 0};
  picture_.underlay = &plan;
  draw();
  const Rgb under = entry(40, picture_.range);
  const Rgb got = cell(0, 0);
  for (int k = 0; k < 3; ++k) {
    const double want = 0.6 * under[k] + 0.4 * (k == 2 ? 255 : 0);
    EXPECT_NEAR(got[k], want, 2) << "channel " << k;
  }
}

TEST_F(CoveragePictureTest, RefusesAGridThatDoesNotMatchItsValues) {
  picture_.numx = 5;
  std::string error;
  EXPECT_FALSE(draw_coverage_picture(picture_, &rgba_, &width_, &height_, &error));
  EXPECT_FALSE(error.empty());
}

TEST(FloorCut, TheSampleBuildingAtTheReceiverHeight) {
  SceneProject model;
  model.architecture = std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/sample_office.xml";
  Scene scene(&model);
  ASSERT_TRUE(scene.read_status().ok());
  const std::vector<CutSegment> cut = floor_cut(scene, 1.0);
  ASSERT_GT(cut.size(), 20u);
  bool glass = false;
  for (const CutSegment& s : cut) {
    for (const auto& [x, y] : {std::pair{s.x0, s.y0}, std::pair{s.x1, s.y1}}) {
      EXPECT_GE(x, scene.bounds_min.x - 1e-3);
      EXPECT_LE(x, scene.bounds_max.x + 1e-3);
      EXPECT_GE(y, scene.bounds_min.y - 1e-3);
      EXPECT_LE(y, scene.bounds_max.y + 1e-3);
    }
    glass = glass || s.glass;
  }
  EXPECT_TRUE(glass);
  EXPECT_TRUE(floor_cut(scene, scene.bounds_max.z + 1).empty());
}

TEST(ScaleBar, OneTwoOrFiveTimesAPowerOfTen) {
  struct Case {
    double at_most, length;
  };
  for (const Case& c : {Case{0.7, 0.5}, Case{1, 1}, Case{3.9, 2}, Case{7.4, 5}, Case{23, 20},
                        Case{0.012, 0.01}, Case{50, 50}}) {
    EXPECT_DOUBLE_EQ(scale_bar_length(c.at_most), c.length) << c.at_most;
  }
}

}  // namespace
}  // namespace korvane::render

// The counted region of a network design: points surrounded by walls count,
// a door in line does not open a room to the outside, the margin around the
// building and a courtyard open on one side do not count.
#include <gtest/gtest.h>

#include <vector>

#include "calculation/building_region.h"

namespace korvane {
namespace {

using render::CutSegment;

// A 1 m grid over (-2, -2) to (12, 12).
CalcSettings grid() {
  CalcSettings s;
  s.ppm = 1;
  s.rx_dimension[0] = s.rx_dimension[1] = 14;
  s.rx_translation = {-2, -2, 1};
  s.rx_area_transform = Matrix4d::translation(s.rx_translation);
  s.rx_area_min = s.rx_translation;
  s.update_grid_counts();
  return s;
}

bool counted_at(const std::vector<uint8_t>& region, const CalcSettings& s, double x, double y) {
  for (int32_t i = 0; i < s.num; ++i) {
    const Vector3d p = s.grid_point(i);
    if (std::abs(p.x - x) < 0.01 && std::abs(p.y - y) < 0.01) return region[i] != 0;
  }
  ADD_FAILURE() << "no grid point at " << x << ", " << y;
  return false;
}

TEST(BuildingRegion, InsideTheWallsCountsOutsideDoesNot) {
  const CalcSettings s = grid();
  ASSERT_EQ(s.num, 14 * 14);
  // A 10 x 10 m building with a 1 m door in its south wall and an inner wall. (Within about
  // a door width of the doorway the outside shows through it; the scene form closes doors
  // with the cut above them.)
  const std::vector<CutSegment> walls = {
      {0, 0, 4, 0, false},    {5, 0, 10, 0, false}, {10, 0, 10, 10, false},
      {10, 10, 0, 10, false}, {0, 10, 0, 0, true},  {5, 0, 5, 10, false},
  };
  const std::vector<uint8_t> region = building_region(walls, s);
  struct Case {
    double x, y;
    bool counted;
  };
  for (const Case& c : {Case{2.5, 5.5, true}, Case{7.5, 2.5, true}, Case{4.5, 1.5, true},
                        Case{4.5, 2.5, true}, Case{9.5, 9.5, true}, Case{-1.5, 5.5, false},
                        Case{11.5, 11.5, false}, Case{4.5, -1.5, false}}) {
    EXPECT_EQ(counted_at(region, s, c.x, c.y), c.counted) << c.x << ", " << c.y;
  }
}

TEST(BuildingRegion, ACourtyardOpenToOneSideIsOutside) {
  const CalcSettings s = grid();
  // A U-shaped building: wings west and east, joined in the south; the court opens north.
  const std::vector<CutSegment> walls = {
      {0, 0, 10, 0, false}, {10, 0, 10, 10, false}, {10, 10, 7, 10, false}, {7, 10, 7, 3, false},
      {7, 3, 3, 3, false},  {3, 3, 3, 10, false},   {3, 10, 0, 10, false},  {0, 10, 0, 0, false},
  };
  const std::vector<uint8_t> region = building_region(walls, s);
  EXPECT_TRUE(counted_at(region, s, 1.5, 6.5));
  EXPECT_TRUE(counted_at(region, s, 5.5, 1.5));
  EXPECT_FALSE(counted_at(region, s, 5.5, 8.5));  // the court's open end
  EXPECT_FALSE(counted_at(region, s, 5.5, 11.5));
  // No walls at all: nothing counts.
  const std::vector<uint8_t> none = building_region(std::vector<CutSegment>{}, s);
  for (uint8_t c : none) EXPECT_EQ(c, 0);
}

}  // namespace
}  // namespace korvane

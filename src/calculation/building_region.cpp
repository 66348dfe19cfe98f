#include "calculation/building_region.h"

#include <cmath>
#include <numbers>

namespace korvane {

std::vector<uint8_t> building_region(const std::vector<render::CutSegment>& walls,
                                     const CalcSettings& s) {
  constexpr int kDirections = 16, kNeeded = 13;
  double dx[kDirections], dy[kDirections];
  for (int k = 0; k < kDirections; ++k) {
    // Off the axes by a little, so rays never run along a wall.
    const double a = (k + 0.37) * 2 * std::numbers::pi / kDirections;
    dx[k] = std::cos(a);
    dy[k] = std::sin(a);
  }
  std::vector<uint8_t> out(static_cast<size_t>(std::max(0, s.num)), 0);
  for (int32_t i = 0; i < s.num; ++i) {
    const Vector3d p = s.grid_point(i);
    int enclosed = 0;
    for (int k = 0; k < kDirections && enclosed + (kDirections - k) >= kNeeded; ++k) {
      for (const render::CutSegment& w : walls) {
        // Ray p + t d (t > 0) against the segment a + u (b - a), u in [0, 1].
        const double ex = w.x1 - w.x0, ey = w.y1 - w.y0;
        const double den = dx[k] * ey - dy[k] * ex;
        if (den == 0) continue;
        const double qx = w.x0 - p.x, qy = w.y0 - p.y;
        const double t = (qx * ey - qy * ex) / den;
        const double u = (qx * dy[k] - qy * dx[k]) / den;
        if (t > 0 && u >= 0 && u <= 1) {
          ++enclosed;
          break;
        }
      }
    }
    out[static_cast<size_t>(i)] = enclosed >= kNeeded;
  }
  return out;
}

std::vector<uint8_t> building_region(const Scene& scene, const CalcSettings& s) {
  // The outline at the plane's height has gaps where windows and doors are;
  // cuts below and above it close most (sills under windows, lintels over
  // doors), so the walls of the whole storey around the plane enclose it.
  std::vector<render::CutSegment> walls;
  for (const double dz : {0.0, -0.6, -0.3, 0.5, 1.0, 1.3}) {
    const std::vector<render::CutSegment> cut = render::floor_cut(scene, s.rx_area_min.z + dz);
    walls.insert(walls.end(), cut.begin(), cut.end());
  }
  return building_region(walls, s);
}

}  // namespace korvane

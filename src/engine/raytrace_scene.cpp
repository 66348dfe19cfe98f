/*
 * Turns a scene's walls into the world-space data the image method reads. Both public functions
 * walk the scene in index order, skip null entries and take a wall's eight corners from the same
 * helper, so the surface list and the bounds describe the same boxes.
 */
#include "engine/raytrace_scene.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "model/wall.h"

namespace korvane {

namespace {

std::array<Vector3d, 8> box_corners(const Box& b) {
  std::array<Vector3d, 8> c;
  // Bits 0, 1 and 2 of i choose the three corner arguments, so i = 5 gives local_corner(1, 0, 1).
  for (int i = 0; i < 8; ++i)
    c[static_cast<size_t>(i)] =
        b.transform.transform_point(b.local_corner(i & 1, (i >> 1) & 1, (i >> 2) & 1));
  return c;
}

}  // namespace

VisSurfaces vis_surfaces_from_scene(const Scene& scene,
                                    const std::function<int32_t(int32_t)>& medium_of) {
  VisSurfaces out;
  std::vector<Vector3d> tri;
  for (uint32_t i = 0; i < scene.size(); ++i) {
    const Wall* w = scene.wall_at(i);
    if (w == nullptr) continue;
    out.add_wall(box_corners(*w), medium_of ? medium_of(w->material) : 0, w->dimension.y);
    for (size_t s = 0; s < w->surface_count(); ++s) {
      // Negative or too large indices are clamped to the wall's points. A range that ends up
      // empty, such as first 6 and end 4, still reaches add_surface, with no points.
      const auto first = static_cast<size_t>(std::max(w->surface_first[s], 0));
      const size_t end =
          std::min(static_cast<size_t>(std::max(w->surface_end[s], 0)), w->points.size());
      tri.clear();
      for (size_t k = first; k < end; ++k)
        tri.push_back(w->transform.transform_point(w->points[k]));
      out.add_surface(tri);
    }
  }
  return out;
}

void wall_bounds(const Scene& scene, Vector3d* min_out, Vector3d* max_out) {
  const double big = std::numeric_limits<double>::max();
  Vector3d lo{big, big, big}, hi{-big, -big, -big};
  bool any = false;
  for (uint32_t i = 0; i < scene.size(); ++i) {
    const Wall* w = scene.wall_at(i);
    if (w == nullptr) continue;
    for (const Vector3d& c : box_corners(*w)) {
      lo = min(lo, c);
      hi = max(hi, c);
    }
    any = true;
  }
  *min_out = any ? lo : Vector3d{};
  *max_out = any ? hi : Vector3d{};
}

}  // namespace korvane

/*
 * Turns a scene into the inputs the tracers read. vis_surfaces_from_scene takes the walls in scene
 * order and moves their points to world coordinates, while wall_bounds makes its own pass over
 * them for the bounding box. trace_inputs calls both, then widens the box to hold the transmitter.
 */
#include "engine/trace_inputs.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "model/materials.h"
#include "model/wall.h"

namespace korvane {

namespace {

std::array<Vector3d, 8> box_corners(const Box& b) {
  std::array<Vector3d, 8> c;
  // Bits 0, 1 and 2 of i become the three corner arguments: i = 5 gives (1, 0, 1).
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
      // Negative bounds become 0 and the end stops at the last point. An empty or reversed range
      // gives no points, yet the surface is still added and takes its index.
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
  // The box starts inside out so that the first corner replaces both ends.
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

int32_t medium_index(const MaterialCatalogue& catalogue, int32_t code) {
  const Material* m = catalogue.material_at(code);
  return m ? m->index : 0;
}

TraceInputs trace_inputs(const Scene& scene, const MaterialCatalogue& catalogue,
                         const CalcSettings& settings, const MediumTable& media) {
  TraceInputs in;
  in.settings = &settings;
  const int32_t count = media.count();
  in.surfaces = vis_surfaces_from_scene(scene, [&catalogue, count](int32_t code) {
    const int32_t m = medium_index(catalogue, code);
    // Only indices past the table fall back to 0; a negative one, as for a conductor, passes
    // through.
    return m < count ? m : 0;
  });
  wall_bounds(scene, &in.scene_min, &in.scene_max);
  // With no walls the box starts as the origin alone, so it then spans the origin and the
  // transmitter.
  in.scene_min = min(in.scene_min, settings.tx_position);
  in.scene_max = max(in.scene_max, settings.tx_position);
  in.tables = media;
  in.antennas = AntennaPair::from_settings(settings);
  return in;
}

}  // namespace korvane

/*
 * Packs wall triangles into one vertex array, six floats per vertex, with wall and surface records
 * that point into it. A surface joins the wall added last, so add_wall comes before its
 * add_surface calls.
 */
#include "engine/surfaces.h"

#include "engine/raytrace_ids.h"

namespace korvane {

void VisSurfaces::add_wall(const std::array<Vector3d, 8>& corners, int32_t medium,
                           double thickness) {
  VisWall w;
  w.thickness = thickness;
  w.first = static_cast<uint32_t>(vertices.size() / 6);
  w.corners = corners;
  w.medium = medium;
  walls.push_back(w);
}

void VisSurfaces::add_surface(std::span<const Vector3d> triangles) {
  if (walls.empty()) return;
  VisWall& wall = walls.back();
  VisSurface s;
  s.first = static_cast<uint32_t>(vertices.size() / 6);
  // Leftover points that make no full triangle are dropped: 8 points give 6.
  s.count = static_cast<uint32_t>(triangles.size() / 3 * 3);
  s.wall = static_cast<uint32_t>(walls.size() - 1);
  s.side = 0;
  // A wall's surfaces sit together at the end of the list, so its third one counts back to 2.
  for (auto it = surfaces.rbegin(); it != surfaces.rend() && it->wall == s.wall; ++it) ++s.side;
  const uint32_t index = count();
  const auto rgb = id_color(index);
  for (size_t i = 0; i < s.count; ++i) {
    const Vector3d& v = triangles[i];
    vertices.insert(vertices.end(),
                    {static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z),
                     rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f});
  }
  for (size_t i = 0; i + 2 < s.count; i += 3) {
    const Vector3d n = (triangles[i + 1] - triangles[i]).cross(triangles[i + 2] - triangles[i]);
    // The squared cross product is four times the squared area, so triangles up to 5e-13 in area
    // are passed over.
    if (n.dot(n) > 1e-24) {
      s.point = triangles[i];
      s.normal = n.normalized();
      break;
    }
  }
  surfaces.push_back(s);
  wall.count = static_cast<uint32_t>(vertices.size() / 6) - wall.first;
}

uint32_t VisSurfaces::bins() const {
  return surface_bins(count());
}

}  // namespace korvane

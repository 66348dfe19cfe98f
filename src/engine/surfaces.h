// The surface list the tracers share: every tessellated surface of the
// scene's wall objects, in scene order, as one vertex array with ID colours,
// plus the per-surface planes and the per-wall boxes used for view culling.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "model/geometry.h"

namespace korvane {

struct VisSurface {
  uint32_t first = 0, count = 0;  // vertices in the buffer
  Vector3d point;                 // first vertex of the first non-degenerate triangle
  Vector3d normal;                // that triangle's unit normal
  uint32_t side = 0;              // position within its wall (0, 1: the major faces)
  uint32_t wall = 0;              // index into walls
};

struct VisWall {
  uint32_t first = 0, count = 0;      // vertices in the buffer
  std::array<Vector3d, 8> corners{};  // world corners of the wall's box
  int32_t medium = 0;                 // material table index, -1 for a conductor
  double thickness = 0;               // metres between the two major faces
};

class VisSurfaces {
 public:
  // Starts the next wall object.
  void add_wall(const std::array<Vector3d, 8>& corners, int32_t medium, double thickness = 0);
  // Adds a surface of the current wall from its triangles (world positions,
  // three per triangle). A surface without a non-degenerate triangle still
  // takes its index (and is never drawn as a plane that matters).
  void add_surface(std::span<const Vector3d> triangles);

  uint32_t count() const { return static_cast<uint32_t>(surfaces.size()); }
  // Smallest power of two at least count(); 1 for an empty list.
  uint32_t bins() const;

  std::vector<float> vertices;  // x, y, z, r, g, b per vertex
  std::vector<VisWall> walls;
  std::vector<VisSurface> surfaces;
};

}  // namespace korvane

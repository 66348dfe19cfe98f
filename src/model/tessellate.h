// The polygon tessellator of the walls' surfaces (a face with its openings as
// holes), the only place below the GL foundation that uses a GL-family
// library: GLU's tessellator, which needs no context.
#pragma once

#include <cstdint>
#include <vector>

#include "model/geometry.h"

namespace korvane {

// Tessellates one polygon of `contours` (outer contour and holes, positive
// winding rule) lying in the plane with unit `normal`, appending its
// triangles' vertices to `points` and, per vertex, 1 when the edge that starts
// there is a boundary edge of the polygon to `edge_flags`. False (nothing
// appended) when the tessellator cannot be made; a degenerate polygon prints
// "Tessellation Error: %s\n" and appends what the tessellator gave.
bool tessellate_polygon(const Vector3d& normal, const std::vector<std::vector<Vector3d>>& contours,
                        std::vector<Vector3d>& points, std::vector<int32_t>& edge_flags);

}  // namespace korvane

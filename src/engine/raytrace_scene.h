// The image method's surface list from a scene: every wall-family object in
// scene order, each tessellated surface in world coordinates.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/raytrace_surfaces.h"
#include "model/scene.h"

namespace korvane {

// `medium_of` gives the material table index of a material code (0, free
// space, for a code that names no material).
VisSurfaces vis_surfaces_from_scene(const Scene& scene,
                                    const std::function<int32_t(int32_t)>& medium_of);

// Bounding box of every wall-family object's box corners; (0,0,0) twice when
// there is none.
void wall_bounds(const Scene& scene, Vector3d* min_out, Vector3d* max_out);

}  // namespace korvane

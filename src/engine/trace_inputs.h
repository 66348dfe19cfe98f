// What every tracer over the scene's wall surfaces reads, the image method and
// the ray launcher alike: the surface list in world coordinates with each
// surface's medium, the scene's bounding box, the medium table and the two
// antennas, with the run's settings.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/path_field.h"
#include "engine/surfaces.h"
#include "model/materials.h"
#include "model/scene.h"
#include "model/settings.h"

namespace korvane {

class MaterialCatalogue;

struct TraceInputs {
  const CalcSettings* settings = nullptr;
  VisSurfaces surfaces;
  Vector3d scene_min, scene_max;  // bounding box of the scene
  MediumTable tables;             // per-medium constants (entry 0 free space)
  AntennaPair antennas;
};

// `medium_of` gives the material table index of a material code (0, free
// space, for a code that names no material).
VisSurfaces vis_surfaces_from_scene(const Scene& scene,
                                    const std::function<int32_t(int32_t)>& medium_of);

// Bounding box of every wall-family object's box corners; (0,0,0) twice when
// there is none.
void wall_bounds(const Scene& scene, Vector3d* min_out, Vector3d* max_out);

// Material table index of a code: the catalogue position (0, free space, for
// a code that names no material).
int32_t medium_index(const MaterialCatalogue& catalogue, int32_t code);

// Everything a run reads: the scene's surfaces (their media as the
// catalogue's positions, 0 beyond the table), the medium table, the
// settings' antennas and the settings themselves, which must outlive the
// tracer.
TraceInputs trace_inputs(const Scene& scene, const MaterialCatalogue& catalogue,
                         const CalcSettings& settings, const MediumTable& media);

}  // namespace korvane

// The image method's surface list from a scene: every wall-family object in
// scene order, each tessellated surface in world coordinates.
#pragma once

#include <cstdint>
#include <functional>

#include <cstdio>

#include "engine/raytrace.h"
#include "engine/raytrace_surfaces.h"
#include "engine/signal.h"
#include "model/scene.h"

namespace korvane {

class MaterialCatalogue;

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

// Everything a run over a live signal reads: the scene's surfaces, the
// signal's material tables and antennas, and its settings. The signal must
// outlive the tracer.
RaytraceInputs raytrace_inputs(const Scene& scene, const MaterialCatalogue& catalogue,
                               const Signal& signal);
// The signal's field arrays and ray count.
FieldSums field_sums(Signal& signal);

// The tracer's report over its signal (after compute_ray_loss):
// "%li rays, %i reflections and %i refractions in %g s\n",
// "Number of surfaces: %u (%u actual)\n", "Min signal loss: %g dB\n" and
// "Max signal loss: %g dB\n".
void raytrace_report(const Raytrace& tracer, const Signal& signal, FILE* out);
void raytrace_report(const RaytraceCounts& counts, const Signal& signal, FILE* out);

}  // namespace korvane

#pragma once

// The interaction records of a path through the scene's wall surfaces: the
// mirrored source of a reflection and the shifted source of a transmission
// through a wall's two major faces. The image method pushes them as it
// descends through the surfaces it sees; the ray launcher rebuilds them from
// the surfaces a ray met.

#include <cstdint>

#include "engine/path_field.h"
#include "engine/surfaces.h"

namespace korvane {

// The other major face of the wall of major face `surface`, or kNoSurface
// (0xffffff) when it has none.
uint32_t exit_face(const VisSurfaces& surfaces, uint32_t surface);
// Material table index of a surface's wall (-1 for a conductor).
int32_t surface_medium(const VisSurfaces& surfaces, uint32_t surface);
// Whether a medium reflects as a conductor (marked so, or beta above 1000).
bool medium_is_conductor(const MediumTable& tables, int32_t medium);
// Lateral shift factor of a medium: 1 - sqrt(1/2) / sqrt(n^2 - 1/2); 0 for
// free space and for a medium whose index is too small for it.
double medium_shift_factor(const MediumTable& tables, int32_t medium);

// Reflection on `surface` of a wave from `source` (the real source or its
// current image): the source mirrored in the surface's plane, the air side
// towards the source.
Interaction reflection_record(const VisSurfaces& surfaces, const MediumTable& tables,
                              const Vector3d& source, uint32_t surface);
// Transmission entering at `entry` and leaving at `exit`: the source shifted
// along the entry normal by the slab's thickness times the medium's shift
// factor.
Interaction transmission_record(const VisSurfaces& surfaces, const MediumTable& tables,
                                const Vector3d& source, uint32_t entry, uint32_t exit);

}  // namespace korvane

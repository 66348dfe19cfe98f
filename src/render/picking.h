// The identifiers of the picking pass (the off-screen pass that draws every
// object in the colour of its identifier): an object's index in the scene,
// kNoIndex where nothing was drawn (as everywhere an index is returned or
// stored), the shown signal's plane, and the selection overlay's labels from
// kPickOverlayBase upwards.
#pragma once

#include <cstdint>

#include "model/geometry.h"

namespace korvane {

inline constexpr uint32_t kPickSignalPlane = 0xfffffe;
inline constexpr uint32_t kPickOverlayBase = 0x800000;
static_assert(kPickOverlayBase < kPickSignalPlane && kPickSignalPlane < kNoIndex);

}  // namespace korvane

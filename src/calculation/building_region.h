// The part of the receiver plane a network design is judged on: the points
// inside the building's outline at the plane's height. Points outside every
// room (the margin around the building, a courtyard open to one side) are not
// counted and are drawn dimmed.
#pragma once

#include <cstdint>
#include <vector>

#include "model/scene.h"
#include "model/settings.h"
#include "render/coverage_picture.h"

namespace korvane {

// A point counts when walls surround it: a ray in at least 13 of 16
// directions around it meets one of `walls` (a door or window in line leaves a
// direction open, the outdoors leaves half of them or more). One flag per grid
// point (settings' grid counts and placement). The scene's form takes the
// walls of the storey around the plane: cuts from 0.6 m below it to 1.3 m
// above.
std::vector<uint8_t> building_region(const std::vector<render::CutSegment>& walls,
                                     const CalcSettings& settings);
std::vector<uint8_t> building_region(const Scene& scene, const CalcSettings& settings);

}  // namespace korvane

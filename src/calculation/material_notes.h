// What the carrier frequency does to the materials of a building: the lines naming the
// materials whose measured frequency law does not reach the carrier, so that their constants
// are those of the nearer end of the law's range. The settings dialog and korvane-cli show them.
#pragma once

#include <string>
#include <vector>

namespace korvane {

class MaterialCatalogue;
class Scene;

// One line per material used by a wall of `scene` whose law's range does not hold the carrier
// of `wavelength`, e.g. "Brick: constants of 10 GHz"; each material named once, none for a
// scene without walls.
std::vector<std::string> material_range_notes(const Scene& scene,
                                              const MaterialCatalogue& catalogue,
                                              double wavelength);

}  // namespace korvane

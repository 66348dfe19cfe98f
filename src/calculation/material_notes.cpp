/*
 * Gathers the distinct material codes of a scene's walls and lets the catalogue write the notes
 * for them at the given wavelength.
 */
#include "calculation/material_notes.h"

#include <set>

#include "model/materials.h"
#include "model/scene.h"
#include "model/wall.h"

namespace korvane {

std::vector<std::string> material_range_notes(const Scene& scene,
                                              const MaterialCatalogue& catalogue,
                                              double wavelength) {
  std::set<int32_t> codes;
  for (uint32_t i = 0; i < scene.size(); ++i) {
    // An index without a wall gives null and adds no code.
    if (const Wall* w = scene.wall_at(i)) codes.insert(w->material);
  }
  if (codes.empty()) return {};
  return catalogue.range_notes(wavelength, codes);
}

}  // namespace korvane

// Fuzzes the material catalogue reader and the derived per-material arrays.
#include <cstddef>
#include <cstdint>
#include <string>

#include "model/materials.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  MaterialCatalogue catalogue;
  if (!catalogue.load_materials_from_buffer(std::string(reinterpret_cast<const char*>(data), size))
           .ok()) {
    return 0;
  }
  MediumTable w = catalogue.wave_constants(0.1225);
  std::vector<double> f = catalogue.lateral_shift_factors(0.1225);
  // Both derived arrays carry one entry more than the catalogue has materials, so three materials
  // must give four entries in each; any other length traps.
  if (w.count() != f.size() || w.count() != catalogue.material_count() + 1) __builtin_trap();
  // The codes 0, 7, 14 up to 994 are asked for whether or not the catalogue has them, and the
  // answers are dropped.
  for (int32_t code = 0; code < 1000; code += 7) (void)catalogue.attenuation_constant(0.06, code);
  return 0;
}

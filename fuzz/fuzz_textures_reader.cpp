// Fuzzes the texture catalogue reader; an accepted catalogue is written and
// must read back to the same document.
#include <cstddef>
#include <cstdint>
#include <string>

#include "model/textures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  TextureCatalogue catalogue;
  if (!catalogue.load_textures_from_buffer(std::string(reinterpret_cast<const char*>(data), size))
           .ok()) {
    return 0;
  }
  for (int32_t id = -1; id < 34; ++id) (void)catalogue.texture_by_id(id);
  const std::string written = catalogue.to_xml();
  TextureCatalogue again;
  if (!again.load_textures_from_buffer(written).ok()) __builtin_trap();
  if (again.to_xml() != written) __builtin_trap();
  return 0;
}

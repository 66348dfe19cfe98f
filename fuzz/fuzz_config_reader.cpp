// Fuzzes the configuration reader. Whatever it accepts must be written into a
// document it reads again; from the second generation on the document is
// stable (the first read may trim and cut texts).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "persistence/config.h"
#include "persistence/projects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  Config config;
  ReadStatus status =
      load_config_from_buffer(std::string(reinterpret_cast<const char*>(data), size), config);
  if (!status.ok()) return 0;
  const std::string first = config_to_xml(config);
  Config again;
  if (!load_config_from_buffer(first, again).ok()) std::abort();
  const std::string second = config_to_xml(again);
  Config third;
  if (!load_config_from_buffer(second, third).ok()) std::abort();
  if (config_to_xml(third) != second) std::abort();
  // The in-memory operations must hold for whatever was read.
  for (const auto& p : config.history) (void)settings_fingerprint(p->settings());
  if (config.size() >= 2) move_project(config, 0, config.size() - 1);
  (void)unique_new_project_name(config);
  return 0;
}

// What a scene reads from the project it belongs to: the scene file name, the
// four floor-hidden flags and the calculation settings (which the antennas
// write back into). The project record of the persistence layer holds one of
// these; a scene keeps a pointer to it and never owns it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "model/access_points.h"
#include "model/settings.h"

namespace korvane {

struct SceneProject {
  std::string architecture;              // full path of the scene file
  std::array<uint8_t, 4> floor_state{};  // non-zero: that floor is hidden
  CalcSettings settings;                 // transmitter, receivers, method parameters
  bool use_inches = false;               // the configuration's unit choice (sizes snap to it)
  // The access points beside the transmitter and the requirements; a project
  // that has none keeps the default, which its record does not store.
  Network network;

  bool floor_hidden(int32_t floor) const {
    return floor >= 0 && floor <= 3 && floor_state[static_cast<size_t>(floor)] != 0;
  }
};

}  // namespace korvane

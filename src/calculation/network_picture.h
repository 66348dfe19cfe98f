// The pictures of a network design's maps, for korvane-cli plan and the
// window's network view alike: the values of one map kind over the receiver
// grid with its colour scale, legend title and requirement marks, the access
// points by name, the building's walls and the counted region.
#pragma once

#include <string>
#include <vector>

#include "calculation/network.h"
#include "model/access_points.h"
#include "model/scene.h"
#include "model/settings.h"
#include "render/coverage_picture.h"

namespace korvane {

// The map kinds, in the order the window steps through them.
inline constexpr const char* kNetworkMapKinds[] = {"server", "best",  "second", "sinr",
                                                   "rate",   "count", "power",  "loss"};

struct NetworkApGrid {
  AccessPoint ap;
  const std::vector<double>* loss_db = nullptr;    // its path loss per point
  const std::vector<double>* power_dbm = nullptr;  // its received power per point
};

struct NetworkPictureInputs {
  std::vector<NetworkApGrid> aps;  // the enabled access points, in order
  const NetworkMaps* maps = nullptr;
  Requirements requirements;
  const std::vector<uint8_t>* counted = nullptr;
  const CalcSettings* grid = nullptr;  // the receiver grid's placement
  const Scene* scene = nullptr;        // for the walls at the plane's height
  std::string title;                   // the design's name, for the caption
  bool use_inches = false;
};

// Builds the picture of map `kind` (loss and power of access point `which`, or
// of the first when empty) into `*picture`, its values into `*values` (which
// the picture points at). False with a message for an unknown kind or name.
bool network_picture(const std::string& kind, const std::string& which,
                     const NetworkPictureInputs& in, std::vector<double>* values,
                     render::CoveragePicture* picture, std::string* error);

}  // namespace korvane

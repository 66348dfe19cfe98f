/*
 * Turns the combined maps and the per-AP grids into one drawable picture. Bad inputs are refused
 * first, then the frame common to every kind is filled in: area, walls, sites. One branch per kind
 * then sets the values, colour range, legend and marks, and the captions come last. The picture
 * points at the caller's values vector, which therefore has to outlive it.
 */
#include "calculation/network_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/signal.h"
#include "render/signal_map.h"

namespace korvane {

bool network_picture(const std::string& kind, const std::string& which,
                     const NetworkPictureInputs& in, std::vector<double>* values,
                     render::CoveragePicture* picture, std::string* error) {
  // The maps and the grid are dereferenced below without further checks; only the scene may be
  // null, and the picture then has no walls.
  if (in.aps.empty() || in.maps == nullptr || in.grid == nullptr) {
    *error = "no access point to draw";
    return false;
  }
  const NetworkApGrid* one = &in.aps.front();
  // A name is looked up whatever the kind, so an unknown one fails even for maps that draw no
  // single access point. If names repeat, the last match wins.
  if (!which.empty()) {
    one = nullptr;
    for (const NetworkApGrid& a : in.aps) {
      if (a.ap.name == which) one = &a;
    }
    if (one == nullptr) {
      *error = "no access point named " + which;
      return false;
    }
  }
  const CalcSettings& s = *in.grid;
  const NetworkMaps& maps = *in.maps;
  const Requirements& req = in.requirements;
  render::CoveragePicture& p = *picture;
  // Starting from an empty picture keeps marks, categories and captions of an earlier kind from
  // carrying over when the caller reuses the object.
  p = render::CoveragePicture{};
  p.numx = s.numx;
  p.numy = s.numy;
  p.area_x = s.rx_area_min.x;
  p.area_y = s.rx_area_min.y;
  p.area_width = s.rx_dimension[0];
  p.area_height = s.rx_dimension[1];
  if (in.scene != nullptr) p.walls = render::floor_cut(*in.scene, s.rx_area_min.z);
  p.use_inches = in.use_inches;
  p.counted = in.counted;
  for (size_t k = 0; k < in.aps.size(); ++k) {
    // The index k matches the position of the name in the categories of the server map; the
    // single-AP kinds replace this list with one site of index -1.
    p.sites.push_back({in.aps[k].ap.position, in.aps[k].ap.name, static_cast<int32_t>(k)});
  }
  auto rising = [&](const std::vector<double>& v, const std::string& title, double low,
                    double high) {
    *values = v;
    p.scale = render::PictureScale::kRising;
    p.legend_title = title;
    p.range = {low, high};
  };
  const std::string primary = "primary " + std::to_string(static_cast<int>(req.primary_dbm));
  const std::string secondary = "secondary " + std::to_string(static_cast<int>(req.secondary_dbm));
  if (kind == "loss") {
    *values = *one->loss_db;
    // Points without signal are left out of the range. Losses from 40 to 150 dB ask for a range of
    // 40 to 120; if no point has signal, lo never moves and both ends become 0.
    double lo = kNoSignalDb, hi = 0;
    for (const double v : *values) {
      if (v < kNoSignalDb) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    p.range = render::signal_range(lo >= kNoSignalDb ? 0 : lo, std::min(hi, 120.0));
    p.legend_title = "Path loss of " + one->ap.name + " in dB (low loss bright)";
    p.sites = {{one->ap.position, one->ap.name, -1}};
  } else if (kind == "power") {
    rising(*one->power_dbm, "Received power of " + one->ap.name + " in dBm", -100, -20);
    p.marks = {{req.primary_dbm, primary}, {req.secondary_dbm, secondary}};
    p.sites = {{one->ap.position, one->ap.name, -1}};
  } else if (kind == "best") {
    rising(maps.best_dbm, "Best server signal in dBm", -100, -20);
    p.marks = {{req.primary_dbm, primary}};
  } else if (kind == "second") {
    rising(maps.second_dbm, "Second strongest signal in dBm", -100, -20);
    p.marks = {{req.secondary_dbm, secondary}};
  } else if (kind == "sinr") {
    rising(maps.sinr_db, "SINR in dB", -10, 54);
    p.marks = {{req.sinr_db, "required " + std::to_string(static_cast<int>(req.sinr_db))}};
  } else if (kind == "rate") {
    // The scale ends at the MCS 11 rate with two streams on the widest channel in use, and never
    // below 1, so the range cannot be empty.
    double top = 0;
    for (const NetworkApGrid& a : in.aps) {
      top = std::max(top, he_rate_mbps(11, a.ap.channel.width_mhz, 2));
    }
    rising(maps.rate_mbps, "Data rate in Mbit/s (802.11ax)", 0, std::max(top, 1.0));
  } else if (kind == "count") {
    values->resize(maps.aps_above.size());
    // The count alone is 0 both where nothing is heard and where all signals are below primary;
    // the NaN in best_dbm tells the two apart.
    for (size_t i = 0; i < values->size(); ++i) {
      (*values)[i] = std::isnan(maps.best_dbm[i]) ? kNoSignal : maps.aps_above[i];
    }
    p.scale = render::PictureScale::kRising;
    p.legend_title =
        "Access points at or above " + std::to_string(static_cast<int>(req.primary_dbm)) + " dBm";
    // The top is at least 4: two access points give 0 to 4, six give 0 to 6.
    p.range = {0, std::max<double>(4, static_cast<double>(in.aps.size()))};
    p.marks = {{2, "two for roaming"}};
  } else if (kind == "server") {
    values->resize(maps.best_ap.size());
    for (size_t i = 0; i < values->size(); ++i) {
      (*values)[i] = maps.best_ap[i] < 0 ? kNoSignal : maps.best_ap[i];
    }
    p.scale = render::PictureScale::kCategories;
    p.legend_title = "Best server";
    for (const NetworkApGrid& a : in.aps) p.categories.push_back(a.ap.name);
  } else {
    *error = "no map kind " + kind;
    return false;
  }
  p.loss = values;
  char line[320];
  std::snprintf(line, sizeof line,
                "%s over %zu access points, receiver plane at %.2f m, %d x %d points",
                in.title.c_str(), in.aps.size(), s.rx_area_min.z, s.numx, s.numy);
  p.caption.push_back(line);
  std::string list;
  for (const NetworkApGrid& a : in.aps) {
    if (!list.empty()) list += ", ";
    char item[160];
    std::snprintf(item, sizeof item, "%s %s/%d %d MHz %.0f dBm", a.ap.name.c_str(),
                  band_name(a.ap.channel.band), a.ap.channel.number, a.ap.channel.width_mhz,
                  a.ap.power_dbm);
    list += item;
  }
  // A list of over 150 bytes is cut to 147 plus three dots, so the line stays within 150.
  p.caption.push_back(list.size() > 150 ? list.substr(0, 147) + "..." : list);
  return true;
}

}  // namespace korvane

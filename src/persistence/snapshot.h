// Snapshot records: one per accepted calculation result of a project, with the
// settings the calculation ran with, its statistics and its palette range.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>

#include "model/geometry.h"
#include "model/settings.h"

namespace korvane {

inline constexpr size_t kMaxSnapshots = 128;

// What a calculation being run or received records about itself; a new
// snapshot copies every field from here. Filled by calculation control, the
// signal grid and the remote result reader.
struct ResultHeader {
  Method method = Method::kLocal;
  double wavelength = 0.1225;
  double rx_area_dimension[2] = {0, 0};
  Vector3d rx_area_rotation{0, 0, 0};
  Vector3d rx_area_translation{0, 0, 0};
  Matrix4d rx_area_transform{};  // derived: translation matrix of rx_area_translation
  int32_t numx = 0, numy = 0;
  int32_t num = 0;                // derived: numx * numy
  Vector3d rx_area_min{0, 0, 0};  // derived: rx_area_translation
  Vector3d rx_area_max{0, 0, 0};  // derived: translation + (dimension x, y, 0)
  Vector3d tx_position{0, 0, 0}, tx_orientation{0, 0, 0};
  Vector3d rx_position{0, 0, 0}, rx_orientation{0, 0, 0};
  uint8_t isotropic = 1;
  double power = 0.1;  // watts
  int32_t depth = 0;
  uint32_t accumulate = 0;
  uint32_t power_limit = 0;
  int32_t resolution = 0;
  uint32_t surfaces = 0;
  int32_t interactions = 0;
  double ray_time = 0, mwm_time = 0;  // seconds
  double rx_radius = 0, edge_radius = 0;
  int32_t icosahedron_depth = 0, icosahedron_step = 0;
  int32_t random_steps = 0, random_step_depth = 0;
  uint32_t max_taps = 0;
  uint32_t bloom_k = 0, bloom_m = 0;
  double preproc_time = 0, gpu_time = 0;  // seconds
  double min_db_loss = 0, max_db_loss = 0;
  uint32_t mac = 0;                        // scene fingerprint at the start of the calculation
  int32_t wall_model = kWallsSingle;       // stored only when layered
  int32_t mwm_losses = kMwmLossesClasses;  // stored only when by material

  // Recomputes the derived fields from the stored ones.
  void update_derived();
};

// A header with the settings every calculation method records copied in:
// method, wavelength, receiver plane and grid size, both antennas, power,
// depth, accumulation flags and power limit, the wall model and the multi-wall losses, and
// `scene_fingerprint` as `mac`.
// Derived fields, resolution, statistics and the server's tuning parameters
// are left at their defaults for the caller to fill.
ResultHeader result_header_from_settings(const CalcSettings& settings, uint32_t scene_fingerprint);

struct Snapshot : ResultHeader {
  std::string file_name = "snapshot.png";  // picture; the signal dump has ".bin" in place of ".png"
  std::string description = "<unnamed>";
  double min_db = 40.0, max_db = 120.0;  // palette range, dB of loss
  std::array<uint8_t, 4> floor_state{};
  std::string date;

  // file_name without its last four characters, followed by ".bin".
  std::string dump_file() const;
};

// "%d %b %Y %I:%M %p" of a local time, at most 25 characters.
std::string snapshot_date(std::time_t when);

// Appends one <snapshot> block, each line starting with `indent`.
void write_snapshot(std::string& out, const Snapshot& s, const char* indent);

// 32-bit change detector over a project's calculation settings. The wall model and the
// multi-wall losses count only when they are not the defaults, so that the fingerprints of
// stored projects stay as they were.
uint32_t settings_fingerprint(const CalcSettings& s);

}  // namespace korvane

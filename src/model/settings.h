// Calculation settings of a project: the transmitter, the receiver antenna and
// the receiver plane (rx area) with its grid, and the parameters of the
// prediction methods. A plain value type owned by the project record; the
// antennas of the scene write their positions and orientations into it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "model/geometry.h"

namespace korvane {

// Prediction methods, by the number the project record, the snapshots and the request documents
// store (a stored number outside the three is kept as it is).
enum class Method : int32_t {
  kRtx = 0,     // ray launching from a subdivided icosahedron on the remote server
  kRandom = 1,  // random ray launching on the remote server
  kLocal = 2,   // image method together with the multi-wall model, on this machine
};

// How the image method and the server treat a wall (`wall_model`).
enum : int32_t {
  kWallsSingle = 0,   // an interface at each face, the wave absorbed along its path inside
  kWallsLayered = 1,  // one layer of the wall's thickness, its internal reflections included
};

// What a crossed wall costs in the multi-wall model (`mwm_losses`).
enum : int32_t {
  kMwmLossesClasses = 0,    // the loss of its class (light, heavy, floor)
  kMwmLossesMaterials = 1,  // its material's layered loss at normal incidence and the frequency
};

// Bits of `accumulate`.
enum : uint32_t {
  kAccumulateLos = 1,
  kAccumulateReflection = 2,
  kAccumulateTransmission = 4,
  kAccumulateDiffraction = 8,
};

// nearest(): the nearest integer, halves away from zero (round_half_away_i32:
// saturating, NaN gives 0).
int32_t nearest(double v);

// Moves v to the nearest odd multiple of 1/6 m.
double snap_sixth(double v);

// The carrier frequencies a project may use, in GHz: up to the top of the 6 GHz WiFi band
// (7.125 GHz) with its last channel's edge.
inline constexpr double kMinFrequencyGhz = 0.1;
inline constexpr double kMaxFrequencyGhz = 7.25;

// The WiFi band a carrier lies in: "2.4 GHz" (2.4 to 2.5), "5 GHz" (5.15 to 5.895), "6 GHz"
// (5.925 to 7.125); null outside them. The frequency is taken to 10 MHz, as it is shown.
const char* wifi_band(double ghz);
// "2.45 GHz (2.4 GHz band)", or "0.90 GHz" outside the WiFi bands.
std::string frequency_with_band(double ghz);

// The most workers the local engines take (`threads`).
inline constexpr int32_t kMostThreads = 256;

// What the user sets: the fields the project record and its snapshots keep.
// The rx area's placement is stored with them (the settings dialog and the
// receiver antenna place it over the building).
struct CalcInputs {
  // Transmitter.
  double wavelength = 0.1225;
  Vector3d tx_position{1, 1, 1};
  Vector3d tx_orientation{0, 0, 0};
  uint8_t tx_isotropic = 0;
  double power = 0.1;  // watts

  // Receivers.
  double ppm = 3.0;
  Vector3d rx_position{2, 2, 1};
  Vector3d rx_orientation{0, 0, 0};
  uint8_t rx_isotropic = 0;
  double rx_dimension[2] = {0, 0};
  Vector3d rx_rotation{0, 0, 0};
  Vector3d rx_translation{0, 0, 0};

  // Ray tracing and method parameters.
  Method method = Method::kLocal;
  int32_t depth = 5;
  uint32_t accumulate = kAccumulateLos | kAccumulateReflection | kAccumulateTransmission;
  uint32_t power_limit = 120;
  int32_t resolution = 1024;
  int32_t pixels = 16;
  uint8_t all_sides = 0;
  int32_t wall_model = kWallsSingle;
  int32_t mwm_losses = kMwmLossesClasses;
  double rx_radius = 0.016;
  double edge_radius = 0.016;
  int32_t icosahedron_depth = 9;
  int32_t icosahedron_step = 40962;
  int32_t random_steps = 16;
  int32_t random_step_depth = 6;
  int32_t max_taps = 10000;
  // Workers of the local engines (the image method's tracers, the multi-wall model's threads);
  // 0: one per core. The maps are the same for any number, so it is not part of the settings
  // fingerprint; the project record keeps it only when set.
  int32_t threads = 0;
};

// What is computed from the inputs: the rx area's transform and corners, the
// receiver grid, the server's Bloom-filter sizing, the power-limit amplitudes
// and what a start sets (impulse-response entries, request id). The project
// file carries some of them (grid counts, Bloom sizing) as it always has; a
// calculation recomputes them all when it is prepared (calculation/prepare.h).
struct CalcDerived {
  Matrix4d rx_area_transform{};
  int32_t numx = 0, numy = 0, num = 0;
  std::vector<Vector3d> rx_area_points;  // empty until recalc_rx_area()
  Vector3d rx_area_min{0, 0, 0}, rx_area_max{0, 0, 0};
  uint32_t bloom_k = 0;
  uint32_t bloom_m = 0;
  int32_t cir_entries = 1;
  float max_amp = 0;
  float max_d_to_a = 0;
  uint32_t request_id = 0;
};

// A band of whole rows of the receiver grid: `count` rows (y index) from `first`, every
// `step`-th one (first, first + step, ...), every column of each. `count` 0 stands for the
// whole grid. One tile of a prediction that is split over several server requests.
struct GridRows {
  int32_t first = 0;
  int32_t count = 0;
  int32_t step = 1;
  bool whole() const { return count == 0; }
  // The grid row of the band's row `i`.
  int32_t row(int32_t i) const { return first + i * step; }
  int32_t last() const { return row(count - 1); }
  bool operator==(const GridRows&) const = default;
};

struct CalcSettings : CalcInputs, CalcDerived {
  // The defaults; the antenna positions are in whole tenths of an inch when
  // the configuration works in inches.
  static CalcSettings defaults(bool use_inches);

  // Frequency in GHz, 0.29979247 / wavelength.
  double frequency_ghz() const { return 0.29979247 / wavelength; }
  void set_frequency_ghz(double f) { wavelength = 0.29979247 / f; }

  // Stores `ppm` and recomputes numx, numy, num; rx_area_points stay as they are.
  void set_ppm(double ppm);
  // Recomputes numx, numy, num from the rx area and ppm.
  void update_grid_counts();
  // Places the square rx area over the building's bounding rectangle, with a
  // metre of margin, snapped to odd multiples of 1/6 m; frees the points.
  void place_rx_area(double min_x, double min_y, double max_x, double max_y);
  // Rebuilds rx_area_points: cell centres, row by row, x fastest.
  void recalc_rx_area();
  // World position of grid point `index` (i * numx + j) without the array.
  Vector3d grid_point(int32_t index) const;

  // Bloom-filter sizing of the remote server (bloom_k, bloom_m).
  void update_bloom();
  // Memory of the server's Bloom filters in megabytes.
  uint64_t bloom_memory_mb() const;
  // max_amp and max_d_to_a from power_limit and wavelength.
  void update_power_limit_amplitudes();

  struct Coverage {
    double l1 = 0;                  // ceil(diagonal * depth)
    double l2 = 0;                  // floor(sqrt(3) * rx_radius / 1.205 * 2^icosahedron_depth)
    bool insufficient = false;      // l2 < l1
    bool sphere_too_large = false;  // reception sphere above half the grid spacing
  };
  Coverage coverage_distances(double scene_diagonal) const;

  void print_raytracing_settings(FILE* out = stdout) const;
  void print_transmitter_settings(FILE* out = stdout) const;
  void print_receiver_settings(FILE* out = stdout) const;
};

}  // namespace korvane

/*
 * Computes the values that follow from the calculation settings: the Wi-Fi band of a frequency,
 * the receiver grid and its points, the bloom filter size, amplitude limits and coverage
 * distances, and prints the settings as text. The grid counts are shared state:
 * update_grid_counts() must run after a change of ppm or of the area's size, because grid_point(),
 * recalc_rx_area() and bloom_memory_mb() use the stored counts. Placing the area drops the old
 * points, and recalc_rx_area() fills them again.
 */
#include "model/settings.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace korvane {

// The band is judged on two decimals: 2.504 becomes 2.50 and is in the first band, 2.506 becomes
// 2.51 and is in none. Null means no band.
const char* wifi_band(double ghz) {
  const double f = std::round(ghz * 100) / 100;
  if (f >= 2.4 && f <= 2.5) return "2.4 GHz";
  if (f >= 5.15 && f <= 5.895) return "5 GHz";
  if (f >= 5.925 && f <= 7.125) return "6 GHz";
  return nullptr;
}

std::string frequency_with_band(double ghz) {
  char text[48];
  const char* band = wifi_band(ghz);
  if (band != nullptr) {
    std::snprintf(text, sizeof text, "%3.2f GHz (%s band)", ghz, band);
  } else {
    std::snprintf(text, sizeof text, "%3.2f GHz", ghz);
  }
  return text;
}

int32_t nearest(double v) {
  return round_half_away_i32(v);
}

// Snaps to a lattice with step 1/3 shifted by 1/6: ..., -1/6, 1/6, 1/2, 5/6. For 0.4, 3 * 0.5667 =
// 1.7 rounds to 2, and 2/3 - 1/6 = 0.5.
double snap_sixth(double v) {
  return nearest(3 * (v + 1.0 / 6.0)) / 3.0 - 1.0 / 6.0;
}

CalcSettings CalcSettings::defaults(bool use_inches) {
  CalcSettings s;
  if (use_inches) {
    // 1.016 / 0.0254 = 40 and 2.032 / 0.0254 = 80, so these positions are whole inches.
    s.tx_position = {1.016, 1.016, 1.016};
    s.rx_position = {2.032, 2.032, 1.016};
  }
  return s;
}

void CalcSettings::update_grid_counts() {
  if (ppm == 0) {
    // Zero points per metre stands for a single point, not an empty grid.
    numx = numy = 1;
  } else {
    numx = nearest(rx_dimension[0] * ppm);
    numy = nearest(rx_dimension[1] * ppm);
  }
  // Both counts saturate; so does their product.
  const int64_t n = static_cast<int64_t>(numx) * numy;
  num = n > INT32_MAX ? INT32_MAX : n < INT32_MIN ? INT32_MIN : static_cast<int32_t>(n);
}

void CalcSettings::set_ppm(double value) {
  ppm = value;
  update_grid_counts();
}

// Makes the area a square around the given rectangle with a margin of about 1. The longer
// direction is snapped at both ends and sets the side; the other is centred. For x 0.1 to 10.1 and
// y 0 to 6.2, x runs from -0.833 to 11.167, the side is 12, and y starts at -2.833.
void CalcSettings::place_rx_area(double min_x, double min_y, double max_x, double max_y) {
  const double dx = max_x - min_x + 2;
  const double dy = max_y - min_y + 2;
  double side;
  if (dx >= dy) {
    rx_translation.x = snap_sixth(min_x - 1);
    side = snap_sixth(max_x + 1) - rx_translation.x;
    rx_translation.y = snap_sixth((min_y + max_y - side) / 2);
  } else {
    rx_translation.y = snap_sixth(min_y - 1);
    side = snap_sixth(max_y + 1) - rx_translation.y;
    rx_translation.x = snap_sixth((min_x + max_x - side) / 2);
  }
  rx_dimension[0] = rx_dimension[1] = side;
  rx_translation.z = rx_position.z;
  rx_rotation = {0, 0, 0};
  rx_area_transform = Matrix4d::translation(rx_translation);
  rx_area_min = rx_translation;
  rx_area_max = rx_translation + Vector3d{side, side, 0};
  update_grid_counts();
  // The old points belong to the previous placement; shrink_to_fit asks for their memory back as
  // well.
  rx_area_points.clear();
  rx_area_points.shrink_to_fit();
}

// Indices run along x first, and the point is the centre of its cell. With 4 by 2 cells on a 4 by
// 2 area, index 5 is row 1, column 1, giving local (1.5, 1.5). Both counts must be non-zero.
Vector3d CalcSettings::grid_point(int32_t index) const {
  const int32_t i = index / numx, j = index % numx;
  const Vector3d local{(static_cast<double>(j) / numx + 0.5 / numx) * rx_dimension[0],
                       (static_cast<double>(i) / numy + 0.5 / numy) * rx_dimension[1], 0};
  return rx_area_transform.transform_point(local);
}

void CalcSettings::recalc_rx_area() {
  rx_area_points.clear();
  if (num <= 0 || numx <= 0 || numy <= 0) return;
  rx_area_points.resize(static_cast<size_t>(num));
  for (int32_t i = 0; i < numy; ++i) {
    for (int32_t j = 0; j < numx; ++j) rx_area_points[i * numx + j] = grid_point(i * numx + j);
  }
}

void CalcSettings::update_bloom() {
  if (depth == 0) {
    bloom_k = bloom_m = 0;
    return;
  }
  const double n = max_taps;
  const double p = 0.0001;
  const double ln2 = std::numbers::ln2;
  // The usual bloom filter sizing for n entries and false positive rate p. For n = 100, m is about
  // 1917 bits, rounded up to 1920 as a multiple of 32, and k = ceil(13.29) = 14 whatever n is.
  const double m = -n * std::log(p) / (ln2 * ln2);
  bloom_m = static_cast<uint32_t>(std::ceil(m / 32) * 32);
  bloom_k = static_cast<uint32_t>(std::ceil(ln2 * m / n));
}

uint64_t CalcSettings::bloom_memory_mb() const {
  const uint64_t points = num > 0 ? static_cast<uint64_t>(num) : 0;
  // Bits per point become bytes, and whole megabytes are rounded down: 1,000,000 points of 1920
  // bits take 240,000,000 bytes, reported as 228.
  return (points * (bloom_m / 8)) / (1u << 20);
}

void CalcSettings::update_power_limit_amplitudes() {
  const double limit = static_cast<double>(power_limit);
  const double k = 4 * std::numbers::pi / wavelength;
  // max_amp equals 1 / max_d_to_a squared, so both must change together: 20 dB more divides
  // max_amp by 100 and multiplies max_d_to_a by 10. wavelength must be set and non-zero.
  max_amp = static_cast<float>(k * k * std::pow(10.0, -(limit + 4.3) / 10));
  max_d_to_a = static_cast<float>(std::pow(10.0, (limit + 4.3) / 20) / k);
}

CalcSettings::Coverage CalcSettings::coverage_distances(double scene_diagonal) const {
  Coverage c;
  c.l1 = std::ceil(scene_diagonal * depth);
  // Each icosahedron level doubles this distance. Radius 0.1 at depth 8 gives 36; a diagonal of
  // 12.5 with ray depth 3 needs 38, which is insufficient.
  c.l2 = std::floor(std::sqrt(3.0) * rx_radius / 1.205 * std::ldexp(1.0, icosahedron_depth));
  c.insufficient = c.l2 < c.l1;
  // The radius may reach half the spacing of the points, 1 / ppm; the small tolerance lets exactly
  // half pass.
  c.sphere_too_large = ppm != 0 && method != Method::kLocal && rx_radius - 0.000001 > 0.5 / ppm;
  return c;
}

void CalcSettings::print_raytracing_settings(FILE* out) const {
  std::fprintf(out, "Raytracing depth: %i\n", depth);
  std::fprintf(out, "Power loss limit: %u dB\n", power_limit);
  std::fprintf(out, "Renderbuffer resolution: %i\n", resolution);
  std::fprintf(out, "Required surface pixels: %i\n", pixels);
  std::fprintf(out, "Reflection on all surfaces: %i\n", all_sides);
  std::fprintf(out, "Accumulation flags: ");
  if (accumulate & kAccumulateLos) std::fprintf(out, "LOS ");
  if (accumulate & kAccumulateReflection) std::fprintf(out, "REFLECTION ");
  // The transmission flag is printed under the label REFRACTION.
  if (accumulate & kAccumulateTransmission) std::fprintf(out, "REFRACTION ");
  std::fprintf(out, "\n");
}

void CalcSettings::print_transmitter_settings(FILE* out) const {
  std::fprintf(out, "Tx orientation: [%g,%g,%g]\n", tx_orientation.x, tx_orientation.y,
               tx_orientation.z);
  std::fprintf(out, "Tx position: [%g,%g,%g]\n", tx_position.x, tx_position.y, tx_position.z);
  std::fprintf(out, tx_isotropic ? "Tx type: isotropic\n" : "Tx type: dipole\n");
}

void CalcSettings::print_receiver_settings(FILE* out) const {
  std::fprintf(out, "Rx orientation: [%g,%g,%g]\n", rx_orientation.x, rx_orientation.y,
               rx_orientation.z);
  std::fprintf(out, "Rx position: [%g,%g,%g]\n", rx_position.x, rx_position.y, rx_position.z);
  std::fprintf(out, rx_isotropic ? "Rx type: isotropic\n" : "Rx type: dipole\n");
  std::fprintf(out, "Rx area dimension: [%g,%g]\n", rx_dimension[0], rx_dimension[1]);
  std::fprintf(out, "Rx area rotation: [%g,%g,%g]\n", rx_rotation.x, rx_rotation.y, rx_rotation.z);
  std::fprintf(out, "Rx area translation: [%g,%g,%g]\n", rx_translation.x, rx_translation.y,
               rx_translation.z);
  std::fprintf(out, "Rx per meter: %g\n", ppm);
  // The counts are printed as stored, not recomputed from the dimension and ppm above.
  std::fprintf(out, "Rx area numx: %i\n", numx);
  std::fprintf(out, "Rx area numy: %i\n", numy);
  std::fprintf(out, "Rx area num: %i\n", num);
}

}  // namespace korvane

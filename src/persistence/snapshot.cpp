/*
 * Fills and derives the data of calculation results and snapshots: the header taken from the
 * settings, the fields computed from it, companion file names, the date text and a fingerprint of
 * the settings. The fingerprint turns each setting into the bits of a float, XORs them with a
 * table constant and adds the results modulo 2^32. Equal settings therefore give equal sums, while
 * different ones can in rare cases collide.
 */
#include "persistence/snapshot.h"

#include <cstring>
#include <limits>

#include "model/floorplan.h"
#include "persistence/project.h"

namespace korvane {
namespace {

// The first sixteen constants of the MD5 table.
constexpr uint32_t K[16] = {0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a,
                            0xa8304613, 0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be,
                            0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821};

// Bit pattern of v as a single-precision float. Values beyond the float range
// become infinities, as the processor's conversion gives them.
uint32_t float_bits(double v) {
  float f;
  // The range is tested first because C++ leaves the conversion of a double beyond the float range
  // undefined. A NaN fails both tests and goes through the plain cast. Doubles that round to the
  // same float, such as 0.1 and 0.1 + 1e-12, count as equal.
  if (v > std::numeric_limits<float>::max()) {
    f = std::numeric_limits<float>::infinity();
  } else if (v < -std::numeric_limits<float>::max()) {
    f = -std::numeric_limits<float>::infinity();
  } else {
    f = static_cast<float>(v);
  }
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// The constant makes a value count differently by position: 1.0 has the bits 3f800000, which give
// c2c69501 with K[7] and 76340821 with K[15]. k must lie in 0 to 15.
uint32_t term(double v, int k) {
  return float_bits(v) ^ K[k];
}
uint32_t uterm(uint32_t v, int k) {
  return float_bits(static_cast<double>(v)) ^ K[k];
}
// Signed values need their own conversion: -1 enters as -1.0, while uterm would turn it into about
// 4.29e9.
uint32_t iterm(int32_t v, int k) {
  return float_bits(static_cast<double>(v)) ^ K[k];
}

}  // namespace

void ResultHeader::update_derived() {
  rx_area_transform = Matrix4d::translation(rx_area_translation);
  // Multiplied as unsigned so that an oversized grid wraps instead of overflowing a signed
  // integer, which is undefined. 100 by 80 points give 8000.
  num = static_cast<int32_t>(static_cast<uint32_t>(numx) * static_cast<uint32_t>(numy));
  rx_area_min = rx_area_translation;
  // The corner ignores rx_area_rotation. A translation of (1, 2, 1.5) with dimensions 4 and 3
  // gives (5, 5, 1.5).
  rx_area_max = rx_area_translation + Vector3d{rx_area_dimension[0], rx_area_dimension[1], 0};
}

ResultHeader result_header_from_settings(const CalcSettings& s, uint32_t scene_fingerprint) {
  ResultHeader h;
  h.method = s.method;
  h.wavelength = s.wavelength;
  h.rx_area_dimension[0] = s.rx_dimension[0];
  h.rx_area_dimension[1] = s.rx_dimension[1];
  h.rx_area_rotation = s.rx_rotation;
  h.rx_area_translation = s.rx_translation;
  h.numx = s.numx;
  h.numy = s.numy;
  h.tx_position = s.tx_position;
  h.tx_orientation = s.tx_orientation;
  h.rx_position = s.rx_position;
  h.rx_orientation = s.rx_orientation;
  // The header has a single flag for both antennas, and it takes the transmitter's.
  h.isotropic = s.tx_isotropic;
  h.power = s.power;
  h.depth = s.depth;
  h.accumulate = s.accumulate;
  h.power_limit = s.power_limit;
  h.wall_model = s.wall_model;
  h.mwm_losses = s.mwm_losses;
  h.mac = scene_fingerprint;
  return h;
}

std::string Snapshot::dump_file() const {
  // The test keeps size() - 4 from wrapping below zero. snapshot_12.png becomes snapshot_12.bin.
  if (file_name.size() < 4) return ".bin";
  return file_name.substr(0, file_name.size() - 4) + ".bin";
}

std::string snapshot_date(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[26];
  if (std::strftime(text, sizeof text, "%d %b %Y %I:%M %p", &local) == 0) return "";
  return text;
}

// Changing a constant index or adding an unconditional term alters the result for unchanged
// settings, so fingerprints stored earlier would no longer match.
uint32_t settings_fingerprint(const CalcSettings& s) {
  uint32_t sum = 0;
  sum += term(s.wavelength, 0);
  for (int i = 0; i < 3; ++i) sum += term(s.tx_position[i], 1 + i);
  for (int i = 0; i < 3; ++i) sum += term(s.tx_orientation[i], 4 + i);
  sum += term(s.tx_isotropic ? 1.0 : 0.0, 7);
  sum += term(s.ppm, 8);
  for (int i = 0; i < 3; ++i) sum += term(s.rx_position[i], 9 + i);
  for (int i = 0; i < 3; ++i) sum += term(s.rx_orientation[i], 12 + i);
  sum += term(s.rx_isotropic ? 1.0 : 0.0, 15);
  sum += term(s.rx_dimension[0], 0);
  sum += term(s.rx_dimension[1], 1);
  for (int i = 0; i < 3; ++i) sum += term(s.rx_rotation[i], 2 + i);
  for (int i = 0; i < 3; ++i) sum += term(s.rx_translation[i], 5 + i);
  sum += uterm(static_cast<uint32_t>(s.method), 8);
  sum += iterm(s.depth, 9);
  sum += uterm(s.accumulate, 10);
  sum += uterm(s.power_limit, 0);
  // Only the parameters of the chosen method count: a new rx_radius leaves the sum as it is under
  // kLocal, but changes it under kRandom or kRtx.
  switch (s.method) {
    case Method::kLocal:
      sum += iterm(s.resolution, 11);
      sum += iterm(s.pixels, 12);
      sum += term(s.all_sides ? 1.0 : 0.0, 13);
      break;
    case Method::kRandom:
      sum += term(s.rx_radius, 11);
      sum += term(s.edge_radius, 12);
      sum += uterm(static_cast<uint32_t>(s.random_steps), 13);
      sum += uterm(static_cast<uint32_t>(s.random_step_depth), 14);
      sum += uterm(s.bloom_k, 15);
      sum += uterm(s.bloom_m, 0);
      break;
    case Method::kRtx:
      sum += term(s.rx_radius, 11);
      sum += term(s.edge_radius, 12);
      sum += uterm(static_cast<uint32_t>(s.icosahedron_depth), 13);
      sum += uterm(static_cast<uint32_t>(s.icosahedron_step), 14);
      sum += uterm(s.bloom_k, 15);
      sum += uterm(s.bloom_m, 0);
      break;
    default:
      break;
  }
  if (s.wall_model != kWallsSingle) sum += iterm(s.wall_model, 1) + 0x9e3779b9u;
  if (s.mwm_losses != kMwmLossesClasses) sum += iterm(s.mwm_losses, 2) + 0x7f4a7c15u;
  return sum;
}

std::string Project::thumbnail_file() const {
  // Only the three letters of the extension are replaced and the dot is kept: scene_12.xml becomes
  // scene_12.png.
  if (architecture.size() < 3) return "png";
  return architecture.substr(0, architecture.size() - 3) + "png";
}

std::string Project::floorplan_file(int32_t floor) const {
  return floorplan_picture_name(architecture, floor);
}

}  // namespace korvane

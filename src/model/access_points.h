// The access points of a network design and the requirements a planner signs
// off. The first access point is always the project's transmitter (its
// position, orientation, antenna and power live in the calculation settings);
// the further ones are kept in the project record beside it. Channels carry
// their band, number and width; the centre frequency and the occupied
// spectrum follow from them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/geometry.h"
#include "model/settings.h"

namespace korvane {

enum class Band : uint8_t { k2_4GHz, k5GHz, k6GHz };

// "2.4", "5", "6".
const char* band_name(Band band);
// Parses "2.4", "5" or "6".
bool parse_band(const std::string& text, Band* band);

struct Channel {
  Band band = Band::k2_4GHz;
  int32_t number = 1;
  int32_t width_mhz = 20;

  bool operator==(const Channel&) const = default;
};

// Centre frequency of the 20 MHz channel `number` of `band` in MHz: 2.4 GHz
// 2407 + 5 n (1 to 13), 5 GHz 5000 + 5 n (36 to 165), 6 GHz 5950 + 5 n (1 to
// 233).
double channel_centre_mhz(Band band, int32_t number);

// Empty when `channel` exists: its number is a 20 MHz channel of the band and
// its width one the band offers there (2.4 GHz: 20 or 40 MHz; 5 GHz: the
// 40 and 80 MHz blocks of 36-64, 100-144 and 149-161, 160 MHz over 36-64
// and 100-128; 6 GHz: 20
// to 160 MHz blocks counted from channel 1). Otherwise why not.
std::string channel_problem(const Channel& channel);

// The spectrum the channel occupies, in MHz: the bonded block that holds the
// primary channel (for 2.4 GHz at 40 MHz the secondary channel lies above up
// to channel 9 and below from channel 10).
struct Spectrum {
  double low_mhz = 0, high_mhz = 0;
  double width() const { return high_mhz - low_mhz; }
  double centre() const { return (low_mhz + high_mhz) / 2; }
};
Spectrum channel_spectrum(const Channel& channel);

// The share (0 to 1) of a transmission on `interferer` that falls into the
// receiver's `victim` channel, for flat spectra: the width of their overlap
// over the interferer's width. Channels of different bands never overlap.
double spectral_overlap(const Channel& victim, const Channel& interferer);

// The 20 MHz channels of a band, lowest first (the candidates of the channel
// plan: 2.4 GHz 1 to 13, 5 GHz the 25 channels 36 to 165, 6 GHz 1, 5, ... 233).
std::vector<int32_t> band_channels(Band band);

// The channel nearest to a carrier frequency in GHz (the transmitter's
// frequency names the first access point's channel until one is chosen).
Channel channel_for_frequency(double ghz);

struct AccessPoint {
  std::string name;
  Vector3d position{1, 1, 1};
  Vector3d orientation{0, 0, 0};  // dipole rotation, as the transmitter's
  uint8_t isotropic = 0;
  double power_dbm = 20;
  Channel channel;
  bool enabled = true;

  bool operator==(const AccessPoint&) const = default;
};

// What the planner signs off, per project.
struct Requirements {
  double primary_dbm = -67;    // best server at or above
  double secondary_dbm = -75;  // second strongest at or above
  double sinr_db = 25;         // signal to interference and noise at or above
  double noise_dbm = -95;      // noise floor over 20 MHz; wider channels add 3 dB per doubling
  double target_share = 0.95;  // share of the counted region that must meet each

  bool operator==(const Requirements&) const = default;
};

// The network of a project: the first access point's name and channel (its
// radio settings are the transmitter's), the further access points and the
// requirements. A project without any of it has the default value, which its
// record does not store.
// Most access points a project holds beside the transmitter.
inline constexpr size_t kMaxAccessPoints = 255;

struct Network {
  std::string first_name = "AP 1";
  Channel first_channel = channel_for_frequency(2.45);
  bool first_enabled = true;
  std::vector<AccessPoint> others;
  Requirements requirements;

  bool operator==(const Network&) const = default;
  bool is_default() const { return *this == Network{}; }

  // Every access point, the first built from `settings` (position,
  // orientation, antenna, power).
  std::vector<AccessPoint> all(const CalcSettings& settings) const;
  // Writes access point `index` back: the first into `settings` and the first
  // fields here, the others into `others`.
  void set(size_t index, const AccessPoint& ap, CalcSettings& settings);
};

// Transmitter settings for one access point: a copy of `base` with its
// position, orientation, antenna and power, and the centre of the spectrum its
// channel occupies as carrier unless `keep_frequency` (a project's first access point keeps the
// project's frequency, so a one-AP network computes exactly what a single
// prediction computes).
CalcSettings settings_for(const CalcSettings& base, const AccessPoint& ap, bool keep_frequency);

}  // namespace korvane

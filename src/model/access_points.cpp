/*
 * Works out which Wi-Fi channels exist, what spectrum each occupies, and how a list of access
 * points maps onto the calculation's settings. The validity check and the spectrum use the same
 * block search for bonded 5 and 6 GHz channels, so they agree on what can be bonded. The first
 * access point is stored partly in CalcSettings and partly in Network: all() joins the halves at
 * index 0, set() splits them again, and settings_for() puts a given access point in the settings'
 * transmitter place.
 */
#include "model/access_points.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace korvane {

namespace {

// The runs of adjacent 20 MHz channels of the 5 GHz band that bonded channels
// may span: first and last channel numbers.
struct Run {
  int32_t first, last;
};
constexpr Run k5GHzRuns[] = {{36, 64}, {100, 144}, {149, 165}};

// Outside 2.4 GHz, valid numbers lie 4 apart, counted from the start of their run: 40 passes in 36
// to 64, but 38 does not, as (38 - 36) % 4 is 2.
bool in_band(Band band, int32_t n) {
  switch (band) {
    case Band::k2_4GHz:
      return n >= 1 && n <= 13;
    case Band::k5GHz:
      for (const Run& r : k5GHzRuns) {
        if (n >= r.first && n <= r.last && (n - r.first) % 4 == 0) return true;
      }
      return false;
    case Band::k6GHz:
      return n >= 1 && n <= 233 && (n - 1) % 4 == 0;
  }
  return false;
}

// First and last 20 MHz channel of the block of `width` that holds `n` in the
// run [first, last] (channels 4 numbers apart); false when the block runs past
// the end of the run.
bool block_in_run(int32_t n, int32_t width, int32_t first, int32_t last, int32_t* low,
                  int32_t* high) {
  // Blocks are counted from the run's start, and the integer division snaps `n` down to its block:
  // 48 at 80 MHz has span 16 and (48 - 36) / 16 = 0, giving 36 to 48. A width under 20 would make
  // the span 0 and divide by zero, so callers rule it out first.
  const int32_t span = 4 * (width / 20);
  *low = first + (n - first) / span * span;
  *high = *low + span - 4;
  return *high <= last;
}

bool bonded_block(const Channel& c, int32_t* low, int32_t* high) {
  if (c.band == Band::k5GHz) {
    for (const Run& r : k5GHzRuns) {
      if (c.number >= r.first && c.number <= r.last) {
        // 165 stands alone: the run ends there, nothing bonds with it.
        return block_in_run(c.number, c.width_mhz, r.first, r.first == 149 ? 161 : r.last, low,
                            high);
      }
    }
    return false;
  }
  return block_in_run(c.number, c.width_mhz, 1, 233, low, high);
}

}  // namespace

const char* band_name(Band band) {
  switch (band) {
    case Band::k2_4GHz:
      return "2.4";
    case Band::k5GHz:
      return "5";
    case Band::k6GHz:
      return "6";
  }
  return "?";
}

// Takes just the exact texts that band_name() gives for the three bands; on others `*band` is left
// as it was.
bool parse_band(const std::string& text, Band* band) {
  if (text == "2.4") {
    *band = Band::k2_4GHz;
  } else if (text == "5") {
    *band = Band::k5GHz;
  } else if (text == "6") {
    *band = Band::k6GHz;
  } else {
    return false;
  }
  return true;
}

double channel_centre_mhz(Band band, int32_t number) {
  switch (band) {
    case Band::k2_4GHz:
      return 2407.0 + 5.0 * number;
    case Band::k5GHz:
      return 5000.0 + 5.0 * number;
    case Band::k6GHz:
      return 5950.0 + 5.0 * number;
  }
  return 0;
}

// An empty string means the channel is valid. Number and width are checked first, so
// bonded_block() gets values it can work with.
std::string channel_problem(const Channel& c) {
  if (!in_band(c.band, c.number)) {
    switch (c.band) {
      case Band::k2_4GHz:
        return "2.4 GHz channels are 1 to 13";
      case Band::k5GHz:
        return "5 GHz channels are 36 to 64 and 100 to 144 in steps of 4, and 149 to 165";
      case Band::k6GHz:
        return "6 GHz channels are 1 to 233 in steps of 4";
    }
  }
  if (c.width_mhz != 20 && c.width_mhz != 40 && c.width_mhz != 80 && c.width_mhz != 160) {
    return "channel widths are 20, 40, 80 or 160 MHz";
  }
  if (c.band == Band::k2_4GHz) {
    return c.width_mhz <= 40 ? std::string() : "2.4 GHz channels are 20 or 40 MHz wide";
  }
  if (c.width_mhz == 20) return {};
  int32_t low = 0, high = 0;
  if (!bonded_block(c, &low, &high)) {
    return "channel " + std::to_string(c.number) + " has no " + std::to_string(c.width_mhz) +
           " MHz block in the " + band_name(c.band) + " GHz band";
  }
  return {};
}

Spectrum channel_spectrum(const Channel& c) {
  const double centre = channel_centre_mhz(c.band, c.number);
  if (c.width_mhz <= 20) return {centre - 10, centre + 10};
  // Channel 9 bonds upward with 13, the last one, giving 2442 to 2482 MHz. From 10 on there is no
  // room above, so 10 gives 2427 to 2467 MHz.
  if (c.band == Band::k2_4GHz) {
    // The secondary 20 MHz channel four numbers (20 MHz) away.
    return c.number <= 9 ? Spectrum{centre - 10, centre + 30} : Spectrum{centre - 30, centre + 10};
  }
  int32_t low = c.number, high = c.number;
  if (!bonded_block(c, &low, &high)) return {centre - 10, centre + 10};
  return {channel_centre_mhz(c.band, low) - 10, channel_centre_mhz(c.band, high) + 10};
}

// Gives the share of the interferer's spectrum that lies within the victim's, so swapping the
// arguments can change it. Victim 36 at 20 MHz against 36 at 80 MHz shares 20 of 80 MHz, 0.25; the
// other way round it is 1. Spectra that merely touch give 0.
double spectral_overlap(const Channel& victim, const Channel& interferer) {
  if (victim.band != interferer.band) return 0;
  const Spectrum v = channel_spectrum(victim), i = channel_spectrum(interferer);
  const double common = std::min(v.high_mhz, i.high_mhz) - std::max(v.low_mhz, i.low_mhz);
  return common <= 0 ? 0 : common / i.width();
}

std::vector<int32_t> band_channels(Band band) {
  std::vector<int32_t> out;
  for (int32_t n = 1; n <= 233; ++n) {
    if (in_band(band, n)) out.push_back(n);
  }
  return out;
}

Channel channel_for_frequency(double ghz) {
  const double mhz = ghz * 1000;
  const Band band = mhz < 4000 ? Band::k2_4GHz : mhz < 5935 ? Band::k5GHz : Band::k6GHz;
  Channel best{band, band_channels(band).front(), 20};
  double best_gap = std::numeric_limits<double>::infinity();
  for (const int32_t n : band_channels(band)) {
    const double gap = std::abs(channel_centre_mhz(band, n) - mhz);
    // Strictly smaller, so a tie keeps the lower number: 5.25 GHz lies 10 MHz from both 48 and 52
    // and gives 48.
    if (gap < best_gap) {
      best_gap = gap;
      best.number = n;
    }
  }
  return best;
}

std::vector<AccessPoint> Network::all(const CalcSettings& s) const {
  std::vector<AccessPoint> out;
  out.reserve(others.size() + 1);
  AccessPoint first;
  first.name = first_name;
  first.position = s.tx_position;
  first.orientation = s.tx_orientation;
  first.isotropic = s.tx_isotropic;
  // Watts to dBm: 0.1 gives -10 + 30 = 20.
  first.power_dbm = 10 * std::log10(s.power) + 30;
  first.channel = first_channel;
  first.enabled = first_enabled;
  out.push_back(first);
  out.insert(out.end(), others.begin(), others.end());
  return out;
}

void Network::set(size_t index, const AccessPoint& ap, CalcSettings& s) {
  if (index > 0) {
    // Index 1 is others[0]; an index past the end is ignored.
    if (index - 1 < others.size()) others[index - 1] = ap;
    return;
  }
  first_name = ap.name;
  first_channel = ap.channel;
  first_enabled = ap.enabled;
  s.tx_position = ap.position;
  s.tx_orientation = ap.orientation;
  s.tx_isotropic = ap.isotropic;
  // The stored milliwatt figure changes only when the power in dBm did, so a
  // round trip through dBm never disturbs it.
  if (std::abs(10 * std::log10(s.power) + 30 - ap.power_dbm) > 1e-9) {
    s.power = std::pow(10.0, (ap.power_dbm - 30) / 10);
  }
}

CalcSettings settings_for(const CalcSettings& base, const AccessPoint& ap, bool keep_frequency) {
  CalcSettings s = base;
  s.tx_position = ap.position;
  s.tx_orientation = ap.orientation;
  s.tx_isotropic = ap.isotropic;
  if (std::abs(10 * std::log10(s.power) + 30 - ap.power_dbm) > 1e-9) {
    s.power = std::pow(10.0, (ap.power_dbm - 30) / 10);
  }
  // A bonded channel uses the middle of its whole block, not its own centre: 36 at 80 MHz spans
  // 5170 to 5250 MHz, so 5.21 GHz.
  if (!keep_frequency) s.set_frequency_ghz(channel_spectrum(ap.channel).centre() / 1000);
  return s;
}

}  // namespace korvane

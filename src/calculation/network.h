// The maps of a network design, combined from one received-power grid per
// access point over the same receiver grid: best server, secondary, the number
// of access points above the primary level, SINR and the 802.11ax data rate;
// the requirement shares over the counted region; and the automatic channel
// plan. Pure functions of their inputs.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "model/access_points.h"

namespace korvane {

inline constexpr double kNoSignal = std::numeric_limits<double>::quiet_NaN();

// Received power in dBm per point: `power_dbm` minus the loss; no signal (NaN)
// where the loss marks none (1000 dB or more).
std::vector<double> received_power(const std::vector<double>& loss_db, double power_dbm);

// The 802.11ax (HE, 0.8 us guard interval) data rate in Mbit/s of `mcs` (0 to
// 11) for a channel width of 20, 40, 80 or 160 MHz and `streams` spatial
// streams: data subcarriers x coded bits x coding rate x streams per 13.6 us
// symbol.
double he_rate_mbps(int32_t mcs, int32_t width_mhz, int32_t streams);

// The SINR in dB each MCS needs: the standard's minimum receiver sensitivity
// at 20 MHz (-82 dBm for MCS 0 to -52 dBm for MCS 11) over the noise it
// assumes there (-174 dBm/Hz over 20 MHz plus a 10 dB noise figure, -91 dBm).
// Sensitivity and noise both rise 3 dB per doubling of the width, so these
// hold for every width.
double mcs_min_sinr_db(int32_t mcs);
// The highest MCS whose SINR is met; -1 below MCS 0.
int32_t mcs_for_sinr(double sinr_db);

// One access point as the combination sees it.
struct ApRadio {
  Channel channel;
  const std::vector<double>* power_dbm = nullptr;  // received power per point, NaN: none
};

struct NetworkMaps {
  std::vector<int32_t> best_ap;    // index of the strongest access point; -1: none heard
  std::vector<double> best_dbm;    // its received power; NaN: none
  std::vector<int32_t> second_ap;  // the second strongest; -1: fewer than two
  std::vector<double> second_dbm;
  std::vector<int32_t> aps_above;  // access points at or above the primary level
  std::vector<double> sinr_db;     // serving over interference plus noise; NaN: none heard
  std::vector<double> rate_mbps;   // data rate from the SINR; 0 below MCS 0; NaN: none heard
};

// Combines the per-AP grids (all of one length). The serving access point at
// a point is the strongest; interference is every other access point's power
// times the share of its spectrum in the serving channel; the noise is the
// requirement's floor, raised by 10 log10(width / 20 MHz).
NetworkMaps combine_network(const std::vector<ApRadio>& aps, const Requirements& req,
                            int32_t streams);

// Which points count: inside the building's outline. Empty: every point.
using CountedRegion = std::vector<uint8_t>;

struct RequirementShares {
  int64_t counted = 0;        // points in the counted region
  double primary = 0;         // share (0 to 1) with best server at or above primary
  double secondary = 0;       // share with the second strongest at or above secondary
  double sinr = 0;            // share with SINR at or above the requirement
  int64_t worst_signal = -1;  // counted point with the weakest best server (none heard first)
  int64_t worst_sinr = -1;    // counted point with the lowest SINR
  bool meets(double target) const {
    return counted > 0 && primary >= target && secondary >= target && sinr >= target;
  }
};

RequirementShares requirement_shares(const NetworkMaps& maps, const Requirements& req,
                                     const CountedRegion& counted);

// Channel plan. The overlap of two access points is the number of counted
// points where both are received at or above `threshold_dbm` (the secondary
// level): clients there hear both, so sharing a channel costs airtime.
std::vector<std::vector<int64_t>> overlap_counts(const std::vector<ApRadio>& aps,
                                                 double threshold_dbm,
                                                 const CountedRegion& counted);

// Assigns each access point a channel of its band and width that minimises the
// sum, over pairs, of overlap x spectral overlap of their channels: a greedy
// colouring (most overlapped first) improved by moving one access point at a
// time while that lowers the sum. Bands and widths stay; only the numbers
// change. Access points with `fixed` set keep their channel.
std::vector<Channel> plan_channels(const std::vector<Channel>& current,
                                   const std::vector<std::vector<int64_t>>& overlap,
                                   const std::vector<bool>& fixed = {});

// The sum the plan minimises, for reporting.
double channel_plan_cost(const std::vector<Channel>& channels,
                         const std::vector<std::vector<int64_t>>& overlap);

}  // namespace korvane

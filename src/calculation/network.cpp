/*
 * Turns loss grids into received power, combines the access points' grids into coverage maps,
 * scores those against requirements and picks channels that keep overlapping access points apart.
 * received_power() gives the kind of grid an ApRadio points to; combine_network() and
 * overlap_counts() both read these grids, the first for the maps that requirement_shares() scores,
 * the second for the pair counts that plan_channels() weighs. One index means the same point in
 * each grid and in the counted region. Points without a signal hold kNoSignal, which later steps
 * recognise with isnan, and -1 stands for no access point.
 */
#include "calculation/network.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace korvane {

namespace {

// Powers add up in milliwatts, not in dB: 0 dBm is 1 mW, -30 dBm is 0.001 mW.
double dbm_to_mw(double dbm) {
  return std::pow(10.0, dbm / 10);
}

// Data subcarriers of an HE single-user transmission per width.
int32_t data_subcarriers(int32_t width_mhz) {
  switch (width_mhz) {
    case 20:
      return 234;
    case 40:
      return 468;
    case 80:
      return 980;
    case 160:
      return 1960;
    // Any other width gives no subcarriers and so a rate of 0.
    default:
      return 0;
  }
}

struct Mcs {
  int32_t bits;            // coded bits per subcarrier
  double rate;             // coding rate
  double sensitivity_dbm;  // minimum input sensitivity at 20 MHz
};
// The index is the MCS number. Sensitivities rise from row to row, which lets mcs_for_sinr() take
// the last row that passes as the fastest usable one.
constexpr Mcs kMcs[12] = {
    {1, 1.0 / 2, -82}, {2, 1.0 / 2, -79}, {2, 3.0 / 4, -77},  {4, 1.0 / 2, -74},
    {4, 3.0 / 4, -70}, {6, 2.0 / 3, -66}, {6, 3.0 / 4, -65},  {6, 5.0 / 6, -64},
    {8, 3.0 / 4, -59}, {8, 5.0 / 6, -57}, {10, 3.0 / 4, -54}, {10, 5.0 / 6, -52},
};
// 20 MHz adds 10 * log10(20e6), about 73 dB: -174 + 73 + 10 = -91.
constexpr double kSensitivityNoiseDbm = -91;  // -174 dBm/Hz over 20 MHz, 10 dB noise figure

}  // namespace

std::vector<double> received_power(const std::vector<double>& loss_db, double power_dbm) {
  std::vector<double> out(loss_db.size());
  for (size_t i = 0; i < loss_db.size(); ++i) {
    // A loss of 1000 dB or more, or NaN, means that nothing arrives. Otherwise 20 dBm less a loss
    // of 95 dB gives -75 dBm.
    out[i] = loss_db[i] >= 1000 || std::isnan(loss_db[i]) ? kNoSignal : power_dbm - loss_db[i];
  }
  return out;
}

double he_rate_mbps(int32_t mcs, int32_t width_mhz, int32_t streams) {
  // The -1 that mcs_for_sinr() returns for a signal too weak ends here as a rate of 0. MCS 11 at
  // 20 MHz with one stream gives 234 * 10 * 5/6 / 13.6, about 143.4 Mbit/s.
  if (mcs < 0 || mcs > 11 || streams < 1) return 0;
  const Mcs& m = kMcs[mcs];
  return data_subcarriers(width_mhz) * m.bits * m.rate * streams / 13.6;
}

double mcs_min_sinr_db(int32_t mcs) {
  if (mcs < 0 || mcs > 11) return std::numeric_limits<double>::infinity();
  // The margin of the sensitivity over the noise: MCS 0 needs -82 + 91 = 9 dB, MCS 11 needs 39 dB.
  return kMcs[mcs].sensitivity_dbm - kSensitivityNoiseDbm;
}

int32_t mcs_for_sinr(double sinr_db) {
  // Stays -1 below 9 dB and for NaN, which fails each comparison. 20 dB passes the 17 dB of MCS 3
  // but not the 21 dB of MCS 4.
  int32_t best = -1;
  for (int32_t m = 0; m < 12; ++m) {
    if (sinr_db >= mcs_min_sinr_db(m)) best = m;
  }
  return best;
}

NetworkMaps combine_network(const std::vector<ApRadio>& aps, const Requirements& req,
                            int32_t streams) {
  NetworkMaps maps;
  // The first grid sets the number of points, so the other grids must be at least as long.
  const size_t num = aps.empty() ? 0 : aps.front().power_dbm->size();
  maps.best_ap.assign(num, -1);
  maps.best_dbm.assign(num, kNoSignal);
  maps.second_ap.assign(num, -1);
  maps.second_dbm.assign(num, kNoSignal);
  maps.aps_above.assign(num, 0);
  maps.sinr_db.assign(num, kNoSignal);
  maps.rate_mbps.assign(num, kNoSignal);

  // Spectral overlap of every pair, serving channel first.
  const size_t n = aps.size();
  // Depends on the channels alone, so it is worked out once and not per point. Row s is the
  // serving access point; the zero diagonal keeps it from counting as its own interferer.
  std::vector<double> overlap(n * n);
  for (size_t s = 0; s < n; ++s) {
    for (size_t j = 0; j < n; ++j) {
      overlap[s * n + j] = s == j ? 0 : spectral_overlap(aps[s].channel, aps[j].channel);
    }
  }
  for (size_t i = 0; i < num; ++i) {
    int32_t best = -1, second = -1;
    for (size_t a = 0; a < n; ++a) {
      const double p = (*aps[a].power_dbm)[i];
      if (std::isnan(p)) continue;
      if (p >= req.primary_dbm) ++maps.aps_above[i];
      // Finds the two strongest in one pass: a new best pushes the old one down to second. With
      // -60, -50 and -55 dBm, the second access point becomes best and the third replaces the
      // first as second. On equal power the lower index stays ahead.
      if (best < 0 || p > (*aps[static_cast<size_t>(best)].power_dbm)[i]) {
        second = best;
        best = static_cast<int32_t>(a);
      } else if (second < 0 || p > (*aps[static_cast<size_t>(second)].power_dbm)[i]) {
        second = static_cast<int32_t>(a);
      }
    }
    // Nothing is heard here, so the point keeps the initial -1 and kNoSignal values.
    if (best < 0) continue;
    const size_t s = static_cast<size_t>(best);
    maps.best_ap[i] = best;
    maps.best_dbm[i] = (*aps[s].power_dbm)[i];
    if (second >= 0) {
      maps.second_ap[i] = second;
      maps.second_dbm[i] = (*aps[static_cast<size_t>(second)].power_dbm)[i];
    }
    // The noise figure is taken per 20 MHz and grows with the serving channel: 80 MHz has four
    // times the noise, about 6 dB more. Each interferer then adds its power times its overlap
    // share.
    double noise_mw = dbm_to_mw(req.noise_dbm) * aps[s].channel.width_mhz / 20.0;
    for (size_t j = 0; j < n; ++j) {
      const double share = overlap[s * n + j];
      const double p = (*aps[j].power_dbm)[i];
      if (share > 0 && !std::isnan(p)) noise_mw += dbm_to_mw(p) * share;
    }
    const double sinr = maps.best_dbm[i] - 10 * std::log10(noise_mw);
    maps.sinr_db[i] = sinr;
    // A point that is heard but has too low an SINR gets 0 here, unlike the kNoSignal of an
    // unheard point.
    maps.rate_mbps[i] = he_rate_mbps(mcs_for_sinr(sinr), aps[s].channel.width_mhz, streams);
  }
  return maps;
}

RequirementShares requirement_shares(const NetworkMaps& maps, const Requirements& req,
                                     const CountedRegion& counted) {
  RequirementShares out;
  int64_t primary = 0, secondary = 0, sinr = 0;
  // A point where nothing is heard is the worst there is.
  auto weaker = [](double a, double b) {
    // NaN ranks below any number, and two NaNs are equal. The test is strict, so the first of
    // several equally bad points is kept.
    return std::isnan(a) ? !std::isnan(b) : !std::isnan(b) && a < b;
  };
  for (size_t i = 0; i < maps.best_dbm.size(); ++i) {
    // An empty region counts all points.
    if (!counted.empty() && counted[i] == 0) continue;
    ++out.counted;
    // NaN fails these comparisons, so an unheard point counts in the total but meets no
    // requirement.
    if (maps.best_dbm[i] >= req.primary_dbm) ++primary;
    if (maps.second_dbm[i] >= req.secondary_dbm) ++secondary;
    if (maps.sinr_db[i] >= req.sinr_db) ++sinr;
    const int64_t index = static_cast<int64_t>(i);
    if (out.worst_signal < 0 ||
        weaker(maps.best_dbm[i], maps.best_dbm[static_cast<size_t>(out.worst_signal)])) {
      out.worst_signal = index;
    }
    if (out.worst_sinr < 0 ||
        weaker(maps.sinr_db[i], maps.sinr_db[static_cast<size_t>(out.worst_sinr)])) {
      out.worst_sinr = index;
    }
  }
  if (out.counted > 0) {
    const double c = static_cast<double>(out.counted);
    out.primary = static_cast<double>(primary) / c;
    out.secondary = static_cast<double>(secondary) / c;
    out.sinr = static_cast<double>(sinr) / c;
  }
  return out;
}

std::vector<std::vector<int64_t>> overlap_counts(const std::vector<ApRadio>& aps,
                                                 double threshold_dbm,
                                                 const CountedRegion& counted) {
  const size_t n = aps.size();
  std::vector<std::vector<int64_t>> out(n, std::vector<int64_t>(n, 0));
  const size_t num = n == 0 ? 0 : aps.front().power_dbm->size();
  std::vector<size_t> heard;
  for (size_t i = 0; i < num; ++i) {
    if (!counted.empty() && counted[i] == 0) continue;
    // Three access points heard at one point make three pairs, each counted in both cells, so the
    // matrix is symmetric with a zero diagonal.
    heard.clear();
    for (size_t a = 0; a < n; ++a) {
      if ((*aps[a].power_dbm)[i] >= threshold_dbm) heard.push_back(a);
    }
    for (size_t x = 0; x < heard.size(); ++x) {
      for (size_t y = x + 1; y < heard.size(); ++y) {
        ++out[heard[x]][heard[y]];
        ++out[heard[y]][heard[x]];
      }
    }
  }
  return out;
}

double channel_plan_cost(const std::vector<Channel>& channels,
                         const std::vector<std::vector<int64_t>>& overlap) {
  // Each pair is visited once, from the upper half of the matrix. A pair sharing 100 points with
  // overlaps of 1 and 0.5 costs 150.
  double cost = 0;
  for (size_t a = 0; a < channels.size(); ++a) {
    for (size_t b = a + 1; b < channels.size(); ++b) {
      if (overlap[a][b] == 0) continue;
      // Both directions: each disturbs the other's clients.
      cost += static_cast<double>(overlap[a][b]) * (spectral_overlap(channels[a], channels[b]) +
                                                    spectral_overlap(channels[b], channels[a]));
    }
  }
  return cost;
}

namespace {

// The primary channels that start a distinct block of `width` in `band`.
std::vector<int32_t> plan_candidates(Band band, int32_t width) {
  std::vector<int32_t> out;
  for (const int32_t n : band_channels(band)) {
    const Channel c{band, n, width};
    if (!channel_problem(c).empty()) continue;
    // Keeps only the primary at the lower edge of its block, since the others there occupy the
    // same spectrum. In an 80 MHz block from 5170 MHz, channel 36 (centre 5180) passes, while
    // channel 40 (5200 - 10 = 5190) does not.
    if (channel_spectrum(c).low_mhz != channel_centre_mhz(band, n) - 10) continue;
    out.push_back(n);
  }
  return out;
}

// What access point `a` adds to the cost on channel `c`, against the others
// that already have one.
double cost_of(size_t a, const Channel& c, const std::vector<Channel>& channels,
               const std::vector<bool>& assigned,
               const std::vector<std::vector<int64_t>>& overlap) {
  double cost = 0;
  for (size_t b = 0; b < channels.size(); ++b) {
    if (b == a || !assigned[b] || overlap[a][b] == 0) continue;
    cost += static_cast<double>(overlap[a][b]) *
            (spectral_overlap(c, channels[b]) + spectral_overlap(channels[b], c));
  }
  return cost;
}

// The cheapest candidate for `a`; ties go to the current channel, then to the
// lowest number.
Channel best_channel(size_t a, const std::vector<Channel>& channels,
                     const std::vector<bool>& assigned,
                     const std::vector<std::vector<int64_t>>& overlap, bool prefer_current) {
  Channel best = channels[a];
  // Starting from infinity, the first candidate with a finite cost replaces the current channel;
  // starting from its own cost, only a cheaper one does. Without candidates the current channel is
  // returned.
  double best_cost = prefer_current ? cost_of(a, best, channels, assigned, overlap)
                                    : std::numeric_limits<double>::infinity();
  for (const int32_t n : plan_candidates(channels[a].band, channels[a].width_mhz)) {
    Channel c = channels[a];
    c.number = n;
    const double cost = cost_of(a, c, channels, assigned, overlap);
    // The margin keeps rounding differences from passing as gains, which could make improve() move
    // back and forth.
    if (cost < best_cost - 1e-9) {
      best_cost = cost;
      best = c;
    }
  }
  return best;
}

}  // namespace

namespace {

// Single moves while one lowers the cost (each lowers it, so this ends).
void improve(std::vector<Channel>& channels, const std::vector<size_t>& order,
             const std::vector<bool>& assigned, const std::vector<bool>& fixed,
             const std::vector<std::vector<int64_t>>& overlap) {
  // Each move is seen by the access points after it in the same pass. A pass without a move ends
  // the loop; the limit bounds the work.
  for (int pass = 0; pass < 64; ++pass) {
    bool moved = false;
    for (const size_t a : order) {
      if (fixed[a]) continue;
      const Channel c = best_channel(a, channels, assigned, overlap, true);
      if (!(c == channels[a])) {
        channels[a] = c;
        moved = true;
      }
    }
    if (!moved) break;
  }
}

}  // namespace

std::vector<Channel> plan_channels(const std::vector<Channel>& current,
                                   const std::vector<std::vector<int64_t>>& overlap,
                                   const std::vector<bool>& fixed_in) {
  const size_t n = current.size();
  std::vector<bool> fixed(n, false);
  // `fixed_in` may be shorter than `current`; access points beyond its end are free to move.
  for (size_t a = 0; a < n && a < fixed_in.size(); ++a) fixed[a] = fixed_in[a];
  std::vector<int64_t> weight(n, 0);
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = 0; b < n; ++b) weight[a] += a == b ? 0 : overlap[a][b];
  }

  // First the saturation order: next comes the access point whose assigned
  // neighbours already cost it the most, the most overlapped first on ties.
  std::vector<Channel> best = current;
  // Fixed access points count as assigned from the start, so the first picks already avoid them.
  std::vector<bool> assigned = fixed;
  std::vector<size_t> order;
  for (size_t step = 0; step < n; ++step) {
    size_t pick = n;
    double pick_cost = -1;
    for (size_t a = 0; a < n; ++a) {
      if (assigned[a]) continue;
      double blocked = 0;
      for (const int32_t c : plan_candidates(best[a].band, best[a].width_mhz)) {
        Channel ch = best[a];
        ch.number = c;
        // Adds 1 for each candidate with any cost, so this is the number of blocked channels, not
        // the sum of their costs.
        blocked += cost_of(a, ch, best, assigned, overlap) > 0;
      }
      if (pick == n || blocked > pick_cost || (blocked == pick_cost && weight[a] > weight[pick])) {
        pick = a;
        pick_cost = blocked;
      }
    }
    // Fixed access points are never picked, so the picks run out before n steps when there are
    // any.
    if (pick == n) break;
    best[pick] = best_channel(pick, best, assigned, overlap, false);
    assigned[pick] = true;
    order.push_back(pick);
  }
  // Every access point has a channel by now, so the improvement weighs each against all others.
  std::vector<bool> all(n, true);
  improve(best, order, all, fixed, overlap);
  double best_cost = channel_plan_cost(best, overlap);

  // Then greedy colourings in shuffled orders (a fixed seed: the same plan on
  // every run), each improved, while some cost remains.
  std::mt19937 random(23);
  for (int round = 0; round < 200 && best_cost > 0; ++round) {
    std::shuffle(order.begin(), order.end(), random);
    // Each round starts again from the current channels, not from the best plan, and differs only
    // by its order. Fixed access points are not in `order` and keep their channels.
    std::vector<Channel> trial = current;
    std::vector<bool> done = fixed;
    for (const size_t a : order) {
      trial[a] = best_channel(a, trial, done, overlap, false);
      done[a] = true;
    }
    improve(trial, order, all, fixed, overlap);
    const double cost = channel_plan_cost(trial, overlap);
    // Only a clearly cheaper plan replaces the best, so on a tie the earlier one stays.
    if (cost < best_cost - 1e-9) {
      best_cost = cost;
      best = trial;
    }
  }
  return best;
}

}  // namespace korvane

// Network maps combined from per-AP grids, checked against sums done here in
// milliwatts point by point, the 802.11ax rates against the published figures,
// and the channel plan on office layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "calculation/network.h"

namespace korvane {
namespace {

double mw(double dbm) {
  return std::pow(10.0, dbm / 10);
}

TEST(HeRates, PublishedFiguresForEachWidthAndStreams) {
  struct Case {
    int32_t mcs, width, streams;
    double mbps;  // the standard's rate, 0.8 us guard interval, to 0.1 Mbit/s
  };
  const Case cases[] = {
      {0, 20, 1, 8.6},   {7, 20, 1, 86.0},     {11, 20, 1, 143.4}, {0, 40, 1, 17.2},
      {9, 40, 1, 229.4}, {11, 40, 2, 573.5},   {5, 80, 1, 288.2},  {11, 80, 2, 1201.0},
      {0, 160, 1, 72.1}, {11, 160, 2, 2402.0}, {8, 160, 1, 864.7},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(he_rate_mbps(c.mcs, c.width, c.streams), c.mbps, 0.06)
        << "MCS " << c.mcs << " " << c.width << " MHz " << c.streams << " streams";
  }
  EXPECT_EQ(he_rate_mbps(-1, 20, 1), 0);
  EXPECT_EQ(he_rate_mbps(12, 20, 1), 0);
}

TEST(HeRates, SinrNeededPerMcs) {
  struct Case {
    double sinr;
    int32_t mcs;
  };
  for (const Case& c : {Case{-5, -1}, Case{8.99, -1}, Case{9, 0}, Case{12, 1}, Case{25, 5},
                        Case{26.5, 6}, Case{38.9, 10}, Case{39, 11}, Case{60, 11}}) {
    EXPECT_EQ(mcs_for_sinr(c.sinr), c.mcs) << c.sinr << " dB";
  }
  for (int32_t m = 1; m < 12; ++m) EXPECT_GT(mcs_min_sinr_db(m), mcs_min_sinr_db(m - 1));
}

// Three access points on a 20 x 6 grid, 1 m cells: two on 2.4 GHz channels 1
// and 3 (half their spectra overlap) and one on 5 GHz at 80 MHz. Received
// power falls with distance; a wall of points without signal from the third.
struct ThreeAps : ::testing::Test {
  static constexpr int kNx = 20, kNy = 6;
  std::vector<double> grid[3];
  std::vector<ApRadio> aps;
  Requirements req;

  void SetUp() override {
    const double ax[3] = {2, 10, 18}, ay[3] = {1, 4, 1}, p0[3] = {-30, -34, -38};
    const Channel ch[3] = {{Band::k2_4GHz, 1, 20}, {Band::k2_4GHz, 3, 20}, {Band::k5GHz, 36, 80}};
    for (int a = 0; a < 3; ++a) {
      for (int i = 0; i < kNx * kNy; ++i) {
        const double dx = i % kNx - ax[a], dy = i / kNx - ay[a];
        const double d = std::max(0.5, std::hypot(dx, dy));
        grid[a].push_back(p0[a] - 35 * std::log10(d));
      }
      aps.push_back({ch[a], &grid[a]});
    }
    for (int y = 0; y < kNy; ++y) grid[2][y * kNx + 19] = kNoSignal;
  }
};

TEST_F(ThreeAps, BestSecondCountSinrAndRateMatchAPointByPointReference) {
  const NetworkMaps maps = combine_network(aps, req, 2);
  ASSERT_EQ(maps.best_dbm.size(), size_t{kNx * kNy});
  const double overlap[3][3] = {{0, 0.5, 0}, {0.5, 0, 0}, {0, 0, 0}};
  const double width[3] = {20, 20, 80};
  std::set<int32_t> servers;
  for (int i = 0; i < kNx * kNy; ++i) {
    SCOPED_TRACE(i);
    // Order the heard access points by power.
    std::vector<std::pair<double, int>> heard;
    int above = 0;
    for (int a = 0; a < 3; ++a) {
      if (std::isnan(grid[a][i])) continue;
      heard.push_back({grid[a][i], a});
      above += grid[a][i] >= -67;
    }
    std::sort(heard.rbegin(), heard.rend());
    const int s = heard[0].second;
    EXPECT_EQ(maps.best_ap[i], s);
    EXPECT_DOUBLE_EQ(maps.best_dbm[i], heard[0].first);
    EXPECT_EQ(maps.second_ap[i], heard[1].second);
    EXPECT_DOUBLE_EQ(maps.second_dbm[i], heard[1].first);
    EXPECT_EQ(maps.aps_above[i], above);
    double n = mw(-95) * width[s] / 20;
    for (int j = 0; j < 3; ++j) {
      if (!std::isnan(grid[j][i])) n += overlap[s][j] * mw(grid[j][i]);
    }
    const double sinr = grid[s][i] - 10 * std::log10(n);
    EXPECT_NEAR(maps.sinr_db[i], sinr, 1e-9);
    int mcs = -1;
    for (int m = 0; m < 12; ++m) mcs = sinr >= mcs_min_sinr_db(m) ? m : mcs;
    EXPECT_DOUBLE_EQ(maps.rate_mbps[i], mcs < 0 ? 0 : he_rate_mbps(mcs, width[s], 2));
    servers.insert(s);
  }
  // Every access point serves somewhere, and the 2.4 GHz pair interferes
  // where their cells meet: the SINR there is far below the 5 GHz cell's.
  EXPECT_EQ(servers.size(), 3u);
  int meet = 0;
  for (int i = 0; i < kNx * kNy; ++i) {
    if (maps.best_ap[i] != 2 &&
        std::abs(grid[0][i] - grid[1][i]) < std::abs(grid[0][meet] - grid[1][meet])) {
      meet = i;
    }
  }
  EXPECT_LT(maps.sinr_db[meet], 6);
  EXPECT_GT(maps.sinr_db[1 * kNx + 18], 45);
}

TEST_F(ThreeAps, PointsNobodyHearsHaveNoSignalAndSharesCountOnlyTheRegion) {
  for (auto& g : grid) g[0] = kNoSignal;
  NetworkMaps maps = combine_network(aps, req, 1);
  EXPECT_EQ(maps.best_ap[0], -1);
  EXPECT_TRUE(std::isnan(maps.best_dbm[0]));
  EXPECT_TRUE(std::isnan(maps.sinr_db[0]));
  EXPECT_TRUE(std::isnan(maps.rate_mbps[0]));
  EXPECT_EQ(maps.aps_above[0], 0);

  // All counted: the silent point is the worst.
  RequirementShares all = requirement_shares(maps, req, {});
  EXPECT_EQ(all.counted, kNx * kNy);
  EXPECT_EQ(all.worst_signal, 0);
  // Only the two rows around the first access point count.
  CountedRegion region(kNx * kNy, 0);
  int primary = 0, secondary = 0, sinr = 0;
  for (int i = kNx; i < 3 * kNx; ++i) {
    region[i] = 1;
    primary += maps.best_dbm[i] >= req.primary_dbm;
    secondary += maps.second_dbm[i] >= req.secondary_dbm;
    sinr += maps.sinr_db[i] >= req.sinr_db;
  }
  const RequirementShares part = requirement_shares(maps, req, region);
  EXPECT_EQ(part.counted, 2 * kNx);
  EXPECT_DOUBLE_EQ(part.primary, primary / (2.0 * kNx));
  EXPECT_DOUBLE_EQ(part.secondary, secondary / (2.0 * kNx));
  EXPECT_DOUBLE_EQ(part.sinr, sinr / (2.0 * kNx));
  EXPECT_GE(part.worst_signal, kNx);
  EXPECT_LT(part.worst_signal, 3 * kNx);
  EXPECT_GT(part.primary, 0);

  const RequirementShares none = requirement_shares(maps, req, CountedRegion(kNx * kNy, 0));
  EXPECT_EQ(none.counted, 0);
  EXPECT_FALSE(none.meets(0));
}

TEST(NetworkMaps, OneAccessPointServesEverywhereWithNoiseAlone) {
  std::vector<double> g{-40, -70, -90, kNoSignal};
  const Requirements req;
  const NetworkMaps maps = combine_network({{{Band::k5GHz, 36, 40}, &g}}, req, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(maps.best_ap[i], 0);
    EXPECT_EQ(maps.second_ap[i], -1);
    EXPECT_TRUE(std::isnan(maps.second_dbm[i]));
    // 40 MHz: the noise floor 3 dB up.
    EXPECT_NEAR(maps.sinr_db[i], g[i] - (-95 + 10 * std::log10(2.0)), 1e-9);
  }
  EXPECT_EQ(maps.rate_mbps[2], 0);  // 2 dB SINR: below MCS 0
  EXPECT_EQ(maps.best_ap[3], -1);
}

// Six access points of an office, 3 x 2 on a 36 x 16 m floor, 12 m apart
// along and 8 m across; each is received above the secondary level within
// `reach` metres, so neighbours overlap.
struct SixAps : ::testing::Test {
  std::vector<std::vector<double>> grid;
  std::vector<ApRadio> aps;

  void make(Band band, int width, double reach = 14) {
    grid.assign(6, {});
    aps.clear();
    const int nx = 36, ny = 16;
    for (int a = 0; a < 6; ++a) {
      const double ax = 6 + 12 * (a % 3), ay = 4 + 8 * (a / 3);
      for (int i = 0; i < nx * ny; ++i) {
        const double d = std::max(0.5, std::hypot(i % nx + 0.5 - ax, i / nx + 0.5 - ay));
        grid[a].push_back(-75 + 40 * std::log10(reach / d));
      }
    }
    for (int a = 0; a < 6; ++a) aps.push_back({{band, band_channels(band)[0], width}, &grid[a]});
  }
  std::vector<Channel> current() const {
    std::vector<Channel> out;
    for (const ApRadio& r : aps) out.push_back(r.channel);
    return out;
  }
};

TEST_F(SixAps, OverlappingAccessPointsNeverShareAChannelWhenTheBandHasEnough) {
  struct Case {
    Band band;
    int width;
    double reach;
  };
  // At 14 m every pair overlaps (six channels needed); at 9 m the two ends do
  // not, and four channels do (2.4 GHz 1, 5, 9 and 13).
  for (const Case& c : {Case{Band::k5GHz, 20, 14}, Case{Band::k5GHz, 80, 14},
                        Case{Band::k6GHz, 160, 14}, Case{Band::k2_4GHz, 20, 9}}) {
    SCOPED_TRACE(std::string(band_name(c.band)) + " GHz at " + std::to_string(c.width));
    make(c.band, c.width, c.reach);
    const auto overlap = overlap_counts(aps, -75, {});
    int pairs = 0;
    for (int a = 0; a < 6; ++a) {
      for (int b = a + 1; b < 6; ++b) pairs += overlap[a][b] > 0;
    }
    ASSERT_GE(pairs, 7);  // neighbours across and along overlap; the layout needs several channels
    const std::vector<Channel> plan = plan_channels(current(), overlap);
    for (int a = 0; a < 6; ++a) {
      EXPECT_EQ(plan[a].band, c.band);
      EXPECT_EQ(plan[a].width_mhz, c.width);
      EXPECT_EQ(channel_problem(plan[a]), "");
      for (int b = a + 1; b < 6; ++b) {
        if (overlap[a][b] > 0) {
          EXPECT_EQ(spectral_overlap(plan[a], plan[b]), 0) << a << " and " << b;
        }
      }
    }
    EXPECT_EQ(channel_plan_cost(plan, overlap), 0);
    EXPECT_GT(channel_plan_cost(current(), overlap), 0);
  }
}

TEST_F(SixAps, TooFewChannelsStillLowersTheCostAndFixedOnesStay) {
  // 2.4 GHz at 40 MHz: at most two blocks apart; a plan still beats one channel for all.
  make(Band::k2_4GHz, 40);
  const auto overlap = overlap_counts(aps, -75, {});
  std::vector<bool> fixed(6, false);
  fixed[4] = true;
  std::vector<Channel> start = current();
  start[4].number = 7;
  const std::vector<Channel> plan = plan_channels(start, overlap, fixed);
  EXPECT_EQ(plan[4].number, 7);
  EXPECT_LT(channel_plan_cost(plan, overlap), channel_plan_cost(current(), overlap) / 2);
  // No single move improves it further.
  for (int a = 0; a < 6; ++a) {
    if (a == 4) continue;
    for (int32_t n = 1; n <= 9; ++n) {
      std::vector<Channel> moved = plan;
      moved[a].number = n;
      EXPECT_GE(channel_plan_cost(moved, overlap), channel_plan_cost(plan, overlap) - 1e-9);
    }
  }
}

}  // namespace
}  // namespace korvane

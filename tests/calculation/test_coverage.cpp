// Coverage figures on grids counted by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "calculation/coverage.h"

namespace korvane {
namespace {

// Checks how path losses become coverage figures. Received power is the transmitter power minus
// the loss, and a level's share is the number of points at or above it divided by the number of
// all points, with or without signal. The summary tests pass their result on to the JSON form, so
// both are held to the same numbers.
TEST(Coverage, SharesAtEachLevelAndTheWorstPoint) {
  // At 20 dBm these losses receive -30, -67, -70, -75, -80.5 dBm and nothing.
  const std::vector<double> loss{50, 87, 90, 95, 100.5, 1000};
  const CoverageSummary s = coverage_summary(loss, 20);
  EXPECT_EQ(s.points, 6);
  EXPECT_DOUBLE_EQ(s.fraction[0], 2.0 / 6);  // -67: -30 and -67 (at the level counts)
  EXPECT_DOUBLE_EQ(s.fraction[1], 3.0 / 6);  // -70
  EXPECT_DOUBLE_EQ(s.fraction[2], 4.0 / 6);  // -75
  EXPECT_DOUBLE_EQ(s.fraction[3], 4.0 / 6);  // -80: -80.5 is below, no signal never counts
  EXPECT_DOUBLE_EQ(s.worst_dbm, -80.5);
  // Index 4 is the loss of 100.5 dB, 20 - 100.5 = -80.5. The 1000 dB entry after it is left out
  // because it has no signal.
  EXPECT_EQ(s.worst_index, 4);
  EXPECT_DOUBLE_EQ(s.no_signal, 1.0 / 6);
  EXPECT_EQ(coverage_json(s),
            "{\"points\": 6, \"tx_power_dbm\": 20.00, \"coverage\": {\"-67\": 0.333333, \"-70\": "
            "0.5, \"-75\": 0.666667, \"-80\": 0.666667}, \"no_signal\": 0.166667, \"worst_dbm\": "
            "-80.50}");
}

TEST(Coverage, GridsWithoutSignal) {
  struct Case {
    const char* name;
    std::vector<double> loss;
    int64_t points;
  };
  for (const Case& c : {Case{"no signal anywhere", {1000, 1000, NAN}, 3}, Case{"empty", {}, 0}}) {
    const CoverageSummary s = coverage_summary(c.loss, 15);
    EXPECT_EQ(s.points, c.points) << c.name;
    for (double f : s.fraction) EXPECT_EQ(f, 0) << c.name;
    EXPECT_EQ(s.worst_index, -1) << c.name;
    // An empty grid must give 0 here, not the NaN of 0 / 0.
    EXPECT_EQ(s.no_signal, c.points > 0 ? 1.0 : 0.0) << c.name;
    EXPECT_NE(coverage_json(s).find("\"worst_dbm\": null}"), std::string::npos) << c.name;
  }
}

TEST(Coverage, TransmitterPowerInDbm) {
  EXPECT_DOUBLE_EQ(watts_to_dbm(0.1), 20);
  EXPECT_DOUBLE_EQ(watts_to_dbm(0.001), 0);
  // 50 mW is 10 * log10(50) = 16.9897 dBm.
  EXPECT_NEAR(watts_to_dbm(0.05), 16.9897, 1e-4);
}

}  // namespace
}  // namespace korvane

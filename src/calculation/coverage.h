// The coverage figures a WiFi planner asks first, from a loss grid: the share
// of the receiver plane at or above the usual received-power levels, and the
// worst point.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// Received-power levels in dBm: -67 (voice and video), -70, -75, -80 (data).
inline constexpr std::array<int, 4> kCoverageLevelsDbm{-67, -70, -75, -80};

struct CoverageSummary {
  int64_t points = 0;
  double tx_power_dbm = 0;
  // Fraction (0 to 1) of all points whose received power (transmitter power
  // minus loss) is at or above each level; points without signal count as
  // uncovered.
  std::array<double, 4> fraction{};
  // Fraction (0 to 1) of all points without signal (a loss at the no-signal value, or none).
  double no_signal = 0;
  // The weakest received power among points with signal, and its grid index;
  // index -1 when no point has signal.
  double worst_dbm = 0;
  int64_t worst_index = -1;
  // The carrier in GHz the grid was computed at; 0 when not known.
  double frequency_ghz = 0;
};

// Transmitter power in watts to dBm.
double watts_to_dbm(double watts);

CoverageSummary coverage_summary(const std::vector<double>& loss_db, double tx_power_dbm);

// {"points": N, "tx_power_dbm": P, "coverage": {"-67": f, ...}, "no_signal": F,
// "worst_dbm": W} on one line; W (the worst point with signal) is null when no point has
// signal. With a known frequency, "frequency_ghz": F, "band": B follow the power (B
// "2.4 GHz", "5 GHz", "6 GHz" or null outside the WiFi bands).
std::string coverage_json(const CoverageSummary& summary);

}  // namespace korvane

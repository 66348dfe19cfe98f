/*
 * Reduces a loss grid to coverage shares and its weakest point in one pass, and formats such a
 * summary as a line of JSON. The two steps meet only in CoverageSummary: the carrier frequency is
 * not set by the reduction, so a caller that wants it in the JSON fills it in between.
 */
#include "calculation/coverage.h"

#include <cmath>
#include <cstdio>

#include "engine/signal.h"

namespace korvane {

double watts_to_dbm(double watts) {
  // 0.1 W is 100 mW and gives 20 dBm.
  return 10 * std::log10(watts * 1000);
}

CoverageSummary coverage_summary(const std::vector<double>& loss_db, double tx_power_dbm) {
  CoverageSummary s;
  s.points = static_cast<int64_t>(loss_db.size());
  s.tx_power_dbm = tx_power_dbm;
  std::array<int64_t, 4> covered{};
  int64_t none = 0;
  for (size_t i = 0; i < loss_db.size(); ++i) {
    const double loss = loss_db[i];
    // Written as a negation because NaN fails every comparison.
    if (!(loss < kNoSignalDb)) {  // no signal (and NaN)
      ++none;
      continue;
    }
    const double rx = tx_power_dbm - loss;
    for (size_t k = 0; k < kCoverageLevelsDbm.size(); ++k) {
      // The levels are cumulative: -72 dBm counts for -75 and -80 but not for -67 and -70.
      if (rx >= kCoverageLevelsDbm[k]) ++covered[k];
    }
    // The strict comparison keeps the lowest index among equal points.
    if (s.worst_index < 0 || rx < s.worst_dbm) {
      s.worst_dbm = rx;
      s.worst_index = static_cast<int64_t>(i);
    }
  }
  for (size_t k = 0; k < covered.size(); ++k) {
    s.fraction[k] = s.points > 0 ? static_cast<double>(covered[k]) / s.points : 0;
  }
  s.no_signal = s.points > 0 ? static_cast<double>(none) / s.points : 0;
  return s;
}

std::string coverage_json(const CoverageSummary& s) {
  char text[640];
  char worst[32] = "null";
  if (s.worst_index >= 0) std::snprintf(worst, sizeof worst, "%.2f", s.worst_dbm);
  char carrier[96] = "";
  if (s.frequency_ghz > 0) {
    const char* band = wifi_band(s.frequency_ghz);
    std::snprintf(carrier, sizeof carrier, ", \"frequency_ghz\": %.2f, \"band\": %s%s%s",
                  s.frequency_ghz, band ? "\"" : "", band ? band : "null", band ? "\"" : "");
  }
  std::snprintf(
      text, sizeof text,
      "{\"points\": %lld, \"tx_power_dbm\": %.2f%s, \"coverage\": {\"%d\": %.6g, "
      "\"%d\": %.6g, \"%d\": %.6g, \"%d\": %.6g}, \"no_signal\": %.6g, \"worst_dbm\": %s}",
      static_cast<long long>(s.points), s.tx_power_dbm, carrier, kCoverageLevelsDbm[0],
      s.fraction[0], kCoverageLevelsDbm[1], s.fraction[1], kCoverageLevelsDbm[2], s.fraction[2],
      kCoverageLevelsDbm[3], s.fraction[3], s.no_signal, worst);
  return text;
}

}  // namespace korvane

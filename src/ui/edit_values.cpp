/*
 * Converts metres to and from centimetres or inches, formats values for the input, and reads typed
 * numbers, powers and angles, unusable text giving an empty optional.
 */
#include "ui/edit_values.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ui/edit_field.h"

namespace korvane::ui {

double to_shown_length(double metres, bool use_inches) {
  return use_inches ? metres * 100.0 / 2.54 : metres * 100.0;
}

double from_shown_length(double value, bool use_inches) {
  return use_inches ? value * 2.54 / 100.0 : value / 100.0;
}

std::string format_shown_value(double value) {
  // Without the cut-off, -0.04 would print as "-0.0".
  if (!std::isfinite(value) || std::fabs(value) < 0.05) value = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%8.1f", value);
  return trim_blanks(text);
}

std::optional<double> parse_typed_value(const std::string& text) {
  double value = 0;
  if (std::sscanf(text.c_str(), "%lf", &value) != 1 || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<double> parse_power_milliwatts(const std::string& text) {
  const char* start = text.c_str();
  char* end = nullptr;
  const double number = std::strtod(start, &end);
  if (end == start || !std::isfinite(number)) return std::nullopt;
  std::string unit;
  // Blanks are dropped anywhere after the number, so "20 d Bm" also reads as dBm.
  for (const char* c = end; *c != '\0'; ++c) {
    if (*c == ' ' || *c == '\t') continue;
    unit += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  }
  double milliwatts = 0;
  if (unit.empty() || unit == "mw") {
    milliwatts = number;
  } else if (unit == "dbm") {
    // 20 dBm gives 10^2 = 100 mW, and -10 dBm gives 0.1 mW.
    milliwatts = std::pow(10.0, number / 10.0);
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(milliwatts) || !(milliwatts > 0)) return std::nullopt;
  return milliwatts;
}

double normalize_typed_angle(double degrees) {
  if (!std::isfinite(degrees)) return 0;
  const double whole = std::trunc(degrees);
  // -390.25 leaves -30 - 0.25 = -30.25, then 329.75 after adding 360.
  double a = std::fmod(whole, 360.0) + (degrees - whole);
  if (a < 0) a += 360.0;
  // A tiny negative such as -1e-20 plus 360 rounds to exactly 360, which becomes 0 here.
  return a >= 360.0 ? a - 360.0 : a;
}

}  // namespace korvane::ui

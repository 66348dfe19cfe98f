// Lengths and angles as the user sees and types them: lengths in centimetres, or in inches
// when imperial units are chosen; angles in degrees.
#pragma once

#include <optional>
#include <string>

namespace korvane::ui {

// Metres to the shown unit and back.
double to_shown_length(double metres, bool use_inches);
double from_shown_length(double value, bool use_inches);

// A shown value as the value input starts with it: one decimal ("%8.1f"), an absolute value
// below 0.05 as 0, without the padding.
std::string format_shown_value(double value);

// The first number of a typed text, read as "%lf" reads it (leading blanks skipped, trailing
// text ignored). Nothing for a text that does not start with a number, and nothing for an
// infinite or NaN value, which no length or angle can take.
std::optional<double> parse_typed_value(const std::string& text);

// A transmit power as typed: a number, optionally followed by the unit "mW" or "dBm" (any case,
// blanks around it); a bare number is in milliwatts. The power in milliwatts, or nothing for any
// other text and for a power that is not a positive finite amount.
std::optional<double> parse_power_milliwatts(const std::string& text);

// An angle brought into [0, 360): its integer part taken modulo 360, a negative result plus 360.
double normalize_typed_angle(double degrees);

}  // namespace korvane::ui

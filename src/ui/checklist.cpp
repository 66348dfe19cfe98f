/*
 * Models the rows of a calculation settings list: which options a row offers, which one is ticked,
 * what is greyed out and what deserves a warning. Input arrives through choose for check boxes, or
 * through begin_edit followed by commit_edit or cancel_edit for text rows. These paths end in
 * recompute, which settles the dependent settings and refreshes the warning flags. The const
 * queries then read settings_ and those flags for display. Much depends on whether the method is
 * kLocal, since each side disables some of the other's options.
 */
#include "ui/checklist.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace korvane::ui {

namespace {

// Indexed by row number, so the order must follow the row constants. A row added without a caption
// would leave a null pointer here.
constexpr const char* kCaptions[kChecklistRows] = {"Frequency [GHz]",
                                                   "Ray tracing depth",
                                                   "Power loss limit [dB]",
                                                   "Method",
                                                   "Antenna type",
                                                   "RX density",
                                                   "Radius [m]",
                                                   "Number of rays",
                                                   "Edge diffraction",
                                                   "Max nCIR taps",
                                                   "Bloom",
                                                   "Coverage",
                                                   "Walls",
                                                   "MWM losses"};

constexpr const char* kMethods[] = {"DMI", "RTX"};
constexpr const char* kAntennas[] = {"DIP", "ISO"};
constexpr const char* kDensities[] = {"nCIR", "1/m", "3/m", "10/m", "30/m"};
// Runs parallel to kDensities: the index of a label is the index of its value.
constexpr double kDensityValues[] = {0, 1, 3, 10, 30};
constexpr const char* kRadii[] = {"30", "15", "5", "1.5"};
constexpr double kRadiusValues[] = {0.3, 0.15, 0.05, 0.015};
constexpr const char* kRays[] = {"3M", "11M", "42M", "168M", "671M", "3G", "11G", "43G"};
// Option i means depth 9 + i. The labels fit 10 * 4^depth: depth 9 gives 2,621,440 (3M) and depth
// 16 about 42.9 billion (43G).
constexpr int kFirstRayDepth = 9;
constexpr const char* kDiffraction[] = {"ON", "OFF"};
constexpr const char* kWallModels[] = {"single", "layered"};
constexpr const char* kMwmLosses[] = {"classes", "materials"};
// Their words are longer than a check box's pitch: every second column.
constexpr int kWideOptionColumns = 2;
// The usual centre frequencies of the 2.4, 5 and 6 GHz WiFi bands (channel 6, the middle of
// the 5 GHz channels, the middle of the 6 GHz band).
constexpr const char* kFrequencyPresets[] = {"2.437", "5.5", "6.5"};
constexpr double kFrequencyPresetValues[] = {2.437, 5.5, 6.5};
// The presets stand after the text box and its click area.
constexpr int kFrequencyPresetColumn = 3;

constexpr double kSpeedOfLight = 0.29979247;  // metres per nanosecond: GHz to wavelength

// Text beyond 159 characters is cut off. The arguments go to snprintf unchecked, so their types
// must match the format exactly.
std::string format(const char* fmt, auto... args) {
  char text[160];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

// The whole text (blanks around it allowed) as an integer, or false.
bool parse_integer(const std::string& text, long long* value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  const long long v = std::strtoll(begin, &end, 10);
  if (end == begin || errno == ERANGE) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // Anything but blanks after the digits rejects the text: "12 " passes, "12a" and "7.5" do not.
  if (*end != '\0') return false;
  *value = v;
  return true;
}

bool parse_number(const std::string& text, double* value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  const double v = std::strtod(begin, &end);
  // strtod accepts "inf" and "nan" and returns infinity on overflow; the finite test turns all of
  // these away.
  if (end == begin || !std::isfinite(v)) return false;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return false;
  *value = v;
  return true;
}

}  // namespace

Checklist::Checklist(CalcSettings& settings, double scene_diagonal)
    : settings_(settings), scene_diagonal_(scene_diagonal) {
  // A density applies to the local method alone; the others start with 0.
  if (settings_.method != Method::kLocal) settings_.set_ppm(0);
  remembered_isotropic_ = settings_.method == Method::kLocal && settings_.rx_isotropic != 0;
  settings_.update_power_limit_amplitudes();
  settings_.update_bloom();
  // recompute is not called here, so local settings that arrive with ppm 0 keep it and show the
  // density warning until the first choice or edit.
  update_warnings();
}

const char* Checklist::caption(int row) {
  return row >= 0 && row < kChecklistRows ? kCaptions[row] : "";
}

// option relies on these counts as array bounds, so they must equal the table lengths. Rows
// without check boxes give 0, which makes choose and option ignore their indices.
int Checklist::option_count(int row) {
  switch (row) {
    case kRowMethod:
    case kRowAntenna:
    case kRowDiffraction:
    case kRowWalls:
    case kRowMwmLosses:
      return 2;
    case kRowDensity:
      return 5;
    case kRowRadius:
      return 4;
    case kRowRays:
      return 8;
    case kRowFrequency:
      return 3;
    default:
      return 0;
  }
}

// Frequency presets take columns 3, 4 and 5; the two wide options take columns 0 and 2.
int Checklist::option_column(int row, int index) {
  if (row == kRowFrequency) return kFrequencyPresetColumn + index;
  if (row == kRowWalls || row == kRowMwmLosses) return kWideOptionColumns * index;
  return index;
}

const char* Checklist::option(int row, int i) {
  if (i < 0 || i >= option_count(row)) return "";
  switch (row) {
    case kRowMethod:
      return kMethods[i];
    case kRowAntenna:
      return kAntennas[i];
    case kRowDensity:
      return kDensities[i];
    case kRowRadius:
      return kRadii[i];
    case kRowRays:
      return kRays[i];
    case kRowDiffraction:
      return kDiffraction[i];
    case kRowFrequency:
      return kFrequencyPresets[i];
    case kRowWalls:
      return kWallModels[i];
    case kRowMwmLosses:
      return kMwmLosses[i];
    default:
      return "";
  }
}

void Checklist::choose(int row, int i) {
  CalcSettings& s = settings_;
  // Taken before the switch, so it is the method in force when the click came. An index out of
  // range changes no option but still runs recompute.
  const bool local = s.method == Method::kLocal;
  if (i >= 0 && i < option_count(row)) {
    switch (row) {
      case kRowMethod:
        if (i == 0) {
          s.method = Method::kLocal;
          // Leaving the local method forces the antenna to DIP but keeps the remembered choice, so
          // ISO, then RTX, then DMI brings ISO back.
          s.tx_isotropic = s.rx_isotropic = remembered_isotropic_ ? 1 : 0;
        } else {
          s.method = Method::kRtx;
          s.tx_isotropic = s.rx_isotropic = 0;
        }
        break;
      case kRowAntenna:
        if (i == 0) {
          s.tx_isotropic = s.rx_isotropic = 0;
          // Choosing DIP under the other method leaves the remembered local choice alone.
          if (local) remembered_isotropic_ = false;
        } else if (local) {
          s.tx_isotropic = s.rx_isotropic = 1;
          remembered_isotropic_ = true;
        }
        break;
      case kRowDensity:
        // The local method takes the densities above 0, the other one only index 0; the remaining
        // clicks are ignored.
        if (local ? i > 0 : i == 0) s.set_ppm(kDensityValues[i]);
        break;
      case kRowFrequency:
        // The setting holds a wavelength in metres: 5.5 GHz gives 0.29979247 / 5.5, about 0.0545.
        s.wavelength = kSpeedOfLight / kFrequencyPresetValues[i];
        message_.clear();
        break;
      case kRowRadius:
        if (!local) s.rx_radius = s.edge_radius = kRadiusValues[i];
        break;
      case kRowRays:
        // "168M" is option 3 and gives depth 12.
        if (!local) s.icosahedron_depth = kFirstRayDepth + i;
        break;
      case kRowDiffraction:
        if (!local) {
          if (i == 0) {
            s.accumulate |= kAccumulateDiffraction;
          } else {
            // Keeps the three lowest bits and clears all above them, so a further flag placed
            // there would be switched off too.
            s.accumulate &= 7;
          }
        }
        break;
      case kRowWalls:
        s.wall_model = i == 0 ? kWallsSingle : kWallsLayered;
        break;
      case kRowMwmLosses:
        if (local) s.mwm_losses = i == 0 ? kMwmLossesClasses : kMwmLossesMaterials;
        break;
      default:
        break;
    }
  }
  recompute();
}

// The order matters: the density is settled before update_bloom, whose display names ppm as an
// input, and the warnings come last because they read the results.
void Checklist::recompute() {
  CalcSettings& s = settings_;
  s.update_power_limit_amplitudes();
  if (s.ppm != 0) {
    remembered_ppm_ = s.ppm;
    if (s.method != Method::kLocal) s.set_ppm(s.ppm);
  } else if (s.method == Method::kLocal) {
    // Returning to the local method with density 0 brings back the last non-zero density, or 3 if
    // there was none.
    s.set_ppm(remembered_ppm_ != 0 ? remembered_ppm_ : 3);
    remembered_ppm_ = s.ppm;
  }
  s.update_bloom();
  update_warnings();
}

void Checklist::update_warnings() {
  const CalcSettings& s = settings_;
  const bool remote = s.method != Method::kLocal;
  const CalcSettings::Coverage c = s.coverage_distances(scene_diagonal_);
  density_warning_ = !remote && s.ppm == 0;
  radius_warning_ = c.sphere_too_large;
  // Exactly 2048 MB still passes. value_text prints the same limit, so the two must change
  // together.
  bloom_warning_ = remote && bloom_memory() > 2048;
  coverage_warning_ = remote && c.insufficient;
}

uint64_t Checklist::bloom_memory() const {
  return settings_.bloom_memory_mb();
}

std::string Checklist::begin_edit(int row) {
  if (!is_text_row(row)) return {};
  editing_ = row;
  message_.clear();
  return value_text(row);
}

void Checklist::cancel_edit() {
  editing_ = -1;
  recompute();
}

// The row comes from begin_edit; with none open the result is false and no message is set.
// Rejected text leaves the setting as it was and explains itself in message_. The edit ends either
// way.
bool Checklist::commit_edit(const std::string& text) {
  CalcSettings& s = settings_;
  long long n = 0;
  double f = 0;
  bool accepted = false;
  switch (editing_) {
    case kRowMaxTaps:
      accepted = parse_integer(text, &n) && n >= 1 && n <= 40000;
      if (accepted) s.max_taps = static_cast<int32_t>(n);
      if (!accepted) message_ = "   nCIR taps maximum should be between 1 and 40000";
      break;
    case kRowPowerLimit:
      // The upper bound is the largest uint32_t, 4294967295, so the cast below cannot wrap.
      accepted = parse_integer(text, &n) && n > 0 && n <= 0xffffffffLL;
      if (accepted) s.power_limit = static_cast<uint32_t>(n);
      if (!accepted) message_ = "   Power loss limit must be at least 1 dB";
      break;
    case kRowFrequency:
      // The range is checked before f is used as a divisor.
      accepted = parse_number(text, &f) && f >= kMinFrequencyGhz && f <= kMaxFrequencyGhz;
      if (accepted) s.wavelength = kSpeedOfLight / f;
      if (!accepted) message_ = "   Frequency must be between 0.1 and 7.25 GHz";
      break;
    case kRowDepth:
      accepted = parse_integer(text, &n) && n >= 0 && n <= 30;
      if (accepted) s.depth = static_cast<int32_t>(n);
      if (!accepted) message_ = "   Ray tracing depth must be between 0 and 30";
      break;
    default:
      break;
  }
  if (accepted) message_.clear();
  editing_ = -1;
  recompute();
  return accepted;
}

int Checklist::checked(int row) const {
  const CalcSettings& s = settings_;
  switch (row) {
    case kRowMethod:
      return s.method == Method::kLocal ? 0 : 1;
    case kRowAntenna:
      return s.tx_isotropic ? 1 : 0;
    case kRowDensity:
      for (int i = 0; i < 5; ++i) {
        if (s.ppm == kDensityValues[i]) return i;
      }
      return -1;
    case kRowRadius:
      for (int i = 0; i < 4; ++i) {
        // Exact comparison works because choose stores these same constants. A radius outside the
        // table ticks the first box, whereas an unlisted density ticks none.
        if (s.rx_radius == kRadiusValues[i]) return i;
      }
      return 0;
    case kRowRays: {
      const int i = s.icosahedron_depth - kFirstRayDepth;
      // Depth 12 ticks box 3; depth 8 lies below the table and ticks none.
      return i >= 0 && i < 8 ? i : -1;
    }
    case kRowDiffraction:
      return (s.accumulate & kAccumulateDiffraction) ? 0 : 1;
    case kRowWalls:
      return s.wall_model == kWallsLayered ? 1 : 0;
    case kRowMwmLosses:
      return s.mwm_losses == kMwmLossesMaterials ? 1 : 0;
    case kRowFrequency:
      for (int i = 0; i < 3; ++i) {
        // The frequency is recovered from the wavelength, so rounding rules out an exact match.
        // 2.4374 GHz still ticks the 2.437 preset, 2.44 does not.
        if (std::fabs(kSpeedOfLight / s.wavelength - kFrequencyPresetValues[i]) < 0.0005) return i;
      }
      return -1;
    default:
      return -1;
  }
}

std::string Checklist::value_text(int row) const {
  const CalcSettings& s = settings_;
  switch (row) {
    case kRowFrequency:
      return format("%3.2f", kSpeedOfLight / s.wavelength);
    case kRowDepth:
      return format("%i", s.depth);
    case kRowPowerLimit:
      return format("%u", s.power_limit);
    case kRowMaxTaps:
      return format("%i", s.max_taps);
    case kRowBloom:
      // The memory figure is a uint64_t and must be cast, because %u reads an unsigned int.
      return format("P:%g K:%u M:%u MEM:%uMb GPU:%uMb f(depth,ppm)", 0.0001, s.bloom_k, s.bloom_m,
                    static_cast<unsigned>(bloom_memory()), 2048u);
    case kRowCoverage: {
      const CalcSettings::Coverage c = s.coverage_distances(scene_diagonal_);
      return format("L1:%gm f(diag,depth) L2:%gm f(radius,rays)", c.l1, c.l2);
    }
    default:
      return {};
  }
}

std::string Checklist::frequency_info() const {
  const char* band = wifi_band(kSpeedOfLight / settings_.wavelength);
  std::string line = band != nullptr ? std::string(band) + " band" : "not a WiFi band";
  if (range_notes_) {
    // The notes callback is optional and takes the wavelength, not the frequency; its notes follow
    // the band, separated by semicolons.
    for (const std::string& note : range_notes_(settings_.wavelength)) line += "; " + note;
  }
  return line;
}

bool Checklist::row_grey(int row) const {
  if (row == kRowMwmLosses) return settings_.method != Method::kLocal;
  // Depends on the order of the row constants: a row inserted between radius and coverage is
  // greyed under the local method as well.
  return settings_.method == Method::kLocal && row >= kRowRadius && row <= kRowCoverage;
}

// Mirrors the conditions in choose, so the options shown grey are the ones it ignores; change both
// together.
bool Checklist::option_grey(int row, int i) const {
  const bool local = settings_.method == Method::kLocal;
  if (row_grey(row)) return true;
  if (row == kRowAntenna) return i == 1 && !local;
  if (row == kRowDensity) return local ? i == 0 : i != 0;
  return false;
}

bool Checklist::warning(int row) const {
  switch (row) {
    case kRowDensity:
      return density_warning_;
    case kRowRadius:
      return radius_warning_;
    case kRowBloom:
      return bloom_warning_;
    case kRowCoverage:
      return coverage_warning_;
    default:
      return false;
  }
}

}  // namespace korvane::ui

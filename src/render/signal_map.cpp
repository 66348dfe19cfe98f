/*
 * Converts signal losses in dB into what the map view shows: contour levels, palette entries,
 * texture bytes, legend positions and panel text. signal_range picks the levels, raise_range and
 * lower_range move one end of them, and the palette and legend functions read the resulting
 * SignalRange, so colours and labels stay on one scale. The loss encoders and decoders form pairs
 * that must agree on scale and byte order. Results depend on the arguments alone; what is kept
 * between calls is the palette table, built on first use.
 */
#include "render/signal_map.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "engine/signal.h"
#include "model/settings.h"

namespace korvane::render {

namespace {

// 15 levels from `first` to `last` with one step beyond either end.
SignalRange range_of_levels(double first, double last) {
  // Fifteen levels have 14 gaps between them, and one more gap at either end makes the 16 bands of
  // SignalRange. Levels 45 to 115 have step 5 and give 40 to 120, from which first() and last()
  // read 45 and 115 again.
  const double step = (last - first) / 14;
  return {first - step, last + step};
}

// Text beyond 159 characters is cut off. The arguments go straight into a C variadic call, so each
// must match its conversion in `fmt`; a std::string cannot be passed as it is.
std::string format(const char* fmt, auto... args) {
  char text[160];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

}  // namespace

// Moves both ends in by a sixteenth of the span and rounds to whole dB: 40 to 120 gives g = 5 and
// levels 45 to 115.
SignalRange signal_range(double low, double high) {
  if (low > high) std::swap(low, high);
  const double g = (high - low) / 16;
  double first = std::floor(low + g + 0.5);
  double last = std::floor(high - g + 0.5);
  // A narrow span is widened to 14 dB about its middle: 50 to 58 rounds to levels 51 and 58, 7 dB
  // short, so first drops by 4 to 47 and last becomes 61.
  if (last - first < 14) {
    first -= std::floor((14 - (last - first)) / 2 + 0.5);
    last = first + 14;
  }
  // Pulling one end to its limit moves the other only as far as the 14 dB gap demands (116 = 130 -
  // 14). The check for 0 that follows cannot push last above 130 again.
  if (last > 130) {
    last = 130;
    first = std::min(first, 116.0);
  }
  if (first < 0) {
    first = 0;
    last = std::max(last, 14.0);
  }
  return range_of_levels(first, last);
}

// The other level stays put, but both `low` and `high` change because the step is recomputed:
// raising the first of levels 45 to 115 by 5 gives 50 to 115 with a step of about 4.64.
SignalRange raise_range(const SignalRange& range, bool adjust_low, double x) {
  double first = range.first(), last = range.last();
  if (adjust_low) {
    first = std::min(first + x, last - 14);
  } else {
    last = std::min(last + x, 130.0);
  }
  return range_of_levels(first, last);
}

// Expects a positive x, as raise_range does: each branch checks just the limit that lies in its
// own direction.
SignalRange lower_range(const SignalRange& range, bool adjust_low, double x) {
  double first = range.first(), last = range.last();
  if (adjust_low) {
    first = std::max(first - x, 0.0);
  } else {
    last = std::max(last - x, first + 14);
  }
  return range_of_levels(first, last);
}

namespace {
// Losses from here up are the no-signal mark (1000 dB, less what the map's resampling rounds).
constexpr double kNoSignalProbe = 999.5;
}  // namespace

const Palette& signal_palette() {
  static const Palette palette = [] {
    Palette p{};
    auto nearest_up = [](double v) { return static_cast<uint8_t>(std::floor(v + 0.5)); };
    // Red fills over entries 0 to 95, green over 96 to 191 and blue over 192 to 255, so the
    // colours run from near black through red and yellow to white.
    for (int i = 0; i < 256; ++i) {
      p[i][0] = nearest_up(std::min(i + 1, 96) * 255.0 / 96);
      p[i][1] = nearest_up(std::clamp(i - 95, 0, 96) * 255.0 / 96);
      p[i][2] = nearest_up(std::clamp(i - 191, 0, 64) * 255.0 / 64);
    }
    return p;
  }();
  return palette;
}

// With a range of 40 to 120, a loss of 80 gives 40 / 80 * 256 = entry 128.
int palette_entry(double v, const SignalRange& r) {
  if (std::isnan(v)) return 0;
  const double t = (r.high - v) / (r.high - r.low) * 256;
  // Negated so that the NaN of a zero-width range (0 / 0) also ends at 0. Both ends are tested
  // before the cast because converting an out-of-range double to int is undefined.
  if (!(t > 0)) return 0;
  return t >= 255 ? 255 : static_cast<int>(t);
}

double fixed_point_scale(double db) {
  return db / 1000.0 * 1073741824.0;
}

uint32_t encode_loss(double db) {
  const double q = std::trunc(fixed_point_scale(db));
  // The negated test sends NaN to 0 as well; positive infinity passes it and saturates below.
  if (!(q > 0)) return 0;
  if (q >= 4294967295.0) return 0xffffffffu;
  return static_cast<uint32_t>(q);
}

double decode_loss(uint32_t q) {
  return static_cast<double>(q) / 1073741824.0 * 1000.0;
}

// 1000 dB encodes as 0x40000000 and gives the bytes 64, 0, 0, 0. texel_loss has to join them in
// the same order.
std::array<uint8_t, 4> loss_texel(double db) {
  const uint32_t q = encode_loss(db);
  return {static_cast<uint8_t>(q >> 24), static_cast<uint8_t>(q >> 16),
          static_cast<uint8_t>(q >> 8), static_cast<uint8_t>(q)};
}

double texel_loss(const uint8_t* t) {
  // Widened before shifting, since a byte promotes to signed int, which cannot hold 128 or more
  // shifted by 24.
  return decode_loss(static_cast<uint32_t>(t[0]) << 24 | static_cast<uint32_t>(t[1]) << 16 |
                     static_cast<uint32_t>(t[2]) << 8 | static_cast<uint32_t>(t[3]));
}

int upsampling_steps(int32_t numx, int32_t numy) {
  if (numx <= 0 || numy <= 0) return 0;
  // The longer side decides: 300 x 200 gives log2(2048 / 300) = 2.77, so 2 steps and 1200 x 800; a
  // third would reach 2400.
  const double k = std::trunc(std::min(std::log2(2048.0 / numy), std::log2(2048.0 / numx)));
  return k > 0 ? static_cast<int>(k) : 0;
}

DisplayMap display_map(const std::vector<double>& values, int32_t numx, int32_t numy,
                       int32_t limit) {
  DisplayMap d;
  if (numx <= 0 || numy <= 0 || limit <= 0) return d;
  // Division rounded up: 5000 points under a limit of 2048 give f = 3 and 1667 blocks, the last
  // holding 2 points.
  const int32_t f = std::max((std::max(numx, numy) + limit - 1) / limit, 1);
  d.factor = f;
  if (f == 1) {
    d.values = values;
    d.numx = numx;
    d.numy = numy;
    return d;
  }
  d.numx = (numx + f - 1) / f;
  d.numy = (numy + f - 1) / f;
  std::vector<double> sum(static_cast<size_t>(d.numx) * static_cast<size_t>(d.numy), 0.0);
  std::vector<int32_t> count(sum.size(), 0);
  for (int32_t y = 0; y < numy; ++y) {
    const size_t row = static_cast<size_t>(y / f) * static_cast<size_t>(d.numx);
    for (int32_t x = 0; x < numx; ++x) {
      const double v = values[static_cast<size_t>(y) * static_cast<size_t>(numx) + x];
      // Negated so that NaN is left out along with the points without signal; either would distort
      // the block's mean.
      if (!(v < kNoSignalDb)) continue;
      sum[row + static_cast<size_t>(x / f)] += v;
      ++count[row + static_cast<size_t>(x / f)];
    }
  }
  d.values.resize(sum.size());
  for (size_t i = 0; i < sum.size(); ++i) {
    d.values[i] = count[i] > 0 ? sum[i] / count[i] : kNoSignalDb;
  }
  return d;
}

std::string legend_label(const SignalRange& range, int j) {
  double level = range.level(j + 1);
  // Rounding can leave a zero level slightly negative, which would print as "-0.0".
  if (std::fabs(level) < 0.05) level = 0;
  return format("%0.1f", level);
}

double legend_label_centre(int window_width, int j) {
  const double spacing = std::max((window_width - 46) / 15.0, 64.0);
  // At 1246 pixels the spacing is 80, with label 0 at 63 and label 14 at 1183. At 800 pixels the
  // minimum of 64 applies and label 0 falls at -151.
  return window_width - 23 - (14.5 - j) * spacing;
}

std::pair<double, double> legend_swatch(int window_width, int i) {
  // Must use the same spacing as legend_label_centre, or the end swatches would not finish 23
  // pixels from the sides of a wide window.
  const double half = std::max((window_width - 46) / 15.0, 64.0) / 2;
  const double left = i == 0 ? legend_label_centre(window_width, 0) - half
                             : legend_label_centre(window_width, i - 1);
  const double right =
      i == 15 ? legend_label_centre(window_width, 14) + half : legend_label_centre(window_width, i);
  return {left, right};
}

uint64_t ray_count(const ResultHeader& h) {
  auto icosahedron = [](int32_t depth) -> uint64_t {
    if (depth < 0 || depth > 29) return 0;
    // Vertices of an icosahedron whose triangles are split in four `depth` times: 12 at depth 0,
    // 2621442 at depth 9. The bound on depth keeps the shift valid and the count within 64 bits.
    return 10 * (uint64_t{1} << (2 * depth)) + 2;
  };
  if (h.method == Method::kRtx) return icosahedron(h.icosahedron_depth);
  if (h.method == Method::kRandom) {
    return icosahedron(h.random_step_depth) * static_cast<uint64_t>(std::max(h.random_steps, 0));
  }
  return 0;
}

std::string ray_count_line(uint64_t rays) {
  struct Named {
    uint64_t count;
    const char* text;
  };
  // The counts of depths 9 to 16, matched exactly; another count, such as 655362 for depth 8, is
  // printed in full.
  static constexpr Named kNamed[] = {
      {2621442, "3M"},     {10485762, "11M"},  {41943042, "42M"},       {167772162, "168M"},
      {671088642, "671M"}, {2684354562, "3G"}, {10737418242ull, "11G"}, {42949672962ull, "43G"}};
  for (const Named& n : kNamed) {
    if (n.count == rays) return std::string("No of rays: ") + n.text;
  }
  return format("No of rays: %llu", static_cast<unsigned long long>(rays));
}

std::array<double, 3> display_angles(const Vector3d& orientation) {
  const Matrix4d r = Matrix4d::rotation_xyz(orientation);
  const Vector3d axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  std::array<double, 3> shown{};
  constexpr double kTwoPi = 2 * std::numbers::pi;
  auto angle = [&](double y, double x) {
    double a = std::atan2(y, x);
    if (a < 0) a += kTwoPi;
    return a;
  };
  for (int i = 0; i < 3; ++i) {
    const Vector3d q = r.transform_vector(axes[i]);
    // The reference axis whose turn about q is measured: y for the x axis, x for the other two. It
    // is perpendicular to q, so its projection shows the turn.
    const Vector3d p = r.transform_vector(i == 0 ? Vector3d{0, 1, 0} : Vector3d{1, 0, 0});
    double phi;
    // The largest component of q picks the plane p is projected on. Ties between y and z go to y,
    // ties with x to the last branch.
    if (std::fabs(q.y) < std::fabs(q.z) && std::fabs(q.z) > std::fabs(q.x)) {
      phi = angle(p.y, p.x);
      if (q.z < 0) phi = kTwoPi - phi;
    } else if (std::fabs(q.y) >= std::fabs(q.z) && std::fabs(q.y) > std::fabs(q.x)) {
      phi = angle(p.z, p.x);
      // The angle from x towards z runs clockwise seen from +y, so here the positive side is
      // mirrored, not the negative one.
      if (q.y >= 0) phi = kTwoPi - phi;
    } else {
      phi = angle(p.z, p.y);
      if (q.x < 0) phi = kTwoPi - phi;
    }
    double degrees = nearest(phi * 1800 / std::numbers::pi) / 10.0;
    // Mirroring a zero angle gives a full turn, as for the y axis of an unrotated antenna, and
    // 359.97 rounds up to 360.0; both show as 0.
    if (degrees >= 360.0) degrees = 0;
    shown[i] = degrees;
  }
  return shown;
}

namespace {

std::string feet_inches(double v) {
  const double feet = std::floor(v / 0.3048);
  return format("%.0f'%.1f\"", feet, (v - feet * 0.3048) / 0.0254);
}

std::string angle_line(const char* name, const Vector3d& orientation) {
  const auto a = display_angles(orientation);
  return format("%s angle: [%.1f %.1f %.1f]", name, a[0], a[1], a[2]);
}

}  // namespace

std::vector<std::string> info_panel_lines(const Snapshot& s, bool use_inches) {
  const bool local = s.method == Method::kLocal;
  std::vector<std::string> lines;
  lines.push_back(s.description);
  lines.push_back(s.date);
  // kRandom is labelled RTX too, as is each method other than kLocal.
  lines.push_back(local ? "Algorithm: MI" : "Algorithm: RTX");
  lines.push_back("Frequency: " + frequency_with_band(0.29979247 / s.wavelength));
  lines.push_back(format("Ray depth: %i", s.depth));
  // Named only when chosen, so that the panel of a plain run stays as it was.
  if (s.wall_model == kWallsLayered) lines.push_back("Walls: layered");
  if (local && s.mwm_losses == kMwmLossesMaterials) lines.push_back("MWM losses: by material");
  lines.push_back(format("Power loss limit: %u dB", s.power_limit));
  lines.push_back(s.isotropic ? "Antenna type: isotropic" : "Antenna type: dipole");
  lines.push_back(angle_line("Tx", s.tx_orientation));
  lines.push_back(angle_line("Rx", s.rx_orientation));
  const double size_x = s.rx_area_dimension[0], size_y = s.rx_area_dimension[1];
  const double tx_to_rx = std::fabs(s.tx_position.z - s.rx_position.z);
  double density = size_x > 0 ? s.numx / size_x : 0;
  if (use_inches) {
    lines.push_back("Rx plane: " + feet_inches(size_x) + " x " + feet_inches(size_y));
    lines.push_back("Tx to Rx plane: " + feet_inches(tx_to_rx));
    // Points per metre to points per foot: 100 becomes about 30.
    density /= 3.2808;
  } else {
    lines.push_back(format("Rx plane: %.3f m x %.3f m", size_x, size_y));
    lines.push_back(format("Tx to Rx plane: %.3f m", tx_to_rx));
  }
  lines.push_back(format(use_inches ? "Rx density: %.0f /foot" : "Rx density: %.0f /m",
                         static_cast<double>(nearest(density))));
  lines.push_back(format("Evaluation points: %i", s.num));
  if (local) {
    lines.push_back(format("Scene surfaces: %u", s.surfaces));
  } else {
    lines.push_back(format("Rx radius: %.3f m", s.rx_radius));
    lines.push_back((s.accumulate & kAccumulateDiffraction) ? "Diffraction: on"
                                                            : "Diffraction: off");
    lines.push_back(format("Edge radius: %.3f m", s.edge_radius));
    lines.push_back(ray_count_line(ray_count(s)));
    lines.push_back(format("Max taps: %u", s.max_taps));
    lines.push_back(format("Bloom k: %u", s.bloom_k));
    lines.push_back(format("Bloom m: %u", s.bloom_m));
    // A negative count would turn into a huge unsigned one. The 64-bit type also keeps the product
    // below from wrapping at 32 bits.
    const uint64_t points = s.num > 0 ? static_cast<uint64_t>(s.num) : 0;
    lines.push_back(format("Bloom mem: %u Mbyte",
                           static_cast<unsigned>((s.bloom_m / 8) * points / (1u << 20))));
  }
  if (local) lines.push_back(format("Interactions: %i", s.interactions));
  lines.push_back(format("Min loss: %.1f dB", s.min_db_loss));
  lines.push_back(format("Max loss: %.1f dB", s.max_db_loss));
  lines.push_back(format("Tx power: %.0f mW", s.power * 1000));
  const double t = local ? std::max(s.ray_time, s.mwm_time) : s.preproc_time + s.gpu_time;
  // The cap keeps the hours at 1000000 or less, within int. Fractions are dropped: 3725.9 s shows
  // as 01:02:05.
  const int64_t secs = std::isfinite(t) && t > 0 ? static_cast<int64_t>(std::min(t, 3.6e9)) : 0;
  lines.push_back(format("Prediction time: %02i:%02i:%02i", static_cast<int>(secs / 3600),
                         static_cast<int>((secs / 60) % 60), static_cast<int>(secs % 60)));
  return lines;
}

std::string probe_text(double power, double loss_db) {
  // 1000 dB marks a point without signal (it read "-980.0 dBm").
  if (!(loss_db < kNoSignalProbe)) return "no signal";
  // 10 * log10 of watts is dBW, and 30 more makes it dBm: 0.1 W under a loss of 80 dB reads -60.0
  // dBm.
  return format("%0.1f dBm", 10 * std::log10(power) + 30 - loss_db);
}

}  // namespace korvane::render

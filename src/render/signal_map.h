// The signal map's arithmetic, apart from any GL state: the palette range and its keys, the
// fixed-point loss encoding the map's textures carry, the number of upsampling steps, the
// legend's level labels and the lines of the information panel.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/geometry.h"
#include "persistence/snapshot.h"

namespace korvane::render {

// The dB range mapped onto the palette: 16 bands from `low` to `high`, whose 15 inner edges
// are the contour levels.
struct SignalRange {
  double low = 0;
  double high = 0;

  // The 15 contour levels run from first() to last() in whole steps.
  double step() const { return (high - low) / 16; }
  double first() const { return low + step(); }
  double last() const { return high - step(); }
  // Level n of 1 .. 15.
  double level(int n) const { return low + n * (high - low) / 16; }
};

// The range a snapshot's min_db / max_db is shown with: 15 whole-dB levels, at least 1 dB
// apart, the last at most 130 and the first at least 0.
SignalRange signal_range(double min_db, double max_db);

// The range keys. They move the first level (`adjust_low`) or the last one by x dB, keeping
// at least 14 dB between them, the first at 0 or above and the last at 130 or below.
SignalRange raise_range(const SignalRange& range, bool adjust_low, double x);
SignalRange lower_range(const SignalRange& range, bool adjust_low, double x);

// The 256-entry palette of the map: low loss bright, high loss dark.
using Palette = std::array<std::array<uint8_t, 3>, 256>;
const Palette& signal_palette();
// The palette entry of a loss: (high - v) / (high - low) * 256, clamped to 0 .. 255; a point
// without signal or beyond the high end takes entry 0.
int palette_entry(double db, const SignalRange& range);

// Fixed-point form of a loss in dB: trunc(v / 1000 * 2^30) as unsigned 32 bits (negative and
// non-finite values as 0, values above 4000 dB saturated). The map's textures keep it in one
// RGBA8 texel, R holding bits 24-31 down to A holding bits 0-7.
uint32_t encode_loss(double db);
double decode_loss(uint32_t q);
std::array<uint8_t, 4> loss_texel(double db);
double texel_loss(const uint8_t* texel);
// A dB value on the same scale as a float uniform (range uniforms of the palette pass).
double fixed_point_scale(double db);

// How often a numx x numy grid is doubled on both sides: the most steps that keep both sides
// within 2048 texels (0 for a grid already wider than that).
int upsampling_steps(int32_t numx, int32_t numy);

// The largest map texture a side: a larger grid is shown downsampled.
inline constexpr int32_t kMapTextureLimit = 2048;

// The map of a grid larger than `limit` points a side as shown: blocks of
// f x f points (f the smallest factor that brings both sides within the
// limit; the last blocks of a row or column may be smaller) become one
// value, the mean of their points with signal, or the no-signal value when
// none has any. A grid within the limit comes back as it is (f = 1). The
// stored map file keeps every point.
struct DisplayMap {
  std::vector<double> values;
  int32_t numx = 0, numy = 0;
  int32_t factor = 1;
};
DisplayMap display_map(const std::vector<double>& values, int32_t numx, int32_t numy,
                       int32_t limit = kMapTextureLimit);

// Label j (0 .. 14) of the legend: "%0.1f" of level j + 1, "0.0" for a level below 0.05.
std::string legend_label(const SignalRange& range, int j);

// The legend along the bottom of a window `window_width` pixels wide: the centre of label j
// (0 .. 14), at the edge between swatches j and j + 1, and the left and right edge of swatch i
// (0 .. 15). The labels are spaced evenly within 23 pixels of either side, at least 64 pixels
// apart; a window too narrow for that keeps the right end and runs off on the left. The end
// swatches are half as wide as the others.
double legend_label_centre(int window_width, int j);
std::pair<double, double> legend_swatch(int window_width, int i);

// The number of rays a remote method launches (method 0: one icosahedron subdivision; method 1:
// `random_steps` random ones) and its line of the information panel.
uint64_t ray_count(const ResultHeader& header);
std::string ray_count_line(uint64_t rays);

// The three display angles in degrees (one decimal) of an antenna orientation, the angles of
// its rotation seen from the axis each rotated axis lies closest to.
std::array<double, 3> display_angles(const Vector3d& orientation);

// The lines of the information panel, top to bottom.
std::vector<std::string> info_panel_lines(const Snapshot& snapshot, bool use_inches);

// The probe's text: the received power in dBm under a loss of `loss_db` with `power` watts.
std::string probe_text(double power, double loss_db);

}  // namespace korvane::render

// Surface identifiers of the image method's render passes: the ID colour of a
// surface, the number of histogram bins, and the per-surface pixel count of an
// ID image (what the histogram pass computes, done on the CPU).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvane {

// Smallest power of two that is at least `count` (1 for an empty list).
uint32_t surface_bins(uint32_t count);

// ID colour bytes of surface s: (s mod 256, s / 256 mod 256, s / 65536 mod 256).
std::array<uint8_t, 3> id_color(uint32_t s);

// Surface index of an ID colour read back from the colour image.
inline uint32_t id_from_rgb(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint32_t>(r) | (static_cast<uint32_t>(g) << 8) |
         (static_cast<uint32_t>(b) << 16);
}

// Pixels per surface of an RGBA8 image of `pixels` pixels: out[s] (bins
// bytes) counts the pixels showing surface s, saturating at 255. The clear
// colour and any index at or above `bins` count nowhere.
void count_surface_pixels(const uint8_t* rgba, size_t pixels, uint32_t bins, uint8_t* out);

}  // namespace korvane

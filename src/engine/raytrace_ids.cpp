/*
 * Turns surface indices into 24-bit colours, low byte first, and tallies an image of such colours
 * into one saturating byte per surface, decoding each pixel with the inverse of id_color.
 */
#include "engine/raytrace_ids.h"

#include <cstring>

namespace korvane {

uint32_t surface_bins(uint32_t count) {
  uint32_t bins = 1;
  while (bins < count) bins <<= 1;
  return bins;
}

std::array<uint8_t, 3> id_color(uint32_t s) {
  return {static_cast<uint8_t>(s & 0xff), static_cast<uint8_t>((s >> 8) & 0xff),
          static_cast<uint8_t>((s >> 16) & 0xff)};
}

void count_surface_pixels(const uint8_t* rgba, size_t pixels, uint32_t bins, uint8_t* out) {
  std::memset(out, 0, bins);
  // Count runs of equal pixels at once: surfaces cover connected areas.
  uint32_t run_id = 0xffffffff;
  uint32_t run = 0;
  auto flush = [&] {
    if (run_id < bins) {
      const uint32_t total = out[run_id] + run;
      out[run_id] = static_cast<uint8_t>(total > 255 ? 255 : total);
    }
  };
  const auto* px = reinterpret_cast<const unsigned char*>(rgba);
  for (size_t i = 0; i < pixels; ++i, px += 4) {
    const uint32_t id = id_from_rgb(px[0], px[1], px[2]);
    if (id == run_id) {
      // Capping the run loses nothing, because flush clamps the sum to 255 anyway: 250 already
      // stored plus a run of 10 gives 255.
      if (run < 255) ++run;
      continue;
    }
    flush();
    run_id = id;
    run = 1;
  }
  flush();
}

}  // namespace korvane

// The candidate test on 4, 8 or 16 lanes over a tile's compacted candidate
// blocks. The 8- and 16-lane forms live in files compiled for those
// instruction sets only, so nothing here may be shared with code compiled
// for another processor: only intrinsics, builtins and plain loops, no
// library templates, everything with internal linkage.
#pragma once

#include <cstdint>

#include "engine/segment_bvh.h"

namespace korvane {
namespace {

// Ops: the vector types of Ops::kLanes lanes, broadcast(x), load(aligned
// row of kLanes floats) and bits(mask).
template <typename Ops>
int32_t block_hits(const SegmentBlock* blocks, int32_t triangles, const MwmSegment& s,
                   int32_t* out) {
  using VF = typename Ops::VF;
  using VI = typename Ops::VI;
  constexpr int kLanes = Ops::kLanes;
  const VF u0 = Ops::broadcast(s.u[0]), u1 = Ops::broadcast(s.u[1]), u2 = Ops::broadcast(s.u[2]);
  const VF e0 = Ops::broadcast(s.end[0]), e1 = Ops::broadcast(s.end[1]),
           e2 = Ops::broadcast(s.end[2]);
  const VF reach = Ops::broadcast(s.reach), zero = Ops::broadcast(0.0f), one = Ops::broadcast(1.0f);
  int32_t found = 0;
  for (int32_t first = 0; first < triangles; first += kLanes) {
    const SegmentBlock& b = blocks[first / kSegmentBlockLanes];
    const int o = first % kSegmentBlockLanes;
#define KORVANE_ROW(field) Ops::load(&b.field[o])
    const VF n0 = KORVANE_ROW(n[0]), n1 = KORVANE_ROW(n[1]), n2 = KORVANE_ROW(n[2]);
    const VF num = KORVANE_ROW(num);
    // The scalar test's operations, in its order; lanes past the last
    // candidate have a zero normal and never hit.
    const VF denom = n0 * u0 + n1 * u1 + n2 * u2;
    const VF t = num / denom;
    const VF e = n0 * e0 + n1 * e1 + n2 * e2 - KORVANE_ROW(h);
    const VI beyond = ((num > zero) & (e > zero)) | ((num < zero) & (e < zero));
    const VI in_range = (denom != zero) & (t > zero) & (t <= reach) & beyond;
    if (Ops::bits(in_range) == 0) continue;
    const VF a1 = KORVANE_ROW(b1[0]) * u0 + KORVANE_ROW(b1[1]) * u1 + KORVANE_ROW(b1[2]) * u2;
    const VF w1 = KORVANE_ROW(c1) + t * a1;
    const VF a2 = KORVANE_ROW(b2[0]) * u0 + KORVANE_ROW(b2[1]) * u1 + KORVANE_ROW(b2[2]) * u2;
    const VF w2 = KORVANE_ROW(c2) + t * a2;
#undef KORVANE_ROW
    const VI m = in_range & (w1 >= zero) & (w2 >= zero) & ((w1 + w2) <= one);
    for (uint32_t bits = Ops::bits(m); bits; bits &= bits - 1) {
      out[found++] = b.index[o + __builtin_ctz(bits)];
    }
  }
  return found;
}

}  // namespace
}  // namespace korvane

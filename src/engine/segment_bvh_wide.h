// The multi-wall candidate test on 8 or 16 lanes, for the two files compiled
// for those instruction sets only. Nothing here may be shared with code
// compiled for the baseline processor: only intrinsics, builtins and plain
// loops, no library templates, everything with internal linkage.
#pragma once

#include <cstdint>

#include "engine/segment_bvh.h"

namespace korvane {
namespace {

// Ops: the vector types of Ops::kPacks packs of four lanes side by side,
// broadcast(x), load(four-float rows of the packs) and bits(mask).
template <typename Ops>
int32_t wide_hits(const SegmentPack* packs, const int32_t* list, int32_t count, const MwmSegment& s,
                  int32_t* out) {
  using VF = typename Ops::VF;
  using VI = typename Ops::VI;
  constexpr int kPacks = Ops::kPacks;
  const VF u0 = Ops::broadcast(s.u[0]), u1 = Ops::broadcast(s.u[1]), u2 = Ops::broadcast(s.u[2]);
  const VF e0 = Ops::broadcast(s.end[0]), e1 = Ops::broadcast(s.end[1]),
           e2 = Ops::broadcast(s.end[2]);
  const VF reach = Ops::broadcast(s.reach), zero = Ops::broadcast(0.0f), one = Ops::broadcast(1.0f);
  int32_t found = 0;
  for (int32_t k = 0; k < count; k += kPacks) {
    const SegmentPack* p[kPacks];
    uint32_t valid = 0;
    for (int q = 0; q < kPacks; ++q) {
      // Past the end the last pack is repeated with its lanes masked off.
      const bool real = k + q < count;
      p[q] = &packs[list[real ? k + q : count - 1]];
      if (real) valid |= 0xfu << (4 * q);
    }
#define KORVANE_ROWS(field) Ops::load(p, [](const SegmentPack* x) { return x->field; })
    const VF n0 = KORVANE_ROWS(n[0]), n1 = KORVANE_ROWS(n[1]), n2 = KORVANE_ROWS(n[2]);
    const VF num = KORVANE_ROWS(num);
    // The four-lane test's operations, in its order.
    const VF denom = n0 * u0 + n1 * u1 + n2 * u2;
    const VF t = num / denom;
    const VF e = n0 * e0 + n1 * e1 + n2 * e2 - KORVANE_ROWS(h);
    const VI beyond = ((num > zero) & (e > zero)) | ((num < zero) & (e < zero));
    const VI in_range = (denom != zero) & (t > zero) & (t <= reach) & beyond;
    if ((Ops::bits(in_range) & valid) == 0) continue;
    const VF a1 = KORVANE_ROWS(b1[0]) * u0 + KORVANE_ROWS(b1[1]) * u1 + KORVANE_ROWS(b1[2]) * u2;
    const VF w1 = KORVANE_ROWS(c1) + t * a1;
    const VF a2 = KORVANE_ROWS(b2[0]) * u0 + KORVANE_ROWS(b2[1]) * u1 + KORVANE_ROWS(b2[2]) * u2;
    const VF w2 = KORVANE_ROWS(c2) + t * a2;
#undef KORVANE_ROWS
    const VI m = in_range & (w1 >= zero) & (w2 >= zero) & ((w1 + w2) <= one);
    for (uint32_t bits = Ops::bits(m) & valid; bits; bits &= bits - 1) {
      const int l = __builtin_ctz(bits);
      out[found++] = p[l >> 2]->index[l & 3];
    }
  }
  return found;
}

}  // namespace
}  // namespace korvane

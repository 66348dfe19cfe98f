// The candidate test on 16 lanes; this file alone is compiled for AVX-512.
#include <immintrin.h>

#include "engine/segment_bvh_wide.h"

namespace korvane {
namespace {

// One vector covers a whole block row, so block_hits reads each block from lane 0, which meets the
// 64-byte alignment the load needs.
struct Avx512 {
  using VF = float __attribute__((vector_size(64)));
  using VI = int32_t __attribute__((vector_size(64)));
  static constexpr int kLanes = 16;
  static VF broadcast(float x) { return reinterpret_cast<VF>(_mm512_set1_ps(x)); }
  static VF load(const float* row) { return reinterpret_cast<VF>(_mm512_load_ps(row)); }
  // ANDing the mask with itself sets bit k exactly when lane k is nonzero, giving one bit per
  // lane.
  static uint32_t bits(VI m) {
    return _mm512_test_epi32_mask(reinterpret_cast<__m512i>(m), reinterpret_cast<__m512i>(m));
  }
};

}  // namespace

int32_t segment_hits_16(const SegmentBlock* blocks, int32_t triangles, const MwmSegment& segment,
                        int32_t* out) {
  return block_hits<Avx512>(blocks, triangles, segment, out);
}

}  // namespace korvane

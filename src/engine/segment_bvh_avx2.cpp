// The candidate test on 8 lanes; this file alone is compiled for AVX2.
#include <immintrin.h>

#include "engine/segment_bvh_wide.h"

namespace korvane {
namespace {

// Each lane type is 32 bytes. The aligned load is valid because rows in the 64-byte aligned block
// start at lane 0 or 8.
struct Avx2 {
  using VF = float __attribute__((vector_size(32)));
  using VI = int32_t __attribute__((vector_size(32)));
  static constexpr int kLanes = 8;
  static VF broadcast(float x) { return reinterpret_cast<VF>(_mm256_set1_ps(x)); }
  static VF load(const float* row) { return reinterpret_cast<VF>(_mm256_load_ps(row)); }
  // Comparison lanes are all ones or all zeros, so the sign bit alone tells a hit.
  static uint32_t bits(VI m) {
    return static_cast<uint32_t>(_mm256_movemask_ps(reinterpret_cast<__m256>(m)));
  }
};

}  // namespace

int32_t segment_hits_8(const SegmentBlock* blocks, int32_t triangles, const MwmSegment& segment,
                       int32_t* out) {
  return block_hits<Avx2>(blocks, triangles, segment, out);
}

}  // namespace korvane

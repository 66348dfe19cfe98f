// The candidate test on 8 lanes; this file alone is compiled for AVX2.
#include <immintrin.h>

#include "engine/segment_bvh_wide.h"

namespace korvane {
namespace {

struct Avx2 {
  using VF = float __attribute__((vector_size(32)));
  using VI = int32_t __attribute__((vector_size(32)));
  static constexpr int kPacks = 2;
  static VF broadcast(float x) { return reinterpret_cast<VF>(_mm256_set1_ps(x)); }
  template <typename Row>
  static VF load(const SegmentPack* const* p, Row row) {
    const __m256 v = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(row(p[0]))),
                                          _mm_load_ps(row(p[1])), 1);
    return reinterpret_cast<VF>(v);
  }
  static uint32_t bits(VI m) {
    return static_cast<uint32_t>(_mm256_movemask_ps(reinterpret_cast<__m256>(m)));
  }
};

}  // namespace

int32_t segment_hits_8(const SegmentPack* packs, const int32_t* list, int32_t count,
                       const MwmSegment& segment, int32_t* out) {
  return wide_hits<Avx2>(packs, list, count, segment, out);
}

}  // namespace korvane

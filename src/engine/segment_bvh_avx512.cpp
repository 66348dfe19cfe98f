// The candidate test on 16 lanes; this file alone is compiled for AVX-512.
#include <immintrin.h>

#include "engine/segment_bvh_wide.h"

namespace korvane {
namespace {

struct Avx512 {
  using VF = float __attribute__((vector_size(64)));
  using VI = int32_t __attribute__((vector_size(64)));
  static constexpr int kPacks = 4;
  static VF broadcast(float x) { return reinterpret_cast<VF>(_mm512_set1_ps(x)); }
  template <typename Row>
  static VF load(const SegmentPack* const* p, Row row) {
    __m512 v = _mm512_castps128_ps512(_mm_load_ps(row(p[0])));
    v = _mm512_insertf32x4(v, _mm_load_ps(row(p[1])), 1);
    v = _mm512_insertf32x4(v, _mm_load_ps(row(p[2])), 2);
    v = _mm512_insertf32x4(v, _mm_load_ps(row(p[3])), 3);
    return reinterpret_cast<VF>(v);
  }
  static uint32_t bits(VI m) {
    return _mm512_test_epi32_mask(reinterpret_cast<__m512i>(m), reinterpret_cast<__m512i>(m));
  }
};

}  // namespace

int32_t segment_hits_16(const SegmentPack* packs, const int32_t* list, int32_t count,
                        const MwmSegment& segment, int32_t* out) {
  return wide_hits<Avx512>(packs, list, count, segment, out);
}

}  // namespace korvane

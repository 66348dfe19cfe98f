/*
 * Finds which triangles are crossed by segments that run from one fixed origin to various end
 * points. Building precomputes a plane and edge test per triangle for that origin, then sorts the
 * triangles into a binary box tree whose leaves hold packs of four. A query turns its end point
 * into a segment, then either walks the tree or, for many ends close together, gathers a candidate
 * list once and tests each segment against that list. Both ways report original triangle indices.
 * A new origin needs a new build, because the stored tests contain it.
 */
#include "engine/segment_bvh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/segment_bvh_wide.h"

namespace korvane {
namespace {

// Ranges of up to 4 triangles become leaves at once, 5 to 16 are split only if the cost estimate
// favours it, and above 16 a split is forced until kMaxDepth is reached.
constexpr int32_t kLeafSize = 4;  // never split below one pack
constexpr int32_t kMaxLeaf = 16;  // always split above four packs
// Cost of a tree box test relative to the test of one pack of four triangles.
constexpr double kBoxCost = 1.0;
// Nodes above this many triangles are split by binning instead of sorting.
constexpr int32_t kBinnedAbove = 16;

// Rounds up, since a partly filled pack costs as much to test as a full one: 4 triangles are 1
// pack, 5 are 2.
inline double packs_of(int32_t n) {
  return static_cast<double>((n + 3) / 4);
}
// Bounds the recursion and also sizes the traversal stacks. Popping an inner node and pushing its
// two children adds one entry per level, so a walk holds at most 61 entries, within the kMaxDepth
// + 4 reserved.
constexpr int kMaxDepth = 60;
// Subtrees of fewer triangles are built on the thread that reached them.
constexpr int32_t kParallelAbove = 4096;
// Blocks of candidates tested per call of the wide test.
constexpr int32_t kWideBatch = 64;

struct D3 {
  double x, y, z;
};
inline D3 sub(D3 a, D3 b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline D3 cross(D3 a, D3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double dot(D3 a, D3 b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline D3 scale(D3 a, double s) {
  return {a.x * s, a.y * s, a.z * s};
}

// Leaves out the factor 2 of the full surface area, which changes nothing because costs are only
// compared with each other. A 1 by 2 by 3 box gives 2 + 6 + 3 = 11.
double half_area(const double* lo, const double* hi) {
  const double dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
  return dx * dy + dy * dz + dz * dx;
}

// Double-precision slab test of the segment start + lambda * dir, lambda in
// [0, 1], against a box.
struct BoxRay {
  double start[3];
  double inv[3];
  // A zero component has no inverse; inv holds 0 there, and crosses() compares the start with the
  // slab instead of multiplying.
  bool flat[3];  // direction component is zero

  bool crosses(const double* lo, const double* hi) const {
    double tmin = 0, tmax = 1;
    for (int a = 0; a < 3; ++a) {
      if (flat[a]) {
        if (start[a] < lo[a] || start[a] > hi[a]) return false;
        continue;
      }
      // The parameters at which the line meets the two planes of this axis. Start 0, direction 8
      // and a slab from 2 to 4 give 0.25 and 0.5; a negative direction gives them reversed, hence
      // the swap. The axes narrow one common interval, and merely touching the box still counts.
      double t1 = (lo[a] - start[a]) * inv[a];
      double t2 = (hi[a] - start[a]) * inv[a];
      if (t1 > t2) std::swap(t1, t2);
      if (t1 > tmin) tmin = t1;
      if (t2 < tmax) tmax = t2;
      if (tmin > tmax) return false;
    }
    return true;
  }
};

// The hull of the segments from `start` to the points of the box [lo, hi]:
// at parameter lambda its cross-section is that box shrunk towards `start`.
struct TileHull {
  double start[3];
  double a[3], b[3];  // lo - start, hi - start
  double inv_a[3], inv_b[3];

  // True when some lambda in [0, 1] makes the cross-section overlap the box.
  bool touches(const double* lo, const double* hi) const {
    // Relative to the start, the cross-section spans lambda * a to lambda * b on each axis, so
    // overlap puts two linear limits on lambda. The three axes share one interval because they
    // must overlap at the same lambda. With a = 10, b = 20 and a box from 4 to 6, lambda must lie
    // between 4 / 20 = 0.2 and 6 / 10 = 0.6.
    double lmin = 0, lmax = 1;
    for (int k = 0; k < 3; ++k) {
      const double h = hi[k] - start[k];  // lambda * a <= h
      const double l = lo[k] - start[k];  // lambda * b >= l
      if (a[k] > 0) {
        lmax = std::min(lmax, h * inv_a[k]);
      } else if (a[k] < 0) {
        // Dividing by a negative a turns the inequality round, so this limit is a lower one.
        lmin = std::max(lmin, h * inv_a[k]);
      } else if (h < 0) {
        // With a zero the condition is 0 <= h whatever lambda is, so a negative h rules the box
        // out.
        return false;
      }
      if (b[k] > 0) {
        lmin = std::max(lmin, l * inv_b[k]);
      } else if (b[k] < 0) {
        lmax = std::min(lmax, l * inv_b[k]);
      } else if (l > 0) {
        return false;
      }
      if (lmin > lmax) return false;
    }
    return true;
  }
};

using V4f = float __attribute__((vector_size(16)));
using V4i = int32_t __attribute__((vector_size(16)));

inline V4f load4(const float* p) {
  V4f v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline unsigned mask_bits(V4i m) {
#if defined(__SSE2__)
  // Lanes of a comparison are all ones or all zeros, so the sign bits are enough. Lane 0 becomes
  // bit 0: hits in lanes 1 and 3 give binary 1010, and visit_hits uses the bit position to look up
  // pack.index.
  __m128i bits;
  std::memcpy(&bits, &m, sizeof bits);
  return static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(bits)));
#else
  return (m[0] ? 1u : 0u) | (m[1] ? 2u : 0u) | (m[2] ? 4u : 0u) | (m[3] ? 8u : 0u);
#endif
}

// The candidate test on four lanes, for every processor.
struct Lanes4 {
  using VF = V4f;
  using VI = V4i;
  static constexpr int kLanes = 4;
  static VF broadcast(float x) { return VF{x, x, x, x}; }
  static VF load(const float* row) { return load4(row); }
  static uint32_t bits(VI m) { return mask_bits(m); }
};

}  // namespace

// Scalar form of the test, used for brute force; hit4 has to keep the same conditions, or the two
// paths would disagree. t is the distance along the unit direction to the plane, u1 and u2 the
// position of that point along the two edges from the first vertex. The triangle (0,0,5), (1,0,5),
// (0,1,5) seen from (0,0,0) has num 5 and h 5; the end (0,0,10) gives t = 5 and e = 5, a hit at
// the first vertex.
bool SegmentBvh::hit(const Prepared& p, const MwmSegment& s) {
  const float denom = p.n[0] * s.u[0] + p.n[1] * s.u[1] + p.n[2] * s.u[2];
  if (denom == 0.0f) return false;
  const float t = p.num / denom;
  // The comparisons are negated as a whole so that a NaN is rejected too.
  if (!(t > 0.0f && t <= s.reach)) return false;
  // The end lies strictly beyond the plane, on the side away from the origin:
  // its signed distance decides, not t against d, which rounding puts a unit
  // below d for an end exactly on the plane.
  const float e = p.n[0] * s.end[0] + p.n[1] * s.end[1] + p.n[2] * s.end[2] - p.h;
  // A positive num means the origin is on the negative side of the plane, so equal signs of num
  // and e put the two ends on opposite sides. An origin in the plane has num 0 and hits nothing;
  // in the example above an end at (0,0,5) has e = 0 and is no hit.
  if (!((p.num > 0.0f && e > 0.0f) || (p.num < 0.0f && e < 0.0f))) return false;
  const float a1 = p.b1[0] * s.u[0] + p.b1[1] * s.u[1] + p.b1[2] * s.u[2];
  const float u1 = p.c1 + t * a1;
  if (!(u1 >= 0.0f)) return false;
  const float a2 = p.b2[0] * s.u[0] + p.b2[1] * s.u[1] + p.b2[2] * s.u[2];
  const float u2 = p.c2 + t * a2;
  if (!(u2 >= 0.0f)) return false;
  // The edges are inclusive, so a point exactly on an edge shared by two triangles can be reported
  // for both.
  return u1 + u2 <= 1.0f;
}

__attribute__((always_inline)) inline unsigned SegmentBvh::hit4(const Pack& p,
                                                                const MwmSegment& s) {
  const V4f u0 = {s.u[0], s.u[0], s.u[0], s.u[0]};
  const V4f u1 = {s.u[1], s.u[1], s.u[1], s.u[1]};
  const V4f u2 = {s.u[2], s.u[2], s.u[2], s.u[2]};
  const V4f e0 = {s.end[0], s.end[0], s.end[0], s.end[0]};
  const V4f e1 = {s.end[1], s.end[1], s.end[1], s.end[1]};
  const V4f e2 = {s.end[2], s.end[2], s.end[2], s.end[2]};
  const V4f zero = {0, 0, 0, 0};
  const V4f one = {1, 1, 1, 1};
  const V4f n0 = load4(p.n[0]), n1 = load4(p.n[1]), n2 = load4(p.n[2]);
  const V4f num = load4(p.num);
  const V4f denom = n0 * u0 + n1 * u1 + n2 * u2;
  // There is no branch per lane, so a lane with denom 0 still divides and yields an infinity or
  // NaN; the denom mask below drops it. Unfilled lanes, whose normals are zero, fall out the same
  // way.
  const V4f t = num / denom;
  const V4f e = n0 * e0 + n1 * e1 + n2 * e2 - load4(p.h);
  const V4i beyond = ((num > zero) & (e > zero)) | ((num < zero) & (e < zero));
  const V4f reach = {s.reach, s.reach, s.reach, s.reach};
  const V4i in_range = (denom != zero) & (t > zero) & (t <= reach) & beyond;
  // Saves the edge arithmetic when no lane passed the plane test.
  if (!(in_range[0] | in_range[1] | in_range[2] | in_range[3])) return 0;
  const V4f a1 = load4(p.b1[0]) * u0 + load4(p.b1[1]) * u1 + load4(p.b1[2]) * u2;
  const V4f w1 = load4(p.c1) + t * a1;
  const V4f a2 = load4(p.b2[0]) * u0 + load4(p.b2[1]) * u1 + load4(p.b2[2]) * u2;
  const V4f w2 = load4(p.c2) + t * a2;
  const V4i m = in_range & (w1 >= zero) & (w2 >= zero) & ((w1 + w2) <= one);
  return mask_bits(m);
}

bool SegmentBvh::make_segment(const float end[3], MwmSegment* segment) const {
  const float vx = end[0] - origin_[0];
  const float vy = end[1] - origin_[1];
  const float vz = end[2] - origin_[2];
  const float d = std::sqrt(vx * vx + vy * vy + vz * vz);
  // An end this close to the origin gives no dependable direction. The segment is then left
  // unwritten, so the result must be checked before it is used.
  if (d < 0.000001f) return false;
  segment->end[0] = end[0];
  segment->end[1] = end[1];
  segment->end[2] = end[2];
  segment->u[0] = vx / d;
  segment->u[1] = vy / d;
  segment->u[2] = vz / d;
  segment->d = d;
  // Rounding can put t slightly above d for a plane just before the end, so the limit is a little
  // longer: d = 8 gives about 8.0000076. Which side the end is on is decided in the hit tests by
  // its signed distance.
  segment->reach = d + d * 0x1p-20f;
  return true;
}

// Takes nine floats per triangle; a remainder of fewer than nine is ignored. Triangle k keeps the
// index k even when others are dropped, so query results can index the caller's own per-triangle
// arrays.
bool SegmentBvh::build(const std::vector<float>& vertices, const float origin[3], double extent,
                       std::string* error, int threads) {
  try {
    for (int a = 0; a < 3; ++a) origin_[a] = origin[a];
    triangle_count_ = static_cast<int32_t>(vertices.size() / 9);
    const size_t n = static_cast<size_t>(triangle_count_);
    prepared_.assign(n, Prepared{});
    usable_.assign(n, 0);
    nodes_.clear();
    packs_.clear();

    // Scene extent: every coordinate the run touches.
    double s = std::max(std::fabs(extent), 0.0);
    for (int a = 0; a < 3; ++a) s = std::max(s, std::fabs(static_cast<double>(origin[a])));
    for (float v : vertices) s = std::max(s, std::fabs(static_cast<double>(v)));
    if (!std::isfinite(s)) s = 0;
    // Widening of the boxes: 2^-13 (about 1000 single-precision epsilons)
    // of the extent, far above the test's rounding.
    const double margin = (s + 1.0) * 0x1p-13;

    const D3 o{origin[0], origin[1], origin[2]};
    std::vector<double> boxes(n * 6), centres(n * 3);
    // Each triangle's test and box on its own; slices of them on the threads.
    const auto prepare = [&](size_t from, size_t to) {
      for (size_t k = from; k < to; ++k) {
        const float* f = &vertices[k * 9];
        const D3 v0{f[0], f[1], f[2]}, v1{f[3], f[4], f[5]}, v2{f[6], f[7], f[8]};
        const D3 e1 = sub(v1, v0), e2 = sub(v2, v0);
        const D3 nrm = cross(e1, e2);
        const double nn = dot(nrm, nrm);
        // A triangle without area has no normal to divide by, and the negated form catches NaN as
        // well. Its usable_ entry stays 0, which keeps it out of both the tree and the brute-force
        // loop.
        if (!(nn > 0) || !std::isfinite(nn)) continue;
        // b1 and b2 are chosen so that b1 has dot product 1 with e1 and 0 with e2, and b2 the
        // reverse; a dot product then reads off an edge coordinate. For e1 = (2,0,0) and e2 =
        // (0,3,0), nrm is (0,0,6), nn is 36 and b1 is (0.5,0,0).
        const D3 b1 = scale(cross(e2, nrm), 1.0 / nn);
        const D3 b2 = scale(cross(nrm, e1), 1.0 / nn);
        const D3 w = sub(o, v0);
        Prepared p;
        p.n[0] = static_cast<float>(nrm.x);
        p.n[1] = static_cast<float>(nrm.y);
        p.n[2] = static_cast<float>(nrm.z);
        // num, c1 and c2 hold the origin's share of the test, worked out in double and rounded to
        // float once at the end.
        p.num = static_cast<float>(-dot(nrm, w));
        p.h = static_cast<float>(dot(nrm, v0));
        p.b1[0] = static_cast<float>(b1.x);
        p.b1[1] = static_cast<float>(b1.y);
        p.b1[2] = static_cast<float>(b1.z);
        p.c1 = static_cast<float>(dot(w, b1));
        p.b2[0] = static_cast<float>(b2.x);
        p.b2[1] = static_cast<float>(b2.y);
        p.b2[2] = static_cast<float>(b2.z);
        p.c2 = static_cast<float>(dot(w, b2));
        bool finite = true;
        for (float v : {p.n[0], p.n[1], p.n[2], p.num, p.h, p.b1[0], p.b1[1], p.b1[2], p.c1,
                        p.b2[0], p.b2[1], p.b2[2], p.c2}) {
          finite = finite && std::isfinite(v);
        }
        // Values that are finite in double can still overflow float, so the check comes after the
        // conversion.
        if (!finite) continue;
        prepared_[k] = p;
        usable_[k] = 1;
        double* box = &boxes[k * 6];
        for (int a = 0; a < 3; ++a) {
          const double lo = std::min({f[a], f[3 + a], f[6 + a]});
          const double hi = std::max({f[a], f[3 + a], f[6 + a]});
          // The margin gives flat triangles a box with thickness and keeps the box test from
          // dropping a triangle that the rounded float test would accept. For s = 7 it is 8 /
          // 8192, about 0.00098.
          box[a] = lo - margin;
          box[3 + a] = hi + margin;
          centres[k * 3 + a] = 0.5 * (lo + hi);
        }
      }
    };
    const size_t slices = static_cast<size_t>(std::clamp(threads, 1, 64));
    if (slices > 1 && n >= static_cast<size_t>(kParallelAbove)) {
      std::vector<std::thread> helpers;
      // Rounded up so that the slices cover all triangles: 10000 in 3 slices gives 3334, 3334 and
      // 3332, with std::min holding the last one to n.
      const size_t per = (n + slices - 1) / slices;
      for (size_t t = 1; t < slices; ++t) {
        try {
          helpers.emplace_back(prepare, std::min(n, t * per), std::min(n, (t + 1) * per));
        } catch (const std::system_error&) {
          // When a thread cannot be started its slice is done here, so no triangle is left
          // unprepared.
          prepare(std::min(n, t * per), std::min(n, (t + 1) * per));
        }
      }
      prepare(0, std::min(n, per));
      // The helpers write into prepared_, usable_, boxes and centres, so they must finish before
      // the usable triangles are collected below.
      for (std::thread& h : helpers) h.join();
    } else {
      prepare(0, n);
    }
    std::vector<int32_t> items;
    items.reserve(n);
    for (size_t k = 0; k < n; ++k)
      if (usable_[k]) items.push_back(static_cast<int32_t>(k));
    if (!items.empty()) {
      Tree tree;
      // Each leaf holds at least one triangle, so n triangles make at most 2n - 1 nodes and n
      // packs, and these reservations are not outgrown.
      tree.nodes.reserve(2 * items.size());
      tree.packs.reserve(items.size());
      // Halves built at once down to as many subtrees as threads.
      int spread = 0;
      while ((1 << spread) < threads && spread < 6) ++spread;
      // spread is the number of levels that may still fork. Six threads give 3, since 8 is the
      // first power of two not below 6; the cap of 6 allows 64 subtrees.
      build_node(items, 0, static_cast<int32_t>(items.size()), boxes, centres, 0, spread, tree);
      nodes_ = std::move(tree.nodes);
      packs_ = std::move(tree.packs);
    }
    // The boxes of single triangles are kept for gather_candidates, which tests them one by one
    // inside a leaf.
    boxes_ = std::move(boxes);
    return true;
  } catch (const std::bad_alloc&) {
    // With no nodes the tree walks end at once, and with a triangle count of 0 so does the
    // brute-force loop, so later queries find nothing.
    prepared_.clear();
    usable_.clear();
    nodes_.clear();
    packs_.clear();
    boxes_.clear();
    triangle_count_ = 0;
    if (error) *error = "malloc error\n";
    return false;
  }
}

// Inner nodes are split where the surface-area heuristic is cheapest, along the best of the
// three axes (items sorted by box centre).

int32_t SegmentBvh::choose_split(std::vector<int32_t>& items, int32_t begin, int32_t end,
                                 const std::vector<double>& boxes,
                                 const std::vector<double>& centres, int depth, Node& node) const {
  // The node's box and the range of its box centres, in one pass.
  double cmin[3], cmax[3];
  // The box is filled in whatever is decided below. The result is the position in items where the
  // right half begins, or -1 for a leaf, and items[begin, end) is reordered so that each half is
  // contiguous.
  for (int a = 0; a < 3; ++a) {
    node.lo[a] = cmin[a] = HUGE_VAL;
    node.hi[a] = cmax[a] = -HUGE_VAL;
  }
  for (int32_t e = begin; e < end; ++e) {
    const auto item = static_cast<size_t>(items[e]);
    const double* b = &boxes[item * 6];
    const double* c = &centres[item * 3];
    for (int a = 0; a < 3; ++a) {
      node.lo[a] = std::min(node.lo[a], b[a]);
      node.hi[a] = std::max(node.hi[a], b[3 + a]);
      cmin[a] = std::min(cmin[a], c[a]);
      cmax[a] = std::max(cmax[a], c[a]);
    }
  }
  const int32_t count = end - begin;
  int best_axis = -1;
  int32_t best_split = 0;
  double best_cost = HUGE_VAL;
  // Large nodes: kBins bins of box centres per axis, all three axes binned
  // in one pass.
  constexpr int kBins = 32;
  double scale_bins[3] = {0, 0, 0};
  auto bin_of = [&](size_t item, int axis) {
    const double c = centres[item * 3 + static_cast<size_t>(axis)];
    // With centres from 0 to 8 the scale is 4, so centre 3 falls in bin 12; centre 8 would give
    // 32, one past the last bin, and is held to 31.
    return std::min(kBins - 1, static_cast<int>((c - cmin[axis]) * scale_bins[axis]));
  };
  if (count > kLeafSize && depth < kMaxDepth && count > kBinnedAbove) {
    bool spread[3];
    for (int a = 0; a < 3; ++a) {
      // An axis on which the centres coincide cannot separate anything, and its scale would divide
      // by zero.
      spread[a] = cmax[a] > cmin[a];
      if (spread[a]) scale_bins[a] = kBins / (cmax[a] - cmin[a]);
    }
    int32_t bin_count[3][kBins] = {};
    double blo[3][kBins][3], bhi[3][kBins][3];
    for (int axis = 0; axis < 3; ++axis) {
      for (int b = 0; b < kBins; ++b) {
        for (int a = 0; a < 3; ++a) {
          blo[axis][b][a] = HUGE_VAL;
          bhi[axis][b][a] = -HUGE_VAL;
        }
      }
    }
    for (int32_t e = begin; e < end; ++e) {
      const auto item = static_cast<size_t>(items[e]);
      const double* box = &boxes[item * 6];
      for (int axis = 0; axis < 3; ++axis) {
        if (!spread[axis]) continue;
        const int b = bin_of(item, axis);
        ++bin_count[axis][b];
        for (int a = 0; a < 3; ++a) {
          blo[axis][b][a] = std::min(blo[axis][b][a], box[a]);
          bhi[axis][b][a] = std::max(bhi[axis][b][a], box[3 + a]);
        }
      }
    }
    for (int axis = 0; axis < 3; ++axis) {
      if (!spread[axis]) continue;
      double right_area[kBins];
      int32_t right_count[kBins];
      double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
      int32_t n = 0;
      // Sweeps from the right and stores for each b the area and count of bins b to 31 together,
      // so that the forward sweep can price each cut without rescanning.
      for (int b = kBins - 1; b > 0; --b) {
        n += bin_count[axis][b];
        for (int a = 0; a < 3; ++a) {
          lo[a] = std::min(lo[a], blo[axis][b][a]);
          hi[a] = std::max(hi[a], bhi[axis][b][a]);
        }
        right_area[b] = n ? half_area(lo, hi) : 0;
        right_count[b] = n;
      }
      for (int a = 0; a < 3; ++a) {
        lo[a] = HUGE_VAL;
        hi[a] = -HUGE_VAL;
      }
      n = 0;
      for (int b = 0; b < kBins - 1; ++b) {
        n += bin_count[axis][b];
        for (int a = 0; a < 3; ++a) {
          lo[a] = std::min(lo[a], blo[axis][b][a]);
          hi[a] = std::max(hi[a], bhi[axis][b][a]);
        }
        // A cut with an empty side would pass the whole range on to one child and make no
        // progress.
        if (n == 0 || right_count[b + 1] == 0) continue;
        const double cost =
            half_area(lo, hi) * packs_of(n) + right_area[b + 1] * packs_of(right_count[b + 1]);
        if (cost < best_cost) {
          best_cost = cost;
          best_axis = axis;
          best_split = b + 1;  // first bin of the right side
        }
      }
    }
    if (best_axis >= 0) {
      // Partition by bin (in place; the order within a side does not matter).
      const int axis = best_axis;
      const int split_bin = best_split;
      // Uses the same bin_of as the counting, so the two sides hold exactly the triangles that
      // were priced and neither is empty.
      auto mid = std::partition(items.begin() + begin, items.begin() + end, [&](int32_t item) {
        return bin_of(static_cast<size_t>(item), axis) < split_bin;
      });
      // From here best_split is a position in items, no longer a bin number.
      best_split = static_cast<int32_t>(mid - items.begin());
      best_axis = 3;  // already partitioned
    } else {
      // All centres coincide: halve.
      best_axis = 3;
      best_split = begin + count / 2;
    }
  } else if (count > kLeafSize && depth < kMaxDepth) {
    // This branch sees 5 to 16 triangles; entry i covers the items from begin + i to the end, and
    // entries 1 to count - 1 are filled.
    double right_area[kBinnedAbove + 1];
    for (int axis = 0; axis < 3; ++axis) {
      std::sort(items.begin() + begin, items.begin() + end, [&](int32_t a, int32_t b) {
        const double ca = centres[static_cast<size_t>(a) * 3 + axis];
        const double cb = centres[static_cast<size_t>(b) * 3 + axis];
        // Equal centres are ordered by index, so the result does not depend on the order the items
        // arrived in.
        return ca < cb || (ca == cb && a < b);
      });
      double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
      for (int32_t e = end - 1; e > begin; --e) {
        const double* b = &boxes[static_cast<size_t>(items[e]) * 6];
        for (int a = 0; a < 3; ++a) {
          lo[a] = std::min(lo[a], b[a]);
          hi[a] = std::max(hi[a], b[3 + a]);
        }
        right_area[e - begin] = half_area(lo, hi);
      }
      for (int a = 0; a < 3; ++a) {
        lo[a] = HUGE_VAL;
        hi[a] = -HUGE_VAL;
      }
      for (int32_t e = begin; e < end - 1; ++e) {
        const double* b = &boxes[static_cast<size_t>(items[e]) * 6];
        for (int a = 0; a < 3; ++a) {
          lo[a] = std::min(lo[a], b[a]);
          hi[a] = std::max(hi[a], b[3 + a]);
        }
        // The left side is items begin to e, so right_area[left] is the area of exactly the
        // others.
        const int32_t left = e - begin + 1;
        const double cost =
            half_area(lo, hi) * packs_of(left) + right_area[left] * packs_of(count - left);
        if (cost < best_cost) {
          best_cost = cost;
          best_axis = axis;
          best_split = begin + left;
        }
      }
    }
    // A leaf costs one test per triangle; a split costs a box test plus the
    // expected tests of both halves.
    const double leaf_cost = half_area(node.lo, node.hi) * packs_of(count);
    // Take 8 triangles in a node of half area A: as a leaf they cost 2A. Two halves of 4 with area
    // 0.4A each cost 0.8A plus A for the box test, 1.8A, so the node is split; at 0.6A each it
    // would be 2.2A and stays a leaf.
    if (best_axis >= 0 && count <= kMaxLeaf &&
        best_cost + kBoxCost * half_area(node.lo, node.hi) >= leaf_cost) {
      best_axis = -1;
    }
  }
  if (best_axis < 0) return -1;
  if (best_axis < 3) {
    // The loop above leaves the items sorted along the third axis, so they are sorted again along
    // the chosen one, with the same tie rule, to make best_split match.
    std::sort(items.begin() + begin, items.begin() + end, [&](int32_t a, int32_t b) {
      const double ca = centres[static_cast<size_t>(a) * 3 + best_axis];
      const double cb = centres[static_cast<size_t>(b) * 3 + best_axis];
      return ca < cb || (ca == cb && a < b);
    });
  }
  return best_split;
}

void SegmentBvh::emit_leaf(const std::vector<int32_t>& items, int32_t begin, int32_t end,
                           Node& node, Tree& out) const {
  // In a leaf, first and count refer to packs, not triangles: 6 triangles give a count of 2. The
  // range is never empty, so count is above 0, which is how the walks tell a leaf from an inner
  // node.
  node.first = static_cast<int32_t>(out.packs.size());
  for (int32_t e = begin; e < end; e += 4) {
    Pack pack{};
    for (int lane = 0; lane < 4; ++lane) {
      // Lanes past the end keep index -1 and the zeros of Pack{}. Their zero normal makes denom 0,
      // so hit4 never reports them.
      pack.index[lane] = -1;
      if (e + lane >= end) continue;
      const int32_t k = items[e + lane];
      const Prepared& p = prepared_[k];
      for (int a = 0; a < 3; ++a) {
        pack.n[a][lane] = p.n[a];
        pack.b1[a][lane] = p.b1[a];
        pack.b2[a][lane] = p.b2[a];
      }
      pack.num[lane] = p.num;
      pack.h[lane] = p.h;
      pack.c1[lane] = p.c1;
      pack.c2[lane] = p.c2;
      pack.index[lane] = k;
    }
    out.packs.push_back(pack);
  }
  node.count = static_cast<int32_t>(out.packs.size()) - node.first;
}

int32_t SegmentBvh::build_node(std::vector<int32_t>& items, int32_t begin, int32_t end,
                               const std::vector<double>& boxes, const std::vector<double>& centres,
                               int depth, int spread, Tree& out) const {
  // The node is remembered by index, not by reference, because the recursion appends to out.nodes
  // and may move them.
  const int32_t index = static_cast<int32_t>(out.nodes.size());
  // Taking the slot before recursing puts the left child at index + 1. The walks rely on that;
  // only the right child's index is stored, in first.
  out.nodes.push_back(Node{});
  Node node{};
  const int32_t split = choose_split(items, begin, end, boxes, centres, depth, node);
  if (split < 0) {
    emit_leaf(items, begin, end, node, out);
    out.nodes[static_cast<size_t>(index)] = node;
    return index;
  }
  node.count = 0;
  out.nodes[static_cast<size_t>(index)] = node;
  // Children are smaller than their parent, so once a range is below kParallelAbove nothing under
  // it could fork, and spread is passed on as 0.
  if (spread <= 0 || end - begin < kParallelAbove) {
    build_node(items, begin, split, boxes, centres, depth + 1, 0, out);
    const int32_t right = build_node(items, split, end, boxes, centres, depth + 1, 0, out);
    out.nodes[static_cast<size_t>(index)].first = right;
    return index;
  }
  // The two halves at once: the left one on this thread, in place (right after this node, as
  // one thread lays it), the right one on another into a tree of its own (the two touch
  // disjoint ranges of `items`), then laid out behind the left one with its indices moved. The
  // tree is the same as on one thread.
  Tree right;
  std::thread other;
  bool spawned = true;
  const auto build_right = [&] {
    right.nodes.reserve(2 * static_cast<size_t>(end - split));
    right.packs.reserve(static_cast<size_t>(end - split));
    build_node(items, split, end, boxes, centres, depth + 1, spread - 1, right);
  };
  try {
    // The thread works on right and items by reference, so it is joined before the merge reads
    // right.
    other = std::thread(build_right);
  } catch (const std::system_error&) {
    spawned = false;
  }
  build_node(items, begin, split, boxes, centres, depth + 1, spread - 1, out);
  if (spawned) {
    other.join();
  } else {
    build_right();
  }
  // Both bases are taken after the left half is complete and before anything is appended. If the
  // left half ends at node 5 and pack 3, the bases are 6 and 4: a right-tree inner node with first
  // 3 becomes 9, a leaf with first 2 becomes 6.
  const auto node_base = static_cast<int32_t>(out.nodes.size());
  const auto pack_base = static_cast<int32_t>(out.packs.size());
  for (Node n : right.nodes) {
    // A leaf points at its first pack, an inner node at its right child.
    n.first += n.count > 0 ? pack_base : node_base;
    out.nodes.push_back(n);
  }
  out.packs.insert(out.packs.end(), right.packs.begin(), right.packs.end());
  out.nodes[static_cast<size_t>(index)].first = node_base;
  return index;
}

template <typename Visit>
void SegmentBvh::visit_hits(const MwmSegment& segment, bool brute_force, Visit&& visit) const {
  if (brute_force) {
    for (int32_t k = 0; k < triangle_count_; ++k) {
      // Unusable triangles still hold a default Prepared, so usable_ is checked before the test.
      if (usable_[k] && hit(prepared_[k], segment)) visit(k);
    }
    return;
  }
  if (nodes_.empty()) return;
  BoxRay ray;
  for (int a = 0; a < 3; ++a) {
    ray.start[a] = origin_[a];
    // Subtracts in double, and from the end point itself rather than the rounded unit direction,
    // so lambda = 1 is the end of the segment.
    const double dir = static_cast<double>(segment.end[a]) - static_cast<double>(origin_[a]);
    ray.flat[a] = dir == 0;
    ray.inv[a] = dir == 0 ? 0 : 1.0 / dir;
  }
  int32_t stack[kMaxDepth + 4];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const int32_t index = stack[--top];
    const Node& node = nodes_[index];
    if (!ray.crosses(node.lo, node.hi)) continue;
    if (node.count > 0) {
      for (int32_t e = node.first; e < node.first + node.count; ++e) {
        const Pack& pack = packs_[static_cast<size_t>(e)];
        // Each round takes the lowest set bit and clears it, so binary 1010 visits lane 1, then
        // lane 3. The loop condition keeps __builtin_ctz from being called on 0, where it is
        // undefined.
        for (unsigned bits = hit4(pack, segment); bits; bits &= bits - 1) {
          visit(pack.index[__builtin_ctz(bits)]);
        }
      }
    } else {
      // The right child is pushed first so that the left one, at index + 1, is walked first.
      stack[top++] = node.first;
      stack[top++] = index + 1;
    }
  }
}

int SegmentBvh::widest_lanes() {
#if defined(__x86_64__) || defined(__i386__)
  // The processor is asked once, on the first call, and the answer is kept.
  static const int lanes = __builtin_cpu_supports("avx512f") ? 16
                           : __builtin_cpu_supports("avx2")  ? 8
                                                             : 4;
  return lanes;
#else
  return 4;
#endif
}

void SegmentBvh::set_lanes(int lanes) {
  // Rounds a request down to 16, 8 or 4, with 4 as the least, then caps it at what the processor
  // supports: 12 becomes 8, and 16 on a processor with AVX2 but no AVX-512 also becomes 8. Without
  // the cap visit_hits_in could choose instructions the processor lacks.
  lanes_ = std::min(widest_lanes(), lanes >= 16 ? 16 : lanes >= 8 ? 8 : 4);
}

template <typename Visit>
void SegmentBvh::visit_hits_in(const MwmSegment& segment, const SegmentCandidates& candidates,
                               Visit&& visit) const {
  // Large enough for a batch in which each candidate is hit.
  int32_t hit[kSegmentBlockLanes * kWideBatch];
  const SegmentBlock* blocks = candidates.blocks.data();
  for (int32_t first = 0; first < candidates.triangles; first += kSegmentBlockLanes * kWideBatch) {
    const int32_t count = std::min(kSegmentBlockLanes * kWideBatch, candidates.triangles - first);
    // first advances in whole blocks, so the division is exact.
    const SegmentBlock* from = blocks + first / kSegmentBlockLanes;
    const int32_t n = lanes_ == 16  ? segment_hits_16(from, count, segment, hit)
                      : lanes_ == 8 ? segment_hits_8(from, count, segment, hit)
                                    : block_hits<Lanes4>(from, count, segment, hit);
    for (int32_t i = 0; i < n; ++i) visit(hit[i]);
  }
}

void SegmentBvh::gather_candidates(const float (*ends)[3], int32_t count,
                                   SegmentCandidates* candidates) const {
  // Set before the early return, so a reused list does not keep its earlier candidates. The
  // finished list serves segments from this origin whose ends lie within the box around the given
  // ends; for an end outside it, triangles may be missing.
  candidates->triangles = 0;
  if (nodes_.empty() || count <= 0) return;
  double lo[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
  for (int32_t k = 0; k < count; ++k) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], static_cast<double>(ends[k][a]));
      hi[a] = std::max(hi[a], static_cast<double>(ends[k][a]));
    }
  }
  TileHull hull;
  for (int a = 0; a < 3; ++a) {
    hull.start[a] = origin_[a];
    hull.a[a] = lo[a] - hull.start[a];
    hull.b[a] = hi[a] - hull.start[a];
    // The 0 for a zero component is only a filler: touches() branches on the sign of a and b
    // before it uses an inverse.
    hull.inv_a[a] = hull.a[a] != 0 ? 1.0 / hull.a[a] : 0;
    hull.inv_b[a] = hull.b[a] != 0 ? 1.0 / hull.b[a] : 0;
  }
  std::vector<SegmentBlock>& blocks = candidates->blocks;
  int32_t n = 0;
  // Appends triangle k of pack p's lane to the blocks.
  auto add = [&](const Pack& p, int lane) {
    // Blocks left from an earlier call are overwritten and new ones are added only when those run
    // out. The list never shrinks, so triangles, not the size of blocks, says how much of it is
    // valid.
    if (n % kSegmentBlockLanes == 0 &&
        static_cast<size_t>(n / kSegmentBlockLanes) >= blocks.size()) {
      blocks.emplace_back();
    }
    // Taken after the possible emplace_back, which can move the blocks and would leave an earlier
    // reference dangling.
    SegmentBlock& b = blocks[static_cast<size_t>(n / kSegmentBlockLanes)];
    const int o = n % kSegmentBlockLanes;
    for (int a = 0; a < 3; ++a) {
      b.n[a][o] = p.n[a][lane];
      b.b1[a][o] = p.b1[a][lane];
      b.b2[a][o] = p.b2[a][lane];
    }
    b.num[o] = p.num[lane];
    b.h[o] = p.h[lane];
    b.c1[o] = p.c1[lane];
    b.c2[o] = p.c2[lane];
    b.index[o] = p.index[lane];
    ++n;
  };
  int32_t stack[kMaxDepth + 4];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const int32_t index = stack[--top];
    const Node& node = nodes_[index];
    if (!hull.touches(node.lo, node.hi)) continue;
    if (node.count == 0) {
      stack[top++] = node.first;
      stack[top++] = index + 1;
      continue;
    }
    for (int32_t e = node.first; e < node.first + node.count; ++e) {
      const Pack& p = packs_[static_cast<size_t>(e)];
      for (int lane = 0; lane < 4; ++lane) {
        const int32_t k = p.index[lane];
        if (k < 0) continue;
        const double* box = &boxes_[static_cast<size_t>(k) * 6];
        // A leaf's box spans several packs, so testing each triangle's own box keeps out those
        // that the hull does not touch.
        if (hull.touches(box, box + 3)) add(p, lane);
      }
    }
  }
  // The rest of the last block never hits: zero normals.
  if (n % kSegmentBlockLanes != 0) {
    SegmentBlock& b = blocks[static_cast<size_t>(n / kSegmentBlockLanes)];
    for (int o = n % kSegmentBlockLanes; o < kSegmentBlockLanes; ++o) {
      for (int a = 0; a < 3; ++a) b.n[a][o] = 0;
      b.num[o] = b.h[o] = 0;
      b.index[o] = -1;
    }
  }
  candidates->triangles = n;
}

void SegmentBvh::count_hits_in(const MwmSegment& segment, const SegmentCandidates& candidates,
                               const int32_t* classes, int32_t counts[5]) const {
  // Adds to counts without clearing them, so hits can be summed over several segments. classes
  // needs an entry for each triangle, with values from 0 to 4.
  visit_hits_in(segment, candidates, [&](int32_t k) { ++counts[classes[k]]; });
}

std::vector<int32_t> SegmentBvh::hits_in(const MwmSegment& segment,
                                         const SegmentCandidates& candidates) const {
  std::vector<int32_t> out;
  visit_hits_in(segment, candidates, [&](int32_t k) { out.push_back(k); });
  // Hits arrive in tree order; sorting by index makes the result comparable with that of hits().
  std::sort(out.begin(), out.end());
  return out;
}

void SegmentBvh::count_hits(const MwmSegment& segment, const int32_t* classes, int32_t counts[5],
                            bool brute_force) const {
  // Has the same contract as count_hits_in: counts are added to, and classes must hold values from
  // 0 to 4. The order of visits does not matter for a sum, so nothing is sorted.
  visit_hits(segment, brute_force, [&](int32_t k) { ++counts[classes[k]]; });
}

std::vector<int32_t> SegmentBvh::hits(const MwmSegment& segment, bool brute_force) const {
  std::vector<int32_t> out;
  visit_hits(segment, brute_force, [&](int32_t k) { out.push_back(k); });
  // The tree walk and the brute-force loop visit in different orders; sorting makes their lists
  // directly comparable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace korvane

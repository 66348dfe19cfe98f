#include "engine/segment_bvh.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace korvane {
namespace {

constexpr int32_t kLeafSize = 4;
constexpr int kMaxDepth = 60;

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

double half_area(const double* lo, const double* hi) {
  const double dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
  return dx * dy + dy * dz + dz * dx;
}

// Double-precision slab test of the segment start + lambda * dir, lambda in
// [0, 1], against a box.
struct BoxRay {
  double start[3];
  double inv[3];
  bool flat[3];  // direction component is zero

  bool crosses(const double* lo, const double* hi) const {
    double tmin = 0, tmax = 1;
    for (int a = 0; a < 3; ++a) {
      if (flat[a]) {
        if (start[a] < lo[a] || start[a] > hi[a]) return false;
        continue;
      }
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

}  // namespace

bool SegmentBvh::hit(const Prepared& p, const MwmSegment& s) {
  const float denom = p.n[0] * s.u[0] + p.n[1] * s.u[1] + p.n[2] * s.u[2];
  if (denom == 0.0f) return false;
  const float t = p.num / denom;
  if (!(t > 0.0f && t < s.d)) return false;
  const float a1 = p.b1[0] * s.u[0] + p.b1[1] * s.u[1] + p.b1[2] * s.u[2];
  const float u1 = p.c1 + t * a1;
  if (!(u1 >= 0.0f)) return false;
  const float a2 = p.b2[0] * s.u[0] + p.b2[1] * s.u[1] + p.b2[2] * s.u[2];
  const float u2 = p.c2 + t * a2;
  if (!(u2 >= 0.0f)) return false;
  return u1 + u2 <= 1.0f;
}

bool SegmentBvh::make_segment(const float end[3], MwmSegment* segment) const {
  const float vx = end[0] - origin_[0];
  const float vy = end[1] - origin_[1];
  const float vz = end[2] - origin_[2];
  const float d = std::sqrt(vx * vx + vy * vy + vz * vz);
  if (d < 0.000001f) return false;
  segment->end[0] = end[0];
  segment->end[1] = end[1];
  segment->end[2] = end[2];
  segment->u[0] = vx / d;
  segment->u[1] = vy / d;
  segment->u[2] = vz / d;
  segment->d = d;
  return true;
}

bool SegmentBvh::build(const std::vector<float>& vertices, const float origin[3], double extent,
                       std::string* error) {
  try {
    for (int a = 0; a < 3; ++a) origin_[a] = origin[a];
    triangle_count_ = static_cast<int32_t>(vertices.size() / 9);
    const size_t n = static_cast<size_t>(triangle_count_);
    prepared_.assign(n, Prepared{});
    usable_.assign(n, 0);
    nodes_.clear();
    order_.clear();
    leaf_prepared_.clear();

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
    std::vector<int32_t> items;
    items.reserve(n);
    for (size_t k = 0; k < n; ++k) {
      const float* f = &vertices[k * 9];
      const D3 v0{f[0], f[1], f[2]}, v1{f[3], f[4], f[5]}, v2{f[6], f[7], f[8]};
      const D3 e1 = sub(v1, v0), e2 = sub(v2, v0);
      const D3 nrm = cross(e1, e2);
      const double nn = dot(nrm, nrm);
      if (!(nn > 0) || !std::isfinite(nn)) continue;
      const D3 b1 = scale(cross(e2, nrm), 1.0 / nn);
      const D3 b2 = scale(cross(nrm, e1), 1.0 / nn);
      const D3 w = sub(o, v0);
      Prepared p;
      p.n[0] = static_cast<float>(nrm.x);
      p.n[1] = static_cast<float>(nrm.y);
      p.n[2] = static_cast<float>(nrm.z);
      p.num = static_cast<float>(-dot(nrm, w));
      p.b1[0] = static_cast<float>(b1.x);
      p.b1[1] = static_cast<float>(b1.y);
      p.b1[2] = static_cast<float>(b1.z);
      p.c1 = static_cast<float>(dot(w, b1));
      p.b2[0] = static_cast<float>(b2.x);
      p.b2[1] = static_cast<float>(b2.y);
      p.b2[2] = static_cast<float>(b2.z);
      p.c2 = static_cast<float>(dot(w, b2));
      bool finite = true;
      for (float v : {p.n[0], p.n[1], p.n[2], p.num, p.b1[0], p.b1[1], p.b1[2], p.c1, p.b2[0],
                      p.b2[1], p.b2[2], p.c2}) {
        finite = finite && std::isfinite(v);
      }
      if (!finite) continue;
      prepared_[k] = p;
      usable_[k] = 1;
      double* box = &boxes[k * 6];
      for (int a = 0; a < 3; ++a) {
        const double lo = std::min({f[a], f[3 + a], f[6 + a]});
        const double hi = std::max({f[a], f[3 + a], f[6 + a]});
        box[a] = lo - margin;
        box[3 + a] = hi + margin;
        centres[k * 3 + a] = 0.5 * (lo + hi);
      }
      items.push_back(static_cast<int32_t>(k));
    }
    if (!items.empty()) {
      nodes_.reserve(2 * items.size());
      build_node(items, 0, static_cast<int32_t>(items.size()), boxes, centres, 0);
      order_ = items;
      leaf_prepared_.resize(order_.size());
      for (size_t e = 0; e < order_.size(); ++e) leaf_prepared_[e] = prepared_[order_[e]];
    }
    return true;
  } catch (const std::bad_alloc&) {
    prepared_.clear();
    usable_.clear();
    nodes_.clear();
    order_.clear();
    leaf_prepared_.clear();
    triangle_count_ = 0;
    if (error) *error = "malloc error\n";
    return false;
  }
}

// Builds the subtree over items[begin, end) and returns its node index. Inner
// nodes are split where the surface-area heuristic is cheapest, along the
// best of the three axes (items sorted by box centre).
int32_t SegmentBvh::build_node(std::vector<int32_t>& items, int32_t begin, int32_t end,
                               const std::vector<double>& boxes,
                               const std::vector<double>& centres, int depth) {
  const int32_t index = static_cast<int32_t>(nodes_.size());
  nodes_.push_back(Node{});
  Node node{};
  for (int a = 0; a < 3; ++a) {
    node.lo[a] = HUGE_VAL;
    node.hi[a] = -HUGE_VAL;
  }
  for (int32_t e = begin; e < end; ++e) {
    const double* b = &boxes[static_cast<size_t>(items[e]) * 6];
    for (int a = 0; a < 3; ++a) {
      node.lo[a] = std::min(node.lo[a], b[a]);
      node.hi[a] = std::max(node.hi[a], b[3 + a]);
    }
  }
  const int32_t count = end - begin;
  int best_axis = -1;
  int32_t best_split = 0;
  double best_cost = HUGE_VAL;
  if (count > kLeafSize && depth < kMaxDepth) {
    std::vector<double> right_area(static_cast<size_t>(count));
    for (int axis = 0; axis < 3; ++axis) {
      std::sort(items.begin() + begin, items.begin() + end, [&](int32_t a, int32_t b) {
        const double ca = centres[static_cast<size_t>(a) * 3 + axis];
        const double cb = centres[static_cast<size_t>(b) * 3 + axis];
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
        const int32_t left = e - begin + 1;
        const double cost = half_area(lo, hi) * left + right_area[left] * (count - left);
        if (cost < best_cost) {
          best_cost = cost;
          best_axis = axis;
          best_split = begin + left;
        }
      }
    }
    // A leaf costs one test per triangle; a split costs a box test plus the
    // expected tests of both halves.
    const double leaf_cost = half_area(node.lo, node.hi) * count;
    if (best_axis >= 0 && best_cost + half_area(node.lo, node.hi) >= leaf_cost) best_axis = -1;
  }
  if (best_axis < 0) {
    node.first = begin;
    node.count = count;
    nodes_[index] = node;
    return index;
  }
  std::sort(items.begin() + begin, items.begin() + end, [&](int32_t a, int32_t b) {
    const double ca = centres[static_cast<size_t>(a) * 3 + best_axis];
    const double cb = centres[static_cast<size_t>(b) * 3 + best_axis];
    return ca < cb || (ca == cb && a < b);
  });
  node.count = 0;
  nodes_[index] = node;
  build_node(items, begin, best_split, boxes, centres, depth + 1);
  const int32_t right = build_node(items, best_split, end, boxes, centres, depth + 1);
  nodes_[index].first = right;
  return index;
}

template <typename Visit>
void SegmentBvh::visit_hits(const MwmSegment& segment, bool brute_force, Visit&& visit) const {
  if (brute_force) {
    for (int32_t k = 0; k < triangle_count_; ++k) {
      if (usable_[k] && hit(prepared_[k], segment)) visit(k);
    }
    return;
  }
  if (nodes_.empty()) return;
  BoxRay ray;
  for (int a = 0; a < 3; ++a) {
    ray.start[a] = origin_[a];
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
        if (hit(leaf_prepared_[e], segment)) visit(order_[e]);
      }
    } else {
      stack[top++] = node.first;
      stack[top++] = index + 1;
    }
  }
}

void SegmentBvh::count_hits(const MwmSegment& segment, const int32_t* classes, int32_t counts[5],
                            bool brute_force) const {
  visit_hits(segment, brute_force, [&](int32_t k) { ++counts[classes[k]]; });
}

std::vector<int32_t> SegmentBvh::hits(const MwmSegment& segment, bool brute_force) const {
  std::vector<int32_t> out;
  visit_hits(segment, brute_force, [&](int32_t k) { out.push_back(k); });
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace korvane

// Segment-triangle hit search for the multi-wall model: all segments start at
// one origin (the transmitter) and end at the receiver grid points.
//
// The hit test is single precision: a triangle is hit when the segment
// origin + s * u meets the triangle's plane at 0 < s < d (both strict) and the
// meeting point has barycentric coordinates u1 >= 0, u2 >= 0, u1 + u2 <= 1
// (edges and corners count). The far bound is decided by the end point's
// signed distance to the plane (strictly beyond it, seen from the origin),
// so an end lying exactly on a face is never counted whatever s rounds to. Per triangle the plane
// normal, the origin's plane offset and the two barycentric dual vectors are prepared once per
// origin, so the test is a handful of multiplications; degenerate (zero-area) triangles never hit,
// nor does a segment parallel to a plane.
//
// A bounding volume hierarchy over the triangles finds exactly the triangles
// the exhaustive loop finds. Its boxes are widened by a margin far above the
// rounding error of the single-precision test (whenever the test reports a
// hit, the segment passes within a few hundred float epsilons times the scene
// extent of the triangle); the box tests run in double precision on the exact
// segments, and every candidate then gets the identical single-precision test
// (four triangles at a time, lane by lane the same operations in the same
// order as the scalar test). Hit counts are integers, so the order in which
// candidates are visited does not matter.
//
// Runs of neighbouring grid points share one traversal: every segment from
// the origin to a point of a box T lies in the hull of the origin and T, and
// at parameter lambda that hull's cross-section is the box T shrunk towards
// the origin by lambda, so a tree box can be tested against all segments of
// the run with one interval computation per axis. So is each triangle of the
// leaves it reaches, by its own widened box; the survivors are packed side
// by side for the run's segments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// One segment of a run: its end, and the single-precision direction and
// length used by the hit test.
struct MwmSegment {
  float end[3] = {0, 0, 0};
  float u[3] = {0, 0, 0};  // unit direction (end - origin) / d, in f32
  float d = 0;             // |end - origin| in f32
  // Bound on the plane parameter: d and a margin far below the tree's box
  // widening, so that a segment grazing a plane (t ill-conditioned) only
  // hits where it actually passes; which side of a plane the end lies on is
  // decided by its signed distance, not by this bound.
  float reach = 0;
};

// Four prepared triangles, lane by lane; unused lanes never hit (their
// normal is zero).
struct alignas(16) SegmentPack {
  float n[3][4];     // plane normal (e1 x e2)
  float num[4];      // n . v0 - n . origin
  float h[4];        // n . v0: a point x lies on the plane where n . x = h
  float b1[3][4];    // dual vector of e1
  float c1[4];       // (origin - v0) . b1
  float b2[3][4];    // dual vector of e2
  float c2[4];       // (origin - v0) . b2
  int32_t index[4];  // triangle index, -1 for an unused lane
};

// A tile's candidates, compacted: kSegmentBlockLanes prepared triangles side
// by side per block, row by row, so that every lane width loads whole rows.
// Lanes past the last candidate have a zero normal and never hit.
inline constexpr int kSegmentBlockLanes = 16;
struct alignas(64) SegmentBlock {
  float n[3][kSegmentBlockLanes];
  float num[kSegmentBlockLanes];
  float h[kSegmentBlockLanes];
  float b1[3][kSegmentBlockLanes];
  float c1[kSegmentBlockLanes];
  float b2[3][kSegmentBlockLanes];
  float c2[kSegmentBlockLanes];
  int32_t index[kSegmentBlockLanes];
};

// The candidates of one tile of segment ends.
struct SegmentCandidates {
  std::vector<SegmentBlock> blocks;  // room for at least `triangles` lanes
  int32_t triangles = 0;
};

// The hit test over a tile's `triangles` candidates on wider lanes, lane by
// lane the operations of the scalar test: writes the indices of the
// triangles hit into `out` (room for `triangles`) and returns how many. Only
// to be called where the processor has the instructions (SegmentBvh picks at
// run time).
int32_t segment_hits_8(const SegmentBlock* blocks, int32_t triangles, const MwmSegment& segment,
                       int32_t* out);
int32_t segment_hits_16(const SegmentBlock* blocks, int32_t triangles, const MwmSegment& segment,
                        int32_t* out);

class SegmentBvh {
 public:
  // The widest lanes this processor runs the candidate test on: 16 with
  // AVX-512, 8 with AVX2, else 4.
  static int widest_lanes();
  // Lanes the candidate tests use (4, 8 or 16; never wider than the
  // processor allows). Every width gives the same hits.
  int lanes() const { return lanes_; }
  void set_lanes(int lanes);

  // Prepares `vertices` (three vertices of three f32 per triangle) for
  // segments from `origin`; `extent` bounds the absolute value of every
  // coordinate of every segment end the run will ask about. False with
  // "malloc error\n" when memory runs out. `threads` build the triangles'
  // tests and the tree's subtrees at once; the tree is the same for any number.
  bool build(const std::vector<float>& vertices, const float origin[3], double extent,
             std::string* error, int threads = 1);

  int32_t triangle_count() const { return triangle_count_; }

  // The segment from the origin to `end`: false when it is shorter than
  // 0.000001 (f32), as such points have no direction.
  bool make_segment(const float end[3], MwmSegment* segment) const;

  // Adds 1 to counts[classes[k]] for every triangle k the segment hits.
  // `classes` holds one entry per triangle, each in [0, 4].
  void count_hits(const MwmSegment& segment, const int32_t* classes, int32_t counts[5],
                  bool brute_force) const;
  // Indices of the triangles the segment hits, in increasing order.
  std::vector<int32_t> hits(const MwmSegment& segment, bool brute_force) const;

  // Candidates for all segments ending at `ends[0 .. count-1]`: the
  // triangles whose widened boxes the hull of those segments touches, found
  // through the tree and compacted into blocks.
  void gather_candidates(const float (*ends)[3], int32_t count,
                         SegmentCandidates* candidates) const;
  // The same as count_hits / hits for a segment ending at one of the points
  // the candidates were gathered for.
  void count_hits_in(const MwmSegment& segment, const SegmentCandidates& candidates,
                     const int32_t* classes, int32_t counts[5]) const;
  std::vector<int32_t> hits_in(const MwmSegment& segment,
                               const SegmentCandidates& candidates) const;

  // Number of tree nodes (0 before build).
  size_t node_count() const { return nodes_.size(); }

 private:
  struct Prepared {
    float n[3];   // plane normal (e1 x e2)
    float num;    // n . v0 - n . origin
    float h;      // n . v0: a point x lies on the plane where n . x = h
    float b1[3];  // dual vector of e1
    float c1;     // (origin - v0) . b1
    float b2[3];  // dual vector of e2
    float c2;     // (origin - v0) . b2
  };
  using Pack = SegmentPack;
  struct Node {
    double lo[3], hi[3];
    int32_t first;  // leaf: first pack; inner: index of the right child
    int32_t count;  // leaf: number of packs; inner: 0 (left child follows)
  };

  static bool hit(const Prepared& p, const MwmSegment& s);
  // Bit k set when lane k of the pack is hit.
  static unsigned hit4(const Pack& p, const MwmSegment& s);
  template <typename Visit>
  void visit_hits(const MwmSegment& segment, bool brute_force, Visit&& visit) const;
  template <typename Visit>
  void visit_hits_in(const MwmSegment& segment, const SegmentCandidates& candidates,
                     Visit&& visit) const;
  // A tree being built: nodes in depth-first order (an inner node's left child follows it),
  // the leaves' packs in the same order.
  struct Tree {
    std::vector<Node> nodes;
    std::vector<Pack> packs;
  };
  // The node's box into `node`, and where items[begin, end) split (sorted or partitioned
  // for it), or -1 for a leaf.
  int32_t choose_split(std::vector<int32_t>& items, int32_t begin, int32_t end,
                       const std::vector<double>& boxes, const std::vector<double>& centres,
                       int depth, Node& node) const;
  void emit_leaf(const std::vector<int32_t>& items, int32_t begin, int32_t end, Node& node,
                 Tree& out) const;
  // Builds the subtree over items[begin, end) into `out` and returns its index there; its
  // halves go to threads of their own `spread` levels down.
  int32_t build_node(std::vector<int32_t>& items, int32_t begin, int32_t end,
                     const std::vector<double>& boxes, const std::vector<double>& centres,
                     int depth, int spread, Tree& out) const;

  float origin_[3] = {0, 0, 0};
  int lanes_ = widest_lanes();
  int32_t triangle_count_ = 0;
  std::vector<Prepared> prepared_;  // by triangle index; degenerate ones never hit
  std::vector<uint8_t> usable_;     // 0 for degenerate triangles
  std::vector<Node> nodes_;
  std::vector<Pack> packs_;    // leaf contents
  std::vector<double> boxes_;  // per triangle: widened box, lo then hi
};

}  // namespace korvane

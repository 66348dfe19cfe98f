#include "engine/ray_launcher.h"

#include <embree3/rtcore.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <numbers>
#include <thread>
#include <unordered_set>

#include "engine/edge_diffraction.h"
#include "engine/interaction_records.h"
#include "engine/path_field.h"
#include "engine/signal.h"
#include "engine/trace_inputs.h"
#include "model/materials.h"
#include "model/scene.h"
#include "model/wall.h"

namespace korvane {

namespace {

constexpr double kSpeedOfLight = 299792458.0;
constexpr double kStartOffset = 1e-4;  // metres a new ray leg starts past its surface
constexpr double kOnSurface = 1e-4;    // how far a path point may lie from its surface
constexpr uint32_t kNone = 0xffffff;
constexpr uint32_t kTransmitBit = 0x80000000u;
constexpr uint32_t kDiffractBit = 0x40000000u;
// Diffracted rays leave an edge on its Keller cone at most this far apart
// (radians about the edge) ...
constexpr double kFanStep = 2 * std::numbers::pi / 180;
// ... and an edge spawns one fan per path and stretch of this length (or of
// the rays' spacing there, whichever is longer).
constexpr double kEdgeStretch = 0.1;
constexpr size_t kStripes = 256;  // locks over the grid points
constexpr uint64_t kChunk = 64;   // rays a worker takes at a time
// A wall thinner than this diffracts as a screen (one edge of a half-plane)
// rather than as two square corners.
constexpr double kThinWall = 0.01;
// Largest angle between neighbouring directions of the icosahedron of depth n
// is below this / 2^n (its face centres, where the flat subdivision is
// stretched most by the projection on the sphere).
constexpr double kIcosahedronSpacing = 1.45;

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint64_t splitmix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// The regular icosahedron: 12 corners, 20 faces, 30 edges.
struct Icosahedron {
  std::array<Vector3d, 12> v;
  std::array<std::array<int, 3>, 20> f;
  std::array<std::array<int, 2>, 30> e;

  Icosahedron() {
    const double t = (1 + std::sqrt(5.0)) / 2;
    const double c[12][3] = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0},
                             {0, -1, t}, {0, 1, t}, {0, -1, -t}, {0, 1, -t},
                             {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
    for (int i = 0; i < 12; ++i) v[i] = Vector3d{c[i][0], c[i][1], c[i][2]}.normalized();
    const int faces[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                              {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                              {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                              {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    int ne = 0;
    for (int i = 0; i < 20; ++i) {
      f[i] = {faces[i][0], faces[i][1], faces[i][2]};
      for (int k = 0; k < 3; ++k) {
        int a = faces[i][k], b = faces[i][(k + 1) % 3];
        if (a > b) std::swap(a, b);
        bool seen = false;
        for (int j = 0; j < ne; ++j) seen = seen || (e[j][0] == a && e[j][1] == b);
        if (!seen) e[ne++] = {a, b};
      }
    }
  }
};

const Icosahedron& icosahedron() {
  static const Icosahedron ico;
  return ico;
}

// Point-in-triangle test of a triangle of the plane, with a tolerance in
// metres, set up once per triangle: the plane and the three edges' inward
// normals in it.
struct TriangleTest {
  Vector3d normal;                // unit plane normal
  double offset = 0;              // normal . a
  std::array<Vector3d, 3> edge;   // inward unit normals of the edges, in the plane
  std::array<double, 3> limit{};  // edge[i] . (its first corner) - tolerance
  bool valid = false;

  TriangleTest() = default;
  TriangleTest(const Vector3d& a, const Vector3d& b, const Vector3d& c) {
    const Vector3d n = (b - a).cross(c - a);
    const double area2 = n.length();
    if (area2 <= 0) return;
    normal = n / area2;
    offset = normal.dot(a);
    const std::array<Vector3d, 3> p{a, b, c};
    for (size_t i = 0; i < 3; ++i) {
      const Vector3d e = p[(i + 1) % 3] - p[i];
      const double len = e.length();
      if (len <= 0) return;
      edge[i] = normal.cross(e) / len;
      limit[i] = edge[i].dot(p[i]) - kOnSurface;
    }
    valid = true;
  }

  bool contains(const Vector3d& q) const {
    return valid && std::abs(normal.dot(q) - offset) <= kOnSurface && edge[0].dot(q) >= limit[0] &&
           edge[1].dot(q) >= limit[1] && edge[2].dot(q) >= limit[2];
  }
};

// A per-grid-point Bloom filter of the paths counted there, blocked: the k
// bits of a key lie in one 512-bit block (one cache line) chosen by the key,
// so a look-up costs one memory access instead of k. Over the `bloom_m` bits
// its false-positive rate stays within a small factor of the plain filter's.
// A block takes memory only when its first key arrives: a table names each
// block's place in a common store that grows as blocks are taken (both are
// zero-filled mappings the system fills in as they are written), so a point
// that sees few paths costs a few blocks, not its whole filter. The table
// lists the points of one block index together, so the points a leg reaches
// (neighbours, numbered so by the caller) find their entries side by side.
class BloomSet {
 public:
  static constexpr size_t kBlockBytes = 64;
  BloomSet(size_t points, uint32_t k, uint32_t m)
      : points_(std::max<size_t>(1, points)),
        k_(k),
        blocks_(std::max<uint32_t>(1, (m + 511) / 512)) {
    const size_t all = points_ * blocks_;
    if (all >= UINT32_MAX) return;  // more blocks than a table entry can name
    table_ = static_cast<uint32_t*>(map(&table_bytes_, all * sizeof(uint32_t)));
    // Block 0 stands for "not taken".
    store_ = static_cast<uint8_t*>(map(&store_bytes_, (all + 1) * kBlockBytes));
  }
  ~BloomSet() {
    if (table_) munmap(table_, table_bytes_);
    if (store_) munmap(store_, store_bytes_);
  }
  BloomSet(const BloomSet&) = delete;
  BloomSet& operator=(const BloomSet&) = delete;

  bool ok() const { return table_ != nullptr && store_ != nullptr; }

  // What a key's look-ups at every point share: its block index and its bits'
  // hash sequence.
  struct Key {
    size_t block = 0;
    uint64_t h = 0, step = 0;
  };
  Key key(uint64_t path) const {
    const uint64_t h1 = splitmix(path);
    return {h1 % blocks_, splitmix(path ^ 0x5bd1e995u) | 1, h1 | 1};
  }

  // Where a key's block is named, and the block once it is taken (to fetch
  // them ahead of use).
  const void* slot(size_t point, const Key& key) const { return slot_of(point, key); }
  const void* block(size_t point, const Key& key) const {
    return store_ + size_t{__atomic_load_n(slot_of(point, key), __ATOMIC_RELAXED)} * kBlockBytes;
  }

  // Whether the key is (probably) in the set; with `insert` it is added. The
  // point's entries must not be used by another thread at the same time.
  bool contains(size_t point, const Key& key, bool insert) {
    uint32_t* slot = slot_of(point, key);
    uint32_t taken = __atomic_load_n(slot, __ATOMIC_RELAXED);
    if (taken == 0) {
      if (!insert) return false;
      taken = next_.fetch_add(1, std::memory_order_relaxed);
      __atomic_store_n(slot, taken, __ATOMIC_RELAXED);
    }
    auto* words = reinterpret_cast<uint32_t*>(store_ + size_t{taken} * kBlockBytes);
    uint64_t h = key.h;
    bool all = true;
    for (uint32_t i = 0; i < k_; ++i) {
      const auto bit = static_cast<uint32_t>(h >> 55);  // 0 .. 511
      h = h * 0x9e3779b97f4a7c15ull + key.step;
      uint32_t& word = words[bit / 32];
      const uint32_t mask = 1u << (bit % 32);
      all = all && (word & mask) != 0;
      if (insert) word |= mask;
    }
    return all;
  }

 private:
  static void* map(size_t* bytes, size_t size) {
    *bytes = size;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    madvise(p, size, MADV_HUGEPAGE);
    return p;
  }
  uint32_t* slot_of(size_t point, const Key& key) const {
    return table_ + key.block * points_ + point;
  }

  uint32_t* table_ = nullptr;
  uint8_t* store_ = nullptr;
  size_t table_bytes_ = 0, store_bytes_ = 0;
  std::atomic<uint32_t> next_{1};
  size_t points_;
  uint32_t k_;
  uint32_t blocks_;
};

struct RayState {
  Vector3d origin, dir;
  double travelled = 0;  // unfolded length before origin
  double amplitude = 1;  // optimistic amplitude factor of the interactions so far
  int32_t count = 0;     // interactions so far
  // After a diffraction: its place in `seq`, the unfolded length at the edge,
  // how far along the edge the paths its fan stands for may lie, and the
  // fan's spacing in radians across its cone (-1, 0, 0, 0 before).
  int32_t diffracted = -1;
  double edge_at = 0, edge_spread = 0, fan = 0;
  std::array<uint32_t, kMaxInteractions> seq{};
};

// Edges a ray leg passes within the capture radius of, collected by the edge
// scene's intersection callback (which reports no hit, so that the traversal
// goes on to every edge near the leg).
struct EdgeHit {
  uint32_t edge = 0;
  double t = 0;  // along the leg
  double s = 0;  // along the edge
  double distance = 0;
};
struct EdgeQuery {
  RTCIntersectContext context;  // first: Embree hands this back to the callback
  const void* impl = nullptr;
  double before = 0;  // unfolded length at the leg's start
  uint32_t count = 0;
  std::array<EdgeHit, 32> hits;
};

struct WorkerCounters {
  int64_t rays = 0, segments = 0, queries = 0, reflections = 0, transmissions = 0;
  int64_t diffractions = 0;
};

}  // namespace

struct LaunchScene {
  CalcSettings settings;
  TraceInputs inputs;
  PathContext ctx;
  RTCDevice device = nullptr;
  RTCScene rtc = nullptr;
  std::vector<uint32_t> prim_surface;   // Embree primitive -> surface
  std::vector<TriangleTest> triangles;  // per Embree primitive
  std::vector<Vector3d> points;         // the grid points of the band received at
  // The band of rows received at: `rows` rows of the whole grid from row0, every
  // row_step-th; the settings keep the whole grid's counts, the arrays hold the band's points
  // (rows x numx).
  int32_t row0 = 0, rows = 0, row_step = 1;
  size_t band_points = 0;
  // The world position of the band's point i (its rows, x fastest).
  Vector3d band_point(const CalcSettings& s, size_t i) const {
    const int32_t r = static_cast<int32_t>(i / static_cast<size_t>(s.numx));
    const int32_t j = static_cast<int32_t>(i % static_cast<size_t>(s.numx));
    return s.grid_point((row0 + r * row_step) * s.numx + j);
  }
  Vector3d world_min, world_max;
  double far = 1;      // longest possible leg
  double spacing = 0;  // angular spacing of the rays, radians
  bool reflect_on = false, transmit_on = false, los_on = false, diffract_on = false;
  std::vector<WedgeEdge> edges;
  std::vector<EdgeFrame> frames;     // per edge
  std::vector<int32_t> edge_medium;  // per edge: its wall's material table index
  std::vector<double> edge_half;     // per edge: half its screen's thickness (0: a corner)
  RTCScene edge_scene = nullptr;     // the edges, for the legs' proximity queries
  double edge_bound = 0;             // largest capture radius
  // Fans already spawned: (path, edge, stretch) keys, in shards under locks.
  static constexpr size_t kFanShards = 64;
  std::array<std::mutex, kFanShards> fan_locks;
  std::array<std::unordered_set<uint64_t>, kFanShards> fans;
  const std::atomic<bool>* abort_flag = nullptr;
  int32_t max_depth = 0;
  double cell_x = 1, cell_y = 1;

  // Per-point accumulation, guarded by the stripe locks.
  std::array<std::mutex, kStripes> locks;
  std::unique_ptr<BloomSet> bloom;
  uint32_t bloom_k = 0, bloom_bits = 0;
  std::mutex taps_mutex;
  std::vector<PathTap> taps;
  std::atomic<int64_t> paths{0};
  // Complex field sum per grid point, guarded by the stripe locks.
  std::vector<double> real, imaginary;

  ~LaunchScene() {
    if (edge_scene) rtcReleaseScene(edge_scene);
    if (rtc) rtcReleaseScene(rtc);
    if (device) rtcReleaseDevice(device);
  }

  struct Hit {
    bool hit = false;
    double t = 0;
    uint32_t surface = kNone;
  };

  Hit closest(const Vector3d& o, const Vector3d& d, double tnear, double tfar,
              WorkerCounters& c) const {
    ++c.queries;
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit rh{};
    rh.ray.org_x = static_cast<float>(o.x);
    rh.ray.org_y = static_cast<float>(o.y);
    rh.ray.org_z = static_cast<float>(o.z);
    rh.ray.dir_x = static_cast<float>(d.x);
    rh.ray.dir_y = static_cast<float>(d.y);
    rh.ray.dir_z = static_cast<float>(d.z);
    rh.ray.tnear = static_cast<float>(tnear);
    rh.ray.tfar = static_cast<float>(tfar);
    rh.ray.mask = 0xffffffffu;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(rtc, &context, &rh);
    Hit h;
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return h;
    h.hit = true;
    h.t = rh.ray.tfar;
    h.surface = prim_surface[rh.hit.primID];
    return h;
  }

  bool occluded(const Vector3d& o, const Vector3d& d, double tnear, double tfar,
                WorkerCounters& c) const {
    if (tfar <= tnear) return false;
    ++c.queries;
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRay r{};
    r.org_x = static_cast<float>(o.x);
    r.org_y = static_cast<float>(o.y);
    r.org_z = static_cast<float>(o.z);
    r.dir_x = static_cast<float>(d.x);
    r.dir_y = static_cast<float>(d.y);
    r.dir_z = static_cast<float>(d.z);
    r.tnear = static_cast<float>(tnear);
    r.tfar = static_cast<float>(tfar);
    r.mask = 0xffffffffu;
    rtcOccluded1(rtc, &context, &r);
    return r.tfar < 0;
  }

  bool on_surface(const Vector3d& p, uint32_t surface) const {
    const VisSurface& s = inputs.surfaces.surfaces[surface];
    const size_t last = std::min<size_t>((s.first + s.count) / 3, triangles.size());
    for (size_t i = s.first / 3; i < last; ++i)
      if (triangles[i].contains(p)) return true;
    return false;
  }

  // How far a leg leaving an edge along unit direction d runs before it is
  // clear of the edge's own wall: a screen's edge lies at mid-thickness, and a
  // leg close to the screen's plane runs inside the screen for half its
  // thickness over the sine of its angle with the plane (which, checked from
  // a fixed distance, would block every path grazing the back face). Legs
  // clear of the screen at that fixed distance keep it.
  double clear_of_edge(uint32_t edge, const Vector3d& d) const {
    const double half = edge_half[edge];
    if (half <= 0) return kThinWall;
    const EdgeFrame& f = frames[edge];
    // Away from the screen's body the leg leaves through the screen's end at once.
    if (d.dot(f.x) <= 0) return kThinWall;
    const double across = std::abs(d.dot(f.y));
    if (across * kThinWall > half + kStartOffset) return kThinWall;
    return (half + kStartOffset) / std::max(across, 1e-9);
  }

  // A leg from p to q free of walls (ends excluded: `skip_p` and `skip_q`
  // metres at either end).
  bool leg_free(const Vector3d& p, const Vector3d& q, WorkerCounters& c,
                double skip_p = kStartOffset, double skip_q = kStartOffset) const {
    const Vector3d v = q - p;
    const double len = v.length();
    if (len <= skip_p + skip_q) return true;
    return !occluded(p, v / len, skip_p, len - skip_q, c);
  }

  // Reception radius at unfolded length u along a ray: `rx_radius`, widened
  // to the rays' spacing there. After a diffraction the paths a fan stands
  // for lie up to `edge_spread` along the edge from where it left, which the
  // spreading cone carries on in proportion, and its rays are `fan` apart
  // across the cone.
  double reception_radius(const RayState& st, double u) const {
    if (st.diffracted >= 0) {
      const double after = std::max(0.0, u - st.edge_at);
      return std::max(
          settings.rx_radius,
          st.edge_spread * (1 + after / std::max(st.edge_at, kThinWall)) + after * st.fan);
    }
    return std::max(settings.rx_radius, u * spacing / std::sqrt(3.0));
  }

  static uint64_t path_key(const RayState& st) {
    uint64_t h = 0xcbf29ce484222325ull ^ static_cast<uint64_t>(st.count);
    for (int32_t i = 0; i < st.count; ++i) h = splitmix(h ^ st.seq[static_cast<size_t>(i)]);
    return h;
  }

  // The interaction records of seq[first .. last) for a wave from `source`,
  // pushed on `stack`, with each one's entry and exit surfaces.
  void push_records(const RayState& st, int32_t first, int32_t last, Vector3d source,
                    InteractionStack& stack, uint32_t* entry, uint32_t* exit) const {
    stack.index = -1;
    for (int32_t i = first; i < last; ++i) {
      const uint32_t code = st.seq[static_cast<size_t>(i)];
      const uint32_t s = code & ~kTransmitBit;
      const auto k = static_cast<size_t>(stack.size());
      Interaction rec;
      entry[k] = s;
      if (code & kTransmitBit) {
        exit[k] = exit_face(inputs.surfaces, s);
        rec = transmission_record(inputs.surfaces, inputs.tables, source, s, exit[k]);
      } else {
        rec = reflection_record(inputs.surfaces, inputs.tables, source, s);
      }
      stack.push(rec);
      source = rec.tx_image;
    }
  }

  // Checks a rebuilt path from p through the stack's points: each on the
  // surface it names, every leg free of walls (the first one's start `skip`
  // metres from p left out). p moves to the last point; the tap counts.
  bool legs_free(const InteractionStack& stack, const uint32_t* entry, const uint32_t* exit,
                 Vector3d& p, double skip, PathTap* tap, WorkerCounters& c) const {
    for (int32_t i = 0; i < stack.size(); ++i) {
      const auto k = static_cast<size_t>(i);
      const Interaction& rec = stack.records[k];
      if (!on_surface(rec.r0, entry[k]) || !leg_free(p, rec.r0, c, skip)) return false;
      skip = kStartOffset;
      tap->air += (rec.r0 - p).length();
      p = rec.r0;
      if (rec.type == kInteractionTransmission) {
        if (!on_surface(rec.r1, exit[k]) || !leg_free(p, rec.r1, c)) return false;
        tap->inside += (rec.r1 - p).length();
        p = rec.r1;
        ++tap->transmissions;
      } else {
        ++tap->reflections;
      }
    }
    return true;
  }

  // The interaction records of a leg's path, which do not depend on the point
  // it reaches: set up at the first point that needs them and shared by the
  // leg's other points (a reconstruction rewrites only the points of the
  // path). For a diffracted path, the records before the edge.
  struct LegRecords {
    bool ready = false;
    InteractionStack stack;
    std::array<uint32_t, kMaxInteractions> entry, exit;
  };

  const LegRecords& records_of(const RayState& st, LegRecords& leg) const {
    if (!leg.ready) {
      const int32_t last = st.diffracted >= 0 ? st.diffracted : st.count;
      push_records(st, 0, last, inputs.antennas.tx, leg.stack, leg.entry.data(), leg.exit.data());
      leg.ready = true;
    }
    return leg;
  }

  // Rebuilds the path of `st` for point r, checks it against the geometry and
  // returns its field (zero when it does not exist).
  bool evaluate(const RayState& st, const Vector3d& r, LegRecords& leg, Complex* field,
                PathTap* tap, WorkerCounters& c) const {
    const AntennaPair& a = inputs.antennas;
    if (st.count == 0) {
      if (!leg_free(a.tx, r, c)) return false;
      bool at_tx = false;
      *field = los_field(ctx, r, &at_tx);
      if (at_tx) *field = Complex(std::numeric_limits<double>::max(), 0);
      tap->air = (r - a.tx).length();
      return true;
    }
    if (st.diffracted >= 0) return evaluate_diffracted(st, r, leg, field, tap, c);
    records_of(st, leg);
    InteractionStack& stack = leg.stack;
    if (!reconstruct_path(stack, r)) return false;
    Vector3d p = a.tx;
    if (!legs_free(stack, leg.entry.data(), leg.exit.data(), p, kStartOffset, tap, c) ||
        !leg_free(p, r, c))
      return false;
    tap->air += (r - p).length();
    *field = image_field(ctx, stack, r);
    return true;
  }

  // A path with one diffraction: the interactions before the edge, the edge,
  // those after it. The diffraction point is where the transmitter's image
  // through the first part and the receiver's image back through the second
  // make equal angles with the edge; both parts are rebuilt through it and
  // checked, the wave is carried to the edge by the image method's field
  // code, diffracted with the wedge coefficients of the edge's wall, and
  // carried on to r from the edge as a source whose spreading the
  // diffraction sets.
  bool evaluate_diffracted(const RayState& st, const Vector3d& r, LegRecords& leg, Complex* field,
                           PathTap* tap, WorkerCounters& c) const {
    const AntennaPair& a = inputs.antennas;
    const int32_t j = st.diffracted;
    const uint32_t edge = st.seq[static_cast<size_t>(j)] & ~kDiffractBit;
    records_of(st, leg);
    InteractionStack& before = leg.stack;
    const uint32_t* entry_b = leg.entry.data();
    const uint32_t* exit_b = leg.exit.data();
    // Kept between calls: a cleared stack is thousands of bytes.
    thread_local InteractionStack after;
    std::array<uint32_t, kMaxInteractions> entry_a, exit_a;
    const Vector3d source = before.size() > 0 ? before.top().tx_image : a.tx;
    Vector3d image = r;
    for (int32_t i = st.count - 1; i > j; --i) {
      const uint32_t code = st.seq[static_cast<size_t>(i)];
      const uint32_t s = code & ~kTransmitBit;
      image = (code & kTransmitBit)
                  ? transmission_record(inputs.surfaces, inputs.tables, image,
                                        exit_face(inputs.surfaces, s), s)
                        .tx_image
                  : reflection_record(inputs.surfaces, inputs.tables, image, s).tx_image;
    }
    const std::optional<Vector3d> found = diffraction_point(edges[edge], source, image);
    if (!found) return false;
    const Vector3d q = *found;
    push_records(st, j + 1, st.count, q, after, entry_a.data(), exit_a.data());
    if (!reconstruct_path(before, q) || !reconstruct_path(after, r)) return false;
    // The legs at the edge leave its own wall: a screen's edge lies inside its thickness.
    Vector3d p = a.tx;
    if (!legs_free(before, entry_b, exit_b, p, kStartOffset, tap, c) ||
        !leg_free(p, q, c, kStartOffset, clear_of_edge(edge, (p - q).normalized())))
      return false;
    tap->air += (q - p).length();
    const double air_before = tap->air, inside_before = tap->inside;
    p = q;
    const double clear =
        clear_of_edge(edge, ((after.size() > 0 ? after.records[0].r0 : r) - q).normalized());
    if (!legs_free(after, entry_a.data(), exit_a.data(), p, clear, tap, c) ||
        !leg_free(p, r, c, after.size() > 0 ? kStartOffset : clear, kStartOffset))
      return false;
    tap->air += (r - p).length();
    ++tap->diffractions;
    const double s_out = tap->air - air_before + tap->inside - inside_before;

    // The wave at the edge.
    PathState in;
    in.source = a.tx;
    double g_t = 0;
    if (!walk_interactions(ctx, before, q, in, [&](const Vector3d& first) {
          g_t = start_at_transmitter(a, first, in);
        }))
      return false;
    const auto m_in = static_cast<size_t>(in.material);
    const double h = (q - in.source).length();
    if (h < 1e-6 || in.material == kConductorMedium) return false;
    const double s_in = in.distance + h;
    const ComplexVector3 e_in =
        in.polarisation *
        std::polar(in.attenuation * std::exp(-inputs.tables.alpha[m_in] * h) * g_t / s_in,
                   in.phase + h * inputs.tables.beta[m_in]);
    const Vector3d si = (q - in.source) / h;
    const Vector3d next = after.size() > 0 ? after.records[0].r0 : r;
    const Vector3d so = (next - q).normalized();
    const int32_t medium = edge_medium[edge];
    const bool conductor = medium_is_conductor(inputs.tables, medium);
    const Complex index = conductor ? Complex(1) : inputs.tables.index(medium);
    const std::optional<ComplexVector3> d =
        diffracted_field(frames[edge], si, so, e_in, s_in, s_out, inputs.tables.beta[0],
                         conductor ? nullptr : &index);
    if (!d) return false;

    // On from the edge.
    PathState out;
    out.source = q;
    out.attenuation = d->norm();
    if (!(out.attenuation > 0)) return false;
    out.polarisation = *d * Complex(1 / out.attenuation);
    if (!walk_interactions(ctx, after, r, out, [](const Vector3d&) {})) return false;
    const double h2 = (r - out.source).length();
    if (h2 < 1e-6 || out.material == kConductorMedium) return false;
    const auto m_out = static_cast<size_t>(out.material);
    const double total = out.distance + h2;
    const double amplitude = out.attenuation * std::exp(-inputs.tables.alpha[m_out] * h2) *
                             std::sqrt(s_in / (total * (s_in + total)));
    if (ctx.max_d_to_a * amplitude <= 1) return false;  // the power limit
    const Vector3d u = (r - out.source) / h2;
    Complex w;
    if (a.any_isotropic) {
      // No polarisation to match: the field's own direction.
      Vector3d along = out.polarisation.real();
      if (along.dot(along) < 1e-12) along = out.polarisation.imag();
      w = out.polarisation.dot(along.normalized());
    } else {
      w = out.polarisation.dot(dipole_polarisation(a.rx_axis, -u));
    }
    *field = amplitude * dipole_pattern(a.rx_gain_axis, -u) * w *
             std::polar(1.0, out.phase + h2 * inputs.tables.beta[m_out]);
    return true;
  }

  // Grid points one leg reaches, handled together: their filters' blocks are
  // fetched at once rather than one miss after another.
  struct Batch {
    BloomSet::Key key;  // the path's
    size_t size = 0;
    // Grid points (row by row) and their filters (column by column, the order
    // in which a leg reaches them).
    std::array<uint32_t, 32> points, filters;
  };

  void receive_batch(Batch& batch, const RayState& st, LegRecords& leg, WorkerCounters& c) {
    for (size_t i = 0; i < batch.size; ++i)
      __builtin_prefetch(bloom->slot(batch.filters[i], batch.key));
    for (size_t i = 0; i < batch.size; ++i)
      __builtin_prefetch(bloom->block(batch.filters[i], batch.key));
    for (size_t i = 0; i < batch.size; ++i)
      receive_at(batch.points[i], batch.filters[i], batch.key, st, leg, c);
    batch.size = 0;
  }

  void receive_at(size_t point, size_t filter, const BloomSet::Key& key, const RayState& st,
                  LegRecords& leg, WorkerCounters& c) {
    std::mutex& lock = locks[point % kStripes];
    {
      std::lock_guard guard(lock);
      if (bloom->contains(filter, key, false)) return;
    }
    const Vector3d& r = points[point];
    Complex field = 0;
    PathTap tap;
    const bool exists = evaluate(st, r, leg, &field, &tap, c);
    std::lock_guard guard(lock);
    if (bloom->contains(filter, key, true) || !exists) return;
    real[point] += field.real();
    imaginary[point] += field.imag();
    ++paths;
    if (settings.num == 1) {
      tap.amplitude = field * tap_scale();
      tap.delay = (tap.air + tap.inside) / kSpeedOfLight;
      std::lock_guard taps_guard(taps_mutex);
      taps.push_back(tap);
    }
  }

  // Grid points whose reception sphere the leg from `a` along `d` (length
  // `len`, unfolded length `before` at a) passes through.
  void receive_leg(const RayState& st, const Vector3d& a, const Vector3d& d, double len,
                   double before, WorkerCounters& c) {
    if (st.count == 0 ? !los_on : false) return;
    const double rmax = reception_radius(st, before + len);
    const double z0 = settings.rx_translation.z;
    double t0 = 0, t1 = len;
    if (std::abs(d.z) > 1e-12) {
      double ta = (z0 - rmax - a.z) / d.z, tb = (z0 + rmax - a.z) / d.z;
      if (ta > tb) std::swap(ta, tb);
      t0 = std::max(t0, ta);
      t1 = std::min(t1, tb);
    } else if (std::abs(a.z - z0) > rmax) {
      return;
    }
    if (t0 > t1) return;
    const double x0 = settings.rx_translation.x, y0 = settings.rx_translation.y;
    const Vector3d p0 = a + d * t0, p1 = a + d * t1;
    const int32_t last_row = row0 + (rows - 1) * row_step;
    {
      // The rows the whole leg reaches (every column's part lies within them): none of the
      // band's, nothing to test.
      const int32_t lo =
          static_cast<int32_t>(std::floor((std::min(p0.y, p1.y) - rmax - y0) / cell_y - 0.5));
      const int32_t hi =
          static_cast<int32_t>(std::ceil((std::max(p0.y, p1.y) + rmax - y0) / cell_y - 0.5));
      if (hi < row0 || lo > last_row) return;
    }
    Batch batch;
    batch.key = bloom->key(path_key(st));
    // Kept between calls: a cleared stack is thousands of bytes.
    thread_local LegRecords leg;
    leg.ready = false;
    const double lo_x = std::min(p0.x, p1.x) - rmax, hi_x = std::max(p0.x, p1.x) + rmax;
    const int32_t j0 = std::max(0, static_cast<int32_t>(std::floor((lo_x - x0) / cell_x - 0.5)));
    const int32_t j1 =
        std::min(settings.numx - 1, static_cast<int32_t>(std::ceil((hi_x - x0) / cell_x - 0.5)));
    for (int32_t j = j0; j <= j1; ++j) {
      // The part of the leg within reach of this column of points.
      const double cx = x0 + (j + 0.5) * cell_x;
      double ua = t0, ub = t1;
      if (std::abs(d.x) > 1e-12) {
        double sa = (cx - rmax - a.x) / d.x, sb = (cx + rmax - a.x) / d.x;
        if (sa > sb) std::swap(sa, sb);
        ua = std::max(ua, sa);
        ub = std::min(ub, sb);
      } else if (std::abs(a.x - cx) > rmax) {
        continue;
      }
      if (ua > ub) continue;
      const double ya = a.y + d.y * ua, yb = a.y + d.y * ub;
      int32_t i0 = std::max(
          row0, static_cast<int32_t>(std::floor((std::min(ya, yb) - rmax - y0) / cell_y - 0.5)));
      const int32_t i1 = std::min(
          last_row, static_cast<int32_t>(std::ceil((std::max(ya, yb) + rmax - y0) / cell_y - 0.5)));
      // The band's first row from i0 on.
      if (const int32_t off = (i0 - row0) % row_step; off != 0) i0 += row_step - off;
      for (int32_t i = i0; i <= i1; i += row_step) {
        // Index within the band: its rows, x fastest.
        const int32_t band_row = (i - row0) / row_step;
        const size_t point = static_cast<size_t>(band_row) * static_cast<size_t>(settings.numx) +
                             static_cast<size_t>(j);
        const Vector3d& r = points[point];
        const double tc = (r - a).dot(d);
        if (tc < 0 || tc > len) continue;
        const double radius = reception_radius(st, before + tc);
        const Vector3d off = r - a - d * tc;
        if (off.dot(off) > radius * radius) continue;
        if (batch.size == batch.points.size()) receive_batch(batch, st, leg, c);
        batch.points[batch.size] = static_cast<uint32_t>(point);
        batch.filters[batch.size++] = static_cast<uint32_t>(
            static_cast<size_t>(j) * static_cast<size_t>(rows) + static_cast<size_t>(band_row));
      }
    }
    receive_batch(batch, st, leg, c);
  }

  // An upper bound of the amplitude factor of passing through a wall: its
  // absorption (between lossless media the two interfaces pass at most all).
  double transmission_factor(int32_t medium, double thickness) const {
    return std::exp(-inputs.tables.alpha[static_cast<size_t>(medium)] * thickness);
  }

  // Capture radius of the edges at unfolded length u: `edge_radius`, widened
  // to the rays' spacing there as the reception radius is (up to the bound the
  // edge scene was built with).
  double capture_radius(double u) const {
    return std::min(edge_bound, std::max(settings.edge_radius, u * spacing / std::sqrt(3.0)));
  }

  // Closest approach of the leg (o, d, tnear .. tfar) to an edge, handed to
  // the query when within the capture radius.
  static void edge_intersect(const RTCIntersectFunctionNArguments* args) {
    if (args->N != 1 || !args->valid[0]) return;
    auto* query = reinterpret_cast<EdgeQuery*>(args->context);
    const LaunchScene& m = *static_cast<const LaunchScene*>(query->impl);
    RTCRayN* ray = RTCRayHitN_RayN(args->rayhit, 1);
    const Vector3d o{RTCRayN_org_x(ray, 1, 0), RTCRayN_org_y(ray, 1, 0), RTCRayN_org_z(ray, 1, 0)};
    const Vector3d d =
        Vector3d{RTCRayN_dir_x(ray, 1, 0), RTCRayN_dir_y(ray, 1, 0), RTCRayN_dir_z(ray, 1, 0)}
            .normalized();
    const double tn = RTCRayN_tnear(ray, 1, 0), tf = RTCRayN_tfar(ray, 1, 0);
    const WedgeEdge& edge = m.edges[args->primID];
    const EdgeFrame& f = m.frames[args->primID];
    // Closest points of the two lines, then clamped to both segments.
    const Vector3d w0 = o - edge.p1;
    const Vector3d along = (edge.p2 - edge.p1) / f.length;
    const double b = d.dot(along), denom = 1 - b * b;
    if (denom < 1e-9) return;  // along the edge: no cone to speak of
    double t = std::clamp((b * along.dot(w0) - d.dot(w0)) / denom, tn, tf);
    const double s = std::clamp((o + d * t - edge.p1).dot(along), 0.0, f.length);
    t = std::clamp((edge.p1 + along * s - o).dot(d), tn, tf);
    const double distance = (o + d * t - edge.p1 - along * s).length();
    if (distance > m.capture_radius(query->before + t) || query->count >= query->hits.size())
      return;
    query->hits[query->count++] = {args->primID, t, s, distance};
  }

  static void edge_bounds(const RTCBoundsFunctionArguments* args) {
    const LaunchScene& m = *static_cast<const LaunchScene*>(args->geometryUserPtr);
    const WedgeEdge& e = m.edges[args->primID];
    const Vector3d lo = min(e.p1, e.p2), hi = max(e.p1, e.p2);
    const auto r = static_cast<float>(m.edge_bound);
    RTCBounds* b = args->bounds_o;
    b->lower_x = static_cast<float>(lo.x) - r;
    b->lower_y = static_cast<float>(lo.y) - r;
    b->lower_z = static_cast<float>(lo.z) - r;
    b->upper_x = static_cast<float>(hi.x) + r;
    b->upper_y = static_cast<float>(hi.y) + r;
    b->upper_z = static_cast<float>(hi.z) + r;
  }

  // Edges the leg of `st` (length len from its origin) passes close to: each
  // spawns a fan of diffracted rays on its Keller cone, once per path and
  // stretch of the edge.
  void diffract_leg(const RayState& st, double tnear, double len, std::vector<RayState>& pending,
                    WorkerCounters& c) {
    EdgeQuery query;
    rtcInitIntersectContext(&query.context);
    query.impl = this;
    query.before = st.travelled;
    RTCRayHit rh{};
    rh.ray.org_x = static_cast<float>(st.origin.x);
    rh.ray.org_y = static_cast<float>(st.origin.y);
    rh.ray.org_z = static_cast<float>(st.origin.z);
    rh.ray.dir_x = static_cast<float>(st.dir.x);
    rh.ray.dir_y = static_cast<float>(st.dir.y);
    rh.ray.dir_z = static_cast<float>(st.dir.z);
    rh.ray.tnear = static_cast<float>(tnear);
    rh.ray.tfar = static_cast<float>(len + kStartOffset);
    rh.ray.mask = 0xffffffffu;
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(edge_scene, &query.context, &rh);
    if (query.count == 0) return;
    const uint64_t key = path_key(st);
    for (uint32_t h = 0; h < query.count; ++h) {
      const EdgeHit& hit = query.hits[h];
      const double u = st.travelled + hit.t;
      if (u >= settings.max_d_to_a * st.amplitude) continue;
      // One fan per stretch of the edge: the rays' spacing there, in steps of two.
      const double gap = std::max(kEdgeStretch, u * spacing);
      const int exponent = static_cast<int>(std::ceil(std::log2(gap / kEdgeStretch)));
      const double stretch = std::ldexp(kEdgeStretch, exponent);
      const auto bin = static_cast<uint64_t>(hit.s / stretch);
      const uint64_t fan_key = splitmix(
          key ^ splitmix(hit.edge + (bin << 20) + (static_cast<uint64_t>(exponent) << 56)));
      {
        const size_t shard = fan_key % kFanShards;
        std::lock_guard guard(fan_locks[shard]);
        if (!fans[shard].insert(fan_key).second) continue;
      }
      const EdgeFrame& f = frames[hit.edge];
      const double cos_b = st.dir.dot(f.e);
      const double sin_b = std::sqrt(std::max(0.0, 1 - cos_b * cos_b));
      if (sin_b < 0.05 || edge_angle(f, -st.dir) > f.n * std::numbers::pi) continue;
      ++c.diffractions;
      const Vector3d q =
          edges[hit.edge].p1 + (edges[hit.edge].p2 - edges[hit.edge].p1) * (hit.s / f.length);
      const double exterior = f.n * std::numbers::pi;
      const int count =
          std::max(1, static_cast<int>(std::ceil(exterior / std::max(spacing, kFanStep))));
      const double step = exterior / count;
      RayState next = st;
      next.seq[static_cast<size_t>(next.count)] = hit.edge | kDiffractBit;
      next.diffracted = next.count++;
      next.edge_at = u;
      next.edge_spread = stretch + hit.distance / sin_b;
      next.fan = step * sin_b;
      for (int k = 0; k < count; ++k) {
        const double psi = (k + 0.5) * step;
        next.dir = f.e * cos_b + (f.x * std::cos(psi) + f.y * std::sin(psi)) * sin_b;
        const double clear = clear_of_edge(hit.edge, next.dir);
        next.origin = q + next.dir * clear;
        next.travelled = u + clear;
        pending.push_back(next);
      }
    }
  }

  void trace_ray(const Vector3d& dir, WorkerCounters& c) {
    ++c.rays;
    // The ray's open branches, kept between rays so that no ray allocates.
    thread_local std::vector<RayState> pending;
    pending.clear();
    RayState first;
    first.origin = inputs.antennas.tx;
    first.dir = dir;
    pending.push_back(first);
    const double limit = settings.max_d_to_a;
    while (!pending.empty()) {
      RayState st = pending.back();
      pending.pop_back();
      // A ray whose fans branch widely can take long: an abort stops it too.
      if ((++c.segments & 4095) == 0 && abort_flag && abort_flag->load(std::memory_order_relaxed))
        return;
      const double tnear = st.count == 0 ? 0.0 : kStartOffset;
      const Hit h = closest(st.origin, st.dir, tnear, far, c);
      const double len = h.hit ? h.t : far;
      receive_leg(st, st.origin, st.dir, len, st.travelled, c);
      if (st.count >= max_depth) continue;
      if (diffract_on && st.diffracted < 0) diffract_leg(st, tnear, len, pending, c);
      if (!h.hit) continue;
      const double travelled = st.travelled + h.t;
      if (travelled >= limit * st.amplitude) continue;
      const Vector3d p = st.origin + st.dir * h.t;
      const VisSurface& s = inputs.surfaces.surfaces[h.surface];
      const int32_t medium = surface_medium(inputs.surfaces, h.surface);
      if (reflect_on) {
        RayState next = st;
        next.origin = p;
        next.dir = mirror_direction(st.dir, s.normal).normalized();
        next.travelled = travelled;
        next.seq[static_cast<size_t>(next.count++)] = h.surface;
        ++c.reflections;
        pending.push_back(next);
      }
      const uint32_t out = exit_face(inputs.surfaces, h.surface);
      if (transmit_on && s.side <= 1 && out != kNone &&
          !medium_is_conductor(inputs.tables, medium)) {
        // Through the wall: the ray must leave by the other major face.
        const Hit h2 = closest(p, st.dir, kStartOffset, far, c);
        if (!h2.hit || h2.surface != out) continue;
        RayState next = st;
        next.origin = p + st.dir * h2.t;
        next.travelled = travelled + h2.t;
        next.amplitude *= transmission_factor(medium, h2.t);
        next.seq[static_cast<size_t>(next.count++)] = h.surface | kTransmitBit;
        ++c.transmissions;
        pending.push_back(next);
      }
    }
  }

  double tap_scale() const {
    double scale = settings.wavelength / (4 * std::numbers::pi);
    if (settings.tx_isotropic) scale *= std::pow(10.0, -2.15 / 20);
    if (settings.rx_isotropic) scale *= std::pow(10.0, -2.15 / 20);
    return scale;
  }

  Vector3d direction(uint64_t k) const {
    if (settings.method == Method::kRandom) {
      return random_direction(settings.request_id, k);
    }
    return icosahedron_direction(settings.icosahedron_depth, k);
  }
};

uint64_t icosahedron_count(int depth) {
  const uint64_t n = uint64_t{1} << depth;
  return 10 * n * n + 2;
}

Vector3d icosahedron_direction(int depth, uint64_t k) {
  const Icosahedron& ico = icosahedron();
  const uint64_t n = uint64_t{1} << depth;
  if (k < 12) return ico.v[k];
  k -= 12;
  const uint64_t per_edge = n - 1;
  if (k < 30 * per_edge) {
    const auto& e = ico.e[k / per_edge];
    const double t = static_cast<double>(k % per_edge + 1) / static_cast<double>(n);
    return (ico.v[e[0]] * (1 - t) + ico.v[e[1]] * t).normalized();
  }
  k -= 30 * per_edge;
  const uint64_t per_face = (n - 1) * (n - 2) / 2;
  const auto& f = ico.f[k / per_face];
  uint64_t m = k % per_face;
  // Row i (1 .. n-2) holds n-1-i points j = 1 .. n-1-i; rows before row i hold
  // sum_{r<i} (n-1-r) points. Solve for the row, then step to be exact.
  auto before = [n](uint64_t row) {  // points in rows 1 .. row-1
    return (row - 1) * (n - 1) - (row - 1) * row / 2;
  };
  uint64_t lo = 1, hi = n - 2;  // the last row whose first point is at most m
  while (lo < hi) {
    const uint64_t mid = (lo + hi + 1) / 2;
    if (before(mid) <= m) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  const uint64_t i = lo;
  const uint64_t j = m - before(i) + 1;
  const double a = static_cast<double>(i) / static_cast<double>(n);
  const double b = static_cast<double>(j) / static_cast<double>(n);
  return (ico.v[f[0]] * (1 - a - b) + ico.v[f[1]] * a + ico.v[f[2]] * b).normalized();
}

Vector3d random_direction(uint64_t seed, uint64_t index) {
  const uint64_t h = splitmix(splitmix(seed) ^ index);
  const double u = static_cast<double>(h >> 11) * 0x1.0p-53;
  const double v = static_cast<double>(splitmix(h) >> 11) * 0x1.0p-53;
  const double z = 2 * u - 1;
  const double r = std::sqrt(std::max(0.0, 1 - z * z));
  const double phi = 2 * std::numbers::pi * v;
  return {r * std::cos(phi), r * std::sin(phi), z};
}

namespace {

// The launcher's scene from a run's inputs: empty when it is usable, else
// what failed.
std::string build_launch_scene(LaunchScene& m, const EngineInputs& in, GridRows band = {}) {
  const Scene& scene = *in.scene;
  const MaterialCatalogue& catalogue = *in.catalogue;
  m.settings = *in.settings;
  const CalcSettings& s = m.settings;
  if (s.num <= 0) return "empty receiver grid\n";
  m.row0 = 0;
  m.rows = std::max(s.numy, 0);
  if (!band.whole()) {
    const int32_t numy = m.rows;
    m.row_step = std::max(band.step, 1);
    m.row0 = std::clamp(band.first, 0, numy);
    // The band's rows that lie in the grid.
    const int32_t within = numy > m.row0 ? (numy - m.row0 + m.row_step - 1) / m.row_step : 0;
    m.rows = std::clamp(band.count, 0, within);
    if (m.rows == 0) return "no receiver row of the grid in the band\n";
  }
  m.band_points = static_cast<size_t>(m.rows) * static_cast<size_t>(std::max(s.numx, 0));
  m.inputs = trace_inputs(scene, catalogue, s, *in.media);
  m.ctx.antennas = m.inputs.antennas;
  m.ctx.tables = m.inputs.tables;
  m.ctx.max_d_to_a = s.max_d_to_a;
  m.ctx.layered = s.wall_model == kWallsLayered;

  const bool any_interaction = (s.accumulate & (kAccumulateReflection | kAccumulateTransmission));
  m.los_on = (s.accumulate & kAccumulateLos) != 0;
  m.reflect_on = (s.accumulate & kAccumulateReflection) != 0;
  m.transmit_on = (s.accumulate & kAccumulateTransmission) != 0;
  m.diffract_on = (s.accumulate & kAccumulateDiffraction) != 0 && s.depth >= 1;
  m.max_depth = any_interaction || m.diffract_on ? std::clamp(s.depth, 0, kMaxInteractions) : 0;
  if (m.diffract_on) {
    for (uint32_t i = 0; i < scene.size(); ++i) {
      const Wall* w = scene.wall_at(i);
      if (w == nullptr || w->edges.empty()) continue;
      const auto& e = w->edges;
      const size_t first = m.edges.size();
      if (w->dimension.y < kThinWall && e.size() % 2 == 0) {
        // Front and back edges in pairs: one screen edge between them.
        for (size_t k = 0; k + 1 < e.size(); k += 2) {
          m.edges.push_back({(e[k].point1 + e[k + 1].point1) * 0.5,
                             (e[k].point2 + e[k + 1].point2) * 0.5, e[k].side1, e[k].side1});
        }
      } else {
        for (const Edge& edge : e)
          m.edges.push_back({edge.point1, edge.point2, edge.side1, edge.side2});
      }
      m.edge_medium.resize(m.edges.size(), medium_index(catalogue, w->material));
      m.edge_half.resize(m.edges.size(), w->dimension.y < kThinWall && e.size() % 2 == 0
                                             ? w->dimension.y / 2
                                             : 0.0);
      for (size_t k = first; k < m.edges.size(); ++k) m.frames.push_back(edge_frame(m.edges[k]));
    }
  }
  m.points.resize(m.band_points);
  for (size_t i = 0; i < m.band_points; ++i) m.points[i] = m.band_point(s, i);
  m.cell_x = s.numx > 0 ? s.rx_dimension[0] / s.numx : 1;
  m.cell_y = s.numy > 0 ? s.rx_dimension[1] / s.numy : 1;
  if (!(m.cell_x > 0)) m.cell_x = 1;
  if (!(m.cell_y > 0)) m.cell_y = 1;

  // The rays' angular spacing: that of the icosahedron of the method's depth,
  // or of one with as many directions for random rays (whose gaps are
  // larger: half again).
  if (s.method == Method::kRandom) {
    const double total = static_cast<double>(launch_ray_count(s));
    m.spacing = 1.5 * kIcosahedronSpacing / std::sqrt(std::max(total, 12.0) / 10);
  } else {
    m.spacing = kIcosahedronSpacing / std::ldexp(1.0, s.icosahedron_depth);
  }

  uint32_t k = s.bloom_k, bits = s.bloom_m;
  if (k == 0 || bits < 32) {
    CalcSettings sized = s;
    sized.depth = std::max(sized.depth, 1);
    sized.update_bloom();
    k = sized.bloom_k;
    bits = sized.bloom_m;
  }
  m.bloom_k = k;
  m.bloom_bits = bits;

  // The world: walls, transmitter and receiver area.
  wall_bounds(scene, &m.world_min, &m.world_max);
  m.world_min = min(min(m.world_min, s.tx_position), s.rx_area_min);
  m.world_max = max(max(m.world_max, s.tx_position), s.rx_area_max);
  m.far = (m.world_max - m.world_min).length() + 1;

  m.device = rtcNewDevice("threads=1");
  if (!m.device) {
    return "embree device cannot be created\n";
  }
  m.rtc = rtcNewScene(m.device);
  const VisSurfaces& vs = m.inputs.surfaces;
  const size_t triangles = vs.vertices.size() / 18;
  if (triangles > 0) {
    RTCGeometry g = rtcNewGeometry(m.device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(
        g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), triangles * 3));
    auto* idx = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
        g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), triangles));
    if (!v || !idx) {
      rtcReleaseGeometry(g);
      return "embree buffers cannot be allocated\n";
    }
    for (size_t i = 0; i < triangles * 3; ++i) {
      v[i * 3 + 0] = vs.vertices[i * 6 + 0];
      v[i * 3 + 1] = vs.vertices[i * 6 + 1];
      v[i * 3 + 2] = vs.vertices[i * 6 + 2];
      idx[i] = static_cast<unsigned>(i);
    }
    m.prim_surface.assign(triangles, kNone);
    m.triangles.resize(triangles);
    for (size_t i = 0; i < triangles; ++i) {
      auto at = [&](size_t k) {
        const float* f = &vs.vertices[(i * 3 + k) * 6];
        return Vector3d{f[0], f[1], f[2]};
      };
      m.triangles[i] = TriangleTest(at(0), at(1), at(2));
    }
    for (uint32_t si = 0; si < vs.count(); ++si) {
      const VisSurface& f = vs.surfaces[si];
      for (uint32_t t = f.first / 3; t < (f.first + f.count) / 3 && t < triangles; ++t)
        m.prim_surface[t] = si;
    }
    rtcCommitGeometry(g);
    rtcAttachGeometry(m.rtc, g);
    rtcReleaseGeometry(g);
  }
  rtcCommitScene(m.rtc);

  // The diffraction edges, as boxes a capture radius wide around each.
  if (m.diffract_on && !m.edges.empty()) {
    // Valid frames only: a degenerate edge diffracts nothing.
    std::vector<WedgeEdge> edges;
    std::vector<EdgeFrame> frames;
    std::vector<int32_t> media;
    std::vector<double> halves;
    for (size_t k = 0; k < m.edges.size(); ++k) {
      if (!m.frames[k].valid) continue;
      edges.push_back(m.edges[k]);
      frames.push_back(m.frames[k]);
      media.push_back(m.edge_medium[k]);
      halves.push_back(m.edge_half[k]);
    }
    m.edges = std::move(edges);
    m.frames = std::move(frames);
    m.edge_medium = std::move(media);
    m.edge_half = std::move(halves);
    m.edge_bound = std::max(s.edge_radius, m.far * m.spacing / std::sqrt(3.0));
    m.edge_scene = rtcNewScene(m.device);
    RTCGeometry g = rtcNewGeometry(m.device, RTC_GEOMETRY_TYPE_USER);
    rtcSetGeometryUserPrimitiveCount(g, static_cast<unsigned>(m.edges.size()));
    rtcSetGeometryUserData(g, &m);
    rtcSetGeometryBoundsFunction(g, &LaunchScene::edge_bounds, nullptr);
    rtcSetGeometryIntersectFunction(g, &LaunchScene::edge_intersect);
    rtcCommitGeometry(g);
    rtcAttachGeometry(m.edge_scene, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(m.edge_scene);
  }
  if (!m.edge_scene) m.diffract_on = false;
  return {};
}

}  // namespace

uint64_t launch_ray_count(const CalcSettings& s) {
  if (s.method == Method::kRandom) {
    return static_cast<uint64_t>(std::max(s.random_steps, 0)) *
           icosahedron_count(std::clamp(s.random_step_depth, 0, 15));
  }
  return icosahedron_count(std::clamp(s.icosahedron_depth, 0, 15));
}

EngineResult RayLauncherEngine::run(const EngineInputs& in) {
  EngineResult result;
  const auto scene = std::make_unique<LaunchScene>();
  LaunchScene& m = *scene;
  result.message = build_launch_scene(m, in, rows_);
  if (!result.message.empty()) return result;
  const double t0 = now_seconds();
  std::atomic<uint8_t>* progress = in.progress;
  const std::atomic<bool>* abort = in.abort;
  try {
    m.real.assign(m.band_points, 0.0);
    m.imaginary.assign(m.band_points, 0.0);
  } catch (const std::bad_alloc&) {
    result.message = "the field sums cannot be allocated";
    return result;
  }
  m.bloom = std::make_unique<BloomSet>(m.band_points, m.bloom_k, m.bloom_bits);
  if (!m.bloom->ok()) {
    result.message = "the per-point filters cannot be allocated";
    return result;
  }
  m.abort_flag = abort;
  result.surfaces = m.inputs.surfaces.count();
  const uint64_t total = launch_ray_count(m.settings);
  const uint64_t step = static_cast<uint64_t>(std::max(
      1, m.settings.method == Method::kRandom ? static_cast<int32_t>(icosahedron_count(std::clamp(
                                                    m.settings.random_step_depth, 0, 15)))
                                              : m.settings.icosahedron_step));
  std::atomic<uint64_t> next{0}, done{0};
  std::atomic<bool> stopped{false};
  std::mutex merge;
  auto worker = [&] {
    WorkerCounters c;
    for (;;) {
      if (abort && abort->load(std::memory_order_relaxed)) {
        stopped = true;
        break;
      }
      const uint64_t first = next.fetch_add(kChunk);
      if (first >= total) break;
      const uint64_t last = std::min(total, first + kChunk);
      for (uint64_t k = first; k < last; ++k) m.trace_ray(m.direction(k), c);
      const uint64_t before = done.fetch_add(last - first);
      // Progress moves when a batch of `step` rays is complete.
      if (progress && (before + last - first) / step != before / step) {
        const uint64_t batches = (before + last - first) / step;
        const uint64_t all = (total + step - 1) / step;
        const auto value = static_cast<uint8_t>(
            std::min<uint64_t>(99, batches * 100 / std::max<uint64_t>(all, 1)));
        uint8_t seen = progress->load();
        while (seen < value && !progress->compare_exchange_weak(seen, value)) {
        }
      }
    }
    std::lock_guard guard(merge);
    result.rays += c.rays;
    result.segments += c.segments;
    result.queries += c.queries;
    result.reflections += c.reflections;
    result.transmissions += c.transmissions;
    result.diffractions += c.diffractions;
  };
  const int n = in.threads > 0
                    ? in.threads
                    : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (int i = 1; i < n; ++i) pool.emplace_back(worker);
  worker();
  for (auto& t : pool) t.join();

  const bool aborted = stopped.load();
  result.loss_db.resize(m.real.size());
  field_loss_db(m.settings, m.real.data(), m.imaginary.data(), m.real.size(),
                result.loss_db.data());
  result.paths = m.paths.load();
  result.taps = std::move(m.taps);
  std::sort(result.taps.begin(), result.taps.end(),
            [](const PathTap& a, const PathTap& b) { return a.delay < b.delay; });
  result.interactions = static_cast<int32_t>(std::min<int64_t>(
      INT32_MAX, result.reflections + result.transmissions + result.diffractions));
  result.seconds = now_seconds() - t0;
  result.status = aborted ? EngineStatus::kAborted : EngineStatus::kCompleted;
  if (progress && !aborted) progress->store(100);
  if (in.before_report) in.before_report();
  return result;
}

LaunchFloor::LaunchFloor(const EngineInputs& inputs) : scene_(std::make_unique<LaunchScene>()) {
  if (!build_launch_scene(*scene_, inputs).empty()) scene_.reset();
}

LaunchFloor::~LaunchFloor() = default;

int64_t LaunchFloor::closest_hits(uint64_t count, int depth) const {
  if (!scene_) return 0;
  WorkerCounters c;
  int64_t hits = 0;
  const uint64_t all = icosahedron_count(depth);
  for (uint64_t k = 0; k < count; ++k) {
    const Vector3d d = icosahedron_direction(depth, k % all);
    hits += scene_->closest(scene_->inputs.antennas.tx, d, 0.0, scene_->far, c).hit ? 1 : 0;
  }
  return hits;
}

}  // namespace korvane

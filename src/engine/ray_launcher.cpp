#include "engine/ray_launcher.h"

#include <embree3/rtcore.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <thread>

#include "engine/edge_diffraction.h"
#include "engine/image_method_path.h"
#include "engine/image_method_records.h"
#include "engine/raytrace.h"
#include "engine/raytrace_scene.h"
#include "engine/signal.h"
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
constexpr size_t kStripes = 256;  // locks over the grid points
constexpr uint64_t kChunk = 64;   // rays a worker takes at a time
// A wall thinner than this diffracts as a screen (one edge of a half-plane)
// rather than as two square corners.
constexpr double kThinWall = 0.01;
// Points along an edge checked for a view of the transmitter.
constexpr double kEdgeSampling = 0.25;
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
// A block takes memory only when its first key arrives: a table per point
// names each block's place in a common store that grows as blocks are taken
// (both are zero-filled mappings the system fills in as they are written), so
// a point that sees few paths costs a few blocks, not its whole filter.
class BloomSet {
 public:
  static constexpr size_t kBlockBytes = 64;
  BloomSet(size_t points, uint32_t k, uint32_t m)
      : k_(k), blocks_(std::max<uint32_t>(1, (m + 511) / 512)) {
    const size_t all = std::max<size_t>(1, points) * blocks_;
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

  // Where a key's block is named, and the block once it is taken (to fetch
  // them ahead of use).
  const void* slot(size_t point, uint64_t key) const { return slot_of(point, splitmix(key)); }
  const void* block(size_t point, uint64_t key) const {
    return store_ +
           size_t{__atomic_load_n(slot_of(point, splitmix(key)), __ATOMIC_RELAXED)} * kBlockBytes;
  }

  // Whether the key is (probably) in the set; with `insert` it is added. The
  // point's entries must not be used by another thread at the same time.
  bool contains(size_t point, uint64_t key, bool insert) {
    const uint64_t h1 = splitmix(key);
    uint32_t* slot = slot_of(point, h1);
    uint32_t taken = __atomic_load_n(slot, __ATOMIC_RELAXED);
    if (taken == 0) {
      if (!insert) return false;
      taken = next_.fetch_add(1, std::memory_order_relaxed);
      __atomic_store_n(slot, taken, __ATOMIC_RELAXED);
    }
    auto* words = reinterpret_cast<uint32_t*>(store_ + size_t{taken} * kBlockBytes);
    uint64_t h = splitmix(key ^ 0x5bd1e995u) | 1;
    bool all = true;
    for (uint32_t i = 0; i < k_; ++i) {
      const auto bit = static_cast<uint32_t>(h >> 55);  // 0 .. 511
      h = h * 0x9e3779b97f4a7c15ull + (h1 | 1);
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
  uint32_t* slot_of(size_t point, uint64_t h1) const {
    return table_ + point * blocks_ + h1 % blocks_;
  }

  uint32_t* table_ = nullptr;
  uint8_t* store_ = nullptr;
  size_t table_bytes_ = 0, store_bytes_ = 0;
  std::atomic<uint32_t> next_{1};
  uint32_t k_;
  uint32_t blocks_;
};

struct RayState {
  Vector3d origin, dir;
  double travelled = 0;  // unfolded length before origin
  double amplitude = 1;  // optimistic amplitude factor of the interactions so far
  int32_t count = 0;     // interactions so far
  std::array<uint32_t, kMaxInteractions> seq{};
};

struct WorkerCounters {
  int64_t rays = 0, segments = 0, queries = 0, reflections = 0, transmissions = 0;
  int64_t diffractions = 0;
};

}  // namespace

struct RayLauncher::Impl {
  CalcSettings settings;
  std::unique_ptr<Signal> signal;
  RaytraceInputs inputs;
  PathContext ctx;
  RTCDevice device = nullptr;
  RTCScene rtc = nullptr;
  std::vector<uint32_t> prim_surface;   // Embree primitive -> surface
  std::vector<TriangleTest> triangles;  // per Embree primitive
  std::vector<Vector3d> points;         // the grid points
  Vector3d world_min, world_max;
  double far = 1;      // longest possible leg
  double spacing = 0;  // angular spacing of the rays, radians
  bool reflect_on = false, transmit_on = false, los_on = false, diffract_on = false;
  std::vector<WedgeEdge> edges;
  const std::atomic<bool>* abort_flag = nullptr;
  int32_t max_depth = 0;
  double cell_x = 1, cell_y = 1;

  // Per-point accumulation, guarded by the stripe locks.
  std::array<std::mutex, kStripes> locks;
  std::unique_ptr<BloomSet> bloom;
  uint32_t bloom_k = 0, bloom_bits = 0;
  std::mutex taps_mutex;
  std::vector<LaunchTap> taps;
  std::atomic<int64_t> paths{0};

  ~Impl() {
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

  // A leg from p to q free of walls (ends excluded: `skip_p` and `skip_q`
  // metres at either end).
  bool leg_free(const Vector3d& p, const Vector3d& q, WorkerCounters& c,
                double skip_p = kStartOffset, double skip_q = kStartOffset) const {
    const Vector3d v = q - p;
    const double len = v.length();
    if (len <= skip_p + skip_q) return true;
    return !occluded(p, v / len, skip_p, len - skip_q, c);
  }

  double reception_radius(double unfolded) const {
    return std::max(settings.rx_radius, unfolded * spacing / std::sqrt(3.0));
  }

  static uint64_t path_key(const RayState& st) {
    uint64_t h = 0xcbf29ce484222325ull ^ static_cast<uint64_t>(st.count);
    for (int32_t i = 0; i < st.count; ++i) h = splitmix(h ^ st.seq[static_cast<size_t>(i)]);
    return h;
  }

  // Rebuilds the path of `st` for point r, checks it against the geometry and
  // returns its field (zero when it does not exist).
  bool evaluate(const RayState& st, const Vector3d& r, Complex* field, LaunchTap* tap,
                WorkerCounters& c) const {
    const AntennaPair& a = inputs.antennas;
    if (st.count == 0) {
      if (!leg_free(a.tx, r, c)) return false;
      bool at_tx = false;
      *field = los_field(ctx, r, &at_tx);
      if (at_tx) *field = Complex(std::numeric_limits<double>::max(), 0);
      tap->air = (r - a.tx).length();
      return true;
    }
    // Kept between calls: a cleared stack is thousands of bytes.
    thread_local InteractionStack stack;
    stack.index = -1;
    std::array<uint32_t, kMaxInteractions> entry, exit;
    Vector3d source = a.tx;
    for (int32_t i = 0; i < st.count; ++i) {
      const uint32_t code = st.seq[static_cast<size_t>(i)];
      const uint32_t s = code & ~kTransmitBit;
      Interaction rec;
      entry[static_cast<size_t>(i)] = s;
      if (code & kTransmitBit) {
        exit[static_cast<size_t>(i)] = exit_face(inputs.surfaces, s);
        rec = transmission_record(inputs.surfaces, inputs.tables, source, s,
                                  exit[static_cast<size_t>(i)]);
      } else {
        rec = reflection_record(inputs.surfaces, inputs.tables, source, s);
      }
      stack.push(rec);
      source = rec.tx_image;
    }
    if (!reconstruct_path(stack, r)) return false;
    Vector3d p = a.tx;
    for (int32_t i = 0; i < st.count; ++i) {
      const Interaction& rec = stack.records[static_cast<size_t>(i)];
      if (!on_surface(rec.r0, entry[static_cast<size_t>(i)]) || !leg_free(p, rec.r0, c))
        return false;
      tap->air += (rec.r0 - p).length();
      p = rec.r0;
      if (rec.type == kInteractionTransmission) {
        if (!on_surface(rec.r1, exit[static_cast<size_t>(i)]) || !leg_free(p, rec.r1, c))
          return false;
        tap->inside += (rec.r1 - p).length();
        p = rec.r1;
        ++tap->transmissions;
      } else {
        ++tap->reflections;
      }
    }
    if (!leg_free(p, r, c)) return false;
    tap->air += (r - p).length();
    *field = image_field(ctx, stack, r);
    return true;
  }

  // Grid points one leg reaches, handled together: their filters' blocks are
  // fetched at once rather than one miss after another.
  struct Batch {
    uint64_t key = 0;  // the path's key
    size_t size = 0;
    std::array<uint32_t, 32> points{};
  };

  void receive_batch(Batch& batch, const RayState& st, WorkerCounters& c) {
    for (size_t i = 0; i < batch.size; ++i)
      __builtin_prefetch(bloom->slot(batch.points[i], batch.key));
    for (size_t i = 0; i < batch.size; ++i)
      __builtin_prefetch(bloom->block(batch.points[i], batch.key));
    for (size_t i = 0; i < batch.size; ++i) receive_at(batch.points[i], batch.key, st, c);
    batch.size = 0;
  }

  void receive_at(size_t point, uint64_t key, const RayState& st, WorkerCounters& c) {
    std::mutex& lock = locks[point % kStripes];
    {
      std::lock_guard guard(lock);
      if (bloom->contains(point, key, false)) return;
    }
    const Vector3d& r = points[point];
    Complex field = 0;
    LaunchTap tap;
    const bool exists = evaluate(st, r, &field, &tap, c);
    std::lock_guard guard(lock);
    if (bloom->contains(point, key, true) || !exists) return;
    signal->real[point] += field.real();
    signal->imaginary[point] += field.imag();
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
    const double rmax = reception_radius(before + len);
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
    Batch batch;
    batch.key = path_key(st);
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
      const int32_t i0 = std::max(
          0, static_cast<int32_t>(std::floor((std::min(ya, yb) - rmax - y0) / cell_y - 0.5)));
      const int32_t i1 =
          std::min(settings.numy - 1,
                   static_cast<int32_t>(std::ceil((std::max(ya, yb) + rmax - y0) / cell_y - 0.5)));
      for (int32_t i = i0; i <= i1; ++i) {
        const size_t point =
            static_cast<size_t>(i) * static_cast<size_t>(settings.numx) + static_cast<size_t>(j);
        const Vector3d& r = points[point];
        const double tc = (r - a).dot(d);
        if (tc < 0 || tc > len) continue;
        const double radius = reception_radius(before + tc);
        const Vector3d off = r - a - d * tc;
        if (off.dot(off) > radius * radius) continue;
        if (batch.size == batch.points.size()) receive_batch(batch, st, c);
        batch.points[batch.size++] = static_cast<uint32_t>(point);
      }
    }
    receive_batch(batch, st, c);
  }

  // An upper bound of the amplitude factor of passing through a wall: its
  // absorption (between lossless media the two interfaces pass at most all).
  double transmission_factor(int32_t medium, double thickness) const {
    return std::exp(-inputs.tables.alpha[static_cast<size_t>(medium)] * thickness);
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
      ++c.segments;
      const Hit h = closest(st.origin, st.dir, st.count == 0 ? 0.0 : kStartOffset, far, c);
      const double len = h.hit ? h.t : far;
      receive_leg(st, st.origin, st.dir, len, st.travelled, c);
      if (!h.hit || st.count >= max_depth) continue;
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

  // Whether the transmitter sees some point of the edge.
  bool edge_lit(const WedgeEdge& edge, WorkerCounters& c) const {
    const double length = (edge.p2 - edge.p1).length();
    const int samples = std::clamp(static_cast<int>(length / kEdgeSampling) + 1, 2, 64);
    for (int i = 0; i <= samples; ++i) {
      const Vector3d p = edge.p1 + (edge.p2 - edge.p1) * (static_cast<double>(i) / samples);
      if (leg_free(inputs.antennas.tx, p, c, kStartOffset, kThinWall)) return true;
    }
    return false;
  }

  // Single diffraction at one edge for every grid point.
  void diffract_edge(const WedgeEdge& edge, WorkerCounters& c) {
    if (!edge_lit(edge, c)) return;
    const AntennaPair& a = inputs.antennas;
    const double k = inputs.tables.beta[0];
    const SourceField source = [&a](const Vector3d& u) {
      Vector3d p = dipole_polarisation(a.tx_axis, u);
      if (p.dot(p) == 0 && a.tx_gain_axis.dot(a.tx_gain_axis) == 0) {
        Vector3d none;
        p = incidence_basis(u, u, &none);
      }
      return ComplexVector3(p * dipole_pattern(a.tx_gain_axis, u));
    };
    for (int32_t i = 0; i < settings.num; ++i) {
      if ((i & 255) == 0 && abort_flag && abort_flag->load(std::memory_order_relaxed)) return;
      const Vector3d r = settings.grid_point(i);
      const std::optional<DiffractedPath> d = diffract(edge, a.tx, source, r, k);
      // The legs leave the edge's own wall: a screen's edge lies inside its thickness.
      if (!d || !leg_free(a.tx, d->point, c, kStartOffset, kThinWall) ||
          !leg_free(d->point, r, c, kThinWall, kStartOffset)) {
        continue;
      }
      ++c.diffractions;
      const Vector3d u = (r - d->point) / d->s_out;
      Complex w;
      if (a.any_isotropic) {
        Vector3d along = d->field.real();
        if (along.dot(along) == 0)
          along = Vector3d{d->field[0].imag(), d->field[1].imag(), d->field[2].imag()};
        w = d->field.dot(along.normalized());
      } else {
        w = d->field.dot(dipole_polarisation(a.rx_axis, -u));
      }
      const Complex field = w * dipole_pattern(a.rx_gain_axis, -u);
      const size_t point = static_cast<size_t>(i);
      std::lock_guard guard(locks[point % kStripes]);
      signal->real[point] += field.real();
      signal->imaginary[point] += field.imag();
      ++paths;
      if (settings.num == 1) {
        LaunchTap tap;
        tap.diffractions = 1;
        tap.air = d->s_in + d->s_out;
        tap.amplitude = field * tap_scale();
        tap.delay = tap.air / kSpeedOfLight;
        std::lock_guard taps_guard(taps_mutex);
        taps.push_back(tap);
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
    if (settings.method == kMethodRandom) {
      return RayLauncher::random_direction(settings.request_id, k);
    }
    return RayLauncher::icosahedron_direction(settings.icosahedron_depth, k);
  }
};

uint64_t RayLauncher::icosahedron_count(int depth) {
  const uint64_t n = uint64_t{1} << depth;
  return 10 * n * n + 2;
}

Vector3d RayLauncher::icosahedron_direction(int depth, uint64_t k) {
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

Vector3d RayLauncher::random_direction(uint64_t seed, uint64_t index) {
  const uint64_t h = splitmix(splitmix(seed) ^ index);
  const double u = static_cast<double>(h >> 11) * 0x1.0p-53;
  const double v = static_cast<double>(splitmix(h) >> 11) * 0x1.0p-53;
  const double z = 2 * u - 1;
  const double r = std::sqrt(std::max(0.0, 1 - z * z));
  const double phi = 2 * std::numbers::pi * v;
  return {r * std::cos(phi), r * std::sin(phi), z};
}

RayLauncher::RayLauncher(const Scene& scene, const MaterialCatalogue& catalogue,
                         const CalcSettings& settings)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.settings = settings;
  CalcSettings& s = m.settings;
  s.update_grid_counts();
  if (s.max_d_to_a <= 0) s.update_power_limit_amplitudes();
  const WaveConstants wave = catalogue.wave_constants(s.wavelength);
  std::string error;
  m.signal = Signal::create_local(s, MaterialTables{wave.n, wave.beta, wave.alpha}, &error);
  if (!m.signal) {
    error_ = error;
    return;
  }
  m.inputs = raytrace_inputs(scene, catalogue, *m.signal);
  m.ctx.antennas = m.inputs.antennas;
  m.ctx.tables = m.inputs.tables;
  m.ctx.max_d_to_a = s.max_d_to_a;

  const bool any_interaction = (s.accumulate & (kAccumulateReflection | kAccumulateTransmission));
  m.los_on = (s.accumulate & kAccumulateLos) != 0;
  m.reflect_on = (s.accumulate & kAccumulateReflection) != 0;
  m.transmit_on = (s.accumulate & kAccumulateTransmission) != 0;
  m.max_depth = any_interaction ? std::clamp(s.depth, 0, kMaxInteractions) : 0;
  m.diffract_on = (s.accumulate & kAccumulateDiffraction) != 0 && s.depth >= 1;
  if (m.diffract_on) {
    for (uint32_t i = 0; i < scene.size(); ++i) {
      const Wall* w = scene.wall_at(i);
      if (w == nullptr || w->edges.empty()) continue;
      const auto& e = w->edges;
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
    }
  }
  m.points.resize(static_cast<size_t>(std::max(s.num, 0)));
  for (int32_t i = 0; i < s.num; ++i) m.points[static_cast<size_t>(i)] = s.grid_point(i);
  m.cell_x = s.numx > 0 ? s.rx_dimension[0] / s.numx : 1;
  m.cell_y = s.numy > 0 ? s.rx_dimension[1] / s.numy : 1;
  if (!(m.cell_x > 0)) m.cell_x = 1;
  if (!(m.cell_y > 0)) m.cell_y = 1;

  // The rays' angular spacing: that of the icosahedron of the method's depth,
  // or of one with as many directions for random rays (whose gaps are
  // larger: half again).
  if (s.method == kMethodRandom) {
    const double total = static_cast<double>(ray_count());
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
    error_ = "embree device cannot be created\n";
    return;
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
      error_ = "embree buffers cannot be allocated\n";
      return;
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
}

RayLauncher::~RayLauncher() = default;

uint64_t RayLauncher::ray_count() const {
  const CalcSettings& s = impl_->settings;
  if (s.method == kMethodRandom) {
    return static_cast<uint64_t>(std::max(s.random_steps, 0)) *
           icosahedron_count(std::clamp(s.random_step_depth, 0, 15));
  }
  return icosahedron_count(std::clamp(s.icosahedron_depth, 0, 15));
}

LaunchResult RayLauncher::run(int threads, std::atomic<int>* progress,
                              const std::atomic<bool>* abort) {
  LaunchResult result;
  const double t0 = now_seconds();
  if (!error_.empty()) return result;
  Impl& m = *impl_;
  m.signal->reset();
  // Each run counts every path afresh.
  m.bloom =
      std::make_unique<BloomSet>(static_cast<size_t>(m.settings.num), m.bloom_k, m.bloom_bits);
  if (!m.bloom->ok()) {
    result.failed = true;
    return result;
  }
  m.abort_flag = abort;
  m.taps.clear();
  m.paths = 0;
  result.surfaces = m.inputs.surfaces.count();
  const uint64_t total = ray_count();
  const uint64_t step = static_cast<uint64_t>(std::max(
      1, m.settings.method == kMethodRandom ? static_cast<int32_t>(icosahedron_count(
                                                  std::clamp(m.settings.random_step_depth, 0, 15)))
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
        int value =
            static_cast<int>(std::min<uint64_t>(99, batches * 100 / std::max<uint64_t>(all, 1)));
        int seen = progress->load();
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
  };
  const int n = std::max(1, threads);
  std::vector<std::thread> pool;
  for (int i = 1; i < n; ++i) pool.emplace_back(worker);
  worker();
  for (auto& t : pool) t.join();

  // Diffraction at the walls' edges, one edge at a time per thread.
  if (m.diffract_on && !stopped.load()) {
    std::atomic<size_t> next_edge{0};
    auto edge_worker = [&] {
      WorkerCounters c;
      for (size_t e; (e = next_edge.fetch_add(1)) < m.edges.size();) {
        if (abort && abort->load(std::memory_order_relaxed)) {
          stopped = true;
          break;
        }
        m.diffract_edge(m.edges[e], c);
      }
      std::lock_guard guard(merge);
      result.queries += c.queries;
      result.diffractions += c.diffractions;
    };
    pool.clear();
    for (int i = 1; i < n; ++i) pool.emplace_back(edge_worker);
    edge_worker();
    for (auto& t : pool) t.join();
  }

  result.aborted = stopped.load();
  m.signal->compute_ray_loss();
  result.loss_db = m.signal->ray_loss_db;
  result.paths = m.paths.load();
  result.taps = m.taps;
  std::sort(result.taps.begin(), result.taps.end(),
            [](const LaunchTap& a, const LaunchTap& b) { return a.delay < b.delay; });
  result.seconds = now_seconds() - t0;
  if (progress && !result.aborted) progress->store(100);
  return result;
}

int64_t RayLauncher::plain_closest_hits(uint64_t count, int depth) const {
  WorkerCounters c;
  int64_t hits = 0;
  const uint64_t all = icosahedron_count(depth);
  for (uint64_t k = 0; k < count; ++k) {
    const Vector3d d = icosahedron_direction(depth, k % all);
    hits += impl_->closest(impl_->inputs.antennas.tx, d, 0.0, impl_->far, c).hit ? 1 : 0;
  }
  return hits;
}

}  // namespace korvane

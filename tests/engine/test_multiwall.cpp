#include "engine/multiwall.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>

#include "engine/engine.h"
#include "engine/mwm_scene.h"
#include "engine/polarisation.h"
#include "engine/segment_bvh.h"
#include "model/scene.h"
#include "model/wall.h"

namespace korvane {
namespace {

using test::add_box;
using test::add_quad;
using test::kCodeConductor;
using test::kCodeHeavy;
using test::kCodeLight;
using test::kCodeSlab;

double free_space(const Vector3d& t, const Vector3d& r, double lambda) {
  return 20 * std::log10((r - t).length()) - 20 * std::log10(lambda) + 21.98;
}

// An isotropic antenna's pattern term is exactly the 2.15 dB the loss adds
// back for it, so isotropic ends leave nothing behind.
const double kIsotropicPair = 0;

struct RunResult {
  std::vector<double> loss;
  EngineStatus result;
  std::string message;
  double seconds = 0;
  std::string report;
};

// The model over hand-made triangles through the engine's interface; the
// settings' grid points are built here, as a prepared run has them.
RunResult run(MwmTriangles tris, CalcSettings settings, bool brute_force = false,
              const std::atomic<bool>* abort = nullptr) {
  settings.recalc_rx_area();
  std::atomic<uint8_t> progress{0};
  char* buf = nullptr;
  size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  EngineInputs in;
  in.settings = std::make_shared<const CalcSettings>(settings);
  in.abort = abort;
  in.progress = &progress;
  in.log = mem;
  MultiWallOptions options;
  options.brute_force = brute_force;
  EngineResult r =
      MultiWallEngine(MwmGeometry{std::move(tris), test::test_attenuation, {}}, options).run(in);
  RunResult out;
  out.result = r.status;
  if (out.result == EngineStatus::kCompleted) {
    EXPECT_EQ(progress.load(), 100);
  }
  std::fclose(mem);
  out.report.assign(buf, len);
  std::free(buf);
  out.loss = std::move(r.loss_db);
  out.message = std::move(r.message);
  out.seconds = r.seconds;
  return out;
}

TEST(MwmClassify, Table) {
  struct Case {
    double alpha;
    bool floor;
    double thickness;
    int32_t expected;
  } cases[] = {
      {1000.5, true, 0.2, kMwmConductor},   // conductor wins over the floor flag
      {1000.0, false, 0.2, kMwmHeavyWall},  // not above 1000: exp(-200) < 0.83
      {0.5, true, 0.2, kMwmFloorSlab},
      {2.0, false, 0.2, kMwmHeavyWall},
      {0.5, false, 0.2, kMwmLightWall},
      {0.0, false, 10, kMwmLightWall},
      // exp(-a t) = 0.83 exactly at the boundary belongs to the light class
      {-std::log(0.83), false, 1.0,
       std::exp(std::log(0.83)) < 0.83 ? kMwmHeavyWall : kMwmLightWall},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mwm_classify(c.alpha, c.floor, c.thickness), c.expected) << c.alpha;
  }
}

// Transmitter at x = 1 and receiver at x = 9 on the line y = 2, z = 1.25
// (off the diagonals of the quads); obstacles across that line. Both
// antennas isotropic, so the free-space term is L0 (see below).
struct LossCase {
  const char* name;
  void (*build)(MwmTriangles&);
  double extra;  // dB above L0; 1000 means the point is blocked
};

void wall_at(MwmTriangles& t, float x, int32_t code, bool floor = false) {
  const float lo[3] = {x, 0, 0}, hi[3] = {x + 0.2f, 4, 3};
  add_box(t, lo, hi, code, floor);
}
void face_at(MwmTriangles& t, float x) {
  const float a[3] = {x, 0.25f, 0.25f}, b[3] = {x, 3.5f, 0.25f}, c[3] = {x, 3.5f, 2.75f},
              d[3] = {x, 0.25f, 2.75f};
  add_quad(t, a, b, c, d, kCodeLight);
}

const LossCase kLossCases[] = {
    {"free space", [](MwmTriangles&) {}, 0},
    {"one light wall", [](MwmTriangles& t) { wall_at(t, 4, kCodeLight); }, 3.4},
    {"one heavy wall", [](MwmTriangles& t) { wall_at(t, 4, kCodeHeavy); }, 6.9},
    {"light and heavy",
     [](MwmTriangles& t) {
       wall_at(t, 3, kCodeLight);
       wall_at(t, 5, kCodeHeavy);
       wall_at(t, 7, kCodeLight);
     },
     3.4 * 2 + 6.9},
    {"single face", [](MwmTriangles& t) { face_at(t, 4); }, 0},
    {"two faces of open surfaces",
     [](MwmTriangles& t) {
       face_at(t, 4);
       face_at(t, 6);
     },
     3.4},
    {"one slab", [](MwmTriangles& t) { wall_at(t, 4, kCodeSlab, true); }, 18.3},
    {"two slabs",
     [](MwmTriangles& t) {
       wall_at(t, 4, kCodeSlab, true);
       wall_at(t, 6, kCodeSlab, true);
     },
     18.3 * std::pow(2.0, 4.0 / 3.0 - 0.46)},
    {"conductor", [](MwmTriangles& t) { wall_at(t, 4, kCodeConductor); }, 1000},
    {"conductor among walls",
     [](MwmTriangles& t) {
       wall_at(t, 3, kCodeLight);
       wall_at(t, 5, kCodeConductor);
       wall_at(t, 7, kCodeSlab, true);
     },
     1000},
    // A face met exactly at the receiver (s = d) or at the transmitter (s = 0)
    // is not counted: with the face at x = 5 in between, counting either would
    // make two faces, that is one light wall.
    {"face through the receiver",
     [](MwmTriangles& t) {
       face_at(t, 5);
       face_at(t, 9);
     },
     0},
    {"face through the transmitter",
     [](MwmTriangles& t) {
       face_at(t, 1);
       face_at(t, 5);
     },
     0},
    {"wall behind the receiver", [](MwmTriangles& t) { wall_at(t, 9.5f, kCodeLight); }, 0},
    {"wall beside the path",
     [](MwmTriangles& t) {
       const float lo[3] = {4, 2.5f, 0}, hi[3] = {4.2f, 4, 3};
       add_box(t, lo, hi, kCodeLight);
     },
     0},
};

TEST(MwmRun, LossTable) {
  const Vector3d tx{1, 2, 1.25}, rx{9, 2, 1.25};
  for (const LossCase& c : kLossCases) {
    for (bool brute : {false, true}) {
      MwmTriangles tris;
      c.build(tris);
      CalcSettings s = test::single_point_settings(tx, rx);
      s.tx_isotropic = s.rx_isotropic = 1;
      const RunResult r = run(std::move(tris), s, brute);
      ASSERT_EQ(r.result, EngineStatus::kCompleted) << c.name;
      ASSERT_EQ(r.loss.size(), 1u);
      if (c.extra == 1000) {
        EXPECT_EQ(r.loss[0], 1000.0) << c.name;
      } else {
        EXPECT_NEAR(r.loss[0], free_space(tx, rx, 0.1225) + kIsotropicPair + c.extra, 1e-9)
            << c.name;
      }
    }
  }
}

TEST(MwmRun, IsotropicFreeSpaceIsL0) {
  const Vector3d tx{1, 2, 1.5}, rx{9, 2, 1.5};
  CalcSettings s = test::single_point_settings(tx, rx);
  s.tx_isotropic = s.rx_isotropic = 1;
  s.wavelength = 0.29979247 / 5.2;
  const RunResult r = run({}, s);
  const double l0 = 20 * std::log10(8.0) - 20 * std::log10(s.wavelength) + 21.98;
  EXPECT_NEAR(r.loss[0], l0, 1e-12);
}

TEST(MwmRun, DipolePatternsAndPolarisation) {
  const double kMax = 1.2809761902549164;
  const double g_max_db = 20 * std::log10(kMax);
  // Two vertical dipoles, horizontal path: both at the pattern maximum and
  // co-polarised.
  {
    const Vector3d tx{1, 2, 1.5}, rx{9, 2, 1.5};
    const RunResult r = run({}, test::single_point_settings(tx, rx));
    EXPECT_NEAR(r.loss[0], free_space(tx, rx, 0.1225) - 2 * g_max_db, 1e-9);
  }
  // 45 degrees of elevation: c = cos 45 for both ends; still co-polarised.
  {
    const Vector3d tx{1, 2, 5}, rx{5, 2, 1};
    const double c = std::sqrt(0.5);
    const double g = kMax * std::cos(c * std::numbers::pi / 2) / std::sqrt(1 - c * c);
    const RunResult r = run({}, test::single_point_settings(tx, rx));
    EXPECT_NEAR(r.loss[0], free_space(tx, rx, 0.1225) - 2 * 20 * std::log10(g), 1e-9);
  }
  // Receiver dipole turned to lie along y: crossed with the transmitter's
  // polarisation, so practically no signal (w is cos(pi/2) in floating point).
  {
    const Vector3d tx{1, 2, 1.5}, rx{9, 2, 1.5};
    CalcSettings s = test::single_point_settings(tx, rx);
    s.rx_orientation = {std::numbers::pi / 2, 0, 0};
    const RunResult r = run({}, s);
    EXPECT_GT(r.loss[0], free_space(tx, rx, 0.1225) + 250) << r.loss[0];
  }
  // Only the transmitter isotropic: its pattern term is cancelled and w = 1.
  {
    const Vector3d tx{1, 2, 1.5}, rx{9, 2, 1.5};
    CalcSettings s = test::single_point_settings(tx, rx);
    s.tx_isotropic = 1;
    s.rx_orientation = {std::numbers::pi / 2, 0, 0};  // pattern still at its maximum
    const RunResult r = run({}, s);
    EXPECT_NEAR(r.loss[0], free_space(tx, rx, 0.1225) - g_max_db + kIsotropicPair / 2, 1e-9);
  }
}

// Ends with one gain axis share one pattern evaluation: the pattern towards
// -u must be that towards u bit for bit, over every elevation (the cosine's
// symmetry included), near the axis and exactly across it.
TEST(MwmRun, DipolePatternIsTheSameBackwardsBitForBit) {
  std::mt19937 rng(16);
  std::uniform_real_distribution<double> any(-1, 1);
  const Vector3d axes[] = {{0, 0, 1}, {0, 1, 0}, Vector3d{0.3, -0.2, 0.9}.normalized()};
  for (const Vector3d& a : axes) {
    for (int k = 0; k < 20000; ++k) {
      Vector3d u{any(rng), any(rng), any(rng)};
      if (k % 4 == 0) u = a + Vector3d{any(rng), any(rng), any(rng)} * 1e-6;  // near the axis
      if (k % 4 == 1) u = u - a * u.dot(a);                                   // broadside
      if (u.dot(u) == 0) continue;
      u = u.normalized();
      const double forward = dipole_pattern(a, u), backward = dipole_pattern(a, -u);
      ASSERT_EQ(std::memcmp(&forward, &backward, sizeof forward), 0)
          << u.x << " " << u.y << " " << u.z << ": " << forward << " " << backward;
    }
  }
}

// Parallel dipoles skip the polarisation's second root: it relies on the
// root of a rounded square being the number itself, over the whole range the
// squared cross products take.
TEST(MwmRun, RootOfARoundedSquareIsTheNumberItself) {
  std::mt19937 rng(1616);
  std::uniform_real_distribution<double> mantissa(1, 2);
  std::uniform_int_distribution<int> exponent(-30, 1);
  for (int k = 0; k < 200000; ++k) {
    const double x = std::ldexp(mantissa(rng), exponent(rng));
    const double root = std::sqrt(x * x);
    ASSERT_EQ(std::memcmp(&root, &x, sizeof x), 0) << x;
  }
}

TEST(MwmRun, PointOnDipoleAxisIsInfiniteAndLeftOutOfMinMax) {
  // 1 x 2 grid: the first point straight below the vertical transmit dipole.
  CalcSettings s = test::grid_settings({1.5, 1.5, 4}, 1, 1, 1, 1, 1);
  s.rx_dimension[0] = 1;
  s.rx_dimension[1] = 2;
  s.set_ppm(1);
  ASSERT_EQ(s.num, 2);
  s.rx_isotropic = 1;
  const RunResult r = run({}, s);
  ASSERT_EQ(r.loss.size(), 2u);
  EXPECT_TRUE(std::isinf(r.loss[0]));
  EXPECT_TRUE(std::isfinite(r.loss[1]));
  char expected[128];
  std::snprintf(expected, sizeof expected, "Min signal loss: %g dB\nMax signal loss: %g dB\n",
                r.loss[1], r.loss[1]);
  EXPECT_NE(r.report.find(expected), std::string::npos) << r.report;
}

TEST(MwmRun, AllBlockedReports1000) {
  MwmTriangles tris;
  const float lo[3] = {3, -10, -10}, hi[3] = {3.2f, 20, 20};
  add_box(tris, lo, hi, kCodeConductor);
  const RunResult r = run(std::move(tris), test::grid_settings({1, 2, 1.5}, 5, 0, 1.5, 4, 2));
  ASSERT_EQ(r.loss.size(), 64u);
  for (double v : r.loss) EXPECT_EQ(v, 1000.0);
  EXPECT_EQ(r.report.substr(0, 7), "mwm in ");
  EXPECT_NE(r.report.find("\nMin signal loss: 1000 dB\nMax signal loss: 1000 dB\n"),
            std::string::npos)
      << r.report;
}

TEST(MwmRun, PointAtTheTransmitterKeepsItsValue) {
  const Vector3d p{2, 2, 1};
  const RunResult r = run({}, test::single_point_settings(p, p));
  ASSERT_EQ(r.result, EngineStatus::kCompleted);
  EXPECT_EQ(r.loss[0], 0.0);
}

TEST(MwmRun, AbortStopsBeforeTheFirstPoint) {
  std::atomic<bool> abort{true};
  const RunResult r = run({}, test::grid_settings({1, 2, 1.5}, 5, 0, 1.5, 4, 2), false, &abort);
  EXPECT_EQ(r.result, EngineStatus::kAborted);
  for (double v : r.loss) EXPECT_EQ(v, 0.0);
  // No time and no report: the run did not end.
  EXPECT_EQ(r.seconds, 0.0);
  EXPECT_EQ(r.report, "");
}

TEST(MwmRun, MismatchedArraysFail) {
  MwmTriangles tris;
  wall_at(tris, 4, kCodeLight);
  tris.thicknesses.pop_back();
  const RunResult r = run(std::move(tris), test::single_point_settings({1, 2, 1.5}, {9, 2, 1.5}));
  EXPECT_EQ(r.result, EngineStatus::kFailed);
  EXPECT_FALSE(r.message.empty());
  ASSERT_EQ(r.loss.size(), 1u);
  EXPECT_EQ(r.loss[0], 0.0);
  EXPECT_EQ(r.report, "");
}

// ---- the hierarchy finds exactly what the exhaustive test finds ----

// Random scene: loose random triangles, a triangulated grid of shared edges
// and corners met exactly by segments, and axis-aligned walls through grid
// points.
MwmTriangles random_scene(std::mt19937& rng, int loose) {
  MwmTriangles t;
  std::uniform_real_distribution<float> pos(-1, 11), small(-1.5f, 1.5f);
  std::uniform_int_distribution<int> code(0, 3);
  const int32_t codes[4] = {kCodeLight, kCodeHeavy, kCodeSlab, kCodeConductor};
  for (int k = 0; k < loose; ++k) {
    const float a[3] = {pos(rng), pos(rng), pos(rng) * 0.4f};
    const float b[3] = {a[0] + small(rng), a[1] + small(rng), a[2] + small(rng)};
    const float c[3] = {a[0] + small(rng), a[1] + small(rng), a[2] + small(rng)};
    const int32_t m = codes[code(rng)];
    test::add_triangle(t, a, b, c, m, m == kCodeSlab, 0.2);
  }
  // A horizontal mesh at z = 2 with vertices on whole and half metres; each
  // cell split along alternating diagonals.
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      const float x0 = j, x1 = j + 1.0f, y0 = i, y1 = i + 1.0f;
      const float a[3] = {x0, y0, 2}, b[3] = {x1, y0, 2}, c[3] = {x1, y1, 2}, d[3] = {x0, y1, 2};
      if ((i + j) % 2) {
        add_quad(t, a, b, c, d, kCodeSlab, true);
      } else {
        add_quad(t, b, c, d, a, kCodeSlab, true);
      }
    }
  }
  // Vertical walls whose faces lie exactly on grid columns and rows.
  for (int k = 0; k < 6; ++k) {
    const float x = 0.5f + k * 1.5f;
    const float lo[3] = {x, 1, 0}, hi[3] = {x + 0.25f, 8.5f, 1.0f + k * 0.5f};
    add_box(t, lo, hi, codes[k % 4]);
    const float lo2[3] = {1, x, 0}, hi2[3] = {9, x, 2.5f};  // zero-thickness box
    add_box(t, lo2, hi2, kCodeLight);
  }
  return t;
}

TEST(SegmentBvh, SameHitsAsExhaustiveTestOnRandomScenes) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> pos(-1, 11), hgt(0, 4);
  std::uniform_int_distribution<int> whole(0, 20);
  int64_t total_hits = 0, shared_hits = 0;
  for (int scene = 0; scene < 20; ++scene) {
    const MwmTriangles tris = random_scene(rng, 300);
    // Transmitters on and off the mesh plane, some on grid coordinates.
    const float origin[3] = {scene % 3 == 0 ? static_cast<float>(whole(rng)) * 0.5f : pos(rng),
                             scene % 3 == 0 ? static_cast<float>(whole(rng)) * 0.5f : pos(rng),
                             scene % 4 == 0 ? 4.0f : hgt(rng)};
    SegmentBvh bvh;
    std::string error;
    ASSERT_TRUE(bvh.build(tris.vertices, origin, 12, &error)) << error;
    SegmentCandidates candidates;
    for (int k = 0; k < 2000; ++k) {
      float end[3];
      if (k % 2) {
        // Ends mirrored through mesh vertices and edge midpoints: when the
        // origin is at z = 4 the segment meets z = 2 exactly at a vertex or
        // on an edge.
        const float hx = static_cast<float>(whole(rng)) * 0.5f;
        const float hy = static_cast<float>(whole(rng)) * 0.5f;
        end[0] = 2 * hx - origin[0];
        end[1] = 2 * hy - origin[1];
        end[2] = 0;
      } else {
        end[0] = pos(rng);
        end[1] = pos(rng);
        end[2] = k % 3 ? hgt(rng) : 1.0f;
      }
      MwmSegment seg;
      if (!bvh.make_segment(end, &seg)) continue;
      const auto fast = bvh.hits(seg, false);
      const auto slow = bvh.hits(seg, true);
      ASSERT_EQ(fast, slow) << "scene " << scene << " segment " << k;
      // Candidates gathered for a run of ends around this one.
      float run[3][3] = {{end[0], end[1], end[2]},
                         {end[0] + 0.25f, end[1], end[2]},
                         {end[0] - 0.5f, end[1] + 0.125f, end[2]}};
      bvh.gather_candidates(run, 3, &candidates);
      // On every lane width the processor has.
      for (int lanes = 4; lanes <= SegmentBvh::widest_lanes(); lanes *= 2) {
        bvh.set_lanes(lanes);
        ASSERT_EQ(bvh.hits_in(seg, candidates), slow)
            << "scene " << scene << " segment " << k << " lanes " << lanes;
      }
      total_hits += static_cast<int64_t>(slow.size());
      if (k % 2 && origin[2] == 4.0f) shared_hits += static_cast<int64_t>(slow.size());
    }
  }
  // The scenes are not empty and the edge cases are exercised.
  EXPECT_GT(total_hits, 10000);
  EXPECT_GT(shared_hits, 1000);
}

// The tree is built on several threads for a large scene: the same tree as on one thread, so
// every tile gathers the same candidates in the same order (and every map is the same).
TEST(SegmentBvh, TheTreeBuiltOnSeveralThreadsIsTheOneThreadsTree) {
  std::mt19937 rng(777);
  const MwmTriangles tris = random_scene(rng, 30000);
  const float origin[3] = {3.3f, 4.1f, 1.5f};
  SegmentBvh one, many;
  std::string error;
  ASSERT_TRUE(one.build(tris.vertices, origin, 12, &error, 1)) << error;
  ASSERT_TRUE(many.build(tris.vertices, origin, 12, &error, 8)) << error;
  EXPECT_EQ(many.node_count(), one.node_count());
  std::uniform_real_distribution<float> pos(-1, 11), hgt(0, 4);
  SegmentCandidates a, b;
  int64_t candidates = 0;
  for (int k = 0; k < 300; ++k) {
    const float end[3] = {pos(rng), pos(rng), hgt(rng)};
    float run[2][3] = {{end[0], end[1], end[2]}, {end[0] + 0.4f, end[1] - 0.3f, end[2]}};
    one.gather_candidates(run, 2, &a);
    many.gather_candidates(run, 2, &b);
    ASSERT_EQ(a.triangles, b.triangles) << k;
    for (int32_t t = 0; t < a.triangles; ++t) {
      const auto block = static_cast<size_t>(t / kSegmentBlockLanes);
      const int lane = t % kSegmentBlockLanes;
      ASSERT_EQ(a.blocks[block].index[lane], b.blocks[block].index[lane]) << k << " " << t;
    }
    candidates += a.triangles;
    MwmSegment seg;
    if (one.make_segment(end, &seg)) {
      EXPECT_EQ(many.hits(seg, false), one.hits(seg, true)) << k;
    }
  }
  EXPECT_GT(candidates, 3000);
}

// Segments lying in (or within rounding of) the planes of slanted triangles:
// the single-precision test may report grazing hits there, and the hierarchy
// must report the same ones.
TEST(SegmentBvh, SameHitsForSegmentsInTrianglePlanes) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> along(0, 10), hgt(0, 3), tiny(-1e-4f, 1e-4f);
  MwmTriangles t;
  // Triangles in the vertical planes x + y = 10 and x - 2y = -1 (up to rounding).
  using Point = std::array<float, 3>;
  Point (*on_plane1)(float, float) = [](float a, float z) { return Point{a, 10 - a, z}; };
  Point (*on_plane2)(float, float) = [](float a, float z) { return Point{2 * a - 1, a, z}; };
  for (int k = 0; k < 300; ++k) {
    const float a = along(rng), z = hgt(rng);
    auto f = k % 2 ? on_plane1 : on_plane2;
    const auto p = f(a, z), q = f(a + 0.7f, z + 0.2f), r = f(a + 0.3f, z + 0.9f);
    test::add_triangle(t, p.data(), q.data(), r.data(), kCodeLight, false, 0.2);
  }
  int64_t grazing = 0;
  for (int scene = 0; scene < 8; ++scene) {
    const auto o =
        scene % 2 ? on_plane1(along(rng), hgt(rng)) : on_plane2(along(rng) * 0.5f, hgt(rng));
    SegmentBvh bvh;
    ASSERT_TRUE(bvh.build(t.vertices, o.data(), 25, nullptr));
    SegmentCandidates candidates;
    for (int k = 0; k < 3000; ++k) {
      auto e = scene % 2 ? on_plane1(along(rng), hgt(rng)) : on_plane2(along(rng) * 0.5f, hgt(rng));
      if (k % 3 == 0) e[0] += tiny(rng);
      MwmSegment seg;
      if (!bvh.make_segment(e.data(), &seg)) continue;
      const auto slow = bvh.hits(seg, true);
      ASSERT_EQ(bvh.hits(seg, false), slow);
      const float run[1][3] = {{e[0], e[1], e[2]}};
      bvh.gather_candidates(run, 1, &candidates);
      ASSERT_EQ(bvh.hits_in(seg, candidates), slow);
      grazing += static_cast<int64_t>(slow.size());
    }
  }
  // Not a requirement of the model, but the case is only exercised when the
  // rounding does produce such hits.
  EXPECT_GT(grazing, 0);
}

TEST(SegmentBvh, SharedCornerCountsEveryTriangleThatTouchesIt) {
  // Fan of six triangles around (5, 5, 2); a vertical segment through the centre.
  MwmTriangles t;
  const float c[3] = {5, 5, 2};
  for (int k = 0; k < 6; ++k) {
    const double a0 = k * std::numbers::pi / 3, a1 = (k + 1) * std::numbers::pi / 3;
    const float p[3] = {static_cast<float>(5 + std::cos(a0)), static_cast<float>(5 + std::sin(a0)),
                        2};
    const float q[3] = {static_cast<float>(5 + std::cos(a1)), static_cast<float>(5 + std::sin(a1)),
                        2};
    test::add_triangle(t, c, p, q, kCodeLight, false, 0.2);
  }
  SegmentBvh bvh;
  const float origin[3] = {5, 5, 4};
  ASSERT_TRUE(bvh.build(t.vertices, origin, 10, nullptr));
  const float end[3] = {5, 5, 0};
  MwmSegment seg;
  ASSERT_TRUE(bvh.make_segment(end, &seg));
  EXPECT_EQ(bvh.hits(seg, true).size(), 6u);
  EXPECT_EQ(bvh.hits(seg, false).size(), 6u);
}

// A receiver exactly on a wall face meets that face at s = d, which is not
// counted; single-precision t alone lands a unit below d for some of these
// points. A receiver one float beyond the back face has crossed the wall.
TEST(SegmentBvh, ReceiverOnAFaceDoesNotCountIt) {
  MwmTriangles t;
  const float lo[3] = {-6, 2, 0}, hi[3] = {6, 2.2f, 3};
  add_box(t, lo, hi, kCodeLight);
  const float origin[3] = {0.37f, -3.1f, 1.3f};
  struct Case {
    const char* name;
    float y;
    size_t faces;
  } cases[] = {
      {"on the front face", 2, 0},
      {"on the back face", 2.2f, 1},
      {"just beyond the back face", std::nextafter(2.2f, 3.0f), 2},
  };
  for (const Case& c : cases) {
    for (bool brute : {false, true}) {
      SegmentBvh bvh;
      ASSERT_TRUE(bvh.build(t.vertices, origin, 10, nullptr));
      // 22 points along the face at varied heights.
      for (int k = 0; k < 22; ++k) {
        const float end[3] = {-5.25f + 0.5f * static_cast<float>(k), c.y,
                              0.15f + 0.125f * static_cast<float>(k)};
        MwmSegment seg;
        ASSERT_TRUE(bvh.make_segment(end, &seg));
        EXPECT_EQ(bvh.hits(seg, brute).size(), c.faces) << c.name << " point " << k;
        SegmentCandidates candidates;
        const float run[1][3] = {{end[0], end[1], end[2]}};
        bvh.gather_candidates(run, 1, &candidates);
        EXPECT_EQ(bvh.hits_in(seg, candidates).size(), c.faces) << c.name << " point " << k;
      }
    }
  }
}

TEST(MwmRun, AcceleratedLossIsBitIdenticalToBruteForce) {
  std::mt19937 rng(777);
  for (int scene = 0; scene < 6; ++scene) {
    MwmTriangles tris = random_scene(rng, 400);
    CalcSettings s = test::grid_settings({4.5 + scene * 0.25, 3.5, scene % 2 ? 4.0 : 1.25}, -0.5,
                                         -0.5, 0.5 + scene * 0.5, 11, 4 + scene / 11.0);
    s.tx_isotropic = scene % 3 == 0;
    s.rx_orientation = {0.3 * scene, 0.1, 0};
    const RunResult fast = run(tris, s, false);
    const RunResult slow = run(tris, s, true);
    ASSERT_EQ(fast.loss.size(), slow.loss.size());
    // 44 to 49 points a side: whole and partial tiles of the shared traversal.
    ASSERT_EQ(fast.loss.size(), static_cast<size_t>((44 + scene) * (44 + scene)));
    EXPECT_EQ(std::memcmp(fast.loss.data(), slow.loss.data(), fast.loss.size() * sizeof(double)), 0)
        << "scene " << scene;
    int blocked = 0, walls = 0;
    for (size_t i = 0; i < slow.loss.size(); ++i) {
      const Vector3d p = s.grid_point(static_cast<int32_t>(i));
      if (slow.loss[i] == 1000) {
        ++blocked;
      } else if (slow.loss[i] > free_space(s.tx_position, p, s.wavelength) + 10) {
        ++walls;
      }
    }
    EXPECT_GT(blocked, 0);
    EXPECT_GT(walls, 0);
  }
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// The scene's own exports feed the model: a 4 m plasterboard wall of 0.2 m
// across the path adds one light wall; marked as separating floors it is a
// slab; made of metal it blocks.
TEST(MwmRun, SceneWallsThroughTheSceneExports) {
  struct Case {
    int32_t material;
    int32_t separating;
    double extra;
  } cases[] = {{kCodeLight, 0, 3.4}, {kCodeLight, 1, 18.3}, {kCodeConductor, 0, 1000}};
  const Vector3d tx{2, 1, 1.25}, rx{2, 9, 1.25};
  for (const Case& c : cases) {
    Scene scene;
    const uint32_t i = scene.add_wall();
    Wall* w = scene.wall_at(i);
    ASSERT_NE(w, nullptr);
    scene.resize_object(i, 4 - w->dimension.x, 0.2 - w->dimension.y, 3 - w->dimension.z, false);
    scene.set_object_translation(i, 0, 4, 0);
    w->set_material(c.material);
    w->separating_floors = c.separating;
    w->tessellate();
    MwmTriangles tris = mwm_triangles_from_scene(scene);
    ASSERT_GT(tris.triangle_count(), 0u);
    ASSERT_EQ(tris.materials.size(), tris.triangle_count());
    EXPECT_NEAR(tris.thicknesses[0], 0.2, 1e-12);
    CalcSettings s = test::single_point_settings(tx, rx);
    s.tx_isotropic = s.rx_isotropic = 1;
    const RunResult r = run(std::move(tris), s);
    if (c.extra == 1000) {
      EXPECT_EQ(r.loss[0], 1000.0);
    } else {
      EXPECT_NEAR(r.loss[0], free_space(tx, rx, 0.1225) + kIsotropicPair + c.extra, 1e-9);
    }
  }
}

}  // namespace
}  // namespace korvane

// The server's ray launcher against closed-form references: free space with
// isotropic and dipole antennas, a two-ray ground, a slab's transmission; and
// the directions it launches.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <numbers>
#include <set>
#include <string>
#include <tuple>

#include "engine/edge_diffraction.h"
#include "engine/ray_launcher.h"
#include "model/materials.h"
#include "model/scene.h"
#include "model/wall.h"

namespace korvane {
namespace {

using C = std::complex<double>;

const MaterialCatalogue& catalogue() {
  static const MaterialCatalogue cat = [] {
    MaterialCatalogue c;
    c.load_materials(std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/materials.xml");
    return c;
  }();
  return cat;
}

// A line of points along x at height z: numx x 1 grid over [x0, x0 + length].
CalcSettings line_settings(const Vector3d& tx, double x0, double y, double z, double length,
                           double ppm) {
  CalcSettings s;
  s.method = kMethodRtx;
  s.tx_position = tx;
  s.rx_dimension[0] = length;
  s.rx_dimension[1] = 1 / ppm;
  s.rx_translation = {x0, y - 0.5 / ppm, z};
  s.rx_area_transform = Matrix4d::translation(s.rx_translation);
  s.rx_area_min = s.rx_translation;
  s.rx_area_max = s.rx_translation + Vector3d{s.rx_dimension[0], s.rx_dimension[1], 0};
  s.set_ppm(ppm);
  s.icosahedron_depth = 4;
  s.icosahedron_step = 500;
  s.update_power_limit_amplitudes();
  return s;
}

double fspl(double d, double lambda) {
  return 20 * std::log10(4 * std::numbers::pi * d / lambda);
}

// Amplitude pattern of a half-wave dipole at angle theta from its axis, with
// its 2.15 dB gain.
double dipole(double cos_theta) {
  const double s = std::sqrt(std::max(0.0, 1 - cos_theta * cos_theta));
  if (s < 1e-9) return 0;
  return std::pow(10.0, 2.15 / 20) * std::cos(std::numbers::pi / 2 * cos_theta) / s;
}

// A floor slab 80 x 80 m, 0.3 m thick, its top face at z = 0, laid like the
// sample building's slabs (a wall turned about x).
void add_ground(Scene& scene, int32_t material) {
  const uint32_t i = scene.add_wall();
  Wall* w = scene.wall_at(i);
  ASSERT_NE(w, nullptr);
  scene.resize_object(i, 80 - w->dimension.x, 0.3 - w->dimension.y, 80 - w->dimension.z, false);
  scene.set_object_rotation(i, std::numbers::pi / 2, 0, 0);
  scene.set_object_translation(i, -40, 40, -0.3);
  w->set_material(material);
  w->tessellate();
}

LaunchResult launch(const Scene& scene, const CalcSettings& s, int threads = 2) {
  RayLauncher launcher(scene, catalogue(), s);
  EXPECT_EQ(launcher.error(), "");
  return launcher.run(threads);
}

TEST(RayLauncherDirections, IcosahedronListsEveryDirectionOnce) {
  for (int depth : {0, 1, 3}) {
    const uint64_t n = RayLauncher::icosahedron_count(depth);
    EXPECT_EQ(n, 10 * (uint64_t{1} << (2 * depth)) + 2);
    std::set<std::tuple<long, long, long>> seen;
    double min_dot = 1;
    for (uint64_t k = 0; k < n; ++k) {
      const Vector3d d = RayLauncher::icosahedron_direction(depth, k);
      EXPECT_NEAR(d.length(), 1, 1e-12);
      seen.insert({std::lround(d.x * 1e6), std::lround(d.y * 1e6), std::lround(d.z * 1e6)});
      min_dot = std::min(min_dot, d.z);
    }
    EXPECT_EQ(seen.size(), n) << "depth " << depth;
    EXPECT_LT(min_dot, -0.8);  // the whole sphere, not a part of it
  }
}

TEST(RayLauncherDirections, RandomDirectionsAreUniform) {
  // The mean of uniform unit vectors tends to zero; each octant gets 1/8.
  Vector3d sum;
  int octant[8] = {};
  const int n = 40000;
  for (int k = 0; k < n; ++k) {
    const Vector3d d = RayLauncher::random_direction(7, static_cast<uint64_t>(k));
    sum += d;
    octant[(d.x > 0) + 2 * (d.y > 0) + 4 * (d.z > 0)]++;
  }
  EXPECT_LT((sum / n).length(), 0.02);
  for (int o : octant) EXPECT_NEAR(o, n / 8, n / 8 * 0.06);
}

// Free space: every grid point within 0.5 dB of the closed form, isotropic
// and dipole antennas, points above, level with and below the transmitter.
TEST(RayLauncherReference, FreeSpaceAtEveryGridPoint) {
  struct Case {
    bool isotropic;
    double rx_z;
  } cases[] = {{true, 1.5}, {false, 1.5}, {false, 3.5}, {false, 0.2}};
  const Scene empty;
  const Vector3d tx{0, 0, 1.5};
  for (const Case& c : cases) {
    CalcSettings s = line_settings(tx, 0.3, 0.4, c.rx_z, 12, 2);
    s.accumulate = kAccumulateLos;
    s.tx_isotropic = s.rx_isotropic = c.isotropic ? 1 : 0;
    const LaunchResult r = launch(empty, s);
    ASSERT_EQ(r.loss_db.size(), static_cast<size_t>(s.num));
    for (int32_t i = 0; i < s.num; ++i) {
      const Vector3d p = s.grid_point(i);
      const double d = (p - tx).length();
      double want = fspl(d, s.wavelength);
      if (!c.isotropic) want -= 20 * std::log10(std::pow(dipole((p - tx).z / d), 2));
      EXPECT_NEAR(r.loss_db[static_cast<size_t>(i)], want, 0.5)
          << "point " << i << " isotropic " << c.isotropic << " z " << c.rx_z;
    }
  }
}

// A flat ground of concrete: the direct ray and the ground reflection with the
// Fresnel coefficient of the field in the plane of incidence (vertical
// dipoles), from the image of the transmitter below the ground.
TEST(RayLauncherReference, TwoRayGround) {
  Scene scene;
  add_ground(scene, 200);  // concrete floor slab
  const Material* concrete = catalogue().material_at(200);
  ASSERT_NE(concrete, nullptr);

  const Vector3d tx{0, 0, 2};
  CalcSettings s = line_settings(tx, 1, 0.2, 1.2, 20, 1.5);
  s.accumulate = kAccumulateLos | kAccumulateReflection;
  s.depth = 1;
  const LaunchResult r = launch(scene, s);

  const double omega = kOmegaTimesWavelength / s.wavelength;
  const C n2(concrete->rel_permittivity, concrete->conductivity / (omega * kEpsilon0));
  const double k = omega * std::sqrt(kMu0Epsilon0);
  int compared = 0;
  for (int32_t i = 0; i < s.num; ++i) {
    const Vector3d p = s.grid_point(i);
    const Vector3d image{tx.x, tx.y, -tx.z};
    const double d1 = (p - tx).length(), d2 = (p - image).length();
    const double cos_i = (p.z + tx.z) / d2, sin2 = 1 - cos_i * cos_i;
    const C root = std::sqrt(n2 - sin2);
    const C gamma = (n2 * cos_i - root) / (n2 * cos_i + root);
    const double g1 = dipole((p - tx).z / d1), g2 = dipole((p - image).z / d2);
    const C e =
        g1 * g1 * std::polar(1.0 / d1, k * d1) + gamma * g2 * g2 * std::polar(1.0 / d2, k * d2);
    const double want =
        20 * std::log10(4 * std::numbers::pi / s.wavelength) - 20 * std::log10(std::abs(e));
    EXPECT_NEAR(r.loss_db[static_cast<size_t>(i)], want, 0.5) << "point " << i << " at " << p.x;
    ++compared;
  }
  EXPECT_GT(compared, 20);
  EXPECT_GT(r.paths, 2 * compared - 1);  // the direct and the ground path at every point
}

// Without its reflection bit the ground only blocks: points below the slab see
// nothing, points above it only the direct path.
TEST(RayLauncherReference, AccumulationBitsSelectThePaths) {
  Scene scene;
  add_ground(scene, 600);  // metal: nothing passes
  const Vector3d tx{0, 0, 2};
  for (double z : {1.0, -1.0}) {
    CalcSettings s = line_settings(tx, 1, 0.2, z, 8, 1);
    s.accumulate = kAccumulateLos | kAccumulateTransmission;
    s.depth = 2;
    s.tx_isotropic = s.rx_isotropic = 1;
    const LaunchResult r = launch(scene, s, 1);
    for (int32_t i = 0; i < s.num; ++i) {
      const double d = (s.grid_point(i) - tx).length();
      if (z > 0) {
        EXPECT_NEAR(r.loss_db[static_cast<size_t>(i)], fspl(d, s.wavelength), 0.01);
      } else {
        EXPECT_EQ(r.loss_db[static_cast<size_t>(i)], 1000.0);
      }
    }
  }
}

TEST(EdgeDiffraction, FresnelIntegralsAndTransitionFunction) {
  struct Case {
    double x, c, s;
  } cases[] = {{0.5, 0.4923442, 0.0647324},
               {1.0, 0.7798934, 0.4382591},
               {2.0, 0.4882534, 0.3434157},
               {3.0, 0.6057208, 0.4963130},
               {-1.0, -0.7798934, -0.4382591}};
  for (const Case& k : cases) {
    double c = 0, s = 0;
    fresnel_integrals(k.x, &c, &s);
    EXPECT_NEAR(c, k.c, 1e-6) << k.x;
    EXPECT_NEAR(s, k.s, 1e-6) << k.x;
  }
  // The transition function tends to 1 far from the boundaries and to
  // sqrt(pi X) exp(i pi / 4) near them.
  EXPECT_NEAR(std::abs(utd_transition(200) - 1.0), 0, 0.01);
  const C small = utd_transition(1e-4);
  EXPECT_NEAR(std::abs(small), std::sqrt(std::numbers::pi * 1e-4), 2e-4);
  EXPECT_NEAR(std::arg(small), std::numbers::pi / 4, 0.02);
}

// Fresnel-Kirchhoff field of a half-plane relative to free space, by direct
// integration: ((1 + i) / 2) int_v^inf exp(-i pi t^2 / 2) dt.
C knife_edge(double v) {
  const int n = 20000;
  const double h = v / n;
  C sum = 0;
  for (int i = 0; i <= n; ++i) {
    const double t = i * h;
    const double w = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
    sum += w * std::polar(1.0, -std::numbers::pi * t * t / 2);
  }
  const C from_zero = sum * h / 3.0;
  return C(0.5, 0.5) * (C(0.5, -0.5) - from_zero);
}

// A thin metal screen whose vertical edge hides the receivers from the
// transmitter: only the diffracted field arrives, as the half-plane (knife-edge)
// solution says, within 1 dB over the shadow (v from 0.3 to 2.5).
TEST(RayLauncherReference, KnifeEdgeShadow) {
  Scene scene;
  const uint32_t i = scene.add_wall();
  Wall* w = scene.wall_at(i);
  ASSERT_NE(w, nullptr);
  // x 0 .. 100, 2 mm thick, z -60 .. 60: the edge at x = 0 is the one that matters.
  scene.resize_object(i, 100 - w->dimension.x, 0.002 - w->dimension.y, 120 - w->dimension.z, false);
  scene.set_object_translation(i, 0, 0, -60);
  w->set_material(600);
  w->tessellate();
  w->build_edges();
  ASSERT_FALSE(w->edges.empty());

  // Far enough from the screen for the paraxial solution to hold (angles of a few degrees).
  const Vector3d tx{-1, -30, 1.5};
  CalcSettings s = line_settings(tx, 1.8, 30, 1.5, 4, 2);
  s.accumulate = kAccumulateLos | kAccumulateDiffraction;
  s.depth = 1;
  const LaunchResult r = launch(scene, s);
  ASSERT_GT(r.diffractions, 0);
  const double lambda = s.wavelength;
  for (int32_t k = 0; k < s.num; ++k) {
    const Vector3d p = s.grid_point(k);
    // The edge's distance from the direct line, in the horizontal plane.
    const Vector3d edge{0, 0.001, p.z};
    const Vector3d dir = (p - tx).normalized();
    const double d1 = (edge - tx).dot(dir), d = (p - tx).length(), d2 = d - d1;
    const double h = ((edge - tx) - dir * d1).length();
    ASSERT_GT((p - tx).x * 30 / (p - tx).y + tx.x, 0) << "point " << k << " is not in the shadow";
    const double v = h * std::sqrt(2 * d / (lambda * d1 * d2));
    const double want = fspl(d, lambda) - 20 * std::log10(std::pow(dipole(0), 2)) -
                        20 * std::log10(std::abs(knife_edge(v)));
    EXPECT_NEAR(r.loss_db[static_cast<size_t>(k)], want, 1.0) << "point " << k << " v " << v;
  }
}

TEST(RayLauncherRun, AbortStopsTheRunEarly) {
  const Scene empty;
  CalcSettings s = line_settings({0, 0, 1}, 1, 0, 1, 4, 1);
  s.icosahedron_depth = 9;
  std::atomic<bool> abort{true};
  std::atomic<int> progress{0};
  RayLauncher launcher(empty, catalogue(), s);
  const LaunchResult r = launcher.run(2, &progress, &abort);
  EXPECT_TRUE(r.aborted);
  EXPECT_LT(r.rays, 1000);
  EXPECT_LT(progress.load(), 100);
}

}  // namespace
}  // namespace korvane

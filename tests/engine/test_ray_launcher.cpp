// The server's ray launcher against closed-form references: free space with
// isotropic and dipole antennas, a two-ray ground, a slab's transmission; and
// the directions it launches.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/edge_diffraction.h"
#include "engine/path_field.h"
#include "engine/polarisation.h"
#include "engine/ray_launcher.h"
#include "model/materials.h"
#include "model/scene.h"
#include "model/scene_project.h"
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
  s.method = Method::kRtx;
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

// A run through the engine's interface; the progress and abort flags are optional.
EngineResult launch(const Scene& scene, const CalcSettings& s, int threads = 2,
                    std::atomic<uint8_t>* progress = nullptr,
                    const std::atomic<bool>* abort = nullptr, GridRows rows = {}) {
  EngineInputs in;
  in.scene = &scene;
  in.settings = std::make_shared<const CalcSettings>(s);
  in.catalogue = &catalogue();
  const MediumTable media = catalogue().wave_constants(s.wavelength);
  in.media = &media;
  in.threads = threads;
  in.progress = progress;
  in.abort = abort;
  EngineResult r = RayLauncherEngine(rows).run(in);
  EXPECT_EQ(r.message, "");
  if (abort == nullptr) {
    EXPECT_EQ(r.status, EngineStatus::kCompleted);
  }
  return r;
}

TEST(RayLauncherDirections, IcosahedronListsEveryDirectionOnce) {
  for (int depth : {0, 1, 3}) {
    const uint64_t n = icosahedron_count(depth);
    EXPECT_EQ(n, 10 * (uint64_t{1} << (2 * depth)) + 2);
    std::set<std::tuple<long, long, long>> seen;
    double min_dot = 1;
    for (uint64_t k = 0; k < n; ++k) {
      const Vector3d d = icosahedron_direction(depth, k);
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
    const Vector3d d = random_direction(7, static_cast<uint64_t>(k));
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
    const EngineResult r = launch(empty, s);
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
  const EngineResult r = launch(scene, s);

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
    const EngineResult r = launch(scene, s, 1);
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

// A thin vertical wall of metal: x from x0 over `length` along the direction
// turned by `turn` about z, 2 mm thick, z -60 .. 60, with its diffraction edges.
void add_screen(Scene& scene, double x0, double y0, double length, double turn = 0,
                double thickness = 0.002) {
  const uint32_t i = scene.add_wall();
  Wall* w = scene.wall_at(i);
  ASSERT_NE(w, nullptr);
  scene.resize_object(i, length - w->dimension.x, thickness - w->dimension.y, 120 - w->dimension.z,
                      false);
  scene.set_object_rotation(i, 0, 0, turn);
  scene.set_object_translation(i, x0, y0, -60);
  w->set_material(600);
  w->tessellate();
  w->build_edges();
  ASSERT_FALSE(w->edges.empty());
}

// Loss of a half-plane's shadow for a source at s and a point p at the same
// height, the edge vertical through (0, 0.001): free space, the vertical
// dipoles' gains and the knife-edge factor.
double knife_edge_loss(const Vector3d& s, const Vector3d& p, double lambda,
                       double* v_out = nullptr) {
  const Vector3d edge{0, 0.001, p.z};
  const Vector3d dir = (p - s).normalized();
  const double d1 = (edge - s).dot(dir), d = (p - s).length(), d2 = d - d1;
  const double h = ((edge - s) - dir * d1).length();
  const double v = h * std::sqrt(2 * d / (lambda * d1 * d2));
  if (v_out) *v_out = v;
  return fspl(d, lambda) - 20 * std::log10(std::pow(dipole(0), 2)) -
         20 * std::log10(std::abs(knife_edge(v)));
}

// Loss at p of an edge (by default the 2 mm screen's) evaluated alone for a
// source at s whose field is `sign` times a vertical dipole's.
double edge_alone_loss(const CalcSettings& s, const Vector3d& source_at, double sign,
                       const Vector3d& p,
                       const WedgeEdge& edge = {
                           {0, 0.001, -60}, {0, 0.001, 60}, {1, 0, 0}, {1, 0, 0}}) {
  const AntennaPair a = AntennaPair::from_settings(s);
  const SourceField source = [&a, sign](const Vector3d& u) {
    return ComplexVector3(dipole_polarisation(a.tx_axis, u) *
                          (sign * dipole_pattern(a.tx_gain_axis, u)));
  };
  const std::optional<DiffractedPath> alone =
      diffract(edge, source_at, source, p, 2 * std::numbers::pi / s.wavelength);
  if (!alone) return 1000;
  const Vector3d u = (p - alone->point).normalized();
  const C e =
      alone->field.dot(dipole_polarisation(a.rx_axis, -u)) * dipole_pattern(a.rx_gain_axis, -u);
  return 20 * std::log10(4 * std::numbers::pi / s.wavelength / std::abs(e));
}

// A thin metal screen whose vertical edge hides the receivers from the
// transmitter: the rays that pass the edge find the diffracted path, whose
// field is the edge's own evaluated alone (within 0.05 dB) and the half-plane
// (knife-edge) solution within 1 dB over the shadow (v from 0.3 to 2.5).
TEST(RayLauncherReference, KnifeEdgeShadow) {
  Scene scene;
  // x 0 .. 100: the edge at x = 0 is the one that matters.
  add_screen(scene, 0, 0, 100);

  // Far enough from the screen for the paraxial solution to hold (angles of a few degrees).
  const Vector3d tx{-1, -30, 1.5};
  CalcSettings s = line_settings(tx, 1.8, 30, 1.5, 4, 2);
  s.accumulate = kAccumulateLos | kAccumulateDiffraction;
  s.depth = 1;
  const EngineResult r = launch(scene, s);
  ASSERT_GT(r.diffractions, 0);
  for (int32_t i = 0; i < s.num; ++i) {
    const Vector3d p = s.grid_point(i);
    ASSERT_GT((p - tx).x * 30 / (p - tx).y + tx.x, 0) << "point " << i << " is not in the shadow";
    const double got = r.loss_db[static_cast<size_t>(i)];
    EXPECT_NEAR(got, knife_edge_loss(tx, p, s.wavelength), 1.0) << "point " << i;
    EXPECT_NEAR(got, edge_alone_loss(s, tx, 1, p), 0.05) << "point " << i;
  }
}

// Diffraction after a reflection, which no evaluation of single edges from the
// transmitter finds: a blocker hides the screen's edge from the transmitter,
// but a metal wall beside them mirrors it to where the edge is seen. At single
// points in the shadow the earliest path with one reflection and one
// diffraction carries the edge's field from the transmitter's image, whose
// vertical field the metal reverses (within 0.05 dB), which is the image's
// knife-edge field within 1 dB. (Later ones go by the blocker's edges.)
// Without the reflection bit nothing arrives at all.
TEST(RayLauncherReference, DiffractionAfterAReflection) {
  Scene scene;
  add_screen(scene, 0, 0, 100);                           // the edge at x = 0
  add_screen(scene, -3, -60, 120, std::numbers::pi / 2);  // the mirror, at x = -3
  add_screen(scene, -1.1, -28, 2.1);                      // hides the edge from tx
  const Vector3d tx{-1, -30, 1.5}, image{-5, -30, 1.5};
  // Beyond x = 5 the image is in the screen's shadow too.
  for (double x : {5.5, 6.25, 7.0}) {
    CalcSettings s = line_settings(tx, x, 30, 1.5, 0.5, 2);
    ASSERT_EQ(s.num, 1);
    s.depth = 2;
    s.accumulate = kAccumulateLos | kAccumulateReflection | kAccumulateDiffraction;
    const Vector3d p = s.grid_point(0);
    const EngineResult r = launch(scene, s);
    const PathTap* first = nullptr;
    for (const PathTap& tap : r.taps) {
      if (tap.reflections == 1 && tap.diffractions == 1 && tap.transmissions == 0 &&
          (!first || tap.delay < first->delay)) {
        first = &tap;
      }
    }
    ASSERT_NE(first, nullptr) << "x " << p.x;
    const double got = -20 * std::log10(std::abs(first->amplitude));
    EXPECT_NEAR(got, edge_alone_loss(s, image, -1, p), 0.05) << "x " << p.x;
    double v = 0;
    const double knife = knife_edge_loss(image, p, s.wavelength, &v);
    EXPECT_LE(v, 2.5);
    EXPECT_NEAR(got, knife, 1.0) << "x " << p.x << " v " << v;

    s.accumulate = kAccumulateLos | kAccumulateDiffraction;
    const EngineResult alone = launch(scene, s);
    EXPECT_TRUE(alone.taps.empty()) << "x " << p.x;
    EXPECT_EQ(alone.loss_db[0], 1000.0) << "x " << p.x;
  }
}

// The wedge coefficient of a wall's material: each face's reflection
// coefficient weighs the term that holds its reflection boundary, so the jump
// of the diffracted field across a face's boundary (which makes the total
// continuous where that face's reflected wave ends) is the face's reflection
// coefficient, as a conductor's is -1 (soft) and +1 (hard).
TEST(EdgeDiffraction, DielectricFacesWeighTheirOwnReflectionBoundaries) {
  const double n = 1.5, k = 2 * std::numbers::pi / 0.1225, l = 3, phi_i = std::numbers::pi / 3;
  const C glass(2.5, 0.01), concrete(2.2, 0.2);
  struct Case {
    const char* face;
    double boundary;  // the diffracted direction on the face's reflection boundary
    bool face0;
  } cases[] = {{"face 0", std::numbers::pi - phi_i, true},
               {"face n", (2 * n - 1) * std::numbers::pi - phi_i, false}};
  for (const Case& c : cases) {
    auto jump = [&](const FaceReflections& faces, bool soft) {
      const double e = 1e-7;
      const WedgeCoefficients above =
          utd_wedge(n, c.boundary + e, phi_i, std::numbers::pi / 2, k, l, faces);
      const WedgeCoefficients below =
          utd_wedge(n, c.boundary - e, phi_i, std::numbers::pi / 2, k, l, faces);
      return soft ? above.soft - below.soft : above.hard - below.hard;
    };
    // The conductor's jump per unit reflection coefficient.
    const C unit_soft = jump({}, true) / -1.0, unit_hard = jump({}, false) / 1.0;
    EXPECT_GT(std::abs(unit_soft), 0.1) << c.face;
    for (const C index : {glass, concrete}) {
      // The faces' coefficients at their own incidence angles, which vary
      // slowly: those at the boundary stand for both sides.
      const double cos_0 = std::abs(std::sin(phi_i));
      const double cos_n = std::abs(std::sin(n * std::numbers::pi - c.boundary));
      const FaceReflections faces = dielectric_faces(index, cos_0, cos_n);
      const C r_soft = c.face0 ? faces.soft0 : faces.softn;
      const C r_hard = c.face0 ? faces.hard0 : faces.hardn;
      EXPECT_NEAR(std::abs(jump(faces, true) - unit_soft * r_soft), 0, 1e-3 * std::abs(unit_soft))
          << c.face << " " << index;
      EXPECT_NEAR(std::abs(jump(faces, false) - unit_hard * r_hard), 0, 1e-3 * std::abs(unit_hard))
          << c.face << " " << index;
      // A dielectric reflects less than a conductor, and the two fields differently.
      EXPECT_LT(std::abs(r_soft), 1) << c.face;
      EXPECT_GT(std::abs(r_soft + r_hard), 1e-3) << c.face;
    }
  }
  // An index growing without bound tends to the conductor.
  const FaceReflections metal = dielectric_faces(C(1e4, 1e4), 0.5, 0.3);
  EXPECT_NEAR(std::abs(metal.soft0 - C(-1)), 0, 1e-3);
  EXPECT_NEAR(std::abs(metal.hardn - C(1)), 0, 1e-3);
}

// Loss at p (level with the transmitter at s) of the field a perfectly
// conducting half-plane diffracts, its edge vertical through (0, edge_y) and
// the screen along +x: the uniform diffraction coefficient of the half-plane
// for the field along the edge, written out on its own.
double half_plane_loss(const Vector3d& s, const Vector3d& p, double lambda, double edge_y) {
  const double k = 2 * std::numbers::pi / lambda;
  const auto angle = [edge_y](const Vector3d& v) {
    const double a = std::atan2(v.y - edge_y, v.x);
    return a < 0 ? a + 2 * std::numbers::pi : a;
  };
  const double phi = angle(p), phi_i = angle(s);
  const double s_in = std::hypot(s.x, s.y - edge_y), s_out = std::hypot(p.x, p.y - edge_y);
  const double l = s_in * s_out / (s_in + s_out);
  const auto term = [k, l](double beta) {
    const double c = std::cos(beta / 2);
    return utd_transition(k * l * 2 * c * c) / c;
  };
  const double d =
      std::abs(term(phi - phi_i) - term(phi + phi_i)) / (2 * std::sqrt(2 * std::numbers::pi * k));
  const double g = dipole(0);
  const double field = g * g * d * std::sqrt(s_in / (s_out * (s_in + s_out))) / s_in;
  return 20 * std::log10(4 * std::numbers::pi / lambda / field);
}

// Screens of 2 and 9 mm diffract at their edge as half-planes over the whole
// shadow, from its boundary down to points grazing the back face, where a
// path leaving the edge at mid-thickness runs inside the screen for a while:
// every shadow point within 0.3 dB of the half-plane. A 0.2 m wall ends in
// two square corners; its shadow is the lit back corner's, within 0.3 dB of
// that corner evaluated alone.
TEST(RayLauncherReference, ScreensDiffractOverTheWholeShadow) {
  struct Case {
    double thickness;
    bool screen;
  } cases[] = {{0.002, true}, {0.009, true}, {0.2, false}};
  const Vector3d tx{-2, -6, 1.5};
  for (const Case& c : cases) {
    const double t = c.thickness;
    Scene scene;
    add_screen(scene, 0, 0, 100, 0, t);
    CalcSettings s = line_settings(tx, 0.1, 0, 1.5, 4, 4);
    s.rx_dimension[1] = 3;
    s.rx_translation = {0.1, t + 0.002, 1.5};
    s.rx_area_transform = Matrix4d::translation(s.rx_translation);
    s.rx_area_min = s.rx_translation;
    s.rx_area_max = s.rx_translation + Vector3d{4, 3, 0};
    s.set_ppm(4);
    s.power_limit = 170;  // the deepest shadow is below the default limit
    s.update_power_limit_amplitudes();
    s.accumulate = kAccumulateLos | kAccumulateDiffraction;
    s.depth = 1;
    const EngineResult r = launch(scene, s);
    ASSERT_EQ(r.loss_db.size(), static_cast<size_t>(s.num));
    const WedgeEdge corner{{0, t, -60}, {0, t, 60}, {0, -1, 0}, {1, 0, 0}};
    int shadow = 0;
    for (int32_t i = 0; i < s.num; ++i) {
      const Vector3d p = s.grid_point(i);
      if (p.y * 2 / 6 > p.x - 0.05) continue;  // lit, or on the shadow boundary
      ++shadow;
      const double want = c.screen ? half_plane_loss(tx, p, s.wavelength, t / 2)
                                   : edge_alone_loss(s, tx, 1, p, corner);
      EXPECT_NEAR(r.loss_db[static_cast<size_t>(i)], want, 0.3)
          << "thickness " << t << " at " << p.x << ", " << p.y << " ("
          << std::atan2(p.y - t / 2, p.x) * 180 / std::numbers::pi << " deg off the back face)";
    }
    EXPECT_GT(shadow, 150) << "thickness " << t;
  }
}

TEST(RayLauncherRun, AbortStopsTheRunEarly) {
  const Scene empty;
  CalcSettings s = line_settings({0, 0, 1}, 1, 0, 1, 4, 1);
  s.icosahedron_depth = 9;
  std::atomic<bool> abort{true};
  std::atomic<uint8_t> progress{0};
  const EngineResult r = launch(empty, s, 2, &progress, &abort);
  EXPECT_EQ(r.status, EngineStatus::kAborted);
  EXPECT_LT(r.rays, 1000);
  EXPECT_LT(progress.load(), 100);
}

TEST(RayLauncherRun, ProgressEndsAtAHundredAndAnEmptyGridFails) {
  const Scene empty;
  CalcSettings s = line_settings({0, 0, 1}, 1, 0, 1, 4, 1);
  std::atomic<uint8_t> progress{0};
  const std::atomic<bool> keep_going{false};
  const EngineResult done = launch(empty, s, 2, &progress, &keep_going);
  EXPECT_EQ(done.status, EngineStatus::kCompleted);
  EXPECT_EQ(progress.load(), 100);
  EXPECT_EQ(done.rays, static_cast<int64_t>(icosahedron_count(s.icosahedron_depth)));

  s.numx = s.numy = s.num = 0;
  EngineInputs in;
  in.scene = &empty;
  in.settings = std::make_shared<const CalcSettings>(s);
  in.catalogue = &catalogue();
  const MediumTable media = catalogue().wave_constants(s.wavelength);
  in.media = &media;
  const EngineResult none = RayLauncherEngine().run(in);
  EXPECT_EQ(none.status, EngineStatus::kFailed);
  EXPECT_EQ(none.message, "empty receiver grid\n");
}

// A band of rows (one tile of a prediction split over several servers) holds exactly those
// rows of the whole grid's run: every ray is launched, and each point meets the same paths in
// the same order, reflections, transmissions and diffraction fans alike, so on one thread the
// values are equal bit for bit. Bands that do not line up with anything, a one-row band, the
// last rows and interleaved rows are compared; their paths add up to the whole run's.
TEST(RayLauncherRun, ABandOfRowsHoldsThoseRowsOfTheWholeRun) {
  SceneProject model;
  model.architecture = std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/sample_office.xml";
  Scene scene(&model);
  ASSERT_TRUE(scene.read_status().ok());
  for (auto& object : scene.objects) object->normalize_orientation();
  scene.update_bounds();
  scene.build_edges_all();
  CalcSettings s = CalcSettings::defaults(false);
  s.method = Method::kRtx;
  s.tx_position = {8.2, 6.3, 1.4};
  Vector3d lo, hi;
  scene.solid_bounds(&lo, &hi);
  s.ppm = 0;
  s.place_rx_area(lo.x, lo.y, hi.x, hi.y);
  s.set_ppm(1);
  s.icosahedron_depth = 5;
  s.depth = 2;
  s.accumulate =
      kAccumulateLos | kAccumulateReflection | kAccumulateTransmission | kAccumulateDiffraction;
  s.update_bloom();
  s.update_power_limit_amplitudes();
  ASSERT_GT(s.numy, 12);
  const EngineResult whole = launch(scene, s, 1);
  ASSERT_EQ(whole.loss_db.size(), static_cast<size_t>(s.num));
  // Two splits of every row: stretches of rows, and every third row.
  const std::vector<GridRows> splits[] = {
      {{0, 5}, {5, 1}, {6, s.numy - 6 - 4}, {s.numy - 4, 4}},
      {{0, (s.numy + 2) / 3, 3}, {1, (s.numy + 1) / 3, 3}, {2, s.numy / 3, 3}},
  };
  for (const auto& bands : splits) {
    int64_t paths = 0;
    for (const GridRows& band : bands) {
      const EngineResult r = launch(scene, s, 1, nullptr, nullptr, band);
      ASSERT_EQ(r.loss_db.size(), static_cast<size_t>(band.count * s.numx));
      EXPECT_EQ(r.rays, whole.rays) << "every ray is launched for a band";
      int differ = 0;
      for (size_t i = 0; i < r.loss_db.size(); ++i) {
        const size_t row = static_cast<size_t>(band.row(static_cast<int32_t>(i) / s.numx));
        const size_t at = row * static_cast<size_t>(s.numx) + i % static_cast<size_t>(s.numx);
        if (r.loss_db[i] != whole.loss_db[at]) ++differ;
      }
      EXPECT_EQ(differ, 0) << "rows " << band.first << " + " << band.count << " step " << band.step;
      paths += r.paths;
    }
    EXPECT_EQ(paths, whole.paths);
  }
  // A band without rows is refused rather than run.
  EngineInputs in;
  in.scene = &scene;
  in.settings = std::make_shared<const CalcSettings>(s);
  in.catalogue = &catalogue();
  const MediumTable media = catalogue().wave_constants(s.wavelength);
  in.media = &media;
  const EngineResult outside = RayLauncherEngine(GridRows{s.numy, 3}).run(in);
  EXPECT_NE(outside.status, EngineStatus::kCompleted);
  EXPECT_NE(outside.message, "");
}

}  // namespace
}  // namespace korvane

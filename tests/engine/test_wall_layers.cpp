// One wall between the transmitter and a receiver point, in every WiFi band, at several
// angles and in both polarisations: the field through it against the closed forms of a plane
// wave and a lossy slab, computed here from the published material laws (not from the
// engine's tables), for walls as two interfaces and walls as one layer. The multi-wall
// model's losses by material against the same layer at normal incidence.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <string>

#include "engine/engine.h"
#include "engine/interaction_records.h"
#include "engine/multiwall.h"
#include "engine/path_field.h"
#include "engine/signal.h"
#include "engine/surfaces.h"
#include "model/materials.h"
#include "model/scene.h"
#include "mwm_scene.h"

namespace korvane {
namespace {

using std::numbers::pi;

const MaterialCatalogue& shipped() {
  static const MaterialCatalogue c = [] {
    MaterialCatalogue m;
    m.load_materials(std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/materials.xml");
    return m;
  }();
  return c;
}

// Published laws: relative permittivity a f^b, conductivity c f^d (f in GHz).
struct Wall {
  const char* name;
  int32_t code;
  double thickness;
  double a, b, c, d;
};
const Wall kWalls[] = {
    {"concrete", 0, 0.2, 5.24, 0, 0.0462, 0.7822},
    {"brick", 2, 0.1, 3.91, 0, 0.0238, 0.16},
    {"plasterboard", 100, 0.0125, 2.73, 0, 0.0085, 0.9395},
    {"glass", 400, 0.006, 6.31, 0, 0.0036, 1.3394},
};
const double kBandsGhz[] = {2.45, 5.5, 6.5};
const double kAnglesDeg[] = {0, 40, 60, 80};

// The plane-wave view of one crossing: incidence angle, the real refraction angle of the
// geometry, the wall's complex permittivity eps' - j 17.98 sigma / f and its loss constant.
struct Crossing {
  double cos_i, sin_i, cos_t, tan_t, eps, alpha;
  std::complex<double> eta;
};

Crossing crossing(const Wall& w, double f, double angle_deg) {
  Crossing x;
  const double theta = angle_deg * pi / 180;
  x.cos_i = std::cos(theta);
  x.sin_i = std::sin(theta);
  x.eps = w.a * std::pow(f, w.b);
  const double sigma = w.c * std::pow(f, w.d);
  x.eta = {x.eps, -17.98 * sigma / f};
  const double sin_t = x.sin_i / std::sqrt(x.eps);
  x.cos_t = std::sqrt(1 - sin_t * sin_t);
  x.tan_t = sin_t / x.cos_t;
  // Attenuation constant of a lossy dielectric, Np/m.
  const double omega = 2 * pi * f * 1e9, eps0 = 8.854187817e-12, mu0 = 4e-7 * pi;
  const double q = sigma / (omega * eps0 * x.eps);
  x.alpha = omega * std::sqrt(mu0 * eps0 * x.eps * (std::sqrt(1 + q * q) - 1) / 2);
  return x;
}

// Amplitude of a wave crossing the wall as two interfaces: the transmission factors
// 2 / (rho r + 1) (s) and 2 / (rho + r) (p) of both faces with the real index, and the
// absorption along the refracted path inside.
double interfaces_amplitude(const Crossing& x, const Wall& w, bool s_polarised) {
  const double n = std::sqrt(x.eps);
  const double r_in = x.cos_t / x.cos_i, r_out = x.cos_i / x.cos_t;
  const double t_in = s_polarised ? 2 / (n * r_in + 1) : 2 / (n + r_in);
  const double t_out = s_polarised ? 2 / (r_out / n + 1) : 2 / (1 / n + r_out);
  return t_in * t_out * std::exp(-x.alpha * w.thickness / x.cos_t);
}

// The single-layer slab: with R' the front face's coefficient (TE or TM) and
// q = 2 pi d / lambda sqrt(eta - sin^2), T = (1 - R'^2) e^{-jq} / (1 - R'^2 e^{-j2q}) and
// R = R' (1 - e^{-j2q}) / (1 - R'^2 e^{-j2q}).
struct Layer {
  std::complex<double> t, r;
};
Layer layer(const Crossing& x, const Wall& w, double f, bool s_polarised) {
  using C = std::complex<double>;
  const C root = std::sqrt(x.eta - x.sin_i * x.sin_i);
  const C face = s_polarised ? (x.cos_i - root) / (x.cos_i + root)
                             : (x.eta * x.cos_i - root) / (x.eta * x.cos_i + root);
  const double lambda = 0.299792458 / f;
  const C q = 2 * pi * w.thickness / lambda * root;
  const C once = std::exp(C(0, -1) * q), twice = once * once;
  const C f2 = face * face;
  return {(1.0 - f2) * once / (1.0 - f2 * twice), face * (1.0 - twice) / (1.0 - f2 * twice)};
}

// A wall 0 <= x <= thickness as the image method lists it: one wall, its two major faces.
VisSurfaces wall_surfaces(int32_t medium, double thickness) {
  VisSurfaces s;
  s.add_wall({}, medium, thickness);
  const Vector3d front[] = {{0, -100, -100}, {0, 100, -100}, {0, 0, 100}};
  const Vector3d back[] = {{thickness, -100, -100}, {thickness, 0, 100}, {thickness, 100, -100}};
  s.add_surface(front);
  s.add_surface(back);
  return s;
}

struct OneWall {
  MediumTable wave;
  PathContext ctx;
  int32_t medium;
};

// Dipoles whose field at both ends is s (axis z: across the horizontal plane of incidence)
// or p (axis y: in it) polarised.
OneWall setup(const Wall& w, double f, bool s_polarised, bool layered, const Vector3d& tx) {
  OneWall st;
  st.wave = shipped().wave_constants(0.29979247 / f);
  st.medium = shipped().material_at(w.code)->index;
  const Vector3d axis = s_polarised ? Vector3d{0, 0, 1} : Vector3d{0, 1, 0};
  AntennaPair& a = st.ctx.antennas;
  a.tx = tx;
  a.tx_axis = a.rx_axis = a.tx_gain_axis = a.rx_gain_axis = axis;
  st.ctx.max_d_to_a = 1e12;
  st.ctx.layered = layered;
  return st;
}

// dB of the field's amplitude.
double db(double amplitude) {
  return 20 * std::log10(amplitude);
}

TEST(WallLayers, ThroughOneWallInEveryBandAtEveryAngle) {
  const Vector3d tx{-1, 0, 1.5};
  for (const Wall& w : kWalls) {
    for (double f : kBandsGhz) {
      for (double angle : kAnglesDeg) {
        const Crossing x = crossing(w, f, angle);
        // The receiver 1 m behind the wall where the refracted ray arrives.
        const double y = 1 * x.sin_i / x.cos_i * 2 + w.thickness * x.tan_t;
        const Vector3d r{w.thickness + 1, y, 1.5};
        const double path = 2 / x.cos_i + w.thickness / x.cos_t;
        for (bool s_polarised : {true, false}) {
          for (bool layered : {false, true}) {
            SCOPED_TRACE(std::string(w.name) + " at " + std::to_string(f) + " GHz, " +
                         std::to_string(angle) + " degrees, " + (s_polarised ? "s" : "p") +
                         (layered ? ", layered" : ", interfaces"));
            OneWall st = setup(w, f, s_polarised, layered, tx);
            st.ctx.tables = {st.wave.n, st.wave.beta, st.wave.alpha};
            const VisSurfaces surfaces = wall_surfaces(st.medium, w.thickness);
            InteractionStack stack;
            stack.push(transmission_record(surfaces, st.ctx.tables, tx, 0, 1));
            ASSERT_TRUE(reconstruct_path(stack, r));
            const double got = db(std::abs(image_field(st.ctx, stack, r)));
            // The same antennas in free space over the unfolded path, along the same direction.
            bool at_tx = false;
            const Vector3d dir{x.cos_i, x.sin_i, 0};
            const double free = db(std::abs(los_field(st.ctx, tx + dir * path, &at_tx)));
            if (layered) {
              EXPECT_NEAR(got, free + db(std::abs(layer(x, w, f, s_polarised).t)), 0.1);
            } else {
              EXPECT_NEAR(got, free + db(interfaces_amplitude(x, w, s_polarised)), 0.05);
            }
          }
        }
      }
    }
  }
}

TEST(WallLayers, ReflectionOnALayeredWallHasItsBackFaceInIt) {
  const Vector3d tx{-1, 0, 1.5};
  for (const Wall& w : kWalls) {
    for (double f : kBandsGhz) {
      for (double angle : {40.0, 60.0}) {
        const Crossing x = crossing(w, f, angle);
        const double tan_i = x.sin_i / x.cos_i;
        const Vector3d r{-1, 2 * tan_i, 1.5};  // back at the transmitter's distance
        for (bool s_polarised : {true, false}) {
          SCOPED_TRACE(std::string(w.name) + " at " + std::to_string(f) + " GHz, " +
                       std::to_string(angle) + " degrees, " + (s_polarised ? "s" : "p"));
          OneWall st = setup(w, f, s_polarised, true, tx);
          st.ctx.tables = {st.wave.n, st.wave.beta, st.wave.alpha};
          const VisSurfaces surfaces = wall_surfaces(st.medium, w.thickness);
          InteractionStack stack;
          stack.push(reflection_record(surfaces, st.ctx.tables, tx, 0));
          ASSERT_TRUE(reconstruct_path(stack, r));
          const double got = db(std::abs(image_field(st.ctx, stack, r)));
          bool at_tx = false;
          const Vector3d dir{-x.cos_i, x.sin_i, 0};
          const double free = db(std::abs(los_field(st.ctx, tx + dir * (2 / x.cos_i), &at_tx)));
          EXPECT_NEAR(got, free + db(std::abs(layer(x, w, f, s_polarised).r)), 0.1);
          // As two interfaces the same reflection is the front face's alone.
          st.ctx.layered = false;
          const double front = db(std::abs(image_field(st.ctx, stack, r)));
          const std::complex<double> root = std::sqrt(x.eta - x.sin_i * x.sin_i);
          const std::complex<double> face =
              s_polarised ? (x.cos_i - root) / (x.cos_i + root)
                          : (x.eta * x.cos_i - root) / (x.eta * x.cos_i + root);
          EXPECT_NEAR(front, free + db(std::abs(face)), 0.05);
        }
      }
    }
  }
}

TEST(WallLayers, MultiWallLossesByMaterialAreTheLayerAtNormalIncidence) {
  for (const Wall& w : kWalls) {
    for (double f : kBandsGhz) {
      SCOPED_TRACE(std::string(w.name) + " at " + std::to_string(f) + " GHz");
      // Off the box faces' diagonals, so that each face is hit once.
      const Vector3d tx{0, 0.3, 1.2}, r{4, 0.3, 1.2};
      CalcSettings s = test::single_point_settings(tx, r);
      s.tx_isotropic = s.rx_isotropic = 1;
      s.set_frequency_ghz(f);
      s.recalc_rx_area();
      const auto run = [&](int32_t losses, int32_t code) {
        s.mwm_losses = losses;
        const MediumTable wave = shipped().wave_constants(s.wavelength);
        Scene scene;
        MwmGeometry walls = mwm_geometry_from_scene(scene, shipped());
        const float lo[3] = {2, -5, 0}, hi[3] = {2 + static_cast<float>(w.thickness), 5, 3};
        test::add_box(walls.triangles, lo, hi, code, false, w.thickness);
        EngineInputs in;
        in.settings = std::make_shared<const CalcSettings>(s);
        in.media = &wave;
        in.log = nullptr;  // no report
        const EngineResult r = MultiWallEngine(std::move(walls)).run(in);
        EXPECT_EQ(r.status, EngineStatus::kCompleted) << r.message;
        return r.loss_db.empty() ? 0.0 : r.loss_db[0];
      };
      const double free = 20 * std::log10(4) - 20 * std::log10(s.wavelength) + 21.98;
      const Crossing x = crossing(w, f, 0);
      EXPECT_NEAR(run(kMwmLossesMaterials, w.code) - free, -db(std::abs(layer(x, w, f, true).t)),
                  0.05);
      // Metal still blocks; the classes stay as they were.
      EXPECT_EQ(run(kMwmLossesMaterials, kMaterialMetal), kNoSignalDb);
      const double by_class = run(kMwmLossesClasses, w.code) - free;
      EXPECT_TRUE(std::fabs(by_class - 3.4) < 1e-9 || std::fabs(by_class - 6.9) < 1e-9) << by_class;
    }
  }
}

}  // namespace
}  // namespace korvane

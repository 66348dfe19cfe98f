// The image-method ray tracer in an off-screen context: stencil confinement,
// visibility and histogram passes, recursion, against references computed
// here from the geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <vector>

#include "engine/path_field.h"
#include "engine/raytrace_ids.h"
#include "engine/signal.h"
#include "gl_test_context.h"
#include "gpu/raytrace.h"
#include "gpu/raytrace_report.h"
#include "model/materials.h"
#include "model/scene.h"
#include "model/scene_project.h"
#include "render/program.h"

namespace korvane {
namespace {

using std::numbers::pi;
// Wavelength in metres; 299792458 / 0.1225 is about 2.45 GHz.
constexpr double kLambda = 0.1225;

// Tests fill surfaces_ with boxes, set the transmitter, depth and accumulated path kinds, place
// the receiver grid and call run(). Its field sums are then compared with closed formulas, with
// the engine's own path functions through context(), or with a second run under other options.
class ImageRaytraceTest : public render::test::GLTest {
 protected:
  void SetUp() override {
    GLTest::SetUp();
    gpu::load_core_programs(shader_folder(), core_);
    // programs_ only borrows these handles; core_ owns them, and TearDown deletes them through it.
    programs_.flat_color_clip = core_.flat_color_clip;
    programs_.visibility_clip = core_.visibility_clip;
    programs_.histogram = core_.histogram;
    programs_.surface_bounds = core_.surface_bounds;
    ASSERT_NE(programs_.flat_color_clip, 0u);
    ASSERT_NE(programs_.visibility_clip, 0u);
    ASSERT_NE(programs_.histogram, 0u);
    // Entry 0 of the three tables is air: index 1, wave number 2 * pi / 0.1225 = 51.3 and no loss.
    // Media added later therefore start at 1, and add_medium scales from beta_[0].
    n_ = {1};
    beta_ = {2 * pi / kLambda};
    alpha_ = {0};
    settings_.wavelength = kLambda;
    settings_.resolution = 512;
    settings_.power_limit = 200;
    settings_.pixels = 4;
  }
  void TearDown() override {
    gpu::delete_programs(core_);
    GLTest::TearDown();
  }

  // A lossless or lossy medium from eps_r and sigma; returns its table index.
  int add_medium(double eps_r, double sigma) {
    const double omega = 2 * pi * 299792458.0 / kLambda;
    // The wave number is that of air times the root of the complex permittivity eps_r + i * sigma
    // / (omega * eps0). Its imaginary part is the loss and is positive, to match the references'
    // phase of exp(+ikr). For eps_r = 5 and sigma = 0, beta is 51.3 * 2.236 = 114.7 and alpha is
    // 0.
    const std::complex<double> k =
        beta_[0] * std::sqrt(std::complex<double>(eps_r, sigma / (omega * 8.85418782e-12)));
    n_.push_back(std::sqrt(eps_r));
    beta_.push_back(k.real());
    alpha_.push_back(k.imag());
    return static_cast<int>(n_.size()) - 1;
  }
  // The metal tests expect a reflection coefficient of 1 from this entry and no transmitted paths.
  int add_metal() {
    n_.push_back(1000);
    beta_.push_back(1e6);
    alpha_.push_back(1e6);
    return static_cast<int>(n_.size()) - 1;
  }

  // A box spanned by a (length), b (thickness) and c (height) from o: faces
  // 0 and 1 across b, then the four narrow faces.
  void add_box(const Vector3d& o, const Vector3d& a, const Vector3d& b, const Vector3d& c,
               int medium) {
    // The bits of i choose the edges to add: bit 0 is a, bit 1 is b and bit 2 is c, so corner 5 is
    // o + a + c.
    std::array<Vector3d, 8> corners;
    for (int i = 0; i < 8; ++i)
      corners[static_cast<size_t>(i)] = o + a * (i & 1) + b * ((i >> 1) & 1) + c * ((i >> 2) & 1);
    surfaces_.add_wall(corners, medium);
    // Splits a face into the triangles p q r and p r s, so the four points must run round the
    // outline in order. Each call adds one surface, six to a box.
    auto quad = [this](Vector3d p, Vector3d q, Vector3d r, Vector3d s) {
      const Vector3d t[6] = {p, q, r, p, r, s};
      surfaces_.add_surface(t);
    };
    quad(o, o + a, o + a + c, o + c);
    quad(o + b, o + b + c, o + b + a + c, o + b + a);
    quad(o, o + b, o + b + a, o + a);
    quad(o + c, o + a + c, o + a + b + c, o + b + c);
    quad(o, o + c, o + c + b, o + b);
    quad(o + a, o + a + b, o + a + b + c, o + a + c);
  }

  // The grid's num, numx and numy are settled by these calls. Tests must call this before reading
  // grid points and before run(), which sizes its sums from num.
  void place_grid(double z, double half) {
    settings_.rx_position.z = z;
    settings_.place_rx_area(-half, -half, half, half);
    settings_.set_ppm(3);
  }

  // Real and imaginary field sums, one entry per grid point, with the tracer's counters.
  struct Result {
    std::vector<double> real, imag;
    int32_t rays = 0;
    int32_t reflections = 0, refractions = 0;
    uint8_t progress = 0;
    gpu::RaytraceStats stats;
    Complex field(int i) const { return {real[size_t(i)], imag[size_t(i)]}; }
  };

  // Builds a new tracer from a copy of the surfaces each time, so a test may change settings or
  // options and run again. The shortcuts are, in order, windowed passes, pruning by the power
  // limit and the lean passes.
  Result run(gpu::HistogramMode mode = gpu::HistogramMode::kAutomatic, bool abort = false,
             gpu::RaytraceShortcuts shortcuts = {}) {
    Result r;
    // The tracer gets bare pointers to these sums, so they must already hold num entries, start at
    // zero and stay in place until it has finished.
    r.real.assign(static_cast<size_t>(settings_.num), 0);
    r.imag.assign(static_cast<size_t>(settings_.num), 0);
    TraceInputs in;
    in.settings = &settings_;
    in.surfaces = surfaces_;
    in.scene_min = {-30, -30, -1};
    in.scene_max = {30, 30, 4};
    in.tables = {n_, beta_, alpha_};
    in.antennas = AntennaPair::from_settings(settings_);
    std::atomic<uint8_t> progress{0};
    // The flag is fixed before the run starts, so with abort set the tracer sees it from the first
    // check.
    std::atomic<bool> abort_flag{abort};
    gpu::Raytrace rt(std::move(in), {r.real.data(), r.imag.data(), &r.rays}, programs_, &progress,
                     &abort_flag);
    EXPECT_TRUE(rt.ok()) << rt.error();
    rt.set_histogram_mode(mode);
    rt.set_shortcuts(shortcuts);
    EXPECT_TRUE(rt.run());
    r.stats = rt.stats();
    r.reflections = rt.reflections();
    r.refractions = rt.refractions();
    r.progress = progress.load();
    return r;
  }

  // Gives the reference calculations the same antennas, media and power limit as run(). The
  // distance limit is derived in a separate settings object, so settings_ stays unchanged.
  PathContext context() const {
    PathContext ctx;
    ctx.antennas = AntennaPair::from_settings(settings_);
    ctx.tables = {n_, beta_, alpha_};
    CalcSettings limit;
    limit.wavelength = kLambda;
    limit.power_limit = settings_.power_limit;
    limit.update_power_limit_amplitudes();
    ctx.max_d_to_a = limit.max_d_to_a;
    return ctx;
  }

  static double loss_db(Complex e, int isotropic) {
    // For a field of 1 / d this is the free-space loss 20 * log10(4 * pi * d / lambda), about 40.2
    // dB at 1 m. A zero field gives infinity, which the clamp turns into 1000, the value for no
    // signal. Each isotropic antenna adds back the 2.15 dB of dipole gain that the field contains.
    double l = 20 * std::log10(4 * pi) - 20 * std::log10(kLambda) - 10 * std::log10(std::norm(e));
    return std::clamp(l + 2.15 * isotropic, 0.0, 1000.0);
  }

  gpu::CoreProgramSet core_;
  gpu::RaytracePrograms programs_;
  std::vector<double> n_, beta_, alpha_;
  CalcSettings settings_;
  VisSurfaces surfaces_;
};

// With no surfaces, the ray count must equal the number of points: the views around the
// transmitter may neither leave a gap nor overlap. A point counted twice would have double the
// field and a loss 6 dB too low.
TEST_F(ImageRaytraceTest, FreeSpaceEveryPointSeenOnceWithFreeSpaceLoss) {
  settings_.tx_position = {1.03, 0.52, 1.5};
  settings_.tx_isotropic = settings_.rx_isotropic = 1;
  settings_.accumulate = kAccumulateLos;
  place_grid(1.0, 5);
  const Result r = run();
  ASSERT_GT(settings_.num, 1000);
  EXPECT_EQ(r.rays, settings_.num);
  EXPECT_EQ(r.progress, 100);
  for (int i = 0; i < settings_.num; ++i) {
    const double d = (settings_.grid_point(i) - settings_.tx_position).length();
    ASSERT_NEAR(loss_db(r.field(i), 2), 20 * std::log10(4 * pi * d / kLambda), 1e-9) << i;
  }
}

// The distance is zero at this point, so 1 / d has no finite value. The loss must still come out
// as 0 through the clamp; a NaN would fail the comparison.
TEST_F(ImageRaytraceTest, PointAtTransmitterGetsZeroDb) {
  place_grid(1.0, 5);
  const int centre = settings_.num / 2 + settings_.numx / 2;
  settings_.tx_position = settings_.grid_point(centre);
  settings_.accumulate = kAccumulateLos;
  const Result r = run();
  EXPECT_EQ(loss_db(r.field(centre), 0), 0);
  EXPECT_GT(loss_db(r.field(0), 0), 30);
}

// Two-ray reference over a ground plane at z = 0 with the vertical
// polarisation coefficient of the complex permittivity (1 for metal).
Complex ground_term(const Vector3d& tx, const Vector3d& r, std::complex<double> eps, bool metal) {
  // The reflected path is as long as the straight line from the transmitter mirrored below the
  // ground, and it meets the ground at the same angle psi.
  const Vector3d image{tx.x, tx.y, -tx.z};
  const Vector3d d = r - image;
  const double len = d.length(), sin_psi = d.z / len;
  Complex gamma = 1;
  if (!metal) {
    // 1 - sin_psi * sin_psi is the squared cosine of the angle to the ground. The positive
    // imaginary part of eps goes with the positive phase used below.
    const Complex root = std::sqrt(eps - (1 - sin_psi * sin_psi));
    gamma = (eps * sin_psi - root) / (eps * sin_psi + root);
  }
  // The half-wave dipole pattern, multiplied in twice below for transmitter and receiver, which
  // see the path at the same angle. It divides by zero when the point is straight below the
  // transmitter, so callers must avoid that position.
  const double g = kDipoleGain * std::cos(pi / 2 * sin_psi) / std::sqrt(1 - sin_psi * sin_psi);
  return gamma * g * g * std::polar(1.0 / len, 2 * pi / kLambda * len);
}

Complex direct_term(const Vector3d& tx, const Vector3d& r) {
  const Vector3d d = r - tx;
  const double len = d.length(), c = d.z / len;
  // The pattern is the same for c and -c, so a receiver above or below the transmitter needs no
  // separate case.
  const double g = kDipoleGain * std::cos(pi / 2 * c) / std::sqrt(1 - c * c);
  return g * g * std::polar(1.0 / len, 2 * pi / kLambda * len);
}

TEST_F(ImageRaytraceTest, ConcreteGroundGivesTwoRaySum) {
  const double eps_r = 5.31, sigma = 0.066;
  const int concrete = add_medium(eps_r, sigma);
  // Starts at z = 0 with a thickness of -0.3, so face 0 is the ground plane and the slab lies
  // below it.
  add_box({-30, 30, 0}, {60, 0, 0}, {0, 0, -0.3}, {0, -60, 0}, concrete);
  settings_.tx_position = {0.37, 0.21, 2.5};
  place_grid(1.2, 5);
  const double omega = 2 * pi * 299792458.0 / kLambda;
  const std::complex<double> eps(eps_r, sigma / (omega * 8.85418782e-12));
  // The first pass checks the reflected term alone, the second its sum with the direct path, where
  // an error in relative phase would show.
  for (uint32_t mask : {2u, 3u}) {
    settings_.accumulate = mask;
    settings_.depth = 1;
    const Result r = run();
    EXPECT_EQ(r.reflections, 5);  // the top face, from all views but the upward one
    for (int i = 0; i < settings_.num; ++i) {
      const Vector3d p = settings_.grid_point(i);
      Complex ref = ground_term(settings_.tx_position, p, eps, false);
      if (mask & kAccumulateLos) ref += direct_term(settings_.tx_position, p);
      EXPECT_NEAR(loss_db(r.field(i), 0), loss_db(ref, 0), 1e-9) << mask << " point " << i;
    }
  }
}

// Depth 2 and transmission are switched on although only two paths exist, so an extra path through
// or inside the metal would spoil the sum.
TEST_F(ImageRaytraceTest, MetalGroundGivesTwoRaySumWithCoefficientOne) {
  add_box({-30, 30, 0}, {60, 0, 0}, {0, 0, -0.3}, {0, -60, 0}, add_metal());
  settings_.tx_position = {0.37, 0.21, 2.5};
  settings_.accumulate = kAccumulateLos | kAccumulateReflection | kAccumulateTransmission;
  settings_.depth = 2;
  place_grid(1.2, 5);
  const Result r = run();
  for (int i = 0; i < settings_.num; ++i) {
    const Vector3d p = settings_.grid_point(i);
    const Complex ref =
        direct_term(settings_.tx_position, p) + ground_term(settings_.tx_position, p, 0, true);
    ASSERT_NEAR(loss_db(r.field(i), 0), loss_db(ref, 0), 1e-9) << i;
  }
}

// Splits the grid into points whose image ray crosses the plate and points where it misses. The
// first must match the engine's field for one reflection; the second must be exactly zero.
TEST_F(ImageRaytraceTest, MirrorReflectsOnlyWhereItIs) {
  // A metal plate 2 m wide and 3 m high at x = 4.
  add_box({4, -1, 0}, {0, 2, 0}, {0.05, 0, 0}, {0, 0, 3}, add_metal());
  settings_.tx_position = {1.03, 0.21, 1.5};
  settings_.accumulate = kAccumulateReflection;
  settings_.depth = 1;
  place_grid(1.5, 5);
  const Result r = run();
  const PathContext ctx = context();
  int lit = 0, dark = 0;
  for (int i = 0; i < settings_.num; ++i) {
    const Vector3d p = settings_.grid_point(i);
    // Mirroring in the plane x = 4 gives 2 * 4 - 1.03 = 6.97 for x and leaves y and z alone.
    const Vector3d image{8 - settings_.tx_position.x, settings_.tx_position.y,
                         settings_.tx_position.z};
    // Where the image ray meets the plate's plane.
    bool hits = p.x < 4;
    // Points at or beyond the plate's plane keep this value, so the edge filter below does not
    // skip them and they are checked as dark.
    double margin = 1;
    if (hits) {
      // t is the share of the way from the image to p at which x reaches 4, and q is that
      // crossing. The margin is its distance to the nearest plate edge: q = (4, 0.21, 1.5) gives
      // min(0.79, 1.5, 1.5) = 0.79, and a negative value means a miss.
      const double t = (4 - image.x) / (p.x - image.x);
      const Vector3d q = image + (p - image) * t;
      margin = std::min({1 - std::abs(q.y), q.z, 3 - q.z});
      hits = margin > 0;
    }
    if (std::abs(margin) < 0.05) continue;  // within a pixel or two of the plate's edge
    if (!hits) {
      EXPECT_EQ(r.field(i), Complex(0)) << i;
      ++dark;
      continue;
    }
    // Describes the path by hand as a single reflection: tx_image2 is the source before the mirror
    // and tx_image the one after it. reconstruct_path has to succeed for this point before
    // image_field is asked for the field.
    InteractionStack stack;
    Interaction rec;
    rec.type = kInteractionReflection;
    rec.tx_image2 = settings_.tx_position;
    rec.tx_image = image;
    rec.p0 = {4, 0, 0};
    rec.n = {-1, 0, 0};
    rec.m2 = kConductorMedium;
    stack.push(rec);
    ASSERT_TRUE(reconstruct_path(stack, p));
    const Complex ref = image_field(ctx, stack, p);
    EXPECT_NEAR(std::abs(r.field(i) - ref), 0, 1e-12) << i;
    ++lit;
  }
  // Guards against a grid or filter that leaves one of the two branches nearly untested.
  EXPECT_GT(lit, 50);
  EXPECT_GT(dark, 500);
}

TEST_F(ImageRaytraceTest, NothingBehindMetalWall) {
  // The wall reaches far past the grid on both sides, above and below, so no straight path can get
  // round it.
  add_box({4, -20, -5}, {0, 40, 0}, {0.05, 0, 0}, {0, 0, 10}, add_metal());
  settings_.tx_position = {1.03, 0.21, 1.5};
  settings_.accumulate = kAccumulateLos | kAccumulateReflection | kAccumulateTransmission;
  settings_.depth = 3;
  place_grid(1.5, 5);
  const Result r = run();
  for (int i = 0; i < settings_.num; ++i) {
    const Vector3d p = settings_.grid_point(i);
    if (p.x > 4.05) {
      EXPECT_EQ(r.field(i), Complex(0)) << i;
    } else if (p.x < 3.99) {  // points on the face itself are left out
      EXPECT_NE(r.field(i), Complex(0)) << i;
    }
  }
  EXPECT_EQ(r.refractions, 0);
}

TEST_F(ImageRaytraceTest, TransmissionThroughSlabAtNormalIncidence) {
  const double eps = 5.0, t = 0.2;
  const int m = add_medium(eps, 0);
  add_box({4, -20, -5}, {0, 40, 0}, {t, 0, 0}, {0, 0, 10}, m);
  place_grid(1.5, 5);
  // The transmitter on a grid row, at the plane's height.
  const Vector3d row = settings_.grid_point(settings_.numx * (settings_.numy / 2));
  settings_.tx_position = {1.03, row.y, row.z};
  settings_.accumulate = kAccumulateTransmission;
  settings_.depth = 1;
  const Result r = run();
  EXPECT_GT(r.refractions, 0);
  const double nr = std::sqrt(eps), k0 = 2 * pi / kLambda;
  int behind = 0;
  for (int i = 0; i < settings_.num; ++i) {
    const Vector3d p = settings_.grid_point(i);
    // Only transmitted paths are accumulated, so points before the slab must stay at zero although
    // they see the transmitter.
    if (p.x < 4) {
      EXPECT_EQ(r.field(i), Complex(0)) << i;
      continue;
    }
    if (p.x > 4 + t) {
      EXPECT_NE(r.field(i), Complex(0)) << i;
    }
    if (p.x > 4 + t && std::abs(p.y - row.y) < 1e-9) {
      const double d = p.x - settings_.tx_position.x;
      // 4n / (n + 1)^2 is the product of the coefficients for entering and leaving the slab; n =
      // 2.236 gives 8.94 / 10.47 = 0.854. The phase takes d - t in air and t in the slab at n
      // times the wave number. Echoes inside the slab are not part of this path.
      const Complex ref = kDipoleGain * kDipoleGain * 4 * nr / ((nr + 1) * (nr + 1)) *
                          std::polar(1.0 / d, k0 * (d - t) + k0 * nr * t);
      EXPECT_NEAR(std::abs(r.field(i) - ref), 0, 1e-12) << i;
      ++behind;
    }
  }
  EXPECT_GT(behind, 3);
}

// Drives the tracer step by step instead of calling run(), so both histograms are taken from the
// same drawn image. With 300 surfaces the identifiers no longer fit in one byte.
TEST_F(ImageRaytraceTest, HistogramOnGpuAndCpuAgree) {
  // 50 small boxes (300 surfaces) around the transmitter and one large wall.
  for (int i = 0; i < 49; ++i) {
    const double a = i * 2 * pi / 49;
    // The boxes stand on a circle of radius 3 with heights of 1.5, 2.5 and 3.5 in turn, so taller
    // ones can show behind or beside others.
    add_box({3 * std::cos(a), 3 * std::sin(a), 0.5}, {0.2, 0, 0}, {0, 0.1, 0}, {0, 0, 1.5 + i % 3},
            0);
  }
  add_box({6, -10, -2}, {0, 20, 0}, {0.1, 0, 0}, {0, 0, 6}, 0);
  ASSERT_EQ(surfaces_.count(), 300u);
  EXPECT_EQ(surfaces_.bins(), 512u);
  settings_.tx_position = {0.1, 0.05, 1.2};
  place_grid(1.0, 5);
  std::vector<double> re(static_cast<size_t>(settings_.num)), im(re.size());
  int32_t rays = 0;
  TraceInputs in;
  in.settings = &settings_;
  in.surfaces = surfaces_;
  in.scene_min = {-10, -10, -2};
  in.scene_max = {10, 10, 4};
  in.tables = {n_, beta_, alpha_};
  in.antennas = AntennaPair::from_settings(settings_);
  gpu::Raytrace rt(std::move(in), {re.data(), im.data(), &rays}, programs_, nullptr, nullptr);
  ASSERT_TRUE(rt.ok()) << rt.error();
  int saturated = 0, seen = 0;
  for (int b = 0; b < 6; ++b) {
    // Each view must start from cleared targets, or surfaces left from the previous view would be
    // counted again.
    rt.clear_all();
    rt.render_surfaces(rt.base_view(b), 0);
    rt.set_histogram_mode(gpu::HistogramMode::kGpu);
    // Without this check, a fall-back to the CPU would make the test compare the CPU result with
    // itself.
    ASSERT_FALSE(rt.histogram_on_cpu());
    const std::vector<uint8_t> gpu = rt.histogram();
    rt.set_histogram_mode(gpu::HistogramMode::kCpu);
    const std::vector<uint8_t> cpu = rt.histogram();
    ASSERT_EQ(gpu.size(), 512u);
    EXPECT_EQ(gpu, cpu) << b;
    // Bins at 255 show that the saturating case really occurred, so the CPU count has to stop at
    // the same ceiling as the GPU's 8-bit bins.
    saturated += static_cast<int>(std::count(cpu.begin(), cpu.end(), 255));
    seen += static_cast<int>(cpu.size() - std::count(cpu.begin(), cpu.end(), 0));
  }
  EXPECT_GT(saturated, 0);
  EXPECT_GT(seen, 40);
  testing::internal::CaptureStdout();
  rt.report_counts(stdout);
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("Number of surfaces: 512 (300 actual)\n"), std::string::npos) << text;
}

// The histogram decides which surfaces are followed further, so equal histograms must lead to the
// same paths and, with the same order of addition, to identical sums. The lower bounds on the
// counts keep the scene from becoming trivial.
TEST_F(ImageRaytraceTest, CpuAndGpuHistogramsGiveTheSameField) {
  const int concrete = add_medium(4.5, 0.02);
  add_box({-30, 30, 0}, {60, 0, 0}, {0, 0, -0.3}, {0, -60, 0}, concrete);
  add_box({4, -3, 0}, {0, 6, 0}, {0.2, 0, 0}, {0, 0, 3}, concrete);
  add_box({-3, 3, 0}, {6, 0, 0}, {0, 0.15, 0}, {0, 0, 3}, add_metal());
  settings_.tx_position = {1.03, 0.21, 1.5};
  settings_.accumulate = 7;
  settings_.depth = 3;
  place_grid(1.2, 5);
  const Result a = run(gpu::HistogramMode::kCpu);
  const Result b = run(gpu::HistogramMode::kGpu);
  EXPECT_EQ(a.rays, b.rays);
  EXPECT_EQ(a.reflections, b.reflections);
  EXPECT_EQ(a.refractions, b.refractions);
  EXPECT_EQ(a.real, b.real);
  EXPECT_EQ(a.imag, b.imag);
  EXPECT_GT(a.reflections, 6);
  EXPECT_GT(a.refractions, 0);
}

// Bit for bit, not only equal as numbers.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  // Comparing with == would accept 0.0 against -0.0, which differ in the sign bit. The size check
  // comes first, so memcmp never reads past the shorter vector.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST_F(ImageRaytraceTest, WindowedPassesGiveTheFieldOfTheWholeImage) {
  // Ground, a lossy wall, a metal wall and a glass pane across the corner:
  // mirrored and shifted views at every depth, small and large windows.
  const int concrete = add_medium(5.24, 0.09);
  add_box({-30, 30, 0}, {60, 0, 0}, {0, 0, -0.3}, {0, -60, 0}, concrete);
  add_box({4, -3, 0}, {0, 6, 0}, {0.2, 0, 0}, {0, 0, 3}, concrete);
  add_box({-3, 3, 0}, {6, 0, 0}, {0, 0.15, 0}, {0, 0, 3}, add_metal());
  add_box({-2.5, -2, 0.5}, {1.5, -1.5, 0}, {0.01, 0.01, 0}, {0, 0, 1.5}, add_medium(6.3, 0.004));
  settings_.tx_position = {1.03, 0.21, 1.5};
  settings_.accumulate = 7;
  place_grid(1.2, 5);
  settings_.depth = 3;
  for (gpu::HistogramMode mode : {gpu::HistogramMode::kCpu, gpu::HistogramMode::kGpu}) {
    // The reference run has all three shortcuts off.
    const Result whole = run(mode, false, {false, false, false});
    // Makes sure the comparison really covers many views at the third level of recursion.
    EXPECT_GT(whole.stats.views_per_level[3], 20);
    // Windows alone, and with the lean passes (depth-only last level, the
    // stencil read by the visibility pass).
    for (bool lean : {false, true}) {
      const Result windowed = run(mode, false, {true, false, lean});
      // Rounding makes a floating-point sum depend on the order of its terms, so equal bits show
      // that the same paths were added in the same order.
      EXPECT_TRUE(same_bits(whole.real, windowed.real)) << lean;
      EXPECT_TRUE(same_bits(whole.imag, windowed.imag)) << lean;
      EXPECT_EQ(whole.rays, windowed.rays) << lean;
      EXPECT_EQ(whole.stats.views_per_level, windowed.stats.views_per_level) << lean;
    }
  }
}

TEST_F(ImageRaytraceTest, PruningByThePowerLimitKeepsEveryBit) {
  // Parallel lossy walls the transmitter's paths cross one after another,
  // at a power limit low enough that deep views are dropped.
  const int concrete = add_medium(5.24, 0.3);
  add_box({-30, 30, 0}, {60, 0, 0}, {0, 0, -0.3}, {0, -60, 0}, add_medium(4, 0.02));
  for (double x : {2.5, 4.0, -2.0, -3.5}) {
    add_box({x, -6, 0}, {0, 12, 0}, {0.25, 0, 0}, {0, 0, 3}, concrete);
  }
  settings_.tx_position = {0.53, 0.21, 1.5};
  settings_.accumulate = 7;
  settings_.power_limit = 75;
  place_grid(1.2, 5);
  int64_t pruned = 0;
  for (int depth : {1, 2, 3}) {
    settings_.depth = depth;
    // Windowed passes are on in both runs, so pruning is the only option that differs.
    const Result all = run(gpu::HistogramMode::kAutomatic, false, {true, false});
    const Result pruning = run(gpu::HistogramMode::kAutomatic, false, {true, true});
    EXPECT_TRUE(same_bits(all.real, pruning.real)) << depth;
    EXPECT_TRUE(same_bits(all.imag, pruning.imag)) << depth;
    EXPECT_LE(pruning.stats.views(), all.stats.views()) << depth;
    pruned += pruning.stats.views_pruned;
  }
  // Summed over the three depths, because a shallow run alone may have nothing to prune. A total
  // of zero would mean that the test had compared two equal runs.
  EXPECT_GT(pruned, 0);
}

TEST_F(ImageRaytraceTest, PathJustWithinThePowerLimitIsNotPruned) {
  // One slab between the transmitter and the points behind it: the only
  // field there comes through it. Its conductivity is set so that the path
  // at normal incidence keeps an attenuation just above the limit.
  settings_.power_limit = 60;
  settings_.accumulate = kAccumulateTransmission;
  settings_.depth = 1;
  place_grid(1.5, 5);
  const Vector3d row = settings_.grid_point(settings_.numx * (settings_.numy / 2));
  settings_.tx_position = {1.03, row.y, row.z};
  const double x0 = 2.0, t = 0.3, eps = 5;
  // The path's attenuation over the power limit's distance, as the field
  // computation finds it, for a conductivity.
  auto margin = [&](double sigma) {
    // Works on copies of the tables with the slab as medium 1, so trying a conductivity leaves the
    // fixture unchanged. These lines must stay the same as add_medium, which later builds the real
    // slab from the value found.
    std::vector<double> n = n_, beta = beta_, alpha = alpha_;
    const double omega = 2 * pi * 299792458.0 / kLambda;
    const std::complex<double> k =
        beta_[0] * std::sqrt(std::complex<double>(eps, sigma / (omega * 8.85418782e-12)));
    n.push_back(std::sqrt(eps));
    beta.push_back(k.real());
    alpha.push_back(k.imag());
    PathContext ctx = context();
    ctx.tables = {n, beta, alpha};
    InteractionStack stack;
    Interaction rec;
    rec.type = kInteractionTransmission;
    rec.tx_image2 = settings_.tx_position;
    rec.tx_image = settings_.tx_position;
    rec.p0 = {x0, 0, 0};
    rec.p1 = {x0 + t, 0, 0};
    rec.n = {-1, 0, 0};
    rec.m2 = 1;
    stack.push(rec);
    const Vector3d behind{x0 + 1, row.y, row.z};
    EXPECT_TRUE(reconstruct_path(stack, behind));
    PathState st;
    st.source = settings_.tx_position;
    st.polarisation = ComplexVector3(Vector3d{0, 0, 1});
    EXPECT_TRUE(transmit_through(st, ctx.tables, stack.records[0]));
    // Above 1 the path is within the power limit, at 1 it meets it, and below 1 it may be dropped.
    return ctx.max_d_to_a * st.attenuation / st.distance;
  };
  // Bisect to the conductivity at which the limit is met.
  double lo = 0, hi = 50;
  // Keeps lo at a conductivity whose margin is above 1 and hi at the other side, which relies on
  // the margin falling as conductivity rises. Halving a range of 50 eighty times uses up the
  // precision of a double, so lo ends right at the limit.
  for (int k = 0; k < 80; ++k) {
    const double mid = (lo + hi) / 2;
    (margin(mid) > 1 ? lo : hi) = mid;
  }
  ASSERT_GT(margin(lo), 1);
  ASSERT_LT(margin(lo), 1.001);
  // Uses lo rather than hi because only lo is known to keep the path inside the limit.
  add_box({x0, -20, -5}, {0, 40, 0}, {t, 0, 0}, {0, 0, 10}, add_medium(eps, lo));
  const Result pruning = run(gpu::HistogramMode::kAutomatic, false, {true, true});
  const Result all = run(gpu::HistogramMode::kAutomatic, false, {true, false});
  EXPECT_TRUE(same_bits(all.real, pruning.real));
  EXPECT_TRUE(same_bits(all.imag, pruning.imag));
  // A pruning bound even slightly too strict would drop this view and take away the only field
  // behind the slab.
  EXPECT_EQ(pruning.stats.views_pruned, 0);
  // Straight behind the slab the path still counts.
  int lit = 0;
  for (int i = 0; i < settings_.num; ++i) {
    const Vector3d p = settings_.grid_point(i);
    if (p.x > x0 + t + 0.5 && std::abs(p.y - row.y) < 1e-9) {
      EXPECT_NE(pruning.field(i), Complex(0)) << i;
      ++lit;
    }
  }
  // Ensures that the loop really found points on the transmitter's row.
  EXPECT_GT(lit, 3);
}

TEST_F(ImageRaytraceTest, AbortBeforeRunExploresNothing) {
  add_box({-30, 30, 0}, {60, 0, 0}, {0, 0, -0.3}, {0, -60, 0}, add_medium(5, 0));
  settings_.tx_position = {0.37, 0.21, 2.5};
  settings_.accumulate = 7;
  place_grid(1.2, 5);
  // An abort is not an error: run() must still return true and progress must end at 100, so a
  // caller waiting for it does not hang, while the ground slab is never reflected in.
  const Result r = run(gpu::HistogramMode::kAutomatic, true);
  EXPECT_EQ(r.reflections, 0);
  EXPECT_EQ(r.progress, 100);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// Runs the whole chain on a real scene: materials and walls from files, trace inputs, the tracer,
// conversion to loss and the printed report. No exact reference exists here, so the checks are
// ranges and lower bounds.
TEST_F(ImageRaytraceTest, SampleBuildingOverTheRunsGrid) {
  MaterialCatalogue catalogue;
  ASSERT_TRUE(
      catalogue
          .load_materials(std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/materials.xml")
          .ok());
  SceneProject project;
  project.architecture = std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/sample_office.xml";
  CalcSettings& s = project.settings;
  s.tx_position = {5.05, 5.03, 1.2};
  s.rx_position = {2, 2, 1.0};
  s.resolution = 256;
  s.pixels = 16;
  s.depth = 2;
  Scene scene(&project);
  ASSERT_TRUE(scene.read_status().ok()) << scene.read_status().message;
  Vector3d lo, hi;
  wall_bounds(scene, &lo, &hi);
  // The receiver area is taken from the walls' bounds, so the scene must be read first; the
  // density that sets the number of points comes last.
  s.place_rx_area(lo.x, lo.y, hi.x, hi.y);
  s.set_ppm(2);
  const MediumTable w = catalogue.wave_constants(s.wavelength);
  const MediumTable media{w.n, w.beta, w.alpha};

  TraceInputs in = trace_inputs(scene, catalogue, s, media);
  // Every wall object's surfaces: unit normals, the two major faces first.
  ASSERT_GT(in.surfaces.count(), 100u);
  EXPECT_EQ(in.surfaces.bins(), surface_bins(in.surfaces.count()));
  for (const VisSurface& f : in.surfaces.surfaces) {
    // Surfaces with a count of zero are left out, as their normal need not have unit length.
    if (f.count) {
      EXPECT_NEAR(f.normal.length(), 1, 1e-9);
    }
  }
  EXPECT_EQ(in.surfaces.surfaces[0].side, 0u);
  EXPECT_EQ(in.surfaces.surfaces[1].side, 1u);
  for (const VisWall& wall : in.surfaces.walls) {
    // Medium 0 is air, so a wall must refer to an entry from 1 up to the end of the table.
    EXPECT_GE(wall.medium, 1);
    EXPECT_LT(wall.medium, media.count());
  }

  std::vector<double> real(static_cast<size_t>(s.num)), imaginary(real.size()), loss(real.size());
  int32_t rays = 0;
  std::atomic<uint8_t> progress{0};
  // The inputs are moved into the tracer here, so the surface checks above have to come first.
  gpu::Raytrace rt(std::move(in), gpu::FieldSums{real.data(), imaginary.data(), &rays}, programs_,
                   &progress, nullptr);
  ASSERT_TRUE(rt.ok()) << rt.error();
  ASSERT_TRUE(rt.run());
  // Turns the summed fields into decibels; 1000 marks a point that no path reached.
  field_loss_db(s, real.data(), imaginary.data(), loss.size(), loss.data());
  EXPECT_EQ(progress.load(), 100);
  EXPECT_GT(rays, 0);
  EXPECT_GT(rt.reflections(), 20);
  EXPECT_GT(rt.refractions(), 20);
  int with_signal = 0;
  for (double v : loss) {
    ASSERT_TRUE(std::isfinite(v));
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 1000);
    if (v < 1000) ++with_signal;
  }
  // At depth 2 the rooms beyond two walls stay without signal.
  EXPECT_GT(with_signal, s.num / 3);
  // The transmitter's own room is lit: the grid point next to it sees it directly.
  int nearest = 0;
  for (int i = 0; i < s.num; ++i) {
    // A plain search for the smallest distance, starting from point 0, since the transmitter need
    // not lie on a grid point.
    if ((s.grid_point(i) - s.tx_position).length() <
        (s.grid_point(nearest) - s.tx_position).length()) {
      nearest = i;
    }
  }
  EXPECT_LT(loss[static_cast<size_t>(nearest)], 60);
  testing::internal::CaptureStdout();
  gpu::raytrace_report(rt.counts(), loss, stdout);
  const std::string text = testing::internal::GetCapturedStdout();
  // Only fixed pieces of the report are looked for, as the numbers between them depend on the
  // scene.
  EXPECT_NE(text.find(" reflections and "), std::string::npos);
  EXPECT_NE(text.find("Min signal loss: "), std::string::npos);
  EXPECT_NE(text.find("Max signal loss: "), std::string::npos);
}

}  // namespace
}  // namespace korvane

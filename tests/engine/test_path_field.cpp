// Field of image-method paths against independent references: free-space
// loss, the two-ray model over dielectric and metal ground, transmission
// through a slab.
#include "engine/path_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace korvane {
namespace {

using std::numbers::pi;

constexpr double kLambda = 0.1225;
constexpr double kC = 299792458.0;
constexpr double kEps0 = 8.85418782e-12;

// Material constants at kLambda from the complex permittivity
// eps_r + i sigma / (omega eps0): k_c = k0 sqrt(eps_c) = beta + i alpha.
struct Media {
  std::vector<double> n{1}, beta, alpha{0};
  explicit Media() { beta.push_back(2 * pi / kLambda); }
  int add(double eps_r, double sigma) {
    const double omega = 2 * pi * kC / kLambda;
    const Complex k = beta[0] * std::sqrt(Complex(eps_r, sigma / (omega * kEps0)));
    n.push_back(std::sqrt(eps_r));
    beta.push_back(k.real());
    alpha.push_back(k.imag());
    return static_cast<int>(beta.size()) - 1;
  }
  MediumTable tables() const { return {n, beta, alpha}; }
};

// Loss in dB of a field sum, as the signal grid turns it into its map: the
// 2.15 dB of the dipole constant are added back for an isotropic antenna.
double loss_db(Complex e, int isotropic_antennas) {
  double l = 20 * std::log10(4 * pi) - 20 * std::log10(kLambda) - 10 * std::log10(std::norm(e));
  l += 2.15 * isotropic_antennas;
  return std::clamp(l, 0.0, 1000.0);
}

PathContext context(const Media& m, const Vector3d& tx, bool isotropic) {
  CalcSettings s;
  s.tx_position = tx;
  s.tx_isotropic = s.rx_isotropic = isotropic;
  s.wavelength = kLambda;
  s.power_limit = 250;
  s.update_power_limit_amplitudes();
  PathContext ctx;
  ctx.antennas = AntennaPair::from_settings(s);
  ctx.tables = m.tables();
  ctx.max_d_to_a = s.max_d_to_a;
  return ctx;
}

// Receiver points across a 20 m square at height z, off the grid axes.
std::vector<Vector3d> plane_points(double z) {
  std::vector<Vector3d> pts;
  for (double x = -9.83; x < 10; x += 1.37)
    for (double y = -9.71; y < 10; y += 1.53) pts.push_back({x, y, z});
  return pts;
}

// Half-wave dipole amplitude pattern, vertical axis.
double vertical_dipole(const Vector3d& dir) {
  const double c = dir.z / dir.length();
  return 1.2809761902549164 * std::cos(pi / 2 * c) / std::sqrt(1 - c * c);
}

Interaction ground_reflection(const Vector3d& tx, int medium) {
  Interaction rec;
  rec.type = kInteractionReflection;
  rec.tx_image2 = tx;
  rec.tx_image = {tx.x, tx.y, -tx.z};
  rec.p0 = {0, 0, 0};
  rec.n = {0, 0, 1};
  rec.m1 = 0;
  rec.m2 = medium;
  return rec;
}

Complex reflected(const PathContext& ctx, InteractionStack& stack, const Vector3d& r) {
  if (!reconstruct_path(stack, r)) return 0;
  return image_field(ctx, stack, r);
}

TEST(ImageMethodPath, FreeSpaceLineOfSightLoss) {
  const Media media;
  const Vector3d tx{0.4, -0.3, 1.7};
  const PathContext ctx = context(media, tx, true);
  for (const Vector3d& r : plane_points(1.1)) {
    bool at_tx = true;
    const Complex e = los_field(ctx, r, &at_tx);
    EXPECT_FALSE(at_tx);
    const double d = (r - tx).length();
    EXPECT_NEAR(loss_db(e, 2), 20 * std::log10(4 * pi * d / kLambda), 1e-9);
  }
}

TEST(ImageMethodPath, PointAtTransmitterIsFlagged) {
  const Media media;
  const Vector3d tx{1, 2, 1};
  const PathContext ctx = context(media, tx, false);
  bool at_tx = false;
  los_field(ctx, tx + Vector3d{0, 0, 1e-7}, &at_tx);
  EXPECT_TRUE(at_tx);
  // The grid saturates such a point, which the loss conversion turns into 0 dB.
  const double big = 1.7976931348623157e308;
  EXPECT_EQ(loss_db(Complex(big, big), 0), 0);
}

// The two-ray model: direct ray plus the ground image, whose vertical dipole
// field is scaled by the vertical-polarisation reflection coefficient at the
// grazing angle psi: (eps sin psi - sqrt(eps - cos^2 psi)) / (eps sin psi + ...).
struct TwoRay {
  Complex direct, ground;
};

TwoRay two_ray(const Vector3d& tx, const Vector3d& r, Complex eps, bool metal) {
  const double k0 = 2 * pi / kLambda;
  const Vector3d d1 = r - tx;
  const Vector3d image{tx.x, tx.y, -tx.z};
  const Vector3d d2 = r - image;
  const double sin_psi = d2.z / d2.length();
  const double cos2_psi = 1 - sin_psi * sin_psi;
  Complex gamma = 1;
  if (!metal) {
    const Complex root = std::sqrt(eps - cos2_psi);
    gamma = (eps * sin_psi - root) / (eps * sin_psi + root);
  }
  const double g1 = vertical_dipole(d1), g2 = vertical_dipole(d2);
  return {g1 * g1 * std::polar(1.0, k0 * d1.length()) / d1.length(),
          gamma * g2 * g2 * std::polar(1.0, k0 * d2.length()) / d2.length()};
}

struct GroundCase {
  const char* name;
  double eps_r, sigma;
  bool metal;
};

void PrintTo(const GroundCase& c, std::ostream* os) {
  *os << c.name << " (eps_r " << c.eps_r << ", sigma " << c.sigma << " S/m"
      << (c.metal ? ", metal)" : ")");
}

class GroundReflection : public ::testing::TestWithParam<GroundCase> {};

TEST_P(GroundReflection, TwoRaySumAcrossThePlane) {
  const GroundCase gc = GetParam();
  Media media;
  const int concrete = media.add(gc.eps_r, gc.sigma);
  const Vector3d tx{0.37, 0.21, 2.5};
  const PathContext ctx = context(media, tx, false);
  InteractionStack stack;
  stack.push(ground_reflection(tx, gc.metal ? kConductorMedium : concrete));
  const double omega = 2 * pi * kC / kLambda;
  const Complex eps(gc.eps_r, gc.sigma / (omega * kEps0));
  int checked = 0;
  for (const Vector3d& r : plane_points(1.2)) {
    const TwoRay ref = two_ray(tx, r, eps, gc.metal);
    bool at_tx = false;
    const Complex los = los_field(ctx, r, &at_tx);
    const Complex img = reflected(ctx, stack, r);
    SCOPED_TRACE(testing::Message() << r.x << "," << r.y);
    EXPECT_NEAR(std::abs(los - ref.direct), 0, 1e-12 * std::abs(ref.direct));
    // Reflection only, and the line of sight with it.
    EXPECT_NEAR(loss_db(img, 0), loss_db(ref.ground, 0), 1e-9);
    EXPECT_NEAR(loss_db(los + img, 0), loss_db(ref.direct + ref.ground, 0), 1e-9);
    // The reflection point lies on the ground where the image ray meets it.
    EXPECT_NEAR(stack.records[0].r0.z, 0, 1e-12);
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

INSTANTIATE_TEST_SUITE_P(Grounds, GroundReflection,
                         ::testing::Values(GroundCase{"concrete", 5.31, 0.066, false},
                                           GroundCase{"lossless", 4.0, 0.0, false},
                                           GroundCase{"metal", 1, 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageMethodPath, DielectricGroundTendsToMetalAsIndexGrows) {
  const Vector3d tx{0.37, 0.21, 2.5};
  Media metal_media;
  const PathContext metal_ctx = context(metal_media, tx, false);
  InteractionStack metal_stack;
  metal_stack.push(ground_reflection(tx, kConductorMedium));
  double previous = 1e9;
  for (double eps : {10.0, 1e3, 1e5, 1e7}) {
    Media media;
    const int m = media.add(eps, 0);
    const PathContext ctx = context(media, tx, false);
    InteractionStack stack;
    stack.push(ground_reflection(tx, m));
    double worst = 0;
    for (const Vector3d& r : plane_points(1.2)) {
      const Complex a = reflected(ctx, stack, r);
      const Complex b = reflected(metal_ctx, metal_stack, r);
      worst = std::max(worst, std::abs(a - b) / std::abs(b));
    }
    EXPECT_LT(worst, previous);
    previous = worst;
  }
  EXPECT_LT(previous, 0.02);
}

TEST(ImageMethodPath, HorizontalDipoleOverMetalIsReversed) {
  // Tangential field reversed: a horizontal dipole straight above a metal
  // plane and a receiver straight below it see the image field with sign -1
  // relative to a free-space source at the image point.
  Media media;
  CalcSettings s;
  s.tx_position = {0, 0, 2};
  s.tx_orientation = {0, pi / 2, 0};  // axis along +x
  s.rx_orientation = {0, pi / 2, 0};
  s.wavelength = kLambda;
  s.power_limit = 250;
  s.update_power_limit_amplitudes();
  PathContext ctx;
  ctx.antennas = AntennaPair::from_settings(s);
  ctx.tables = media.tables();
  ctx.max_d_to_a = s.max_d_to_a;
  InteractionStack stack;
  stack.push(ground_reflection(s.tx_position, kConductorMedium));
  const Vector3d r{0, 0, 1};
  const Complex img = reflected(ctx, stack, r);
  const double d = 3;
  const Complex free = kDipoleGain * kDipoleGain * std::polar(1.0 / d, 2 * pi / kLambda * d);
  EXPECT_NEAR(std::abs(img + free), 0, 1e-12);
}

TEST(ImageMethodPath, NothingThroughMetalWall) {
  Media media;
  const Vector3d tx{0, 0, 1.5};
  const PathContext ctx = context(media, tx, false);
  InteractionStack stack;
  Interaction rec;
  rec.type = kInteractionTransmission;
  rec.tx_image2 = tx;
  rec.p0 = {2, 0, 0};
  rec.p1 = {2.01, 0, 0};
  rec.n = {-1, 0, 0};
  rec.tx_image = tx;
  rec.m1 = 0;
  rec.m2 = kConductorMedium;
  stack.push(rec);
  int reconstructed = 0;
  for (double y = -3; y <= 3; y += 0.5) {
    const Vector3d r{5, y, 1.2};
    if (!reconstruct_path(stack, r)) continue;
    ++reconstructed;
    EXPECT_EQ(image_field(ctx, stack, r), Complex(0));
  }
  EXPECT_GT(reconstructed, 5);
}

struct SlabCase {
  double eps_r, sigma;
};

void PrintTo(const SlabCase& c, std::ostream* os) {
  *os << "eps_r " << c.eps_r << ", sigma " << c.sigma << " S/m";
}

class SlabTransmission : public ::testing::TestWithParam<SlabCase> {};

TEST_P(SlabTransmission, NormalIncidenceAmplitudeAndPhase) {
  const SlabCase sc = GetParam();
  Media media;
  const int m = media.add(sc.eps_r, sc.sigma);
  const Vector3d tx{0, 0, 1.5};
  const PathContext ctx = context(media, tx, false);
  const double thickness = 0.25, d = 5;
  Interaction rec;
  rec.type = kInteractionTransmission;
  rec.tx_image2 = tx;
  rec.p0 = {2, 0, 0};
  rec.p1 = {2 + thickness, 0, 0};
  rec.n = {-1, 0, 0};
  rec.tx_image =
      transmission_image(tx, rec.p0, {1, 0, 0}, rec.p1, refraction_shift_factor(1, sc.eps_r));
  rec.m1 = 0;
  rec.m2 = m;
  InteractionStack stack;
  stack.push(rec);
  const Vector3d r{d, 0, 1.5};
  ASSERT_TRUE(reconstruct_path(stack, r));
  EXPECT_NEAR((stack.records[0].r0 - Vector3d{2, 0, 1.5}).length(), 0, 1e-12);
  EXPECT_NEAR((stack.records[0].r1 - Vector3d{2.25, 0, 1.5}).length(), 0, 1e-12);
  const Complex e = image_field(ctx, stack, r);
  // 4 n / (n + 1)^2 with the complex index, exp(i k_c t) inside, free space
  // elsewhere; spreading over the whole path length.
  const double omega = 2 * pi * kC / kLambda, k0 = 2 * pi / kLambda;
  const Complex n = std::sqrt(Complex(sc.eps_r, sc.sigma / (omega * kEps0)));
  const Complex expected = kDipoleGain * kDipoleGain * 4.0 * n / ((n + 1.0) * (n + 1.0)) *
                           std::exp(Complex(0, 1) * (k0 * (d - thickness) + k0 * n * thickness)) /
                           d;
  EXPECT_NEAR(std::abs(e - expected), 0, 1e-12 * std::abs(expected));
  if (sc.sigma == 0) {
    const double nr = std::sqrt(sc.eps_r);
    EXPECT_NEAR(std::abs(e) * d / (kDipoleGain * kDipoleGain), 4 * nr / ((nr + 1) * (nr + 1)),
                1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(Slabs, SlabTransmission,
                         ::testing::Values(SlabCase{6.0, 0.0}, SlabCase{2.25, 0.0},
                                           SlabCase{5.31, 0.066}, SlabCase{4.0, 0.4}),
                         [](const ::testing::TestParamInfo<SlabCase>& info) {
                           // "eps_5p31_sigma_0p066": the values, '.' written as 'p'.
                           std::ostringstream name;
                           name << "eps_" << info.param.eps_r << "_sigma_" << info.param.sigma;
                           std::string n = name.str();
                           std::replace(n.begin(), n.end(), '.', 'p');
                           return n;
                         });

TEST(ImageMethodPath, SlabAt45DegreesExitsWhereRefractionSays) {
  Media media;
  const double eps = 5.0, t = 0.3;
  const int m = media.add(eps, 0);
  const Vector3d tx{0, 0, 0};
  const double theta_t = std::asin(std::sin(pi / 4) / std::sqrt(eps));
  const Vector3d entry{1, 1, 0};
  const Vector3d exit{1 + t, 1 + t * std::tan(theta_t), 0};
  const Vector3d r = exit + Vector3d{2, 2, 0};
  Interaction rec;
  rec.type = kInteractionTransmission;
  rec.tx_image2 = tx;
  rec.p0 = {1, 0, 0};
  rec.p1 = {1 + t, 0, 0};
  rec.n = {-1, 0, 0};
  rec.tx_image = transmission_image(tx, rec.p0, rec.n, rec.p1, refraction_shift_factor(1, eps));
  rec.m1 = 0;
  rec.m2 = m;
  InteractionStack stack;
  stack.push(rec);
  ASSERT_TRUE(reconstruct_path(stack, r));
  EXPECT_NEAR((stack.records[0].r1 - exit).length(), 0, 1e-7);
  EXPECT_NEAR((stack.records[0].r0 - entry).length(), 0, 1e-7);
  const PathContext ctx = context(media, tx + Vector3d{0, 0, 0}, true);
  EXPECT_NE(image_field(ctx, stack, r), Complex(0));
}

// A thick lossy slab at oblique incidence: the views' fixed shift is exact at
// 45 degrees only, yet the field follows the exact refracted ray at every
// angle (its length inside the slab sets the absorption and the phase).
TEST(ImageMethodPath, ThickSlabFieldFollowsTheExactRefractedRay) {
  Media media;
  const double eps = 5.31, sigma = 0.066, t = 0.3;
  const int m = media.add(eps, sigma);
  const double n = std::sqrt(eps);
  const Vector3d tx{0, 0, 0};
  const PathContext ctx = context(media, tx, true);
  auto record = [&](double shift_factor) {
    Interaction rec;
    rec.type = kInteractionTransmission;
    rec.tx_image2 = tx;
    rec.p0 = {1, 0, 0};
    rec.p1 = {1 + t, 0, 0};
    rec.n = {-1, 0, 0};
    rec.tx_image = transmission_image(tx, rec.p0, rec.n, rec.p1, shift_factor);
    rec.m1 = 0;
    rec.m2 = m;
    return rec;
  };
  for (double degrees : {0.0, 45.0, 62.0, 71.0}) {
    SCOPED_TRACE(degrees);
    // The exact ray: in at angle a, refracted to b by Snell's law, out parallel.
    const double a = degrees * pi / 180, b = std::asin(std::sin(a) / n);
    const Vector3d entry{1, std::tan(a), 0};
    const Vector3d exit = entry + Vector3d{t, t * std::tan(b), 0};
    const Vector3d r = exit + Vector3d{2, 2 * std::tan(a), 0};

    // What the views found: the fixed shift.
    InteractionStack found;
    found.push(record(refraction_shift_factor(1, eps)));
    ASSERT_TRUE(reconstruct_path(found, r));
    const Complex e = image_field(ctx, found, r);

    // The reference: the image shifted for exactly this angle, whose path is
    // the exact ray.
    InteractionStack exact;
    exact.push(record(1 - std::cos(a) / (n * std::cos(b))));
    ASSERT_TRUE(reconstruct_path(exact, r));
    EXPECT_NEAR((exact.records[0].r0 - entry).length(), 0, 1e-9);
    EXPECT_NEAR((exact.records[0].r1 - exit).length(), 0, 1e-9);
    const Complex reference = image_field(ctx, exact, r);
    ASSERT_NE(reference, Complex(0));
    EXPECT_NEAR(loss_db(e, 2), loss_db(reference, 2), 0.05);
    EXPECT_NEAR(std::arg(e / reference), 0, 0.01);
    if (degrees == 45) {
      // There the fixed shift already was exact: the path found is the ray.
      EXPECT_NEAR((found.records[0].r1 - exit).length(), 0, 1e-7);
      EXPECT_NEAR(loss_db(e, 2), loss_db(reference, 2), 1e-6);
    }
  }
}

TEST(ImageMethodPath, MissingCrossingMeansNoPath) {
  const Vector3d tx{0, 0, 2};
  InteractionStack stack;
  stack.push(ground_reflection(tx, kConductorMedium));
  // A receiver below the ground: the image ray does not cross the plane.
  EXPECT_FALSE(reconstruct_path(stack, {3, 0, -1}));
  EXPECT_TRUE(reconstruct_path(stack, {3, 0, 1}));
}

TEST(ImageMethodPath, TwoReflectionsBetweenParallelWalls) {
  // Metal walls at x = 0 and x = 4; tx at x = 1, rx at x = 2: the path
  // reflecting first at x = 4 and then at x = 0 has the image chain
  // 1 -> 7 -> -7 and length |rx - (-7)| = 9 along x.
  Media media;
  const Vector3d tx{1, 0, 1};
  const PathContext ctx = context(media, tx, true);
  Interaction a;
  a.type = kInteractionReflection;
  a.tx_image2 = tx;
  a.p0 = {4, 0, 0};
  a.n = {-1, 0, 0};
  a.tx_image = mirror_point(tx, a.p0, a.n);
  a.m2 = kConductorMedium;
  Interaction b = a;
  b.tx_image2 = a.tx_image;
  b.p0 = {0, 0, 0};
  b.n = {1, 0, 0};
  b.tx_image = mirror_point(a.tx_image, b.p0, b.n);
  EXPECT_NEAR(a.tx_image.x, 7, 1e-15);
  EXPECT_NEAR(b.tx_image.x, -7, 1e-15);
  InteractionStack stack;
  stack.push(a);
  stack.push(b);
  const Vector3d r{2, 0.5, 1};
  ASSERT_TRUE(reconstruct_path(stack, r));
  EXPECT_NEAR(stack.records[0].r0.x, 4, 1e-12);
  EXPECT_NEAR(stack.records[1].r0.x, 0, 1e-12);
  const Complex e = image_field(ctx, stack, r);
  const double d = (r - b.tx_image).length();
  EXPECT_NEAR(std::abs(e), kIsotropicPattern * kIsotropicPattern / d, 1e-12);
  EXPECT_NEAR(std::arg(e / std::polar(1.0, 2 * pi / kLambda * d)), 0, 1e-9);
}

TEST(ImageMethodPath, PowerLimitDropsLongPaths) {
  Media media;
  const Vector3d tx{0.37, 0.21, 2.5};
  PathContext ctx = context(media, tx, false);
  InteractionStack stack;
  stack.push(ground_reflection(tx, kConductorMedium));
  const Vector3d r{3, 1, 1.2};
  ASSERT_TRUE(reconstruct_path(stack, r));
  EXPECT_NE(image_field(ctx, stack, r), Complex(0));
  // The first segment is about 3.3 m long: a limit below it drops the path.
  ctx.max_d_to_a = 3.0;
  EXPECT_EQ(image_field(ctx, stack, r), Complex(0));
}

TEST(ImageMethodPath, StackHoldsThirtyRecords) {
  InteractionStack stack;
  for (int i = 0; i < kMaxInteractions; ++i) EXPECT_TRUE(stack.push(Interaction{}));
  EXPECT_FALSE(stack.push(Interaction{}));
  EXPECT_EQ(stack.size(), kMaxInteractions);
  stack.pop();
  EXPECT_EQ(stack.index, kMaxInteractions - 2);
}

}  // namespace
}  // namespace korvane

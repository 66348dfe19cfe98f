/*
 * Checks the reflection and transmission coefficients of a plane interface, then the vector field
 * code that applies them. The coefficient tests compare results with closed forms computed on the
 * spot, and with limits such as grazing incidence and a very large index. The polarisation tests
 * build a basis from ray and surface normal, pass it with the s and p coefficients to the field
 * reflection, and compare the resulting vector. Both groups rely on one sign convention, in which
 * s and p reflection agree at normal incidence.
 */
#include "engine/fresnel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <ostream>
#include <sstream>
#include <string>

#include "engine/polarisation.h"
#include "engine/signal.h"

namespace korvane {
namespace {

using std::numbers::pi;

// A real reference value converts to a complex one with zero imaginary part, so such a call also
// checks that the coefficient has no phase of its own.
void expect_near(Complex a, Complex b, double tol) {
  EXPECT_NEAR(a.real(), b.real(), tol);
  EXPECT_NEAR(a.imag(), b.imag(), tol);
}

struct Interface {
  double n1, n2;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Interface; otherwise failures show the parameter as raw bytes.
void PrintTo(const Interface& c, std::ostream* os) {
  *os << "n1 " << c.n1 << " to n2 " << c.n2;
}

class FresnelTextbook : public ::testing::TestWithParam<Interface> {};

// Textbook forms written with explicit indices and angles.
TEST_P(FresnelTextbook, MatchesTextbookFormsAtEveryAngle) {
  const auto [n1, n2] = GetParam();
  for (double deg = 0; deg < 90; deg += 5) {
    const double ti = deg * pi / 180;
    const double st = n1 * std::sin(ti) / n2;
    // From 1.5 to 1, 40 degrees gives 0.964 and is tested, while 45 degrees gives 1.06 and is
    // skipped, since asin would return NaN.
    if (st >= 1) continue;  // beyond the critical angle; tested separately
    const double tt = std::asin(st);
    const double ci = std::cos(ti), ct = std::cos(tt);
    const double rs = (n1 * ci - n2 * ct) / (n1 * ci + n2 * ct);
    // The sign follows the tangential field: at ti = 0 this equals rs, (n1 - n2) / (n1 + n2).
    const double rp = (n1 * ct - n2 * ci) / (n1 * ct + n2 * ci);
    const double ts = 2 * n1 * ci / (n1 * ci + n2 * ct);
    const double tp = 2 * n1 * ci / (n2 * ci + n1 * ct);
    const FresnelCoefficients c = fresnel(n1, n2, ci);
    SCOPED_TRACE(deg);
    EXPECT_FALSE(c.total_reflection);
    expect_near(c.gamma_s, rs, 1e-12);
    expect_near(c.gamma_p, rp, 1e-12);
    expect_near(c.t_s, ts, 1e-12);
    expect_near(c.t_p, tp, 1e-12);
    // Power balance of a lossless interface, for both polarisations.
    const double flux = n2 * ct / (n1 * ci);
    // The flux factor accounts for the index and beam width on the far side. For 1 to 1.5 at
    // normal incidence: 0.2^2 + 1.5 * 0.8^2 = 0.04 + 0.96 = 1.
    EXPECT_NEAR(std::norm(c.gamma_s) + flux * std::norm(c.t_s), 1, 1e-12);
    EXPECT_NEAR(std::norm(c.gamma_p) + flux * std::norm(c.t_p), 1, 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(Media, FresnelTextbook,
                         ::testing::Values(Interface{1, 1.5}, Interface{1, 2.3}, Interface{1, 7},
                                           Interface{1.5, 1}, Interface{2.3, 1.2}),
                         [](const ::testing::TestParamInfo<Interface>& info) {
                           // "n1_1_to_n2_1p5": the indices, '.' written as 'p'.
                           std::ostringstream name;
                           name << "n1_" << info.param.n1 << "_to_n2_" << info.param.n2;
                           std::string n = name.str();
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so the decimal point must go.
                           std::replace(n.begin(), n.end(), '.', 'p');
                           return n;
                         });

TEST(Fresnel, NormalIncidenceGivesEqualCoefficients) {
  for (double n : {1.2, 2.3, 4.0, 9.0}) {
    const FresnelCoefficients c = fresnel(1, n, 1);
    expect_near(c.gamma_s, (1 - n) / (1 + n), 1e-15);
    expect_near(c.gamma_p, (1 - n) / (1 + n), 1e-15);
    expect_near(c.t_s, 2 / (1 + n), 1e-15);
    expect_near(c.t_p, 2 / (1 + n), 1e-15);
  }
}

TEST(Fresnel, BrewsterAngleCancelsInPlaneReflection) {
  const double n = 2.3;
  // The Brewster angle satisfies tan = n2 / n1, here about 66.5 degrees. The s coefficient there
  // is (1 - n^2) / (1 + n^2) = -0.68, hence the bound of 0.5 below.
  const FresnelCoefficients c = fresnel(1, n, std::cos(std::atan(n)));
  EXPECT_NEAR(std::abs(c.gamma_p), 0, 1e-12);
  EXPECT_GT(std::abs(c.gamma_s), 0.5);
}

TEST(Fresnel, TotalInternalReflection) {
  // From glass into air beyond the critical angle of 41.8 degrees.
  for (double deg : {45.0, 60.0, 89.0}) {
    const FresnelCoefficients c = fresnel(1.5, 1, std::cos(deg * pi / 180));
    EXPECT_TRUE(c.total_reflection);
    // Zero tolerance demands exactly 1 and -1 at all three angles, so the result carries no phase
    // that varies with angle.
    expect_near(c.gamma_s, 1, 0);
    expect_near(c.gamma_p, -1, 0);
  }
}

TEST(Fresnel, GrazingIncidence) {
  const FresnelCoefficients denser = fresnel(1, 2, 0);
  expect_near(denser.gamma_s, -1, 1e-12);
  expect_near(denser.gamma_p, 1, 1e-12);
  // Grazing incidence from the denser side is beyond the critical angle of 30 degrees, so the
  // signs are those of total reflection, opposite to the case above.
  const FresnelCoefficients thinner = fresnel(2, 1, 0);
  expect_near(thinner.gamma_s, 1, 1e-12);
  expect_near(thinner.gamma_p, -1, 1e-12);
}

TEST(Fresnel, LossyDielectricMatchesComplexPermittivityForms) {
  // Concrete-like ground at 2.45 GHz: eps_c = eps_r + i sigma / (omega eps0)
  // (fields travel as exp(+i k d)).
  const double eps_r = 5.31, sigma = 0.066, omega = 2 * pi * 2.45e9, eps0 = 8.85418782e-12;
  // The imaginary part is about 0.48. It must be positive: with exp(+i k d) a positive imaginary
  // index makes the wave decay with distance.
  const Complex eps_c(eps_r, sigma / (omega * eps0));
  const Complex n = std::sqrt(eps_c);
  for (double deg = 0; deg < 90; deg += 7.5) {
    const double ci = std::cos(deg * pi / 180);
    const double si2 = 1 - ci * ci;
    // This is n times the cosine of the refracted angle, written through Snell's law so that no
    // complex angle is needed.
    const Complex root = std::sqrt(eps_c - si2);
    const Complex rs = (ci - root) / (ci + root);
    // In-plane coefficient with the tangential-field convention.
    const Complex rp = -(eps_c * ci - root) / (eps_c * ci + root);
    const FresnelCoefficients c = fresnel(1, n, ci);
    SCOPED_TRACE(deg);
    expect_near(c.gamma_s, rs, 1e-12);
    expect_near(c.gamma_p, rp, 1e-12);
    // Strictly below 1 holds because the sweep ends at 82.5 degrees; at grazing incidence the
    // magnitude reaches 1.
    EXPECT_LT(std::abs(c.gamma_s), 1);
    EXPECT_LT(std::abs(c.gamma_p), 1);
  }
}

TEST(Fresnel, LargeIndexTendsToConductor) {
  const FresnelCoefficients metal = fresnel_conductor();
  double previous = 1e9;
  for (double n : {10.0, 100.0, 1e4, 1e6}) {
    const FresnelCoefficients c = fresnel(1, n, std::cos(50 * pi / 180));
    const double err = std::abs(c.gamma_s - metal.gamma_s) + std::abs(c.gamma_p - metal.gamma_p);
    EXPECT_LT(err, previous);
    previous = err;
  }
  // Both coefficients approach -1, with errors near 2 cos / n and 2 / (n cos). At n = 1e6 and 50
  // degrees they sum to about 4.4e-6.
  EXPECT_LT(previous, 1e-5);
}

TEST(Polarisation, ConductorReflectionReversesTangentialAndKeepsNormal) {
  const Vector3d n{0, 0, 1};
  const Vector3d k = Vector3d{0.3, 0.4, -0.866}.normalized();
  // Any field across k.
  const Vector3d a = Vector3d{1, -2, 0.5}.cross(k).normalized();
  Vector3d prev;
  const Vector3d s = incidence_basis(k, n, &prev);
  const FresnelCoefficients c = fresnel_conductor();
  const ComplexVector3 r = reflect_field(ComplexVector3(a), k, n, s, c.gamma_s, c.gamma_p);
  const Vector3d expected{-a.x, -a.y, a.z};
  EXPECT_NEAR(r[0].real(), expected.x, 1e-12);
  EXPECT_NEAR(r[1].real(), expected.y, 1e-12);
  EXPECT_NEAR(r[2].real(), expected.z, 1e-12);
  // The reflected field is across the reflected ray.
  EXPECT_NEAR(r.dot(mirror_direction(k, n)).real(), 0, 1e-12);
}

TEST(Polarisation, NormalIncidenceKeepsPreviousBasis) {
  const Vector3d n{0, 0, 1};
  const Vector3d k{0, 0, -1};
  // With k along the normal, their cross product vanishes and defines no plane of incidence, so
  // the basis has to come from this earlier direction.
  Vector3d prev = Vector3d{std::cos(0.7), std::sin(0.7), 0};
  const Vector3d before = prev;
  const Vector3d s = incidence_basis(k, n, &prev);
  EXPECT_NEAR(s.x, before.x, 1e-15);
  EXPECT_NEAR(s.y, before.y, 1e-15);
  EXPECT_NEAR(s.z, 0, 1e-15);
  // The basis is also written back through the pointer, ready to serve as the previous one at a
  // next interaction.
  EXPECT_EQ(prev, s);
  // And the reflected field is the incident one times the common coefficient.
  const FresnelCoefficients c = fresnel(1, 2.3, 1);
  const Vector3d e = Vector3d{0.6, -0.8, 0};
  const ComplexVector3 r = reflect_field(ComplexVector3(e), k, n, s, c.gamma_s, c.gamma_p);
  // g is -1.3 / 3.3 = -0.394, so the field (0.6, -0.8, 0) comes back as about (-0.236, 0.315, 0).
  const double g = (1 - 2.3) / (1 + 2.3);
  EXPECT_NEAR(r[0].real(), g * e.x, 1e-12);
  EXPECT_NEAR(r[1].real(), g * e.y, 1e-12);
  EXPECT_NEAR(r[2].real(), 0, 1e-12);
}

TEST(Polarisation, ObliqueIncidenceBasisIsPlaneNormal) {
  Vector3d prev{1, 0, 0};
  const Vector3d k = Vector3d{0, 1, -1}.normalized();
  const Vector3d s = incidence_basis(k, {0, 0, 1}, &prev);
  // The ray and the normal span the y-z plane, so s lies along x; either sign is accepted.
  EXPECT_NEAR(std::abs(s.x), 1, 1e-15);
  EXPECT_EQ(prev, s);
}

TEST(Polarisation, DipolePatternAndPolarisation) {
  const Vector3d z{0, 0, 1};
  EXPECT_NEAR(dipole_pattern(z, {1, 0, 0}), kDipoleGain, 1e-15);
  EXPECT_NEAR(20 * std::log10(kDipoleGain), 2.15, 1e-3);
  EXPECT_NEAR(20 * std::log10(kIsotropicPattern), 2.15, 1e-12);
  // On the axis the pattern formula is 0 / 0, so an exact zero is required here rather than NaN.
  EXPECT_EQ(dipole_pattern(z, {0, 0, 1}), 0);
  const Vector3d u = Vector3d{1, 0, 1}.normalized();
  EXPECT_NEAR(dipole_pattern(z, u),
              kDipoleGain * std::cos(pi / 2 * std::cos(pi / 4)) / std::sin(pi / 4), 1e-15);
  // Isotropic: zero gain axis, the same value everywhere.
  EXPECT_EQ(dipole_pattern({0, 0, 0}, {0, 0, 1}), kIsotropicPattern);
  EXPECT_EQ(dipole_pattern({0, 0, 0}, u), kIsotropicPattern);
  // Field of a vertical dipole towards +x points along -z; along the axis none.
  const Vector3d p = dipole_polarisation(z, {1, 0, 0});
  EXPECT_NEAR(p.z, -1, 1e-15);
  EXPECT_EQ(dipole_polarisation(z, {0, 0, 1}), (Vector3d{0, 0, 0}));
  // Receiver and transmitter see the same vector on a common line.
  const Vector3d q = dipole_polarisation(z, -u);
  const Vector3d q2 = dipole_polarisation(z, u);
  EXPECT_NEAR(q.dot(q2), 1, 1e-15);
  // Orientation: turning by pi/2 about x lays the axis along -y.
  const Vector3d axis = dipole_axis({pi / 2, 0, 0});
  // A right-handed turn takes z to (0, -sin, cos), so the minus sign pins the sense of rotation.
  EXPECT_NEAR(axis.y, -1, 1e-15);
}

}  // namespace
}  // namespace korvane

/*
 * Computes interface coefficients from the two angle cosines, then builds a whole wall from them.
 * The transmission cosine comes from Snell's law or from the caller, and both routes share one set
 * of formulas. The slab needs only its front face's reflection coefficients and the phase of one
 * crossing.
 */
#include "engine/fresnel.h"

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

// Below this incidence cosine the wave counts as grazing.
constexpr double kGrazing = 1e-12;

// The coefficients from both cosines and rho = n_oth / n_inc.
FresnelCoefficients with_cosines(Complex n_inc, Complex n_oth, Complex rho, Complex cos_i,
                                 Complex cos_t, FresnelParts parts) {
  FresnelCoefficients c;
  c.cos_t = cos_t;
  // A real incidence cosine (as every caller's is) divides without the
  // general complex division, to the same values.
  const bool real = cos_i.imag() == 0;
  Complex r;
  if ((real ? std::fabs(cos_i.real()) : std::abs(cos_i)) < kGrazing) {
    // The finite 1e30 stands for an unbounded ratio: infinity would make the quotients below NaN,
    // while this gives gamma_s = -1 and gamma_p = 1.
    r = std::abs(n_oth) <= std::abs(n_inc) ? Complex(0) : Complex(1e30);
  } else {
    r = real ? cos_t / cos_i.real() : cos_t / cos_i;
  }
  if (parts != FresnelParts::kTransmission) {
    c.gamma_s = (1.0 - r * rho) / (1.0 + r * rho);
    c.gamma_p = (r - rho) / (r + rho);
  }
  if (parts != FresnelParts::kReflection) {
    c.t_s = 2.0 / (rho * r + 1.0);
    c.t_p = 2.0 / (rho + r);
  }
  return c;
}

}  // namespace

FresnelCoefficients fresnel(Complex n_inc, Complex n_oth, double cos_i, FresnelParts parts) {
  FresnelCoefficients c;
  const Complex rho = n_oth / n_inc;
  // The clamp absorbs a cosine rounded slightly above 1.
  const double sin2_i = std::max(0.0, 1.0 - cos_i * cos_i);
  // Snell: sin_t = sin_i / rho.
  const Complex sin2_t = sin2_i / (rho * rho);
  const bool lossless = n_inc.imag() == 0 && n_oth.imag() == 0;
  Complex cos_t;
  if (lossless) {
    const double s2 = sin2_t.real();
    // From index 1.5 into 1 at cos_i = 0.6, sin2_i = 0.64 and s2 = 0.64 * 2.25 = 1.44, so nothing
    // propagates beyond the face.
    if (s2 > 1) {
      c.total_reflection = true;
      cos_t = 0;
    } else {
      cos_t = std::sqrt(1 - s2);
    }
  } else {
    // The transmitted wave must decay away from the interface: Im(n_oth cos_t) >= 0.
    cos_t = std::sqrt(Complex(1) - sin2_t);
    if ((n_oth * cos_t).imag() < 0) cos_t = -cos_t;
  }
  FresnelCoefficients out = with_cosines(n_inc, n_oth, rho, cos_i, cos_t, parts);
  // with_cosines starts from a fresh struct and cannot know about total reflection, so the flag is
  // carried over.
  out.total_reflection = c.total_reflection;
  return out;
}

FresnelCoefficients fresnel_with_cosines(Complex n_inc, Complex n_oth, Complex cos_i, Complex cos_t,
                                         FresnelParts parts) {
  return with_cosines(n_inc, n_oth, n_oth / n_inc, cos_i, cos_t, parts);
}

SlabCoefficients slab(Complex n, double cos_i, double k0_thickness) {
  const FresnelCoefficients face = fresnel(Complex(1), n, cos_i, FresnelParts::kReflection);
  const Complex q = k0_thickness * n * face.cos_t;
  const Complex once = std::exp(Complex(0, 1) * q);
  const Complex twice = once * once;
  SlabCoefficients c;
  // The back face reflects with -gamma, and 1 - gamma^2 is the product of the transmissions in and
  // out, so gamma alone suffices. For n = 2 at normal incidence gamma = -1/3; with q = pi/2, twice
  // = -1, giving r = -0.6 and t = 0.8i.
  const auto layer = [&](Complex gamma, Complex* r, Complex* t) {
    const Complex g2 = gamma * gamma;
    const Complex denominator = 1.0 - g2 * twice;
    *r = gamma * (1.0 - twice) / denominator;
    *t = (1.0 - g2) * once / denominator;
  };
  layer(face.gamma_s, &c.r_s, &c.t_s);
  layer(face.gamma_p, &c.r_p, &c.t_p);
  return c;
}

FresnelCoefficients fresnel_conductor() {
  FresnelCoefficients c;
  c.gamma_s = -1;
  c.gamma_p = -1;
  c.t_s = 0;
  c.t_p = 0;
  c.cos_t = 0;
  return c;
}

}  // namespace korvane

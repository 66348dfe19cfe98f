/*
 * Carries a complex field vector through reflections and transmissions, and gives a dipole's gain
 * and polarisation for a direction. incidence_basis supplies the unit vector s; reflect_field and
 * transmit_field split the field along s and s x k, scale each part by its own coefficient and
 * rebuild it about the outgoing direction. Directions must be unit vectors.
 */
#include "engine/polarisation.h"

#include <cmath>
#include <numbers>

namespace korvane {

double ComplexVector3::norm() const {
  return std::sqrt(std::norm(v[0]) + std::norm(v[1]) + std::norm(v[2]));
}

ComplexVector3 ComplexVector3::operator*(Complex s) const {
  ComplexVector3 out;
  for (int i = 0; i < 3; ++i) out[i] = (*this)[i] * s;
  return out;
}

ComplexVector3 ComplexVector3::operator+(const ComplexVector3& o) const {
  ComplexVector3 out;
  for (int i = 0; i < 3; ++i) out[i] = (*this)[i] + o[i];
  return out;
}

ComplexVector3 scaled(const Vector3d& d, Complex a) {
  ComplexVector3 out;
  out[0] = a * d.x;
  out[1] = a * d.y;
  out[2] = a * d.z;
  return out;
}

double dipole_pattern(const Vector3d& gain_axis, const Vector3d& u) {
  if (gain_axis.dot(gain_axis) == 0) return kIsotropicPattern;
  const double c = u.dot(gain_axis);
  // Rounding can push c * c just above 1; the clamp keeps the root from becoming NaN.
  const double s = std::sqrt(std::max(0.0, 1 - c * c));
  if (s < 0.000001) return 0;
  return kDipoleGain * std::cos(c * std::numbers::pi / 2) / s;
}

Vector3d dipole_polarisation(const Vector3d& axis, const Vector3d& u) {
  const Vector3d c = axis.cross(u);
  if (c.dot(c) <= 1e-9) return {0, 0, 0};
  // c is perpendicular to u, so this product already has unit length.
  return c.normalized().cross(u);
}

Vector3d incidence_basis(const Vector3d& k, const Vector3d& n, Vector3d* previous) {
  const Vector3d c = k.cross(n);
  Vector3d s;
  if (c.dot(c) > 1e-18) {
    s = c.normalized();
  } else {
    // Normal incidence: keep the previous basis, cleaned of any part along k.
    Vector3d prev = previous ? *previous : Vector3d{};
    s = prev - k * prev.dot(k);
    if (s.dot(s) < 1e-18) {
      // No usable previous basis: any direction perpendicular to k will do,
      // since both coefficients are equal at normal incidence.
      const Vector3d helper = std::abs(k.x) < 0.9 ? Vector3d{1, 0, 0} : Vector3d{0, 1, 0};
      // The 0.9 test keeps helper from being parallel to k, so the product cannot vanish.
      s = k.cross(helper);
    }
    s = s.normalized();
  }
  if (previous) *previous = s;
  return s;
}

Vector3d mirror_direction(const Vector3d& k, const Vector3d& n) {
  // For k = (0.6, 0, -0.8) and n = (0, 0, 1) this gives (0.6, 0, 0.8).
  return k - n * (2 * k.dot(n));
}

ComplexVector3 reflect_field(const ComplexVector3& e, const Vector3d& k, const Vector3d& n,
                             const Vector3d& s, Complex gamma_s, Complex gamma_p) {
  const Vector3d p_i = s.cross(k);
  const Vector3d k_r = mirror_direction(k, n);
  // The factors are swapped relative to p_i, so at normal incidence p_r equals p_i; s x k_r would
  // flip its sign.
  const Vector3d p_r = k_r.cross(s);
  return scaled(s, gamma_s * e.dot(s)) + scaled(p_r, gamma_p * e.dot(p_i));
}

ComplexVector3 transmit_field(const ComplexVector3& e, const Vector3d& k, const Vector3d& k_t,
                              const Vector3d& s, Complex t_s, Complex t_p) {
  const Vector3d p_i = s.cross(k);
  const Vector3d p_t = s.cross(k_t);
  return scaled(s, t_s * e.dot(s)) + scaled(p_t, t_p * e.dot(p_i));
}

}  // namespace korvane

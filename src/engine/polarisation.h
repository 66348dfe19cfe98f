// Polarisation of the field along a traced path, and the dipole antennas at its
// two ends.
//
// The field is a complex 3-vector: complex Fresnel coefficients of lossy media
// give the two polarisation components different phases, which a real vector
// could not hold. For lossless media every component stays real.
#pragma once

#include <array>
#include <cmath>
#include <complex>

#include "engine/fresnel.h"
#include "model/geometry.h"

namespace korvane {

struct ComplexVector3 {
  std::array<Complex, 3> v{};

  ComplexVector3() = default;
  explicit ComplexVector3(const Vector3d& r) : v{Complex(r.x), Complex(r.y), Complex(r.z)} {}

  const Complex& operator[](int i) const { return v[static_cast<size_t>(i)]; }
  Complex& operator[](int i) { return v[static_cast<size_t>(i)]; }

  // Projection on a real direction (no conjugation).
  Complex dot(const Vector3d& d) const { return v[0] * d.x + v[1] * d.y + v[2] * d.z; }
  // sqrt(sum |v_i|^2).
  double norm() const;
  ComplexVector3 operator*(Complex s) const;
  ComplexVector3 operator+(const ComplexVector3& o) const;
  // Real part of each component.
  Vector3d real() const { return {v[0].real(), v[1].real(), v[2].real()}; }
  Vector3d imag() const { return {v[0].imag(), v[1].imag(), v[2].imag()}; }
};

// a * d for a complex amplitude and a real direction.
ComplexVector3 scaled(const Vector3d& d, Complex a);

// Gain constant of the half-wave dipole: its amplitude pattern at broadside
// (2.149 dB).
inline constexpr double kDipoleGain = 1.2809761902549164;
// Amplitude pattern of an isotropic antenna in the same units: exactly the
// 2.15 dB that the loss conversion adds back for an isotropic antenna, so that
// isotropic antennas give the free-space loss 20 log10(4 pi d / lambda).
inline const double kIsotropicPattern = std::pow(10.0, 2.15 / 20);

// Amplitude pattern of a half-wave dipole with unit axis `gain_axis` towards
// unit direction u: 1.28... cos(pi/2 cos t) / sin t with cos t = u . axis,
// 0 within 1e-6 of the axis. A zero axis (isotropic antenna) gives
// kIsotropicPattern in every direction.
double dipole_pattern(const Vector3d& gain_axis, const Vector3d& u);

// Polarisation of a dipole with unit axis a for direction u:
// normalize(a x u) x u, or the zero vector when |a x u|^2 <= 1e-9. A receiver
// uses the direction towards it reversed, which gives the same vector.
Vector3d dipole_polarisation(const Vector3d& axis, const Vector3d& u);

// Unit normal of the plane of incidence for incident direction k on a surface
// with unit normal n: normalize(k x n). At normal incidence (the cross product
// vanishes) the previous basis vector stays in use, made perpendicular to k;
// when there is none yet, any unit vector perpendicular to k is taken.
// `previous` is updated to the vector returned.
Vector3d incidence_basis(const Vector3d& k, const Vector3d& n, Vector3d* previous);

// Field reflected at a surface with unit normal n facing the incoming wave
// (k . n <= 0), with s = incidence_basis(k, n): gamma_s a_s s + gamma_p a_p p_r
// where a_s = E . s, a_p = E . (s x k) and p_r = k_r x s is the mirror image of
// s x k. With gamma_s = gamma_p = -1 this is the conductor's boundary
// condition: tangential field reversed, normal field kept.
ComplexVector3 reflect_field(const ComplexVector3& e, const Vector3d& k, const Vector3d& n,
                             const Vector3d& s, Complex gamma_s, Complex gamma_p);

// Field transmitted into direction k_t: t_s a_s s + t_p a_p (s x k_t).
ComplexVector3 transmit_field(const ComplexVector3& e, const Vector3d& k, const Vector3d& k_t,
                              const Vector3d& s, Complex t_s, Complex t_p);

// Direction of the ray reflected at unit normal n: k - 2 (k . n) n.
Vector3d mirror_direction(const Vector3d& k, const Vector3d& n);

}  // namespace korvane

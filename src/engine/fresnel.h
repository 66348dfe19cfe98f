// Fresnel coefficients of a plane interface between two media, for the field
// component perpendicular to the plane of incidence (s) and the one in it (p).
//
// Media are given by their complex refractive index. With the time convention
// of the field sums (a wave travels as exp(+i k d)), a lossy medium has a
// positive imaginary part: n = (beta + i alpha) / beta0.
//
// Basis convention (the one the coefficients below belong to): with k the
// incident direction and s the unit normal of the plane of incidence, the
// in-plane unit vectors are p_i = s x k (incident), p_r = k_r x s (reflected,
// the mirror image of p_i) and p_t = s x k_t (transmitted). In this basis both
// reflection coefficients equal (n1 - n2) / (n1 + n2) at normal incidence, and
// both tend to -1 on a perfect conductor: the tangential field is reversed and
// the normal field kept.
#pragma once

#include <complex>

namespace korvane {

using Complex = std::complex<double>;

struct FresnelCoefficients {
  Complex gamma_s, gamma_p;  // reflection
  Complex t_s, t_p;          // transmission
  Complex cos_t;             // cosine of the transmission angle (0 under total reflection)
  bool total_reflection = false;
};

// Coefficients for a wave arriving from the medium of index n_inc on the
// medium of index n_oth with incidence cosine cos_i (0 <= cos_i <= 1).
//
// With r = cos_t / cos_i and rho = n_oth / n_inc:
//   gamma_s = (1 - r rho) / (1 + r rho),  gamma_p = (r - rho) / (r + rho),
//   t_s = 2 / (rho r + 1),               t_p = 2 / (rho + r).
// Between lossless media beyond the critical angle the transmission cosine is
// taken as 0, which gives gamma_s = 1 and gamma_p = -1. At grazing incidence
// r is 0 when n_oth <= n_inc and 1e30 otherwise.
// `parts` names the coefficients wanted (the others stay 0): a path that
// reflects needs no transmission coefficients, nor one through a slab the
// reflection ones.
enum class FresnelParts { kAll, kReflection, kTransmission };
FresnelCoefficients fresnel(Complex n_inc, Complex n_oth, double cos_i,
                            FresnelParts parts = FresnelParts::kAll);

// The same coefficients from both cosines given (the transmission cosine
// may be complex for a lossy medium). Used where the angles inside a slab are
// already known from its entry face.
FresnelCoefficients fresnel_with_cosines(Complex n_inc, Complex n_oth, Complex cos_i, Complex cos_t,
                                         FresnelParts parts = FresnelParts::kAll);

// Coefficients of a perfect conductor: the limit of fresnel() for |n_oth| to
// infinity (gamma_s = gamma_p = -1, nothing transmitted).
FresnelCoefficients fresnel_conductor();

// A wall as one layer: reflection and transmission of a slab of index `n` and
// thickness d in free space, the multiple reflections inside included. With
// gamma the coefficient of the front face (fresnel(1, n, cos_i), in its basis)
// and q = k0 d n cos_t (k0 the free-space wavenumber, cos_t inside the slab):
//   r = gamma (1 - e^{2iq}) / (1 - gamma^2 e^{2iq}),
//   t = (1 - gamma^2) e^{iq} / (1 - gamma^2 e^{2iq}),
// the closed forms of a single layer in the time convention of the field sums.
// r is referred to the front face; t relates the field leaving the back face to
// the incident one at the same point along the faces (a ray leaving sideways
// of its entry point also carries the phase k0 sin_i times that offset).
struct SlabCoefficients {
  Complex r_s, r_p;
  Complex t_s, t_p;
};
SlabCoefficients slab(Complex n, double cos_i, double k0_thickness);

}  // namespace korvane

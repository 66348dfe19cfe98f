#pragma once

// Diffraction at a straight wedge edge by the uniform theory of diffraction:
// the wedge coefficients of a perfectly conducting wedge (soft and hard), the
// transition function built on the Fresnel integrals, and the field a source
// sends to a point by way of one edge.
//
// Time convention: the field sums of the engines let a wave travel as
// exp(+i k d); the coefficients below are given in that convention (the
// complex conjugates of the textbook forms written for exp(-j k d)).

#include <complex>
#include <functional>
#include <optional>

#include "engine/polarisation.h"
#include "model/geometry.h"

namespace korvane {

// Fresnel integrals C(x) = int_0^x cos(pi t^2 / 2) dt and S(x) likewise with sin.
void fresnel_integrals(double x, double* c, double* s);

// Transition function F(X) = 2 i sqrt(X) exp(i X) int_sqrt(X)^inf exp(-i t^2) dt
// for X >= 0 (exp(-j k d) convention; F tends to 1 for large X).
Complex utd_transition(double x);

// A wedge of exterior angle n pi (n = 2 for a half-plane, 1.5 for a square
// corner) seen from an incident direction at angle phi_i and a diffracted
// direction at angle phi, both measured from face 0 through the exterior
// (0 .. n pi); beta0 is the angle between the rays and the edge, k the wave
// number and l the distance parameter of the spherical wave.
struct WedgeCoefficients {
  Complex soft, hard;
};
WedgeCoefficients utd_wedge(double n, double phi, double phi_i, double beta0, double k, double l);

// One straight edge: its ends, and the unit vectors from the edge into its two
// faces (equal for a thin screen).
struct WedgeEdge {
  Vector3d p1, p2;
  Vector3d face0, face1;
};

// Field at `r` from a source at `s` by way of the edge; `source(u)` is the
// source's field vector at unit distance in direction u (pattern and
// polarisation): the diffraction point on the edge (where the two legs make equal
// angles with it), its two legs, and the diffracted field vector there. None
// when there is no diffraction point on the edge, or a point lies inside the
// wedge.
struct DiffractedPath {
  Vector3d point;              // diffraction point on the edge
  double s_in = 0, s_out = 0;  // lengths of the two legs
  ComplexVector3 field;        // field vector at r (phase exp(i k (s_in + s_out)) included)
};
using SourceField = std::function<ComplexVector3(const Vector3d& direction)>;
std::optional<DiffractedPath> diffract(const WedgeEdge& edge, const Vector3d& s,
                                       const SourceField& source, const Vector3d& r, double k);

}  // namespace korvane

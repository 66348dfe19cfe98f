#pragma once

// Diffraction at a straight wedge edge by the uniform theory of diffraction:
// the wedge coefficients (soft and hard) of a perfectly conducting wedge and,
// with its faces' Fresnel coefficients, of a wall's material; the transition
// function built on the Fresnel integrals; the diffraction point and the
// diffracted field of one edge.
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

// Reflection coefficients of a wedge's two faces (0 and n) for the field
// along the edge (soft) and across it (hard), in the sign convention of the
// wedge coefficients: a perfect conductor has -1 (soft) and +1 (hard).
struct FaceReflections {
  Complex soft0 = -1, hard0 = 1, softn = -1, hardn = 1;
};

// A wedge of exterior angle n pi (n = 2 for a half-plane, 1.5 for a square
// corner) seen from an incident direction at angle phi_i and a diffracted
// direction at angle phi, both measured from face 0 through the exterior
// (0 .. n pi); beta0 is the angle between the rays and the edge, k the wave
// number and l the distance parameter of the spherical wave. The two terms of
// the reflected waves are weighted by the faces' reflection coefficients:
//   D = D1 + D2 + R0 D3 + Rn D4
// where D3 holds the reflection boundary of face 0 and D4 that of face n.
// With the default (conducting) faces this is the exact perfectly conducting
// wedge; with the Fresnel coefficients of a wall's material it is the usual
// heuristic for a lossy dielectric wedge, which keeps the total field
// continuous across both reflection boundaries.
struct WedgeCoefficients {
  Complex soft, hard;
};
WedgeCoefficients utd_wedge(double n, double phi, double phi_i, double beta0, double k, double l,
                            const FaceReflections& faces = {});

// The faces' coefficients for a wedge of the material of complex refractive
// index `index` (relative to the air around it): the Fresnel coefficients at
// each face's own angle of incidence, the incident ray's on face 0 and the
// diffracted ray's on face n (cosines cos_0 and cos_n from the faces'
// normals), soft taken from the field across the plane of incidence and hard
// from the one in it.
FaceReflections dielectric_faces(Complex index, double cos_0, double cos_n);

// One straight edge: its ends, and the unit vectors from the edge into its two
// faces (equal for a thin screen).
struct WedgeEdge {
  Vector3d p1, p2;
  Vector3d face0, face1;
};

// The edge's frame: unit vector e along it, x into face 0 and y = e x x, so
// that turning from face 0 about e through the exterior reaches face 1 at
// angle n pi.
struct EdgeFrame {
  Vector3d e, x, y;
  double n = 2;
  double length = 0;
  bool valid = false;
};
EdgeFrame edge_frame(const WedgeEdge& edge);

// Angle of direction d about the edge, from face 0 through the exterior, 0 .. 2 pi.
double edge_angle(const EdgeFrame& f, const Vector3d& d);

// The point of the edge where a path from s to r makes equal angles with it
// (Keller's law of edge diffraction); none when it lies off the edge.
std::optional<Vector3d> diffraction_point(const WedgeEdge& edge, const Vector3d& s,
                                          const Vector3d& r);

// The diffracted field vector leaving the edge at q along unit direction so
// for the incident field vector e_in arriving along unit direction si:
// D e_in in the ray-fixed bases. The field at distance s_out along so is this
// times sqrt(s_in / (s_out (s_in + s_out))) exp(i k s_out), s_in being the
// distance back to the (image) source. `index` is the wall's complex
// refractive index, or null for a conductor. None when a ray lies inside the
// wedge or along the edge.
std::optional<ComplexVector3> diffracted_field(const EdgeFrame& f, const Vector3d& si,
                                               const Vector3d& so, const ComplexVector3& e_in,
                                               double s_in, double s_out, double k,
                                               const Complex* index);

// Field at `r` from a source at `s` by way of the edge; `source(u)` is the
// source's field vector at unit distance in direction u (pattern and
// polarisation): the diffraction point on the edge, its two legs, and the
// diffracted field vector there. None when there is no diffraction point on
// the edge, or a point lies inside the wedge. The edge evaluated alone, the
// reference a path found by rays must agree with.
struct DiffractedPath {
  Vector3d point;              // diffraction point on the edge
  double s_in = 0, s_out = 0;  // lengths of the two legs
  ComplexVector3 field;        // field vector at r (phase exp(i k (s_in + s_out)) included)
};
using SourceField = std::function<ComplexVector3(const Vector3d& direction)>;
std::optional<DiffractedPath> diffract(const WedgeEdge& edge, const Vector3d& s,
                                       const SourceField& source, const Vector3d& r, double k,
                                       const Complex* index = nullptr);

}  // namespace korvane

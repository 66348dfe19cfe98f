#include "engine/edge_diffraction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/fresnel.h"

namespace korvane {

namespace {

constexpr double kPi = std::numbers::pi;

// N that most nearly satisfies 2 pi n N - beta = sign * pi.
double a_plus_minus(double n, double beta, int sign) {
  const double N = std::round((beta + sign * kPi) / (2 * kPi * n));
  const double c = std::cos((2 * kPi * n * N - beta) / 2);
  return 2 * c * c;
}

}  // namespace

void fresnel_integrals(double x, double* c_out, double* s_out) {
  const double ax = std::abs(x);
  double c = 0, s = 0;
  if (ax < 1e-12) {
    c = ax;
    s = 0;
  } else if (ax <= 1.5) {
    // Power series.
    const double fact = kPi / 2 * ax * ax;
    double term = ax, sum_c = ax, sum_s = 0, sum = 0, sign = 1;
    bool odd = true;
    int n = 3;
    for (int k = 1; k < 100; ++k) {
      term *= fact / k;
      sum += sign * term / n;
      const double test = std::abs(sum) * 1e-16;
      if (odd) {
        sign = -sign;
        sum_s = sum;
        sum = sum_c;
      } else {
        sum_c = sum;
        sum = sum_s;
      }
      if (term < test) break;
      odd = !odd;
      n += 2;
    }
    c = sum_c;
    s = sum_s;
  } else {
    // Continued fraction of the complementary error function (modified Lentz).
    const double pix2 = kPi * ax * ax;
    Complex b(1, -pix2);
    Complex cc = 1 / std::numeric_limits<double>::min();
    Complex d = 1.0 / b, h = d;
    int n = -1;
    for (int k = 2; k < 100; ++k) {
      n += 2;
      const double a = -n * (n + 1);
      b += 4.0;
      d = 1.0 / (a * d + b);
      cc = b + a / cc;
      const Complex del = cc * d;
      h *= del;
      if (std::abs(del.real() - 1) + std::abs(del.imag()) < 1e-15) break;
    }
    h *= Complex(ax, -ax);
    const Complex cs =
        Complex(0.5, 0.5) * (1.0 - Complex(std::cos(0.5 * pix2), std::sin(0.5 * pix2)) * h);
    c = cs.real();
    s = cs.imag();
  }
  if (x < 0) {
    c = -c;
    s = -s;
  }
  *c_out = c;
  *s_out = s;
}

Complex utd_transition(double x) {
  if (x <= 0) return 0;
  const double u = std::sqrt(x);
  const double w = u * std::sqrt(2 / kPi);
  double c = 0, s = 0;
  fresnel_integrals(w, &c, &s);
  // int_u^inf exp(-i t^2) dt = sqrt(pi / 2) ((1/2 - C(w)) - i (1/2 - S(w))).
  const Complex tail = std::sqrt(kPi / 2) * Complex(0.5 - c, -(0.5 - s));
  return Complex(0, 2) * u * std::polar(1.0, x) * tail;
}

WedgeCoefficients utd_wedge(double n, double phi, double phi_i, double beta0, double k, double l,
                            const FaceReflections& faces) {
  const Complex front =
      -std::polar(1.0, -kPi / 4) / (2 * n * std::sqrt(2 * kPi * k) * std::sin(beta0));
  auto term = [&](double beta, int sign) {
    // cot((pi + sign * beta) / (2n)) F(k L a(beta)); at a shadow or
    // reflection boundary the product stays finite: nudge off it.
    double arg = (kPi + sign * beta) / (2 * n);
    if (std::abs(std::sin(arg)) < 1e-9) arg += 1e-9;
    return std::cos(arg) / std::sin(arg) * utd_transition(k * l * a_plus_minus(n, beta, sign));
  };
  const Complex incident = term(phi - phi_i, 1) + term(phi - phi_i, -1);
  // Face 0's reflection boundary (phi + phi_i = pi) lies in the minus term,
  // face n's (phi + phi_i = (2n - 1) pi) in the plus term.
  const Complex d3 = term(phi + phi_i, -1), d4 = term(phi + phi_i, 1);
  // exp(-j k d) forms; the engines' convention is their conjugate. The faces'
  // coefficients are already in the engines' convention: they weigh the
  // conjugated terms.
  const Complex i = std::conj(front * incident), r0 = std::conj(front * d3),
                rn = std::conj(front * d4);
  return {i + faces.soft0 * r0 + faces.softn * rn, i + faces.hard0 * r0 + faces.hardn * rn};
}

FaceReflections dielectric_faces(Complex index, double cos_0, double cos_n) {
  // The Fresnel coefficients' own convention has both tending to -1 on a
  // conductor; the hard one of the wedge has +1 there.
  const FresnelCoefficients f0 = fresnel(Complex(1), index, std::clamp(cos_0, 0.0, 1.0));
  const FresnelCoefficients fn = fresnel(Complex(1), index, std::clamp(cos_n, 0.0, 1.0));
  return {f0.gamma_s, -f0.gamma_p, fn.gamma_s, -fn.gamma_p};
}

EdgeFrame edge_frame(const WedgeEdge& edge) {
  EdgeFrame f;
  const Vector3d along = edge.p2 - edge.p1;
  f.length = along.length();
  if (f.length <= 0) return f;
  f.e = along / f.length;
  f.x = edge.face0.normalized();
  f.y = f.e.cross(f.x);
  const double interior = std::acos(std::clamp(f.x.dot(edge.face1.normalized()), -1.0, 1.0));
  if (edge.face1.dot(f.y) > 1e-9) {
    f.e = -f.e;
    f.y = -f.y;
  }
  f.n = (2 * kPi - interior) / kPi;
  f.valid = true;
  return f;
}

double edge_angle(const EdgeFrame& f, const Vector3d& d) {
  const Vector3d p = d - f.e * d.dot(f.e);
  double a = std::atan2(p.dot(f.y), p.dot(f.x));
  if (a < 0) a += 2 * kPi;
  return a;
}

std::optional<Vector3d> diffraction_point(const WedgeEdge& edge, const Vector3d& s,
                                          const Vector3d& r) {
  const Vector3d along = edge.p2 - edge.p1;
  const double length = along.length();
  if (length <= 0) return std::nullopt;
  const Vector3d e = along / length;
  const double ts = (s - edge.p1).dot(e), tr = (r - edge.p1).dot(e);
  const double a = (s - (edge.p1 + e * ts)).length(), b = (r - (edge.p1 + e * tr)).length();
  if (a + b <= 0) return std::nullopt;
  const double t = ts + (tr - ts) * a / (a + b);
  if (t < 0 || t > length) return std::nullopt;
  return edge.p1 + e * t;
}

std::optional<ComplexVector3> diffracted_field(const EdgeFrame& f, const Vector3d& si,
                                               const Vector3d& so, const ComplexVector3& e_in,
                                               double s_in, double s_out, double k,
                                               const Complex* index) {
  if (!f.valid || s_in < 1e-6 || s_out < 1e-6) return std::nullopt;
  const double phi_i = edge_angle(f, -si);
  const double phi = edge_angle(f, so);
  const double limit = f.n * kPi + 1e-9;
  if (phi_i > limit || phi > limit) return std::nullopt;
  const double sin_b = std::sqrt(std::max(0.0, 1 - std::pow(si.dot(f.e), 2)));
  if (sin_b < 1e-6) return std::nullopt;
  const double beta0 = std::acos(std::clamp(si.dot(f.e), -1.0, 1.0));
  const double l = s_out * s_in * sin_b * sin_b / (s_in + s_out);
  FaceReflections faces;
  if (index) {
    // Incidence cosines on the faces: the rays' components along the normals.
    faces = dielectric_faces(*index, sin_b * std::abs(std::sin(phi_i)),
                             sin_b * std::abs(std::sin(f.n * kPi - phi)));
  }
  const WedgeCoefficients d = utd_wedge(f.n, phi, phi_i, beta0, k, l, faces);
  // Ray-fixed unit vectors.
  const Vector3d phi_in = -(f.e.cross(si)).normalized();
  const Vector3d beta_in = phi_in.cross(si);
  const Vector3d phi_out = f.e.cross(so).normalized();
  const Vector3d beta_out = phi_out.cross(so);
  return scaled(beta_out, -d.soft * e_in.dot(beta_in)) +
         scaled(phi_out, -d.hard * e_in.dot(phi_in));
}

std::optional<DiffractedPath> diffract(const WedgeEdge& edge, const Vector3d& s,
                                       const SourceField& source, const Vector3d& r, double k,
                                       const Complex* index) {
  const EdgeFrame f = edge_frame(edge);
  const std::optional<Vector3d> q = diffraction_point(edge, s, r);
  if (!f.valid || !q) return std::nullopt;
  const Vector3d vin = *q - s, vout = r - *q;
  const double s_in = vin.length(), s_out = vout.length();
  if (s_in < 1e-6 || s_out < 1e-6) return std::nullopt;
  const Vector3d si = vin / s_in, so = vout / s_out;
  // Incident field at q: the source's field at unit distance, spread and delayed.
  const ComplexVector3 e_in = source(si) * std::polar(1.0 / s_in, k * s_in);
  const std::optional<ComplexVector3> d = diffracted_field(f, si, so, e_in, s_in, s_out, k, index);
  if (!d) return std::nullopt;
  DiffractedPath path;
  path.point = *q;
  path.s_in = s_in;
  path.s_out = s_out;
  path.field = *d * (std::sqrt(s_in / (s_out * (s_in + s_out))) * std::polar(1.0, k * s_out));
  return path;
}

}  // namespace korvane

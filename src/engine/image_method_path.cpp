/*
 * Computes the complex field that reaches a receiver, either directly or over a stack of
 * reflections and slab transmissions. reconstruct_path walks the stack backwards from the receiver
 * and writes the hit points into the records; image_field then walks it forwards and reads them,
 * so the two must run in that order for the same receiver. Between interactions a PathState
 * carries the position, medium, unit polarisation, phase, attenuation and length so far. An
 * impossible geometry ends the path, with false from the first pass or a zero field from the
 * second.
 */
#include "engine/image_method_path.h"

#include <cmath>
#include <utility>

#include "engine/signal.h"

namespace korvane {

namespace {

constexpr double kMinSegment = 0.000001;

// Crossing of segment a -> b with the plane (p, n), strictly inside the
// segment.
bool segment_crossing(const Vector3d& a, const Vector3d& b, const Vector3d& p, const Vector3d& n,
                      Vector3d* out) {
  const double da = (a - p).dot(n);
  const double db = (b - p).dot(n);
  // A product below zero means the ends lie on opposite sides, so da - db below cannot be zero. An
  // end on the plane, or a NaN, fails the test. With da = 3 and db = -1, t is 0.75.
  if (!(da * db < 0)) return false;
  const double t = da / (da - db);
  *out = a + (b - a) * t;
  return true;
}

// Moves the state along a segment of length h in its current medium and
// multiplies the amplitude by `factor`.
void advance(PathState& st, const WaveTables& tables, const Vector3d& q, double h, double factor) {
  const auto m = static_cast<size_t>(st.material);
  st.phase += tables.beta[m] * h;
  // Only losses are gathered here; the 1/distance spreading is applied once, at the end of
  // image_field.
  st.attenuation *= std::exp(-tables.alpha[m] * h) * factor;
  st.distance += h;
  st.source = q;
}

// Normalises the field and returns its former length.
double normalise(ComplexVector3& e) {
  const double len = e.norm();
  // A zero field is left alone to avoid dividing by zero; the returned 0 then makes the
  // attenuation zero.
  if (len > 0) e = e * Complex(1.0 / len);
  return len;
}

Vector3d basis_for(PathState& st, const Vector3d& k, const Vector3d& n) {
  Vector3d prev = st.basis;
  const Vector3d s = incidence_basis(k, n, st.has_basis ? &prev : nullptr);
  st.basis = s;
  st.has_basis = true;
  return s;
}

}  // namespace

// Index relative to free space: beta twice beta[0] and alpha a tenth of it give 2 + 0.1i. A
// negative medium must not get here, as it would index outside the tables.
Complex WaveTables::index(int32_t m) const {
  if (m == 0) return Complex(n.empty() ? 1.0 : n[0]);
  const auto i = static_cast<size_t>(m);
  return Complex(beta[i], alpha[i]) / beta[0];
}

AntennaPair AntennaPair::from_settings(const CalcSettings& s) {
  AntennaPair a;
  a.tx = s.tx_position;
  a.tx_axis = dipole_axis(s.tx_orientation);
  a.rx_axis = dipole_axis(s.rx_orientation);
  a.tx_gain_axis = dipole_gain_axis(a.tx_axis, s.tx_isotropic != 0);
  a.rx_gain_axis = dipole_gain_axis(a.rx_axis, s.rx_isotropic != 0);
  a.any_isotropic = s.tx_isotropic || s.rx_isotropic;
  return a;
}

bool InteractionStack::push(const Interaction& r) {
  // index is the position of the last record, so a full stack is refused before anything is
  // written.
  if (index + 1 >= kMaxInteractions) return false;
  records[static_cast<size_t>(++index)] = r;
  return true;
}

Vector3d mirror_point(const Vector3d& x, const Vector3d& p, const Vector3d& n) {
  // n must have unit length, but its sign does not matter. A point 3 above the plane moves by 2 *
  // 3 to 3 below it.
  return x - n * (2 * (x - p).dot(n));
}

Vector3d transmission_image(const Vector3d& source, const Vector3d& p_entry,
                            const Vector3d& n_entry, const Vector3d& p_exit, double shift_factor) {
  // Orient the normal away from the source.
  Vector3d n = n_entry;
  if ((source - p_entry).dot(n) > 0) n = -n;
  // The dot product is the slab's thickness: 0.2 m with a factor of 0.5 moves the source 0.1 m
  // towards the slab.
  return source + n * ((p_exit - p_entry).dot(n) * shift_factor);
}

double refraction_shift_factor(double mu_r, double eps_r) {
  // This is the shift at 45 degrees incidence, where the cosine is 0.7071 and the squared sine
  // 0.5. The product must exceed 0.5; mu_r = 1 and eps_r = 4 give about 0.62.
  return 1 - 0.70710678 / std::sqrt(mu_r * eps_r - 0.5);
}

// The last image sees the receiver directly, so its hit point is found first and becomes the
// target for the record before it. On false, the records already visited stay overwritten.
bool reconstruct_path(InteractionStack& stack, const Vector3d& r) {
  Vector3d cur = r;
  for (int32_t i = stack.index; i >= 0; --i) {
    Interaction& rec = stack.records[static_cast<size_t>(i)];
    rec.next_r0 = cur;
    if (rec.type == kInteractionReflection) {
      if (!segment_crossing(rec.tx_image, cur, rec.p0, rec.n, &rec.r0)) return false;
      cur = rec.r0;
      continue;
    }
    Vector3d entry;
    if (!segment_crossing(rec.tx_image, cur, rec.p1, rec.n, &rec.r1)) return false;
    // This crossing must exist for the path to count, but the point itself is only the fallback
    // for r0.
    if (!segment_crossing(rec.tx_image, cur, rec.p0, rec.n, &entry)) return false;
    // A slab with parallel faces passes the wave on in its incoming
    // direction: the incoming ray runs from the previous image parallel to
    // the outgoing one, and meets the entry face there.
    const Vector3d u = (cur - rec.tx_image).normalized();
    const double un = u.dot(rec.n);
    // Solves for the distance along u from tx_image2 to the entry plane; a ray parallel to the
    // faces gets -1, which selects the fallback.
    const double t = un != 0 ? (rec.p0 - rec.tx_image2).dot(rec.n) / un : -1;
    rec.r0 = t > 0 ? rec.tx_image2 + u * t : entry;
    cur = rec.r0;
  }
  return true;
}

bool reflect_at(PathState& st, const WaveTables& tables, const Vector3d& q, Vector3d n, int32_t m1,
                int32_t m2) {
  const Vector3d v = q - st.source;
  const double h = v.length();
  if (h < kMinSegment) return false;
  const Vector3d k = v / h;
  double cos_i = -k.dot(n);
  // Turns the normal against the wave and swaps the media with it, so m1 is the side the wave
  // arrives from and cos_i is not negative.
  if (cos_i < 0) {
    n = -n;
    std::swap(m1, m2);
    cos_i = -cos_i;
  }
  if (m1 == kConductorMedium) return false;
  const FresnelCoefficients c = m2 == kConductorMedium
                                    ? fresnel_conductor()
                                    : fresnel(tables.index(m1), tables.index(m2), cos_i);
  const Vector3d s = basis_for(st, k, n);
  st.polarisation = reflect_field(st.polarisation, k, n, s, c.gamma_s, c.gamma_p);
  // The length lost in the reflection moves into the attenuation, and the polarisation goes on as
  // a unit vector.
  const double factor = normalise(st.polarisation);
  // Set before advance, which charges the incoming segment with the constants of st.material.
  st.material = m1;
  advance(st, tables, q, h, factor);
  return true;
}

bool transmit_through(PathState& st, const WaveTables& tables, const Interaction& rec) {
  // Into the slab at r0.
  const Vector3d v = rec.r0 - st.source;
  const double h = v.length();
  if (h < kMinSegment) return false;
  const Vector3d k = v / h;
  // The wave enters the slab's medium from the one it is in, whichever way
  // the record's normal points.
  Vector3d n = rec.n;
  double cos_i = -k.dot(n);
  if (cos_i < 0) {
    n = -n;
    cos_i = -cos_i;
  }
  if (rec.m1 == kConductorMedium || rec.m2 == kConductorMedium) return false;
  const int32_t m1 = st.material;
  // The slab is whichever of the record's media the wave is not in: with media 0 and 3, a wave in
  // 3 enters 0.
  const int32_t m2 = rec.m2 != st.material ? rec.m2 : rec.m1;
  const Complex n1 = tables.index(m1), n2 = tables.index(m2);
  const FresnelCoefficients in = fresnel(n1, n2, cos_i);
  if (in.total_reflection) return false;

  const Vector3d inner = rec.r1 - rec.r0;
  const double h_in = inner.length();
  // A slab thinner than kMinSegment gives no usable direction, so the incoming one is kept.
  const Vector3d k_in = h_in >= kMinSegment ? inner / h_in : k;
  if (k_in.dot(n) > 0) return false;  // must go on into the slab
  const Vector3d out = rec.next_r0 - rec.r1;
  const double h_out = out.length();
  const Vector3d k_out = h_out >= kMinSegment ? out / h_out : k_in;
  if (k_out.dot(n) > 0) return false;

  // All rejections come before this line, so a refused transmission leaves the state unchanged.
  const Vector3d s = basis_for(st, k, n);
  st.polarisation = transmit_field(st.polarisation, k, k_in, s, in.t_s, in.t_p);
  double factor = normalise(st.polarisation);
  advance(st, tables, rec.r0, h, factor);
  // Changed only after the outer segment is charged, so that the next advance uses the slab's
  // constants for h_in.
  st.material = m2;

  // Out of the slab at r1: the inner angle is the refraction angle of the
  // entry face, the outer one the incidence angle there.
  const FresnelCoefficients exit = fresnel_with_cosines(n2, n1, in.cos_t, Complex(cos_i));
  st.polarisation = transmit_field(st.polarisation, k_in, k_out, s, exit.t_s, exit.t_p);
  factor = normalise(st.polarisation);
  advance(st, tables, rec.r1, h_in, factor);
  st.material = m1;
  return true;
}

Complex los_field(const PathContext& ctx, const Vector3d& r, bool* at_transmitter) {
  const AntennaPair& a = ctx.antennas;
  const Vector3d v = r - a.tx;
  const double d = v.length();
  *at_transmitter = d <= kMinSegment;
  if (*at_transmitter) return 0;
  const Vector3d u = v / d;
  const double g_t = dipole_pattern(a.tx_gain_axis, u);
  // Each antenna is evaluated along its own outgoing direction, hence -u at the receiver.
  const double g_r = dipole_pattern(a.rx_gain_axis, -u);
  double w = 1;
  if (!a.any_isotropic) {
    w = dipole_polarisation(a.tx_axis, u).dot(dipole_polarisation(a.rx_axis, -u));
  }
  const double k = ctx.tables.beta[0];
  return std::polar(w * g_t * g_r / d, k * d);
}

Complex image_field(const PathContext& ctx, const InteractionStack& stack, const Vector3d& r) {
  const AntennaPair& a = ctx.antennas;
  const int32_t count = stack.size();
  // The transmitter's pattern needs the real departure direction, towards the first hit point and
  // not from an image; without interactions that is the receiver.
  const Vector3d first = count > 0 ? stack.records[0].r0 : r;
  const Vector3d u0 = (first - a.tx).normalized();
  PathState st;
  st.source = a.tx;
  Vector3d p_t = dipole_polarisation(a.tx_axis, u0);
  if (p_t.dot(p_t) == 0 && a.tx_gain_axis.dot(a.tx_gain_axis) == 0) {
    // An isotropic transmitter radiates along its axis too: any polarisation
    // across the ray.
    Vector3d none;
    p_t = incidence_basis(u0, u0, &none);
  }
  st.polarisation = ComplexVector3(p_t);
  const double g_t = dipole_pattern(a.tx_gain_axis, u0);

  for (int32_t i = 0; i < count; ++i) {
    const Interaction& rec = stack.records[static_cast<size_t>(i)];
    const bool ok = rec.type == kInteractionReflection
                        ? reflect_at(st, ctx.tables, rec.r0, rec.n, rec.m1, rec.m2)
                        : transmit_through(st, ctx.tables, rec);
    if (!ok) return 0;
    // Drops the path once attenuation / distance is no more than 1 / max_d_to_a: with a limit of
    // 1000, an attenuation of 0.01 ends it at 10 m.
    if (ctx.max_d_to_a * st.attenuation <= st.distance) return 0;
  }

  const Vector3d v = r - st.source;
  const double h = v.length();
  if (h < kMinSegment || st.material == kConductorMedium) return 0;
  const Vector3d u = v / h;
  const double g_r = dipole_pattern(a.rx_gain_axis, -u);
  Complex w = 1;
  if (!a.any_isotropic) w = st.polarisation.dot(dipole_polarisation(a.rx_axis, -u));
  const auto m = static_cast<size_t>(st.material);
  // Spreading follows the whole path length, not a product over segments: legs of 3 m and 4 m give
  // 1/7.
  const double total = st.distance + h;
  const double phase = st.phase + h * ctx.tables.beta[m];
  const double amplitude = st.attenuation * std::exp(-ctx.tables.alpha[m] * h);
  return amplitude * g_t * g_r * w * std::polar(1.0 / total, phase);
}

}  // namespace korvane

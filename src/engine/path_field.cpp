#include "engine/path_field.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

#include "engine/signal.h"

namespace korvane {

namespace {

constexpr double kMinSegment = 0.000001;

// Crossing of segment a -> b with the plane (p, n), strictly inside the
// segment.
[[gnu::always_inline]] inline bool segment_crossing(const Vector3d& a, const Vector3d& b,
                                                    const Vector3d& p, const Vector3d& n,
                                                    Vector3d* out) {
  const double da = (a - p).dot(n);
  const double db = (b - p).dot(n);
  if (!(da * db < 0)) return false;
  const double t = da / (da - db);
  *out = a + (b - a) * t;
  return true;
}

// Moves the state along a segment of length h in its current medium and
// multiplies the amplitude by `factor`.
void advance(PathState& st, const MediumTable& tables, const Vector3d& q, double h, double factor) {
  const auto m = static_cast<size_t>(st.material);
  st.phase += tables.beta[m] * h;
  st.attenuation *= std::exp(-tables.alpha[m] * h) * factor;
  st.distance += h;
  st.source = q;
}

// Normalises the field and returns its former length.
double normalise(ComplexVector3& e) {
  const double len = e.norm();
  if (len > 0) e = e * Complex(1.0 / len);
  return len;
}

// Rebuilds the path from receiver point r back through the stack with the
// source images image(i, &after, &before) of each record (after and before
// its interaction), handing every record's crossings to store(i, r0, r1,
// next_r0). False when a segment misses a plane it must cross.
template <typename Image, typename Store>
bool trace_back(const InteractionStack& stack, const Vector3d& r, Image&& image, Store&& store) {
  Vector3d cur = r;
  for (int32_t i = stack.index; i >= 0; --i) {
    const Interaction& rec = stack.records[static_cast<size_t>(i)];
    const Vector3d* after = nullptr;
    const Vector3d* before = nullptr;
    image(i, &after, &before);
    Vector3d r0, r1;
    if (rec.type == kInteractionReflection) {
      if (!segment_crossing(*after, cur, rec.p0, rec.n, &r0)) return false;
      store(i, r0, r1, cur);
      cur = r0;
      continue;
    }
    Vector3d entry;
    if (!segment_crossing(*after, cur, rec.p1, rec.n, &r1)) return false;
    if (!segment_crossing(*after, cur, rec.p0, rec.n, &entry)) return false;
    // A slab with parallel faces passes the wave on in its incoming
    // direction: the incoming ray runs from the image before the slab
    // parallel to the outgoing one, and meets the entry face there.
    const Vector3d u = (cur - *after).normalized();
    const double un = u.dot(rec.n);
    const double t = un != 0 ? (rec.p0 - *before).dot(rec.n) / un : -1;
    r0 = t > 0 ? *before + u * t : entry;
    store(i, r0, r1, cur);
    cur = r0;
  }
  return true;
}

// Crossings of one record along a path.
struct PathPoints {
  Vector3d r0, r1, next_r0;
};

// Source images along the stack with every slab's shift made exact for the
// angle at which the path `pts` crosses it. A slab of thickness t and
// relative index n seen at incidence angle a (refraction angle b, Snell's
// law) moves the ray sideways as a source moved t (1 - tan b / tan a) =
// t (1 - cos a / (n cos b)) towards it would; the fixed shift of the views
// is this at 45 degrees. False when a slab has no real refraction (a
// conductor, or no transmitted ray).
bool exact_images(const InteractionStack& stack, const MediumTable& tables, const Vector3d& tx,
                  const PathPoints* pts, Vector3d* after, Vector3d* before) {
  Vector3d source = tx;
  for (int32_t i = 0; i < stack.size(); ++i) {
    const Interaction& rec = stack.records[static_cast<size_t>(i)];
    before[i] = source;
    if (rec.type == kInteractionReflection) {
      after[i] = mirror_point(source, rec.p0, rec.n);
    } else {
      const int32_t m = rec.m2 != 0 ? rec.m2 : rec.m1;
      if (m <= 0 || m >= tables.count()) return false;
      Vector3d away = rec.n;
      if ((source - rec.p0).dot(away) > 0) away = -away;
      const Vector3d out = pts[i].next_r0 - pts[i].r1;
      const double len = out.length();
      if (len < kMinSegment) return false;
      const double cos_a = std::min(1.0, std::fabs(out.dot(away)) / len);
      const double ratio = tables.n[static_cast<size_t>(m)] / tables.n[0];
      const double sin_b = std::sqrt(1 - cos_a * cos_a) / ratio;
      if (!(ratio > 0) || !(sin_b < 1)) return false;
      const double cos_b = std::sqrt(1 - sin_b * sin_b);
      const double thickness = (rec.p1 - rec.p0).dot(away);
      after[i] = source + away * (thickness * (1 - cos_a / (ratio * cos_b)));
    }
    source = after[i];
  }
  return true;
}

// Metres the points of an exact refracted path move in its last iteration.
constexpr double kSettled = 1e-10;

// The smallest x whose square root is at least `t`: sqrt(x) < t exactly when
// x < below_square_root(t), so a length is compared with t without a root.
double below_square_root(double t) {
  double x = t * t;
  while (std::sqrt(x) >= t) x = std::nextafter(x, 0.0);
  while (std::sqrt(x) < t) x = std::nextafter(x, std::numeric_limits<double>::infinity());
  return x;
}

// The path of a stack with transmissions along the exact refracted rays: the
// images are made exact for the path's angles, the path rebuilt through them,
// and again until it settles. The stack's own path (through the views' fixed
// shifts, which found the points that see it) is the start; it is kept when
// no exact path is found.
void refract_exactly(const InteractionStack& stack, const MediumTable& tables, const Vector3d& tx,
                     const Vector3d& r, PathPoints* pts) {
  const int32_t count = stack.size();
  for (int32_t i = 0; i < count; ++i) {
    const Interaction& rec = stack.records[static_cast<size_t>(i)];
    pts[i] = {rec.r0, rec.r1, rec.next_r0};
  }
  // Kept between calls: clearing them costs more than a short path's work.
  thread_local Vector3d after[kMaxInteractions], before[kMaxInteractions];
  thread_local PathPoints next[kMaxInteractions];
  for (int iteration = 0; iteration < 12; ++iteration) {
    if (!exact_images(stack, tables, tx, pts, after, before)) return;
    const bool found = trace_back(
        stack, r,
        [&](int32_t i, const Vector3d** a, const Vector3d** b) {
          *a = &after[i];
          *b = &before[i];
        },
        [&](int32_t i, const Vector3d& r0, const Vector3d& r1, const Vector3d& n) {
          next[i] = {r0, r1, n};
        });
    if (!found) return;
    // Settled when every point moved less than kSettled, compared as squares
    // against the bound whose square roots are exactly those below it.
    static const double settled_square = below_square_root(kSettled);
    bool settled = true;
    for (int32_t i = 0; i < count; ++i) {
      const Vector3d d0 = next[i].r0 - pts[i].r0, d1 = next[i].r1 - pts[i].r1;
      if (d0.dot(d0) >= settled_square || d1.dot(d1) >= settled_square) settled = false;
      pts[i] = next[i];
    }
    if (settled) return;
  }
}

Vector3d basis_for(PathState& st, const Vector3d& k, const Vector3d& n) {
  Vector3d prev = st.basis;
  const Vector3d s = incidence_basis(k, n, st.has_basis ? &prev : nullptr);
  st.basis = s;
  st.has_basis = true;
  return s;
}

}  // namespace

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
  if (index + 1 >= kMaxInteractions) return false;
  records[static_cast<size_t>(++index)] = r;
  return true;
}

Vector3d mirror_point(const Vector3d& x, const Vector3d& p, const Vector3d& n) {
  return x - n * (2 * (x - p).dot(n));
}

Vector3d transmission_image(const Vector3d& source, const Vector3d& p_entry,
                            const Vector3d& n_entry, const Vector3d& p_exit, double shift_factor) {
  // Orient the normal away from the source.
  Vector3d n = n_entry;
  if ((source - p_entry).dot(n) > 0) n = -n;
  return source + n * ((p_exit - p_entry).dot(n) * shift_factor);
}

double refraction_shift_factor(double mu_r, double eps_r) {
  return 1 - 0.70710678 / std::sqrt(mu_r * eps_r - 0.5);
}

bool reconstruct_path(InteractionStack& stack, const Vector3d& r) {
  return trace_back(
      stack, r,
      [&](int32_t i, const Vector3d** after, const Vector3d** before) {
        const Interaction& rec = stack.records[static_cast<size_t>(i)];
        *after = &rec.tx_image;
        *before = &rec.tx_image2;
      },
      [&](int32_t i, const Vector3d& r0, const Vector3d& r1, const Vector3d& next_r0) {
        Interaction& rec = stack.records[static_cast<size_t>(i)];
        rec.r0 = r0;
        if (rec.type == kInteractionTransmission) rec.r1 = r1;
        rec.next_r0 = next_r0;
      });
}

bool reflect_at(PathState& st, const MediumTable& tables, const Vector3d& q, Vector3d n, int32_t m1,
                int32_t m2, double layer_thickness) {
  const Vector3d v = q - st.source;
  const double h = v.length();
  if (h < kMinSegment) return false;
  const Vector3d k = v / h;
  double cos_i = -k.dot(n);
  if (cos_i < 0) {
    n = -n;
    std::swap(m1, m2);
    cos_i = -cos_i;
  }
  if (m1 == kConductorMedium) return false;
  FresnelCoefficients c;
  if (m2 == kConductorMedium) {
    c = fresnel_conductor();
  } else if (layer_thickness > 0 && m1 == 0) {
    // A wall of this thickness seen from the air: its front face and everything the back
    // face sends back through it.
    const SlabCoefficients layer = slab(tables.index(m2), cos_i, tables.beta[0] * layer_thickness);
    c.gamma_s = layer.r_s;
    c.gamma_p = layer.r_p;
  } else {
    c = fresnel(tables.index(m1), tables.index(m2), cos_i, FresnelParts::kReflection);
  }
  const Vector3d s = basis_for(st, k, n);
  st.polarisation = reflect_field(st.polarisation, k, n, s, c.gamma_s, c.gamma_p);
  const double factor = normalise(st.polarisation);
  st.material = m1;
  advance(st, tables, q, h, factor);
  return true;
}

namespace {

// The wave's way into a slab at the record's entry point: the leg from the path's last point and
// its direction, the entry face's normal turned against the wave with the incidence cosine, and
// the medium beyond the face (the wave enters it from the one it is in, whichever way the
// record's normal points).
struct SlabEntry {
  double h = 0;
  Vector3d k;
  Vector3d n;
  double cos_i = 0;
  int32_t m2 = 0;
};

// False when the leg is too short or the slab conducts.
bool enter_slab(const PathState& st, const Interaction& rec, SlabEntry* e) {
  const Vector3d v = rec.r0 - st.source;
  e->h = v.length();
  if (e->h < kMinSegment) return false;
  e->k = v / e->h;
  e->n = rec.n;
  e->cos_i = -e->k.dot(e->n);
  if (e->cos_i < 0) {
    e->n = -e->n;
    e->cos_i = -e->cos_i;
  }
  if (rec.m1 == kConductorMedium || rec.m2 == kConductorMedium) return false;
  e->m2 = rec.m2 != st.material ? rec.m2 : rec.m1;
  return true;
}

// Through the slab by its two interfaces, entered as `e` says.
bool transmit_entered(PathState& st, const MediumTable& tables, const Interaction& rec,
                      const SlabEntry& e) {
  const Vector3d& k = e.k;
  const Vector3d& n = e.n;
  const double h = e.h;
  const double cos_i = e.cos_i;
  const int32_t m1 = st.material;
  const int32_t m2 = e.m2;
  const Complex n1 = tables.index(m1), n2 = tables.index(m2);
  const FresnelCoefficients in = fresnel(n1, n2, cos_i, FresnelParts::kTransmission);
  if (in.total_reflection) return false;

  const Vector3d inner = rec.r1 - rec.r0;
  const double h_in = inner.length();
  const Vector3d k_in = h_in >= kMinSegment ? inner / h_in : k;
  if (k_in.dot(n) > 0) return false;  // must go on into the slab
  const Vector3d out = rec.next_r0 - rec.r1;
  const double h_out = out.length();
  const Vector3d k_out = h_out >= kMinSegment ? out / h_out : k_in;
  if (k_out.dot(n) > 0) return false;

  const Vector3d s = basis_for(st, k, n);
  st.polarisation = transmit_field(st.polarisation, k, k_in, s, in.t_s, in.t_p);
  double factor = normalise(st.polarisation);
  advance(st, tables, rec.r0, h, factor);
  st.material = m2;

  // Out of the slab at r1: the inner angle is the refraction angle of the
  // entry face, the outer one the incidence angle there.
  const FresnelCoefficients exit =
      fresnel_with_cosines(n2, n1, in.cos_t, Complex(cos_i), FresnelParts::kTransmission);
  st.polarisation = transmit_field(st.polarisation, k_in, k_out, s, exit.t_s, exit.t_p);
  factor = normalise(st.polarisation);
  advance(st, tables, rec.r1, h_in, factor);
  st.material = m1;
  return true;
}

}  // namespace

bool transmit_through(PathState& st, const MediumTable& tables, const Interaction& rec) {
  SlabEntry e;
  return enter_slab(st, rec, &e) && transmit_entered(st, tables, rec, e);
}

bool transmit_through_layer(PathState& st, const MediumTable& tables, const Interaction& rec) {
  SlabEntry e;
  if (!enter_slab(st, rec, &e)) return false;
  if (st.material != 0 || e.m2 <= 0) return transmit_entered(st, tables, rec, e);
  const Vector3d& k = e.k;
  const Vector3d& n = e.n;
  const double h = e.h;
  const double cos_i = e.cos_i;
  const int32_t m2 = e.m2;

  const Vector3d inner = rec.r1 - rec.r0;
  const double h_in = inner.length();
  const Vector3d out = rec.next_r0 - rec.r1;
  const double h_out = out.length();
  const Vector3d k_out = h_out >= kMinSegment ? out / h_out : k;
  if (k_out.dot(n) > 0) return false;
  // The layer's thickness along its normal, and how far along the faces the ray leaves from
  // where it entered: the incident wave's phase there is k0 sin_i times that offset further on.
  const double thickness = std::fabs(inner.dot(n));
  const double offset = (inner - n * inner.dot(n)).length();
  const double k0 = tables.beta[0];
  const SlabCoefficients layer = slab(tables.index(m2), cos_i, k0 * thickness);
  const double sin_i = std::sqrt(std::max(0.0, 1 - cos_i * cos_i));
  const Complex along = std::polar(1.0, k0 * sin_i * offset);

  const Vector3d s = basis_for(st, k, n);
  advance(st, tables, rec.r0, h, 1);
  st.polarisation =
      transmit_field(st.polarisation, k, k_out, s, layer.t_s * along, layer.t_p * along);
  const double factor = normalise(st.polarisation);
  // Through the layer: its distance counts for the spreading, its phase and absorption are
  // in the coefficients.
  st.attenuation *= factor;
  st.distance += h_in;
  st.source = rec.r1;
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
  const double g_r = dipole_pattern(a.rx_gain_axis, -u);
  double w = 1;
  if (!a.any_isotropic) {
    w = dipole_polarisation(a.tx_axis, u).dot(dipole_polarisation(a.rx_axis, -u));
  }
  const double k = ctx.tables.beta[0];
  return std::polar(w * g_t * g_r / d, k * d);
}

namespace {

// Walks the wave through the interactions of `stack` (reconstructed between
// `from` and `to`): `start(first)` sets up the state at `from` once the first
// point the path goes to is known. False when the path is dropped.
template <typename Start>
bool walk(const PathContext& ctx, const InteractionStack& stack, const Vector3d& from,
          const Vector3d& to, Start&& start, PathState& st) {
  const int32_t count = stack.size();
  // Transmitted paths follow the exact refracted rays through their slabs.
  // Kept between calls: clearing it costs more than a short path's work.
  thread_local PathPoints exact[kMaxInteractions];
  bool refracted = false;
  for (int32_t i = 0; i < count && !refracted; ++i) {
    refracted = stack.records[static_cast<size_t>(i)].type == kInteractionTransmission;
  }
  if (refracted) refract_exactly(stack, ctx.tables, from, to, exact);
  start(count == 0 ? to : refracted ? exact[0].r0 : stack.records[0].r0);

  Interaction along;
  for (int32_t i = 0; i < count; ++i) {
    const Interaction* record = &stack.records[static_cast<size_t>(i)];
    if (refracted) {
      along = *record;
      along.r0 = exact[i].r0;
      along.r1 = exact[i].r1;
      along.next_r0 = exact[i].next_r0;
      record = &along;
    }
    const Interaction& rec = *record;
    const bool ok = rec.type == kInteractionReflection
                        ? reflect_at(st, ctx.tables, rec.r0, rec.n, rec.m1, rec.m2,
                                     ctx.layered ? rec.thickness : 0)
                        : (ctx.layered ? transmit_through_layer(st, ctx.tables, rec)
                                       : transmit_through(st, ctx.tables, rec));
    if (!ok) return false;
    if (ctx.max_d_to_a * st.attenuation <= st.distance) return false;
  }
  return true;
}

}  // namespace

double start_at_transmitter(const AntennaPair& a, const Vector3d& first, PathState& st) {
  const Vector3d u0 = (first - a.tx).normalized();
  st.source = a.tx;
  Vector3d p_t = dipole_polarisation(a.tx_axis, u0);
  if (p_t.dot(p_t) == 0 && a.tx_gain_axis.dot(a.tx_gain_axis) == 0) {
    // An isotropic transmitter radiates along its axis too: any polarisation
    // across the ray.
    Vector3d none;
    p_t = incidence_basis(u0, u0, &none);
  }
  st.polarisation = ComplexVector3(p_t);
  return dipole_pattern(a.tx_gain_axis, u0);
}

bool walk_interactions(const PathContext& ctx, const InteractionStack& stack, const Vector3d& to,
                       PathState& st, const std::function<void(const Vector3d& first)>& start) {
  const Vector3d from = st.source;
  return walk(ctx, stack, from, to, start, st);
}

Complex image_field(const PathContext& ctx, const InteractionStack& stack, const Vector3d& r) {
  const AntennaPair& a = ctx.antennas;
  PathState st;
  double g_t = 0;
  const auto start = [&](const Vector3d& first) { g_t = start_at_transmitter(a, first, st); };
  if (!walk(ctx, stack, a.tx, r, start, st)) return 0;

  const Vector3d v = r - st.source;
  const double h = v.length();
  if (h < kMinSegment || st.material == kConductorMedium) return 0;
  const Vector3d u = v / h;
  const double g_r = dipole_pattern(a.rx_gain_axis, -u);
  Complex w = 1;
  if (!a.any_isotropic) w = st.polarisation.dot(dipole_polarisation(a.rx_axis, -u));
  const auto m = static_cast<size_t>(st.material);
  const double total = st.distance + h;
  const double phase = st.phase + h * ctx.tables.beta[m];
  const double amplitude = st.attenuation * std::exp(-ctx.tables.alpha[m] * h);
  return amplitude * g_t * g_r * w * std::polar(1.0 / total, phase);
}

}  // namespace korvane

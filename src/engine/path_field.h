// The field code every tracer shares (the image method, the ray launcher):
// the interaction stack of mirrored and shifted transmitter images, the
// reconstruction of the path that reaches a receiver point through them, and
// the field it carries there (dipole patterns, polarisation, Fresnel
// coefficients, phase and absorption), next to the line-of-sight field. The
// medium table is the catalogue's (model/materials.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "engine/polarisation.h"
#include "model/geometry.h"
#include "model/materials.h"
#include "model/settings.h"

namespace korvane {

// A medium whose phase constant exceeds this counts as a conductor.
inline constexpr double kConductorBeta = 1000;
// Table index of a conductor in an interaction record.
inline constexpr int32_t kConductorMedium = -1;

// The two antennas as the field computation sees them.
struct AntennaPair {
  Vector3d tx;                          // transmitter position
  Vector3d tx_axis, rx_axis;            // dipole axes (also defined for isotropic antennas)
  Vector3d tx_gain_axis, rx_gain_axis;  // the axes, or zero for an isotropic antenna
  bool any_isotropic = false;

  // From the calculation settings: axes turned by the orientations.
  static AntennaPair from_settings(const CalcSettings& s);
};

enum : int32_t { kInteractionReflection = 0, kInteractionTransmission = 1 };

// One interaction of the current path, pushed when the recursion descends
// through a surface.
struct Interaction {
  int32_t type = kInteractionReflection;
  Vector3d tx_image;       // source image after the interaction
  Vector3d tx_image2;      // source image before it
  Vector3d p0, p1;         // point on the entry plane; on the exit plane (transmission)
  Vector3d n;              // unit plane normal
  int32_t m1 = 0, m2 = 0;  // table indices of the two sides, -1 for a conductor
  double eta = 1;          // n(free space) / n(material)
  // A reflection on a major face of a wall: the wall's thickness (a layered wall reflects
  // with its multiple internal reflections); 0 for any other surface.
  double thickness = 0;
  Vector3d r0, r1, next_r0;  // reconstructed entry point, exit point, next point
};

inline constexpr int32_t kMaxInteractions = 30;

struct InteractionStack {
  std::array<Interaction, kMaxInteractions> records{};
  int32_t index = -1;  // top record, -1 when empty

  int32_t size() const { return index + 1; }
  bool push(const Interaction& r);  // false when full
  void pop() {
    if (index >= 0) --index;
  }
  Interaction& top() { return records[static_cast<size_t>(index)]; }
};

// Mirror image of point x in the plane through p with unit normal n.
Vector3d mirror_point(const Vector3d& x, const Vector3d& p, const Vector3d& n);

// Image of a source seen through a slab: shifted along the entry normal
// (oriented away from the source) by the slab thickness times `shift_factor`,
// which places the image where a ray at 45 degrees appears to come from.
Vector3d transmission_image(const Vector3d& source, const Vector3d& p_entry,
                            const Vector3d& n_entry, const Vector3d& p_exit, double shift_factor);

// Shift factor of a material with relative permeability mu_r and permittivity
// eps_r: 1 - sqrt(1/2) / sqrt(mu_r eps_r - 1/2); 0 for free space.
double refraction_shift_factor(double mu_r, double eps_r);

// Rebuilds the path from receiver point r back through the stack: for the
// last record down to the first, the segment from its image to the current
// point must cross its plane (a transmission: both its planes) strictly
// inside; the crossings are stored in r0 (r1) and next_r0. Returns false when
// the path does not exist.
bool reconstruct_path(InteractionStack& stack, const Vector3d& r);

// State of the wave along one path.
struct PathState {
  Vector3d source;
  ComplexVector3 polarisation;  // unit length
  double phase = 0;             // radians
  double attenuation = 1;       // amplitude factor
  double distance = 0;          // metres travelled
  int32_t material = 0;         // medium the path is in
  Vector3d basis;               // last s basis vector (zero before the first interface)
  bool has_basis = false;
};

struct PathContext {
  AntennaPair antennas;
  MediumTable tables;
  double max_d_to_a = 0;  // paths with max_d_to_a * attenuation <= distance are dropped
  // Walls as layers: a transmission through a slab and a reflection on a wall's major face
  // use the slab's coefficients (multiple internal reflections included) instead of one
  // interface at each face.
  bool layered = false;
};

// Reflection at q on the plane with unit normal n between media m1 (the side
// of the incoming wave, unless the normal says otherwise) and m2. Returns
// false when the path is dropped (degenerate segment, incident side a
// conductor).
bool reflect_at(PathState& st, const MediumTable& tables, const Vector3d& q, Vector3d n, int32_t m1,
                int32_t m2, double layer_thickness = 0);

// Transmission through the slab of a transmission record whose r0, r1 and
// next_r0 are reconstructed: into the medium at r0 and out again at r1. The
// inner angle follows Snell's law from the entry face, so a slab with
// parallel faces passes the wave on as a slab does. Returns false when the
// path is dropped (conductor, degenerate or backward segment).
bool transmit_through(PathState& st, const MediumTable& tables, const Interaction& rec);
// The same through the slab as one layer: the slab's transmission coefficients for its
// thickness and the angle at r0 take the place of the two faces and the absorption inside.
bool transmit_through_layer(PathState& st, const MediumTable& tables, const Interaction& rec);

// Field at grid point r from the path held by the stack (records 0 .. size-1,
// already reconstructed for r). Zero when the path is dropped. A path through
// slabs is evaluated along the exact refracted rays (Snell's law at each
// slab's angle of incidence), found from the reconstructed one; the views'
// fixed shift, exact at 45 degrees only, just decides which points see it.
Complex image_field(const PathContext& ctx, const InteractionStack& stack, const Vector3d& r);

// Sets `st` at the transmitter with the polarisation it sends towards
// `first` and returns its amplitude pattern in that direction.
double start_at_transmitter(const AntennaPair& a, const Vector3d& first, PathState& st);

// Walks the wave in state `st` (set at its source) through the interactions
// of `stack`, reconstructed from st.source to `to`: reflections and
// transmissions as image_field does, along the exact refracted rays.
// `start(first)` is called first with the first point the path goes to, so
// that the caller can set the starting polarisation for that direction. On
// return `st` is at the last interaction point. False when the path is
// dropped.
bool walk_interactions(const PathContext& ctx, const InteractionStack& stack, const Vector3d& to,
                       PathState& st, const std::function<void(const Vector3d& first)>& start);

// Line-of-sight field at r: w g_t g_r exp(i k d) / d with k = beta[0].
// `at_transmitter` is set when r is within 1e-6 m of the transmitter; the
// field is then not defined and the caller saturates the point.
Complex los_field(const PathContext& ctx, const Vector3d& r, bool* at_transmitter);

}  // namespace korvane

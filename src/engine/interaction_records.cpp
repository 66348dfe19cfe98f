/*
 * Turns the wall surfaces a path meets into the interaction records that the path code works on.
 * Each record keeps the source it was given in tx_image2 and the mirrored or shifted one in
 * tx_image, with its normal facing the given source. Conductors are told apart first, since they
 * have no usable entry in the index table.
 */
#include "engine/interaction_records.h"

#include <cmath>

namespace korvane {

namespace {
constexpr uint32_t kNoFace = 0xffffff;
}

uint32_t exit_face(const VisSurfaces& surfaces, uint32_t i) {
  const auto& s = surfaces.surfaces;
  if (i >= s.size()) return kNoFace;
  const VisSurface& f = s[i];
  // The two major faces of a wall are neighbours in the list, side 0 first: face 4 with side 0
  // pairs with face 5 if both name the same wall.
  if (f.side == 0 && i + 1 < s.size() && s[i + 1].wall == f.wall) return i + 1;
  if (f.side == 1 && i >= 1 && s[i - 1].wall == f.wall) return i - 1;
  return kNoFace;
}

int32_t surface_medium(const VisSurfaces& surfaces, uint32_t surface) {
  return surfaces.walls[surfaces.surfaces[surface].wall].medium;
}

bool medium_is_conductor(const MediumTable& tables, int32_t medium) {
  // The sign is tested first, so a negative medium never indexes the table.
  return medium < 0 || tables.beta[static_cast<size_t>(medium)] > kConductorBeta;
}

double medium_shift_factor(const MediumTable& tables, int32_t medium) {
  if (medium <= 0) return 0;
  const double n = tables.n[static_cast<size_t>(medium)];
  // The root needs a positive q; n = 2 gives q = 3.5 and a factor of about 0.62.
  const double q = n * n - 0.5;
  return q > 0 ? 1 - 0.70710678 / std::sqrt(q) : 0;
}

Interaction reflection_record(const VisSurfaces& surfaces, const MediumTable& tables,
                              const Vector3d& source, uint32_t surface) {
  const VisSurface& f = surfaces.surfaces[surface];
  const int32_t medium = surface_medium(surfaces, surface);
  const bool conductor = medium_is_conductor(tables, medium);
  Interaction rec;
  rec.type = kInteractionReflection;
  rec.tx_image2 = source;
  rec.tx_image = mirror_point(source, f.point, f.normal);
  rec.p0 = f.point;
  // The air side (m1) is the side of the source.
  rec.n = (source - f.point).dot(f.normal) >= 0 ? f.normal : -f.normal;
  rec.m1 = 0;
  rec.m2 = conductor ? kConductorMedium : medium;
  rec.eta = conductor ? 0 : tables.n[0] / tables.n[static_cast<size_t>(medium)];
  if (f.side <= 1) rec.thickness = surfaces.walls[f.wall].thickness;
  return rec;
}

Interaction transmission_record(const VisSurfaces& surfaces, const MediumTable& tables,
                                const Vector3d& source, uint32_t entry, uint32_t exit) {
  const VisSurface& in = surfaces.surfaces[entry];
  const VisSurface& out = surfaces.surfaces[exit];
  const int32_t medium = surface_medium(surfaces, entry);
  Vector3d away = in.normal.normalized();
  if ((source - in.point).dot(away) > 0) away = -away;
  Interaction rec;
  rec.type = kInteractionTransmission;
  rec.tx_image2 = source;
  rec.tx_image = transmission_image(source, in.point, in.normal, out.point,
                                    medium_shift_factor(tables, medium));
  rec.p0 = in.point;
  rec.p1 = out.point;
  rec.n = -away;  // towards the source
  rec.m1 = 0;
  rec.m2 = medium;
  // The medium indexes the table directly here, so the entry face must not belong to a wall with a
  // negative medium.
  rec.eta = tables.n[0] / tables.n[static_cast<size_t>(medium)];
  return rec;
}

}  // namespace korvane

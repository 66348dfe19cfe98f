/*
 * Scores the sides and corners of a box against the eye position and turns the winning codes into
 * normals, corners, axes and directions by table lookup. The choosers take the current code and
 * return the next one, so the caller holds the state and nothing is kept here. Corner choice and
 * resize anchoring read the same corner table, so its row order fixes what an edge code means. In
 * the lookups an out-of-range side acts as side 5 and an out-of-range corner as corner 0.
 */
#include "ui/view_codes.h"

#include <cmath>

namespace korvane::ui {
namespace {

// Corner selectors (x, y, z in {0, 1}) of each side's four corners, edge codes 0..3.
constexpr int kCorners[kFaceCodes][4][3] = {
    {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}},  // 0: y = 0
    {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}},  // 1: x = X
    {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},  // 2: y = Y
    {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}},  // 3: x = 0
    {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}},  // 4: z = 0
    {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},  // 5: z = Z
};

int valid_face(int face) {
  return face >= 0 && face < kFaceCodes ? face : 5;
}

int valid_edge(int edge) {
  return edge >= 0 && edge < 4 ? edge : 0;
}

}  // namespace

Vector3d face_normal(int face) {
  switch (face) {
    case 0:
      return {0, -1, 0};
    case 1:
      return {1, 0, 0};
    case 2:
      return {0, 1, 0};
    case 3:
      return {-1, 0, 0};
    case 4:
      return {0, 0, -1};
    default:
      return {0, 0, 1};
  }
}

Vector3d face_corner(int face, int edge, const Vector3d& size) {
  // Each selector is 0 or 1, so it picks the low or high end of an axis: face 1, edge 0 is {1, 0,
  // 0}, which for size (4, 0.2, 2.5) gives (4, 0, 0).
  const int* c = kCorners[valid_face(face)][valid_edge(edge)];
  return {c[0] * size.x, c[1] * size.y, c[2] * size.z};
}

int choose_face(const Matrix4d& axes, const Vector3d& eye, const Vector3d& centre, int current) {
  const Vector3d view = eye - centre;
  const double length = view.length();
  // Written as a negated >= so that a NaN length also ends here, before the division.
  if (!(length >= 1e-6)) return 5;
  const Vector3d towards = view / length;
  double score[kFaceCodes];
  int best = 0;
  for (int f = 0; f < kFaceCodes; ++f) {
    // Normalising removes any scale in the axes, so the score is the cosine of the angle to the
    // eye and the margin means the same for each side.
    score[f] = axes.transform_vector(face_normal(f)).normalized().dot(towards);
    if (score[f] > score[best]) best = f;
  }
  if (current < 0 || current >= kFaceCodes) return best;
  // With the current side at 0.70, a best of 0.78 changes nothing, while 0.81 exceeds 0.80 and
  // switches.
  return score[best] > score[current] + kFaceMargin ? best : current;
}

int choose_edge(const Matrix4d& to_world, const Vector3d& size, int face, const Vector3d& eye,
                int current) {
  double distance[4];
  int best = 0;
  for (int e = 0; e < 4; ++e) {
    distance[e] = (to_world.transform_point(face_corner(face, e, size)) - eye).length();
    if (distance[e] < distance[best]) best = e;
  }
  // Without a valid current corner there is nothing to hold on to, so the nearest wins outright;
  // on a tie the lower code does.
  if (current < 0 || current > 3) return best;
  return distance[current] - distance[best] > kEdgeMargin ? best : current;
}

std::array<int, 2> face_axes(int face) {
  switch (valid_face(face)) {
    case 0:
    case 2:
      return {0, 2};
    case 1:
    case 3:
      return {1, 2};
    default:
      return {0, 1};
  }
}

int face_rotation_axis(int face) {
  switch (valid_face(face)) {
    case 0:
    case 2:
      return 1;
    case 1:
    case 3:
      return 0;
    default:
      return 2;
  }
}

bool face_rotation_reversed(int face) {
  // These are the sides whose outward normal points down its axis. An out-of-range code gives
  // false, the same answer as side 5.
  return face == 0 || face == 3 || face == 4;
}

bool keeps_far_corner(int face, int edge, int axis) {
  // The axis indexes the table unchecked and must be 0, 1 or 2.
  return kCorners[valid_face(face)][valid_edge(edge)][axis] == 0;
}

std::array<Vector3d, 4> move_directions(int world_face) {
  switch (valid_face(world_face)) {
    case 0:
    case 2:
      // Opposite directions sit two places apart in each of these lists.
      return {Vector3d{-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, -1}};
    case 1:
    case 3:
      return {Vector3d{0, 0, -1}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}};
    default:
      return {Vector3d{0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
  }
}

std::array<Vector3d, 4> query_directions(int world_face, bool opening) {
  const int face = valid_face(world_face);
  if (opening) {
    // From the bottom, the start, the end and the top in the front view; the sides across the
    // wall's thickness are always 0.
    switch (face) {
      case 0:
      case 2:
        return {Vector3d{0, 0, -1}, {-1, 0, 0}, {1, 0, 0}, {0, 0, 1}};
      case 1:
      case 3:
        return {Vector3d{0, -1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}};
      default:
        return {Vector3d{-1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {1, 0, 0}};
    }
  }
  // The sides of the face's rectangle: first axis low, second axis high, first high, second low.
  switch (face) {
    case 0:
    case 2:
      return {Vector3d{-1, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, -1}};
    case 1:
    case 3:
      return {Vector3d{0, -1, 0}, {0, 0, 1}, {0, 1, 0}, {0, 0, -1}};
    default:
      return {Vector3d{-1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, -1, 0}};
  }
}

std::array<double, 4> clearances_by_label(const std::array<double, 4>& query, int world_face,
                                          bool opening) {
  const auto labels = move_directions(world_face);
  const auto sides = query_directions(world_face, opening);
  std::array<double, 4> out = query;
  // Both lists hold the same four axis directions, so dot products are 1, 0 or -1 and each label
  // matches exactly one side. For an opening on face 0, query {1, 2, 3, 4} becomes {2, 4, 3, 1}.
  for (size_t k = 0; k < 4; ++k)
    for (size_t j = 0; j < 4; ++j)
      if (labels[k].dot(sides[j]) > 0.5) out[k] = query[j];
  return out;
}

}  // namespace korvane::ui

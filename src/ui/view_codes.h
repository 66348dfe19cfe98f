// The view-dependent codes of the selection: which side of the selected body faces the
// viewer (face code 0..5: the -y, +x, +y, -x, -z and +z sides of its local frame), which
// corner of that side is nearest to the eye (edge code 0..3), and the same side choice with the
// world axes (world face code), which decides the directions of moving. Both choices hold on
// to the current code until another one is clearly better, so the gizmo does not flicker.
// The tables of sides, corners, axes and move directions live here too.
#pragma once

#include <array>

#include "model/geometry.h"

namespace korvane::ui {

constexpr int kFaceCodes = 6;
constexpr double kFaceMargin = 0.1;
constexpr double kEdgeMargin = 0.0001;

struct ViewCodes {
  int face = 5;
  int world_face = 5;
  int edge = 0;
  bool operator==(const ViewCodes&) const = default;
};

// Outward unit normal of a side in the body's local axes.
Vector3d face_normal(int face);

// The corner of side `face` named by `edge`, in local coordinates of a body spanning
// [0, size.x] x [0, size.y] x [0, size.z]. This is also the reference corner of a resize:
// the side of the body through it is the one that moves.
Vector3d face_corner(int face, int edge, const Vector3d& size);

// The side whose outward normal (the columns of `axes`' linear part, normalised) points best
// towards the eye as seen from `centre`; stays `current` unless another side is better by more
// than kFaceMargin. 5 when eye and centre are closer than 1e-6.
int choose_face(const Matrix4d& axes, const Vector3d& eye, const Vector3d& centre, int current);

// The corner of side `face` nearest to the eye, with `to_world` carrying local points of the
// body of `size` to the world; stays `current` unless another is nearer by more than
// kEdgeMargin.
int choose_edge(const Matrix4d& to_world, const Vector3d& size, int face, const Vector3d& eye,
                int current);

// The first and second in-plane axes of a side (0 x, 1 y, 2 z): sides 0 and 2 x and z, 1 and 3
// y and z, 4 and 5 x and y.
std::array<int, 2> face_axes(int face);

// The axis about which a rotation in the side's plane turns (0 and 2: y, 1 and 3: x, 4 and 5:
// z) and whether its sense is reversed (sides 0, 3 and 4) so that the arrows turn the body the
// way they point on the screen.
int face_rotation_axis(int face);
bool face_rotation_reversed(int face);

// Whether a resize along `axis` keeps the far corner, given the reference corner of `face`
// and `edge`: true when the corner sits at the low end (0) of that axis.
bool keeps_far_corner(int face, int edge, int axis);

// Unit directions of the four clearance labels of a world face code.
std::array<Vector3d, 4> move_directions(int world_face);

// The directions in which the clearance query measures its four results: an object's
// (Scene::clearance) or an opening's (Hole::opening_clearance, in its wall's axes).
std::array<Vector3d, 4> query_directions(int world_face, bool opening);
// The query's four results in label order: number k becomes the free distance measured along
// move_directions(world_face)[k], the direction its line is drawn in and the object moves in.
// (The query takes the sides of the face in its own turn, which differs from the labels' turn
// on every face but the front and back of an object.)
std::array<double, 4> clearances_by_label(const std::array<double, 4>& query, int world_face,
                                          bool opening);

}  // namespace korvane::ui

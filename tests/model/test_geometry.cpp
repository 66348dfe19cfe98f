/*
 * Checks the conventions of Matrix4d that other code relies on: column-major storage, translation
 * applied to points but not to vectors, right-handed rotation and the order of factors in an
 * object transform.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "model/geometry.h"

namespace korvane {
namespace {

constexpr double kPi = std::numbers::pi;

void expect_matrix_near(const Matrix4d& a, const Matrix4d& b) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], 1e-12) << "element " << i;
}

TEST(Geometry, ColumnMajorTranslation) {
  const Matrix4d t = Matrix4d::translation({1, 2, 3});
  EXPECT_EQ(t.m[12], 1);
  EXPECT_EQ(t.m[13], 2);
  EXPECT_EQ(t.m[14], 3);
  EXPECT_EQ(t.transform_point({1, 1, 1}), (Vector3d{2, 3, 4}));
  EXPECT_EQ(t.transform_vector({1, 1, 1}), (Vector3d{1, 1, 1}));
}

TEST(Geometry, AxisAngleElement) {
  // Row 1, column 0 is x*y*(1-c) + z*s.
  const Vector3d a = Vector3d{1, 2, 3}.normalized();
  const double th = 0.7;
  const Matrix4d r = Matrix4d::rotation(th, {1, 2, 3});
  EXPECT_NEAR(r.at(1, 0), a.x * a.y * (1 - std::cos(th)) + a.z * std::sin(th), 1e-15);
  // Right-handed: +90 degrees about z turns x into y.
  const Vector3d v = Matrix4d::rotation(kPi / 2, {0, 0, 1}).transform_point({1, 0, 0});
  EXPECT_NEAR(v.x, 0, 1e-15);
  EXPECT_NEAR(v.y, 1, 1e-15);
}

TEST(Geometry, EulerExtractionRoundTripsIntoZeroToTwoPi) {
  // The negative angles must come back with a full turn added. Matrices are compared instead of
  // angles, because different angle triples can describe the same rotation.
  const Vector3d cases[] = {
      {0.1, 0.2, 0.3}, {1.0, -0.5, 2.0}, {kPi / 2 - 0.01, 0.3, -1.2}, {0, 0, 3.0}, {5.9, 0.0, 0.0}};
  for (const Vector3d& angles : cases) {
    const Matrix4d r = Matrix4d::rotation_xyz(angles);
    const Vector3d e = r.euler_angles();
    for (int i = 0; i < 3; ++i) {
      EXPECT_GE(e[i], 0);
      EXPECT_LT(e[i], 2 * kPi);
    }
    expect_matrix_near(Matrix4d::rotation_xyz(e), r);
  }
}

TEST(Geometry, ObjectTransformIsTranslationTimesRotation) {
  // The rotation acts first: (1, 0, 0) turns into (0, 1, 0) and then moves to (5, 1, 0). The
  // opposite order would give (0, 6, 0).
  const Matrix4d m = Matrix4d::object_transform({5, 0, 0}, {0, 0, kPi / 2});
  const Vector3d p = m.transform_point({1, 0, 0});
  EXPECT_NEAR(p.x, 5, 1e-12);
  EXPECT_NEAR(p.y, 1, 1e-12);
}

}  // namespace
}  // namespace korvane

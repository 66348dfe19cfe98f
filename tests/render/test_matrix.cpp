/*
 * Checks the renderer's 4x4 float matrices against values worked out by hand, from storage order
 * and products to the projection, view and normal matrices. Expected matrices are written row by
 * row and read through at(row, column), while the raw m[] array is used where the column-major
 * order itself is the point. Each test builds its own inputs, so the tests share no state and can
 * run in any order.
 */
#include "render/matrix.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace korvane::render;

// rows[r][c] is in reading order, so a literal looks like the matrix on paper although the storage
// runs down the columns. EXPECT_NEAR carries on after a mismatch, so one run lists all wrong
// elements.
void expect_matrix(const Matrix4f& m, const float (&rows)[4][4], float tolerance = 1e-5f) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      EXPECT_NEAR(m.at(r, c), rows[r][c], tolerance) << "row " << r << " column " << c;
    }
  }
}

TEST(Matrix4f, ConstructorsAndColumnMajorLayout) {
  const Matrix4f identity;
  expect_matrix(identity, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}});
  // A single number goes onto the diagonal and the rest stays zero, whether it comes as a double
  // or an int. Matrix4f(0.0f), used below as a blank matrix, is therefore all zeros.
  expect_matrix(Matrix4f(2.5),
                {{2.5f, 0, 0, 0}, {0, 2.5f, 0, 0}, {0, 0, 2.5f, 0}, {0, 0, 0, 2.5f}});
  expect_matrix(Matrix4f(3), {{3, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 3, 0}, {0, 0, 0, 3}});
  Matrix4f m(0.0f);
  m.at(1, 3) = 7.0f;  // row 1, column 3
  // The index is column * 4 + row, here 3 * 4 + 1 = 13; a row-major store would have put the value
  // at 1 * 4 + 3 = 7.
  EXPECT_EQ(m.m[13], 7.0f);
}

TEST(Matrix4f, NarrowsDoublesElementByElement) {
  double d[16];
  for (int i = 0; i < 16; ++i) d[i] = 0.1 * i + 1e-12;
  const Matrix4f f = matrix4f_from_doubles(d);
  // Exact equality is meant: each element must be the very float that static_cast gives, at the
  // same index.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(f.m[i], static_cast<float>(d[i]));
  korvane::Matrix4d model;
  for (int i = 0; i < 16; ++i) model.m[static_cast<size_t>(i)] = d[i] * 3;
  const Matrix4f g(model);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(g.m[i], static_cast<float>(d[i] * 3));
}

TEST(Matrix4f, MultiplyIsTheOrdinaryProduct) {
  Matrix4f a(0.0f);
  Matrix4f b(0.0f);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      a.at(r, c) = static_cast<float>(r * 4 + c + 1);  // 1..16 row by row
      b.at(r, c) = static_cast<float>((r == c) ? 2 : (c == 3 ? r + 1 : 0));
    }
  }
  // b = 2I with (1,2,3) in the last column above the diagonal 2: b = [[2,0,0,1],[0,2,0,2],
  // [0,0,2,3],[0,0,0,2]]. Hand-computed a*b:
  expect_matrix(multiply(a, b), {{2, 4, 6, 1 + 4 + 9 + 8},
                                 {10, 12, 14, 5 + 12 + 21 + 16},
                                 {18, 20, 22, 9 + 20 + 33 + 24},
                                 {26, 28, 30, 13 + 28 + 45 + 32}});
  // Row 0 of a is (1, 2, 3, 4), so x = 1*1 + 3*(-1) + 4*2 = 6. The w of 2 shows that the last
  // column is weighted by w and not simply added.
  const Vector4f v = multiply_vector(a, {1, 0, -1, 2});
  EXPECT_FLOAT_EQ(v.x, 1 - 3 + 8);
  EXPECT_FLOAT_EQ(v.y, 5 - 7 + 16);
  EXPECT_FLOAT_EQ(v.z, 9 - 11 + 24);
  EXPECT_FLOAT_EQ(v.w, 13 - 15 + 32);
}

TEST(Matrix4f, TranslateAndScaleMultiplyOnTheRight) {
  Matrix4f m(0.0f);
  for (int i = 0; i < 16; ++i) m.m[i] = static_cast<float>(i + 1);
  // m * T changes column 3 alone, which is why elements 0 to 11 are compared for exact equality
  // below. T * m would instead add multiples of row 3 to the other rows.
  const Matrix4f t = translate(m, {1, 2, 3});
  // Column 3 = m0*1 + m1*2 + m2*3 + m3; columns as stored: m0 = (1,2,3,4), m1 = (5,6,7,8), ...
  EXPECT_FLOAT_EQ(t.m[12], 1 + 10 + 27 + 13);
  EXPECT_FLOAT_EQ(t.m[13], 2 + 12 + 30 + 14);
  EXPECT_FLOAT_EQ(t.m[14], 3 + 14 + 33 + 15);
  EXPECT_FLOAT_EQ(t.m[15], 4 + 16 + 36 + 16);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(t.m[i], m.m[i]);
  // m * S scales whole columns, by 2, 3 and 4, and leaves column 3 as it was; S * m would scale
  // rows.
  const Matrix4f s = scale(m, {2, 3, 4});
  for (int r = 0; r < 4; ++r) {
    EXPECT_FLOAT_EQ(s.m[r], m.m[r] * 2);
    EXPECT_FLOAT_EQ(s.m[4 + r], m.m[4 + r] * 3);
    EXPECT_FLOAT_EQ(s.m[8 + r], m.m[8 + r] * 4);
    EXPECT_FLOAT_EQ(s.m[12 + r], m.m[12 + r]);
  }
  const Vector4f p = multiply_vector(translate(Matrix4f(), {1, 2, 3}), {1, 1, 1, 1});
  EXPECT_FLOAT_EQ(p.x, 2);
  EXPECT_FLOAT_EQ(p.y, 3);
  EXPECT_FLOAT_EQ(p.z, 4);
}

TEST(Matrix4f, Perspective) {
  // fovy 90 degrees: t = 1; aspect 2, near 1, far 3.
  expect_matrix(perspective(static_cast<float>(M_PI / 2), 2.0f, 1.0f, 3.0f),
                {{0.5f, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -2, -3}, {0, 0, -1, 0}});
}

TEST(Matrix4f, Ortho) {
  expect_matrix(ortho(0, 4, 0, 2, -1, 1),
                {{0.5f, 0, 0, -1}, {0, 1, 0, -1}, {0, 0, -1, 0}, {0, 0, 0, 1}});
  // Near 1 and far 3 give a z scale of -2 / (3 - 1) = -1 and an offset of -(3 + 1) / (3 - 1) = -2,
  // so z = -1 lands on -1 and z = -3 on +1.
  expect_matrix(ortho(-1, 1, -1, 1, 1, 3),
                {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, -2}, {0, 0, 0, 1}});
}

TEST(Matrix4f, LookAt) {
  // Eye at (0,0,5) looking at the origin, y up: a pure translation by -5 along z.
  expect_matrix(look_at({0, 0, 5}, {0, 0, 0}, {0, 1, 0}),
                {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, -5}, {0, 0, 0, 1}});
  // Eye at (1,2,3) looking along +x with z up: s = (0,-1,0), u = (0,0,1), f = (1,0,0).
  expect_matrix(look_at({1, 2, 3}, {5, 2, 3}, {0, 0, 2}),
                {{0, -1, 0, 2}, {0, 0, 1, -3}, {-1, 0, 0, 1}, {0, 0, 0, 1}});
  // The eye maps to the origin and the centre onto the negative z axis.
  const Matrix4f v = look_at({1, 2, 3}, {5, 2, 3}, {0, 0, 1});
  const Vector4f c = multiply_vector(v, {5, 2, 3, 1});
  EXPECT_NEAR(c.x, 0, 1e-6);
  EXPECT_NEAR(c.y, 0, 1e-6);
  EXPECT_NEAR(c.z, -4, 1e-6);
}

TEST(Matrix4f, NormalMatrixNormalisesColumnsWithoutInverting) {
  const Matrix4f mv = scale(translate(Matrix4f(), {7, 8, 9}), {2, 4, 0.5f});
  const Matrix3f n = normal_matrix(mv);
  const float expected[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(n.at(r, c), expected[r][c], 1e-6);
  }
  // The shear tells two kinds of normal matrix apart: dividing column 1 by its length gives
  // (0.707, 0.707, 0), while the inverse transpose would give (0, 1, 0).
  Matrix4f skew(1.0f);
  skew.at(0, 1) = 1.0f;  // column 1 = (1, 1, 0)
  const Matrix3f k = normal_matrix(skew);
  EXPECT_NEAR(k.at(0, 1), 1.0f / std::sqrt(2.0f), 1e-6);
  EXPECT_NEAR(k.at(1, 1), 1.0f / std::sqrt(2.0f), 1e-6);
  EXPECT_NEAR(k.at(0, 0), 1.0f, 1e-6);
}

TEST(Vector4f, AbsoluteValue) {
  const Vector4f a = abs(Vector4f{-1.5f, 2, -0.0f, -4});
  EXPECT_EQ(a.x, 1.5f);
  EXPECT_EQ(a.y, 2.0f);
  EXPECT_EQ(a.z, 0.0f);
  EXPECT_EQ(a.w, 4.0f);
}

}  // namespace

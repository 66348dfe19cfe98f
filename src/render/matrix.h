#pragma once

#include "model/geometry.h"

namespace korvane::render {

struct Vector3f {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

struct Vector4f {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 0.0f;
};

// 4x4 single-precision matrix, column-major: the element of row r, column c is m[4 * c + r].
// Uploaded with glUniformMatrix4fv(location, 1, GL_FALSE, m).
struct Matrix4f {
  float m[16];

  // The identity.
  Matrix4f() : Matrix4f(1.0f) {}
  // A diagonal matrix with s in all four diagonal places.
  explicit Matrix4f(float s);
  explicit Matrix4f(double s) : Matrix4f(static_cast<float>(s)) {}
  explicit Matrix4f(int s) : Matrix4f(static_cast<float>(s)) {}
  // Each of the 16 doubles narrowed to float, same order.
  explicit Matrix4f(const Matrix4d& d);

  float& at(int row, int column) { return m[4 * column + row]; }
  float at(int row, int column) const { return m[4 * column + row]; }
  const float* data() const { return m; }
};

// 3x3 matrix, column-major; used only for the normal matrix (glUniformMatrix3fv).
struct Matrix3f {
  float m[9];

  float at(int row, int column) const { return m[3 * column + row]; }
  const float* data() const { return m; }
};

// Narrows a column-major 4x4 double matrix element by element (the model's Matrix4d).
Matrix4f matrix4f_from_doubles(const double* column_major);

// a * b.
Matrix4f multiply(const Matrix4f& a, const Matrix4f& b);
// m * v.
Vector4f multiply_vector(const Matrix4f& m, const Vector4f& v);
// m * T(v).
Matrix4f translate(const Matrix4f& m, const Vector3f& v);
// m * S(v).
Matrix4f scale(const Matrix4f& m, const Vector3f& v);
// fovy in radians.
Matrix4f perspective(float fovy, float aspect, float near_plane, float far_plane);
Matrix4f ortho(float left, float right, float bottom, float top, float near_plane, float far_plane);
Matrix4f look_at(const Vector3f& eye, const Vector3f& center, const Vector3f& up);
// The upper-left 3x3 of a model-view matrix with each column scaled to unit length.
Matrix3f normal_matrix(const Matrix4f& model_view);
// The inverse of m (computed in double precision); false for a singular matrix.
bool invert(const Matrix4f& m, Matrix4f& inverse);
// Component-wise absolute value.
Vector4f abs(const Vector4f& v);

}  // namespace korvane::render

/*
 * Does the float matrix arithmetic for the renderer: products, projections, the view matrix, the
 * normal matrix and the inverse. Nothing here keeps state; results come back by value, except that
 * invert writes through its second argument. Translation sits in m[12] to m[14], and translate and
 * scale multiply on the right, so the transform added last acts on a vertex first.
 */
#include "render/matrix.h"

#include <cmath>
#include <utility>

namespace korvane::render {
namespace {

Vector3f subtract(const Vector3f& a, const Vector3f& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Vector3f cross(const Vector3f& a, const Vector3f& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float dot(const Vector3f& a, const Vector3f& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}

// A zero vector comes back unchanged, which avoids a division by zero; look_at passes one when eye
// equals center.
Vector3f normalize(const Vector3f& v) {
  const float length = std::sqrt(dot(v, v));
  if (length == 0.0f) return v;
  return {v.x / length, v.y / length, v.z / length};
}

}  // namespace

Matrix4f::Matrix4f(float s) : m{} {
  m[0] = s;
  m[5] = s;
  m[10] = s;
  m[15] = s;
}

Matrix4f::Matrix4f(const Matrix4d& d) : m{} {
  for (int i = 0; i < 16; ++i) m[i] = static_cast<float>(d.m[static_cast<size_t>(i)]);
}

Matrix4f matrix4f_from_doubles(const double* column_major) {
  Matrix4f r;
  for (int i = 0; i < 16; ++i) r.m[i] = static_cast<float>(column_major[i]);
  return r;
}

Matrix4f multiply(const Matrix4f& a, const Matrix4f& b) {
  Matrix4f r(0.0f);
  for (int c = 0; c < 4; ++c) {
    for (int row = 0; row < 4; ++row) {
      float sum = 0.0f;
      // Row of a times column of b. For c = 3 and row = 0 this adds a.m[0] * b.m[12], a.m[4] *
      // b.m[13], a.m[8] * b.m[14] and a.m[12] * b.m[15].
      for (int k = 0; k < 4; ++k) sum += a.m[4 * k + row] * b.m[4 * c + k];
      r.m[4 * c + row] = sum;
    }
  }
  return r;
}

Vector4f multiply_vector(const Matrix4f& m, const Vector4f& v) {
  const float in[4] = {v.x, v.y, v.z, v.w};
  float out[4];
  for (int row = 0; row < 4; ++row) {
    out[row] =
        m.m[row] * in[0] + m.m[4 + row] * in[1] + m.m[8 + row] * in[2] + m.m[12 + row] * in[3];
  }
  return {out[0], out[1], out[2], out[3]};
}

Matrix4f translate(const Matrix4f& m, const Vector3f& v) {
  Matrix4f r = m;
  for (int row = 0; row < 4; ++row) {
    // Only the last column of the product differs from m, so the full multiply is not needed. If m
    // scales by 2, a v.x of 1 moves the result by 2.
    r.m[12 + row] = m.m[row] * v.x + m.m[4 + row] * v.y + m.m[8 + row] * v.z + m.m[12 + row];
  }
  return r;
}

Matrix4f scale(const Matrix4f& m, const Vector3f& v) {
  Matrix4f r = m;
  for (int row = 0; row < 4; ++row) {
    r.m[row] *= v.x;
    r.m[4 + row] *= v.y;
    r.m[8 + row] *= v.z;
  }
  return r;
}

// The planes must differ and aspect must not be 0. With near 1 and far 3, the third row is -2 and
// -3: z = -1 gives -1 over w = 1, and z = -3 gives 3 over w = 3, so depth runs from -1 to 1.
Matrix4f perspective(float fovy, float aspect, float near_plane, float far_plane) {
  const float t = std::tan(fovy / 2.0f);
  Matrix4f r(0.0f);
  r.at(0, 0) = 1.0f / (aspect * t);
  r.at(1, 1) = 1.0f / t;
  r.at(2, 2) = -(far_plane + near_plane) / (far_plane - near_plane);
  r.at(3, 2) = -1.0f;
  r.at(2, 3) = -2.0f * far_plane * near_plane / (far_plane - near_plane);
  return r;
}

// Opposite sides must differ. With left 0 and right 800, x is scaled by 0.0025 and shifted by -1,
// so 0 lands on -1 and 800 on 1.
Matrix4f ortho(float left, float right, float bottom, float top, float near_plane,
               float far_plane) {
  Matrix4f r(0.0f);
  r.at(0, 0) = 2.0f / (right - left);
  r.at(1, 1) = 2.0f / (top - bottom);
  r.at(2, 2) = -2.0f / (far_plane - near_plane);
  r.at(0, 3) = -(right + left) / (right - left);
  r.at(1, 3) = -(top + bottom) / (top - bottom);
  r.at(2, 3) = -(far_plane + near_plane) / (far_plane - near_plane);
  r.at(3, 3) = 1.0f;
  return r;
}

Matrix4f look_at(const Vector3f& eye, const Vector3f& center, const Vector3f& up) {
  const Vector3f f = normalize(subtract(center, eye));
  const Vector3f s = normalize(cross(f, normalize(up)));
  // The cross product of two perpendicular unit vectors already has length 1. If up is parallel to
  // the view direction, s and u are both zero and the matrix is singular.
  const Vector3f u = cross(s, f);
  Matrix4f r(1.0f);
  r.at(0, 0) = s.x;
  r.at(0, 1) = s.y;
  r.at(0, 2) = s.z;
  r.at(1, 0) = u.x;
  r.at(1, 1) = u.y;
  r.at(1, 2) = u.z;
  r.at(2, 0) = -f.x;
  r.at(2, 1) = -f.y;
  r.at(2, 2) = -f.z;
  r.at(0, 3) = -dot(s, eye);
  r.at(1, 3) = -dot(u, eye);
  r.at(2, 3) = dot(f, eye);
  return r;
}

Matrix3f normal_matrix(const Matrix4f& model_view) {
  Matrix3f r;
  for (int c = 0; c < 3; ++c) {
    const float x = model_view.m[4 * c];
    const float y = model_view.m[4 * c + 1];
    const float z = model_view.m[4 * c + 2];
    const float length = std::sqrt(x * x + y * y + z * z);
    // A column of length zero stays zero instead of turning into NaN.
    const float k = length > 0.0f ? 1.0f / length : 0.0f;
    r.m[3 * c] = x * k;
    r.m[3 * c + 1] = y * k;
    r.m[3 * c + 2] = z * k;
  }
  return r;
}

Vector4f abs(const Vector4f& v) {
  return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z), std::fabs(v.w)};
}

// The inverse is written only after elimination succeeds, so a false return leaves it untouched
// and both arguments may be the same matrix.
bool invert(const Matrix4f& m, Matrix4f& inverse) {
  // Gauss-Jordan elimination with partial pivoting on [m | I].
  double a[4][8];
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      a[r][c] = m.at(r, c);
      a[r][c + 4] = r == c ? 1.0 : 0.0;
    }
  }
  for (int c = 0; c < 4; ++c) {
    int pivot = c;
    for (int r = c + 1; r < 4; ++r) {
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    }
    if (std::fabs(a[pivot][c]) < 1e-300) return false;
    for (int k = 0; k < 8; ++k) std::swap(a[c][k], a[pivot][k]);
    // Copied first, because the loop overwrites a[c][c] with 1 while later columns still need the
    // old value; f below is copied for the same reason.
    const double d = a[c][c];
    for (int k = 0; k < 8; ++k) a[c][k] /= d;
    for (int r = 0; r < 4; ++r) {
      if (r == c) continue;
      const double f = a[r][c];
      for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
    }
  }
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) inverse.at(r, c) = static_cast<float>(a[r][c + 4]);
  }
  return true;
}

}  // namespace korvane::render

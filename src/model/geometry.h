// Geometry primitives of the building model: metres as f64, radians, right-handed
// world with z up. Matrices are column-major (element (row r, column c) at
// m[c * 4 + r]), as OpenGL expects; a point p is transformed as M * (p, 1).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace korvane {

struct Vector3d {
  double x = 0, y = 0, z = 0;

  constexpr Vector3d() = default;
  constexpr Vector3d(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}

  constexpr double& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  constexpr double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  constexpr Vector3d operator+(const Vector3d& o) const { return {x + o.x, y + o.y, z + o.z}; }
  constexpr Vector3d operator-(const Vector3d& o) const { return {x - o.x, y - o.y, z - o.z}; }
  constexpr Vector3d operator-() const { return {-x, -y, -z}; }
  constexpr Vector3d operator*(double s) const { return {x * s, y * s, z * s}; }
  constexpr Vector3d operator/(double s) const { return {x / s, y / s, z / s}; }
  constexpr Vector3d& operator+=(const Vector3d& o) {
    x += o.x;
    y += o.y;
    z += o.z;
    return *this;
  }
  constexpr Vector3d& operator-=(const Vector3d& o) {
    x -= o.x;
    y -= o.y;
    z -= o.z;
    return *this;
  }
  constexpr Vector3d& operator*=(double s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  constexpr bool operator==(const Vector3d&) const = default;

  constexpr double dot(const Vector3d& o) const { return x * o.x + y * o.y + z * o.z; }
  constexpr Vector3d cross(const Vector3d& o) const {
    return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
  }
  double length() const { return std::sqrt(dot(*this)); }
  // Unit vector in the same direction; the zero vector stays zero.
  Vector3d normalized() const {
    const double l = length();
    return l > 0 ? *this / l : *this;
  }
};

inline constexpr Vector3d operator*(double s, const Vector3d& v) {
  return v * s;
}

inline constexpr Vector3d min(const Vector3d& a, const Vector3d& b) {
  return {a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.z < b.z ? a.z : b.z};
}
inline constexpr Vector3d max(const Vector3d& a, const Vector3d& b) {
  return {a.x > b.x ? a.x : b.x, a.y > b.y ? a.y : b.y, a.z > b.z ? a.z : b.z};
}

// 4 x 4 matrix of f64, column-major.
struct Matrix4d {
  std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  static constexpr Matrix4d identity() { return Matrix4d{}; }

  // Element at row r, column c.
  constexpr double& at(int r, int c) { return m[c * 4 + r]; }
  constexpr double at(int r, int c) const { return m[c * 4 + r]; }

  constexpr bool operator==(const Matrix4d&) const = default;

  constexpr Matrix4d operator*(const Matrix4d& b) const {
    Matrix4d out;
    for (int c = 0; c < 4; ++c) {
      for (int r = 0; r < 4; ++r) {
        double s = 0;
        for (int k = 0; k < 4; ++k) s += at(r, k) * b.at(k, c);
        out.at(r, c) = s;
      }
    }
    return out;
  }

  // M * (p, 1), without the projective divide.
  constexpr Vector3d transform_point(const Vector3d& p) const {
    return {at(0, 0) * p.x + at(0, 1) * p.y + at(0, 2) * p.z + at(0, 3),
            at(1, 0) * p.x + at(1, 1) * p.y + at(1, 2) * p.z + at(1, 3),
            at(2, 0) * p.x + at(2, 1) * p.y + at(2, 2) * p.z + at(2, 3)};
  }
  // M * (v, 0): the linear part only.
  constexpr Vector3d transform_vector(const Vector3d& v) const {
    return {at(0, 0) * v.x + at(0, 1) * v.y + at(0, 2) * v.z,
            at(1, 0) * v.x + at(1, 1) * v.y + at(1, 2) * v.z,
            at(2, 0) * v.x + at(2, 1) * v.y + at(2, 2) * v.z};
  }

  constexpr Matrix4d transposed() const {
    Matrix4d t;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) t.at(r, c) = at(c, r);
    return t;
  }

  static constexpr Matrix4d translation(const Vector3d& t) {
    Matrix4d out;
    out.at(0, 3) = t.x;
    out.at(1, 3) = t.y;
    out.at(2, 3) = t.z;
    return out;
  }

  static constexpr Matrix4d scaling(const Vector3d& s) {
    Matrix4d out;
    out.at(0, 0) = s.x;
    out.at(1, 1) = s.y;
    out.at(2, 2) = s.z;
    return out;
  }

  // Right-handed rotation by `angle` about the axis (x, y, z), which is
  // normalised first; the usual axis-angle matrix.
  static Matrix4d rotation(double angle, Vector3d axis) {
    axis = axis.normalized();
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    const double x = axis.x, y = axis.y, z = axis.z;
    Matrix4d out;
    out.at(0, 0) = x * x * t + c;
    out.at(1, 0) = x * y * t + z * s;
    out.at(2, 0) = x * z * t - y * s;
    out.at(0, 1) = x * y * t - z * s;
    out.at(1, 1) = y * y * t + c;
    out.at(2, 1) = y * z * t + x * s;
    out.at(0, 2) = x * z * t + y * s;
    out.at(1, 2) = y * z * t - x * s;
    out.at(2, 2) = z * z * t + c;
    return out;
  }

  // R = Rx(rx) * Ry(ry) * Rz(rz).
  static Matrix4d rotation_xyz(const Vector3d& angles) {
    return rotation(angles.x, {1, 0, 0}) * rotation(angles.y, {0, 1, 0}) *
           rotation(angles.z, {0, 0, 1});
  }

  // Object transform T(translation) * Rx * Ry * Rz.
  static Matrix4d object_transform(const Vector3d& translation, const Vector3d& angles) {
    return Matrix4d::translation(translation) * rotation_xyz(angles);
  }

  // Angles (rx, ry, rz) with rotation_xyz(angles) equal to the rotation part of
  // this matrix; each angle below 0 gets 2*pi added, so all lie in [0, 2*pi).
  Vector3d euler_angles() const {
    // m[c][r] below is column c, row r.
    auto e = [this](int c, int r) { return at(r, c); };
    const double x = std::atan2(-e(2, 1), e(2, 2));
    const double y = std::atan2(e(2, 0), std::sqrt(e(0, 0) * e(0, 0) + e(1, 0) * e(1, 0)));
    const double cx = std::cos(x), sx = std::sin(x);
    const double z = std::atan2(cx * e(0, 1) + sx * e(0, 2), cx * e(1, 1) + sx * e(1, 2));
    // A tiny negative angle plus 2*pi rounds to 2*pi itself; that is 0.
    auto wrap = [](double a) {
      if (a < 0) a += 2 * std::numbers::pi;
      return a >= 2 * std::numbers::pi ? 0.0 : a;
    };
    return {wrap(x), wrap(y), wrap(z)};
  }
};

// Largest single-precision value, held in f64: "no distance".
inline constexpr double kNoDistance = 3.4028234663852886e38;
// "No object" / "no opening" wherever an index is returned or stored.
inline constexpr unsigned kNoIndex = 0xffffff;

// The model's size limit in every direction: no size and no coordinate of the
// building, the antennas or the receiver area lies beyond it.
inline constexpr double kMaxExtent = 508.0;

// Whether every coordinate of `v` is finite and within +-kMaxExtent.
inline bool within_extent(const Vector3d& v) {
  return std::fabs(v.x) <= kMaxExtent && std::fabs(v.y) <= kMaxExtent &&
         std::fabs(v.z) <= kMaxExtent;
}

// round() half away from zero to a 32-bit integer, saturating at the ends of
// the range; NaN gives 0. Every rounding of a real to an integer count or
// quantum in the model goes through it.
inline int32_t round_half_away_i32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r >= 2147483647.0) return 2147483647;
  if (r <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(r);
}

}  // namespace korvane

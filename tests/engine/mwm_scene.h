// Small scenes for the multi-wall tests and benchmark: axis-aligned boxes as
// twelve triangles, one-sided quads, and single-point receiver grids.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "engine/multiwall.h"
#include "model/settings.h"

namespace korvane::test {

// Attenuation constants that land in each class with thickness 0.2 m:
// light exp(-0.5 * 0.2) = 0.905, heavy exp(-2 * 0.2) = 0.67, conductor 5000.
enum : int32_t { kCodeLight = 100, kCodeHeavy = 0, kCodeConductor = 600, kCodeSlab = 200 };

inline double test_attenuation(double /*wavelength*/, int32_t code) {
  switch (code) {
    case kCodeLight:
      return 0.5;
    case kCodeConductor:
      return 5000;
    default:
      return 2.0;
  }
}

inline void add_triangle(MwmTriangles& t, const float* a, const float* b, const float* c,
                         int32_t code, bool floor, double thickness) {
  for (const float* v : {a, b, c}) t.vertices.insert(t.vertices.end(), v, v + 3);
  t.materials.push_back(code);
  t.floor_flags.push_back(floor ? 1 : 0);
  t.thicknesses.push_back(thickness);
}

// Quad a-b-c-d as the triangles (a, b, c) and (a, c, d).
inline void add_quad(MwmTriangles& t, const float* a, const float* b, const float* c,
                     const float* d, int32_t code, bool floor = false, double thickness = 0.2) {
  add_triangle(t, a, b, c, code, floor, thickness);
  add_triangle(t, a, c, d, code, floor, thickness);
}

// Axis-aligned box [lo, hi] as six quads (twelve triangles).
inline void add_box(MwmTriangles& t, const float lo[3], const float hi[3], int32_t code,
                    bool floor = false, double thickness = 0.2) {
  const float x0 = lo[0], y0 = lo[1], z0 = lo[2], x1 = hi[0], y1 = hi[1], z1 = hi[2];
  const float p[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                         {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
  const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                           {2, 3, 7, 6}, {1, 2, 6, 5}, {3, 0, 4, 7}};
  for (const auto& f : faces)
    add_quad(t, p[f[0]], p[f[1]], p[f[2]], p[f[3]], code, floor, thickness);
}

// Settings with a 1 x 1 grid whose single point is `r`.
inline CalcSettings single_point_settings(const Vector3d& tx, const Vector3d& r) {
  CalcSettings s;
  s.tx_position = tx;
  s.rx_position = r;
  s.rx_dimension[0] = s.rx_dimension[1] = 1;
  s.rx_translation = r - Vector3d{0.5, 0.5, 0};
  s.rx_area_transform = Matrix4d::translation(s.rx_translation);
  s.set_ppm(0);
  return s;
}

// Settings with a grid of numx x numy points over [x0, x0 + size] x [y0, y0 + size] at height z.
inline CalcSettings grid_settings(const Vector3d& tx, double x0, double y0, double z, double size,
                                  double ppm) {
  CalcSettings s;
  s.tx_position = tx;
  s.rx_position = {x0, y0, z};
  s.rx_dimension[0] = s.rx_dimension[1] = size;
  s.rx_translation = {x0, y0, z};
  s.rx_area_transform = Matrix4d::translation(s.rx_translation);
  s.set_ppm(ppm);
  return s;
}

}  // namespace korvane::test

namespace korvane::test {

// A two-storey office of 30 m x 20 m: outer walls, a corridor with rooms on
// both sides (inner walls cut by door openings), glass fronts, a lift shaft of
// metal, a ground slab and a ceiling per storey. Roughly the size of the
// bundled sample building.
inline MwmTriangles synthetic_office() {
  MwmTriangles t;
  auto box = [&](float x0, float y0, float z0, float x1, float y1, float z1, int32_t code,
                 bool floor = false) {
    const float lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
    add_box(t, lo, hi, code, floor, floor ? 0.3 : (x1 - x0 < y1 - y0 ? x1 - x0 : y1 - y0));
  };
  for (int storey = 0; storey < 2; ++storey) {
    const float z0 = storey * 3.0f, z1 = z0 + 2.7f;
    box(0, 0, z0 - 0.3f, 30, 20, z0, kCodeSlab, true);  // slab below the storey
    // Outer walls, each in pieces between windows.
    for (int k = 0; k < 10; ++k) {
      const float x = k * 3.0f;
      box(x, 0, z0, x + 1.8f, 0.3f, z1, kCodeHeavy);
      box(x, 19.7f, z0, x + 1.8f, 20, z1, kCodeHeavy);
      box(x + 1.8f, 0, z0, x + 3.0f, 0.3f, z0 + 0.9f, kCodeHeavy);  // parapets
      box(x + 1.8f, 19.7f, z0, x + 3.0f, 20, z0 + 0.9f, kCodeHeavy);
      box(x + 1.8f, 0.1f, z0 + 0.9f, x + 3.0f, 0.12f, z1, kCodeLight);  // glazing
      box(x + 1.8f, 19.8f, z0 + 0.9f, x + 3.0f, 19.82f, z1, kCodeLight);
    }
    box(0, 0.3f, z0, 0.3f, 19.7f, z1, kCodeHeavy);
    box(29.7f, 0.3f, z0, 30, 19.7f, z1, kCodeHeavy);
    // Corridor walls along x with a door opening per room.
    for (int k = 0; k < 10; ++k) {
      const float x = 0.3f + k * 2.94f;
      for (float y : {8.5f, 11.4f}) {
        box(x, y, z0, x + 2.0f, y + 0.1f, z1, kCodeLight);
        box(x + 2.0f, y, z0 + 2.1f, x + 2.94f, y + 0.1f, z1, kCodeLight);  // lintel
      }
      // Room partitions across.
      box(x, 0.3f, z0, x + 0.1f, 8.5f, z1, kCodeLight);
      box(x, 11.5f, z0, x + 0.1f, 19.7f, z1, kCodeLight);
    }
    // Glass meeting room and the lift shaft with its door.
    box(12, 12, z0, 12.02f, 16, z1, kCodeLight);
    box(12, 12, z0, 16, 12.02f, z1, kCodeLight);
    box(22, 2, z0, 24.5f, 2.2f, z1, kCodeConductor);
    box(22, 2, z0, 22.2f, 5, z1, kCodeConductor);
    box(24.3f, 2, z0, 24.5f, 5, z1, kCodeConductor);
    box(22.2f, 4.9f, z0, 24.3f, 5, z1, kCodeConductor);
  }
  box(0, 0, 5.7f, 30, 20, 6.0f, kCodeSlab, true);  // roof
  return t;
}

}  // namespace korvane::test

// Helpers shared by the building-model tests.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/geometry.h"
#include "model/wall.h"

namespace korvane::test {

// A wall of the given size at the origin with openings (x, z, width, height),
// tessellated.
struct HoleRect {
  double x, z, w, h;
};

inline void add_opening(Wall& wall, const HoleRect& s) {
  const uint32_t i = wall.add_hole();
  Hole* h = wall.opening_at(i);
  h->dimension[0] = s.w;
  h->dimension[1] = s.h;
  h->translation[0] = s.x;
  h->translation[1] = s.z;
  h->update_transform();
  h->update_bounds2();
  wall.tessellate();
}

// Area of the triangles of surface s (in local coordinates).
inline double surface_area(const Wall& wall, size_t s) {
  double area = 0;
  for (int32_t i = wall.surface_first[s]; i + 2 < wall.surface_end[s]; i += 3) {
    const Vector3d& a = wall.points[i];
    const Vector3d& b = wall.points[i + 1];
    const Vector3d& c = wall.points[i + 2];
    area += (b - a).cross(c - a).length() / 2;
  }
  return area;
}

// What fn writes to a FILE*, as a string.
template <typename Fn>
std::string capture(Fn fn) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  fn(f);
  std::fclose(f);
  std::string out(buf, len);
  std::free(buf);
  return out;
}

// A fresh temporary folder for one test.
inline std::string temp_dir() {
  char tmpl[] = "/tmp/korvane_model_XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d != nullptr ? std::string(d) : std::string("/tmp");
}

inline void write_text(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

inline std::string read_text(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace korvane::test

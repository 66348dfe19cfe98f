// libFuzzer target: the scene file reader on arbitrary bytes, then everything
// the program derives from a scene it has read (bounds, fingerprint, triangle
// data from the stored surfaces, outlines, edges, re-tessellation, the engines'
// arrays) and a write and re-read of the result.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "model/scene.h"
#include "model/scene_file.h"
#include "model/wall.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvane::Scene scene(nullptr);
  const korvane::SceneReadResult r =
      korvane::read_scene_memory(reinterpret_cast<const char*>(data), size, scene);
  if (!r.ok()) {
    if (scene.size() != 2) std::abort();  // a failed read keeps nothing of the file
    return 0;
  }
  scene.update_bounds();
  scene.update_visibility_all();
  scene.update_fingerprint();
  size_t walls = 0;
  for (const auto& o : scene.objects) {
    (void)o->triangles_local();
    (void)o->triangles_local_lit();
    (void)o->triangles_local_textured(korvane::TextureLookup{});
    (void)o->outline_lines_local();
    if (o->kind == korvane::ObjectKind::kWall) {
      ++walls;
      (void)static_cast<korvane::Wall&>(*o).triangles_surface1_textured(korvane::TextureLookup{});
    }
  }
  if (walls <= 16) {
    scene.build_edges_all();
    scene.trim_edges_all();
  }
  // A user's re-tessellation of what was read (sizes, openings and angles as
  // the file gave them).
  if (walls <= 4) {
    scene.tessellate_all();
    scene.clear_edges_all();
    scene.build_edges_all();
    scene.trim_edges_all();
  }
  (void)scene.gather_obstacle_triangles();
  (void)scene.gather_triangle_materials();
  (void)scene.gather_triangle_thicknesses();

  // What is written reads back.
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  if (f == nullptr) return 0;
  const bool written = korvane::write_scene_stream(f, scene);
  std::fclose(f);
  korvane::Scene again;
  const korvane::SceneReadResult back = korvane::read_scene_memory(buf, len, again);
  std::free(buf);
  if (written && (!back.ok() || again.size() + 2 != scene.size())) std::abort();
  return 0;
}

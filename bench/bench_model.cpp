// Building-model benchmarks: tessellating a wall with the largest number of
// openings, and the diffraction edges and file reading of the sample building.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "model/scene.h"
#include "model/scene_file.h"
#include "model/wall.h"

namespace {

// Four benchmarks share this setup: one builds its wall in memory, the other three load the sample
// building. Setup stays outside the timed loops except in the read benchmark, where loading is the
// thing measured.
const std::string kSample =
    std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/sample_office.xml";

// A 40 x 0.2 x 10 m wall with 128 openings of 1 x 0.5 m in a 16 x 8 grid.
void make_perforated(korvane::Wall& wall) {
  wall.dimension = {40, 0.2, 10};
  for (int i = 0; i < 128; ++i) {
    wall.holes.push_back(std::make_unique<korvane::Hole>(&wall));
    korvane::Hole& h = *wall.holes.back();
    h.dimension[0] = 1;
    h.dimension[1] = 0.5;
    // The low four bits of the index pick the column and the rest the row. The last opening, i =
    // 127, starts at 1 + 15 * 2.4 = 37 and 0.5 + 7 * 1.15 = 8.55, so it ends at 38 and 9.05,
    // inside the 40 x 10 wall.
    h.translation[0] = 1 + (i % 16) * 2.4;
    h.translation[1] = 0.5 + (i / 16) * 1.15;
    h.update_transform();
    h.update_bounds2();
  }
}

void BM_TessellateWall128Openings(benchmark::State& state) {
  korvane::Wall wall;
  make_perforated(wall);
  for (auto _ : state) {
    wall.tessellate();
    benchmark::DoNotOptimize(wall.points.data());
  }
  state.counters["triangles"] = static_cast<double>(wall.triangle_count());
  state.counters["surfaces"] = static_cast<double>(wall.surface_count());
}
BENCHMARK(BM_TessellateWall128Openings)->Unit(benchmark::kMillisecond);

void BM_SampleBuildingEdges(benchmark::State& state) {
  korvane::SceneProject project;
  project.architecture = kSample;
  korvane::Scene scene(&project);
  if (!scene.read_status().ok()) {
    state.SkipWithError(scene.read_status().message.c_str());
    return;
  }
  size_t edges = 0;
  for (auto _ : state) {
    // Clearing first makes each pass build its edges anew instead of starting from those of the
    // pass before.
    scene.clear_edges_all();
    scene.build_edges_all();
    scene.trim_edges_all();
    // Reset on each pass, so the counter reports one pass's total, not a sum over iterations.
    edges = 0;
    for (const auto& o : scene.objects) {
      // The kind check is what makes the unchecked downcast to Wall valid.
      if (o->kind == korvane::ObjectKind::kWall)
        edges += static_cast<korvane::Wall&>(*o).edges.size();
    }
  }
  state.counters["edges"] = static_cast<double>(edges);
}
BENCHMARK(BM_SampleBuildingEdges)->Unit(benchmark::kMillisecond);

void BM_SampleBuildingRead(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh scene per pass keeps earlier contents out; its construction and destruction are
    // timed too.
    korvane::Scene scene;
    const korvane::SceneReadResult r = korvane::read_scene(kSample, scene);
    if (!r.ok()) {
      state.SkipWithError(r.message.c_str());
      return;
    }
    benchmark::DoNotOptimize(scene.objects.data());
  }
}
BENCHMARK(BM_SampleBuildingRead)->Unit(benchmark::kMillisecond);

void BM_SampleBuildingTessellate(benchmark::State& state) {
  korvane::SceneProject project;
  project.architecture = kSample;
  korvane::Scene scene(&project);
  // The scene is constructed once above, so this times repeated tessellation of the same objects.
  for (auto _ : state) scene.tessellate_all();
}
BENCHMARK(BM_SampleBuildingTessellate)->Unit(benchmark::kMillisecond);

}  // namespace

// The server's ray launcher on the sample building: rays per second per core
// and ray-triangle queries per second, next to the floor of the same number of
// plain closest-hit queries from the transmitter through Embree, timed right
// after each of the launcher's runs (counter "vs_floor": the launcher's
// processor time per query over the floor's, both on one thread);
// and the wall time of the default settings (icosahedron depth 9, 2 621 442
// rays, depth 5) on every core.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "engine/ray_launcher.h"
#include "engine/trace_inputs.h"
#include "model/materials.h"
#include "model/scene.h"
#include "model/scene_project.h"

namespace {

using namespace korvane;

struct Setup {
  MaterialCatalogue catalogue;
  SceneProject project;
  std::unique_ptr<Scene> scene;
  bool ok = false;
  double floor_per_query = 0;  // seconds per plain closest-hit query, measured once

  Setup() {
    const std::string src = KORVANE_SOURCE_DIR;
    catalogue.load_materials(src + "/resources/defaults/materials.xml");
    project.architecture = src + "/resources/defaults/sample_office.xml";
    CalcSettings& s = project.settings;
    s.method = Method::kRtx;
    s.tx_position = {8.2, 6.3, 1.4};
    s.rx_position = {2, 2, 1.0};
    scene = std::make_unique<Scene>(&project);
    if (!scene->read_status().ok()) {
      std::fprintf(stderr, "%s", scene->read_status().message.c_str());
      return;
    }
    scene->build_edges_all();  // the diffraction edges, as the server builds them
    Vector3d lo, hi;
    wall_bounds(*scene, &lo, &hi);
    s.place_rx_area(lo.x, lo.y, hi.x, hi.y);
    s.set_ppm(3);
    s.update_bloom();
    s.update_power_limit_amplitudes();
    ok = true;
  }
};

// The engine's inputs over the sample building with the settings `s`
// (which, with the medium table, must outlive them).
EngineInputs inputs(Setup& su, const CalcSettings& s, const MediumTable& media, int threads) {
  EngineInputs in;
  in.scene = su.scene.get();
  in.settings = std::make_shared<const CalcSettings>(s);
  in.catalogue = &su.catalogue;
  in.media = &media;
  in.threads = threads;
  return in;
}

double thread_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Setup& setup() {
  static Setup s;
  return s;
}

// One thread, icosahedron depth 6 (40 962 rays), interaction depth and
// accumulation mask from the arguments (15: with diffraction).
void BM_LaunchRays(benchmark::State& state) {
  Setup& su = setup();
  if (!su.ok) {
    state.SkipWithError("no sample building");
    return;
  }
  CalcSettings s = su.project.settings;
  s.icosahedron_depth = 6;
  s.depth = static_cast<int32_t>(state.range(0));
  s.accumulate = static_cast<uint32_t>(state.range(1));
  const MediumTable media = su.catalogue.wave_constants(s.wavelength);
  const EngineInputs in = inputs(su, s, media, 1);
  const LaunchFloor plain(in);
  EngineResult r;
  double seconds = 0, floor_seconds = 0;
  int64_t queries = 0, rays = 0;
  for (auto _ : state) {
    // One thread runs in the caller's thread: its processor time is the launcher's (building
    // its scene included), whatever else the machine is doing.
    const double t0 = thread_seconds();
    r = RayLauncherEngine().run(in);
    const double t1 = thread_seconds();
    // The floor, right after each run so that both see the same machine: as many plain
    // closest-hit queries.
    benchmark::DoNotOptimize(plain.closest_hits(static_cast<uint64_t>(r.queries), 9));
    seconds += t1 - t0;
    floor_seconds += thread_seconds() - t1;
    queries += r.queries;
    rays += r.rays;
  }
  const double floor = floor_seconds / static_cast<double>(std::max<int64_t>(queries, 1));
  state.counters["rays_per_s_core"] = static_cast<double>(rays) / seconds;
  state.counters["queries_per_s"] = static_cast<double>(queries) / seconds;
  state.counters["floor_queries_per_s"] = 1 / floor;
  state.counters["vs_floor"] = seconds / static_cast<double>(queries) / floor;
  state.counters["paths"] = static_cast<double>(r.paths);
  state.counters["fans"] = static_cast<double>(r.diffractions);
}
BENCHMARK(BM_LaunchRays)
    ->Args({2, 7})
    ->Args({5, 7})
    ->Args({2, 15})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The default settings on every core: icosahedron depth 9, depth 5.
void BM_DefaultSettings(benchmark::State& state) {
  Setup& su = setup();
  if (!su.ok) {
    state.SkipWithError("no sample building");
    return;
  }
  CalcSettings s = su.project.settings;
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  const MediumTable media = su.catalogue.wave_constants(s.wavelength);
  const EngineInputs in = inputs(su, s, media, threads);
  EngineResult r;
  for (auto _ : state) r = RayLauncherEngine().run(in);
  state.counters["rays"] = static_cast<double>(r.rays);
  state.counters["grid_points"] = s.num;
  state.counters["threads"] = threads;
  state.counters["rays_per_s_core"] = static_cast<double>(r.rays) / r.seconds / threads;
}
BENCHMARK(BM_DefaultSettings)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

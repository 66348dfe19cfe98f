// Multi-wall model throughput: receiver points per second with the bounding
// volume hierarchy and with the exhaustive triangle loop, on the same scene
// and grid (ppm 10), on one worker and on one per hardware thread. Every run
// must give the single-threaded exhaustive run's losses bit for bit; a
// difference fails the benchmark. BM_*Speedup interleaves the exhaustive run
// on one worker with the accelerated run on all of them and reports the
// ratio.
//
// Scenes: the bundled sample office (its materials from the bundled
// catalogue), and a synthetic two-storey office of similar size.
//
// BM_MultiWallCores/<ppm>: the accelerated run on one worker and on one per
// hardware thread, interleaved, on the sample office's grid at that many
// points per metre, and (with KORVANE_LARGE_BUILDING=FILE, a building from
// scripts/make_large_building.py) on that building at 10 points per metre:
// the points, both wall times, the speed-up and the cores the run on every
// thread kept busy (its process CPU seconds over its wall seconds). The two
// runs' losses must agree bit for bit.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "../tests/engine/mwm_scene.h"
#include "engine/engine.h"
#include "engine/multiwall.h"
#include "engine/segment_bvh.h"
#include "engine/signal.h"
#include "model/materials.h"
#include "model/scene.h"
#include "model/scene_project.h"
#include "process_cpu.h"

namespace {

using namespace korvane;
using bench::process_cpu_seconds;

struct Fixture {
  MwmTriangles triangles;
  AttenuationFn attenuation;
  MaterialCatalogue catalogue;
  SceneProject project;
  std::shared_ptr<const CalcSettings> grid;  // the settings with their grid points
  std::vector<double> loss;                  // the last run's losses
  std::vector<double> reference;             // brute-force losses
  std::string error;
};

std::shared_ptr<const CalcSettings> grid_of(CalcSettings s) {
  s.recalc_rx_area();
  return std::make_shared<const CalcSettings>(std::move(s));
}

void make_grid(Fixture& f, double min_x, double min_y, double max_x, double max_y) {
  f.project.settings.place_rx_area(min_x, min_y, max_x, max_y);
  f.project.settings.set_ppm(10);
  f.grid = grid_of(f.project.settings);
}

Fixture& sample_office() {
  static Fixture f = [] {
    Fixture f;
    const std::string root = KORVANE_SOURCE_DIR "/resources/defaults/";
    if (!f.catalogue.load_materials(root + "materials.xml").ok()) {
      f.error = "no materials catalogue";
      return f;
    }
    f.project.architecture = root + "sample_office.xml";
    f.project.settings.tx_position = {8.2, 6.3, 1.4};
    f.project.settings.rx_position = {12, 8, 1.1};
    Scene scene(&f.project);
    if (!scene.read_status().ok()) {
      f.error = scene.read_status().message;
      return f;
    }
    f.triangles = mwm_triangles_from_scene(scene);
    const MaterialCatalogue* catalogue = &f.catalogue;
    f.attenuation = [catalogue](double wavelength, int32_t code) {
      return catalogue->attenuation_constant(wavelength, code);
    };
    Vector3d lo, hi;
    scene.solid_bounds(&lo, &hi);
    make_grid(f, lo.x, lo.y, hi.x, hi.y);
    return f;
  }();
  return f;
}

Fixture& synthetic_office() {
  static Fixture f = [] {
    Fixture f;
    f.triangles = test::synthetic_office();
    f.attenuation = test::test_attenuation;
    f.project.settings.tx_position = {7.3, 6.1, 1.4};
    f.project.settings.rx_position = {15, 10, 1.1};
    make_grid(f, 0, 0, 30, 20);
    return f;
  }();
  return f;
}

bool run_once(Fixture& f, bool brute_force, int threads, std::vector<double>* out, int lanes = 0) {
  EngineInputs in;
  in.settings = f.grid;
  in.threads = threads;
  in.log = nullptr;  // no report
  MultiWallOptions options;
  options.brute_force = brute_force;
  options.lanes = lanes;
  EngineResult r = MultiWallEngine(MwmGeometry{f.triangles, f.attenuation, {}}, options).run(in);
  if (r.status != EngineStatus::kCompleted) return false;
  f.loss = std::move(r.loss_db);
  if (out) *out = f.loss;
  return true;
}

bool ready(benchmark::State& state, Fixture& f) {
  if (!f.grid) {
    state.SkipWithError(("no scene: " + f.error).c_str());
    return false;
  }
  if (f.reference.empty() && !run_once(f, true, 1, &f.reference)) {
    state.SkipWithError("brute-force run failed");
    return false;
  }
  return true;
}

bool same_as_reference(const Fixture& f) {
  return f.loss.size() == f.reference.size() &&
         std::memcmp(f.loss.data(), f.reference.data(), f.reference.size() * sizeof(double)) == 0;
}

void run_bench(benchmark::State& state, Fixture& f, bool brute_force, int threads = 1) {
  if (!ready(state, f)) return;
  for (auto _ : state) {
    if (!run_once(f, brute_force, threads, nullptr)) {
      state.SkipWithError("run failed");
      return;
    }
  }
  if (!same_as_reference(f)) {
    state.SkipWithError("losses differ from the brute-force run");
    return;
  }
  state.counters["points_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * f.grid->num, benchmark::Counter::kIsRate);
  state.counters["points"] = f.grid->num;
  state.counters["triangles"] = static_cast<double>(f.triangles.triangle_count());
}

// The exhaustive run on one worker and the accelerated run on every
// hardware thread, alternately; the ratio of their times. On a shared
// machine the wall times follow the load: the CPU seconds of each side and
// their ratio show the work itself (the wall-time speed-up on idle cores is
// about that ratio times the workers' parallel share).
void run_speedup(benchmark::State& state, Fixture& f) {
  if (!ready(state, f)) return;
  double slow = 0, fast = 0, slow_cpu = 0, fast_cpu = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool brute = (k == 0) == (state.iterations() % 2 == 0);
      const auto t0 = std::chrono::steady_clock::now();
      const double c0 = process_cpu_seconds();
      if (!run_once(f, brute, brute ? 1 : 0, nullptr)) {
        state.SkipWithError("run failed");
        return;
      }
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      (brute ? slow : fast) += t;
      (brute ? slow_cpu : fast_cpu) += process_cpu_seconds() - c0;
      if (!same_as_reference(f)) {
        state.SkipWithError("losses differ from the brute-force run");
        return;
      }
    }
  }
  state.counters["brute_force_1_thread_s"] = slow / static_cast<double>(state.iterations());
  state.counters["accelerated_all_threads_s"] = fast / static_cast<double>(state.iterations());
  state.counters["speedup"] = slow / fast;
  state.counters["brute_force_cpu_s"] = slow_cpu / static_cast<double>(state.iterations());
  state.counters["accelerated_cpu_s"] = fast_cpu / static_cast<double>(state.iterations());
  state.counters["cpu_speedup"] = slow_cpu / fast_cpu;
  state.counters["threads"] = std::thread::hardware_concurrency();
}

// One worker on 4, 8 or 16 lanes (as far as the processor has them); the CPU
// time column compares them where wall time is too noisy.
void BM_SyntheticOfficeLanes(benchmark::State& state) {
  Fixture& f = synthetic_office();
  if (!ready(state, f)) return;
  const int lanes = static_cast<int>(state.range(0));
  if (lanes > SegmentBvh::widest_lanes()) {
    state.SkipWithError("the processor has no lanes this wide");
    return;
  }
  for (auto _ : state) {
    if (!run_once(f, false, 1, nullptr, lanes)) {
      state.SkipWithError("run failed");
      return;
    }
  }
  if (!same_as_reference(f)) state.SkipWithError("losses differ from the brute-force run");
}

void BM_SampleOfficeSpeedup(benchmark::State& state) {
  run_speedup(state, sample_office());
}
void BM_SyntheticOfficeSpeedup(benchmark::State& state) {
  run_speedup(state, synthetic_office());
}
void BM_SampleOfficeAccelerated(benchmark::State& state) {
  run_bench(state, sample_office(), false);
}
void BM_SampleOfficeAcceleratedAllThreads(benchmark::State& state) {
  run_bench(state, sample_office(), false, 0);
}
void BM_SampleOfficeBruteForce(benchmark::State& state) {
  run_bench(state, sample_office(), true);
}
void BM_SyntheticOfficeAccelerated(benchmark::State& state) {
  run_bench(state, synthetic_office(), false);
}
void BM_SyntheticOfficeBruteForce(benchmark::State& state) {
  run_bench(state, synthetic_office(), true);
}

Fixture& large_building() {
  static Fixture f = [] {
    Fixture f;
    const char* file = std::getenv("KORVANE_LARGE_BUILDING");
    const std::string root = KORVANE_SOURCE_DIR "/resources/defaults/";
    if (file == nullptr || !f.catalogue.load_materials(root + "materials.xml").ok()) {
      f.error = "KORVANE_LARGE_BUILDING names no building";
      return f;
    }
    f.project.architecture = file;
    Scene scene(&f.project);
    if (!scene.read_status().ok()) {
      f.error = scene.read_status().message;
      return f;
    }
    f.triangles = mwm_triangles_from_scene(scene);
    const MaterialCatalogue* catalogue = &f.catalogue;
    f.attenuation = [catalogue](double wavelength, int32_t code) {
      return catalogue->attenuation_constant(wavelength, code);
    };
    Vector3d lo, hi;
    scene.solid_bounds(&lo, &hi);
    f.project.settings.tx_position = {(lo.x + hi.x) / 2 + 0.3, (lo.y + hi.y) / 2 + 0.2, 1.4};
    f.project.settings.rx_position = {lo.x + 1, lo.y + 1, 1.1};
    make_grid(f, lo.x, lo.y, hi.x, hi.y);
    return f;
  }();
  return f;
}

void run_cores(benchmark::State& state, Fixture& f) {
  if (!f.grid) {
    state.SkipWithError(("no scene: " + f.error).c_str());
    return;
  }
  double one_s = 0, all_s = 0, all_cpu = 0;
  std::vector<double> one, all;
  int64_t round = 0;
  for (auto _ : state) {
    auto timed = [&](int threads, std::vector<double>* out, double* cpu) {
      const double c0 = process_cpu_seconds();
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = run_once(f, false, threads, out);
      const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (cpu) *cpu += process_cpu_seconds() - c0;
      return ok ? s : -1.0;
    };
    double a, b;
    if (round++ % 2 == 0) {
      a = timed(1, &one, nullptr);
      b = timed(0, &all, &all_cpu);
    } else {
      b = timed(0, &all, &all_cpu);
      a = timed(1, &one, nullptr);
    }
    if (a < 0 || b < 0) {
      state.SkipWithError("run failed");
      return;
    }
    if (one != all) {
      state.SkipWithError("the losses on every thread differ from those on one");
      return;
    }
    one_s += a;
    all_s += b;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["points"] = f.grid->num;
  state.counters["one_thread_s"] = one_s / n;
  state.counters["all_threads_s"] = all_s / n;
  state.counters["speedup"] = one_s / all_s;
  state.counters["cores_busy"] = all_cpu / all_s;
  state.counters["threads"] = std::thread::hardware_concurrency();
}

void BM_MultiWallCores(benchmark::State& state) {
  if (state.range(0) == 0) {
    run_cores(state, large_building());
    return;
  }
  Fixture& f = sample_office();
  if (!f.grid) {
    state.SkipWithError(("no scene: " + f.error).c_str());
    return;
  }
  CalcSettings& s = f.project.settings;
  s.set_ppm(static_cast<double>(state.range(0)));
  f.grid = grid_of(s);
  run_cores(state, f);
  // The other benchmarks' grid, at 10 points per metre.
  s.set_ppm(10);
  f.grid = grid_of(s);
}

// ppm 0 stands for the large building (KORVANE_LARGE_BUILDING).
BENCHMARK(BM_MultiWallCores)
    ->Arg(3)
    ->Arg(10)
    ->Arg(30)
    ->Arg(0)
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyntheticOfficeLanes)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleOfficeSpeedup)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyntheticOfficeSpeedup)->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleOfficeAccelerated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleOfficeAcceleratedAllThreads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleOfficeBruteForce)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyntheticOfficeAccelerated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyntheticOfficeBruteForce)->Unit(benchmark::kMillisecond);

}  // namespace

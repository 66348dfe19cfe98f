// The image method on the sample building (1024 x 1024, 16 pixels, power
// limit 120 dB), every figure like for like and measured in the same run:
//
// BM_ImageMethodRun/<depth>: whole runs with every shortcut off (the plain
//   passes: whole image, whole grid, no pruning) and on, interleaved; the
//   speed-up, the views per level, the share of views pruned. The process
//   exits with 1 when the two runs' fields differ in any bit.
// BM_ImageMethodViews/<depth>: runs with every pass finished and timed, each
//   sampled view followed by a plain pass of that same view into a second
//   target; the passes per view, the window pixels and scene triangles per
//   view and the view's cost over its own plain pass, for the plain passes
//   (depths 1 and 2), the shortcuts without the lean passes and all of them.
//
// BM_ImageMethodLean/<depth>: whole runs with the windowed passes and pruning
//   but without the lean passes (depth-only last level, the stencil read by
//   the visibility pass, windows shrunk to the pixels a surface passes the
//   mark's tests at), against every shortcut, interleaved; the process exits
//   with 1 when the fields differ in any bit.
//
// Whole runs report wall seconds and the process's CPU seconds (the driver's
// rendering threads included), which a loaded machine does not stretch.
//
// BM_ImageMethodPruning/<depth>: whole runs with every shortcut but pruning
//   against all of them, interleaved; the views the bound left out. The
//   process exits with 1 when the fields differ in any bit.
//
// BM_ImageMethodShortcutsOnly/<depth>: a whole run with the shortcuts alone,
//   for depths where the plain passes take too long to wait for.
//
// BM_ImageMethodWorkers/<depth>: the whole image method as the program runs
//   it (tx 8.2, 6.3, 1.4 m, 10 points per metre, the default view settings)
//   on K tracers, each in a process and context of its own, against one
//   tracer, interleaved pair by pair: the seconds and the speed-up for each K
//   up to the machine's cores, and the speed-up over K; then one tracer on
//   this process's own thread. Registered first: the tracers' processes must
//   be made before this process opens a context. The process exits with 1
//   when any of them gives a field that differs in any bit.
//
// Depths 1 to 3 run by default (the lean and pruning comparisons and the
// shortcuts alone at depth 3); KORVANE_BENCH_DEEP=1 adds them at depths 4 and
// 5 (the unaccelerated depth 5 takes many minutes).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calculation/image_method_engine.h"
#include "engine/signal.h"
#include "gpu/headless_gl.h"
#include "gpu/raytrace.h"
#include "gpu/raytrace_report.h"
#include "model/materials.h"
#include "model/scene.h"
#include "model/scene_project.h"
#include "process_cpu.h"
#include "render/program.h"

namespace {

using namespace korvane;
using bench::process_cpu_seconds;

bool g_fields_differ = false;

struct Setup {
  gpu::HeadlessGL gl;
  gpu::CoreProgramSet programs;
  MaterialCatalogue catalogue;
  SceneProject project;
  std::unique_ptr<Scene> scene;
  bool ok = false;

  Setup() {
    if (!gl.create()) {
      std::fprintf(stderr, "no OpenGL context: %s\n", gl.error().c_str());
      return;
    }
    const std::string src = KORVANE_SOURCE_DIR;
    gpu::load_core_programs(src + "/shaders/", programs);
    catalogue.load_materials(src + "/resources/defaults/materials.xml");
    project.architecture = src + "/resources/defaults/sample_office.xml";
    CalcSettings& s = project.settings;
    s.tx_position = {5.05, 5.03, 1.2};
    s.rx_position = {2, 2, 1.0};
    s.resolution = 1024;
    s.pixels = 16;
    s.accumulate = 7;
    s.power_limit = 120;
    scene = std::make_unique<Scene>(&project);
    if (!scene->read_status().ok()) {
      std::fprintf(stderr, "%s", scene->read_status().message.c_str());
      return;
    }
    Vector3d lo, hi;
    wall_bounds(*scene, &lo, &hi);
    s.place_rx_area(lo.x, lo.y, hi.x, hi.y);
    s.set_ppm(3);
    ok = programs.flat_color_clip && programs.visibility_clip && programs.histogram;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

constexpr gpu::RaytraceShortcuts kPlain{false, false};
constexpr gpu::RaytraceShortcuts kShortcuts{true, true, true};
constexpr gpu::RaytraceShortcuts kNotLean{true, true, false};
constexpr gpu::RaytraceShortcuts kNoPruning{true, false, true};

// One run's field and what it did.
struct Outcome {
  bool ran = false;
  std::vector<double> real, imaginary;
  gpu::RaytraceStats stats;
  double seconds = 0;
  double cpu_seconds = 0;  // of the whole process, the driver's threads included
  std::string error;
};

Outcome run_once(const gpu::RaytraceShortcuts& shortcuts, bool profile, int plain_stride) {
  Setup& su = setup();
  Outcome o;
  CalcSettings& s = su.project.settings;
  const MediumTable w = su.catalogue.wave_constants(s.wavelength);
  const MediumTable media{w.n, w.beta, w.alpha};
  if (static_cast<int64_t>(s.rx_area_points.size()) != s.num) s.recalc_rx_area();
  o.real.assign(static_cast<size_t>(s.num), 0.0);
  o.imaginary.assign(o.real.size(), 0.0);
  int32_t rays = 0;
  const gpu::RaytracePrograms programs{su.programs.flat_color_clip, su.programs.visibility_clip,
                                       su.programs.histogram, su.programs.surface_bounds};
  std::atomic<uint8_t> progress{0};
  std::atomic<bool> abort{false};
  gpu::Raytrace rt(trace_inputs(*su.scene, su.catalogue, s, media),
                   gpu::FieldSums{o.real.data(), o.imaginary.data(), &rays}, programs, &progress,
                   &abort);
  if (!rt.ok()) {
    o.error = rt.error();
    return o;
  }
  rt.set_shortcuts(shortcuts);
  rt.set_profiling(profile);
  rt.set_plain_sampling(plain_stride);
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = process_cpu_seconds();
  rt.run();
  o.cpu_seconds = process_cpu_seconds() - c0;
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  o.stats = rt.stats();
  o.ran = true;
  return o;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

bool same_field(const Outcome& a, const Outcome& b) {
  return same_bits(a.real, b.real) && same_bits(a.imaginary, b.imaginary);
}

// False, with the state's error, when a run failed or the fields differ.
bool both_ran_alike(benchmark::State& state, const Outcome& plain, const Outcome& fast) {
  if (!plain.ran || !fast.ran) {
    state.SkipWithError((plain.error + fast.error).c_str());
    return false;
  }
  if (!same_field(plain, fast)) {
    g_fields_differ = true;
    state.SkipWithError("the shortcuts changed the field");
    return false;
  }
  return true;
}

// Whole runs of `base` and of every shortcut, interleaved; the seconds of
// each, the speed-up, the views per level and the share pruned.
void compare_runs(benchmark::State& state, const gpu::RaytraceShortcuts& base, const char* name) {
  if (!setup().ok) {
    state.SkipWithError("no context, programs or sample building");
    return;
  }
  setup().project.settings.depth = static_cast<int32_t>(state.range(0));
  double plain_s = 0, shortcut_s = 0, plain_cpu = 0, shortcut_cpu = 0;
  Outcome plain, fast;
  int64_t round = 0;
  for (auto _ : state) {
    // Alternate the order so that neither side always runs first.
    if (round++ % 2 == 0) {
      plain = run_once(base, false, 0);
      fast = run_once(kShortcuts, false, 0);
    } else {
      fast = run_once(kShortcuts, false, 0);
      plain = run_once(base, false, 0);
    }
    if (!both_ran_alike(state, plain, fast)) return;
    plain_s += plain.seconds;
    shortcut_s += fast.seconds;
    plain_cpu += plain.cpu_seconds;
    shortcut_cpu += fast.cpu_seconds;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters[std::string(name) + "_s"] = plain_s / n;
  state.counters["shortcuts_s"] = shortcut_s / n;
  state.counters["speedup"] = plain_s / shortcut_s;
  state.counters[std::string(name) + "_cpu_s"] = plain_cpu / n;
  state.counters["shortcuts_cpu_s"] = shortcut_cpu / n;
  state.counters["cpu_speedup"] = plain_cpu / shortcut_cpu;
  // Without pruning every view is traced.
  const auto all = static_cast<double>(base.prune ? plain.stats.views() + plain.stats.views_pruned
                                                  : plain.stats.views());
  state.counters["views"] = all;
  state.counters["views_traced"] = static_cast<double>(fast.stats.views());
  state.counters["pruned_share"] = all > 0 ? 1 - static_cast<double>(fast.stats.views()) / all : 0;
  state.counters["subtrees_pruned"] = static_cast<double>(fast.stats.views_pruned);
  for (int level = 0; level <= state.range(0); ++level) {
    state.counters["views_L" + std::to_string(level)] =
        static_cast<double>(plain.stats.views_per_level[static_cast<size_t>(level)]);
  }
}

void BM_ImageMethodRun(benchmark::State& state) {
  compare_runs(state, kPlain, "plain");
}

void BM_ImageMethodLean(benchmark::State& state) {
  compare_runs(state, kNotLean, "not_lean");
}

// Every shortcut with and without pruning; subtrees_pruned is the number of
// views the bound left out (each with everything below it).
void BM_ImageMethodPruning(benchmark::State& state) {
  compare_runs(state, kNoPruning, "unpruned");
}

void BM_ImageMethodShortcutsOnly(benchmark::State& state) {
  if (!setup().ok) {
    state.SkipWithError("no context, programs or sample building");
    return;
  }
  setup().project.settings.depth = static_cast<int32_t>(state.range(0));
  Outcome fast;
  for (auto _ : state) {
    fast = run_once(kShortcuts, false, 0);
    if (!fast.ran) {
      state.SkipWithError(fast.error.c_str());
      return;
    }
  }
  state.counters["shortcuts_s"] = fast.seconds;
  state.counters["shortcuts_cpu_s"] = fast.cpu_seconds;
  state.counters["views_unseen"] = static_cast<double>(fast.stats.views_unseen);
  state.counters["views_traced"] = static_cast<double>(fast.stats.views());
  state.counters["subtrees_pruned"] = static_cast<double>(fast.stats.views_pruned);
  for (int level = 0; level <= state.range(0); ++level) {
    state.counters["views_L" + std::to_string(level)] =
        static_cast<double>(fast.stats.views_per_level[static_cast<size_t>(level)]);
  }
}

// Passes per view and the ratio of a view's passes to its own plain pass.
void report_views(benchmark::State& state, const Outcome& o, const std::string& prefix) {
  static const char* names[] = {"mark",      "render", "block",        "visibility",
                                "histogram", "unmark", "contributions"};
  const auto views = static_cast<double>(std::max<int64_t>(1, o.stats.views()));
  for (int p = 0; p < gpu::RaytraceStats::kPasses; ++p) {
    state.counters[prefix + "ms_" + names[p]] =
        o.stats.seconds[static_cast<size_t>(p)] / views * 1e3;
  }
  const auto sampled = static_cast<double>(std::max<int64_t>(1, o.stats.sampled_views));
  const auto below =
      static_cast<double>(std::max<int64_t>(1, o.stats.views() - o.stats.views_per_level[0]));
  state.counters[prefix + "kpixels_per_view"] =
      static_cast<double>(o.stats.window_pixels) / below / 1e3;
  state.counters[prefix + "triangles_per_view"] =
      static_cast<double>(o.stats.scene_triangles) / below;
  state.counters[prefix + "ms_view"] = o.stats.sampled_view_seconds / sampled * 1e3;
  state.counters[prefix + "ms_own_plain"] = o.stats.sampled_plain_seconds / sampled * 1e3;
  state.counters[prefix + "view_over_plain"] =
      o.stats.sampled_plain_seconds > 0
          ? o.stats.sampled_view_seconds / o.stats.sampled_plain_seconds
          : 0;
}

void BM_ImageMethodViews(benchmark::State& state) {
  if (!setup().ok) {
    state.SkipWithError("no context, programs or sample building");
    return;
  }
  setup().project.settings.depth = static_cast<int32_t>(state.range(0));
  // Every view at depth 1 and 2, every fourth below.
  const int stride = state.range(0) <= 2 ? 1 : 4;
  // The plain passes only where they take seconds, not minutes.
  const bool with_plain = state.range(0) <= 2;
  Outcome plain, not_lean, fast;
  for (auto _ : state) {
    if (with_plain) plain = run_once(kPlain, true, stride);
    not_lean = run_once(kNotLean, true, stride);
    fast = run_once(kShortcuts, true, stride);
    if (with_plain && !both_ran_alike(state, plain, fast)) return;
    if (!both_ran_alike(state, not_lean, fast)) return;
  }
  state.counters["views_traced"] = static_cast<double>(fast.stats.views());
  if (with_plain) report_views(state, plain, "plain_");
  report_views(state, not_lean, "not_lean_");
  report_views(state, fast, "shortcuts_");
}

// The program's own run of the image method on K tracers.
struct WorkerSetup {
  MaterialCatalogue catalogue;
  SceneProject project;
  std::unique_ptr<Scene> scene;
  bool ok = false;
  WorkerSetup() {
    const std::string src = KORVANE_SOURCE_DIR;
    catalogue.load_materials(src + "/resources/defaults/materials.xml");
    project.architecture = src + "/resources/defaults/sample_office.xml";
    scene = std::make_unique<Scene>(&project);
    if (!scene->read_status().ok()) return;
    CalcSettings& s = project.settings;
    s.tx_position = {8.2, 6.3, 1.4};
    Vector3d lo, hi;
    wall_bounds(*scene, &lo, &hi);
    s.place_rx_area(lo.x, lo.y, hi.x, hi.y);
    s.set_ppm(10);
    ok = true;
  }
};

Outcome run_tracers(WorkerSetup& su, int threads) {
  Outcome o;
  CalcSettings s = su.project.settings;
  s.recalc_rx_area();
  const MediumTable media = su.catalogue.wave_constants(s.wavelength);
  std::atomic<uint8_t> progress{0};
  std::atomic<bool> abort{false};
  EngineInputs in;
  in.scene = su.scene.get();
  in.settings = std::make_shared<const CalcSettings>(s);
  in.catalogue = &su.catalogue;
  in.media = &media;
  in.progress = &progress;
  in.abort = &abort;
  in.log = nullptr;  // no report
  ImageMethodSetup setup;
  setup.shader_folder = std::string(KORVANE_SOURCE_DIR) + "/shaders/";
  setup.threads = threads;
  const auto t0 = std::chrono::steady_clock::now();
  EngineResult r = ImageMethodEngine(setup).run(in);
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (r.status != EngineStatus::kCompleted) {
    o.error = r.message;
    return o;
  }
  o.ran = true;
  o.real = std::move(r.real);
  o.imaginary = std::move(r.imaginary);
  return o;
}

void BM_ImageMethodWorkers(benchmark::State& state) {
  static WorkerSetup su;
  if (!su.ok) {
    state.SkipWithError("no sample building");
    return;
  }
  su.project.settings.depth = static_cast<int32_t>(state.range(0));
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> ks;
  for (int k = 2; k < cores; k *= 2) ks.push_back(k);
  ks.push_back(cores);
  std::vector<Outcome> kept;
  for (auto _ : state) {
    for (int k : ks) {
      double one_s = 0, many_s = 0;
      const int pairs = 2;
      for (int round = 0; round < pairs; ++round) {
        Outcome one, many;
        if (round % 2 == 0) {
          one = run_tracers(su, 1);
          many = run_tracers(su, k);
        } else {
          many = run_tracers(su, k);
          one = run_tracers(su, 1);
        }
        if (!one.ran || !many.ran) {
          state.SkipWithError((one.error + many.error).c_str());
          return;
        }
        if (!same_field(one, many)) {
          g_fields_differ = true;
          state.SkipWithError(("the field on " + std::to_string(k) + " tracers differs").c_str());
          return;
        }
        one_s += one.seconds;
        many_s += many.seconds;
        if (kept.empty()) kept.push_back(std::move(one));
      }
      const std::string K = std::to_string(k);
      state.counters["one_s_K" + K] = one_s / pairs;
      state.counters["s_K" + K] = many_s / pairs;
      state.counters["speedup_K" + K] = one_s / many_s;
      state.counters["speedup_over_K_K" + K] = one_s / many_s / k;
    }
  }
  // And the tracer on this process's own thread, as before the tracers had
  // processes of their own (once this process has a context, every run is).
  gpu::HeadlessGL gl;
  if (gl.create()) {
    gl.release();
    const Outcome here = run_tracers(su, 1);
    if (!here.ran || kept.empty() || !same_field(here, kept[0])) {
      g_fields_differ = true;
      state.SkipWithError("the field of the tracer on this thread differs");
    }
    gl.destroy();
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const char* deep = std::getenv("KORVANE_BENCH_DEEP");
  auto* workers = benchmark::RegisterBenchmark("BM_ImageMethodWorkers", BM_ImageMethodWorkers);
  workers->Arg(3)->Iterations(1)->Unit(benchmark::kSecond);
  if (deep && std::strcmp(deep, "1") == 0) workers->Arg(5);
  auto* run = benchmark::RegisterBenchmark("BM_ImageMethodRun", BM_ImageMethodRun);
  run->DenseRange(1, 3)->Iterations(1)->Unit(benchmark::kSecond);
  auto* lean = benchmark::RegisterBenchmark("BM_ImageMethodLean", BM_ImageMethodLean);
  lean->Arg(3)->Iterations(1)->Unit(benchmark::kSecond);
  auto* pruning = benchmark::RegisterBenchmark("BM_ImageMethodPruning", BM_ImageMethodPruning);
  pruning->Arg(3)->Iterations(1)->Unit(benchmark::kSecond);
  auto* alone =
      benchmark::RegisterBenchmark("BM_ImageMethodShortcutsOnly", BM_ImageMethodShortcutsOnly);
  alone->Arg(3)->Iterations(1)->Unit(benchmark::kSecond);
  if (deep && std::strcmp(deep, "1") == 0) {
    run->Arg(4)->Arg(5);
    lean->Arg(4)->Arg(5);
    pruning->Arg(4)->Arg(5);
    alone->Arg(4)->Arg(5);
  }
  benchmark::RegisterBenchmark("BM_ImageMethodViews", BM_ImageMethodViews)
      ->DenseRange(1, 3)
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_fields_differ) {
    std::fprintf(stderr,
                 "the shortcuts or the number of tracers changed the field of the image method\n");
    return 1;
  }
  return 0;
}

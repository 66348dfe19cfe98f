// The image method on the sample building at depths 1, 2 and 3: views per
// recursion level and the time per view split by pass, next to one plain
// render pass of the same scene at the same resolution, measured in the same
// run and context.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/raytrace.h"
#include "engine/raytrace_scene.h"
#include "engine/signal.h"
#include "model/materials.h"
#include "model/scene.h"
#include "model/scene_project.h"
#include "platform/headless_gl.h"
#include "render/program.h"

namespace {

using namespace korvane;

struct Setup {
  platform::HeadlessGL gl;
  render::CoreProgramSet programs;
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
    render::load_core_programs(src + "/shaders/", programs);
    catalogue.load_materials(src + "/resources/defaults/materials.xml");
    project.architecture = src + "/resources/defaults/sample_office.xml";
    CalcSettings& s = project.settings;
    s.tx_position = {5.05, 5.03, 1.2};
    s.rx_position = {2, 2, 1.0};
    s.resolution = 1024;
    s.pixels = 16;
    s.accumulate = 7;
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

void BM_ImageMethod(benchmark::State& state) {
  Setup& su = setup();
  if (!su.ok) {
    state.SkipWithError("no context, programs or sample building");
    return;
  }
  CalcSettings& s = su.project.settings;
  s.depth = static_cast<int32_t>(state.range(0));
  const WaveConstants w = su.catalogue.wave_constants(s.wavelength);
  std::string error;
  auto signal = Signal::create_local(s, {w.n, w.beta, w.alpha}, &error);
  if (!signal) {
    state.SkipWithError(error.c_str());
    return;
  }
  const RaytracePrograms programs{su.programs.flat_color_clip, su.programs.visibility_clip,
                                  su.programs.histogram};
  RaytraceStats stats;
  double plain = 0;
  int64_t plain_passes = 0;
  for (auto _ : state) {
    signal->reset();
    std::atomic<uint8_t> progress{0};
    std::atomic<bool> abort{false};
    Raytrace rt(raytrace_inputs(*su.scene, su.catalogue, *signal), field_sums(*signal), programs,
                &progress, &abort);
    if (!rt.ok()) {
      state.SkipWithError(rt.error().c_str());
      return;
    }
    rt.set_profiling(true);
    rt.run();
    stats = rt.stats();
    state.PauseTiming();
    // One plain pass of the whole scene from each base view, same target.
    for (int rep = 0; rep < 3; ++rep)
      for (int b = 0; b < 6; ++b) {
        const auto t0 = std::chrono::steady_clock::now();
        rt.render_plain(rt.base_view(b));
        plain += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++plain_passes;
      }
    state.counters["surfaces"] = rt.surface_count();
    state.ResumeTiming();
  }
  const double views = static_cast<double>(stats.views());
  const double per_plain = plain / static_cast<double>(plain_passes);
  state.counters["views"] = views;
  for (int level = 0; level <= 3; ++level)
    state.counters["views_L" + std::to_string(level)] =
        static_cast<double>(stats.views_per_level[static_cast<size_t>(level)]);
  const char* names[] = {"mark",      "render", "block",        "visibility",
                         "histogram", "unmark", "contributions"};
  double gpu = 0;
  for (int p = 0; p < RaytraceStats::kPasses; ++p) {
    const double ms = stats.seconds[static_cast<size_t>(p)] / views * 1e3;
    state.counters[std::string("ms_per_view_") + names[p]] = ms;
    if (p != RaytraceStats::kContributions) gpu += ms;
  }
  state.counters["ms_per_view_passes"] = gpu;
  state.counters["ms_plain_render"] = per_plain * 1e3;
  state.counters["view_over_plain"] = gpu / (per_plain * 1e3);
}

BENCHMARK(BM_ImageMethod)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

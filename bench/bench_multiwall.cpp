// Multi-wall model throughput: receiver points per second with the bounding
// volume hierarchy and with the exhaustive triangle loop, on the same scene
// and grid (ppm 10), single-threaded. Both runs must give bit-identical
// losses; a difference fails the benchmark.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "../tests/engine/mwm_scene.h"
#include "engine/multiwall.h"
#include "engine/signal.h"

namespace {

using namespace korvane;

struct Fixture {
  MwmTriangles triangles;
  CalcSettings settings;
  std::unique_ptr<Signal> signal;
  std::vector<double> reference;  // brute-force losses
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture f;
    f.triangles = testing::synthetic_office();
    f.settings.tx_position = {7.3, 6.1, 1.4};
    f.settings.rx_position = {15, 10, 1.1};
    f.settings.place_rx_area(0, 0, 30, 20);
    f.settings.set_ppm(10);
    std::string error;
    f.signal = Signal::create_local(f.settings, {}, &error);
    return f;
  }();
  return f;
}

bool run_once(bool brute_force, std::vector<double>* out) {
  Fixture& f = fixture();
  MultiWallJob job;
  job.triangles = f.triangles;
  job.attenuation = testing::test_attenuation;
  job.settings = &f.settings;
  job.signal = f.signal.get();
  job.brute_force = brute_force;
  std::fill(f.signal->mwm_loss_db.begin(), f.signal->mwm_loss_db.end(), 0.0);
  if (mwm_run(job) != MwmResult::kCompleted) return false;
  if (out) *out = f.signal->mwm_loss_db;
  return true;
}

void run_bench(benchmark::State& state, bool brute_force) {
  Fixture& f = fixture();
  if (!f.signal) {
    state.SkipWithError("no signal grid");
    return;
  }
  if (f.reference.empty() && !run_once(true, &f.reference)) {
    state.SkipWithError("brute-force run failed");
    return;
  }
  for (auto _ : state) {
    if (!run_once(brute_force, nullptr)) {
      state.SkipWithError("run failed");
      return;
    }
  }
  if (std::memcmp(f.signal->mwm_loss_db.data(), f.reference.data(),
                  f.reference.size() * sizeof(double)) != 0) {
    state.SkipWithError("losses differ from the brute-force run");
    return;
  }
  state.counters["points_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * f.signal->num, benchmark::Counter::kIsRate);
  state.counters["points"] = f.signal->num;
  state.counters["triangles"] = static_cast<double>(f.triangles.triangle_count());
}

void BM_MultiWallAccelerated(benchmark::State& state) {
  run_bench(state, false);
}
void BM_MultiWallBruteForce(benchmark::State& state) {
  run_bench(state, true);
}

BENCHMARK(BM_MultiWallAccelerated)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MultiWallBruteForce)->Unit(benchmark::kMillisecond);

}  // namespace

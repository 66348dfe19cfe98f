// Writing and reading a full configuration: 64 projects of 128 snapshots each.
#include <benchmark/benchmark.h>

#include <string>

#include "persistence/config.h"

namespace {

// One counter numbers scenes and snapshots together, so no two file names share a number: project
// 0 gets scene_1.xml and snapshot_2.png to snapshot_129.png, project 1 starts at scene_130.xml.
korvane::Config full_history() {
  korvane::Config c;
  int32_t number = 0;
  for (int i = 0; i < 64; ++i) {
    auto p = std::make_unique<korvane::Project>();
    p->description = "Project " + std::to_string(i);
    p->architecture = "scene_" + std::to_string(++number) + ".xml";
    for (int k = 0; k < 128; ++k) {
      korvane::Snapshot s;
      s.method = static_cast<korvane::Method>(k % 3);
      s.file_name = "snapshot_" + std::to_string(++number) + ".png";
      s.description = "Run " + std::to_string(k);
      s.date = "05 Mar 2026 02:15 PM";
      s.numx = 60;
      s.numy = 40;
      s.update_derived();
      p->snapshots.push_back(s);
    }
    c.history.push_back(std::move(p));
  }
  // The last number handed out: 64 * (1 + 128) = 8256.
  c.settings.file_cnt = number;
  return c;
}

void BM_ConfigWrite(benchmark::State& state) {
  const korvane::Config c = full_history();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = korvane::config_to_xml(c);
    // Each pass writes the same configuration, so the last size times the iterations gives the
    // total bytes.
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_ConfigWrite)->Unit(benchmark::kMillisecond);

void BM_ConfigRead(benchmark::State& state) {
  // Made before the loop, so the timing leaves out building and writing the text.
  const std::string text = korvane::config_to_xml(full_history());
  for (auto _ : state) {
    // A new, empty target each time keeps projects from an earlier read out of this one; its
    // construction and destruction are timed too.
    korvane::Config c;
    korvane::ReadStatus s = korvane::load_config_from_buffer(text, c);
    if (!s.ok()) state.SkipWithError(s.message.c_str());
    benchmark::DoNotOptimize(c.history.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ConfigRead)->Unit(benchmark::kMillisecond);

}  // namespace

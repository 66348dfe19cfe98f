// The local calculation over the sample building: each engine alone and both
// with the filter chain, the result header, the completion line, an abort, a
// failing worker; and the snapshot hand-over that leaves nothing behind.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "calculation/image_method_engine.h"
#include "calculation/image_method_worker.h"
#include "calculation/local_calculation.h"
#include "calculation/snapshot_handover.h"
#include "gpu/headless_gl.h"
#include "model/materials.h"
#include "model/scene.h"
#include "model/scene_project.h"
#include "persistence/config.h"
#include "persistence/projects.h"

namespace korvane {
namespace {

// Runs the local calculation on a real scene from the default resources and compares its signal
// grid, header and log with what the chosen engines must leave. A base fixture loads materials and
// scene, and its run helper takes a calculation through start, wait_for, done and finish, the
// order that the tests of a complete run share. Further tests abort, destroy, break or restart a
// calculation. A derived fixture adds a temporary folder and a one-project config, so that a
// finished result can be stored as a snapshot and read back from disk.
const std::string kDefaults = std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/";
const std::string kShaders = std::string(KORVANE_SOURCE_DIR) + "/shaders/";

// The sample office with the transmitter in an office and a coarse grid.
class SampleOffice : public ::testing::Test {
 protected:
  void SetUp() override {
    model_.settings = CalcSettings::defaults(false);
    model_.architecture = kDefaults + "sample_office.xml";
    ASSERT_TRUE(catalogue_.load_materials(kDefaults + "materials.xml").ok());
    scene_ = std::make_unique<Scene>(&model_);
    ASSERT_TRUE(scene_->read_status().ok()) << scene_->read_status().message;
    // The result header is later compared with this fingerprint, so it has to be up to date before
    // a calculation starts.
    scene_->update_fingerprint();
    CalcSettings& s = model_.settings;
    s.tx_position = {8.2, 6.3, 1.4};
    s.depth = 1;
    s.resolution = 256;
    Vector3d lo, hi;
    scene_->solid_bounds(&lo, &hi);
    s.ppm = 0;
    s.place_rx_area(lo.x, lo.y, hi.x, hi.y);
    s.set_ppm(0.5);
    // The calculation writes its console lines into an unnamed temporary file, which the C library
    // removes when it is closed.
    log_ = std::tmpfile();
    ASSERT_NE(log_, nullptr);
  }
  // The calculations are locals of the test bodies, so they are gone before the log they were
  // given is closed here.
  void TearDown() override { std::fclose(log_); }

  LocalCalculationSetup setup(LocalEngines engines) const {
    LocalCalculationSetup s;
    s.engines = engines;
    s.shader_folder = kShaders;
    s.log = log_;
    return s;
  }
  std::string log_text() const {
    std::fflush(log_);
    std::rewind(log_);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, log_)) > 0) text.append(buffer, n);
    return text;
  }
  LocalOutcome run(LocalCalculation& calculation) {
    std::string error;
    EXPECT_TRUE(
        calculation.start(*scene_, catalogue_, prepare_run(*scene_, model_.settings), &error))
        << error;
    while (!calculation.wait_for(std::chrono::seconds(60))) {
    }
    EXPECT_TRUE(calculation.done());
    return calculation.finish();
  }

  // scene_ is built on a pointer to model_. Members are destroyed in reverse order, so keep model_
  // declared before scene_.
  SceneProject model_;
  MaterialCatalogue catalogue_;
  std::unique_ptr<Scene> scene_;
  FILE* log_ = nullptr;
};

struct EngineCase {
  const char* name;
  LocalEngines engines;
};
// GoogleTest finds this overload through the argument's namespace and prints the engine name on a
// failure instead of the raw bytes of the struct.
void PrintTo(const EngineCase& c, std::ostream* os) {
  *os << c.name;
}

class EnginesTest : public SampleOffice, public ::testing::WithParamInterface<EngineCase> {};

// The software rasteriser's threads: off while several tracers share the cores or the views
// are small, kept for one tracer over large views, and whatever the user's LP_NUM_THREADS
// says when it is set; the choice is said in words.
TEST(RasteriserThreads, ChosenByTracersAndViewSizeUnlessTheUserSetThem) {
  const struct {
    int tracers;
    uint32_t surfaces;
    const char* user;
    bool keep;
    const char* says;
  } cases[] = {
      {15, 854, nullptr, false, "off (15 tracers share the cores)"},
      {4, 80000, nullptr, false, "off (4 tracers share the cores)"},
      {1, 854, nullptr, false, "off (small views)"},
      {1, kLargeViewSurfaces - 1, nullptr, false, "off (small views)"},
      {1, kLargeViewSurfaces, nullptr, true, "the rasteriser's own (large views)"},
      {15, 854, "8", true, "as LP_NUM_THREADS=8 says"},
      {1, 854, "0", true, "as LP_NUM_THREADS=0 says"},
      {1, 854, "", false, "off (small views)"},
  };
  for (const auto& c : cases) {
    const RasteriserChoice r = rasteriser_threads_for(c.tracers, c.surfaces, c.user);
    EXPECT_EQ(r.keep, c.keep) << c.says;
    EXPECT_EQ(r.why, c.says);
  }
}

TEST_P(EnginesTest, CompletesWithItsGridAndStatistics) {
  const LocalEngines engines = GetParam().engines;
  const bool mwm = engines != LocalEngines::kImageMethod;
  const bool image = engines != LocalEngines::kMultiWall;
  std::atomic<int> wakes{0};  // both engines' threads report
  LocalCalculationSetup s = setup(engines);
  s.invalidate = [&wakes] { ++wakes; };  // the engines end one after the other
  LocalCalculation calculation(s);
  LocalOutcome outcome = run(calculation);
  ASSERT_EQ(outcome.kind, LocalOutcome::kCompleted) << outcome.error;
  ASSERT_NE(outcome.signal, nullptr);
  EXPECT_EQ(calculation.live_signal(), nullptr);
  EXPECT_FALSE(calculation.running());
  EXPECT_EQ(wakes.load(), (mwm ? 1 : 0) + (image ? 1 : 0));

  const Signal& signal = *outcome.signal;
  ASSERT_EQ(signal.filtered.size(), static_cast<size_t>(model_.settings.num));
  if (!image) {
    EXPECT_EQ(signal.filtered, signal.mwm_loss_db);
  }
  if (!mwm) {
    EXPECT_EQ(signal.filtered, signal.ray_loss_db);
  }
  if (mwm && image) {
    // The filter chain fills the image method's gaps from the multi-wall model.
    for (size_t i = 0; i < signal.filtered.size(); ++i) {
      ASSERT_FALSE(std::isnan(signal.filtered[i])) << i;
      if (signal.mwm_loss_db[i] < kNoSignalDb) {
        EXPECT_LT(signal.filtered[i], kNoSignalDb) << i;
      }
    }
  }

  const ResultHeader& h = outcome.header;
  EXPECT_EQ(h.method, Method::kLocal);
  EXPECT_EQ(h.mac, scene_->fingerprint);
  EXPECT_EQ(h.resolution, 256);
  EXPECT_EQ(h.num, model_.settings.num);
  const MinMax mm = signal.min_max_filtered();
  EXPECT_EQ(h.min_db_loss, mm.min);
  EXPECT_EQ(h.max_db_loss, mm.max);
  EXPECT_LT(mm.min, mm.max);
  EXPECT_EQ(h.mwm_time > 0, mwm);
  EXPECT_EQ(h.surfaces > 0, image);
  EXPECT_EQ(h.interactions > 0, image);

  const std::string log = log_text();
  EXPECT_EQ(log.find("mwm in ") != std::string::npos, mwm) << log;
  EXPECT_EQ(log.find(" reflections and ") != std::string::npos, image) << log;
  // With both engines the one that ends last prints the single completion
  // line, and the settings are printed after the filter chain.
  size_t lines = 0;
  for (size_t at = log.find("100% completed"); at != std::string::npos;
       at = log.find("100% completed", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, mwm && image ? 1u : 0u) << log;
  EXPECT_EQ(log.find("Raytracing depth: 1") != std::string::npos, mwm && image) << log;
}

// The lambda supplies the last part of each test name, as in
// Local/EnginesTest.CompletesWithItsGridAndStatistics/Both. GoogleTest accepts only letters,
// digits and underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(Local, EnginesTest,
                         ::testing::Values(EngineCase{"MultiWall", LocalEngines::kMultiWall},
                                           EngineCase{"ImageMethod", LocalEngines::kImageMethod},
                                           EngineCase{"Both", LocalEngines::kBoth}),
                         [](const auto& info) { return std::string(info.param.name); });

// The image method shared by several tracers (each in a process and context
// of its own) adds the same contributions in the same order as one tracer:
// the field sums agree in every bit at every depth, and so do the counts.
TEST_F(SampleOffice, ImageMethodOnSeveralTracersGivesTheSameBits) {
  // The tracers are copies of this process; one that has a context already
  // (another test run in the same process) runs a single tracer instead.
  if (!image_method_in_processes()) GTEST_SKIP() << "the tracers run on this thread here";
  model_.settings.set_ppm(2);
  struct Run {
    std::vector<double> real, imaginary;
    int32_t rays = 0, interactions = 0;
    int tracers = 0;
  };
  auto run_on = [&](int threads) {
    CalcSettings s = model_.settings;
    s.recalc_rx_area();
    const MediumTable media = catalogue_.wave_constants(s.wavelength);
    std::atomic<uint8_t> progress{0};
    std::atomic<bool> abort{false};
    EngineInputs in;
    in.scene = scene_.get();
    in.settings = std::make_shared<const CalcSettings>(s);
    in.catalogue = &catalogue_;
    in.media = &media;
    in.progress = &progress;
    in.abort = &abort;
    in.log = log_;
    ImageMethodSetup setup;
    setup.shader_folder = kShaders;
    setup.threads = threads;
    EngineResult r = ImageMethodEngine(setup).run(in);
    EXPECT_EQ(r.status, EngineStatus::kCompleted) << r.message;
    EXPECT_EQ(progress.load(), 100);
    return Run{std::move(r.real), std::move(r.imaginary), static_cast<int32_t>(r.rays),
               r.interactions, r.tracers};
  };
  const std::vector<int> depths = {1, 2, 3};
  std::vector<Run> one, three;
  for (int depth : depths) {
    model_.settings.depth = depth;
    one.push_back(run_on(1));
    three.push_back(run_on(3));
  }
  // With a context open in this process, one tracer runs on the calling
  // thread, as it always did.
  gpu::HeadlessGL gl;
  ASSERT_TRUE(gl.create()) << gl.error();
  gl.release();
  for (size_t d = 0; d < depths.size(); ++d) {
    SCOPED_TRACE("depth " + std::to_string(depths[d]));
    model_.settings.depth = depths[d];
    const Run here = run_on(3);
    EXPECT_EQ(here.tracers, 1);
    EXPECT_EQ(one[d].tracers, 1);
    EXPECT_EQ(three[d].tracers, 3);
    EXPECT_GT(here.interactions, 0);
    for (const Run* r : {&one[d], &three[d]}) {
      EXPECT_EQ(r->interactions, here.interactions);
      EXPECT_EQ(r->rays, here.rays);
      ASSERT_EQ(r->real.size(), here.real.size());
      EXPECT_EQ(std::memcmp(r->real.data(), here.real.data(), here.real.size() * sizeof(double)),
                0);
      EXPECT_EQ(std::memcmp(r->imaginary.data(), here.imaginary.data(),
                            here.imaginary.size() * sizeof(double)),
                0);
    }
  }
  gl.destroy();
}

TEST_F(SampleOffice, AbortStopsBothEnginesWithoutAResult) {
  model_.settings.set_ppm(20);  // far more work than the abort leaves time for
  model_.settings.depth = 5;
  LocalCalculation calculation(setup(LocalEngines::kBoth));
  std::string error;
  ASSERT_TRUE(calculation.start(*scene_, catalogue_, prepare_run(*scene_, model_.settings), &error))
      << error;
  calculation.abort();
  EXPECT_TRUE(calculation.wait_for(std::chrono::seconds(60)));
  const LocalOutcome outcome = calculation.finish();
  EXPECT_EQ(outcome.kind, LocalOutcome::kAborted);
  EXPECT_EQ(outcome.signal, nullptr);
  EXPECT_FALSE(calculation.running());

  // The same object runs the next calculation.
  model_.settings.set_ppm(0.5);
  model_.settings.depth = 1;
  EXPECT_EQ(run(calculation).kind, LocalOutcome::kCompleted);
}

TEST_F(SampleOffice, DestroyingARunningCalculationWaitsForItsThreads) {
  model_.settings.set_ppm(20);
  auto calculation = std::make_unique<LocalCalculation>(setup(LocalEngines::kMultiWall));
  std::string error;
  ASSERT_TRUE(
      calculation->start(*scene_, catalogue_, prepare_run(*scene_, model_.settings), &error))
      << error;
  calculation.reset();  // aborts and joins; a leaked thread would crash the process
}

TEST_F(SampleOffice, AWorkerThatCannotLoadItsShadersFailsWithTheFolder) {
  LocalCalculationSetup s = setup(LocalEngines::kBoth);
  s.shader_folder = "/nonexistent/shaders/";
  LocalCalculation calculation(s);
  // run() expects start() to succeed, so the missing folder has to show up in the outcome and not
  // as a refused start.
  const LocalOutcome outcome = run(calculation);
  EXPECT_EQ(outcome.kind, LocalOutcome::kFailed);
  EXPECT_NE(outcome.error.find("/nonexistent/shaders/core/"), std::string::npos) << outcome.error;
}

TEST_F(SampleOffice, ASecondStartWhileRunningIsRefused) {
  model_.settings.set_ppm(20);
  LocalCalculation calculation(setup(LocalEngines::kMultiWall));
  std::string error;
  ASSERT_TRUE(calculation.start(*scene_, catalogue_, prepare_run(*scene_, model_.settings), &error))
      << error;
  EXPECT_FALSE(
      calculation.start(*scene_, catalogue_, prepare_run(*scene_, model_.settings), &error));
  EXPECT_FALSE(error.empty());
  calculation.abort();
}

// ---- the snapshot hand-over ----

class SnapshotHandover : public SampleOffice {
 protected:
  void SetUp() override {
    SampleOffice::SetUp();
    char templ[] = "/tmp/korvane-handover-XXXXXX";
    // mkdtemp replaces the X characters in the array itself, so templ holds the real folder name
    // afterwards.
    ASSERT_NE(::mkdtemp(templ), nullptr);
    folder_ = std::string(templ) + "/";
    config_.history.push_back(std::make_unique<Project>());
    config_.history.back()->description = "office";
    config_.history.back()->architecture = "scene_1.xml";
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    SampleOffice::TearDown();
  }
  // Counts the direct entries of the folder; zero shows that a failed hand-over left no file.
  size_t files() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder_),
                                             std::filesystem::directory_iterator()));
  }

  std::string folder_;
  Config config_;
};

TEST_F(SnapshotHandover, StoresRecordMapAndPictureOrNothing) {
  LocalCalculation calculation(setup(LocalEngines::kMultiWall));
  LocalOutcome outcome = run(calculation);
  ASSERT_EQ(outcome.kind, LocalOutcome::kCompleted) << outcome.error;
  ProjectStore store(config_, folder_);
  // A reference to the entry that SetUp added to config_, so a snapshot stored through it is seen
  // here without fetching the project again.
  Project& project = *config_.project(0);
  std::string error;

  // A picture that cannot be written: no record, no map file, no config.
  EXPECT_FALSE(take_snapshot(store, project, outcome.header, *outcome.signal,
                             copy_picture_from(folder_ + "missing.png"), &error));
  EXPECT_NE(error.find(folder_ + "missing.png"), std::string::npos) << error;
  EXPECT_TRUE(project.snapshots.empty());
  EXPECT_EQ(files(), 0u);

  // Uses the same header and signal as the failed attempt, which therefore must not have used them
  // up.
  ASSERT_TRUE(take_snapshot(store, project, outcome.header, *outcome.signal,
                            copy_picture_from(kDefaults + "snapshot_add.png"), &error))
      << error;
  ASSERT_EQ(project.snapshots.size(), 1u);
  const Snapshot& s = project.snapshots.front();
  EXPECT_EQ(s.min_db_loss, outcome.header.min_db_loss);
  EXPECT_EQ(std::filesystem::file_size(folder_ + s.dump_file()),
            static_cast<uintmax_t>(map_file_size(s.numx, s.numy)));
  EXPECT_TRUE(std::filesystem::exists(folder_ + s.file_name));
  // Loading the config into a fresh object proves that the record reached the disk and is not only
  // in memory.
  Config reread;
  ASSERT_TRUE(load_config(folder_ + "config.xml", reread).ok());
  ASSERT_EQ(reread.size(), 1);
  EXPECT_EQ(reread.project(0)->snapshots.size(), 1u);
}

}  // namespace
}  // namespace korvane

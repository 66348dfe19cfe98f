// The engines' one interface, on the multi-wall model over the sample office:
// the result is the model's own grid, the inputs stay as they were, and an
// abort or an unusable grid ends the run with the matching status.
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/multiwall.h"
#include "engine/signal.h"
#include "model/scene_project.h"

namespace korvane {
namespace {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = KORVANE_SOURCE_DIR "/resources/defaults/";
    ASSERT_TRUE(catalogue_.load_materials(root + "materials.xml").ok());
    project_.architecture = root + "sample_office.xml";
    project_.settings.tx_position = {8.2, 6.3, 1.4};
    scene_ = std::make_unique<Scene>(&project_);
    ASSERT_TRUE(scene_->read_status().ok()) << scene_->read_status().message;
    CalcSettings s = project_.settings;
    Vector3d lo, hi;
    scene_->solid_bounds(&lo, &hi);
    s.place_rx_area(lo.x, lo.y, hi.x, hi.y);
    s.set_ppm(1);
    s.recalc_rx_area();
    settings_ = std::make_shared<const CalcSettings>(s);
    media_ = catalogue_.wave_constants(s.wavelength);
    log_ = std::tmpfile();
    ASSERT_NE(log_, nullptr);
  }
  void TearDown() override { std::fclose(log_); }

  EngineInputs inputs() {
    EngineInputs in;
    in.scene = scene_.get();
    in.settings = settings_;
    in.catalogue = &catalogue_;
    in.media = &media_;
    in.progress = &progress_;
    in.abort = &abort_;
    in.log = log_;
    return in;
  }

  MaterialCatalogue catalogue_;
  SceneProject project_;
  std::unique_ptr<Scene> scene_;
  std::shared_ptr<const CalcSettings> settings_;
  MediumTable media_;
  std::atomic<uint8_t> progress_{0};
  std::atomic<bool> abort_{false};
  FILE* log_ = nullptr;
};

TEST_F(EngineTest, MultiWallResultIsTheModelsGridAndTheReportFollowsTheHook) {
  // The model over the same walls handed over as prepared geometry, tested
  // triangle by triangle.
  MultiWallOptions brute;
  brute.brute_force = true;
  EngineInputs alone = inputs();
  alone.progress = nullptr;
  alone.log = std::tmpfile();
  ASSERT_NE(alone.log, nullptr);
  const EngineResult direct =
      MultiWallEngine(mwm_geometry_from_scene(*scene_, catalogue_), brute).run(alone);
  std::fclose(alone.log);
  ASSERT_EQ(direct.status, EngineStatus::kCompleted) << direct.message;

  bool hook_ran = false;
  EngineInputs in = inputs();
  in.before_report = [&] {
    hook_ran = true;
    std::fputs("hook\n", log_);
  };
  const EngineResult r = MultiWallEngine().run(in);
  ASSERT_EQ(r.status, EngineStatus::kCompleted) << r.message;
  ASSERT_EQ(r.loss_db.size(), direct.loss_db.size());
  EXPECT_EQ(std::memcmp(r.loss_db.data(), direct.loss_db.data(), r.loss_db.size() * sizeof(double)),
            0);
  EXPECT_TRUE(hook_ran);
  EXPECT_EQ(progress_.load(), 100);
  EXPECT_GT(r.seconds, 0);
  // The settings the run shared are the ones it was given, untouched.
  EXPECT_EQ(settings_->rx_area_points.size(), r.loss_db.size());
  std::fflush(log_);
  std::rewind(log_);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, log_), nullptr);
  EXPECT_STREQ(line, "hook\n");
  ASSERT_NE(std::fgets(line, sizeof line, log_), nullptr);
  EXPECT_EQ(std::string(line).rfind("mwm in ", 0), 0u) << line;
}

TEST_F(EngineTest, AbortAndUnusableGridEndWithTheirStatus) {
  abort_ = true;
  EXPECT_EQ(MultiWallEngine().run(inputs()).status, EngineStatus::kAborted);
  abort_ = false;
  CalcSettings no_points = *settings_;
  no_points.rx_area_points.clear();
  settings_ = std::make_shared<const CalcSettings>(no_points);
  const EngineResult r = MultiWallEngine().run(inputs());
  EXPECT_EQ(r.status, EngineStatus::kFailed);
  EXPECT_EQ(r.message, "empty receiver grid\n");
}

}  // namespace
}  // namespace korvane

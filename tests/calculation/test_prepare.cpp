// The preparation of a calculation: what it does to the scene, what it keeps
// in the stored settings and what only the prepared run carries.
#include "calculation/prepare.h"

#include <gtest/gtest.h>

#include "model/scene.h"
#include "model/scene_project.h"
#include "model/wall.h"
#include "persistence/snapshot.h"

namespace korvane {
namespace {

class Prepare : public ::testing::Test {
 protected:
  void SetUp() override {
    project_.settings = CalcSettings::defaults(false);
    scene_.project = &project_;
    // A wall stored standing on its end (thinnest along x), and a floor plan far away that the
    // receiver area must not cover.
    wall_ = scene_.add_wall();
    Wall* wall = scene_.wall_at(wall_);
    wall->dimension = {0.2, 4, 3};
    wall->update_transform();
    wall->update_bounds();
    wall->tessellate();
    scene_.set_object_translation(wall_, 3, 1, 0);
    scene_.update_fingerprint();
    const uint32_t plan = scene_.add_floorplan();
    scene_.set_object_translation(plan, 200, 200, 0);
  }

  SceneProject project_;
  Scene scene_{nullptr};
  uint32_t wall_ = 0;
};

TEST_F(Prepare, TurnsWallsPlacesTheGridAndDerivesTheRunsValues) {
  CalcSettings& stored = project_.settings;
  stored.method = Method::kRtx;
  stored.request_id = 7;
  const uint32_t before = scene_.fingerprint;

  const PreparedRun run = prepare_run(scene_, stored);
  ASSERT_TRUE(run) << run.error;

  // The wall now has its thickness along y, and the scene's fingerprint follows it.
  const Wall* wall = scene_.wall_at(wall_);
  EXPECT_NEAR(wall->dimension.x, 4, 1e-12);
  EXPECT_NEAR(wall->dimension.y, 0.2, 1e-12);
  EXPECT_EQ(run.scene_fingerprint, scene_.fingerprint);
  EXPECT_NE(scene_.fingerprint, before);

  // The receiver area over everything but the floor plan, kept in the stored settings.
  Vector3d lo, hi;
  scene_.solid_bounds(&lo, &hi);
  EXPECT_LT(hi.x, 100);
  CalcSettings placed = CalcSettings::defaults(false);
  placed.place_rx_area(lo.x, lo.y, hi.x, hi.y);
  EXPECT_EQ(stored.rx_translation, placed.rx_translation);
  EXPECT_EQ(stored.rx_dimension[0], placed.rx_dimension[0]);
  EXPECT_EQ(stored.num, placed.num);

  // The run's own values; the stored settings keep none of them.
  const CalcSettings& s = *run.settings;
  EXPECT_EQ(s.num, stored.num);
  EXPECT_EQ(static_cast<int32_t>(s.rx_area_points.size()), s.num);
  EXPECT_EQ(run.request_id(), settings_fingerprint(s) ^ scene_.fingerprint);
  EXPECT_EQ(s.cir_entries, 1);
  EXPECT_GT(s.max_d_to_a, 0);
  EXPECT_EQ(s.bloom_m, 191712u);
  EXPECT_TRUE(stored.rx_area_points.empty());
  EXPECT_EQ(stored.request_id, 7u);
  EXPECT_EQ(stored.max_d_to_a, 0);
}

TEST_F(Prepare, SinglePointAsksForTheImpulseResponse) {
  project_.settings.ppm = 0;
  const PreparedRun run = prepare_run(scene_, project_.settings);
  ASSERT_TRUE(run) << run.error;
  EXPECT_EQ(run.settings->num, 1);
  EXPECT_EQ(run.settings->cir_entries, 40000);
}

TEST_F(Prepare, RefusesAGridTooLargeAndKeepsTheSettings) {
  project_.settings.ppm = 1e6;
  const PreparedRun run = prepare_run(scene_, project_.settings);
  EXPECT_FALSE(run);
  EXPECT_TRUE(run.grid_refused);
  EXPECT_NE(run.error.find("too large: the limit is 67108864 points (8191 a side)"),
            std::string::npos)
      << run.error;
  EXPECT_EQ(run.message, "Grid over the limit of 67108864 points");
  EXPECT_EQ(project_.settings.ppm, 1e6);
}

TEST_F(Prepare, TheWindowsWallPreparationReplacesTheDefault) {
  int calls = 0;
  PrepareOptions options;
  options.normalise_walls = [&calls](Scene&) { ++calls; };
  const PreparedRun run = prepare_run(scene_, project_.settings, options);
  ASSERT_TRUE(run) << run.error;
  EXPECT_EQ(calls, 1);
  // Left as stored: the callback did not turn it.
  EXPECT_NEAR(scene_.wall_at(wall_)->dimension.x, 0.2, 1e-12);
}

}  // namespace
}  // namespace korvane

// The multi-wall model on the bundled sample office: the accelerated run
// against the exhaustive one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/multiwall.h"
#include "engine/signal.h"
#include "model/materials.h"
#include "model/scene.h"
#include "model/scene_project.h"

namespace korvane {
namespace {

// The bundled sample office with its bundled catalogue: the accelerated run
// gives exactly the exhaustive run's losses for transmitters in several rooms
// and on both floors, on a whole-building grid, whatever the number of
// workers (more than there are bands too) and on every lane width.
TEST(MwmRun, SampleOfficeBitIdenticalToBruteForce) {
  const std::string root = KORVANE_SOURCE_DIR "/resources/defaults/";
  MaterialCatalogue catalogue;
  ASSERT_TRUE(catalogue.load_materials(root + "materials.xml").ok());
  const Vector3d transmitters[] = {{1, 1, 1}, {8.2, 6.3, 1.4}, {20.5, 12.25, 4.5}, {12, 8, 3}};
  for (const Vector3d& tx : transmitters) {
    SceneProject project;
    project.architecture = root + "sample_office.xml";
    project.settings.tx_position = tx;
    project.settings.rx_position = {12, 8, tx.z < 3 ? 1.0 : 4.0};
    Scene scene(&project);
    ASSERT_TRUE(scene.read_status().ok()) << scene.read_status().message;
    Vector3d lo, hi;
    scene.solid_bounds(&lo, &hi);
    project.settings.place_rx_area(lo.x, lo.y, hi.x, hi.y);
    project.settings.set_ppm(3);
    auto run_mode = [&](bool brute, int threads, int lanes = 0) {
      CalcSettings s = project.settings;
      s.recalc_rx_area();
      EngineInputs in;
      in.scene = &scene;
      in.settings = std::make_shared<const CalcSettings>(s);
      in.catalogue = &catalogue;
      in.threads = threads;
      std::atomic<uint8_t> progress{0};
      in.progress = &progress;
      in.log = nullptr;  // no report
      MultiWallOptions options;
      options.brute_force = brute;
      options.lanes = lanes;
      EngineResult r = MultiWallEngine(options).run(in);
      EXPECT_EQ(r.status, EngineStatus::kCompleted);
      EXPECT_EQ(progress.load(), 100);
      return std::move(r.loss_db);
    };
    const std::vector<double> slow = run_mode(true, 1);
    ASSERT_GT(slow.size(), 5000u);
    struct Mode {
      int threads, lanes;
    };
    for (const Mode m :
         {Mode{0, 0}, Mode{1, 0}, Mode{2, 0}, Mode{3, 0}, Mode{1000, 0}, Mode{2, 4}, Mode{2, 8}}) {
      const std::vector<double> fast = run_mode(false, m.threads, m.lanes);
      ASSERT_EQ(fast.size(), slow.size());
      EXPECT_EQ(std::memcmp(fast.data(), slow.data(), fast.size() * sizeof(double)), 0)
          << m.threads << " workers on " << m.lanes << " lanes";
    }
    EXPECT_EQ(run_mode(true, 2), slow);
    // The building is in the way somewhere and the lift shaft blocks somewhere.
    const MinMax mm = min_max_below_no_signal(slow);
    EXPECT_GT(mm.max - mm.min, 20);
  }
}

}  // namespace
}  // namespace korvane

// The one shape every engine is called in: the prepared run's inputs in, a
// result out. The multi-wall model (MultiWallEngine, here), the image method
// (ImageMethodEngine, calculation/image_method_engine.h, which needs an
// off-screen context of its own) and the server's ray launcher
// (RayLauncherEngine, engine/ray_launcher.h) run behind it; a local
// calculation runs the first two side by side and turns their results into
// the live signal once both have ended, so no worker thread writes into a
// shared signal.
#pragma once

#include <atomic>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/multiwall.h"
#include "model/materials.h"
#include "model/scene.h"
#include "model/settings.h"

namespace korvane {

struct EngineInputs {
  // The prepared geometry (walls turned as the engines take them).
  const Scene* scene = nullptr;
  // A prepared run's settings, grid points built (calculation/prepare.h).
  std::shared_ptr<const CalcSettings> settings;
  // The catalogue the walls' material codes name, and its medium table at the
  // run's wavelength.
  const MaterialCatalogue* catalogue = nullptr;
  const MediumTable* media = nullptr;
  std::atomic<uint8_t>* progress = nullptr;  // 0 to 100 while it runs; may be null
  const std::atomic<bool>* abort = nullptr;  // polled; may be null
  FILE* log = stdout;                        // the engine's report; null: none
  int threads = 0;                           // workers the engine may use (0: one per core)
  // Called once the engine has run, before its report (a local calculation
  // ends its progress line there). May be empty.
  std::function<void()> before_report;
};

// One path received at a single grid point (a tap of its impulse response).
struct PathTap {
  double delay = 0;                // propagation delay, seconds
  std::complex<double> amplitude;  // field gain of the path (|a|^2 is its path gain)
  int32_t reflections = 0, transmissions = 0, diffractions = 0;
  double air = 0;     // metres travelled in air
  double inside = 0;  // metres travelled inside walls
};

enum class EngineStatus : uint8_t { kCompleted, kAborted, kFailed };

struct EngineResult {
  EngineStatus status = EngineStatus::kFailed;
  std::string message;  // why the engine gave up
  // Per grid point, in the grid's order: the path loss in dB (1000 without
  // signal) and, for the image method, the complex field sums it comes from.
  std::vector<double> loss_db;
  std::vector<double> real, imaginary;
  int64_t rays = 0;
  int32_t interactions = 0;  // reflections + refractions
  uint32_t surfaces = 0;
  double seconds = 0;   // the engine's own run time
  int32_t tracers = 0;  // the image method's tracers that shared the run
  // The ray launcher's: the paths received at grid point 0 of a one-point
  // grid in order of delay, and what its rays did.
  std::vector<PathTap> taps;
  int64_t segments = 0;  // ray segments traced (closest-hit queries)
  int64_t queries = 0;   // every ray-triangle query (closest hit and occlusion)
  int64_t paths = 0;     // distinct paths evaluated with a field
  int64_t reflections = 0, transmissions = 0, diffractions = 0;  // interactions of rays
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Runs to its end on the calling thread. The inputs stay unchanged and must
  // outlive the call.
  virtual EngineResult run(const EngineInputs& inputs) = 0;
};

// The multi-wall model over the inputs' grid points (built: a prepared run's).
// The workers take bands of grid rows in turn; every point gets the same
// operations as on a single thread, so the losses do not depend on the number
// of workers. A completed run writes mwm_report's report to inputs.log after
// inputs.before_report; an aborted one keeps the values already computed (0
// elsewhere); a failed one ("inconsistent data", an allocation) has a grid of
// zeros, "empty receiver grid\n" when the settings hold no grid points.
class MultiWallEngine final : public Engine {
 public:
  // Over the inputs' scene and catalogue.
  explicit MultiWallEngine(MultiWallOptions options = {}) : options_(options) {}
  // Over these walls in place of the inputs' scene (a copy for each run).
  explicit MultiWallEngine(MwmGeometry geometry, MultiWallOptions options = {})
      : geometry_(std::make_shared<const MwmGeometry>(std::move(geometry))), options_(options) {}
  EngineResult run(const EngineInputs& inputs) override;

 private:
  std::shared_ptr<const MwmGeometry> geometry_;
  MultiWallOptions options_;
};

}  // namespace korvane

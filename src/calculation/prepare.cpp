/*
 * Readies a scene and its settings for a run: walls are turned, bounds and fingerprint refreshed,
 * the receiver area placed and its size checked, and only then are the derived values computed on
 * a copy of the settings. A refused grid returns before that copy is made.
 */
#include "calculation/prepare.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "model/scene.h"
#include "remote/remote_calculation.h"

namespace korvane {

std::string place_receiver_grid(const Scene& scene, CalcSettings& settings, bool at_receiver) {
  Vector3d lo, hi;
  scene.solid_bounds(&lo, &hi);
  const double ppm = settings.ppm;
  // The area is placed at density 0; the wanted density goes back in only once the size is known,
  // on the refusal path too.
  settings.ppm = 0;
  settings.place_rx_area(lo.x, lo.y, hi.x, hi.y);
  if (at_receiver && ppm == 0) {
    // The area keeps its size; its centre, where the single point lies, is the receiver.
    const double side = settings.rx_dimension[0];
    // Half a side back from the receiver gives the lower corner: a receiver at x = 10 with a side
    // of 4 spans 8 to 12.
    settings.rx_translation.x = settings.rx_position.x - side / 2;
    settings.rx_translation.y = settings.rx_position.y - side / 2;
    settings.rx_area_transform = Matrix4d::translation(settings.rx_translation);
    settings.rx_area_min = settings.rx_translation;
    settings.rx_area_max = settings.rx_translation + Vector3d{side, side, 0};
  }
  const double side = settings.rx_dimension[0] * ppm;
  // Written as a negated condition so that NaN is refused too. A side of 100 m at 80 points per
  // metre gives 8001 squared, about 64.0 million, which passes.
  if (!(std::isfinite(side) && side >= 0 && (side + 1) * (side + 1) <= kMaxReceiverPoints)) {
    settings.set_ppm(ppm);
    char text[160];
    std::snprintf(text, sizeof text,
                  "a receiver grid of %.0f x %.0f points is too large: the limit is %.0f points "
                  "(%.0f a side), give fewer points per metre\n",
                  std::floor(side + 0.5), std::floor(side + 0.5), kMaxReceiverPoints,
                  std::floor(std::sqrt(kMaxReceiverPoints)) - 1);
    return text;
  }
  settings.set_ppm(ppm);
  if (settings.num <= 0) return "the receiver grid is empty";
  return {};
}

PreparedRun prepare_run(Scene& scene, CalcSettings& stored, const PrepareOptions& options) {
  PreparedRun run;
  if (options.normalise_walls) {
    options.normalise_walls(scene);
  } else {
    for (auto& object : scene.objects) object->normalize_orientation();
  }
  scene.update_bounds();
  scene.update_fingerprint();
  run.scene_fingerprint = scene.fingerprint;

  run.error = place_receiver_grid(scene, stored, options.single_point_at_receiver);
  if (!run.error.empty()) {
    run.grid_refused = true;
    // The word "limit" in the error text is what separates the two refusals, so rewording those
    // messages affects this choice.
    run.message = run.error.find("limit") == std::string::npos
                      ? "The receiver grid is empty"
                      : "Grid over the limit of " +
                            std::to_string(static_cast<int64_t>(kMaxReceiverPoints)) + " points";
    return run;
  }
  try {
    auto settings = std::make_shared<CalcSettings>(stored);
    settings->update_bloom();
    settings->update_power_limit_amplitudes();
    prepare_remote_settings(*settings, scene.fingerprint);
    settings->recalc_rx_area();
    // Assigned last, so an allocation failure in any step above leaves the settings null and the
    // run tests false.
    run.settings = std::move(settings);
  } catch (const std::bad_alloc&) {
    run.error = "config recalc_rx_area malloc error (rx_area_points)\n";
  }
  return run;
}

}  // namespace korvane

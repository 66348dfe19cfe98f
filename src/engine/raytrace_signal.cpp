// The image method over a live signal: its inputs and its report. Kept apart
// from the scene gathering so that the catalogue's header and the wall's
// header are not needed together.
#include <algorithm>

#include "engine/raytrace_scene.h"
#include "model/materials.h"

namespace korvane {

int32_t medium_index(const MaterialCatalogue& catalogue, int32_t code) {
  const Material* m = catalogue.material_at(code);
  return m ? m->index : 0;
}

RaytraceInputs raytrace_inputs(const Scene& scene, const MaterialCatalogue& catalogue,
                               const Signal& signal) {
  RaytraceInputs in;
  in.settings = signal.settings.get();
  const int32_t count = signal.materials.count();
  in.surfaces = vis_surfaces_from_scene(scene, [&catalogue, count](int32_t code) {
    const int32_t m = medium_index(catalogue, code);
    // An index at or past the signal's own count would read outside its tables, so it becomes 0:
    // with count 5, index 4 stays and index 7 gives 0.
    return m < count ? m : 0;
  });
  wall_bounds(scene, &in.scene_min, &in.scene_max);
  if (signal.settings) {
    // Widens the box to hold tx_position as well. A scene without walls starts from (0,0,0) twice,
    // so its box then spans from there to tx_position. Without settings the box stays that of the
    // walls.
    in.scene_min = min(in.scene_min, signal.settings->tx_position);
    in.scene_max = max(in.scene_max, signal.settings->tx_position);
    in.antennas.tx = signal.settings->tx_position;
  }
  in.tables = {signal.materials.n, signal.materials.beta, signal.materials.alpha};
  in.antennas.tx_axis = signal.tx_axis;
  in.antennas.rx_axis = signal.rx_axis;
  in.antennas.tx_gain_axis = signal.tx_gain_axis;
  in.antennas.rx_gain_axis = signal.rx_gain_axis;
  in.antennas.any_isotropic = signal.any_isotropic != 0;
  return in;
}

FieldSums field_sums(Signal& signal) {
  // Hands out pointers into the signal's own storage, so the result holds only while the signal
  // lives and its arrays are not resized.
  return {signal.real.data(), signal.imaginary.data(), &signal.rays};
}

void raytrace_report(const Raytrace& tracer, const Signal& signal, FILE* out) {
  tracer.report_counts(out);
  const MinMax mm = signal.min_max_ray_loss();
  std::fprintf(out, "Min signal loss: %g dB\n", mm.min);
  std::fprintf(out, "Max signal loss: %g dB\n", mm.max);
}

}  // namespace korvane

// The one preparation of a calculation, shared by the window's calculation
// control, `korvane-cli predict` and `korvane-cli request`: the walls turned
// as the engines take them, the scene's bounds and fingerprint brought up to
// date, the receiver grid placed over the building and checked, and every
// derived value of the settings computed for the run (grid points, Bloom
// sizing, power-limit amplitudes, impulse-response entries, request id).
//
//   PreparedRun run = prepare_run(scene, project.model.settings);
//   if (!run) { report run.error; }
//   local.start(scene, catalogue, run, &error);   // or remote.start(run, scene, &error)
//
// The project's stored settings receive only what the user's settings hold:
// the receiver area's placement (its size, position and grid counts), as the
// settings dialog places it. Everything else lives in the prepared run, which
// the engines read and never change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/settings.h"

namespace korvane {

class Scene;

struct PrepareOptions {
  // Turns every wall without openings so that its smallest size is its
  // thickness, as the engines take it. The window passes its scene renderer's
  // preparation (which redraws the walls it turns); empty: each object's
  // normalize_orientation().
  std::function<void(Scene&)> normalise_walls;
  // With `ppm` 0 the one receiver point is the centre of the receiver area: here the area of
  // the same size is centred on the receiver's position instead, so that the point is there
  // (the command-line tool's --rx). Off: the area lies over the building as always.
  bool single_point_at_receiver = false;
};

struct PreparedRun {
  // The stored settings with every derived value computed for this run and
  // the grid points built; null when the preparation failed.
  std::shared_ptr<const CalcSettings> settings;
  uint32_t scene_fingerprint = 0;
  std::string error;          // why the preparation failed
  bool grid_refused = false;  // it failed on the receiver grid the settings ask for
  // What the window's message dialog shows for a refused grid (one short line that names the
  // limit); empty otherwise.
  std::string message;
  explicit operator bool() const { return settings != nullptr; }
  uint32_t request_id() const { return settings->request_id; }
};

// The most receiver points a calculation takes.
inline constexpr double kMaxReceiverPoints = 1 << 26;

// Places the receiver area over the x-y extent of every object but the floor
// plan (place_rx_area) and recomputes the grid counts; "" when the grid is
// usable, else why not (too many points, an empty grid). `settings` keeps the
// placement either way.
// `at_receiver`: see PrepareOptions::single_point_at_receiver.
std::string place_receiver_grid(const Scene& scene, CalcSettings& settings,
                                bool at_receiver = false);

// Prepares a calculation of `stored` over `scene` (see the top of this file).
// A failed run (null settings) says why: an unusable receiver grid
// (`grid_refused`) or grid points that cannot be allocated. The walls, bounds
// and fingerprint are prepared even then.
PreparedRun prepare_run(Scene& scene, CalcSettings& stored, const PrepareOptions& options = {});

}  // namespace korvane

// The outputs of korvane-cli predict beside the map file: the table, the
// coverage map picture and the coverage figures.
#pragma once

#include <cstdio>
#include <string>

#include "calculation/coverage.h"
#include "engine/signal.h"
#include "model/scene.h"
#include "model/settings.h"
#include "render/coverage_picture.h"

namespace korvane::cli {

// While standard output is kept for the data (--csv -, --png -, --json), the
// lines printed during the run, the libraries' own included, go to standard
// error: descriptor 1 points there until hand_back() restores it.
class StandardOutputHold {
 public:
  explicit StandardOutputHold(bool hold);
  ~StandardOutputHold() { hand_back(); }
  StandardOutputHold(const StandardOutputHold&) = delete;
  StandardOutputHold& operator=(const StandardOutputHold&) = delete;
  void hand_back();

 private:
  int saved_ = -1;
};

// Writes x,y,z,loss_db per grid point (the grid points must be computed); "-" is
// standard output.
bool write_csv(const std::string& path, const CalcSettings& settings, const Signal& signal,
               std::string* error);

struct PictureInputs {
  std::string method;         // for the caption
  bool uses_depth = true;     // whether the method follows the depth (the caption names it)
  double project_min_db = 0;  // the project's palette range; both 0: the result's
  double project_max_db = 0;
  bool use_inches = false;  // the scale bar in feet
  // The floor-plan pictures of floor tags 0 to 3, drawn under the map of their floor (a floor
  // without one over the first floor's); the first empty: none.
  render::FloorplanPictures floorplan_paths;
};

// The coverage map of `signal` over the scene's floor at the receiver plane.
bool write_picture(const std::string& path, const PictureInputs& inputs, const Scene& scene,
                   const CalcSettings& settings, const Signal& signal, std::string* error);

// The coverage figures as lines a planner reads.
void print_summary(FILE* out, const CoverageSummary& summary, const CalcSettings& settings);

}  // namespace korvane::cli

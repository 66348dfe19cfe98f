// The coverage report a planner hands over: a title page with the project,
// the date and the calculation settings; per floor the received-power map
// over the walls (and the floor plan) with its legend in dBm, the requirement
// figures (share of the floor at or above -67, -70, -75 and -80 dBm, the
// share without signal, the worst points); the building's materials and the
// antennas' positions. Drawn with Cairo and Pango as PDF pages or one SVG
// page, or written as an HTML page with the maps embedded as PNG.
//
// The window and korvane-cli both give it loss grids computed through the one
// calculation path; it computes nothing but the figures of those grids.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calculation/coverage.h"
#include "calculation/network_picture.h"
#include "model/settings.h"
#include "render/coverage_picture.h"

namespace korvane {

class Scene;
class MaterialCatalogue;

// A floor the report has a map of: the floor tag (0 to 3, -1 when the
// building has no floors of its own) and the height of its receiver plane.
struct ReportFloorPlane {
  int32_t floor = -1;
  double plane_z = 0;
};

// The floors of the building with a receiver plane each: every floor tag 0 to
// 3 that walls carry, its plane at the floor's lowest wall bottom plus the
// project's receiver height above its own floor (the floor whose bottom is
// the highest at or below the receiver). The receiver's own floor keeps its
// height exactly. One plane at the receiver's height when the walls carry at
// most one floor tag.
std::vector<ReportFloorPlane> report_floor_planes(const Scene& scene, const CalcSettings& settings);

// A point of the grid and the power received there.
struct ReportPoint {
  Vector3d position;
  double dbm = 0;
};

struct ReportFigures {
  CoverageSummary summary;  // the shares and the worst point, as --summary gives them
  double no_signal_share = 0;
  std::vector<ReportPoint> worst;  // the weakest points with signal, weakest first
};

// The figures of one loss grid over `settings`' receiver grid; at most
// `worst_points` worst points, the first the summary's worst point.
ReportFigures report_figures(const std::vector<double>& loss_db, const CalcSettings& settings,
                             double tx_power_dbm, size_t worst_points = 5);

struct ReportFloor {
  ReportFloorPlane plane;
  const CalcSettings* settings = nullptr;     // the run of this floor (its receiver grid)
  const std::vector<double>* loss = nullptr;  // its loss grid, numx * numy
  // A network of two or more access points: each one's grids over the same
  // receiver grid (the first is the transmitter of `loss`). The floor then
  // gets a map of every network map kind and of each access point.
  std::vector<NetworkApGrid> aps;
  // The picture under this floor's maps; null: the report's `underlay`.
  const render::Underlay* underlay = nullptr;
};

struct ReportInputs {
  std::string project;   // the project's name
  std::string method;    // how the grids were computed, in words
  std::string date;      // when, as the reader reads it
  std::string software;  // "Korvane 0.1.0"
  const Scene* scene = nullptr;
  const MaterialCatalogue* catalogue = nullptr;
  const CalcSettings* settings = nullptr;  // the project's settings
  std::vector<ReportFloor> floors;
  const render::Underlay* underlay = nullptr;  // the floor-plan picture, optional
  bool use_inches = false;
  Requirements requirements;  // of a network's maps
  int32_t streams = 2;        // of a network's data rate
};

enum class ReportFormat : uint8_t { kPdf, kSvg, kHtml };

// The format a file name asks for (.pdf, .svg, .html or .htm, any case);
// false for any other.
bool report_format_for(const std::string& path, ReportFormat* format);

// Writes the report atomically. False with the reason in `error` (a grid that
// does not match its settings, a surface Cairo cannot make, a file that cannot
// be written).
bool write_coverage_report(const std::string& path, const ReportInputs& inputs, std::string* error);

}  // namespace korvane

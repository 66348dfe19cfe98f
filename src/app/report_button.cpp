/*
 * Builds a PDF report from the snapshot on display by joining two sources: the signal values read
 * back from the snapshot's file, and a receiver grid placed afresh on the present building. The
 * two must agree in size before anything is written. Failures travel as text in the caller's error
 * string with an empty path as the result, and the button's command turns either outcome into
 * console output and a dialog.
 */
#include "app/report_button.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include "app/editing.h"
#include "app/shell.h"
#include "calculation/coverage_report.h"
#include "calculation/prepare.h"
#include "engine/signal.h"
#include "persistence/projects.h"
#include "ui/toolbar.h"

namespace korvane::app {

namespace {

std::string local_date() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", &tm);
  return text;
}

// "scene_12.xml" -> "report_12.pdf"; another name keeps its stem.
std::string report_name(const std::string& architecture) {
  // Without a dot, rfind gives npos and substr keeps the whole name, so "plan" and "plan.xml" both
  // become "report_plan.pdf".
  std::string stem = architecture.substr(0, architecture.rfind('.'));
  if (stem.rfind("scene_", 0) == 0) stem = stem.substr(6);
  return "report_" + stem + ".pdf";
}

}  // namespace

std::string write_shown_report(Shell& s, std::string* error) {
  if (!s.open.is_open() || !s.signal.shown || s.signal.shown_cell < 1) {
    *error = "no map is shown\n";
    return {};
  }
  Project& project = *s.open.project;
  // Cells count from 1 and snapshots from 0: cell 3 is snapshots[2].
  const size_t index = static_cast<size_t>(s.signal.shown_cell - 1);
  if (index >= project.snapshots.size()) {
    *error = "no map is shown\n";
    return {};
  }
  const Snapshot& snapshot = project.snapshots[index];
  SignalSnapshotRef ref;
  ref.numx = snapshot.numx;
  ref.numy = snapshot.numy;
  ref.image_file = s.fixed.user_folder + snapshot.file_name;
  std::unique_ptr<Signal> signal = Signal::create_snapshot(ref, error);
  if (!signal || !signal->load_filtered_data(error)) return {};

  // The shown snapshot's settings (the project took them when it was shown)
  // over the receiver grid placed as the calculation placed it.
  Scene& scene = *s.open.scene;
  // A copy, so placing the grid leaves the project's own settings as they were.
  CalcSettings settings = project.settings();
  if (const std::string why = place_receiver_grid(scene, settings); !why.empty()) {
    *error = why + "\n";
    return {};
  }
  // The map's values fit only a grid of the same shape: a 40 x 30 map is refused once the building
  // gives 42 x 30.
  if (settings.numx != snapshot.numx || settings.numy != snapshot.numy) {
    *error = "the building changed since this map: its receiver grid is " +
             std::to_string(settings.numx) + " x " + std::to_string(settings.numy) +
             ", the map's " + std::to_string(snapshot.numx) + " x " +
             std::to_string(snapshot.numy) + "\n";
    return {};
  }
  // Starts as floor -1 at the receiver height and is replaced by the listed plane of exactly that
  // height. With planes at 1.2 and 4.2 and receivers at 4.2, the second is taken.
  ReportFloorPlane plane{-1, settings.rx_position.z};
  for (const ReportFloorPlane& p : report_floor_planes(scene, settings)) {
    if (p.plane_z == settings.rx_position.z) plane = p;
  }

  ReportInputs inputs;
  inputs.project = project.description;
  inputs.method = snapshot.method == Method::kLocal    ? "image method and multi-wall model (local)"
                  : snapshot.method == Method::kRandom ? "server random ray launching"
                                                       : "server ray launching";
  inputs.date = local_date() + " (map of " + snapshot.date + ")";
  inputs.software = std::string("Korvane ") + KORVANE_VERSION;
  // From here on inputs holds addresses of locals and of data inside signal, so these must live
  // until the report is written.
  inputs.scene = &scene;
  inputs.catalogue = &s.fixed.materials;
  inputs.settings = &settings;
  inputs.use_inches = s.fixed.config.settings.use_inches != 0;
  inputs.floors.push_back({plane, &settings, &signal->filtered, {}});
  // Declared outside the test because inputs keeps its address. When no picture loads, the report
  // is written without one.
  render::Underlay underlay;
  if (render::load_floor_underlay(render::floorplan_pictures(s.fixed.user_folder, project), scene,
                                  plane.floor, &underlay) == render::UnderlayLoad::kLoaded) {
    inputs.underlay = &underlay;
  }
  // The name comes from the project's scene file, not the snapshot, so all snapshots of a project
  // share one report path.
  const std::string path = s.fixed.user_folder + report_name(project.architecture);
  if (!write_coverage_report(path, inputs, error)) return {};
  return path;
}

void install_report_button(Shell& s) {
  // A negative id means there is no report button to hook.
  if (!s.toolbar || s.ids.report < 0) return;
  Shell* p = &s;
  s.toolbar->set_command(s.ids.report, [p] {
    Shell& s = *p;
    // Presses are ignored while a calculation runs.
    if (s.signal.calculation_running) return;
    std::string error;
    const std::string path = write_shown_report(s, &error);
    if (path.empty()) {
      std::printf("Report not written: %s", error.c_str());
      ask_confirm(s, "The report could not be written: " + error, "Error", [](int) {});
      return;
    }
    std::printf("report: %s\n", path.c_str());
    std::fflush(stdout);
    // Only the file name is shown. With no slash in the path, npos + 1 wraps to 0 and the whole
    // path is kept.
    ask_confirm(s, "Report written: " + path.substr(path.rfind('/') + 1) + " in the data folder",
                "OK", [](int) {});
  });
}

}  // namespace korvane::app

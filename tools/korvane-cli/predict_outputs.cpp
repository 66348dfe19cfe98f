/*
 * Produces what a prediction gives besides its map file: a CSV table, a coverage picture with
 * caption and optional floor plan, and a text summary. The writers read the same settings and
 * signal, whose grid points and loss values share one index, and report failure through an error
 * string. StandardOutputHold is separate from them: it sends descriptor 1 to standard error during
 * the run, and hand_back() has to come before any data meant for standard output is written.
 */
#include "predict_outputs.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "calculation/coverage_report.h"
#include "model/floorplan.h"
#include "platform/atomic_file.h"
#include "render/coverage_picture.h"
#include "render/image.h"

namespace korvane::cli {

StandardOutputHold::StandardOutputHold(bool hold) {
  if (!hold) return;
  // Text already buffered belongs to the real standard output, so it must leave before the
  // descriptor changes.
  std::fflush(stdout);
  // The copy is numbered 3 or higher, clear of the standard descriptors, and is closed in any
  // program started by exec. If copying fails, saved_ is negative and standard output stays where
  // it was.
  saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (saved_ >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
}

// May be called more than once: saved_ returns to -1 after the first restore, so the destructor's
// call then does nothing. The flush comes first so that lines still buffered go to standard error
// and do not mix with the data.
void StandardOutputHold::hand_back() {
  if (saved_ < 0) return;
  std::fflush(stdout);
  ::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
  saved_ = -1;
}

bool write_csv(const std::string& path, const CalcSettings& s, const Signal& signal,
               std::string* error) {
  std::string text = "x,y,z,loss_db\n";
  // An estimate of 48 bytes a row to save reallocations; longer rows still fit, as the string
  // grows.
  text.reserve(text.size() + static_cast<size_t>(signal.num) * 48);
  // Six decimals as "%.6f" writes them (the same digits, rounding and signs).
  auto append = [&text](double v, char end) {
    // The largest double has 309 digits before the point; with a sign, the point and six decimals
    // that makes 317 characters. This is why the result's error code is not looked at.
    char digits[400];  // the widest double in fixed notation fits
    const auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::fixed, 6);
    text.append(digits, r.ptr);
    text += end;
  };
  // Row i pairs grid point i with filtered loss i, so both arrays need at least signal.num
  // entries.
  for (int32_t i = 0; i < signal.num; ++i) {
    const Vector3d& p = s.rx_area_points[static_cast<size_t>(i)];
    append(p.x, ',');
    append(p.y, ',');
    append(p.z, ',');
    append(signal.filtered[static_cast<size_t>(i)], '\n');
  }
  if (!write_user_output(path, text)) {
    *error = "cannot write table (" + path + "): " + std::strerror(errno) + "\n";
    return false;
  }
  return true;
}

namespace {

// The picture of the floor plan of `floor` placed by its object in the scene;
// false after saying why when the scene has none or the picture does not read.
bool load_underlay(const render::FloorplanPictures& pictures, const Scene& scene, int32_t floor,
                   render::Underlay* underlay) {
  std::string path;
  // Neither failure stops the picture: a line goes to standard error and the map is drawn without
  // a floor plan.
  switch (render::load_floor_underlay(pictures, scene, floor, underlay, &path)) {
    case render::UnderlayLoad::kLoaded:
      return true;
    case render::UnderlayLoad::kNoFloorplan:
      std::fprintf(stderr, "korvane-cli predict: the scene has no floor plan; drawn without\n");
      return false;
    case render::UnderlayLoad::kNoPicture:
      break;
  }
  std::fprintf(stderr, "korvane-cli predict: no floor-plan picture %s; drawn without\n",
               path.c_str());
  return false;
}

}  // namespace

bool write_picture(const std::string& path, const PictureInputs& inputs, const Scene& scene,
                   const CalcSettings& settings, const Signal& signal, std::string* error) {
  // The palette range a new snapshot gets: the project's when it has one,
  // else the result's, its top lowered to 120 dB.
  double min_db = inputs.project_min_db, max_db = inputs.project_max_db;
  // Taken even when the project sets its own range, since the caption below quotes the result's
  // real extremes.
  const MinMax mm = signal.min_max_filtered();
  // Both ends at 0 stand for a range that was never set. A result of 41.2 to 187.5 dB then gives a
  // palette of 41.2 to 120, while one ending at 96 keeps 96. A range from the project is not
  // capped here.
  if (min_db == 0 && max_db == 0) {
    min_db = mm.min;
    max_db = std::min(mm.max, 120.0);
  }
  render::CoveragePicture p;
  // Only the address is stored, so the signal has to stay unchanged until the picture is written
  // at the end.
  p.loss = &signal.filtered;
  p.numx = settings.numx;
  p.numy = settings.numy;
  p.area_x = settings.rx_area_min.x;
  p.area_y = settings.rx_area_min.y;
  p.area_width = settings.rx_dimension[0];
  p.area_height = settings.rx_dimension[1];
  p.range = render::signal_range(min_db, max_db);
  // The walls are cut at the height of the receiver plane, so the drawing shows the openings and
  // walls met at that height.
  const double plane_z = settings.rx_area_min.z;
  p.walls = render::floor_cut(scene, plane_z);
  p.has_transmitter = true;
  p.transmitter = settings.tx_position;
  p.use_inches = inputs.use_inches;

  char line[320];
  const std::string depth =
      inputs.uses_depth ? ", depth " + std::to_string(settings.depth) : std::string();
  // Both caption lines share this buffer; snprintf cuts a longer text short, and push_back copies
  // the line before the next one overwrites it.
  std::snprintf(line, sizeof line, "%s, %s%s, receiver plane at %.2f m, %d x %d points",
                inputs.method.c_str(), frequency_with_band(settings.frequency_ghz()).c_str(),
                depth.c_str(), plane_z, settings.numx, settings.numy);
  p.caption.push_back(line);
  // A minimum that is not below the no-signal value means no point received anything. The caption
  // then ends in "path loss none: 0.0 to 0.0 dB".
  const bool any = mm.min < kNoSignalDb;
  std::snprintf(line, sizeof line,
                "Transmitter at (%.2f, %.2f, %.2f) m, %.1f dBm, %s; path loss %s%.1f to %.1f dB",
                settings.tx_position.x, settings.tx_position.y, settings.tx_position.z,
                watts_to_dbm(settings.power), settings.tx_isotropic ? "isotropic" : "dipole",
                any ? "" : "none: ", any ? mm.min : 0.0, any ? mm.max : 0.0);
  p.caption.push_back(line);

  // The floor the receiver plane lies on, as the report names it.
  int32_t floor = -1;
  // The floor stays -1 when no reported plane has the receiver's height; if several do, the last
  // one counts.
  for (const ReportFloorPlane& plane : report_floor_planes(scene, settings)) {
    if (plane.plane_z == settings.rx_position.z) floor = plane.floor;
  }
  // Declared outside the condition because the picture keeps a pointer to it until
  // write_coverage_picture returns.
  render::Underlay underlay;
  if (!inputs.floorplan_paths[0].empty() &&
      load_underlay(inputs.floorplan_paths, scene, floor, &underlay)) {
    p.underlay = &underlay;
  }
  return render::write_coverage_picture(path, p, error);
}

void print_summary(FILE* out, const CoverageSummary& s, const CalcSettings& settings) {
  std::fprintf(out, "coverage of %lld points at %.1f dBm transmitter power, %s:\n",
               static_cast<long long>(s.points), s.tx_power_dbm,
               frequency_with_band(settings.frequency_ghz()).c_str());
  for (size_t k = 0; k < kCoverageLevelsDbm.size(); ++k) {
    // Fractions run from 0 to 1 and are matched to the levels by index; 0.873 prints as 87.3%.
    std::fprintf(out, "  at or above %d dBm: %5.1f%%\n", kCoverageLevelsDbm[k],
                 100 * s.fraction[k]);
  }
  std::fprintf(out, "  without signal:     %5.1f%%\n", 100 * s.no_signal);
  // A negative index means no point has signal, so it must not reach grid_point below.
  if (s.worst_index < 0) {
    std::fprintf(out, "worst point: no point has signal\n");
    return;
  }
  const Vector3d p = settings.grid_point(static_cast<int32_t>(s.worst_index));
  std::fprintf(out, "worst point: %.1f dBm at (%.2f, %.2f, %.2f) m (of the points with signal)\n",
               s.worst_dbm, p.x, p.y, p.z);
}

}  // namespace korvane::cli

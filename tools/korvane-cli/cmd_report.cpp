// korvane-cli report --project N --out FILE.pdf|.svg|.html
//
// The coverage report of a project: its building predicted floor by floor
// (the receiver plane at each floor's height, through the same preparation
// and local run as predict), drawn as PDF pages, one SVG page or an HTML page
// with the title page, a received-power map and the requirement figures per
// floor (and for a network of access points every network map and each access
// point's), the materials and the antennas.
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "calculation/coverage_report.h"
#include "calculation/network.h"
#include "calculation/prepare.h"
#include "command.h"
#include "predict_run.h"
#include "progress.h"

namespace {

using namespace korvane;

// The parsed options of one report command. As the parser writes into them and run_report reads
// them later, add_report keeps them in a shared pointer that its callback holds.
struct ReportOptions {
  cli::ModelSource source;
  std::string out;
  std::string method = "mwm";
  // The zeros of depth and ppm are placeholders, not defaults: without the option, the project's
  // own value stays.
  int32_t depth = 0;
  double ppm = 0;
  // These tell whether an option was on the command line. The value cannot tell, because --depth 0
  // is a valid request.
  CLI::Option *depth_given = nullptr, *ppm_given = nullptr;
};

// Anything other than image and local is worded as the multi-wall model, which is right as long as
// --method admits only mwm besides them. A new method needs its own branch.
std::string method_words(const std::string& method) {
  if (method == "image") return "image method";
  if (method == "local") return "image method and multi-wall model (local prediction)";
  return "multi-wall model";
}

// Gives 16 characters up to the minutes, then a space and the name of the local time zone.
std::string local_date() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", &tm);
  return text;
}

// Works in stages: check the file ending, open and prepare the model, prepare a run for each floor
// and access point, predict them all, then hand pointers to the results to the writer. A failure
// in a stage returns its exit code at once.
int run_report(ReportOptions& o) {
  cli::catch_interrupts();
  ReportFormat format;
  // Tested first so that a wrong file ending is refused before any calculation. The writer later
  // receives the path itself.
  if (!report_format_for(o.out, &format)) {
    return cli::usage_error("report", "--out must end in .pdf, .svg or .html");
  }
  cli::ModelSource& source = o.source;
  source.floorplan = true;  // the maps lie over the project's floor-plan picture
  cli::ModelInputs in;
  if (const int rc = cli::open_model(source, "report", &in); rc != cli::kExitOk) return rc;
  CalcSettings& settings = in.model.settings;
  // The overrides belong between open_model, which supplies the project's settings, and
  // prepare_model, which prepares the run from them.
  if (*o.depth_given) settings.depth = o.depth;
  if (*o.ppm_given) settings.ppm = o.ppm;
  // Set whatever --method says; the chosen method reaches predict_local as the string o.method.
  settings.method = Method::kLocal;
  if (const int rc = cli::prepare_model(source, "report", &in); rc != cli::kExitOk) return rc;
  Scene& scene = *in.scene;

  // One run per floor; the receiver's own floor is the prepared run itself.
  // A network of two or more enabled access points: each one predicted on
  // every floor as plan predicts it (the first as the transmitter).
  const std::vector<AccessPoint> all_aps = in.model.network.all(settings);
  std::vector<AccessPoint> aps;
  // Filtering keeps the order, and from here on index k means the same access point in aps, in
  // each floor's aps and in the report.
  for (const AccessPoint& ap : all_aps) {
    if (ap.enabled) aps.push_back(ap);
  }
  // A single enabled access point does not count as a network; the report then has only the floor
  // runs.
  const bool network = aps.size() >= 2;
  // When the first access point is disabled, the front of aps is a different one. The floor run
  // then stands for none of them, and each needs a run of its own.
  const bool first_is_transmitter = network && aps.front().name == all_aps.front().name;
  // For the access point already covered by the floor run, run and signal stay empty and the
  // floor's signal is used instead; power_dbm is filled for each one.
  struct ApRun {
    PreparedRun run;
    std::unique_ptr<Signal> signal;
    std::vector<double> power_dbm;
  };
  // Owns the signals and power values that the report's floors later point into, so it has to
  // outlive the writing of the report.
  struct FloorRun {
    ReportFloorPlane plane;
    PreparedRun run;
    std::unique_ptr<Signal> signal;
    std::vector<ApRun> aps;
  };
  std::vector<FloorRun> runs;
  for (const ReportFloorPlane& plane : report_floor_planes(scene, settings)) {
    FloorRun r;
    r.plane = plane;
    // An exact match reuses the run that prepare_model made, which saves preparing the same plane
    // twice.
    if (plane.plane_z == settings.rx_position.z) {
      r.run = in.run;
    } else {
      // A copy for each floor, so that the height set here does not leak into the other floors or
      // into the access point settings derived from settings.
      CalcSettings stored = settings;
      stored.rx_position.z = plane.plane_z;
      r.run = prepare_run(scene, stored);
      if (!r.run) {
        // Floors count from 0 in the code and from 1 in the message, so floor 0 is reported as
        // floor 1.
        std::fprintf(stderr, "korvane-cli report: floor %d: %s", plane.floor + 1,
                     r.run.error.c_str());
        return cli::kExitInput;
      }
    }
    if (network) {
      for (size_t k = 0; k < aps.size(); ++k) {
        ApRun a;
        // Skips only the first access point when it is the transmitter, because the floor run
        // above already predicts it.
        if (k > 0 || !first_is_transmitter) {
          CalcSettings stored = settings_for(settings, aps[k], false);
          // The height must be set after settings_for, since its result is a fresh set of settings
          // made from the project's and not from this floor's.
          stored.rx_position.z = plane.plane_z;
          a.run = prepare_run(scene, stored);
          if (!a.run) {
            std::fprintf(stderr, "korvane-cli report: access point %s: %s", aps[k].name.c_str(),
                         a.run.error.c_str());
            return cli::kExitInput;
          }
        }
        // Added even when its run is empty, so that r.aps[k] always belongs to aps[k].
        r.aps.push_back(std::move(a));
      }
    }
    runs.push_back(std::move(r));
  }
  // Prediction starts only when every run is prepared, so a preparation error shows up before the
  // long work. Three floors with four access points, the transmitter among them, take 3 + 3 x 3 =
  // 12 predictions; with the transmitter disabled and four others enabled it is 3 + 3 x 4 = 15.
  for (FloorRun& r : runs) {
    std::fprintf(stdout, "receiver plane at %.2f m:\n", r.plane.plane_z);
    ResultHeader header;
    if (const int rc = cli::predict_local(o.method, in, r.run, stdout, &r.signal, &header);
        rc != cli::kExitOk) {
      return rc;
    }
    for (size_t k = 0; k < r.aps.size(); ++k) {
      ApRun& a = r.aps[k];
      if (a.run) {
        std::fprintf(stdout, "access point %s:\n", aps[k].name.c_str());
        if (const int rc = cli::predict_local(o.method, in, a.run, stdout, &a.signal, &header);
            rc != cli::kExitOk) {
          return rc;
        }
      }
      // No signal of its own means that this access point is the transmitter, whose grid is the
      // floor's.
      const Signal& grid = a.signal ? *a.signal : *r.signal;
      a.power_dbm = received_power(grid.filtered, aps[k].power_dbm);
    }
  }

  // From here on inputs collects pointers to the scene, the catalogue, the settings and the grids,
  // so runs and in must not be changed or moved before the report is written.
  ReportInputs inputs;
  inputs.project = in.description;
  inputs.method = method_words(o.method);
  inputs.date = local_date();
  inputs.software = std::string("Korvane ") + KORVANE_VERSION;
  inputs.scene = &scene;
  inputs.catalogue = &in.catalogue;
  // The settings of the prepared run, not the editable ones in in.model.
  inputs.settings = in.run.settings.get();
  inputs.use_inches = in.picture.use_inches;
  inputs.requirements = in.model.network.requirements;
  for (const FloorRun& r : runs) {
    ReportFloor floor{r.plane, r.run.settings.get(), &r.signal->filtered, {}};
    for (size_t k = 0; k < r.aps.size(); ++k) {
      const ApRun& a = r.aps[k];
      // Must make the same choice between own grid and floor grid as the power calculation above,
      // or the two pointers would describe different predictions.
      floor.aps.push_back(
          {aps[k], a.signal ? &a.signal->filtered : &r.signal->filtered, &a.power_dbm});
    }
    inputs.floors.push_back(std::move(floor));
  }
  // Each floor's maps over the picture the plan view shows for that floor.
  std::vector<render::Underlay> underlays(inputs.floors.size());
  // underlays has its full size before the loop because floors keep pointers to its elements;
  // growing it here could move them.
  for (size_t k = 0; k < inputs.floors.size(); ++k) {
    ReportFloor& floor = inputs.floors[k];
    // Without a first picture no floor gets one. A picture that does not load is passed over
    // silently, and the report is still written.
    if (!in.picture.floorplan_paths[0].empty() &&
        render::load_floor_underlay(in.picture.floorplan_paths, scene, floor.plane.floor,
                                    &underlays[k]) == render::UnderlayLoad::kLoaded) {
      floor.underlay = &underlays[k];
    }
  }
  std::string error;
  if (!write_coverage_report(o.out, inputs, &error)) {
    // No line end is added here, so the text is printed just as the writer gave it.
    std::fputs(("korvane-cli report: " + error).c_str(), stderr);
    return cli::kExitInput;
  }
  std::printf("report: %s\n", o.out.c_str());
  return cli::kExitOk;
}

void add_report(CLI::App& app) {
  auto o = std::make_shared<ReportOptions>();
  CLI::App* c = app.add_subcommand(
      "report",
      "Writes the coverage report of a project to hand over: a title page with the settings "
      "and the band, per floor the received-power map over the walls and that floor's floor "
      "plan (the first floor's picture on a floor without its own) with its legend in dBm and the "
      "requirement figures (share at or above -67, -70, -75 and -80 "
      "dBm, share without signal, worst points), the materials and the antennas. A project "
      "with a network of access points gets per floor every network map (best server, signals, "
      "SINR, data rate, access point count) and each access point's received power too.");
  c->footer(
      "Every floor that walls are tagged with gets its own receiver plane, at the project's "
      "receiver height above that floor; its figures equal 'korvane-cli predict --summary' with "
      "the receiver at that height.\n"
      "Exit codes: 0 done, 1 an input could not be read or the report not written, 2 bad "
      "arguments.");
  // The range only rejects impossible numbers while parsing; whether the project exists is found
  // out when the model is opened.
  c->add_option("--project", o->source.project,
                "The project by its position in the history, from 0 (see 'korvane-cli "
                "projects'): its building and settings.")
      ->type_name("N")
      ->required()
      ->check(CLI::Range(int64_t{0}, int64_t{1} << 20));
  cli::add_user_folder_option(c, &o->source.user_folder);
  c->add_option("--out", o->out,
                "The report: .pdf (pages), .svg (one long page) or .html (one page with the maps "
                "embedded).")
      ->type_name("FILE.pdf")
      ->required();
  // This check is what lets method_words treat every remaining value as mwm.
  c->add_option("--method", o->method, "mwm, image or local, as for predict.")
      ->check(CLI::IsMember({"mwm", "image", "local"}))
      ->capture_default_str();
  // The returned option is kept so that run_report can ask whether it was given.
  o->depth_given = c->add_option("--depth", o->depth,
                                 "Reflections and transmissions per path, 0 to 30. Default: the "
                                 "project's.")
                       ->type_name("N")
                       ->check(CLI::Range(0, 30));
  o->ppm_given = c->add_option("--ppm", o->ppm,
                               "Receiver points per metre, 0.1 to 100. Default: the project's.")
                     ->type_name("N")
                     ->check(CLI::Range(0.1, 100.0));
  c->callback([o] { cli::exit_code() = run_report(*o); });
}

// Defining this object hands add_report over; nothing else here refers to it.
const cli::Registration reg{add_report};

}  // namespace

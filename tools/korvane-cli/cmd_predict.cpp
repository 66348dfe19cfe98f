// korvane-cli predict: a prediction without the window.
//
// Reads a scene file (settings from the options) or a project of the user
// folder (its stored scene and settings, options override), places the
// receiver area over the scene's solid bounds as the settings dialog does,
// runs the calculation the window runs (the shared calculation library) with
// progress on standard error, prints the engines' reports, the grid size and
// both fingerprints, and writes the map file, a CSV table, the coverage map
// picture and the coverage figures on request. With --snapshot a project's
// result is stored in the project as a snapshot.
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "calculation/coverage.h"
#include "calculation/local_calculation.h"
#include "calculation/material_notes.h"
#include "calculation/remote_run.h"
#include "calculation/snapshot_handover.h"
#include "command.h"
#include "model/materials.h"
#include "model/scene.h"
#include "model/scene_project.h"
#include "model/settings.h"
#include "model/textures.h"
#include "persistence/config.h"
#include "persistence/projects.h"
#include "platform/folders.h"
#include "predict_outputs.h"
#include "predict_remote.h"
#include "predict_run.h"
#include "progress.h"
#include "render/program.h"
#include "render/snapshot_picture.h"

namespace {

using namespace korvane;

using cli::parse_vector;
using cli::position_check;
using cli::vector_check;

// Holds the command line exactly as CLI11 parsed it. add_predict binds each option to a field
// here, and run_predict reads them after parsing. An unset string stays empty. A number cannot
// show by its value whether it was given, because 0 is a legal --depth or --ppm, so the numeric
// settings have a companion CLI::Option pointer to ask. Those pointers start null and apply
// dereferences them without a test, so add_predict must assign each one before the callback can
// run.
struct Options {
  std::string scene;
  // -1 means no project was given. The option's own range check starts at 0, so a user cannot type
  // the marker value, and check_relations can test for a negative number.
  int64_t project = -1;
  std::string user_folder;
  bool tessellate = false;
  std::string materials;
  std::string map, csv, png;
  bool floorplan = false, summary = false, json = false;
  // These zeros are placeholders, not defaults. apply copies such a field into the settings only
  // when its option was given, so an omitted --freq leaves the stored frequency alone and does not
  // set it to 0.
  double freq = 0, ppm = 0, tx_power = 0;
  std::string tx, tx_orientation, rx, rx_orientation;
  bool tx_isotropic = false, rx_isotropic = false;
  int32_t depth = 0, resolution = 0, pixels = 0;
  int32_t subdivision = 0, random_steps = 0;  // the server's ray counts
  uint32_t accumulate = 0, power_limit = 0;
  std::string method = "local";
  std::string walls, mwm_losses;  // empty: the project's
  bool all_sides = false;
  bool snapshot = false;
  std::string rtx, work_dir, ncir;  // a prediction by the server
  double timeout = 300;             // the server's stall limit, seconds
  int threads = 0;                  // the local engines' workers; 0: every core
  int tiles = 0;                    // row tiles of a server prediction; 0: by the grid's size

  // Which of the settings options were given (the project's values stay otherwise).
  CLI::Option *freq_given = nullptr, *ppm_given = nullptr, *depth_given = nullptr,
              *resolution_given = nullptr, *pixels_given = nullptr, *accumulate_given = nullptr,
              *power_limit_given = nullptr, *tx_power_given = nullptr, *subdivision_given = nullptr,
              *random_steps_given = nullptr, *threads_given = nullptr;
};

// Lays the given options over settings that are already filled in, from the project or from the
// defaults, so it must run after open_model and before prepare_model. An omitted option changes
// nothing, with one exception: the method is always overwritten.
void apply(const Options& o, CalcSettings& s) {
  Vector3d v;
  if (*o.freq_given) s.set_frequency_ghz(o.freq);
  // The text is parsed again here because the check on the option only accepts or refuses it and
  // keeps no value. The position is assigned only when parse_vector reports success, so v is never
  // used unset.
  if (parse_vector(o.tx, &v)) s.tx_position = v;
  if (parse_vector(o.tx_orientation, &v)) s.tx_orientation = v;
  // The isotropic flags can only switch the setting on. A project stored with an isotropic antenna
  // keeps it whether or not the flag is given, and --all-sides below works the same way.
  if (o.tx_isotropic) s.tx_isotropic = 1;
  if (parse_vector(o.rx, &v)) s.rx_position = v;
  if (parse_vector(o.rx_orientation, &v)) s.rx_orientation = v;
  if (o.rx_isotropic) s.rx_isotropic = 1;
  // Converts dBm to the watts the settings hold: 20 dBm gives 10^2 = 100 mW, divided by 1000 is
  // 0.1 W. run_predict turns it back with watts_to_dbm for the coverage summary.
  if (*o.tx_power_given) s.power = std::pow(10.0, o.tx_power / 10) / 1000;
  if (*o.ppm_given) s.ppm = o.ppm;
  if (*o.depth_given) s.depth = o.depth;
  // One option feeds two settings, since rtx subdivides the launch icosahedron and random
  // subdivides each random step. Setting both spares this line from depending on the method, which
  // is assigned further down.
  if (*o.subdivision_given) s.icosahedron_depth = s.random_step_depth = o.subdivision;
  if (*o.random_steps_given) s.random_steps = o.random_steps;
  if (*o.accumulate_given) s.accumulate = o.accumulate;
  if (*o.power_limit_given) s.power_limit = o.power_limit;
  if (*o.resolution_given) s.resolution = o.resolution;
  if (*o.pixels_given) s.pixels = o.pixels;
  if (*o.threads_given) s.threads = o.threads;
  if (o.all_sides) s.all_sides = 1;
  // Only "single" and "layered" get past the option's membership check, so anything that is not
  // "layered" here is "single". A third wall model would need a branch here as well as a new entry
  // in that check. The --mwm-losses choice below follows the same pattern.
  if (!o.walls.empty()) s.wall_model = o.walls == "layered" ? kWallsLayered : kWallsSingle;
  if (!o.mwm_losses.empty()) {
    s.mwm_losses = o.mwm_losses == "materials" ? kMwmLossesMaterials : kMwmLossesClasses;
  }
  // mwm, image and local all become Method::kLocal, so the settings alone cannot tell them apart.
  // run_predict therefore hands the option's text to predict_local as well. Because the text
  // defaults to "local", the method stored in a project is replaced on every run: a project last
  // computed with rtx is predicted locally unless --method says otherwise.
  s.method = o.method == "rtx"      ? Method::kRtx
             : o.method == "random" ? Method::kRandom
                                    : Method::kLocal;
}

// Gives the wording for the picture's method entry. The last return is reached without a test and
// stands for random, so a method added to the --method check needs its own line here or it will be
// titled as random launching.
std::string method_title(const std::string& method) {
  if (method == "mwm") return "multi-wall model";
  if (method == "image") return "image method";
  if (method == "local") return "local prediction (image method and multi-wall model)";
  if (method == "rtx") return "server ray launching";
  return "server random ray launching";
}

// Relations between the options that CLI11 does not check; empty when they hold.
std::string check_relations(const Options& o) {
  // Both sides are true when neither source is given and both are false when both are given, so
  // the single comparison refuses the two wrong cases. With --project 0 and no scene it compares
  // true with false and passes.
  if (o.scene.empty() == (o.project < 0)) return "give either --scene or --project";
  if (o.tessellate && o.scene.empty()) return "--tessellate needs --scene";
  if (!o.user_folder.empty() && o.project < 0) return "--user-folder needs --project";
  if (o.snapshot && o.project < 0) return "--snapshot needs --project";
  const bool remote = o.method == "rtx" || o.method == "random";
  // --rtx, --work-dir and --ncir are read only in the server branch of run_predict. Refusing them
  // for a local method tells the user, who would otherwise wait in vain for a file from --ncir.
  if (!remote && (!o.rtx.empty() || !o.work_dir.empty() || !o.ncir.empty())) {
    return "--rtx, --work-dir and --ncir need --method rtx or random";
  }
  if (!remote && (*o.subdivision_given || *o.random_steps_given)) {
    return "--subdivision and --random-steps need --method rtx or random";
  }
  if (o.json && !o.summary) return "--json needs --summary";
  // Each bool counts as 0 or 1, so the sum is the number of outputs that claim standard output.
  // --json with --csv - gives 2 and is refused, while --csv - with --png plan.png gives 1 and
  // passes.
  if (int{o.json} + int{o.csv == "-"} + int{o.png == "-"} > 1) {
    return "only one of --json, --csv - and --png - can have standard output";
  }
  if (o.floorplan && o.png.empty()) return "--floorplan needs --png";
  return {};
}

// Runs the command from checked options to exit code. The order matters: open_model fills the
// settings, apply overrides them, prepare_model works from the overridden values, one engine fills
// signal, and only then are outputs written. A failing step returns its code at once, so nothing
// after it runs.
int run_predict(Options& o) {
  cli::catch_interrupts();
  if (const std::string why = check_relations(o); !why.empty()) {
    return cli::usage_error("predict", why);
  }
  // Scripts read the figures alone on standard output with --json, and the
  // table or the picture with --csv - or --png -; every other line then goes
  // to standard error.
  const bool data_out = o.json || o.csv == "-" || o.png == "-";
  // All report lines below go through out and not straight to stdout. A new line printed with
  // std::printf would land inside the JSON, table or picture that a script is reading.
  FILE* out = data_out ? stderr : stdout;
  cli::StandardOutputHold hold(data_out);

  // The project, its settings and its scene file; or the scene from the options.
  cli::ModelSource source;
  source.scene = o.scene;
  source.project = o.project;
  source.user_folder = o.user_folder;
  source.materials = o.materials;
  source.tessellate = o.tessellate;
  source.floorplan = o.floorplan;
  source.single_point_at_receiver = true;
  cli::ModelInputs in;
  // in.model.settings is filled here, which is why apply comes after it. in.scene and in.run are
  // used only after prepare_model below has succeeded.
  if (const int rc = cli::open_model(source, "predict", &in); rc != cli::kExitOk) return rc;
  apply(o, in.model.settings);
  // The value comes from --method by way of apply, not from the project. It decides which
  // preparation the settings get before prepare_model runs.
  const bool remote = in.model.settings.method != Method::kLocal;
  // Tests the flags given on the command line, not the settings, so a project that merely has an
  // isotropic antenna stored does not cause the message. It is a notice only and the run goes on.
  if (remote && (o.tx_isotropic || o.rx_isotropic)) {
    std::fputs(
        "korvane-cli predict: the server always uses half-wave dipoles: --tx-isotropic and "
        "--rx-isotropic are ignored\n",
        stderr);
  }
  if (remote) cli::ready_for_server(in.model.settings);
  if (const int rc = cli::prepare_model(source, "predict", &in); rc != cli::kExitOk) return rc;
  // References, not copies: settings is the object apply changed, and it is what a snapshot stores
  // and what the settings fingerprint is computed from. The engines receive in.run, which has its
  // own settings pointer.
  CalcSettings& settings = in.model.settings;
  Scene& scene = *in.scene;
  // The number of receiver points is read from in.run, so this test cannot sit in check_relations,
  // which sees only the options. It still comes before the request, so a user learns of the
  // conflict without waiting for the server.
  if (remote && in.run && in.run.settings->num == 1 &&
      (!o.map.empty() || !o.csv.empty() || !o.png.empty() || o.summary)) {
    // The server answers a single point with its impulse response, not a loss.
    return cli::usage_error("predict",
                            "with a single receiver point (--ppm 0) the server gives an impulse "
                            "response (--ncir): --map, --csv, --png and --summary need a grid");
  }
  Project* project = in.project;
  Config& config = in.config;
  const std::string& folder = in.folder;
  cli::PictureInputs& picture = in.picture;
  const std::string& description = in.description;
  // Materials whose measured law does not reach the carrier, once each.
  for (const std::string& note : material_range_notes(scene, in.catalogue, settings.wavelength)) {
    std::fprintf(out, "%s\n", note.c_str());
  }

  // With --snapshot the result goes into the project as a snapshot.
  auto store_snapshot = [&](const ResultHeader& header, const Signal& result) {
    // The settings in force, overrides included, replace the project's before take_snapshot sees
    // it, so they match the result being stored. The project pointer is used without a test: the
    // lambda is called only with --snapshot, which check_relations accepts only together with
    // --project.
    project->model.settings = settings;
    ProjectStore store(config, folder);
    const SnapshotPictureWriter draw_picture = cli::snapshot_picture_writer(in, result);
    std::string error;
    if (!take_snapshot(store, *project, header, result, draw_picture, &error)) {
      std::fputs(error.c_str(), stderr);
      return false;
    }
    // Reads the front entry, so this relies on take_snapshot putting the newest snapshot first in
    // the project's list.
    std::fprintf(out, "snapshot: %s\n", project->snapshots.front().file_name.c_str());
    return true;
  };

  // Declared outside the branches because either engine may fill it and every output below reads
  // it. Past the branches it is dereferenced without a test, so a branch that succeeds without a
  // grid has to return by itself.
  std::unique_ptr<Signal> signal;
  if (settings.method != Method::kLocal) {
    // Inside this branch the name hides the bool declared earlier. Host and port are overwritten
    // only when --rtx was given, otherwise the struct keeps its own initial values.
    cli::RemotePredictOptions remote;
    if (!o.rtx.empty()) parse_server_address(o.rtx, &remote.host, &remote.port);
    remote.work_dir = o.work_dir;
    remote.ncir = o.ncir;
    // Seconds become whole milliseconds and the rest is cut off: 300 gives 300000 and 1.2345 gives
    // 1234. The option's lower bound of 0.001 comes out as 1 ms, so the limit never becomes zero.
    remote.stall_timeout = std::chrono::milliseconds(static_cast<int64_t>(o.timeout * 1000));
    remote.description = description;
    remote.out = out;
    remote.tiles = o.tiles;
    ResultHeader header;
    const int rc = cli::predict_remote(remote, scene, in.run, &signal, &header);
    // rc can be 0 with signal still empty, when the server run succeeded but left no loss grid.
    // The command then ends here with success, before the snapshot, the grid line and the output
    // files, all of which need a grid.
    if (rc != 0 || !signal) return rc;
    if (o.snapshot && !store_snapshot(header, *signal)) return cli::kExitInput;
  } else {
    ResultHeader header;
    // The workers: the run's settings carry --threads, else the project's setting.
    if (const int rc = cli::predict_local(o.method, in, in.run, out, &signal, &header);
        rc != cli::kExitOk) {
      return rc;
    }
    // The snapshot is stored before any file is written. If the map or the table then fails, the
    // command ends with an error but the snapshot stays in the project.
    if (o.snapshot && !store_snapshot(header, *signal)) return cli::kExitInput;
  }

  std::fprintf(out, "grid: %d x %d\n", settings.numx, settings.numy);
  if (in.run && in.run.settings->num == 1 && !in.run.settings->rx_area_points.empty()) {
    const Vector3d& p = in.run.settings->rx_area_points.front();
    std::fprintf(out, "receiver point: %.3f, %.3f, %.3f\n", p.x, p.y, p.z);
  }
  std::fprintf(out, "scene fingerprint: %u\n", scene.fingerprint);
  std::fprintf(out, "settings fingerprint: %u\n", settings_fingerprint(settings));
  // Pushes the report lines out of the buffer before the data outputs start, so the order holds
  // when both end up in the same terminal or log.
  std::fflush(out);

  // Ends the hold taken at the start, so it must come before the first output that may write to
  // standard output: the table, the picture or the JSON line.
  hold.hand_back();
  std::string error;
  // The outputs are written in a fixed order: map, table, picture, figures. The first failure ends
  // the command, leaving earlier files in place and later ones unwritten.
  if (!o.map.empty() && !signal->dump_filtered_data(o.map, &error)) {
    std::fputs(error.c_str(), stderr);
    return cli::kExitInput;
  }
  // The tables and the picture from the settings the run used (the grid points among them).
  const CalcSettings& used = *in.run.settings;
  if (!o.csv.empty() && !cli::write_csv(o.csv, used, *signal, &error)) {
    std::fputs(error.c_str(), stderr);
    return cli::kExitInput;
  }
  if (!o.png.empty()) {
    picture.method = method_title(o.method);
    // The multi-wall model counts crossings along the direct path and has no reflection depth, so
    // the picture is told not to treat --depth as part of that result.
    picture.uses_depth = o.method != "mwm";
    if (!cli::write_picture(o.png, picture, scene, used, *signal, &error)) {
      std::fputs(error.c_str(), stderr);
      return cli::kExitInput;
    }
  }
  if (o.summary) {
    // The grid holds losses in dB, so the transmitter power must be passed in dBm to get received
    // power: 20 dBm with 87 dB of loss is -67 dBm.
    CoverageSummary summary = coverage_summary(signal->filtered, watts_to_dbm(settings.power));
    summary.frequency_ghz = settings.frequency_ghz();
    // The JSON line goes to stdout itself, as --json has already moved out to standard error. The
    // readable summary follows out, so with --csv - it stays clear of the table.
    if (o.json) {
      std::printf("%s\n", coverage_json(summary).c_str());
    } else {
      cli::print_summary(out, summary, settings);
    }
    std::fflush(out);
  }
  return cli::kExitOk;
}

// "2.45", "20": three significant digits.
std::string short_number(double v) {
  // 32 characters are ample for %.3g, whose longest results look like -1.23e+308. A frequency of
  // 2.437 is shown as 2.44, which suits help text but not values that are read back.
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", v);
  return text;
}

// Declares the subcommand and binds its options. Parsing fills the Options object, and the
// prediction itself starts only from the callback set at the end.
void add_predict(CLI::App& app) {
  // CLI11 keeps references to the fields, which must outlive this function. The callback captures
  // the shared pointer by value and so keeps the object alive as long as the subcommand exists.
  auto o = std::make_shared<Options>();
  // Used only to print default values in the help texts. It sets nothing, so changing a number in
  // a help string does not change what a run uses.
  const CalcSettings d = CalcSettings::defaults(false);
  CLI::App* c = app.add_subcommand(
      "predict",
      "Predicts the path loss over the receiver plane of a building and writes it as a map "
      "file, a table, a coverage map picture and coverage figures. The plane covers the "
      "building with 1 m to spare on each side, at the receiver's height.");
  c->footer(
      "Methods: local (the default) runs the image method and the multi-wall model at once "
      "and fills the image method's gaps with the multi-wall values, as the window's local "
      "prediction does; mwm is the multi-wall model alone (counts the walls and floors crossed "
      "by the direct path; fast, but a metal wall blocks every path through it, so rooms "
      "behind a lift shaft show no signal where reflections reach them); image is the "
      "image-method ray tracer alone (reflections and transmissions up to --depth, with "
      "off-screen OpenGL contexts); rtx and random ask the ray-tracing server at --rtx.\n"
      "Cost: the image method renders one view per transmitter image and per surface it sees, "
      "level by level, so every level of --depth multiplies the number of views by roughly the "
      "number of surfaces visible from an image; the views are shared out to --threads "
      "workers. Depth 5 (the default) on the sample office takes a few seconds with every core "
      "of a workstation, depth 1 to 2 well under a second; --method mwm takes a fraction of a "
      "second. The progress line estimates the time left.\n"
      "Report lines: 'mwm in T s' is the multi-wall model's run time; the scene fingerprint and "
      "the settings fingerprint are 32-bit change detectors of the building and the settings, "
      "as the snapshots store them.\n"
      "Exit codes: 0 done, 1 an input could not be read or an output not written, 2 bad "
      "arguments, 3 the server or the connection failed.");

  auto* inputs = "Inputs";
  c->add_option("--scene", o->scene,
                "The building as a scene file (XML), - for standard input; settings come from "
                "the options and their defaults.")
      ->type_name("FILE")
      ->group(inputs);
  c->add_flag("--tessellate", o->tessellate,
              "Re-tessellate the walls of --scene from their outlines and holes.")
      ->group(inputs);
  c->add_option("--project", o->project,
                "A project of the user folder by its position in the history, from 0 (see "
                "'korvane-cli projects'): its scene and settings; the options override them.")
      ->type_name("N")
      ->check(CLI::Range(int64_t{0}, int64_t{1} << 20))
      ->group(inputs);
  cli::add_user_folder_option(c, &o->user_folder);
  // get_option throws if the name is unknown, so the helper call that registers --user-folder has
  // to come first.
  c->get_option("--user-folder")->group(inputs);
  c->add_option("--materials", o->materials,
                "The material catalogue. Default: the project's user folder's, else the "
                "installed one.")
      ->type_name("FILE")
      ->group(inputs);

  auto* calc = "Calculation";
  // These five names are compared as plain text in apply, method_title, check_relations and
  // run_predict. A new method has to be added in each of them, because unmatched names fall
  // through to a default there and raise no error.
  c->add_option("--method", o->method, "local, mwm, image, rtx or random (see below).")
      ->check(CLI::IsMember({"mwm", "local", "image", "rtx", "random"}))
      ->capture_default_str()
      ->group(calc);
  // An explicit --threads 0 differs from leaving the option out: it counts as given, so it
  // replaces the project's number with one worker per core.
  o->threads_given =
      c->add_option(
           "--threads", o->threads,
           "Workers of the local engines, 0 to 256; 0 is one for every core. The multi-wall "
           "model shares the grid among that many threads; the image method shares its "
           "views out to that many worker processes, each with an off-screen OpenGL context "
           "of its own. The map is the same for any number. With --snapshot it becomes the "
           "project's setting. Default: the project's, else 0.")
          ->type_name("N")
          ->check(CLI::Range(0, 256))
          ->group(calc);
  o->freq_given = c->add_option("--freq", o->freq,
                                "Carrier frequency in GHz, 0.1 to 7.25: 2.437, 5.5 and 6.5 are "
                                "the middles of the 2.4, 5 and 6 GHz WiFi bands. Walls take the "
                                "constants their material has at this frequency. Default: the "
                                "project's, else " +
                                    short_number(d.frequency_ghz()) + ".")
                      ->type_name("GHZ")
                      ->check(CLI::Range(kMinFrequencyGhz, kMaxFrequencyGhz))
                      ->group(calc);
  o->ppm_given = c->add_option("--ppm", o->ppm,
                               "Receiver points per metre along each side of the plane, 0 to "
                               "100; 0 is a single point at --rx. Default: the project's, else " +
                                   std::to_string(static_cast<int>(d.ppm)) + ".")
                     ->type_name("N")
                     ->check(CLI::Range(0.0, 100.0))
                     ->group(calc);
  o->depth_given = c->add_option("--depth", o->depth,
                                 "Reflections and transmissions per path, 0 to 30 (image method "
                                 "and server). Default: the project's, else " +
                                     std::to_string(d.depth) + ".")
                       ->type_name("N")
                       ->check(CLI::Range(0, 30))
                       ->group(calc);
  o->accumulate_given =
      c->add_option("--accumulate", o->accumulate,
                    "Which paths add up, as a sum of flags: 1 line of sight, 2 reflections, 4 "
                    "transmissions, 8 diffraction (server only); 7 is the first three. Default: "
                    "the project's, else " +
                        std::to_string(d.accumulate) + ".")
          ->type_name("MASK")
          ->group(calc);
  o->power_limit_given =
      c->add_option("--power-limit", o->power_limit,
                    "Paths with more loss than this many dB are dropped (prunes the image "
                    "method's views). Default: the project's, else " +
                        std::to_string(d.power_limit) + ".")
          ->type_name("DB")
          ->check([](const std::string& v) {
            // A CLI11 check returns an empty text to accept and a message to refuse. strtod yields
            // 0 for text that is not a number, so such input is refused here along with 0 and 0.5.
            return std::strtod(v.c_str(), nullptr) >= 1 ? "" : "at least 1 dB";
          })
          ->group(calc);
  o->resolution_given =
      c->add_option("--resolution", o->resolution,
                    "Pixels a side of the image method's off-screen views, 1 to 8192; more finds "
                    "smaller surfaces and costs more. Default: the project's, else " +
                        std::to_string(d.resolution) + ".")
          ->type_name("N")
          ->check(CLI::Range(1, 8192))
          ->group(calc);
  o->pixels_given =
      c->add_option("--pixels", o->pixels,
                    "Pixels a surface must cover in a view before the image method follows it, "
                    "1 to 255. Default: the project's, else " +
                        std::to_string(d.pixels) + ".")
          ->type_name("N")
          ->check(CLI::Range(1, 255))
          ->group(calc);
  c->add_flag("--all-sides", o->all_sides,
              "Reflect on both sides of every surface, not only the side facing the image.")
      ->group(calc);
  c->add_option("--walls", o->walls,
                "How the image method and the server treat a wall: single (an interface at each "
                "face, the wave absorbed along its path inside) or layered (one layer of the "
                "wall's thickness, its internal reflections included, for both reflection and "
                "transmission). Default: the project's, else single.")
      ->check(CLI::IsMember({"single", "layered"}))
      ->group(calc);
  c->add_option("--mwm-losses", o->mwm_losses,
                "What a crossed wall costs in the multi-wall model: classes (3.4 dB light, 6.9 dB "
                "heavy, the floor term for slabs) or materials (each wall and slab its own "
                "material's loss through its thickness at normal incidence and the frequency; "
                "metal still blocks). Default: the project's, else classes.")
      ->check(CLI::IsMember({"classes", "materials"}))
      ->group(calc);

  auto* antennas = "Antennas";
  c->add_option("--tx", o->tx, "Transmitter position in metres. Default: the project's.")
      ->type_name("X,Y,Z")
      ->check(position_check)
      ->group(antennas);
  c->add_option("--tx-orientation", o->tx_orientation,
                "Transmitter dipole rotation about x, y and z in radians.")
      ->type_name("A,B,C")
      ->check(vector_check)
      ->group(antennas);
  c->add_flag("--tx-isotropic", o->tx_isotropic,
              "An isotropic transmitter instead of a half-wave dipole.")
      ->group(antennas);
  // The bounds correspond to 0.000001 W at -30 dBm and 1000 W at 60 dBm after the conversion in
  // apply.
  o->tx_power_given = c->add_option("--tx-power", o->tx_power,
                                    "Transmitter power in dBm, for the coverage figures and the "
                                    "picture's caption. Default: the project's, else " +
                                        short_number(watts_to_dbm(d.power)) + ".")
                          ->type_name("DBM")
                          ->check(CLI::Range(-30.0, 60.0))
                          ->group(antennas);
  c->add_option("--rx", o->rx,
                "Receiver position in metres: its height is the plane's; with --ppm 0 the "
                "single point.")
      ->type_name("X,Y,Z")
      ->check(position_check)
      ->group(antennas);
  c->add_option("--rx-orientation", o->rx_orientation,
                "Receiver dipole rotation about x, y and z in radians.")
      ->type_name("A,B,C")
      ->check(vector_check)
      ->group(antennas);
  c->add_flag("--rx-isotropic", o->rx_isotropic,
              "An isotropic receiver instead of a half-wave dipole.")
      ->group(antennas);

  auto* server = "Ray-tracing server";
  c->add_option("--rtx", o->rtx,
                std::string("The server's address, with the port after a colon. Default: ") +
                    kDefaultServerAddress + ":" + kDefaultService + ".")
      ->type_name("HOST[:PORT]")
      ->check([](const std::string& v) {
        std::string h, p;
        // Run only for its verdict; h and p are thrown away. run_predict parses the same text
        // again into the request's host and port and ignores the result, which is sound only
        // because this check has already accepted the text.
        return parse_server_address(v, &h, &p) ? "" : "not a HOST, HOST:PORT or [V6]:PORT";
      })
      ->group(server);
  o->subdivision_given =
      c->add_option("--subdivision", o->subdivision,
                    "Subdivisions of the server's launch icosahedron (rtx) or of each random "
                    "step (random), 0 to 12; each one quadruples the rays. Default: the "
                    "project's.")
          ->type_name("N")
          ->check(CLI::Range(0, 12))
          ->group(server);
  o->random_steps_given =
      c->add_option("--random-steps", o->random_steps,
                    "Random launch steps of the random method, 1 to 65536. Default: the "
                    "project's.")
          ->type_name("N")
          ->check(CLI::Range(1, 65536))
          ->group(server);
  c->add_option("--tiles", o->tiles,
                "Split the receiver grid into N bands of rows, sent as N requests at once to the "
                "server address and put back together: behind a load balancer a pool of servers "
                "shares one prediction. Each server still launches every ray and splits only the "
                "work at the receivers, so tiles help large grids on several servers and cost "
                "time on one. 1 to 64; 0 (default) is one tile per million points.")
      ->type_name("N")
      ->check(CLI::Range(0, 64))
      ->group(server);
  c->add_option("--timeout", o->timeout,
                "Stall limit: no byte from the server for this long ends the run (exit 3), and "
                "so does a result that takes longer than this plus its size at 4 KB a second "
                "to arrive, or longer than this to read.")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.001, 1e6))
      ->group(server);
  c->add_option("--work-dir", o->work_dir,
                "Where the request (in.xml) and the result (out.xml) go. Default: a temporary "
                "folder, removed afterwards.")
      ->type_name("DIR")
      ->group(server);
  c->add_option("--ncir", o->ncir,
                "Where the impulse response of a single receiver point (--ppm 0) goes: binary, "
                "or the server's XML document when OUT ends in .xml.")
      ->type_name("OUT")
      ->group(server);

  auto* outputs = "Outputs";
  c->add_option("--map", o->map,
                "The loss grid as a map file: numx, numy (int32), then a float32 loss in dB per "
                "point, row by row, x fastest.")
      ->type_name("OUT.bin")
      ->group(outputs);
  c->add_option("--csv", o->csv,
                "The loss grid as a table: x,y,z in metres and loss_db per point; - writes it "
                "to standard output (the report lines then go to standard error). A pipe, a "
                "terminal or /dev/stdout, /dev/fd/N is written in place, after what it holds.")
      ->type_name("OUT.csv")
      ->group(outputs);
  c->add_option("--png", o->png,
                "The coverage map: the loss over the plane with the walls of the floor it cuts, "
                "the transmitter, a scale bar, the legend and a caption; - writes it to "
                "standard output (the report lines then go to standard error).")
      ->type_name("OUT.png")
      ->group(outputs);
  c->add_flag("--floorplan", o->floorplan,
              "Draw the floor-plan picture of the receiver's floor under the map (scene_Nf.png, "
              "floors 2 to 4 scene_Nf2.png to scene_Nf4.png, a floor without one the first "
              "floor's; beside a --scene file, its name with f.png, f2.png ...).")
      ->group(outputs);
  c->add_flag("--summary", o->summary,
              "Print the share of the plane at or above -67, -70, -75 and -80 dBm received "
              "power, the share without signal and the worst point among those with signal.")
      ->group(outputs);
  c->add_flag("--json", o->json,
              "With --summary: the figures as one JSON line on standard output, every other "
              "line on standard error.")
      ->group(outputs);
  c->add_flag("--snapshot", o->snapshot,
              "Store the result in the project as a snapshot, as the window does.")
      ->group(outputs);
  // A CLI11 callback returns nothing, so the result travels through cli::exit_code(). It runs only
  // when the predict subcommand was parsed, after the option checks have passed.
  c->callback([o] { cli::exit_code() = run_predict(*o); });
}

// Constructing this namespace-scope object hands add_predict to the registration. Nothing else in
// this file refers to the function, so removing the object would drop the subcommand from the
// program.
const cli::Registration reg{add_predict};

}  // namespace

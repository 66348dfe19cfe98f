/*
 * Turns command-line text into numbers and positions, and takes one prediction from a scene file,
 * standard input or stored project to a loss grid. open_model fills a ModelInputs with settings
 * and paths; the caller may change the settings before prepare_model reads materials and scene and
 * leaves the prepared run in the same object. That order matters, because the run is derived from
 * the settings as they stand then. predict_local computes a prepared run and hands over its grid,
 * and snapshot_picture_writer later draws such a grid for the project's newest snapshot.
 */
#include "predict_run.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "command.h"
#include "gpu/program.h"
#include "model/floorplan.h"
#include "model/geometry.h"
#include "model/textures.h"
#include "persistence/projects.h"
#include "platform/folders.h"
#include "progress.h"
#include "render/snapshot_picture.h"

namespace korvane::cli {

// The whole text must be one number: "1.5" passes, "1.5m" and "1.5 " fail at the end check, and
// "inf" or "nan" fail as not finite. `*out` is left alone on failure.
bool parse_double(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an older error would
  // reject a good number.
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool parse_vector(const std::string& s, Vector3d* out) {
  // Without a first comma the search for a second is skipped, as npos + 1 would wrap to 0 and
  // start again at the front.
  const size_t a = s.find(','), b = a == std::string::npos ? a : s.find(',', a + 1);
  if (a == std::string::npos || b == std::string::npos || s.find(',', b + 1) != std::string::npos) {
    return false;
  }
  double x = 0, y = 0, z = 0;
  // For "1,2.5,-3" the commas are at 1 and 5, giving "1", "2.5" and "-3". An empty part, as in
  // "1,,3", fails in parse_double, and `*out` is written once all three have parsed.
  if (!parse_double(s.substr(0, a), &x) || !parse_double(s.substr(a + 1, b - a - 1), &y) ||
      !parse_double(s.substr(b + 1), &z)) {
    return false;
  }
  *out = {x, y, z};
  return true;
}

// An empty result means the text is accepted; otherwise the string is the message.
std::string vector_check(const std::string& text) {
  Vector3d v;
  return parse_vector(text, &v) ? std::string() : "three numbers X,Y,Z expected";
}

std::string position_check(const std::string& text) {
  Vector3d v;
  if (!parse_vector(text, &v)) return "three numbers X,Y,Z expected";
  return within_extent(v) ? std::string()
                          : "outside the model's extent (every coordinate within 508 m)";
}

int open_model(const ModelSource& o, const std::string& command, ModelInputs* in) {
  in->model.settings = CalcSettings::defaults(false);
  // Without a slash, npos + 1 wraps to 0 and the whole name is kept; "plans/a.xml" gives "a.xml".
  in->description = o.scene.substr(o.scene.find_last_of('/') + 1);
  in->materials_path = o.materials;
  if (o.project >= 0) {
    if (!open_user_folder(o.user_folder, in->config, &in->folder)) return kExitInput;
    in->project = find_project(in->config, o.project, in->folder, command);
    if (in->project == nullptr) return kExitInput;
    // Replaces the defaults set above. The architecture path has to be assigned after this copy,
    // which would otherwise overwrite it.
    in->model = in->project->model;
    in->description = in->project->description;
    in->model.architecture = in->folder + in->project->architecture;
    in->picture.project_min_db = in->project->min_db;
    in->picture.project_max_db = in->project->max_db;
    in->picture.use_inches = in->config.settings.use_inches != 0;
    in->picture.floorplan_paths = render::floorplan_pictures(in->folder, *in->project);
    if (in->materials_path.empty()) in->materials_path = in->folder + "materials.xml";
  } else if (o.scene == "-") {
    // Read once, as a stream: a pipe or a redirected file alike.
    in->model.architecture = "/dev/stdin";
    in->description = "standard input";
    in->picture.floorplan_paths = {};
  } else {
    in->model.architecture = o.scene;
    // A dot followed by a slash belongs to a folder: "plans.v2/house" is kept whole, while
    // "plans/house.xml" loses its extension before ".xml" is added.
    const size_t dot = o.scene.rfind('.');
    // Beside the scene file: its name without the extension and "f.png" (the other floors'
    // "f2.png" to "f4.png"), named as a project's pictures are.
    const std::string name =
        (dot == std::string::npos || o.scene.find('/', dot) != std::string::npos
             ? o.scene
             : o.scene.substr(0, dot)) +
        ".xml";
    for (int32_t floor = 0; floor < 4; ++floor)
      in->picture.floorplan_paths[static_cast<size_t>(floor)] = floorplan_picture_name(name, floor);
  }
  if (!o.floorplan) in->picture.floorplan_paths = {};
  // Still empty only for a scene file or standard input, since the project branch has filled in
  // its own path.
  if (in->materials_path.empty()) {
    in->materials_path = resources_folder_for(executable_path()) + "defaults/materials.xml";
  }
  return kExitOk;
}

int prepare_model(const ModelSource& o, const std::string& command, ModelInputs* in) {
  CalcSettings& settings = in->model.settings;
  // Checked before any file is read, so bad positions fail early.
  if (!within_extent(settings.tx_position) || !within_extent(settings.rx_position)) {
    std::fprintf(stderr,
                 "korvane-cli %s: the stored antenna positions lie outside the model's "
                 "extent (every coordinate within 508 m)\n",
                 command.c_str());
    return kExitInput;
  }
  if (const ReadStatus status = in->catalogue.load_materials(in->materials_path); !status.ok()) {
    std::fputs(naming_file(status.message, in->materials_path).c_str(), stderr);
    return kExitInput;
  }
  // The scene keeps working on `in->model`, which is why the architecture path and settings must
  // be in place by now.
  in->scene = std::make_unique<Scene>(&in->model);
  Scene& scene = *in->scene;
  if (!scene.read_status().ok()) {
    std::fputs(naming_file(scene.read_status().message, in->model.architecture).c_str(), stderr);
    return kExitInput;
  }
  // Walls the file gave without surfaces: the read tessellated them and says how many.
  std::fputs(scene.read_status().message.c_str(), stderr);
  // Has to come before prepare_run, so that the run is prepared from the tessellated walls.
  if (o.tessellate) scene.tessellate_all();
  PrepareOptions options;
  options.single_point_at_receiver = o.single_point_at_receiver;
  in->run = prepare_run(scene, settings, options);
  if (in->run.grid_refused) return usage_error(command, in->run.error);
  return kExitOk;
}

// Any name other than mwm and image selects both engines, so unknown names must be rejected
// earlier.
LocalEngines local_engines(const std::string& method) {
  return method == "mwm"     ? LocalEngines::kMultiWall
         : method == "image" ? LocalEngines::kImageMethod
                             : LocalEngines::kBoth;
}

// `*signal` and `*header` are written only when the calculation completes; after an interrupt or
// error they keep what they held.
int predict_local(const std::string& method, const ModelInputs& in, const PreparedRun& run,
                  FILE* log, std::unique_ptr<Signal>* signal, ResultHeader* header, int threads) {
  LocalCalculationSetup setup;
  setup.engines = local_engines(method);
  setup.log = log;
  setup.threads = threads;
  LocalCalculation calculation(setup);
  std::string error;
  if (!calculation.start(*in.scene, in.catalogue, run, &error)) {
    std::fputs(error.c_str(), stderr);
    return kExitInput;
  }
  if (!watch_with_progress(calculation)) {
    calculation.finish();  // both threads joined
    return exit_code_for_interrupt();
  }
  LocalOutcome outcome = calculation.finish();
  if (outcome.kind != LocalOutcome::kCompleted) {
    std::fputs(outcome.error.c_str(), stderr);
    return kExitInput;
  }
  *signal = std::move(outcome.signal);
  *header = outcome.header;
  return kExitOk;
}

// The writer keeps references to `in` and `result`, so both must outlive it. It needs a project
// whose snapshot list is not empty when it is called, because the front entry is looked up then,
// not here.
SnapshotPictureWriter snapshot_picture_writer(const ModelInputs& in, const Signal& result) {
  return [&in, &result](const std::string& path, std::string* why) {
    TextureCatalogue textures;
    textures.load_textures(in.folder + "textures.xml");
    render::HeadlessPictureSources sources;
    sources.shader_folder = gpu::shader_folder_for(executable_path());
    sources.resources_folder = resources_folder_for(executable_path());
    sources.catalogue = &textures;
    sources.scene = in.scene.get();
    sources.camera = render::picture_camera(in.project->eye, in.project->center);
    return render::write_headless_snapshot_picture(path, in.project->snapshots.front(),
                                                   result.filtered, sources, why);
  };
}

}  // namespace korvane::cli

// korvane-cli request --project N OUT.xml [--user-folder DIR]
//
// Writes the request document a remote calculation of a stored project would
// upload, for use with a server by other means: the project's settings with
// the receiver area placed over its building (as the settings dialog places
// it), the derived server parameters, the request id and the impulse-response
// entries of a calculation started now, and the whole building. Prints the
// request id and the message id (the document's MD5 digest).
//
// Exit codes: 0 written, 1 an input could not be read or the document not
// written, 2 bad arguments.
#include <cstdio>
#include <memory>
#include <string>

#include "calculation/prepare.h"
#include "command.h"
#include "model/scene.h"
#include "persistence/config.h"
#include "platform/folders.h"
#include "platform/md5.h"
#include "remote/remote_calculation.h"
#include "remote/request_document.h"

namespace {

using namespace korvane;

struct Arguments {
  int32_t index = -1;
  std::string folder, out;
};

int run_request(Arguments& args) {
  Config config;
  std::string folder;
  if (!cli::open_user_folder(args.folder, config, &folder)) return 1;
  const int32_t index = args.index;
  const std::string& out = args.out;
  const Project* project = cli::find_project(config, index, folder, "request");
  if (project == nullptr) return 1;
  SceneProject model = project->model;
  model.architecture = folder + project->architecture;
  model.use_inches = config.settings.use_inches != 0;
  Scene scene(&model);
  if (scene.read_status().status == SceneReadResult::kMalformed) {
    std::fputs(cli::naming_file(scene.read_status().message, model.architecture).c_str(), stderr);
    return 1;
  }
  // A scene file that is missing, or walls given without surfaces (tessellated by the read).
  std::fputs(scene.read_status().message.c_str(), stderr);

  // The calculation's preparation, as a start in the window makes it: walls, bounds,
  // fingerprint, the receiver area over the building, the derived values and what a start
  // sets; then the diffraction edges the server reads.
  const PreparedRun run = prepare_run(scene, model.settings);
  if (run.grid_refused) return cli::usage_error("request", run.error);
  if (!run) {
    std::fputs(run.error.c_str(), stderr);
    return 1;
  }
  const CalcSettings& settings = *run.settings;
  prepare_diffraction_edges(scene, settings);
  if (!write_request(out, settings, scene, project->description)) return 1;

  bool opened = true;
  const Md5Digest digest = md5_text_file(out, &opened);
  if (!opened) {
    std::fprintf(stderr, "%s can't be opened\n", out.c_str());
    return 1;
  }
  std::printf("request_id: %u\n", settings.request_id);
  std::printf("message id: %s\n", md5_hex(digest).c_str());
  std::printf("grid: %d x %d\n", settings.numx, settings.numy);
  return 0;
}

void add_request(CLI::App& app) {
  auto args = std::make_shared<Arguments>();
  CLI::App* command = app.add_subcommand(
      "request",
      "Writes the request document a remote calculation of project N would send to the "
      "ray-tracing server (settings, receiver grid over the building, the whole building), "
      "and prints its request id and message id (the document's MD5 digest).");
  command
      ->add_option("--project", args->index,
                   "Position of the project in the history, from 0 (see 'korvane-cli projects').")
      ->type_name("N")
      ->required()
      ->check(CLI::Range(0, 0x7fffffff));
  command->add_option("OUT", args->out, "Where the request document goes (XML).")
      ->type_name("OUT.xml")
      ->required();
  cli::add_user_folder_option(command, &args->folder);
  command->callback([args] { cli::exit_code() = run_request(*args); });
}

const cli::Registration reg{add_request};

}  // namespace

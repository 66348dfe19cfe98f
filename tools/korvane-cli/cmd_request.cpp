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
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command.h"
#include "model/scene.h"
#include "persistence/config.h"
#include "platform/folders.h"
#include "platform/md5.h"
#include "remote/remote_calculation.h"
#include "remote/request_document.h"

namespace {

using namespace korvane;

constexpr const char* kUsage = "request --project N OUT.xml [--user-folder DIR]";

int usage(const char* why) {
  std::fprintf(stderr, "korvane-cli request: %s\nusage: korvane-cli %s\n", why, kUsage);
  return 2;
}

bool parse_index(const char* text, int32_t* out) {
  if (text == nullptr || text[0] == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || errno != 0 || v < 0 || v > 0x7fffffff) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

int run_request(int argc, char** argv) {
  int32_t index = -1;
  std::string folder, out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--project") {
      if (index >= 0 || !parse_index(i + 1 < argc ? argv[++i] : nullptr, &index)) {
        return usage("bad or missing value for --project");
      }
    } else if (a == "--user-folder") {
      if (!folder.empty() || i + 1 >= argc || argv[i + 1][0] == '\0') {
        return usage("bad or missing value for --user-folder");
      }
      folder = argv[++i];
    } else if (!a.empty() && a[0] != '-' && out.empty()) {
      out = a;
    } else {
      return usage(("unknown argument '" + a + "'").c_str());
    }
  }
  if (index < 0) return usage("give --project N");
  if (out.empty()) return usage("give the output file");
  if (folder.empty()) folder = user_folder_for(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (folder.empty()) {
    std::fputs("korvane-cli request: no user folder (HOME and XDG_DATA_HOME are unset)\n", stderr);
    return 1;
  }
  if (folder.back() != '/') folder += '/';

  Config config;
  const ReadStatus status = load_config(folder + "config.xml", config);
  if (!status.ok()) {
    std::fputs(status.message.c_str(), status.to_stdout ? stdout : stderr);
    return 1;
  }
  const Project* project = config.project(index);
  if (project == nullptr) {
    std::fprintf(stderr, "korvane-cli request: no project %d in %sconfig.xml (%d projects)\n",
                 index, folder.c_str(), config.size());
    return 1;
  }
  if (!is_plain_file_name(project->architecture)) {
    std::fprintf(stderr, "korvane-cli request: project %d names no scene file\n", index);
    return 1;
  }
  SceneProject model = project->model;
  model.architecture = folder + project->architecture;
  model.use_inches = config.settings.use_inches != 0;
  Scene scene(&model);
  if (scene.read_status().status == SceneReadResult::kMalformed) {
    std::fputs(scene.read_status().message.c_str(), stderr);
    return 1;
  }
  if (!scene.read_status().ok()) std::fputs(scene.read_status().message.c_str(), stderr);
  scene.update_fingerprint();

  // The receiver area over the building, the derived values, then what a start sets.
  CalcSettings& settings = model.settings;
  Vector3d lo, hi;
  scene.solid_bounds(&lo, &hi);
  const double ppm = settings.ppm;
  settings.place_rx_area(lo.x, lo.y, hi.x, hi.y);
  settings.set_ppm(ppm);
  settings.update_bloom();
  settings.update_power_limit_amplitudes();
  prepare_remote_settings(settings, scene.fingerprint);
  scene.clear_edges_all();
  if ((settings.accumulate & kAccumulateDiffraction) != 0) {
    scene.build_edges_all();
    scene.trim_edges_all();
  }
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

const cli::Registration reg{"request", kUsage, run_request};

}  // namespace

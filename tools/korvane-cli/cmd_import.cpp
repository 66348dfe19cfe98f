// korvane-cli import DOC [--user-folder DIR]
//
// Imports a request document prepared elsewhere as a new project, as the
// window's import key does: the new project comes first in the history with
// the document's building, settings, name and view, and becomes the open
// project; the configuration is saved. A document that fails leaves the
// history as it was.
//
// Exit codes: 0 imported, 1 the document (or the configuration) could not be
// read or the project not made, 2 bad arguments.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command.h"
#include "persistence/config.h"
#include "persistence/projects.h"
#include "platform/folders.h"
#include "remote/project_import.h"

namespace {

using namespace korvane;

constexpr const char* kUsage = "import DOC [--user-folder DIR]";

int usage(const char* why) {
  std::fprintf(stderr, "korvane-cli import: %s\nusage: korvane-cli %s\n", why, kUsage);
  return 2;
}

int run_import(int argc, char** argv) {
  std::string folder, document;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--user-folder") {
      if (!folder.empty() || i + 1 >= argc || argv[i + 1][0] == '\0') {
        return usage("bad or missing value for --user-folder");
      }
      folder = argv[++i];
    } else if (!a.empty() && a[0] != '-' && document.empty()) {
      document = a;
    } else {
      return usage(("unknown argument '" + a + "'").c_str());
    }
  }
  if (document.empty()) return usage("give the document to import");
  if (folder.empty()) folder = user_folder_for(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (folder.empty()) {
    std::fputs(
        "korvane-cli import: no user folder (HOME and XDG_DATA_HOME are "
        "unset)\n",
        stderr);
    return 1;
  }
  if (folder.back() != '/') folder += '/';
  if (!make_private_folder(folder)) {
    std::fprintf(stderr, "korvane-cli import: cannot make the user folder %s\n", folder.c_str());
    return 1;
  }

  Config config;
  const ReadStatus status = load_config(folder + "config.xml", config);
  if (status.code == ReadStatus::kNotFound) {
    std::fputs(status.message.c_str(), stderr);
  } else if (!status.ok()) {
    std::fputs(status.message.c_str(), status.to_stdout ? stdout : stderr);
    return 1;
  }

  ProjectStore store(config, folder);
  const ProjectImportResult result = import_project(store, document);
  switch (result.status) {
    case ProjectImportResult::kOk:
      break;
    case ProjectImportResult::kRefused:
      std::fprintf(stderr, "korvane-cli import: no new project can be made (%d projects)\n",
                   config.size());
      return 1;
    case ProjectImportResult::kNoArchitecture:
      // An unreadable document has had its line already.
      if (result.message.empty()) {
        std::fprintf(stderr, "korvane-cli import: %s holds no architecture block\n",
                     document.c_str());
      }
      return 1;
    default:
      return 1;  // the reader printed why
  }

  // The window opens the imported project.
  config.settings.history_ind = 0;
  if (!store.save()) {
    std::fputs(store.last_error.c_str(), stderr);
    return 1;
  }
  const Project* project = config.project(0);
  std::printf("imported as project 0: %s (%s)\n", project->description.c_str(),
              project->architecture.c_str());
  return 0;
}

const cli::Registration reg{"import", kUsage, run_import};

}  // namespace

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
#include <memory>
#include <string>

#include "command.h"
#include "persistence/config.h"
#include "persistence/projects.h"
#include "platform/folders.h"
#include "remote/project_import.h"

namespace {

using namespace korvane;

struct Arguments {
  std::string folder, document;
};

int run_import(const Arguments& args) {
  const std::string& document = args.document;
  Config config;
  std::string folder;
  if (!cli::open_user_folder(args.folder, config, &folder)) return 1;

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

void add_import(CLI::App& app) {
  auto args = std::make_shared<Arguments>();
  CLI::App* command = app.add_subcommand(
      "import",
      "Imports a request document prepared elsewhere as a new project at the top of the history "
      "(its building, settings, name and view), which the window then opens.");
  command->add_option("DOC", args->document, "The request document to import (XML).")->required();
  cli::add_user_folder_option(command, &args->folder);
  command->callback([args] { cli::exit_code() = run_import(*args); });
}

const cli::Registration reg{add_import};

}  // namespace

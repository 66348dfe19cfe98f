/*
 * Holds what the subcommands share: access to the application object, usage errors, opening the
 * user folder and looking up a project in it. A command that works on a stored project first calls
 * open_user_folder, which fills its Config and folder path, and then passes both to find_project.
 * Failures are printed here, so a caller only has to turn a false or null result into its exit
 * code.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "command.h"
#include "model/scene.h"
#include "persistence/projects.h"
#include "persistence/seed.h"
#include "platform/folders.h"

namespace korvane::cli {

// The pointer is returned by reference so that it can be set from outside. It stays null until
// then, which usage_error allows for.
CLI::App*& root_app() {
  static CLI::App* app = nullptr;
  return app;
}

int usage_error(const std::string& command, const std::string& why) {
  std::string usage = "korvane-cli " + command;
  const CLI::App* root = root_app();
  const CLI::App* sub = nullptr;
  if (root != nullptr) {
    // An empty filter makes CLI11 return every subcommand, where the call without arguments would
    // give only those parsed on this run.
    for (const CLI::App* c : root->get_subcommands({})) {
      if (c->get_name() == command) sub = c;
    }
  }
  if (sub != nullptr) {
    // Only positional arguments are spelled out. For "scene" the line becomes "usage: korvane-cli
    // scene FILE [OPTIONS]", and without a matching subcommand it is just the command name and
    // [OPTIONS].
    for (const CLI::Option* o : sub->get_options()) {
      if (o->get_positional()) usage += " " + o->get_name();
    }
  }
  std::fprintf(stderr,
               "korvane-cli %s: %s\nusage: %s [OPTIONS]\n"
               "Run 'korvane-cli %s --help' for every option.\n",
               command.c_str(), why.c_str(), usage.c_str(), command.c_str());
  return kExitUsage;
}

void add_user_folder_option(CLI::App* command, std::string* folder) {
  // CLI11 takes a non-empty string from a check as the error text and an empty one as a pass.
  command
      ->add_option("--user-folder", *folder,
                   "The user folder holding config.xml, the catalogues and the project files. "
                   "Default: $XDG_DATA_HOME/Korvane/, else $HOME/.local/share/Korvane/ (the "
                   "window's). A new folder is made and filled as at the window's first start.")
      ->type_name("DIR")
      ->check([](const std::string& v) { return v.empty() ? "an empty folder name" : ""; });
}

bool open_user_folder(const std::string& given, Config& config, std::string* folder) {
  std::string f = given;
  if (f.empty()) f = user_folder_for(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
  if (f.empty()) {
    std::fputs("korvane-cli: no user folder (HOME and XDG_DATA_HOME are unset)\n", stderr);
    return false;
  }
  if (f.back() != '/') f += '/';
  const ReadStatus status = load_config(f + "config.xml", config);
  // A missing configuration is reported but not fatal, as a new folder has none yet. Any other
  // read error returns before the store exists, so seeding cannot replace a file that failed to
  // read.
  if (status.code == ReadStatus::kNotFound) {
    std::fputs(status.message.c_str(), stderr);
  } else if (!status.ok()) {
    std::fputs(naming_file(status.message, f + "config.xml").c_str(),
               status.to_stdout ? stdout : stderr);
    return false;
  }
  if (!make_private_folder(f)) {
    std::fprintf(stderr, "korvane-cli: cannot make the user folder %s\n", f.c_str());
    return false;
  }
  ProjectStore store(config, f);
  seed_user_folder(store, resources_folder_for(executable_path()));
  // Seeding returns nothing that is looked at here; its failure is read from the store's message.
  // The caller's folder is assigned only after this check.
  if (!store.last_error.empty()) {
    std::fputs(store.last_error.c_str(), stderr);
    return false;
  }
  *folder = f;
  return true;
}

Project* find_project(Config& config, int64_t index, const std::string& folder,
                      const std::string& command) {
  Project* p = config.project(static_cast<int32_t>(index));
  if (p == nullptr) {
    std::fprintf(stderr, "korvane-cli %s: no project %lld in %sconfig.xml (%d projects)\n",
                 command.c_str(), static_cast<long long>(index), folder.c_str(), config.size());
    return nullptr;
  }
  // Callers append this name to the user folder to get the scene's path, so it must be a bare file
  // name.
  if (!is_plain_file_name(p->architecture)) {
    std::fprintf(stderr, "korvane-cli %s: project %lld names no scene file\n", command.c_str(),
                 static_cast<long long>(index));
    return nullptr;
  }
  return p;
}

std::string naming_file(const std::string& message, const std::string& path) {
  // An empty message is returned as it is, which also keeps the back() call below valid.
  if (message.empty() || message.find(path) != std::string::npos) return message;
  std::string line = message;
  if (line.back() == '\n') line.pop_back();
  return line + " (" + path + ")\n";
}

}  // namespace korvane::cli

// Subcommand registry of korvane-cli.
//
// Each subcommand lives in its own source file and registers itself with a
// static `Registration` object whose function adds the subcommand, its
// options and its callback to the program's CLI11 application:
//
//   void add_scene(CLI::App& app) {
//     auto* command = app.add_subcommand("scene", "Reads a scene file ...");
//     ...
//     command->callback([=] { cli::exit_code() = run(...); });
//   }
//   const cli::Registration reg{add_scene};
//
// Adding a subcommand never touches main.cpp.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "model/settings.h"
#include "persistence/config.h"

namespace korvane {
class Scene;
}

namespace korvane::cli {

// Exit codes of every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitInput = 1;   // an input could not be read or an output not written
inline constexpr int kExitUsage = 2;   // bad arguments
inline constexpr int kExitServer = 3;  // the ray-tracing server or the connection failed

using AddCommand = void (*)(CLI::App& app);

struct Registration {
  explicit Registration(AddCommand add);
};

// The program's application, for the usage lines of its commands.
CLI::App*& root_app();

// The exit code the command that ran leaves for main().
int& exit_code();

// Prints "korvane-cli COMMAND: WHY", the command's usage line and where the
// help is to standard error; returns kExitUsage.
int usage_error(const std::string& command, const std::string& why);
// A reader's message for a file that did not read, naming the file: "... at line 8 (PATH)\n"
// (a message that already names it, such as "not found: (PATH)", stays as it is).
std::string naming_file(const std::string& message, const std::string& path);

// Adds --user-folder DIR to `command`.
void add_user_folder_option(CLI::App* command, std::string* folder);

// The user folder as the window uses it: `given`, else $XDG_DATA_HOME/Korvane/
// or $HOME/.local/share/Korvane/; made when missing (mode 0700), its
// configuration read (a missing one reported on standard error and started
// empty), then seeded as at the window's first start: the catalogues and
// pictures copied from the installed defaults where missing, the sample
// building added to an empty history. `*folder` ends with '/'. False after
// printing why to standard error (exit code 1); an unreadable configuration is
// never rewritten.
bool open_user_folder(const std::string& given, Config& config, std::string* folder);

// Project `index` of the history when it exists and names a scene file; else
// null after saying which on standard error.
Project* find_project(Config& config, int64_t index, const std::string& folder,
                      const std::string& command);

}  // namespace korvane::cli

// korvane-cli: the headless tools of Korvane.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "command.h"
#include "persistence/temporary_files.h"

namespace korvane::cli {
namespace {

// The list is built on first use, so a Registration constructed during static initialisation in
// another source file finds it ready whatever the initialisation order.
std::vector<AddCommand>& registry() {
  static std::vector<AddCommand> commands;
  return commands;
}

}  // namespace

Registration::Registration(AddCommand add) {
  registry().push_back(add);
}

// The process result that main returns after a successful parse; it stays kExitOk unless something
// assigns it.
int& exit_code() {
  static int code = kExitOk;
  return code;
}

}  // namespace korvane::cli

int main(int argc, char** argv) {
  using namespace korvane::cli;
  CLI::App app(
      "korvane-cli: the headless tools of Korvane, an indoor WiFi coverage planner. Predicts the "
      "path loss over a receiver plane of a building (scene file or project), draws it as a "
      "coverage map, and manages the projects of the user folder.",
      "korvane-cli");
  app.set_version_flag("--version", std::string("korvane-cli ") + KORVANE_VERSION);
  // Exactly one command per run: the minimum and the maximum are both 1.
  app.require_subcommand(1, 1);
  app.footer(
      "Run 'korvane-cli COMMAND --help' for the options of a command.\n"
      "Exit codes: 0 done, 1 an input could not be read or an output not written, 2 bad "
      "arguments, 3 the ray-tracing server or the connection failed.");
  for (AddCommand add : registry()) add(app);
  // Set before parsing, because usage_error looks up the command's positionals through it.
  root_app() = &app;

  // Work folders of remote predictions that were killed before they could remove them.
  korvane::sweep_work_folders(korvane::temporary_folder(), std::time(nullptr));
  // CLI11 calls the callbacks of the chosen command inside parse, so their work is over when it
  // returns.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // If the first argument names a command, the error is shown with that command's usage.
    // Otherwise a first word without a dash is reported as an unknown command, and anything else
    // gets the parser's own message.
    const std::string first = argc > 1 ? argv[1] : "";
    for (const CLI::App* command : app.get_subcommands({})) {
      if (command->get_name() == first) return usage_error(first, e.what());
    }
    if (!first.empty() && first[0] != '-') {
      std::fprintf(stderr, "korvane-cli: unknown command '%s'\n", first.c_str());
    } else {
      std::fprintf(stderr, "korvane-cli: %s\n", e.what());
    }
    std::fputs("usage: korvane-cli COMMAND [OPTIONS]\ncommands:", stderr);
    for (const CLI::App* command : app.get_subcommands({})) {
      std::fprintf(stderr, " %s", command->get_name().c_str());
    }
    std::fputs("\nRun 'korvane-cli --help' for what each command does.\n", stderr);
    return kExitUsage;
  }
  return exit_code();
}

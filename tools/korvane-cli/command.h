// Subcommand registry of korvane-cli.
//
// Each subcommand lives in its own source file and registers itself with a
// static `Registration` object:
//
//   static int run_scene(int argc, char** argv);
//   static const korvane::cli::Registration reg{"scene", "scene FILE [--tessellate] [--write OUT]",
//                                               run_scene};
//
// `run` receives the arguments after the subcommand name (argv[0] is the
// subcommand) and returns the process exit code: 0 success, 1 unreadable input,
// 2 bad arguments, others as the subcommand documents.
#pragma once

#include <string_view>

namespace korvane::cli {

using CommandFn = int (*)(int argc, char** argv);

struct Command {
  std::string_view name;
  std::string_view usage;
  CommandFn run;
};

struct Registration {
  Registration(std::string_view name, std::string_view usage, CommandFn run);
};

// Prints the usage of every subcommand to standard error.
void print_usage();

}  // namespace korvane::cli

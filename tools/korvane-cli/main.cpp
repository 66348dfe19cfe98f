// korvane-cli: the headless tools of Korvane.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"

namespace korvane::cli {
namespace {

std::vector<Command>& registry() {
  static std::vector<Command> commands;
  return commands;
}

}  // namespace

Registration::Registration(std::string_view name, std::string_view usage, CommandFn run) {
  registry().push_back(Command{name, usage, run});
}

void print_usage() {
  auto commands = registry();
  std::sort(commands.begin(), commands.end(),
            [](const Command& a, const Command& b) { return a.name < b.name; });
  std::fputs("usage: korvane-cli COMMAND [ARGS]\n\ncommands:\n", stderr);
  for (const Command& c : commands) {
    std::fprintf(stderr, "  korvane-cli %.*s\n", static_cast<int>(c.usage.size()), c.usage.data());
  }
}

}  // namespace korvane::cli

int main(int argc, char** argv) {
  using namespace korvane::cli;
  if (argc < 2) {
    print_usage();
    return 2;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    print_usage();
    return 0;
  }
  for (const Command& c : registry()) {
    if (c.name == name) return c.run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "korvane-cli: unknown command '%s'\n", name.c_str());
  print_usage();
  return 2;
}

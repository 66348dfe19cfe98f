/*
 * Accepts no argument, or `-rtx` and an address, and leaves `ok` false for anything else. The
 * program name is not counted, so `-rtx host` makes two.
 */
#include "app/command_line.h"

#include <cstring>

namespace korvane::app {

CommandLine parse_command_line(int argc, const char* const* argv, std::FILE* err) {
  CommandLine result;
  const int count = argc - 1;
  if (count != 0 && count != 2) {
    std::fputs("Invalid number of arguments.\n", err);
    std::fputs(kUsageText, err);
    return result;
  }
  if (count == 2) {
    if (std::strcmp(argv[1], "-rtx") != 0) {
      std::fputs(kUsageText, err);
      return result;
    }
    result.rtx_server_address = argv[2];
  }
  result.ok = true;
  return result;
}

}  // namespace korvane::app

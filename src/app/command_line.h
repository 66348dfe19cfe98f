// The program's command line: nothing, or "-rtx" and the server's address.
#pragma once

#include <cstdio>
#include <string>

namespace korvane::app {

// The server used when the command line names none.
inline constexpr const char* kDefaultRtxServer = "localhost";

inline constexpr const char* kUsageText =
    "\nRadio Signal Prediction\n\nusage: korvane [-rtx addr]\n\naddr - RTX server IP address\n";

struct CommandLine {
  bool ok = false;
  std::string rtx_server_address = kDefaultRtxServer;
};

// Checks argv; writes "Invalid number of arguments." and the usage text to
// `err` for a wrong count, the usage text alone for two arguments whose first
// is not exactly "-rtx". The caller ends the program when `ok` is false.
CommandLine parse_command_line(int argc, const char* const* argv, std::FILE* err);

}  // namespace korvane::app

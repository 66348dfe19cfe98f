#pragma once

#include <functional>
#include <string_view>

namespace korvane {

// Where the network client and its reports print. By default log lines go to standard output
// and "Error:"/"Warning:" lines to standard error; a caller (tests, tools) can pass its own
// sinks. Sinks are called from the client's threads and must be safe to call concurrently.
class NetConsole {
 public:
  using Sink = std::function<void(std::string_view)>;

  NetConsole();
  NetConsole(Sink out, Sink err);

  void out(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void err(const char* format, ...) const __attribute__((format(printf, 2, 3)));

 private:
  Sink out_;
  Sink err_;
};

}  // namespace korvane

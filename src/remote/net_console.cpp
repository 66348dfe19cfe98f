/*
 * Turns printf-style arguments into one finished string and hands it to the output or the error
 * sink, dropping it when that sink is empty.
 */
#include "remote/net_console.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace korvane {

namespace {

NetConsole::Sink file_sink(FILE* file) {
  return [file](std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), file);
    std::fflush(file);
  };
}

std::string vformat(const char* format, va_list args) {
  va_list copy;
  // The first pass uses up its argument list, so it runs on a copy and leaves args for the second.
  // A text of 255 characters still fits the stack buffer with its terminator; 256 takes the heap
  // path, where resize drops the extra terminator byte.
  va_copy(copy, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  return text;
}

}  // namespace

NetConsole::NetConsole() : out_(file_sink(stdout)), err_(file_sink(stderr)) {}

NetConsole::NetConsole(Sink out, Sink err) : out_(std::move(out)), err_(std::move(err)) {}

void NetConsole::out(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  if (out_) out_(text);
}

void NetConsole::err(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  if (err_) err_(text);
}

}  // namespace korvane

/*
 * Shows the progress of a running calculation on standard error and lets SIGINT or SIGTERM stop it
 * in an orderly way. The signal handler does no more than store the signal's number;
 * watch_with_progress looks at it on each tick and asks for a stop by returning false from its
 * callback. catch_interrupts has to be called first, or the signals keep their former effect.
 */
#include "progress.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace korvane::cli {

namespace {

// "12 s", "3 min 05 s", "2 h 01 min".
std::string duration_text(double seconds) {
  // Rounding comes before the unit is chosen, so 59.6 becomes 60 and prints "1 min 00 s", never
  // "60 s". Above an hour the seconds are dropped: 3725 gives "1 h 02 min".
  const long s = static_cast<long>(seconds + 0.5);
  char text[48];
  if (s < 60) {
    std::snprintf(text, sizeof text, "%ld s", s);
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "%ld min %02ld s", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld h %02ld min", s / 3600, s / 60 % 60);
  }
  return text;
}

// This type is what a signal handler may write portably. Nothing here sets it back to 0, so a
// caught signal stays on record.
volatile sig_atomic_t caught_signal = 0;

void on_interrupt(int signal_number) {
  caught_signal = signal_number;
}

}  // namespace

void catch_interrupts() {
  // The flags stay zero, without SA_RESTART, so a blocking system call may return early with EINTR
  // when a signal arrives.
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int interrupt_signal() {
  return caught_signal;
}

int exit_code_for_interrupt() {
  return 128 + caught_signal;
}

bool watch_with_progress(Calculation& calculation) {
  const bool terminal = isatty(fileno(stderr)) != 0;
  int shown = -1;
  const bool ended = watch(calculation, std::chrono::milliseconds(250), [&](const WatchTick& t) {
    // A signal that comes with the final tick no longer interrupts, because the calculation has
    // already ended.
    if (caught_signal != 0 && !t.done) {
      std::fprintf(stderr, "%sinterrupted: stopping the calculation\n", terminal ? "\n" : "");
      return false;
    }
    std::string line = std::to_string(t.percent) + "% completed, " + duration_text(t.elapsed);
    if (!t.done && t.remaining >= 0) line += ", about " + duration_text(t.remaining) + " left";
    if (terminal) {
      // Padding to 60 columns wipes what is left of a longer line before it.
      std::fprintf(stderr, "\r%-60s", line.c_str());
      if (t.done) std::fputs("\n", stderr);
    } else if (shown < 0 || t.percent / 25 != shown / 25 || (t.done && shown != 100)) {
      std::fprintf(stderr, "%s\n", line.c_str());
    } else {
      return true;
    }
    std::fflush(stderr);
    shown = t.percent;
    return true;
  });
  return ended;
}

}  // namespace korvane::cli

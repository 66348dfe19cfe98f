// The progress line of korvane-cli's calculations on standard error.
#pragma once

#include "calculation/calculation.h"

namespace korvane::cli {

// Waits for `calculation` to end, showing its progress with the elapsed time
// and an estimate of the time left: rewritten in place on a terminal, a line
// per quarter otherwise. True when it ended on its own.
bool watch_with_progress(Calculation& calculation);

// From here on Ctrl+C (SIGINT) and SIGTERM no longer end the process at once:
// they make watch_with_progress abort its calculation (threads joined, ABORT
// sent to a server) and return false, so the command cleans up (a temporary
// work folder is removed) and ends with exit_code_for_interrupt().
void catch_interrupts();
// The signal caught since catch_interrupts(), 0 when none.
int interrupt_signal();
// 128 + the signal's number: 130 after Ctrl+C.
int exit_code_for_interrupt();

}  // namespace korvane::cli

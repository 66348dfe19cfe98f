// The progress line of korvane-cli's calculations on standard error.
#pragma once

#include "calculation/calculation.h"

namespace korvane::cli {

// Waits for `calculation` to end, showing its progress with the elapsed time
// and an estimate of the time left: rewritten in place on a terminal, a line
// per quarter otherwise. True when it ended on its own.
bool watch_with_progress(Calculation& calculation);

}  // namespace korvane::cli

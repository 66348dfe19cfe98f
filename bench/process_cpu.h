// CPU time of the whole process, every thread included (the GL driver's
// rendering threads, the model's workers): on a shared machine the wall time
// follows the load, this does not.
#pragma once

#include <ctime>

namespace korvane::bench {

inline double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace korvane::bench

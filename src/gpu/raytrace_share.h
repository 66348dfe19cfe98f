// One image-method run shared by several tracers, each in a context of its
// own on a thread of its own.
//
// Every tracer walks the same views down to the split level (the views above
// it are few: the base views and the first reflections and transmissions).
// The views at the split level, in the order of a single run, are the units
// of work: each is traced, with everything below it, by the one tracer that
// claimed it; tracers claim the next unit whenever they have finished one,
// so a slow unit holds up nobody. The views above the split level add their
// contributions in tracer 0 only.
//
// Contributions are not added where they are found: each tracer records
// those of a unit (and tracer 0 those between units) as a segment, and
// merge() adds the segments in the order of a single run. Every grid point
// thus receives the same additions in the same order as a single tracer
// gives it, and the field sums are the same to the last bit for any number
// of tracers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "gpu/raytrace.h"

namespace korvane::gpu {

// One addition to a grid point's field sum; `at_transmitter` sets the point
// to the largest double instead (a point at the transmitter itself).
struct FieldContribution {
  int32_t point = 0;
  int32_t at_transmitter = 0;
  double real = 0, imaginary = 0;
};

class RaytraceShare {
 public:
  // `tracers` tracers take part; units are the views at `split_level` (1 or
  // more).
  RaytraceShare(int tracers, int split_level);
  virtual ~RaytraceShare() = default;
  RaytraceShare(const RaytraceShare&) = delete;
  RaytraceShare& operator=(const RaytraceShare&) = delete;

  int tracers() const { return tracers_; }
  int split_level() const { return split_level_; }

  // Where the claims are counted: by default a counter of the share's own;
  // tracers in other processes share one in shared memory (it must be
  // lock-free and outlive the share).
  void count_claims_in(std::atomic<int64_t>* counter) { claims_ = counter; }

  // For the tracers. The next unit nobody has claimed yet.
  int64_t claim() { return claims_->fetch_add(1, std::memory_order_relaxed); }
  // Segment 2u + 1 holds the contributions of unit u, segment 2u those found
  // before it (after unit u - 1); `progress` is the share of the whole run
  // (0 to 1) done at the end of the segment.
  // A tracer in another process hands these over through its own share.
  virtual void publish(int64_t segment, std::vector<FieldContribution> contributions,
                       double progress);
  // A tracer has ended: after `units` units, or early (an abort or a failure).
  virtual void tracer_done(int tracer, int64_t units, bool complete);

  // For the thread that owns the field sums: adds the segments in order as
  // they come, sets the progress byte as they are added (below 100), and
  // returns when every tracer has ended. True when every segment of the run
  // was added.
  bool merge(FieldSums out, std::atomic<uint8_t>* progress);

 private:
  struct Segment {
    std::vector<FieldContribution> contributions;
    double progress = 0;
  };
  const int tracers_;
  const int split_level_;
  std::atomic<int64_t> next_unit_{0};
  std::atomic<int64_t>* claims_ = &next_unit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int64_t, Segment> ready_;
  int ended_ = 0;
  int64_t last_segment_ = -1;  // known once tracer 0 has ended complete
  bool incomplete_ = false;
};

}  // namespace korvane::gpu

/*
 * Hands contributions from the tracer threads to the thread that owns the field sums. Tracers fill
 * a map keyed by segment number and signal each change; merge() takes the segments out strictly in
 * number order, so the sums do not depend on which tracer finishes first. The mutex guards the map
 * and the end-of-run state, while the additions happen outside it.
 */
#include "gpu/raytrace_share.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace korvane::gpu {

RaytraceShare::RaytraceShare(int tracers, int split_level)
    : tracers_(std::max(1, tracers)), split_level_(std::max(1, split_level)) {}

void RaytraceShare::publish(int64_t segment, std::vector<FieldContribution> contributions,
                            double progress) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_[segment] = Segment{std::move(contributions), progress};
  }
  changed_.notify_all();
}

void RaytraceShare::tracer_done(int tracer, int64_t units, bool complete) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++ended_;
    if (!complete) incomplete_ = true;
    // Each unit takes two segments and one more holds what follows the last unit: 3 units give
    // segments 0 to 6.
    if (tracer == 0 && complete) last_segment_ = 2 * units;
  }
  changed_.notify_all();
}

bool RaytraceShare::merge(FieldSums out, std::atomic<uint8_t>* progress) {
  int64_t next = 0;
  for (;;) {
    Segment segment;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] {
        return ready_.count(next) != 0 || ended_ == tracers_ ||
               (last_segment_ >= 0 && next > last_segment_);
      });
      if (last_segment_ >= 0 && next > last_segment_) break;
      auto it = ready_.find(next);
      if (it == ready_.end()) break;  // every tracer has ended without it
      segment = std::move(it->second);
      ready_.erase(it);
    }
    for (const FieldContribution& c : segment.contributions) {
      ++*out.rays;
      if (c.at_transmitter) {
        out.real[c.point] = out.imaginary[c.point] = std::numeric_limits<double>::max();
      } else {
        out.real[c.point] += c.real;
        out.imaginary[c.point] += c.imaginary;
      }
    }
    if (progress) {
      // 99 at most, since merge() still waits for the tracers after the last segment.
      const auto p = static_cast<uint8_t>(std::clamp(segment.progress * 100, 0.0, 99.0));
      if (p > progress->load(std::memory_order_relaxed))
        progress->store(p, std::memory_order_relaxed);
    }
    ++next;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return ended_ == tracers_; });
  return !incomplete_ && last_segment_ >= 0 && next > last_segment_;
}

}  // namespace korvane::gpu

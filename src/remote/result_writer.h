#pragma once

// Writers of the result documents a ray-tracing server sends back: a loss grid (root `signal`)
// or a normalised channel impulse response (root `cir`), the counterparts of the readers in
// result_reader.h.

#include <cstdint>
#include <string>
#include <vector>

#include "remote/result_reader.h"

namespace korvane {

// A loss grid of numx * numy values in grid index order (rows of x inside y).
std::string write_signal_result(uint32_t request_id, int32_t numx, int32_t numy,
                                const std::vector<double>& loss_db,
                                const SignalResultHeader& header);

// An impulse response; `preproc_time` and `gpu_time` are informative.
std::string write_cir_result(uint32_t request_id, const CirTaps& taps, double preproc_time,
                             double gpu_time);

}  // namespace korvane

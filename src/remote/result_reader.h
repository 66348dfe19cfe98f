#pragma once

// Readers of the result documents the ray-tracing server sends back ("out.xml"): a loss grid
// (root `signal`) or a normalised channel impulse response (root `cir`), and the export of an
// impulse response as a copy of the document or as a binary file.
//
// The readers parse with expat in 512-byte blocks and accept only the elements of their
// document, each in its place. Element text is limited to 511 bytes; a value element with
// longer text, or whose text is not one finite number of the expected kind, stops the parse.
// A failed read prints its message and leaves no partial data behind.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/settings.h"
#include "remote/net_console.h"

namespace korvane {

class Signal;

// Statistics of a loss-grid result, for the result header of the calculation.
struct SignalResultHeader {
  double ray_time = 0;
  double mwm_time = 0;
  double preproc_time = 0;
  double gpu_time = 0;
  uint32_t surfaces = 0;
  int32_t interactions = 0;
  double min_db_loss = 1000;  // smallest loss below 1000 dB, 1000 when there is none
  double max_db_loss = 1000;  // largest loss below 1000 dB, 1000 when there is none
};

// What ends a result's reading early: `wanted` is asked before each block of the document is
// read, and when it returns true the reading ends there, fails without a message of its own and
// sets `stopped` (a reader abandoned by its caller, or one that took longer than allowed).
struct ReadStop {
  std::function<bool()> wanted;
  bool stopped = false;
};

// Reads a loss-grid result for the grid and request id of `settings`. On success `filtered`
// holds settings.num losses in grid index order and `header` the statistics; on failure
// `filtered` is empty, `header` is unchanged and the result is false.
bool read_signal_result(const std::string& path, const CalcSettings& settings,
                        std::vector<double>& filtered, SignalResultHeader& header,
                        const NetConsole& console = {}, ReadStop* stop = nullptr);
// Reads into a remote result signal (Signal::create_remote), whose settings give the grid and
// the request id: on success its `filtered` holds `num` values; on failure `filtered` is empty
// and `num` is 0, so no half-filled grid is ever shown.
bool read_signal_result(const std::string& path, Signal& signal, SignalResultHeader& header,
                        const NetConsole& console = {}, ReadStop* stop = nullptr);
// The same for a document held in memory.
bool parse_signal_result(const char* data, size_t size, const CalcSettings& settings,
                         std::vector<double>& filtered, SignalResultHeader& header,
                         const NetConsole& console = {});

// Taps of a normalised channel impulse response, as nine parallel arrays.
struct CirTaps {
  std::vector<float> delay, re, im;
  std::vector<int32_t> refl, refr, diff;
  std::vector<float> air, mat, l;

  size_t size() const { return delay.size(); }
  void resize(size_t n);
};

// Reads an impulse-response result for the request id of `settings`; none on failure. Every
// announced tap must be present: a document with fewer taps than its `num` is refused.
std::optional<CirTaps> read_cir_result(const std::string& path, const CalcSettings& settings,
                                       const NetConsole& console = {});
std::optional<CirTaps> parse_cir_result(const char* data, size_t size, const CalcSettings& settings,
                                        const NetConsole& console = {});

// The binary impulse-response file: int32 n, then the nine arrays of n four-byte values
// (little-endian). Written to a temporary file beside `path` and renamed into place.
std::vector<uint8_t> encode_cir_binary(const CirTaps& taps);
bool write_cir_binary(const std::string& path, const CirTaps& taps, const NetConsole& console = {});

// Saves the impulse response of `result_path` under `destination` (the name the user chose):
// a name ending in "xml" (any case) gets a copy of the document, any other name the binary
// file. An existing destination is replaced.
bool export_cir_result(const std::string& result_path, const std::string& destination,
                       const CalcSettings& settings, const NetConsole& console = {});

}  // namespace korvane

// Fuzzes the result-document readers with arbitrary server answers.
// Build with `make fuzz`; run e.g. build-fuzz/bin/fuzz_result_reader corpus-result/

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "remote/result_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the grid the answer is checked against: 1 x 1 up to 16 x 16.
  korvane::CalcSettings settings;
  settings.numx = 1 + (data[0] & 15);
  settings.numy = 1 + ((data[0] >> 4) & 15);
  settings.num = settings.numx * settings.numy;
  settings.request_id = 305419896;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;

  const korvane::NetConsole quiet([](std::string_view) {}, [](std::string_view) {});
  std::vector<double> filtered;
  korvane::SignalResultHeader header;
  if (korvane::parse_signal_result(text, length, settings, filtered, header, quiet)) {
    if (filtered.size() != static_cast<size_t>(settings.num)) std::abort();
    if (header.min_db_loss > header.max_db_loss) std::abort();
  } else if (!filtered.empty()) {
    std::abort();
  }
  if (auto taps = korvane::parse_cir_result(text, length, settings, quiet)) {
    if (korvane::encode_cir_binary(*taps).size() != 4 + 36 * taps->size()) std::abort();
  }
  return 0;
}

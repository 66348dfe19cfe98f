/*
 * Builds both result documents as strings, one formatted line at a time, with the elements in the
 * order the parsers in result_reader.cpp need: counts before the values they announce. Nothing is
 * written to disk or checked against a request here; the caller gets the finished text.
 */
#include "remote/result_writer.h"

#include <cstdarg>
#include <cstdio>

namespace korvane {

namespace {

// The attribute lets the compiler check the arguments against the format string.
void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, so a line of 300 characters is cut
  // to the 255 that fit. A negative result adds nothing.
  if (n > 0)
    out.append(line,
               static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

}  // namespace

std::string write_signal_result(uint32_t request_id, int32_t numx, int32_t numy,
                                const std::vector<double>& loss_db,
                                const SignalResultHeader& header) {
  std::string out;
  // A line for 87.1234 takes 21 bytes, so 24 per value covers usual losses; longer text only makes
  // the string grow.
  out.reserve(64 + loss_db.size() * 24);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<signal>\n";
  append(out, "\t<request_id> %u </request_id>\n", request_id);
  append(out, "\t<ray_time> %.8f </ray_time>\n", header.ray_time);
  append(out, "\t<mwm_time> %.8f </mwm_time>\n", header.mwm_time);
  append(out, "\t<preproc_time> %.8f </preproc_time>\n", header.preproc_time);
  append(out, "\t<gpu_time> %.8f </gpu_time>\n", header.gpu_time);
  append(out, "\t<surfaces> %u </surfaces>\n", header.surfaces);
  append(out, "\t<interactions> %i </interactions>\n", header.interactions);
  out += "\t<loss_db>\n";
  append(out, "\t\t<num_x> %i </num_x>\n", numx);
  append(out, "\t\t<num_y> %i </num_y>\n", numy);
  out += "\t\t<rx>\n";
  // `k` runs on across rows. With numx = 3 and numy = 2 the second row starts at k = 3; if only
  // five values exist, it ends after two.
  size_t k = 0;
  for (int32_t i = 0; i < numy; ++i) {
    out += "\t\t\t<y>\n";
    for (int32_t j = 0; j < numx && k < loss_db.size(); ++j, ++k)
      append(out, "\t\t\t\t<x> %.4f </x>\n", loss_db[k]);
    out += "\t\t\t</y>\n";
  }
  out += "\t\t</rx>\n\t</loss_db>\n</signal>\n";
  return out;
}

std::string write_cir_result(uint32_t request_id, const CirTaps& taps, double preproc_time,
                             double gpu_time) {
  std::string out;
  out.reserve(128 + taps.size() * 256);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cir>\n";
  append(out, "\t<request_id> %u </request_id>\n", request_id);
  append(out, "\t<preproc_time> %.8f </preproc_time>\n", preproc_time);
  append(out, "\t<gpu_time> %.8f </gpu_time>\n", gpu_time);
  out += "\t<taps>\n";
  // The reader sizes its arrays from this number and refuses taps that come before it.
  append(out, "\t\t<num> %zu </num>\n", taps.size());
  for (size_t i = 0; i < taps.size(); ++i) {
    out += "\t\t<tap>\n";
    // Nine decimals give ten significant digits, and nine are enough to restore a float exactly.
    append(out, "\t\t\t<delay> %.9e </delay>\n", static_cast<double>(taps.delay[i]));
    append(out, "\t\t\t<Re> %.9e </Re>\n", static_cast<double>(taps.re[i]));
    append(out, "\t\t\t<Im> %.9e </Im>\n", static_cast<double>(taps.im[i]));
    append(out, "\t\t\t<refl> %i </refl>\n", taps.refl[i]);
    append(out, "\t\t\t<refr> %i </refr>\n", taps.refr[i]);
    append(out, "\t\t\t<diff> %i </diff>\n", taps.diff[i]);
    append(out, "\t\t\t<air> %.9e </air>\n", static_cast<double>(taps.air[i]));
    append(out, "\t\t\t<mat> %.9e </mat>\n", static_cast<double>(taps.mat[i]));
    append(out, "\t\t\t<L> %.9e </L>\n", static_cast<double>(taps.l[i]));
    out += "\t\t</tap>\n";
  }
  out += "\t</taps>\n</cir>\n";
  return out;
}

}  // namespace korvane

/*
 * Turns a result document into numbers and saves impulse responses to disk. Both document kinds
 * take the same path: a table of element names and parents feeds a parser class, whose end
 * handlers convert the text of each element and refuse the document by returning false. The path
 * and memory entry points differ only in the block source they hand to read_signal or read_cir,
 * which run the parser and then check that the document was complete. Results leave a parser only
 * after those checks, so a refused document hands no values to the caller. The export either
 * copies the document's bytes or parses it and encodes the taps as binary.
 */
#include "remote/result_reader.h"

#include "engine/signal.h"
#include "platform/atomic_file.h"
#include "remote/xml_document.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

namespace korvane {

namespace {

using namespace xmldoc;

// The `request_id` of a result against the request it should answer.
bool request_matches(std::string_view t, const CalcSettings& settings, const NetConsole& console) {
  // An id that is not a number fails without a line of its own; the caller's parse error line then
  // reports it.
  uint32_t id = 0;
  if (!parse_number(t, id)) return false;
  if (id != settings.request_id) {
    console.out("Request and response does not match...\n");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Loss-grid result.

enum SignalElement {
  // The values double as positions in kSignalRules, so both lists must keep the same order. A new
  // element needs an entry at the same place in each.
  kSigRoot,
  kSigRequestId,
  kSigRayTime,
  kSigMwmTime,
  kSigPreprocTime,
  kSigGpuTime,
  kSigSurfaces,
  kSigInteractions,
  kSigLossDb,
  kSigNumX,
  kSigNumY,
  kSigRx,
  kSigY,
  kSigX,
};

// Each rule pairs a name with the number of its parent element, and -1 marks the root. The entry
// for x names kSigY as its parent, so losses belong in rx, then y, then x.
const ElementRule kSignalRules[] = {
    {"signal", -1},
    {"request_id", kSigRoot},
    {"ray_time", kSigRoot},
    {"mwm_time", kSigRoot},
    {"preproc_time", kSigRoot},
    {"gpu_time", kSigRoot},
    {"surfaces", kSigRoot},
    {"interactions", kSigRoot},
    {"loss_db", kSigRoot},
    {"num_x", kSigLossDb},
    {"num_y", kSigLossDb},
    {"rx", kSigLossDb},
    {"y", kSigRx},
    {"x", kSigY},
};

// A grid size of the result (`axis` "x" or "y") against the one requested.
bool count_matches(std::string_view t, int32_t requested, const char* axis,
                   const NetConsole& console) {
  // The grid is checked against the request, so a well-formed document for another grid size is
  // still refused.
  int32_t n = 0;
  if (!parse_number(t, n)) return false;
  if (n != requested) {
    console.out("Number of points in %s direction does not match...\n", axis);
    return false;
  }
  return true;
}

// Collects the losses in document order and counts down those still missing. num_y must come
// before the first x, because it sets the count.
class SignalParser : public DocumentParser {
 public:
  SignalParser(const CalcSettings& settings, const NetConsole& console)
      : DocumentParser(kSignalRules, std::size(kSignalRules)),
        settings_(settings),
        console_(console) {}

  std::vector<double> values;
  SignalResultHeader header;
  // Set once num_y has been accepted; it tells a grid that was never announced from one that is
  // already full.
  bool allocated = false;
  size_t expected = 0;  // values still to come

 protected:
  // Nothing to check when an element opens, as all the conditions here depend on its text or on
  // the count at its end.
  bool start(int) override { return true; }

  bool end(int element) override {
    std::string_view t;
    switch (element) {
      case kSigRequestId:
        return text(t) && request_matches(t, settings_, console_);
      case kSigRayTime:
        return text(t) && parse_number(t, header.ray_time);
      case kSigMwmTime:
        return text(t) && parse_number(t, header.mwm_time);
      case kSigPreprocTime:
        return text(t) && parse_number(t, header.preproc_time);
      case kSigGpuTime:
        return text(t) && parse_number(t, header.gpu_time);
      case kSigSurfaces:
        return text(t) && parse_number(t, header.surfaces);
      case kSigInteractions:
        return text(t) && parse_number(t, header.interactions);
      case kSigNumX:
        return text(t) && count_matches(t, settings_.numx, "x", console_);
      case kSigNumY: {
        if (!text(t) || !count_matches(t, settings_.numy, "y", console_)) return false;
        // One grid per document: a second num_y would start it over.
        if (allocated || settings_.num < 0) return false;
        // The size comes from the request and not from the document, so the server cannot make
        // this allocation larger. Reserving here reports a lack of memory before any value is
        // read.
        try {
          values.reserve(static_cast<size_t>(settings_.num));
        } catch (const std::exception&) {
          console_.out("signal malloc error (filtered)\n");
          return false;
        }
        allocated = true;
        expected = static_cast<size_t>(settings_.num);
        return true;
      }
      case kSigX: {
        // Refuses surplus values and also an x that comes before num_y, as the count starts at 0.
        // With num = 6, the sixth x brings the count to 0 and a seventh stops the parse.
        if (expected == 0) {
          console_.out("Too many data points...\n");
          return false;
        }
        double v = 0;
        if (!text(t) || !parse_number(t, v)) return false;
        values.push_back(v);
        --expected;
        return true;
      }
      // A closing rx with values outstanding means a truncated grid: with num = 6 and five x
      // elements, the count is still 1 here.
      case kSigRx:
        if (expected > 0) {
          console_.out("Too few data points...\n");
          return false;
        }
        return true;
      default:
        return true;
    }
  }

 private:
  const CalcSettings& settings_;
  const NetConsole& console_;
};

// Shared by the file and memory readers. The output vector is emptied first and the header is
// assigned last, so every failing return leaves no losses and the caller's old header.
bool read_signal(const XmlBlockSource& source, const CalcSettings& settings,
                 std::vector<double>& filtered, SignalResultHeader& header,
                 const NetConsole& console, ReadStop* stop = nullptr) {
  filtered.clear();
  SignalParser parser(settings, console);
  XmlBlockSource checked = source;
  if (stop != nullptr && stop->wanted) {
    // The wrapper asks before each block and ends the parse by returning -1 as a failed read
    // would. It holds references to source and stop, which is sound because it is used only during
    // this call.
    checked = [&source, stop](char* block, size_t size) -> long {
      if (stop->wanted()) {
        stop->stopped = true;
        return -1;
      }
      return source(block, size);
    };
  }
  if (!run_parser(parser, checked)) {
    // A requested stop is no document error, so it prints no parse line; the caller recognises it
    // by the stopped flag.
    if (stop == nullptr || !stop->stopped)
      console.out("Signal %s at line %lu\n", parser.error_text(), parser.error_line());
    return false;
  }
  // The grid must be complete even when the document has no `rx` end to check it.
  if (!parser.allocated || parser.expected > 0) {
    if (parser.allocated) console.out("Too few data points...\n");
    return false;
  }
  // A request with num = 0 passes the count checks with no values, but an empty grid still counts
  // as a failure.
  if (parser.values.empty()) return false;
  // The loss range is not taken from the document but computed from the values, so it goes into a
  // copy of the parsed statistics first.
  SignalResultHeader h = parser.header;
  const MinMax range = min_max_below_no_signal(parser.values);
  h.min_db_loss = range.min;
  h.max_db_loss = range.max;
  filtered = std::move(parser.values);
  header = h;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Impulse-response result.

enum CirElement {
  // As with the loss grid, these values are the positions in kCirRules and must stay in step with
  // it.
  kCirRoot,
  kCirRequestId,
  kCirPreprocTime,
  kCirGpuTime,
  kCirTaps,
  kCirNum,
  kCirTap,
  kCirDelay,
  kCirRe,
  kCirIm,
  kCirRefl,
  kCirRefr,
  kCirDiff,
  kCirAir,
  kCirMat,
  kCirL,
};

const ElementRule kCirRules[] = {
    {"cir", -1},
    {"request_id", kCirRoot},
    {"preproc_time", kCirRoot},
    {"gpu_time", kCirRoot},
    {"taps", kCirRoot},
    {"num", kCirTaps},
    {"tap", kCirTaps},
    {"delay", kCirTap},
    {"Re", kCirTap},
    {"Im", kCirTap},
    {"refl", kCirTap},
    {"refr", kCirTap},
    {"diff", kCirTap},
    {"air", kCirTap},
    {"mat", kCirTap},
    {"L", kCirTap},
};

// Smallest text of one `tap` element ("<tap/>"): a document cannot hold more taps than its
// size allows, which bounds the allocation an announced `num` may ask for.
constexpr size_t kMinTapBytes = 6;

// Fills the nine arrays of taps in place. num sizes them, index picks the slot for the children of
// the current tap, and the end of the tap moves on to the next slot.
class CirParser : public DocumentParser {
 public:
  CirParser(const CalcSettings& settings, size_t document_size, const NetConsole& console)
      : DocumentParser(kCirRules, std::size(kCirRules)),
        settings_(settings),
        document_size_(document_size),
        console_(console) {}

  CirTaps taps;
  bool allocated = false;
  size_t index = 0;  // the tap being read

 protected:
  // This check keeps value() inside the arrays: a tap is refused before num has sized them or once
  // all slots are used. With num = 2, a third tap arrives with index 2 and stops the parse.
  bool start(int element) override {
    if (element == kCirTap) return allocated && index < taps.size();
    return true;
  }

  bool end(int element) override {
    std::string_view t;
    switch (element) {
      case kCirRequestId:
        return text(t) && request_matches(t, settings_, console_);
      // The times must be valid numbers but are not kept, as CirTaps has no place for them.
      case kCirPreprocTime:
      case kCirGpuTime: {
        double ignored = 0;
        return text(t) && parse_number(t, ignored);
      }
      case kCirNum: {
        int32_t n = 0;
        // A second num is refused because resizing again would wipe the taps already read.
        if (allocated || !text(t) || !parse_number(t, n) || n < 0) return false;
        // The bound is checked before allocating. A document of 600 bytes can announce at most 600
        // / 6 = 100 taps, so a num of 101 is refused here.
        if (static_cast<size_t>(n) > document_size_ / kMinTapBytes) {
          console_.out("nCIR malloc error\n");
          return false;
        }
        try {
          taps.resize(static_cast<size_t>(n));
        } catch (const std::exception&) {
          console_.out("nCIR malloc error\n");
          return false;
        }
        allocated = true;
        return true;
      }
      // Advances only when the tap closes, so its children can come in any order. A child that is
      // absent leaves the 0 that resize() put in its slot.
      case kCirTap:
        ++index;
        return true;
      case kCirDelay:
        return value(t, taps.delay);
      case kCirRe:
        return value(t, taps.re);
      case kCirIm:
        return value(t, taps.im);
      case kCirRefl:
        return value(t, taps.refl);
      case kCirRefr:
        return value(t, taps.refr);
      case kCirDiff:
        return value(t, taps.diff);
      case kCirAir:
        return value(t, taps.air);
      case kCirMat:
        return value(t, taps.mat);
      case kCirL:
        return value(t, taps.l);
      default:
        return true;
    }
  }

 private:
  // The array's element type selects the number format, so refl, refr and diff take integers and
  // the others floats. index is in range because start() let the enclosing tap in.
  template <typename T>
  bool value(std::string_view& t, std::vector<T>& array) {
    return text(t) && parse_number(t, array[index]);
  }

  const CalcSettings& settings_;
  size_t document_size_;
  const NetConsole& console_;
};

std::optional<CirTaps> read_cir(const XmlBlockSource& source, size_t document_size,
                                const CalcSettings& settings, const NetConsole& console) {
  CirParser parser(settings, document_size, console);
  if (!run_parser(parser, source)) {
    console.out("nCIR %s at line %lu\n", parser.error_text(), parser.error_line());
    return std::nullopt;
  }
  // After the parse, index is the number of taps closed. With num = 3 and two taps it is 2, and
  // the result is refused without a message. A num of 0 with no taps is accepted and gives an
  // empty response.
  if (!parser.allocated || parser.index != parser.taps.size()) return std::nullopt;
  return std::move(parser.taps);
}

// ---------------------------------------------------------------------------------------------
// Files.

// Replaces `path` with `bytes` atomically.
bool replace_file(const std::string& path, const void* bytes, size_t size,
                  const NetConsole& console) {
  if (atomic_write_file(path, std::string_view(static_cast<const char*>(bytes), size))) return true;
  // errno is saved at once, because printing the first line may change it before the second one
  // uses it.
  const int why = errno;
  console.err("Error: File cannot be opened: (%s)\n", path.c_str());
  console.err("%s", disk_full_line(path, why).c_str());
  return false;
}

// Appends to out, which may hold part of the file when the result is false.
bool read_whole_file(const std::string& path, std::vector<char>& out) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  char buffer[4096];
  for (;;) {
    size_t n = std::fread(buffer, 1, sizeof buffer, f.get());
    out.insert(out.end(), buffer, buffer + n);
    // A short read means either the end of the file or an error, and ferror tells them apart. A
    // file of exactly 4096 bytes takes a second read, which returns 0 and ends the loop.
    if (n < sizeof buffer) return !std::ferror(f.get());
  }
}

// Measures by seeking to the end, then rewinds so that the parser starts at the first byte. A
// negative result means the size is unknown.
long file_size(FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(f);
  if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
  return size;
}

// Shifting gives the low byte first whatever the byte order of the machine: 0x01020304 is stored
// as 04 03 02 01.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Copies the bit pattern of each value instead of converting it, so floats and integers share one
// path. The float 1.0 has the bits 0x3F800000 and is stored as 00 00 80 3F.
template <typename T>
void put_array(std::vector<uint8_t>& out, const std::vector<T>& values) {
  static_assert(sizeof(T) == 4);
  for (T v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put_u32(out, bits);
  }
}

// Only the last three letters count and no dot is needed, so "outxml" matches as well as
// "out.XML". The cast to unsigned char is required because tolower is undefined for other negative
// values.
bool ends_with_xml(const std::string& name) {
  if (name.size() < 3) return false;
  std::string tail = name.substr(name.size() - 3);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == "xml";
}

}  // namespace

// assign also clears old contents, so every slot starts at 0. All nine arrays must keep one
// length, since size() looks at delay alone.
void CirTaps::resize(size_t n) {
  delay.assign(n, 0);
  re.assign(n, 0);
  im.assign(n, 0);
  refl.assign(n, 0);
  refr.assign(n, 0);
  diff.assign(n, 0);
  air.assign(n, 0);
  mat.assign(n, 0);
  l.assign(n, 0);
}

bool parse_signal_result(const char* data, size_t size, const CalcSettings& settings,
                         std::vector<double>& filtered, SignalResultHeader& header,
                         const NetConsole& console) {
  return read_signal(xml_buffer_source(std::string_view(data, size)), settings, filtered, header,
                     console);
}

bool read_signal_result(const std::string& path, const CalcSettings& settings,
                        std::vector<double>& filtered, SignalResultHeader& header,
                        const NetConsole& console, ReadStop* stop) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    // read_signal, which normally empties the vector, is not reached on this path.
    filtered.clear();
    console.err("Error! Rtx output xml not found: (%s)\n", path.c_str());
    return false;
  }
  return read_signal(xml_stream_source(f.get()), settings, filtered, header, console, stop);
}

bool read_signal_result(const std::string& path, Signal& signal, SignalResultHeader& header,
                        const NetConsole& console, ReadStop* stop) {
  // The null test comes first so that settings is dereferenced only when present; without settings
  // the read fails and no file is opened.
  bool ok = signal.settings != nullptr &&
            read_signal_result(path, *signal.settings, signal.filtered, header, console, stop);
  if (!ok) {
    signal.filtered.clear();
    signal.num = 0;
    return false;
  }
  signal.num = static_cast<int32_t>(signal.filtered.size());
  return true;
}

std::optional<CirTaps> parse_cir_result(const char* data, size_t size, const CalcSettings& settings,
                                        const NetConsole& console) {
  return read_cir(xml_buffer_source(std::string_view(data, size)), size, settings, console);
}

std::optional<CirTaps> read_cir_result(const std::string& path, const CalcSettings& settings,
                                       const NetConsole& console) {
  File f(std::fopen(path.c_str(), "rb"));
  // The size is needed before parsing because it limits the number of taps the document may
  // announce. A file that cannot be measured is reported like a missing one.
  long size = f ? file_size(f.get()) : -1;
  if (!f || size < 0) {
    console.err("Error! Rtx output xml not found: (%s)\n", path.c_str());
    return std::nullopt;
  }
  return read_cir(xml_stream_source(f.get()), static_cast<size_t>(size), settings, console);
}

std::vector<uint8_t> encode_cir_binary(const CirTaps& taps) {
  std::vector<uint8_t> out;
  // Four bytes for the count plus nine arrays of four bytes per tap: two taps take 4 + 36 * 2 = 76
  // bytes.
  out.reserve(4 + 36 * taps.size());
  put_u32(out, static_cast<uint32_t>(taps.size()));
  // The order of these calls is the file layout, which has no field names, so changing it changes
  // the format.
  put_array(out, taps.delay);
  put_array(out, taps.re);
  put_array(out, taps.im);
  put_array(out, taps.refl);
  put_array(out, taps.refr);
  put_array(out, taps.diff);
  put_array(out, taps.air);
  put_array(out, taps.mat);
  put_array(out, taps.l);
  return out;
}

bool write_cir_binary(const std::string& path, const CirTaps& taps, const NetConsole& console) {
  std::vector<uint8_t> bytes = encode_cir_binary(taps);
  return replace_file(path, bytes.data(), bytes.size(), console);
}

bool export_cir_result(const std::string& result_path, const std::string& destination,
                       const CalcSettings& settings, const NetConsole& console) {
  // The copy is made byte for byte without parsing, so settings matters only for the binary form.
  if (ends_with_xml(destination)) {
    std::vector<char> document;
    // The source is read completely before the destination is replaced, so a failed read leaves an
    // existing destination as it was.
    if (!read_whole_file(result_path, document)) {
      console.err("Error: File cannot be opened: (%s)\n", result_path.c_str());
      return false;
    }
    return replace_file(destination, document.data(), document.size(), console);
  }
  std::optional<CirTaps> taps = read_cir_result(result_path, settings, console);
  if (!taps) return false;
  return write_cir_binary(destination, *taps, console);
}

}  // namespace korvane

#include "remote/result_reader.h"

#include <expat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

namespace korvane {

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kTextMax = 511;  // element text kept per element, as in a 512-byte buffer

// ---------------------------------------------------------------------------------------------
// Strict conversion of element text: surrounding blanks are allowed, anything else must be one
// number of the expected kind.

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

template <typename T>
bool parse_number(std::string_view text, T& out) {
  std::string_view s = trim(text);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  T value{};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return false;
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(value)) return false;
  }
  out = value;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Expat driver: 512-byte blocks, one text buffer per element cleared at every start tag, a
// table of which element may appear inside which.

struct ElementRule {
  const char* name;
  int parent;  // index of the parent rule, -1 for the root
};

class DocumentParser {
 public:
  DocumentParser(const ElementRule* rules, size_t count) : rules_(rules), count_(count) {
    parser_ = XML_ParserCreate(nullptr);
    if (!parser_) throw std::bad_alloc();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &DocumentParser::on_start, &DocumentParser::on_end);
    XML_SetCharacterDataHandler(parser_, &DocumentParser::on_text);
  }
  virtual ~DocumentParser() { XML_ParserFree(parser_); }
  DocumentParser(const DocumentParser&) = delete;
  DocumentParser& operator=(const DocumentParser&) = delete;

  // Feeds one block; the last block is the first one shorter than 512 bytes.
  bool feed(const char* data, size_t size, bool final) {
    return XML_Parse(parser_, data, static_cast<int>(size), final ? 1 : 0) == XML_STATUS_OK;
  }
  const char* error_text() const { return XML_ErrorString(XML_GetErrorCode(parser_)); }
  unsigned long error_line() const {
    return static_cast<unsigned long>(XML_GetCurrentLineNumber(parser_));
  }

 protected:
  // Called with the rule index of each accepted element; return false to stop the parse.
  virtual bool start(int element) = 0;
  virtual bool end(int element) = 0;

  // Expat may still deliver a few events after a stop (the end of an empty element, pending
  // text); they are ignored.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }
  // The element's text; false when it was longer than the buffer.
  bool text(std::string_view& out) const {
    if (overflow_) return false;
    out = std::string_view(text_, length_);
    return true;
  }

 private:
  static void on_start(void* self, const XML_Char* name, const XML_Char**) {
    auto* p = static_cast<DocumentParser*>(self);
    if (p->stopped_) return;
    p->length_ = 0;
    p->overflow_ = false;
    const int parent = p->stack_.empty() ? -1 : p->stack_.back();
    int found = -1;
    for (size_t i = 0; i < p->count_; ++i) {
      if (p->rules_[i].parent == parent && std::strcmp(p->rules_[i].name, name) == 0) {
        found = static_cast<int>(i);
        break;
      }
    }
    if (found < 0) {
      p->stop();
      return;
    }
    p->stack_.push_back(found);
    if (!p->start(found)) p->stop();
  }

  static void on_end(void* self, const XML_Char*) {
    auto* p = static_cast<DocumentParser*>(self);
    if (p->stopped_ || p->stack_.empty()) return;
    int element = p->stack_.back();
    p->stack_.pop_back();
    if (!p->end(element)) p->stop();
  }

  static void on_text(void* self, const XML_Char* s, int len) {
    auto* p = static_cast<DocumentParser*>(self);
    if (p->stopped_) return;
    size_t n = static_cast<size_t>(len);
    if (p->length_ + n > kTextMax) {
      p->overflow_ = true;
      n = kTextMax - p->length_;
    }
    std::memcpy(p->text_ + p->length_, s, n);
    p->length_ += n;
  }

  XML_Parser parser_ = nullptr;
  const ElementRule* rules_;
  size_t count_;
  std::vector<int> stack_;
  char text_[kTextMax + 1] = {};
  size_t length_ = 0;
  bool overflow_ = false;
  bool stopped_ = false;
};

// Runs the parser over a byte source in 512-byte blocks.
using BlockSource = std::function<size_t(char* buffer, size_t size)>;

bool run_parser(DocumentParser& parser, const BlockSource& source) {
  char block[kBlock];
  for (;;) {
    size_t n = source(block, sizeof block);
    bool final = n < sizeof block;
    if (!parser.feed(block, n, final)) return false;
    if (final) return true;
  }
}

BlockSource memory_source(const char* data, size_t size) {
  auto offset = std::make_shared<size_t>(0);
  return [=](char* buffer, size_t max) {
    size_t n = std::min(max, size - *offset);
    if (n) std::memcpy(buffer, data + *offset, n);
    *offset += n;
    return n;
  };
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

BlockSource file_source(FILE* file) {
  return [file](char* buffer, size_t max) { return std::fread(buffer, 1, max, file); };
}

// ---------------------------------------------------------------------------------------------
// Loss-grid result.

enum SignalElement {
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

class SignalParser : public DocumentParser {
 public:
  SignalParser(const CalcSettings& settings, const NetConsole& console)
      : DocumentParser(kSignalRules, std::size(kSignalRules)),
        settings_(settings),
        console_(console) {}

  std::vector<double> values;
  SignalResultHeader header;
  bool allocated = false;
  size_t expected = 0;  // values still to come

 protected:
  bool start(int) override { return true; }

  bool end(int element) override {
    std::string_view t;
    switch (element) {
      case kSigRequestId: {
        uint32_t id = 0;
        if (!text(t) || !parse_number(t, id)) return false;
        if (id != settings_.request_id) {
          console_.out("Request and response does not match...\n");
          return false;
        }
        return true;
      }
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
      case kSigNumX: {
        int32_t n = 0;
        if (!text(t) || !parse_number(t, n)) return false;
        if (n != settings_.numx) {
          console_.out("Number of points in x direction does not match...\n");
          return false;
        }
        return true;
      }
      case kSigNumY: {
        int32_t n = 0;
        if (!text(t) || !parse_number(t, n)) return false;
        if (n != settings_.numy) {
          console_.out("Number of points in y direction does not match...\n");
          return false;
        }
        // One grid per document: a second num_y would start it over.
        if (allocated || settings_.num < 0) return false;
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

bool read_signal(const BlockSource& source, const CalcSettings& settings,
                 std::vector<double>& filtered, SignalResultHeader& header,
                 const NetConsole& console) {
  filtered.clear();
  SignalParser parser(settings, console);
  if (!run_parser(parser, source)) {
    console.out("Signal %s at line %lu\n", parser.error_text(), parser.error_line());
    return false;
  }
  // The grid must be complete even when the document has no `rx` end to check it.
  if (!parser.allocated || parser.expected > 0) {
    if (parser.allocated) console.out("Too few data points...\n");
    return false;
  }
  SignalResultHeader h = parser.header;
  h.min_db_loss = 1000;
  h.max_db_loss = 1000;
  bool any = false;
  for (double v : parser.values) {
    if (v >= 1000) continue;
    h.min_db_loss = any ? std::min(h.min_db_loss, v) : v;
    h.max_db_loss = any ? std::max(h.max_db_loss, v) : v;
    any = true;
  }
  if (parser.values.empty()) return false;
  filtered = std::move(parser.values);
  header = h;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Impulse-response result.

enum CirElement {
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
  bool start(int element) override {
    if (element == kCirTap) return allocated && index < taps.size();
    return true;
  }

  bool end(int element) override {
    std::string_view t;
    switch (element) {
      case kCirRequestId: {
        uint32_t id = 0;
        if (!text(t) || !parse_number(t, id)) return false;
        if (id != settings_.request_id) {
          console_.out("Request and response does not match...\n");
          return false;
        }
        return true;
      }
      case kCirPreprocTime:
      case kCirGpuTime: {
        double ignored = 0;
        return text(t) && parse_number(t, ignored);
      }
      case kCirNum: {
        int32_t n = 0;
        if (allocated || !text(t) || !parse_number(t, n) || n < 0) return false;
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
  template <typename T>
  bool value(std::string_view& t, std::vector<T>& array) {
    return text(t) && parse_number(t, array[index]);
  }

  const CalcSettings& settings_;
  size_t document_size_;
  const NetConsole& console_;
};

std::optional<CirTaps> read_cir(const BlockSource& source, size_t document_size,
                                const CalcSettings& settings, const NetConsole& console) {
  CirParser parser(settings, document_size, console);
  if (!run_parser(parser, source)) {
    console.out("nCIR %s at line %lu\n", parser.error_text(), parser.error_line());
    return std::nullopt;
  }
  if (!parser.allocated || parser.index != parser.taps.size()) return std::nullopt;
  return std::move(parser.taps);
}

// ---------------------------------------------------------------------------------------------
// Files.

// Replaces `path` with `bytes`: a temporary file in the same folder, flushed to disk, renamed.
bool replace_file(const std::string& path, const void* bytes, size_t size,
                  const NetConsole& console) {
  std::string temp = path + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    console.err("Error: File cannot be opened: (%s)\n", path.c_str());
    return false;
  }
  const auto* p = static_cast<const uint8_t*>(bytes);
  size_t left = size;
  bool ok = true;
  while (ok && left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    p += w;
    left -= static_cast<size_t>(w);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    console.err("Error: Writing file to disk\n");
  }
  return ok;
}

bool read_whole_file(const std::string& path, std::vector<char>& out) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return false;
  char buffer[4096];
  for (;;) {
    size_t n = std::fread(buffer, 1, sizeof buffer, f.get());
    out.insert(out.end(), buffer, buffer + n);
    if (n < sizeof buffer) return !std::ferror(f.get());
  }
}

long file_size(FILE* f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  long size = std::ftell(f);
  if (std::fseek(f, 0, SEEK_SET) != 0) return -1;
  return size;
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

template <typename T>
void put_array(std::vector<uint8_t>& out, const std::vector<T>& values) {
  static_assert(sizeof(T) == 4);
  for (T v : values) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put_u32(out, bits);
  }
}

bool ends_with_xml(const std::string& name) {
  if (name.size() < 3) return false;
  std::string tail = name.substr(name.size() - 3);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == "xml";
}

}  // namespace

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
  return read_signal(memory_source(data, size), settings, filtered, header, console);
}

bool read_signal_result(const std::string& path, const CalcSettings& settings,
                        std::vector<double>& filtered, SignalResultHeader& header,
                        const NetConsole& console) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    filtered.clear();
    console.err("Error! Rtx output xml not found: (%s)\n", path.c_str());
    return false;
  }
  return read_signal(file_source(f.get()), settings, filtered, header, console);
}

std::optional<CirTaps> parse_cir_result(const char* data, size_t size, const CalcSettings& settings,
                                        const NetConsole& console) {
  return read_cir(memory_source(data, size), size, settings, console);
}

std::optional<CirTaps> read_cir_result(const std::string& path, const CalcSettings& settings,
                                       const NetConsole& console) {
  File f(std::fopen(path.c_str(), "rb"));
  long size = f ? file_size(f.get()) : -1;
  if (!f || size < 0) {
    console.err("Error! Rtx output xml not found: (%s)\n", path.c_str());
    return std::nullopt;
  }
  return read_cir(file_source(f.get()), static_cast<size_t>(size), settings, console);
}

std::vector<uint8_t> encode_cir_binary(const CirTaps& taps) {
  std::vector<uint8_t> out;
  out.reserve(4 + 36 * taps.size());
  put_u32(out, static_cast<uint32_t>(taps.size()));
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
  if (ends_with_xml(destination)) {
    std::vector<char> document;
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

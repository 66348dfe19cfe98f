/*
 * Reads a request document in two ways: import_request takes a file rooted at `request` and
 * changes a project, read_request_document takes a memory buffer rooted at `config` and fills a
 * RequestDocument. Both run an ImportParser, whose rule table turns each element and its parent
 * into an ImportElement, and whose end() converts the element's text into a private copy of the
 * project. That copy reaches the caller only after the whole parse has succeeded. The scene block
 * is not interpreted: the memory reader cuts it out by byte offsets, while extract_architecture
 * finds it line by line in the file without an XML parse.
 */
#include "remote/import_document.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#include "platform/atomic_file.h"
#include "remote/xml_document.h"

namespace korvane {

namespace {

using namespace xmldoc;

// Each value is the index of its row in kImportRules and also serves there as the parent of nested
// rows. A new element therefore needs an enumerator and a row at the same position.
enum ImportElement {
  kRequest,
  kType,
  kGuid,
  kReceipt,
  kReceiptAny,
  kConfig,
  kVersion,
  kRequestId,
  kSettings,
  kUseInches,
  kUserInterface,
  kEye,
  kCenter,
  kFloorState,
  kDescription,
  kTransmitter,
  kTxWavelength,
  kTxPosition,
  kTxOrientation,
  kTxDirection,
  kTxIsotropic,
  kTxPower,
  kTxFrequency,
  kReceivers,
  kArea,
  kAreaPpm,
  kAreaDimension,
  kAreaRotation,
  kAreaTranslation,
  kRxPosition,
  kRxOrientation,
  kRxDirection,
  kRxIsotropic,
  kRxRows,
  kMethod,
  kSubdivision,
  kSubDepth,
  kSubRays,
  kRandom,
  kRandomSteps,
  kRandomRays,
  kImages,
  kResolution,
  kPixels,
  kAllSides,
  kRaytracing,
  kRtDepth,
  kRtAccumulate,
  kRtPowerLossLimit,
  kRtRxRadius,
  kDiffraction,
  kEdgeRadius,
  kBloom,
  kBloomTaps,
  kBloomK,
  kBloomM,
  kPowerLimit,
  kMaxAmp,
  kMaxDToA,
  kCirEntries,
  kRtWalls,
  kArchitecture,
  kArchitectureAny,
};

// Each row holds an element name and the index of its parent row, with -1 for the root. The parent
// separates equal names: `depth` under `subdivision` is kSubDepth, under `raytracing` it is
// kRtDepth. A "*" row takes whatever name appears under its parent.
const ElementRule kImportRules[] = {
    {"request", -1},
    {"type", kRequest},
    {"guid", kRequest},
    {"receipt", kRequest},
    {"*", kReceipt},
    {"config", kRequest},
    {"version", kConfig},
    {"request_id", kConfig},
    {"settings", kConfig},
    {"use_inches", kSettings},
    {"user_interface", kConfig},
    {"eye", kUserInterface},
    {"center", kUserInterface},
    {"floor_state", kUserInterface},
    {"description", kConfig},
    {"transmitter", kConfig},
    {"wavelength", kTransmitter},
    {"position", kTransmitter},
    {"orientation", kTransmitter},
    {"direction", kTransmitter},
    {"isotropic", kTransmitter},
    {"power", kTransmitter},
    {"frequency", kTransmitter},
    {"receivers", kConfig},
    {"area", kReceivers},
    {"ppm", kArea},
    {"dimension", kArea},
    {"rotation", kArea},
    {"translation", kArea},
    {"position", kReceivers},
    {"orientation", kReceivers},
    {"direction", kReceivers},
    {"isotropic", kReceivers},
    {"rows", kReceivers},
    {"method", kConfig},
    {"subdivision", kConfig},
    {"depth", kSubdivision},
    {"rays_per_step", kSubdivision},
    {"random", kConfig},
    {"steps", kRandom},
    {"rays_per_step", kRandom},
    {"images", kConfig},
    {"resolution", kImages},
    {"pixels", kImages},
    {"all_sides", kImages},
    {"raytracing", kConfig},
    {"depth", kRaytracing},
    {"accumulate", kRaytracing},
    {"power_loss_limit", kRaytracing},
    {"rx_radius", kRaytracing},
    {"diffraction", kRaytracing},
    {"edge_radius", kDiffraction},
    {"bloom", kRaytracing},
    {"taps", kBloom},
    {"k", kBloom},
    {"m", kBloom},
    {"power_limit", kRaytracing},
    {"max_amp", kPowerLimit},
    {"max_d_to_a", kPowerLimit},
    {"cir_entries", kRaytracing},
    {"walls", kRaytracing},
    {"architecture", kConfig},
    {"*", kArchitecture},
};
// Compares only the number of rows with the enumeration. Two rows in the wrong order still compile
// and would send one element's text to another's case.
static_assert(std::size(kImportRules) == kArchitectureAny + 1);

// The request document a client uploads has the same elements with `config` as its root.
struct RequestRules {
  ElementRule rules[std::size(kImportRules)];
  RequestRules() {
    // The copy keeps every row at its index, so both kinds of document share one enumeration and
    // one end(). Only the root moves from `request` to `config`; `type`, `guid` and `receipt` hang
    // below a row that cannot match and so drop out as well.
    std::copy(std::begin(kImportRules), std::end(kImportRules), rules);
    rules[kRequest].parent = -2;  // never matched
    rules[kConfig].parent = -1;
  }
};
const RequestRules kRequestRules;
// Elements nested in the scene block and in a receipt are accepted down to the parser's depth
// limit; the scene itself is checked by the scene reader when the extracted file is read.

// Several numbers separated by blanks, each converted strictly.
template <typename T, size_t N>
bool parse_numbers(std::string_view text, T (&out)[N]) {
  // Conversion goes into a local array and is copied out only at the end, so `out` keeps its old
  // values when any number fails.
  std::string_view rest = trim(text);
  T values[N];
  for (size_t i = 0; i < N; ++i) {
    rest = trim(rest);
    size_t end = rest.find_first_of(" \t\r\n");
    std::string_view token = rest.substr(0, end);
    if (!parse_number(token, values[i])) return false;
    // Without a further separator the token was the last one, and the rest becomes empty instead
    // of calling substr with npos, which would throw.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  // Exactly N numbers are required: for N = 2, "0 40" passes and "0 40 2" fails on the leftover
  // "2". The `rows` case relies on this to tell its two forms apart.
  if (!trim(rest).empty()) return false;
  std::copy(values, values + N, out);
  return true;
}

bool parse_vector(std::string_view text, Vector3d& out) {
  double v[3];
  if (!parse_numbers(text, v)) return false;
  out = {v[0], v[1], v[2]};
  return true;
}

// Strips only spaces and tabs, so line breaks at the ends stay. Text made up of blanks alone gives
// an empty string; past that test a last non-blank must exist, so `e` is never npos.
std::string trim_blanks(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

class ImportParser : public DocumentParser {
 public:
  ImportParser(const ImportedProject& start, const NetConsole& console)
      : DocumentParser(kImportRules, std::size(kImportRules)), project(start), console_(console) {}
  // A request document: the receiver area, the request id, the power-limit amplitudes and the
  // impulse-response size are kept, and the byte range of
  // the architecture block is recorded.
  ImportParser(const ImportedProject& start, const NetConsole& console, bool request)
      : DocumentParser(kRequestRules.rules, std::size(kRequestRules.rules)),
        project(start),
        request_(request),
        console_(console) {}

  // Begins as a copy of the caller's values, so elements the document leaves out keep them.
  ImportedProject project;
  double frequency_ghz = 0;  // the request's `frequency`, 0 when it names none
  GridRows rows;             // the request's `rows`, the whole grid when it names none
  std::string fatal;         // the fatal limit's message, when one was exceeded
  // Byte offsets into the whole input, from the `<` of the opening tag to just past the closing
  // tag; -1 until the tag has been met.
  long long architecture_begin = -1, architecture_end = -1;

 protected:
  bool start(int element) override {
    // The test for a negative value keeps the offset of the first block.
    if (element == kArchitecture && architecture_begin < 0) architecture_begin = event_offset();
    return true;
  }

  bool end(int element) override {
    std::string_view t;
    CalcSettings& s = project.settings;
    // These elements carry meaning only in a request document. An import skips this switch, so
    // they reach the default case below and are accepted without their text being converted.
    if (request_) {
      switch (element) {
        case kRequestId:
          return text(t) && parse_number(t, s.request_id);
        case kAreaDimension:
          return text(t) && parse_numbers(t, s.rx_dimension);
        case kAreaRotation:
          return text(t) && parse_vector(t, s.rx_rotation);
        case kAreaTranslation:
          return text(t) && parse_vector(t, s.rx_translation);
        case kCirEntries:
          return text(t) && parse_number(t, s.cir_entries);
        case kTxFrequency:
          // Zero and negative values are refused, which leaves 0 free to mean that no frequency
          // was named.
          return text(t) && parse_number(t, frequency_ghz) && frequency_ghz > 0;
        case kRxRows: {
          // A tile of the grid: first row, row count and (when not 1) the step between its
          // rows; a band of at least one row.
          int32_t v[3] = {0, 0, 1};
          int32_t two[2];
          if (!text(t)) return false;
          // The two-number form is tried first. "0 40" gives first row 0, 40 rows and the preset
          // step 1; "1 40 4" fails here because of the leftover 4 and is then read as three
          // numbers.
          if (parse_numbers(t, two)) {
            v[0] = two[0];
            v[1] = two[1];
          } else if (!parse_numbers(t, v)) {
            return false;
          }
          if (v[0] < 0 || v[1] < 1 || v[2] < 1) return false;
          rows = {v[0], v[1], v[2]};
          return true;
        }
        case kMaxAmp:
          return text(t) && parse_number(t, s.max_amp);
        case kMaxDToA:
          return text(t) && parse_number(t, s.max_d_to_a);
        case kArchitecture:
          // The offset of the closing tag plus its length, so the recorded range includes the tag
          // itself.
          if (architecture_end < 0) architecture_end = event_offset() + event_length();
          return true;
        default:
          break;
      }
    }
    switch (element) {
      case kVersion:
        if (!text(t)) return false;
        if (!request_) console_.out("version: %s\n", trim_blanks(t).c_str());
        return true;
      case kUseInches: {
        int32_t v = 0;
        if (!text(t) || !parse_number(t, v)) return false;
        // The value is only printed, as 0 or 1; no setting is changed by it.
        console_.out("use_inches: %i\n", v != 0 ? 1 : 0);
        return true;
      }
      case kEye:
        return text(t) && parse_vector(t, project.eye);
      case kCenter:
        return text(t) && parse_vector(t, project.center);
      case kFloorState: {
        int32_t v[4];
        if (!text(t) || !parse_numbers(t, v)) return false;
        // Compares with zero instead of narrowing the number: 256 stored straight into a byte
        // would become 0, while here it counts as 1.
        for (size_t i = 0; i < 4; ++i) project.floor_state[i] = v[i] != 0 ? 1 : 0;
        return true;
      }
      case kDescription:
        if (!text(t)) return false;
        project.name = trim_blanks(t);
        if (!request_) console_.out("name: %s\n", project.name.c_str());
        return true;
      case kTxWavelength:
        return text(t) && parse_number(t, s.wavelength);
      case kTxPosition:
        return text(t) && parse_vector(t, s.tx_position);
      case kTxOrientation:
        return text(t) && parse_vector(t, s.tx_orientation);
      case kTxDirection: {
        Vector3d d;
        if (!text(t) || !parse_vector(t, d)) return false;
        // Direction and orientation write the same setting, so when a document has both, the later
        // one counts.
        s.tx_orientation = orientation_from_direction(d);
        return true;
      }
      case kTxIsotropic: {
        double v = 0;
        if (!text(t) || !parse_number(t, v)) return false;
        // The text is read as a double, so a fraction such as 0.5 also counts as isotropic.
        s.tx_isotropic = v != 0 ? 1 : 0;
        return true;
      }
      case kTxPower:
        return text(t) && parse_number(t, s.power);
      case kAreaPpm:
        return text(t) && parse_number(t, s.ppm);
      case kRxPosition:
        return text(t) && parse_vector(t, s.rx_position);
      case kRxOrientation:
        return text(t) && parse_vector(t, s.rx_orientation);
      case kRxDirection: {
        Vector3d d;
        if (!text(t) || !parse_vector(t, d)) return false;
        s.rx_orientation = orientation_from_direction(d);
        return true;
      }
      case kRxIsotropic: {
        int32_t v = 0;
        if (!text(t) || !parse_number(t, v)) return false;
        s.rx_isotropic = v != 0 ? 1 : 0;
        return true;
      }
      case kMethod: {
        int32_t v = 0;
        if (!text(t) || !parse_number(t, v)) return false;
        s.method = static_cast<Method>(v);
        return true;
      }
      case kSubDepth:
        return text(t) && parse_number(t, s.icosahedron_depth);
      case kSubRays:
        return text(t) && parse_number(t, s.icosahedron_step);
      case kRandomSteps:
        return text(t) && parse_number(t, s.random_steps);
      case kRandomRays:
        return text(t) && parse_number(t, s.random_step_depth);
      case kResolution:
        return text(t) && parse_number(t, s.resolution);
      case kPixels:
        if (!text(t) || !parse_number(t, s.pixels)) return false;
        // Setting `fatal` before returning false is what makes the callers report kFatal instead
        // of kMalformed. The value out of range stays in the parser's own copy.
        if (s.pixels < 1 || s.pixels > 255) {
          fatal = "Pixels range should be 1-255...\n";
          return false;
        }
        return true;
      case kAllSides: {
        int32_t v = 0;
        if (!text(t) || !parse_number(t, v)) return false;
        s.all_sides = v != 0 ? 1 : 0;
        return true;
      }
      case kRtDepth:
        if (!text(t) || !parse_number(t, s.depth)) return false;
        // 30 is the largest depth accepted; 31 stops the parse as fatal.
        if (s.depth > 30) {
          fatal = "MAX_DEPTH exceeded...\n";
          return false;
        }
        return true;
      case kRtAccumulate:
        return text(t) && parse_number(t, s.accumulate);
      case kRtPowerLossLimit:
        return text(t) && parse_number(t, s.power_limit);
      case kRtRxRadius:
        return text(t) && parse_number(t, s.rx_radius);
      case kEdgeRadius:
        return text(t) && parse_number(t, s.edge_radius);
      case kBloomTaps:
        return text(t) && parse_number(t, s.max_taps);
      case kBloomK:
        return text(t) && parse_number(t, s.bloom_k);
      case kBloomM:
        return text(t) && parse_number(t, s.bloom_m);
      case kRtWalls: {
        if (!text(t)) return false;
        const std::string walls = trim_blanks(t);
        // Only these two words, in lower case, are accepted; anything else fails the document
        // instead of falling back to a default.
        if (walls != "layered" && walls != "single") return false;
        s.wall_model = walls == "layered" ? kWallsLayered : kWallsSingle;
        return true;
      }
      default:
        // Containers and the elements accepted and ignored (type, guid, receipt, request_id,
        // the area's dimension, rotation and translation, the power limit amplitudes,
        // cir_entries, the scene block).
        return true;
    }
  }

 private:
  bool request_ = false;
  const NetConsole& console_;
};

bool starts_with(const std::string& line, const char* prefix) {
  // Searching backwards from position 0 can match only at the start, so the rest of the line is
  // not scanned.
  return line.rfind(prefix, 0) == 0;
}

// One line without its end (LF or CR LF); false at the end of the file.
bool read_line(FILE* f, std::string& line) {
  line.clear();
  int c;
  // Tells an empty line, which returns true, from the end of the file. A last line without a line
  // feed is still returned.
  bool any = false;
  while ((c = std::fgetc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

}  // namespace

// Inverts the dipole axis formula. As asin keeps ry within a quarter turn of zero, cos ry is not
// negative and cancels out of atan2(-y, z), leaving rx. For (0, 1, 0), ry is 0 and rx is atan2(-1,
// 0), a negative quarter turn that wraps to three quarters of a turn.
Vector3d orientation_from_direction(const Vector3d& d) {
  const double length = d.length();
  // Written as a negated comparison so that a NaN length also gives the zero orientation, as a
  // zero vector does.
  if (!(length > 0)) return {0, 0, 0};
  const Vector3d u = d / length;
  // dipole_axis(rx, ry, rz) = (sin ry, -sin rx cos ry, cos rx cos ry).
  const double ry = std::asin(std::clamp(u.x, -1.0, 1.0));
  const double rx = std::atan2(-u.y, u.z);
  auto wrap = [](double a) { return a < 0 ? a + 2 * std::numbers::pi : a; };
  return {wrap(rx), wrap(ry), 0};
}

ImportResult import_request(const std::string& path, ImportedProject& project,
                            const NetConsole& console) {
  ImportResult result;
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) {
    result.status = ImportResult::kNotFound;
    result.message = "Error! Imported file not found: (" + path + ")\n";
    console.err("%s", result.message.c_str());
    return result;
  }
  ImportParser parser(project, console);
  if (!run_parser(parser, xml_stream_source(f.get()))) {
    // A fatal limit also stops the parse through a false return, so it is tested first; otherwise
    // it would be reported as a malformed document.
    if (!parser.fatal.empty()) {
      result.status = ImportResult::kFatal;
      result.message = parser.fatal;
    } else {
      char line[512];
      std::snprintf(line, sizeof line, "Import config %s at line %lu\n", parser.error_text(),
                    parser.error_line());
      result.status = ImportResult::kMalformed;
      result.message = line;
    }
    console.out("%s", result.message.c_str());
    return result;
  }
  // Reached only after a complete parse. The lines printed along the way have already gone out
  // even when a later element fails.
  project = parser.project;
  return result;
}

ImportResult read_request_document(const char* data, size_t size, RequestDocument& out) {
  ImportResult result;
  ImportedProject start;
  // The caller's settings are the starting values, so whatever the document omits comes back
  // unchanged.
  start.settings = out.settings;
  // Both outputs discard their text. The parser keeps a reference to this console, so it has to be
  // declared before the parser and outlive it.
  const NetConsole quiet([](std::string_view) {}, [](std::string_view) {});
  ImportParser parser(start, quiet, true);
  const bool parsed = run_parser(parser, xml_buffer_source(std::string_view(data, size)));
  // A well-formed document without a scene block fails here too. The offsets are checked against
  // the buffer because they are used below to copy from it.
  if (!parsed || parser.architecture_begin < 0 || parser.architecture_end < 0 ||
      parser.architecture_end > static_cast<long long>(size)) {
    if (!parser.fatal.empty()) {
      result.status = ImportResult::kFatal;
      result.message = parser.fatal;
    } else {
      char line[512];
      std::snprintf(line, sizeof line, "Request config %s at line %lu\n",
                    parsed ? "has no architecture" : parser.error_text(), parser.error_line());
      result.status = ImportResult::kMalformed;
      result.message = line;
    }
    return result;
  }
  out.description = parser.project.name;
  out.settings = parser.project.settings;
  out.frequency_ghz = parser.frequency_ghz;
  out.rows = parser.rows;
  CalcSettings& s = out.settings;
  // Derived from the translation and dimension now in the settings, whether the document or the
  // caller supplied them. A translation of (2, 3, 1) with a dimension of 10 by 5 gives the corners
  // (2, 3, 1) and (12, 8, 1).
  s.rx_area_transform = Matrix4d::translation(s.rx_translation);
  s.rx_area_min = s.rx_translation;
  s.rx_area_max = s.rx_translation + Vector3d{s.rx_dimension[0], s.rx_dimension[1], 0};
  // The offsets count from the start of `data`, and the block is copied, so the result does not
  // depend on the caller's buffer afterwards.
  out.architecture.assign(data + parser.architecture_begin,
                          static_cast<size_t>(parser.architecture_end - parser.architecture_begin));
  return result;
}

ExtractStatus extract_architecture(const std::string& source, const std::string& destination,
                                   const NetConsole& console) {
  File in(std::fopen(source.c_str(), "rb"));
  if (!in) {
    console.err("Error: File cannot be opened: (%s)\n", source.c_str());
    return ExtractStatus::kUnreadable;
  }
  std::string line;
  bool found = false;
  while (read_line(in.get(), line)) {
    // The match is on the literal text, two tabs included: a block indented differently, or an
    // opening tag with attributes, is not found and gives kMissing.
    if (starts_with(line, "\t\t<architecture>")) {
      found = true;
      break;
    }
  }
  if (!found) return ExtractStatus::kMissing;

  // The opening line has already been consumed by the search, so it is put back here behind the
  // declaration. Lines are joined with LF, whatever endings the source used.
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + line + "\n";
  bool closed = false;
  // The closing tag is looked for from the line after the opening one, and its line is appended
  // before the loop ends.
  while (!closed && read_line(in.get(), line)) {
    text += line;
    text += '\n';
    closed = starts_with(line, "\t\t</architecture>");
  }
  if (!closed) return ExtractStatus::kMissing;

  // The destination is first touched here, once the complete block is in memory, so a missing or
  // unclosed block leaves an existing scene file alone.
  if (!atomic_write_file(destination, text)) {
    console.err("Error: File cannot be opened: (%s)\n", destination.c_str());
    return ExtractStatus::kUnwritable;
  }
  return ExtractStatus::kExtracted;
}

}  // namespace korvane

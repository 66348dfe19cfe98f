#pragma once

// Import of an externally prepared request document (root `request`) as a new project: the
// architecture block becomes the project's scene file, the rest its settings.

#include <array>
#include <cstdint>
#include <string>

#include "model/geometry.h"
#include "model/settings.h"
#include "remote/net_console.h"

namespace korvane {

// The parts of a project an import document sets. The caller fills it with the new project's
// values first; the import changes only what the document carries.
struct ImportedProject {
  std::string name;
  Vector3d eye{0, 0, 0};
  Vector3d center{0, 0, 0};
  std::array<uint8_t, 4> floor_state{};
  CalcSettings settings;
};

struct ImportResult {
  enum Status {
    kOk,
    kNotFound,   // "Error! Imported file not found: (%s)\n"
    kMalformed,  // "Import config %s at line %lu\n"
    kFatal,      // "Pixels range should be 1-255...\n" or "MAX_DEPTH exceeded...\n"
  };
  Status status = kOk;
  std::string message;  // the line printed, empty on success
  bool ok() const { return status == kOk; }
};

// Reads the settings of an import document into `project`. Prints "version: %s",
// "use_inches: %i" and "name: %s" as it meets them. On any failure `project` is left as it was.
// kFatal marks the limits the program treats as fatal (`pixels` outside 1 to 255, `depth`
// above 30); ending the program is the caller's decision.
ImportResult import_request(const std::string& path, ImportedProject& project,
                            const NetConsole& console = {});

// A request document as a server reads it: the settings (with the receiver area and the
// request id, which an import ignores), the description and the architecture block's text,
// which the scene reader takes as a scene file.
struct RequestDocument {
  std::string description;
  CalcSettings settings;  // start values; the document changes what it carries
  std::string architecture;
  double frequency_ghz = 0;  // the carrier the materials are taken at; 0 when not named
  // The rows of the receiver grid the request asks for (`<rows> first count [step] </rows>` in
  // `receivers`, a tile of a prediction split over several requests); whole when not named.
  GridRows rows;
};

// Reads a request document (root `config`) held in memory. kMalformed with "Request config %s
// at line %lu\n" when it does not read or has no architecture block, kFatal for the limits
// an import treats as fatal; `out` is only changed on success. Prints nothing. The receiver
// grid counts are not computed (the caller checks the area first).
ImportResult read_request_document(const char* data, size_t size, RequestDocument& out);

enum class ExtractStatus {
  kExtracted,
  kUnreadable,  // the document cannot be opened ("Error: File cannot be opened: (%s)")
  kMissing,     // no architecture block, or one that is not closed
  kUnwritable,  // the scene file cannot be written ("Error: File cannot be opened: (%s)")
};

// Copies the architecture block of an import document (from the line starting with two tabs
// and "<architecture>" to the first line starting with two tabs and "</architecture>") into a
// scene file behind an XML declaration. On any failure `destination` is untouched.
ExtractStatus extract_architecture(const std::string& source, const std::string& destination,
                                   const NetConsole& console = {});

// Orientation angles (rx, ry, 0) whose dipole axis (dipole_axis) is the direction of `d`.
Vector3d orientation_from_direction(const Vector3d& d);

}  // namespace korvane

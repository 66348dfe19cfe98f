#pragma once

// The request document "in.xml" a remote calculation uploads: the calculation settings and the
// whole building.

#include <string>

#include "model/settings.h"
#include "remote/net_console.h"

namespace korvane {

class Scene;

// Writes the request document for `settings` and `scene` with the project's `description`
// (its name). The file is replaced atomically. False when it cannot be written ("Error! File
// cannot be opened: (%s)") or a scene object's writer fails; the previous file then stays.
bool write_request(const std::string& path, const CalcSettings& settings, const Scene& scene,
                   const std::string& description, const NetConsole& console = {});

// The request document in memory; false when a scene object's writer fails.
bool compose_request(const CalcSettings& settings, const Scene& scene,
                     const std::string& description, std::string* document);

// The document of one tile of a prediction split by rows: `document` (whole-grid request, as
// composed above) with "<rows> FIRST COUNT </rows>" (or "<rows> FIRST COUNT STEP </rows>" for
// every STEP-th row) in its receivers, which makes the server
// compute and answer those rows only. A whole band gives the document unchanged.
std::string request_for_rows(const std::string& document, GridRows rows);

// Writes a composed document; the file is replaced atomically. False with "Error! File cannot
// be opened: (%s)" when it cannot be written.
bool write_request_text(const std::string& path, const std::string& document,
                        const NetConsole& console = {});

}  // namespace korvane

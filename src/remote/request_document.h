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

}  // namespace korvane

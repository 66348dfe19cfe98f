// Storing a local prediction as a snapshot of its project, as the window does
// when it accepts a result: the record, its map file, its picture, the
// configuration rewritten.
#pragma once

#include <string>

#include "engine/signal.h"
#include "persistence/projects.h"
#include "persistence/snapshot.h"

namespace korvane::cli {

// The result header of a local calculation from its settings (as calculation
// control fills it at the start) and its statistics.
ResultHeader local_result_header(const CalcSettings& settings, uint32_t scene_fingerprint);

// Adds the snapshot to `project` (index 0), writes its map file and a copy of
// `picture` under its picture name into the store's folder, and saves the
// configuration. False with a message when a limit is reached or a file
// cannot be written; a failed file leaves no record behind.
bool take_local_snapshot(ProjectStore& store, Project& project, const ResultHeader& header,
                         const Signal& signal, const std::string& picture, std::string* error);

}  // namespace korvane::cli

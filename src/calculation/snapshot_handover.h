// Storing a calculation's result as a snapshot of its project, as the window
// does when it accepts a result: the record, its map file, its picture, the
// configuration rewritten.
#pragma once

#include <functional>
#include <string>

#include "engine/signal.h"
#include "persistence/projects.h"
#include "persistence/snapshot.h"

namespace korvane {

// Writes the snapshot picture to `path`; false with a message when it cannot.
using SnapshotPictureWriter = std::function<bool(const std::string& path, std::string* error)>;

// A picture writer that copies an existing picture file (the installed
// placeholder, when no picture of the map is drawn).
SnapshotPictureWriter copy_picture_from(std::string picture);

// Adds the snapshot to `project` (index 0), writes its map file and its
// picture under the record's names into the store's folder, and saves the
// configuration. False with a message when a limit is reached or a file
// cannot be written (errno then tells why); a failed step leaves no record and
// no file behind.
bool take_snapshot(ProjectStore& store, Project& project, const ResultHeader& header,
                   const Signal& signal, const SnapshotPictureWriter& write_picture,
                   std::string* error);

}  // namespace korvane

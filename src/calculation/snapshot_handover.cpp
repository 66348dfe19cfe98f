/*
 * Stores a result by creating its record first, then writing the map dump, the picture and last
 * the configuration. Once the record exists, a failing step undoes it and removes both files.
 */
#include "calculation/snapshot_handover.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/atomic_file.h"

namespace korvane {

SnapshotPictureWriter copy_picture_from(std::string picture) {
  return [picture = std::move(picture)](const std::string& path, std::string* error) {
    if (copy_file(picture, path)) return true;
    *error = "cannot copy the snapshot picture (" + picture + ")\n";
    return false;
  };
}

bool take_snapshot(ProjectStore& store, Project& project, const ResultHeader& header,
                   const Signal& signal, const SnapshotPictureWriter& write_picture,
                   std::string* error) {
  Snapshot* s = create_snapshot(store, project, header, std::time(nullptr));
  if (s == nullptr) {
    *error = "snapshot limit reached: the project holds " +
             std::to_string(project.snapshots.size()) + " snapshots\n";
    return false;
  }
  const std::string image = store.path_of(s->file_name);
  const std::string dump = store.path_of(s->dump_file());
  auto undo = [&] {
    const int why = errno;  // of the failed write, for the caller
    std::remove(image.c_str());
    std::remove(dump.c_str());
    // Relies on the new record sitting at index 0: nothing may be inserted in front of it before
    // this point.
    project.snapshots.erase(project.snapshots.begin());
    // Either remove can overwrite errno, for instance when the picture was never written.
    errno = why;
  };
  if (!signal.dump_filtered_data(dump, error) || !write_picture(image, error)) {
    undo();
    return false;
  }
  // Saved last, so the configuration is not rewritten for a snapshot whose files failed.
  if (!store.save()) {
    *error = store.last_error;
    undo();
    return false;
  }
  return true;
}

}  // namespace korvane

/*
 * Turns a finished local prediction into a stored snapshot. The header is built from the settings
 * first; the snapshot is then taken in steps: record, map file, picture copy, saved configuration.
 * The configuration is saved last, so it is not written with this record before both files exist.
 * Any failure after the record is made runs one undo step that removes the files and the record.
 */
#include "local_snapshot.h"

#include <cstdio>
#include <ctime>

#include "platform/atomic_file.h"

namespace korvane::cli {

ResultHeader local_result_header(const CalcSettings& s, uint32_t scene_fingerprint) {
  ResultHeader h = result_header_from_settings(s, scene_fingerprint);
  h.method = kMethodLocal;
  h.resolution = s.resolution;
  // Runs after method and resolution are set, so the derived fields are worked out from their
  // final values.
  h.update_derived();
  return h;
}

bool take_local_snapshot(ProjectStore& store, Project& project, const ResultHeader& header,
                         const Signal& signal, const std::string& picture, std::string* error) {
  Snapshot* s = create_snapshot(store, project, header, std::time(nullptr));
  if (s == nullptr) {
    *error = "snapshot limit reached: the project holds " +
             std::to_string(project.snapshots.size()) + " snapshots\n";
    return false;
  }
  // Both paths are copied into strings of their own, so they do not depend on the record that undo
  // erases.
  const std::string image = store.path_of(s->file_name);
  const std::string dump = store.path_of(s->dump_file());
  // Relies on create_snapshot putting the new record at index 0. Removing a file that was never
  // written merely fails, so the same undo serves every step. s dangles once it has run.
  auto undo = [&] {
    std::remove(image.c_str());
    std::remove(dump.c_str());
    project.snapshots.erase(project.snapshots.begin());
  };
  if (!signal.dump_filtered_data(dump, error)) {
    undo();
    return false;
  }
  if (!copy_file(picture, image)) {
    *error = "cannot copy the snapshot picture (" + picture + ")\n";
    undo();
    return false;
  }
  if (!store.save()) {
    *error = store.last_error;
    undo();
    return false;
  }
  return true;
}

}  // namespace korvane::cli

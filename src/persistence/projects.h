// Project and snapshot operations on the history: creating, copying, deleting
// and reordering projects with their files in the user folder, and the
// snapshot records of a project. Every operation that the window follows with
// a configuration save saves through ProjectStore::save().
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "persistence/config.h"
#include "platform/atomic_file.h"

namespace korvane {

// The configuration with the folder its files live in.
struct ProjectStore {
  Config& config;
  std::string user_folder;  // ends with '/'
  std::string last_error;   // message of the last failed save, for the caller to print
  // What went wrong without stopping an operation, for the caller to print.
  std::vector<std::string> warnings;

  ProjectStore(Config& c, std::string folder) : config(c), user_folder(std::move(folder)) {}

  std::string config_path() const { return user_folder + "config.xml"; }
  // Path of a file of the user folder; empty when `name` is not a plain file
  // name (such names are never copied or deleted).
  std::string path_of(const std::string& name) const;
  // save_config to config_path(); on failure keeps the message in last_error
  // and the reason in last_save_errno.
  bool save();
  int last_save_errno = 0;
  // The last save failed for want of room on the disk.
  bool save_failed_for_room() const { return is_disk_full(last_save_errno); }
  // The save of a delete whose files were removed to make room on a full disk. Warnings say
  // what happened: the room was made, or the files are gone and the configuration, which
  // still lists them, waits for the next save.
  void save_after_freeing();
  // Next file number, or -1 when file_cnt has reached its last value.
  int32_t next_file_number();
};

// "<unnamed>" when free, else the first free "<unnamed> (n)", n = 1, 2, ...
std::string unique_new_project_name(const Config& config);
// The first free "<source> (n)", n = 1, 2, ... (the bare source is never used).
std::string unique_copy_name(const Config& config, const std::string& source);
// The first free snapshot name of a project, as for new projects.
std::string unique_snapshot_name(const Project& project);

// Deep copy of history entry `index` with new numbered files, inserted after
// the source, and the configuration saved. False when there is no such entry,
// the file numbers ran out, a file could not be copied or the configuration
// not saved (the reason in last_error for the last two); nothing of the copy
// is left then.
bool copy_project(ProjectStore& store, int32_t index);
// Deletes entry `index`: saves the configuration without it, then removes its
// files. When it is the open project the caller has saved and closed it;
// history_ind becomes -1 then. False for an index outside the history, and
// when the save fails (last_error): the entry and its files are kept then. A
// save that fails because the disk is full removes the files first and saves
// again, so a delete can always free room: the entry is deleted then (true)
// and `warnings` say so, also when even that save failed.
bool delete_project(ProjectStore& store, int32_t index);
// Moves entry `from` to `to`; history_ind follows its project. Not saved.
bool move_project(Config& config, int32_t from, int32_t to);

// Adds a snapshot record for a result to the front of the project's list and
// returns it; null at 128 snapshots or when the file numbers ran out. The
// caller writes its files and saves the configuration.
Snapshot* create_snapshot(ProjectStore& store, Project& project, const ResultHeader& result,
                          std::time_t now);
// Removes a snapshot's record, saves the configuration, then deletes its
// picture and signal dump. False for an index outside the list, and when the
// save fails (last_error): the record and its files are kept then. On a full
// disk the files go first, as for projects.
bool delete_snapshot(ProjectStore& store, Project& project, int32_t index);
// Moves a snapshot within its project's list. Not saved.
bool move_snapshot(Project& project, int32_t from, int32_t to);

// The record side of showing a snapshot: the snapshot takes the project's
// transmitter power (the map always shows the current power), and the project
// takes the snapshot's palette range, antenna positions and orientations, its
// isotropic flag (for both antennas), depth, power and floor states. The
// caller moves the scene's antennas and applies the floor states.
void apply_snapshot_to_project(Snapshot& snapshot, Project& project);

}  // namespace korvane

/*
 * Keeps the list of projects and their snapshots in step with the files in the user folder. New
 * files are named from one counter in the configuration. Copying and deleting save the
 * configuration and take the change in the list back when that fails, except that a deletion on a
 * full disk removes the files and then saves again. Moving a record, creating a snapshot and
 * applying one change memory only, so the caller has to save. history_ind is the index of the open
 * project, or -1, and has to follow whenever entries shift.
 */
#include "persistence/projects.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/folders.h"

namespace korvane {
namespace {

std::string numbered(const char* format, int32_t number) {
  std::string out;
  append_format(out, format, number);
  return out;
}

bool project_name_free(const Config& config, const std::string& name) {
  for (const auto& p : config.history) {
    if (p->description == name) return false;
  }
  return true;
}

template <typename Free>
std::string first_free_suffixed(const std::string& base, Free free) {
  // The loop ends because only finitely many names are taken. With "House" as the base and "House
  // (1)" in use, it returns "House (2)".
  for (int32_t n = 1;; ++n) {
    std::string name = base + numbered(" (%i)", n);
    if (free(name)) return name;
  }
}

void remove_named(const ProjectStore& store, const std::string& name) {
  const std::string path = store.path_of(name);
  // path_of gives an empty path for a name that is not a plain file name, and then nothing is
  // removed.
  if (!path.empty()) remove_file(path);
}

// The files made for a new copy, removed again when the copy fails.
class MadeFiles {
 public:
  // Nothing is removed on destruction: every failing path of the caller has to call remove_all
  // itself.
  explicit MadeFiles(ProjectStore& store) : store_(store) {}
  // Copies file `from` of the user folder to `to`; a missing source is
  // skipped. False with the reason in last_error when the copy fails.
  bool copy(const std::string& from, const std::string& to) {
    const std::string a = store_.path_of(from), b = store_.path_of(to);
    // A name without a path counts as skipped, just like a missing source. Skipped files are not
    // recorded, so remove_all touches only files that were really copied.
    if (a.empty() || b.empty() || !file_exists(a)) return true;
    if (copy_file(a, b)) {
      made_.push_back(b);
      return true;
    }
    store_.last_error =
        "Error! File cannot be copied: (" + a + " to " + b + "): " + std::strerror(errno) + "\n";
    return false;
  }
  void remove_all() {
    for (const std::string& f : made_) remove_file(f);
    made_.clear();
  }

 private:
  ProjectStore& store_;
  std::vector<std::string> made_;
};

void remove_project_files(const ProjectStore& store, const Project& p) {
  remove_named(store, p.architecture);
  remove_named(store, p.thumbnail_file());
  // All four floors are tried, floor 0 being the picture without a number in its name.
  for (int32_t floor = 0; floor < 4; ++floor) remove_named(store, p.floorplan_file(floor));
  for (const Snapshot& s : p.snapshots) {
    remove_named(store, s.file_name);
    remove_named(store, s.dump_file());
  }
}

template <typename T>
void move_element(std::vector<T>& list, size_t from, size_t to) {
  // Rotates only the range between the two places, so the other elements keep theirs. In [a b c
  // d], moving 0 to 2 gives [b c a d], and moving 3 to 1 gives [a d b c]. Equal places change
  // nothing. Both indexes must lie within the list.
  if (from < to) {
    std::rotate(list.begin() + static_cast<std::ptrdiff_t>(from),
                list.begin() + static_cast<std::ptrdiff_t>(from) + 1,
                list.begin() + static_cast<std::ptrdiff_t>(to) + 1);
  } else if (to < from) {
    std::rotate(list.begin() + static_cast<std::ptrdiff_t>(to),
                list.begin() + static_cast<std::ptrdiff_t>(from),
                list.begin() + static_cast<std::ptrdiff_t>(from) + 1);
  }
}

}  // namespace

std::string ProjectStore::path_of(const std::string& name) const {
  // The folder and the name are joined without a separator, so user_folder has to end with its
  // own.
  return is_plain_file_name(name) ? user_folder + name : std::string();
}

bool ProjectStore::save() {
  std::string error;
  last_save_errno = 0;
  if (save_config(config_path(), config, &error)) return true;
  // errno is taken right after the failed save, before another call can change it. A successful
  // save leaves last_error as it was, so an older message has to be cleared by the caller.
  last_save_errno = errno;
  last_error = error;
  return false;
}

void ProjectStore::save_after_freeing() {
  // Called when the files are already gone, so the deletion can no longer be taken back. A second
  // failure is therefore reported as a warning, with the save's message moved over from
  // last_error.
  if (save()) {
    last_error.clear();  // of the first attempt
    warnings.push_back("The disk was full: the deleted files were removed first to make room\n");
    return;
  }
  warnings.push_back(last_error);
  warnings.push_back(
      "Error! The deleted files are gone, but the disk is still too full to write the "
      "configuration: it is written at the next save\n");
  last_error.clear();
}

int32_t ProjectStore::next_file_number() {
  // Stopping at the limit keeps the increment below from overflowing; 2147483647 itself is still
  // handed out once. The raised counter reaches the disk only with the next save.
  if (config.settings.file_cnt >= kLastFileCount) return -1;
  // A negative counter (a hand-edited file) starts again from 1: numbers at
  // or below 0 are never handed out.
  if (config.settings.file_cnt < 0) config.settings.file_cnt = 0;
  return ++config.settings.file_cnt;
}

std::string unique_new_project_name(const Config& config) {
  const std::string base = "<unnamed>";
  if (project_name_free(config, base)) return base;
  return first_free_suffixed(base,
                             [&](const std::string& n) { return project_name_free(config, n); });
}

std::string unique_copy_name(const Config& config, const std::string& source) {
  // The bare source name is not tried, since the source project itself holds it. A copy of "House
  // (1)" becomes "House (1) (1)".
  return first_free_suffixed(source,
                             [&](const std::string& n) { return project_name_free(config, n); });
}

std::string unique_snapshot_name(const Project& project) {
  auto free = [&](const std::string& name) {
    for (const Snapshot& s : project.snapshots) {
      if (s.description == name) return false;
    }
    return true;
  };
  const std::string base = "<unnamed>";
  if (free(base)) return base;
  return first_free_suffixed(base, free);
}

bool copy_project(ProjectStore& store, int32_t index) {
  Config& config = store.config;
  const Project* source = config.project(index);
  store.last_error.clear();
  // Checking the counter here means that the first next_file_number below cannot return -1; the
  // snapshots' numbers are checked one by one.
  if (source == nullptr || config.settings.file_cnt >= kLastFileCount) return false;
  auto copy = std::make_unique<Project>(*source);
  copy->settings().rx_area_points.clear();
  copy->settings().rx_area_points.shrink_to_fit();
  const int32_t number = store.next_file_number();
  copy->architecture = numbered("scene_%i.xml", number);
  // The full path is set only while a project is open, and the one taken over from the source
  // would name the source's scene.
  copy->model.architecture.clear();
  copy->description = unique_copy_name(config, source->description);
  MadeFiles made(store);
  bool ok = made.copy(source->architecture, copy->architecture) &&
            made.copy(source->thumbnail_file(), copy->thumbnail_file()) &&
            made.copy(source->floorplan_file(), copy->floorplan_file());
  // The other floors' pictures, where there are any.
  for (int32_t floor = 1; ok && floor < 4; ++floor)
    ok = made.copy(source->floorplan_file(floor), copy->floorplan_file(floor));
  for (size_t k = 0; ok && k < copy->snapshots.size(); ++k) {
    Snapshot& s = copy->snapshots[k];
    const int32_t n = store.next_file_number();
    if (n < 0) {
      ok = false;  // out of numbers
      break;
    }
    // `s` keeps the source's file name until both files are copied, while `renamed` supplies the
    // names to copy to. Numbers used by a copy that fails later are not given back, which only
    // leaves gaps.
    Snapshot renamed = s;
    renamed.file_name = numbered("snapshot_%i.png", n);
    ok = made.copy(s.file_name, renamed.file_name) && made.copy(s.dump_file(), renamed.dump_file());
    s.file_name = renamed.file_name;
  }
  if (!ok) {
    // Drop the copy and the files made for it so far.
    made.remove_all();
    return false;
  }
  const int32_t open = config.settings.history_ind;
  config.history.insert(config.history.begin() + index + 1, std::move(copy));
  // The copy lands right behind its source. With project 1 copied and project 3 open, the open one
  // moves to 4; copying the open project itself leaves its index alone.
  if (index < config.settings.history_ind) ++config.settings.history_ind;
  if (!store.save()) {
    // A copy the saved history does not list would leave its files orphaned.
    config.history.erase(config.history.begin() + index + 1);
    config.settings.history_ind = open;
    made.remove_all();
    return false;
  }
  return true;
}

bool delete_project(ProjectStore& store, int32_t index) {
  Config& config = store.config;
  if (config.project(index) == nullptr) return false;
  if (config.settings.history_ind == index) config.settings.history_ind = -1;
  const int32_t open = config.settings.history_ind;
  // The record is moved out before the erase because its file names are needed for the removal,
  // and the record itself for putting it back.
  std::unique_ptr<Project> record = std::move(config.history[static_cast<size_t>(index)]);
  config.history.erase(config.history.begin() + index);
  // With project 3 open, deleting project 1 makes the open index 2. An index of -1 is never above
  // `index` and stays.
  if (config.settings.history_ind > index) --config.settings.history_ind;
  // The configuration goes first: killed or failed before the files are
  // removed, the history still lists the project whole, or no longer lists
  // it and its files are merely left over.
  if (store.save()) {
    remove_project_files(store, *record);
    return true;
  }
  // On a full disk the configuration has no room to be written until the
  // files the user asked to delete are gone: they go first then, and the
  // configuration is written again.
  if (store.save_failed_for_room()) {
    remove_project_files(store, *record);
    store.save_after_freeing();
    return true;
  }
  // The save failed for another reason than room, and no file has been touched yet, so putting the
  // record back restores the list.
  config.history.insert(config.history.begin() + index, std::move(record));
  config.settings.history_ind = open;
  return false;
}

bool move_project(Config& config, int32_t from, int32_t to) {
  const int32_t n = config.size();
  if (from < 0 || to < 0 || from >= n || to >= n) return false;
  move_element(config.history, static_cast<size_t>(from), static_cast<size_t>(to));
  int32_t& h = config.settings.history_ind;
  // The open project's index follows the move. Moving 1 to 3 takes an open 2 to 1, and moving 3 to
  // 1 takes an open 1 to 2. With -1 no case applies, as both places are at least 0.
  if (h == from) {
    h = to;
  } else if (from < h && h <= to) {
    --h;
  } else if (to <= h && h < from) {
    ++h;
  }
  return true;
}

Snapshot* create_snapshot(ProjectStore& store, Project& project, const ResultHeader& result,
                          std::time_t now) {
  // The limit is checked before a number is drawn, so a full list uses none up.
  if (project.snapshots.size() >= kMaxSnapshots) return nullptr;
  const int32_t number = store.next_file_number();
  if (number < 0) return nullptr;
  Snapshot s;
  // Assigns only the ResultHeader part of the snapshot. The derived values are updated afterwards
  // because they need the new result.
  static_cast<ResultHeader&>(s) = result;
  s.update_derived();
  s.date = snapshot_date(now);
  s.file_name = numbered("snapshot_%i.png", number);
  s.description = unique_snapshot_name(project);
  // Two zeros mean that the project has no palette range yet; a range from 0 to 100 counts as set.
  // Without one the result's own range is used, its upper end capped at 120, so 150 becomes 120
  // and 95 stays.
  if (project.min_db != 0 || project.max_db != 0) {
    s.min_db = project.min_db;
    s.max_db = project.max_db;
  } else {
    s.min_db = result.min_db_loss;
    s.max_db = result.max_db_loss > 120 ? 120 : result.max_db_loss;
  }
  s.floor_state = project.floor_state();
  project.snapshots.insert(project.snapshots.begin(), std::move(s));
  // The pointer leads into the vector, so adding, deleting or moving snapshots makes it stale or
  // has it show another one.
  return &project.snapshots.front();
}

bool delete_snapshot(ProjectStore& store, Project& project, int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= project.snapshots.size()) return false;
  const auto at = project.snapshots.begin() + index;
  Snapshot record = std::move(*at);
  project.snapshots.erase(at);
  // As for projects: the configuration first, then the files, unless the
  // disk is too full to write the configuration.
  const bool saved = store.save();
  // Only a failure for another reason than room puts the record back. In the other two cases the
  // files go, and after a full disk the configuration is then written a second time.
  if (!saved && !store.save_failed_for_room()) {
    project.snapshots.insert(project.snapshots.begin() + index, std::move(record));
    return false;
  }
  remove_named(store, record.file_name);
  remove_named(store, record.dump_file());
  if (!saved) store.save_after_freeing();
  return true;
}

bool move_snapshot(Project& project, int32_t from, int32_t to) {
  const auto n = static_cast<int32_t>(project.snapshots.size());
  if (from < 0 || to < 0 || from >= n || to >= n) return false;
  move_element(project.snapshots, static_cast<size_t>(from), static_cast<size_t>(to));
  return true;
}

void apply_snapshot_to_project(Snapshot& snapshot, Project& project) {
  CalcSettings& c = project.settings();
  // The snapshot takes over the project's power before the fields are copied, so the later
  // assignment to c.power leaves the project's power as it was. This is why the snapshot is not
  // const.
  snapshot.power = c.power;
  project.min_db = snapshot.min_db;
  project.max_db = snapshot.max_db;
  c.tx_position = snapshot.tx_position;
  c.tx_orientation = snapshot.tx_orientation;
  c.rx_position = snapshot.rx_position;
  c.rx_orientation = snapshot.rx_orientation;
  // A snapshot holds one isotropic flag, which is applied to both antennas.
  c.tx_isotropic = snapshot.isotropic;
  c.rx_isotropic = snapshot.isotropic;
  c.depth = snapshot.depth;
  c.power = snapshot.power;
  project.floor_state() = snapshot.floor_state;
}

}  // namespace korvane

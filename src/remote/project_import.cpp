/*
 * Brings an external document into the history as a new project, in two phases. First everything
 * is gathered aside: the architecture block goes into a scratch file that the scene reader must
 * accept, and the settings go into a local ImportedProject. Only then does import_project create
 * the project, rename the scratch file to its scene path, copy the gathered values into its record
 * and save. A failed step returns early with its status, and ScratchFile removes a file that was
 * not renamed.
 */
#include "remote/project_import.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "model/scene.h"
#include "model/scene_file.h"
#include "persistence/session.h"
#include "platform/atomic_file.h"
#include "remote/import_document.h"

namespace korvane {

namespace {

// A scratch file in the user folder for the extracted scene: the final rename
// into the project's scene file then stays within one file system.
class ScratchFile {
 public:
  // The folder is joined without a separator, so it must end with '/'. mkostemp creates the file
  // and writes the chosen name over the X's in place; on failure path_ stays empty, which
  // import_project tests before going on.
  explicit ScratchFile(const std::string& folder) {
    std::string name = folder + ".import_scene_XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      path_ = name;
    }
  }
  ~ScratchFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }
  // The file was renamed away; nothing to remove.
  void release() { path_.clear(); }

 private:
  std::string path_;
};

ProjectImportResult failure(ProjectImportResult::Status status, std::string message = {}) {
  ProjectImportResult r;
  r.status = status;
  r.message = std::move(message);
  return r;
}

}  // namespace

ProjectImportResult import_project(ProjectStore& store, const std::string& path,
                                   const NetConsole& console) {
  Config& config = store.config;
  // Checked before a file is touched; both limits refuse without a message.
  if (config.history.size() >= kMaxProjects || config.settings.file_cnt >= kLastFileCount) {
    return failure(ProjectImportResult::kRefused);
  }

  // The building: the document's architecture block, read back as any scene
  // file is.
  ScratchFile scratch(store.user_folder);
  if (scratch.path().empty()) {
    std::string message = "Error: File cannot be opened: (" + store.user_folder + ")\n";
    console.err("%s", message.c_str());
    return failure(ProjectImportResult::kWriteFailed, message);
  }
  switch (extract_architecture(path, scratch.path(), console)) {
    case ExtractStatus::kExtracted:
      break;
    case ExtractStatus::kUnreadable:
      return failure(ProjectImportResult::kNoArchitecture,
                     "Error: File cannot be opened: (" + path + ")\n");
    case ExtractStatus::kMissing:
      return failure(ProjectImportResult::kNoArchitecture);
    case ExtractStatus::kUnwritable:
      return failure(ProjectImportResult::kWriteFailed,
                     "Error: File cannot be opened: (" + scratch.path() + ")\n");
  }
  {
    // The scene read here is thrown away; reading it shows that the block is usable while no
    // project exists yet.
    Scene check;
    SceneReadResult read = read_scene(scratch.path(), check);
    if (!read.ok()) {
      console.err("%s", read.message.c_str());
      return failure(ProjectImportResult::kBadScene, read.message);
    }
  }

  // The settings, over the values a new project starts with.
  const Project fresh;
  // A document without a view, say, keeps the one of a fresh Project, and settings it leaves out
  // keep the defaults for the configured unit.
  ImportedProject imported;
  imported.name = unique_new_project_name(config);
  imported.eye = fresh.eye;
  imported.center = fresh.center;
  imported.floor_state = fresh.floor_state();
  imported.settings = CalcSettings::defaults(config.settings.use_inches != 0);
  const ImportResult read = import_request(path, imported, console);
  switch (read.status) {
    case ImportResult::kOk:
      break;
    case ImportResult::kNotFound:
      return failure(ProjectImportResult::kNotFound, read.message);
    case ImportResult::kMalformed:
      return failure(ProjectImportResult::kMalformed, read.message);
    case ImportResult::kFatal:
      return failure(ProjectImportResult::kFatal, read.message);
  }
  // The start name may have been replaced by an empty one.
  if (imported.name.empty()) imported.name = unique_new_project_name(config);

  // Only now the project: create it, put the building in place, fill the
  // record.
  if (!create_project(store)) {
    // An empty last_error is taken as a refusal, a filled one as a write failure.
    if (store.last_error.empty()) return failure(ProjectImportResult::kRefused);
    console.err("%s", store.last_error.c_str());
    return failure(ProjectImportResult::kWriteFailed, store.last_error);
  }
  Project* project = config.project(0);
  const std::string scene_path = store.path_of(project->architecture);
  // When the rename fails, the project just created at index 0 is deleted again, and the scratch
  // file, not yet released, is removed by its destructor.
  if (scene_path.empty() || ::rename(scratch.path().c_str(), scene_path.c_str()) != 0) {
    std::string message = "Error: File cannot be opened: (" + scene_path + ")\n";
    console.err("%s", message.c_str());
    delete_project(store, 0);
    return failure(ProjectImportResult::kWriteFailed, message);
  }
  scratch.release();

  project->description = imported.name;
  project->eye = imported.eye;
  project->center = imported.center;
  project->floor_state() = imported.floor_state;
  project->settings() = imported.settings;
  if (!store.save()) {
    console.err("%s", store.last_error.c_str());
    return failure(ProjectImportResult::kWriteFailed, store.last_error);
  }
  return {};
}

}  // namespace korvane

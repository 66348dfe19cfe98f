// Fuzzes the import of request documents: the settings reader, the extraction of the
// architecture block and the whole import into a project history, with arbitrary documents.
// Build with `make fuzz`; run e.g. build-fuzz/bin/fuzz_import_reader corpus-import/
//
// The document is handed over as a file (the readers take paths) held in memory; the project
// history lives in a scratch folder that is emptied after every input.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "model/scene.h"
#include "model/scene_file.h"
#include "persistence/config.h"
#include "remote/import_document.h"
#include "remote/project_import.h"

namespace {

struct Scratch {
  int fd = -1;
  std::string document;  // path of the in-memory document
  std::string folder;    // user folder of the history, ends with '/'

  Scratch() {
    fd = ::memfd_create("import", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    document = "/proc/self/fd/" + std::to_string(fd);
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string templ = std::string(base) + "/korvane_fuzz_import_XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    folder = templ + "/";
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }

  void put(const uint8_t* data, size_t size) {
    if (::ftruncate(fd, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
  }

  bool folder_empty() const { return std::filesystem::is_empty(folder); }
  void clear_folder() const {
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      std::filesystem::remove_all(e.path());
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  scratch.put(data, size);
  const korvane::NetConsole quiet([](std::string_view) {}, [](std::string_view) {});

  // The settings reader alone: a failure changes nothing, a success keeps the limits.
  korvane::ImportedProject project;
  project.name = "before";
  project.settings.pixels = 16;
  project.settings.depth = 5;
  const korvane::ImportResult read = korvane::import_request(scratch.document, project, quiet);
  if (read.ok()) {
    if (project.settings.pixels < 1 || project.settings.pixels > 255) std::abort();
    if (project.settings.depth > 30) std::abort();
  } else if (project.name != "before" || project.settings.pixels != 16 ||
             project.settings.depth != 5 || read.message.empty()) {
    std::abort();
  }

  // The whole import: a project that reads back, or nothing at all.
  korvane::Config config;
  korvane::ProjectStore store(config, scratch.folder);
  const korvane::ProjectImportResult imported =
      korvane::import_project(store, scratch.document, quiet);
  if (imported.ok()) {
    if (!read.ok() || config.size() != 1) std::abort();
    korvane::Scene scene;
    const korvane::SceneReadResult back =
        korvane::read_scene(scratch.folder + config.project(0)->architecture, scene);
    if (!back.ok()) std::abort();
    korvane::Config saved;
    if (!korvane::load_config(scratch.folder + "config.xml", saved).ok() || saved.size() != 1) {
      std::abort();
    }
    scratch.clear_folder();
  } else {
    if (config.size() != 0 || !scratch.folder_empty()) std::abort();
    if (read.ok() && imported.status != korvane::ProjectImportResult::kNoArchitecture &&
        imported.status != korvane::ProjectImportResult::kBadScene) {
      std::abort();
    }
  }
  return 0;
}

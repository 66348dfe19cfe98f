#include "persistence/temporary_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <memory>

namespace korvane {
namespace {

bool ends_with_random(const std::string& name, size_t at) {
  if (name.size() != at + 6) return false;
  for (size_t k = at; k < name.size(); ++k) {
    if (!std::isalnum(static_cast<unsigned char>(name[k]))) return false;
  }
  return true;
}

// "<prefix><digits><suffix>" with at least one digit.
bool numbered(const std::string& name, const char* prefix, const char* suffix) {
  const size_t p = std::strlen(prefix), s = std::strlen(suffix);
  if (name.size() <= p + s || name.compare(0, p, prefix) != 0 ||
      name.compare(name.size() - s, s, suffix) != 0) {
    return false;
  }
  for (size_t k = p; k < name.size() - s; ++k) {
    if (!std::isdigit(static_cast<unsigned char>(name[k]))) return false;
  }
  return true;
}

// A file the program saves in the user folder.
bool is_own_file(const std::string& name) {
  for (const char* fixed : {"config.xml", "materials.xml", "textures.xml", "help.xml", "in.xml",
                            "out.xml", "project_add.png", "snapshot_add.png"}) {
    if (name == fixed) return true;
  }
  return numbered(name, "scene_", ".xml") || numbered(name, "scene_", ".png") ||
         numbered(name, "scene_", "f.png") || numbered(name, "snapshot_", ".png") ||
         numbered(name, "snapshot_", ".bin") ||
         (name.compare(0, 14, ".import_scene_") == 0 && ends_with_random(name, 14));
}

}  // namespace

bool is_temporary_name(const std::string& name) {
  if (name.compare(0, 14, ".import_scene_") == 0 && ends_with_random(name, 14)) return true;
  if (name.size() > 11 && name.compare(name.size() - 11, 5, ".tmp-") == 0 &&
      ends_with_random(name, name.size() - 6) && is_own_file(name.substr(0, name.size() - 11))) {
    return true;
  }
  return name.size() > 7 && name[name.size() - 7] == '.' &&
         ends_with_random(name, name.size() - 6) && is_own_file(name.substr(0, name.size() - 7));
}

std::vector<std::string> sweep_temporary_files(const std::string& folder, std::time_t now) {
  std::vector<std::string> removed;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return removed;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (!is_temporary_name(name)) continue;
    const std::string path = folder + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime <= kTemporaryFileAge) continue;
    if (::unlink(path.c_str()) == 0) removed.push_back(name);
  }
  return removed;
}

}  // namespace korvane

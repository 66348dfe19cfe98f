/*
 * Cleans up what interrupted runs leave behind: temporary files and orphaned project files in the
 * user folder, and work folders in the system's temporary folder. Files are picked by strict name
 * patterns, and an entry goes only when it also has the right type and is older than
 * kTemporaryFileAge, so that work still under way is left alone. Orphans are moved aside, the rest
 * is deleted. Each sweep returns the names it dealt with and passes over entries it cannot handle.
 */
#include "persistence/temporary_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace korvane {
namespace {

// True only when exactly six letters or digits follow position `at` and end the name. The size
// test also covers names shorter than `at`, so the loop stays in range.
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
  // The size test comes first: it demands at least one character between prefix and suffix and
  // keeps the subtraction from wrapping. The rest must be digits, so scene_7f.png matches the
  // suffix "f.png" but not ".png".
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

// Empties the folder open as `fd` (which it closes) without following links:
// files and links are unlinked, sub-folders emptied and removed.
bool empty_folder(int fd, int depth) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
  // On success the DIR owns the descriptor and closedir closes it. When fdopendir fails the
  // descriptor is still ours and has to be closed by hand.
  if (!dir) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  while (const dirent* entry = ::readdir(dir.get())) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat st {};
    // A symbolic link is examined as itself, so it falls to the unlink branch below and its target
    // is left untouched.
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // The depth limit bounds the recursion, as each level holds a descriptor open. A folder
      // nested too deep counts as a failure and stays. O_NOFOLLOW covers a folder exchanged for a
      // link after the check above.
      const int sub =
          depth < 16 ? ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
      // `ok` stands last so that an earlier failure does not stop this entry from being removed.
      // The sub-folder itself is removed only after it was emptied.
      ok =
          sub >= 0 && empty_folder(sub, depth + 1) && ::unlinkat(fd, name, AT_REMOVEDIR) == 0 && ok;
    } else {
      ok = ::unlinkat(fd, name, 0) == 0 && ok;
    }
  }
  return ok;
}

// Narrower than is_own_file: the configuration, the catalogues and the import files are left out,
// so move_orphan_files does not touch them.
bool is_project_file(const std::string& name) {
  return numbered(name, "scene_", ".xml") || numbered(name, "scene_", ".png") ||
         numbered(name, "scene_", "f.png") || numbered(name, "snapshot_", ".png") ||
         numbered(name, "snapshot_", ".bin");
}

}  // namespace

std::vector<std::string> move_orphan_files(const std::string& folder,
                                           const std::vector<std::string>& listed,
                                           std::time_t now) {
  std::vector<std::string> moved;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return moved;
  const std::string lost = folder + kLostAndFound;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (!is_project_file(name)) continue;
    bool named = false;
    for (const std::string& l : listed) named = named || l == name;
    if (named) continue;
    struct stat st {};
    const std::string path = folder + name;
    // Links and other special entries stay where they are. So do recent files, because
    // create_project writes a scene before the configuration that lists it. A time stamp in the
    // future gives a negative age and also keeps the file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        now - st.st_mtime <= kTemporaryFileAge)
      continue;
    // The folder is made only once there is an orphan to put in it. If that fails for a reason
    // other than its being there already, no file could be moved, so the search ends.
    if (::mkdir(lost.c_str(), 0700) != 0 && errno != EEXIST) return moved;
    std::string to = lost + name;
    // Looks for a free name: scene_3.xml, then scene_3.xml.1 and so on up to .999. If all are
    // taken, the link below fails and the orphan stays in place.
    for (int k = 1; ::access(to.c_str(), F_OK) == 0 && k < 1000; ++k)
      to = lost + name + "." + std::to_string(k);
    // link + unlink never replaces a file already there.
    if (::link(path.c_str(), to.c_str()) == 0 && ::unlink(path.c_str()) == 0) moved.push_back(name);
  }
  return moved;
}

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
    // A young file may belong to a save that is still running, perhaps in another instance.
    if (now - st.st_mtime <= kTemporaryFileAge) continue;
    if (::unlink(path.c_str()) == 0) removed.push_back(name);
  }
  return removed;
}

std::string temporary_folder() {
  const char* tmp = std::getenv("TMPDIR");
  // An unset, empty or relative TMPDIR falls back to /tmp. The string is thus not empty when
  // back() is called, and the added slash lets callers append a name directly.
  std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::vector<std::string> sweep_work_folders(const std::string& parent, std::time_t now) {
  std::vector<std::string> removed;
  const int parent_fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return removed;
  // The DIR takes over parent_fd, which stays usable for openat and unlinkat as long as `dir`
  // lives.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(parent_fd), ::closedir);
  if (!dir) {
    ::close(parent_fd);
    return removed;
  }
  const size_t prefix = std::strlen(kWorkFolderPrefix);
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix, kWorkFolderPrefix) != 0 || !ends_with_random(name, prefix)) {
      continue;
    }
    // Opened without following a link; what is checked is what gets removed.
    const int fd =
        ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // The folder must belong to this user, be old enough and not be locked through another
    // descriptor. The lock is tried last and without waiting, so a folder in use is skipped rather
    // than holding up the sweep.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() ||
        now - st.st_mtime <= kTemporaryFileAge || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    // empty_folder closes fd in every case, so there is no close here. The folder is then removed
    // by name, which succeeds only if it is really empty.
    if (empty_folder(fd, 0) && ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0) {
      removed.push_back(name);
    }
  }
  return removed;
}

}  // namespace korvane

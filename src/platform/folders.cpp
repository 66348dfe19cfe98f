/*
 * Works out where the user's data and the program's resources live, creates private folders and
 * tests file names. The lookups only build path strings and probe the disk; make_private_folder()
 * alone changes it.
 */
#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace korvane {
namespace {

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string with_slash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

}  // namespace

std::string user_folder_for(const char* xdg_data_home, const char* home) {
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/') {
    return with_slash(xdg_data_home) + "Korvane/";
  }
  if (home != nullptr && home[0] == '/') return with_slash(home) + ".local/share/Korvane/";
  return "";
}

// Makes each prefix in turn: "/a/b/" gives "/a", "/a/b" and "/a/b/", the empty prefix before the
// first slash being skipped. EEXIST is accepted, but a plain file raises it too, hence the final
// is_folder() test.
bool make_private_folder(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    partial = path.substr(0, slash);
    pos = slash + 1;
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return is_folder(path);
}

std::string executable_path() {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return "";
  // readlink writes no terminating zero, so the length must come from n.
  return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string resources_folder_for(const std::string& executable) {
  size_t slash = executable.rfind('/');
  // Without a slash the working directory is used; "/app" gives an empty folder and so
  // "/resources/".
  const std::string folder = slash == std::string::npos ? "." : executable.substr(0, slash);
  const std::string beside = folder + "/resources/";
  if (is_folder(beside)) return beside;
  const std::string installed = folder + "/../share/korvane/resources/";
  if (is_folder(installed)) return installed;
  return beside;
}

// An embedded zero byte is refused because C file calls would cut the name there.
bool is_plain_file_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace korvane

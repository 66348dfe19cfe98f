#include "platform/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace korvane {
namespace {

std::string folder_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool write_all(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// The file a path finally names: symbolic links followed (a relative link
// from its own folder), up to the system's limit of hops. The last target may
// not exist yet. Empty with errno ELOOP for a loop.
std::string resolve_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlink(path.c_str(), target.data(), PATH_MAX);
    if (n <= 0) return path;
    std::string next(target.data(), static_cast<size_t>(n));
    if (next[0] != '/') {
      const size_t slash = path.rfind('/');
      next = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + next;
    }
    path = std::move(next);
  }
  errno = ELOOP;
  return {};
}

// Creates "<path>.tmp-XXXXXX" (six random letters and digits, the names the
// start-up sweep knows) exclusively with `mode` (less the umask).
int create_temporary(const std::string& path, mode_t mode, std::string* name) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = path + ".tmp-";
    for (int k = 0; k < 6; ++k) candidate += kChars[rng() % (sizeof kChars - 1)];
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      *name = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Writes straight into something that is not a regular file.
bool write_in_place(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  bool ok = write_all(fd, data);
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  errno = saved;
  return ok;
}

// The descriptor a path names when it is one of this process's own descriptor names
// ("/dev/stdout", "/dev/stderr", "/dev/fd/N", "/proc/self/fd/N",
// "/proc/<our pid>/fd/N"), else -1. Such a path is whatever the descriptor is open on (a pipe,
// a terminal, the file the shell redirected to): it is written through the descriptor itself,
// after what was written there before, never replaced.
int own_descriptor(const std::string& path) {
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  std::string number;
  const std::string pid = "/proc/" + std::to_string(::getpid()) + "/fd/";
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
    if (path.rfind(prefix, 0) == 0) number = path.substr(std::string(prefix).size());
  }
  if (path.rfind(pid, 0) == 0) number = path.substr(pid.size());
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos)
    return -1;
  const int fd = std::stoi(number);
  return ::fcntl(fd, F_GETFD) >= 0 ? fd : -1;
}

}  // namespace

bool atomic_write_file(const std::string& path, std::string_view data, NewFileMode mode) {
  if (const int fd = own_descriptor(path); fd >= 0) {
    if (fd == STDOUT_FILENO && std::fflush(stdout) != 0) return false;
    return write_all(fd, data);
  }
  // Whatever the links finally name (the kernel follows them, also through /proc): what is not
  // a regular file or a folder (a pipe, a terminal, a device) is written in place.
  struct stat named {};
  if (::stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode))
    return write_in_place(path, data);
  const std::string target = resolve_links(path);
  if (target.empty()) return false;
  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) return write_in_place(target, data);

  std::string name;
  const int fd = create_temporary(target, mode == NewFileMode::kPrivate ? 0600 : 0666, &name);
  if (fd < 0) return false;
  if (exists) ::fchmod(fd, st.st_mode & 07777);
  bool ok = write_all(fd, data) && ::fsync(fd) == 0;
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && ::rename(name.c_str(), target.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    ::unlink(name.c_str());
    errno = saved;
    return false;
  }
  int dir = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool is_disk_full(int error) {
  return error == ENOSPC || error == EDQUOT;
}

std::string disk_full_line(const std::string& path, int error) {
  if (!is_disk_full(error)) return {};
  return "Error! The disk is full, nothing was written: (" + path + ")\n";
}

bool write_user_output(const std::string& path, std::string_view data) {
  return atomic_write_file(path == "-" ? "/dev/stdout" : path, data, NewFileMode::kUserUmask);
}

bool read_file(const std::string& path, std::string& out, uint64_t limit) {
  // Non-blocking open: a pipe or a device must not hold the program up before
  // it is seen not to be a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
    ::close(fd);
    errno = S_ISREG(st.st_mode) ? EFBIG : EINVAL;
    return false;
  }
  out.clear();
  out.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // The file may grow while it is read.
    if (out.size() + static_cast<size_t>(n) > limit) {
      errno = EFBIG;
      ok = false;
      break;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (!ok) out.clear();
  return ok;
}

bool copy_file(const std::string& from, const std::string& to) {
  std::string data;
  if (!read_file(from, data)) return false;
  return atomic_write_file(to, data);
}

bool copy_file_if_missing(const std::string& from, const std::string& to) {
  if (file_exists(to)) return true;
  std::string data;
  if (!read_file(from, data)) return false;
  // Write a temporary file and link it to the final name: link() never
  // replaces an existing file, so a file that appeared meanwhile is kept.
  std::string name;
  const int fd = create_temporary(to, 0600, &name);
  if (fd < 0) return false;
  bool ok = write_all(fd, data) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::link(name.c_str(), to.c_str()) != 0 && errno != EEXIST) ok = false;
  ::unlink(name.c_str());
  return ok;
}

bool remove_file(const std::string& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace korvane

#pragma once

// A real full disk for the tests: a small tmpfs mounted in a mount namespace of a child
// process (a user namespace too when the tests do not run as root), so no test needs root and
// nothing outside the child ever sees it. The body runs in the child with the folder and
// returns what went wrong, one line per fault; the parent gets that text back.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane::test {

namespace detail {

inline bool write_proc(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// A mount namespace of our own, as root or through a user namespace that maps us to root.
inline bool own_mount_namespace() {
  if (::unshare(CLONE_NEWNS) == 0) return true;
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  write_proc("/proc/self/setgroups", "deny");
  return write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") &&
         write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
}

}  // namespace detail

// Fills the disk of `folder` to the last byte with a file "filler" in it; what is freed
// afterwards is the only room there is.
inline bool fill_disk(const std::string& folder) {
  const int fd =
      ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return errno == ENOSPC;
  std::vector<char> block(4096, 'f');
  for (size_t size = block.size(); size > 0;) {
    if (::write(fd, block.data(), size) < 0) {
      if (errno != ENOSPC) break;
      size /= 2;
    }
  }
  ::close(fd);
  return true;
}

// Runs `body` in a child with `folder` a fresh tmpfs of `kib` KiB (beneath /tmp). None when no
// namespace or tmpfs can be had here (the caller skips); else the body's fault lines, empty
// when it found none.
inline std::optional<std::string> on_small_disk(
    size_t kib, const std::function<std::string(const std::string& folder)>& body) {
  char templ[] = "/tmp/korvane_full_XXXXXX";
  if (::mkdtemp(templ) == nullptr) return std::nullopt;
  const std::string folder = templ;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string report = "\x01";  // no namespace or mount: skip
    if (detail::own_mount_namespace() &&
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount("tmpfs", folder.c_str(), "tmpfs", 0,
                ("size=" + std::to_string(kib) + "k").c_str()) == 0) {
      report = body(folder);
    }
    const char* p = report.data();
    for (size_t left = report.size(); left > 0;) {
      const ssize_t n = ::write(pipe_fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; child > 0 && (n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    report.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  ::rmdir(templ);
  if (child < 0 || report == "\x01") return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += "the child ended abnormally\n";
  return report;
}

}  // namespace korvane::test

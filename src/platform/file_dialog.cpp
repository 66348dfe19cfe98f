/*
 * Finds a desktop file chooser, builds its command line and runs it as a child whose standard
 * output, read through a pipe, is the answer. A vector from open_file_arguments() or
 * save_file_arguments() goes to start(); then poll() is called until it stops returning kRunning,
 * or wait() blocks for the end. Both gather text in output_ through read_available() and pass the
 * reaped exit status to finish(), which settles the result. A positive pid_ marks a child not yet
 * reaped; pipe_ is -1 once the read end is closed.
 */
#include "platform/file_dialog.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace korvane {
namespace {

// The regular-file test matters because folders usually carry the execute bit too and would pass
// access().
bool executable_file(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The first match in PATH order wins. For "/usr/bin:/bin" the entries start at 0 and 9; start then
// becomes 14, past the size of 13, and the loop ends.
std::optional<std::string> find_in_path(const char* path_variable, const char* name) {
  if (path_variable == nullptr) return std::nullopt;
  const std::string all(path_variable);
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(':', start);
    if (end == std::string::npos) end = all.size();
    std::string folder = all.substr(start, end - start);
    if (!folder.empty()) {  // an empty entry would mean the working directory: not searched
      if (folder.back() != '/') folder += '/';
      if (executable_file(folder + name)) return folder + name;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<FileDialogProgram> find_file_dialog(const char* override_program,
                                                  const char* path_variable) {
  // The override is not checked here, so a wrong one only shows when start() tries to run it.
  // start() does no PATH search either: a bare name is taken relative to the working directory.
  if (override_program != nullptr && override_program[0] != '\0') {
    return FileDialogProgram{FileDialogProgram::kOverride, override_program};
  }
  if (auto zenity = find_in_path(path_variable, "zenity")) {
    return FileDialogProgram{FileDialogProgram::kZenity, *zenity};
  }
  if (auto kdialog = find_in_path(path_variable, "kdialog")) {
    return FileDialogProgram{FileDialogProgram::kKdialog, *kdialog};
  }
  return std::nullopt;
}

std::optional<FileDialogProgram> find_file_dialog() {
  return find_file_dialog(std::getenv("KORVANE_FILE_DIALOG"), std::getenv("PATH"));
}

std::vector<std::string> open_file_arguments(const FileDialogProgram& program,
                                             const std::string& title) {
  if (program.kind == FileDialogProgram::kKdialog) {
    return {program.path, "--title", title, "--getopenfilename", ".", "*"};
  }
  return {program.path, "--file-selection", "--title=" + title};
}

std::vector<std::string> save_file_arguments(const FileDialogProgram& program,
                                             const std::string& title,
                                             const std::string& default_name) {
  if (program.kind == FileDialogProgram::kKdialog) {
    return {program.path, "--title", title, "--getsavefilename", default_name, "*"};
  }
  return {program.path,          "--file-selection", "--save",
          "--confirm-overwrite", "--title=" + title, "--filename=" + default_name};
}

FileDialogProcess::~FileDialogProcess() {
  if (pid_ > 0) {
    // SIGTERM only asks the child to end; the wait then blocks until it has, so that no zombie is
    // left.
    kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (pipe_ >= 0) close(pipe_);
}

bool FileDialogProcess::start(const std::vector<std::string>& arguments) {
  if (pid_ > 0 || arguments.empty()) {
    error_ = arguments.empty() ? "no dialog program" : "a dialog is already running";
    return false;
  }
  output_.clear();
  path_.clear();
  error_.clear();
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child. The copy that dup2 puts on descriptor 1
  // does not inherit the flag, so standard output stays open there.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::strerror(errno);
    return false;
  }
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or read() would never report the end of the pipe and
  // wait() would hang.
  close(fds[1]);
  // posix_spawn returns the error number itself, so the text comes from rc and not from errno.
  if (rc != 0) {
    close(fds[0]);
    error_ = std::strerror(rc);
    status_ = Status::kFailed;
    return false;
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  pid_ = pid;
  pipe_ = fds[0];
  status_ = Status::kRunning;
  return true;
}

void FileDialogProcess::read_available() {
  if (pipe_ < 0) return;
  char buffer[1024];
  for (;;) {
    const ssize_t n = read(pipe_, buffer, sizeof buffer);
    if (n > 0) {
      // The size is tested before appending, so output_ stops growing at 5120 bytes at most (4096
      // + 1024). Later bytes are still read and dropped to keep the child from blocking, and the
      // excess lets finish() reject the output.
      if (output_.size() <= kMaxDialogOutput) output_.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {  // the end, or a broken pipe
      close(pipe_);
      pipe_ = -1;
    }
    return;
  }
}

FileDialogProcess::Status FileDialogProcess::finish(int wait_status) {
  pid_ = -1;
  // Whatever is still in the pipe was written before the child ended.
  if (pipe_ >= 0) {
    fcntl(pipe_, F_SETFL, fcntl(pipe_, F_GETFL) & ~O_NONBLOCK);
    read_available();
    if (pipe_ >= 0) {
      close(pipe_);
      pipe_ = -1;
    }
  }
  // One line break is removed, "\n" or "\r\n". A line break left inside the text means it is not a
  // single path, and the result is kCancelled.
  std::string out = output_;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  if (!out.empty() && out.back() == '\r') out.pop_back();
  const bool exited_ok = WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 127) {
    error_ = "the dialog program could not be run";
    status_ = Status::kFailed;
  } else if (exited_ok && !out.empty() && out.size() <= kMaxDialogOutput &&
             out.find('\n') == std::string::npos && out.find('\0') == std::string::npos) {
    path_ = out;
    status_ = Status::kChosen;
  } else {
    status_ = Status::kCancelled;
  }
  return status_;
}

FileDialogProcess::Status FileDialogProcess::poll() {
  if (pid_ <= 0) return status_;
  read_available();
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) return finish(status);
  // Clearing pid_ keeps the destructor from signalling a process number that is no longer this
  // child's.
  if (done < 0 && errno != EINTR) {
    pid_ = -1;
    error_ = std::strerror(errno);
    return status_ = Status::kFailed;
  }
  return Status::kRunning;
}

FileDialogProcess::Status FileDialogProcess::wait() {
  if (pid_ <= 0) return status_;
  // Drain the pipe to its end first, so a child that writes much never blocks on it.
  if (pipe_ >= 0) {
    fcntl(pipe_, F_SETFL, fcntl(pipe_, F_GETFL) & ~O_NONBLOCK);
    while (pipe_ >= 0) read_available();
  }
  int status = 0;
  pid_t done;
  do {
    done = waitpid(pid_, &status, 0);
  } while (done < 0 && errno == EINTR);
  if (done != pid_) {
    pid_ = -1;
    return status_ = Status::kFailed;
  }
  return finish(status);
}

}  // namespace korvane

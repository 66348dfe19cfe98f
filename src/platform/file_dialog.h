// The desktop's open-file dialog, run as a child process without a shell: the program named by
// KORVANE_FILE_DIALOG when that is set, else zenity, else kdialog from the PATH. Arguments are
// passed as a vector, so a path with spaces, quotes or a leading dash reaches the program and
// comes back unchanged. The child runs while the window goes on drawing: the caller polls it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace korvane {

struct FileDialogProgram {
  enum Kind { kOverride, kZenity, kKdialog };
  Kind kind = kOverride;
  std::string path;  // the executable
};

// The dialog program for these values of KORVANE_FILE_DIALOG and PATH (either may be null):
// the override when it is set and not empty (it need not be on the PATH), else the first
// executable zenity, else kdialog, found in the PATH's folders. Nothing when there is none.
std::optional<FileDialogProgram> find_file_dialog(const char* override_program,
                                                  const char* path_variable);
// The same from the process environment.
std::optional<FileDialogProgram> find_file_dialog();

// The argument vector (program first) of an open-file dialog with the given title. zenity's
// arguments are also what an override program receives.
std::vector<std::string> open_file_arguments(const FileDialogProgram& program,
                                             const std::string& title);

// The argument vector of a save-file dialog with the given title and proposed file name.
std::vector<std::string> save_file_arguments(const FileDialogProgram& program,
                                             const std::string& title,
                                             const std::string& default_name);

// One running dialog. The destructor ends a child that is still running and reaps it.
class FileDialogProcess {
 public:
  enum class Status { kRunning, kChosen, kCancelled, kFailed };

  FileDialogProcess() = default;
  ~FileDialogProcess();
  FileDialogProcess(const FileDialogProcess&) = delete;
  FileDialogProcess& operator=(const FileDialogProcess&) = delete;

  // Starts the program with `arguments` (arguments[0] is the executable), its standard input
  // from /dev/null and its standard output into a pipe. False (with the reason in error())
  // when it cannot be started.
  bool start(const std::vector<std::string>& arguments);

  // Reads what the child wrote so far and checks whether it has ended, without blocking.
  // kChosen when it exited with status 0 and printed a path (its last line break removed);
  // kCancelled when it exited otherwise or printed nothing; kFailed when it could not run.
  Status poll();
  // Blocks until the child ends (tests and shutdown).
  Status wait();

  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  bool running() const { return pid_ > 0; }

 private:
  Status finish(int wait_status);
  void read_available();

  pid_t pid_ = -1;
  int pipe_ = -1;
  std::string output_;
  std::string path_;
  std::string error_;
  Status status_ = Status::kFailed;
};

// At most this many bytes of a chosen path are taken (longer output is not a path).
constexpr size_t kMaxDialogOutput = 4096;

}  // namespace korvane

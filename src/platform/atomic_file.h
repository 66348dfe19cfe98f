// File operations of the program's own data folder and of the files the user
// names: atomic replacement of a rewritten file, plain copies and removals,
// and bounded reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// Who a newly created file is for. The program's own files are private
// (0600); pictures and tables the user asks for get 0666 less the umask, as
// any other program's output. An existing file keeps its permissions.
enum class NewFileMode { kPrivate, kUserUmask };

// Writes `data` to `path` so that either the old file or the whole new one is
// there afterwards, whatever happens in between: a temporary file
// ("<name>.tmp-XXXXXX") in the folder, flushed to disk (fsync) and renamed
// over the file, then the folder synced. A symbolic link is followed and its
// target replaced (the link stays a link). A path that names something other
// than a regular file or folder (a device, a pipe, a terminal) is written
// directly, as it cannot be replaced; one of the process's own descriptor
// names ("/dev/stdout", "/dev/fd/N", "/proc/self/fd/N") is written through that
// descriptor, after what it already holds, even when it is open on a regular
// file (the shell's redirection is never replaced). False when any step fails (an old file
// is then untouched and the temporary file removed); errno tells why.
bool atomic_write_file(const std::string& path, std::string_view data,
                       NewFileMode mode = NewFileMode::kPrivate);

// True for the errors of a write that found no room: the disk (or the user's quota) is full.
bool is_disk_full(int error);

// The line added to a failed write's own message when the disk was full (errno `error`), so
// that the user learns why and that the old file is still there (writes replace atomically):
// "Error! The disk is full, nothing was written: (path)\n". Empty for any other error.
std::string disk_full_line(const std::string& path, int error);

// Writes a file the user names for the program's output (a table, a
// picture): "-" is standard output, written whole after the stdio buffer is
// flushed; any other path goes through atomic_write_file with the user's
// umask. False with errno when a write fails.
bool write_user_output(const std::string& path, std::string_view data);

// Copies `from` to `to` (replacing `to` atomically). False when `from` cannot
// be read (see read_file) or `to` cannot be written; errno tells why.
bool copy_file(const std::string& from, const std::string& to);

// Copies only when `to` does not exist yet; true when `to` exists afterwards.
bool copy_file_if_missing(const std::string& from, const std::string& to);

// Removes a file; true when it is gone (also when it never existed).
bool remove_file(const std::string& path);

bool file_exists(const std::string& path);

// Largest file read_file reads unless told otherwise.
inline constexpr uint64_t kReadFileLimit = uint64_t{1} << 30;

// Reads a whole regular file (a symbolic link to one is fine) of at most
// `limit` bytes. False when it cannot be opened or read, when it is not a
// regular file (a device, a pipe, a folder: errno EINVAL, without waiting on
// it) or when it holds more than `limit` bytes (errno EFBIG).
bool read_file(const std::string& path, std::string& out, uint64_t limit = kReadFileLimit);

}  // namespace korvane

// File operations of the program's own data folder: atomic replacement of a
// rewritten file, plain copies and removals.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// Writes `data` to a new temporary file in the folder of `path`, flushes it to
// disk (fsync), and renames it over `path`, then syncs the folder. Either the
// old file or the whole new one is at `path` afterwards, whatever happens in
// between. False when any step fails (the old file is then untouched and the
// temporary file is removed); errno tells why.
bool atomic_write_file(const std::string& path, std::string_view data);

// Copies `from` to `to` (replacing `to` atomically). False when `from` cannot
// be read or `to` cannot be written.
bool copy_file(const std::string& from, const std::string& to);

// Copies only when `to` does not exist yet; true when `to` exists afterwards.
bool copy_file_if_missing(const std::string& from, const std::string& to);

// Removes a file; true when it is gone (also when it never existed).
bool remove_file(const std::string& path);

bool file_exists(const std::string& path);

// Reads a whole file; false when it cannot be opened or read.
bool read_file(const std::string& path, std::string& out);

}  // namespace korvane

#pragma once

// Import of a request document prepared elsewhere (root `request`) as a new project of the
// history: its architecture block becomes the project's scene file and its settings, name, view
// and floor states the project's record.
//
// The import is whole or nothing: the document is checked completely (the architecture block
// is extracted and read back by the scene reader, the settings are parsed) before the project
// is created, so a document that fails leaves the history and the user folder as they were.

#include <string>

#include "persistence/projects.h"
#include "remote/net_console.h"

namespace korvane {

struct ProjectImportResult {
  enum Status {
    kOk,
    kRefused,         // 64 projects in the history, or the file numbers ran out
    kNoArchitecture,  // the document cannot be opened (message set), or holds no complete
                      // architecture block (no message)
    kBadScene,        // the architecture block is not a scene the scene reader accepts
    kNotFound,        // "Error! Imported file not found: (%s)\n"
    kMalformed,       // "Import config %s at line %lu\n"
    kFatal,           // "Pixels range should be 1-255...\n" or "MAX_DEPTH exceeded...\n"
    kWriteFailed,     // the project's files or the configuration could not be written
  };
  Status status = kOk;
  std::string message;  // the line printed for the failure; empty on success and when refused
  bool ok() const { return status == kOk; }
};

// Imports the document at `path` as a new project at index 0 of the history (through
// create_project, which also saves the configuration); the project's name is the document's
// description, or the new project's unique name when the document gives none. The printouts
// of the settings reader ("version: ", "use_inches: ", "name: ") go to the console. Opening the
// new project is the caller's part.
ProjectImportResult import_project(ProjectStore& store, const std::string& path,
                                   const NetConsole& console = {});

}  // namespace korvane

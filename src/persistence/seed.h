// First start: fills the user folder with the files the program needs from
// the installed defaults, and gives an empty history the sample building.
#pragma once

#include <string>
#include <vector>

#include "persistence/projects.h"

namespace korvane {

inline constexpr const char* kSampleProjectName = "Sample office";

struct SeedReport {
  std::vector<std::string> copied;  // files copied into the user folder
  bool sample_added = false;
  std::vector<std::string> swept;  // left-over temporary files removed
};

// Sweeps the temporary files that killed saves left behind
// (sweep_temporary_files), then copies each of "materials.xml", "textures.xml", "help.xml",
// "project_add.png" and "snapshot_add.png" from `resources_folder` +
// "defaults/" into the user folder when it is present there and missing in the
// user folder (existing files are never replaced). When the history is empty
// and "sample_office.xml" is installed, adds it as the project "Sample office"
// (scene file numbered through file_cnt, thumbnail from "project_add.png",
// transmitter in an office room), makes it the project to open and saves the
// configuration. The user folder must exist.
SeedReport seed_user_folder(ProjectStore& store, const std::string& resources_folder);

}  // namespace korvane

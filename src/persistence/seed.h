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
  std::vector<std::string> swept;    // left-over temporary files removed
  std::vector<std::string> orphans;  // project files no project lists, moved to kLostAndFound
  int materials_upgraded = 0;        // records of the user's catalogue given frequency laws
};

// Gives the records of the user's "materials.xml" that still equal the shipped ones the
// shipped frequency laws (upgrade_catalogue_text), replacing the file atomically. Returns the
// number of records upgraded; 0 when there was nothing to do or a file could not be read or
// written (the user's file is then as it was).
int upgrade_user_catalogue(const std::string& user_path, const std::string& shipped_path);

// Sweeps the temporary files that killed saves left behind
// (sweep_temporary_files) and, when "config.xml" is there, moves the project files no project of
// it lists into kLostAndFound (move_orphan_files), then copies each of "materials.xml",
// "textures.xml", "help.xml", "project_add.png" and "snapshot_add.png" from `resources_folder` +
// "defaults/" into the user folder when it is present there and missing in the
// user folder (existing files are never replaced; records of the user's catalogue that still
// equal the shipped ones get their frequency laws, upgrade_user_catalogue). When the history is
// empty and "sample_office.xml" is installed, adds it as the project "Sample office" (scene file
// numbered through file_cnt, thumbnail from "project_add.png", transmitter in an office room),
// makes it the project to open and saves the configuration. The user folder must exist.
SeedReport seed_user_folder(ProjectStore& store, const std::string& resources_folder);

}  // namespace korvane

// The global configuration file "config.xml": the global settings and the
// project history with every project's settings and snapshots.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "persistence/project.h"
#include "platform/xml_reader.h"

namespace korvane {

// Bits of GlobalSettings::help: first-use tips not shown yet.
enum : int32_t {
  kHelpSnapshotBrowser = 1,
  kHelpMaterialPicker = 2,
  kHelpProjectBrowser = 4,
  kHelpTexturePicker = 8,
  kHelpSettingsDialog = 16,
};

struct GlobalSettings {
  std::string version = "3.0";
  int32_t width = 1024;
  int32_t height = 1024;
  int32_t pos_x = -1;
  int32_t pos_y = -1;
  int32_t fullscreen = 0;
  int32_t history_ind = -1;  // open project, -1 none
  int32_t project_offset = 0;
  uint8_t contours = 1;
  int32_t info = 2;
  uint8_t use_inches = 0;
  int32_t file_cnt = 0;  // numbers every scene and snapshot file ever made
  int32_t help = 65535;
};

struct Config {
  GlobalSettings settings;
  std::vector<std::unique_ptr<Project>> history;  // as the project browser lists them

  Project* project(int32_t index) {
    return index >= 0 && static_cast<size_t>(index) < history.size()
               ? history[static_cast<size_t>(index)].get()
               : nullptr;
  }
  const Project* project(int32_t index) const { return const_cast<Config*>(this)->project(index); }
  int32_t size() const { return static_cast<int32_t>(history.size()); }
};

// Sets the defaults and reads the file when it exists.
//  - missing file: defaults, empty history, kNotFound with
//    "Error! Configuration file not found: (%s)\n" (the caller prints it);
//  - malformed file, unknown element, unconvertible value: kFatal with
//    "Config %s at line %lu\n";
//  - a project depth above 30 or pixels outside 1..255: kFatal with
//    "MAX_DEPTH exceeded...\n" / "Pixels range should be 1-255...\n", to_stdout set.
// After a fatal result `config` holds the defaults and an empty history.
ReadStatus load_config(const std::string& path, Config& config);
ReadStatus load_config_from_buffer(const std::string& data, Config& config);

// The whole document save_config writes.
std::string config_to_xml(const Config& config);

// Rewrites the whole file atomically; false (and `error` =
// "Error! Configuration file cannot be opened: (%s)\n") when it cannot be
// written, in which case the old file is left as it was.
bool save_config(const std::string& path, const Config& config, std::string* error = nullptr);

}  // namespace korvane

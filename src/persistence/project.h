// Project records of the history: one building with its calculation settings,
// its view state and its snapshots.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/geometry.h"
#include "model/scene_project.h"
#include "persistence/snapshot.h"

namespace korvane {

inline constexpr size_t kMaxProjects = 64;
inline constexpr int32_t kLastFileCount = 2147483647;

struct Project {
  std::string description = "<unnamed>";
  std::string architecture = "scene.xml";  // scene file name in the user folder
  Vector3d eye{1.5, 1.583336, 10.549325};
  Vector3d center{1.5, 1.5, 1.0};
  int32_t edit_mode = 2;
  uint32_t edited_box = 1;  // the receiver antenna
  uint32_t edited_hole = kNoIndex;
  double min_db = 0, max_db = 0;  // palette range of the last snapshot shown
  // floor_state and the calculation settings; while the project is open its
  // scene points here (model.architecture is then the full scene path).
  SceneProject model;
  std::vector<Snapshot> snapshots;  // index 0 is the newest

  std::array<uint8_t, 4>& floor_state() { return model.floor_state; }
  const std::array<uint8_t, 4>& floor_state() const { return model.floor_state; }
  CalcSettings& settings() { return model.settings; }
  const CalcSettings& settings() const { return model.settings; }

  // "scene_7.xml" -> "scene_7.png", the thumbnail.
  std::string thumbnail_file() const;
  // "scene_7.xml" -> "scene_7f.png", the floor-plan picture; of another floor (1..3, floors 2
  // to 4) "scene_7f2.png" to "scene_7f4.png".
  std::string floorplan_file(int32_t floor = 0) const;
};

// Appends one <project> block with its snapshots, each line starting with `indent`.
void write_project(std::string& out, const Project& p, const char* indent);

}  // namespace korvane

// The open project: creating a project, opening one (its scene with the two
// antennas, the stored selection checked against it, the floor states),
// closing it, and saving what it holds in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/edit_mode.h"
#include "model/scene.h"
#include "model/textures.h"
#include "persistence/projects.h"

namespace korvane {

// The model side of the open project. The shell owns one of these.
struct OpenProject {
  int32_t index = -1;          // history entry, -1 when none is open
  Project* project = nullptr;  // that entry's record
  std::unique_ptr<Scene> scene;
  EditMode edit_mode = EditMode::kMove;  // the stored value mod 3
  uint32_t selected_box = kNoIndex;
  uint32_t selected_hole = kNoIndex;
  bool overview = true;  // nothing selected: the camera shows the whole building

  bool is_open() const { return project != nullptr; }
};

// A new empty project at index 0 of the history: numbered scene file with an
// empty scene, thumbnail copied from "project_add.png" (a failed copy is a
// warning), unique name; history_ind moves down one (-1 becomes 0); the
// configuration is saved. False at 64 projects, when the file numbers ran
// out, and when the scene file or the configuration cannot be written (the
// reason in last_error; nothing of the project is left then).
bool create_project(ProjectStore& store);

// Makes history entry `index` the open project: reads its scene (the outcome,
// including a malformed file, is in open.scene->read_status()), checks the
// stored selection against the scene, takes edit mode (mod 3), selection and
// overview flag from the record and applies its floor states. history_ind
// becomes `index`. Does nothing and returns false for an index outside the
// history. A project that was open is closed first.
bool open_project(ProjectStore& store, int32_t index, OpenProject& open);

// Drops the open project's scene; the record stays in the history and
// history_ind is left as it is.
void close_project(OpenProject& open);

// What the shell knows at the moment the project state is saved.
struct ViewState {
  Vector3d eye{1.5, 1.583336, 10.549325};
  Vector3d center{1.5, 1.5, 1.0};
  bool fullscreen = false;
  bool signal_shown = false;  // the snapshot refresh then saves the configuration
  bool scene_modified = false;
};

// Saves everything but the thumbnail picture: copies the view state, edit mode
// and selection into the record, saves the configuration (unless a signal is
// shown), writes the scene file when it was modified and the texture catalogue
// when it changed. Returns the messages of whatever failed (empty when all
// went well), for the shell to print.
std::vector<std::string> save_project_state(ProjectStore& store, OpenProject& open,
                                            const ViewState& view, TextureCatalogue* textures);

}  // namespace korvane

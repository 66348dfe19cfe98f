// The undo and redo history of the open project's building. Every step is the whole edited
// state as text (the scene file's own text and the project fields that edits change): scenes
// are small, a step restores exactly what was saved, and a redone state is byte for byte the
// state before its undo. The history belongs to the open project and is cleared when it closes.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "model/scene_file.h"

namespace korvane {

class Scene;
struct SceneProject;

// The scene file's text of `scene` (exactly what the save step writes); false when an object
// refused to write.
bool scene_text(const Scene& scene, std::string& out);
// Replaces every object of `scene` except the two antennas by the objects of a scene file's
// text. A malformed text leaves the scene without those objects and returns the reader's message.
SceneReadResult restore_scene_text(Scene& scene, const std::string& text);

// The project fields that edits change besides the scene file, as text: the four floor switches
// and the positions and orientations of the transmitter and the receiver antenna (reals in
// hexadecimal, so that they come back bit for bit).
std::string project_edit_text(const SceneProject& project);
// Puts those fields of a project_edit_text back into the project of `scene`, updates the
// objects' floor visibility and moves the antennas to the restored settings (the receiver's area
// follows as after a move). A text that does not read changes nothing and returns false.
bool restore_project_edit_text(Scene& scene, const std::string& text);

struct EditState {
  std::string scene;    // the scene file's text
  std::string project;  // the project fields that edits change, as text
  // Each floor's floor-plan picture's bytes while its floor plan exists (shared between steps;
  // null without one), so that undoing a deletion can write the picture back.
  std::array<std::shared_ptr<const std::vector<unsigned char>>, 4> floorplan_pictures;

  bool operator==(const EditState& other) const {
    return scene == other.scene && project == other.project &&
           floorplan_pictures == other.floorplan_pictures;
  }
};

class EditHistory {
 public:
  static constexpr size_t kDefaultSteps = 128;

  explicit EditHistory(size_t steps = kDefaultSteps) : steps_(steps > 0 ? steps : 1) {}

  // Starts the history of a project opened in `state`; nothing to undo or redo.
  void reset(EditState state);
  // Forgets everything (the project closed).
  void clear();
  bool active() const { return active_; }

  // A command finished and left the building in `state`. A state equal to the current one
  // records nothing (the command changed nothing). Otherwise the current state becomes the
  // newest undo step (the oldest goes beyond the limit) and the redo steps are dropped.
  // Returns whether a step was recorded.
  bool commit(EditState state);

  bool can_undo() const { return active_ && !undo_.empty(); }
  bool can_redo() const { return active_ && !redo_.empty(); }
  // Steps back or forward; the state to restore, or null when there is none.
  const EditState* undo();
  const EditState* redo();

  const EditState& current() const { return current_; }
  size_t undo_steps() const { return undo_.size(); }
  size_t redo_steps() const { return redo_.size(); }

 private:
  size_t steps_;
  bool active_ = false;
  EditState current_;
  std::deque<EditState> undo_;
  std::vector<EditState> redo_;
};

}  // namespace korvane

/*
 * Creates, opens, closes and saves the project the user works on. A new project is written to disk
 * first and listed afterwards, and is taken back when the configuration cannot be saved. Opening
 * builds a Scene on the model inside the history record, so OpenProject refers to the record
 * through a plain pointer and owns only the scene. Saving goes the other way, from the view and
 * OpenProject into the record and then to the files.
 */
#include "persistence/session.h"

#include <cerrno>
#include <cstring>

#include "model/scene_file.h"
#include "model/wall.h"
#include "platform/atomic_file.h"

namespace korvane {

bool create_project(ProjectStore& store) {
  Config& config = store.config;
  store.last_error.clear();
  // Both limits are tested before anything is created. The number drawn below is used without a
  // test for -1, which relies on the file_cnt check here.
  if (config.history.size() >= kMaxProjects || config.settings.file_cnt >= kLastFileCount) {
    return false;
  }
  auto p = std::make_unique<Project>();
  p->settings() = CalcSettings::defaults(config.settings.use_inches != 0);
  const int32_t number = store.next_file_number();
  p->architecture.clear();
  append_format(p->architecture, "scene_%i.xml", number);
  p->description = unique_new_project_name(config);
  const Scene empty;
  const std::string scene = store.user_folder + p->architecture;
  if (!write_scene(scene, empty, &store.last_error)) return false;
  // Without its picture the project is still whole: the browser shows it
  // without one until the project's state is next saved.
  const std::string picture = store.user_folder + "project_add.png";
  const std::string thumbnail = store.user_folder + p->thumbnail_file();
  if (file_exists(picture) && !copy_file(picture, thumbnail)) {
    store.warnings.push_back("Warning: " + picture + " cannot be copied: " + std::strerror(errno) +
                             "\n");
  }
  config.history.insert(config.history.begin(), std::move(p));
  // The insertion at the front pushes the other entries down one, so an index of 2 must become 3
  // to name the same project. The failure path below undoes both changes together.
  ++config.settings.history_ind;
  if (!store.save()) {
    // Not listed in the saved history: the new files would only be orphans.
    config.history.erase(config.history.begin());
    --config.settings.history_ind;
    remove_file(scene);
    remove_file(thumbnail);
    return false;
  }
  return true;
}

bool open_project(ProjectStore& store, int32_t index, OpenProject& open) {
  Project* p = store.config.project(index);
  if (p == nullptr) return false;
  // The old scene goes before the model is changed: when the same entry is opened again, that
  // scene was built on this very model. The record p stays valid, as closing leaves the history
  // alone.
  close_project(open);
  p->model.architecture = store.path_of(p->architecture);
  p->model.use_inches = store.config.settings.use_inches != 0;
  open.index = index;
  open.project = p;
  open.scene = std::make_unique<Scene>(&p->model);
  // The network's further access points stand in the scene as antennas.
  open.scene->sync_access_points();
  store.config.settings.history_ind = index;

  // The stored selection must name an object of this scene (and an opening
  // of that wall).
  if (p->edited_box >= open.scene->size()) {
    // The opening is cleared along with the object, because its index counts within that one wall
    // and means nothing without it. With 5 objects, a stored index of 5 is already out of range.
    p->edited_box = kNoIndex;
    p->edited_hole = kNoIndex;
  } else if (const Wall* wall = open.scene->wall_at(p->edited_box)) {
    if (p->edited_hole >= wall->holes.size()) p->edited_hole = kNoIndex;
  }
  open.edit_mode = edit_mode_of(p->edit_mode);
  open.selected_box = p->edited_box;
  open.selected_hole = p->edited_hole;
  open.overview = open.selected_box == kNoIndex;
  open.scene->update_visibility_all();
  return true;
}

void close_project(OpenProject& open) {
  // Brings back the values of a fresh OpenProject except for edit_mode, which open_project sets
  // from the next record.
  open.scene.reset();
  open.project = nullptr;
  open.index = -1;
  open.selected_box = kNoIndex;
  open.selected_hole = kNoIndex;
  open.overview = true;
}

std::vector<std::string> save_project_state(ProjectStore& store, OpenProject& open,
                                            const ViewState& view, TextureCatalogue* textures) {
  // Each step adds its message and lets the following ones run, so a configuration that cannot be
  // saved does not keep the scene or the textures from being written.
  std::vector<std::string> messages;
  store.config.settings.fullscreen = view.fullscreen ? 1 : 0;
  if (open.is_open()) {
    Project& p = *open.project;
    p.eye = view.eye;
    p.center = view.center;
    p.edit_mode = static_cast<int32_t>(open.edit_mode);
    p.edited_box = open.selected_box;
    p.edited_hole = open.selected_hole;
  }
  if (!view.signal_shown && !store.save()) messages.push_back(store.last_error);
  if (view.scene_modified && open.is_open() && open.scene) {
    std::string error;
    const std::string path = store.path_of(open.project->architecture);
    if (path.empty() || !write_scene(path, *open.scene, &error)) messages.push_back(error);
  }
  if (textures != nullptr) {
    std::string error;
    if (!textures->save_textures(store.user_folder + "textures.xml", &error)) {
      messages.push_back(error);
    }
  }
  return messages;
}

}  // namespace korvane

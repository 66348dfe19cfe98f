/*
 * Checks a working session with projects: creating them, opening one with its scene, selection and
 * floor states, and writing its state back. The tests make a store over a temporary folder, open a
 * project from the history into an OpenProject, and judge a save by reading the files again. The
 * open scene points into the project record in the Config, so the record has to outlive it.
 * Failure paths are covered too: a save that cannot be written must leave history and files as
 * they were, or return messages.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "model/scene_file.h"
#include "model/wall.h"
#include "persistence/session.h"
#include "platform/atomic_file.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Temporary folder with a trailing slash in its path, deleted with its contents when the test or
// loop case ends.
struct UserFolder {
  std::string path;
  UserFolder() {
    char tmpl[] = "/tmp/korvane_session_XXXXXX";
    path = std::string(mkdtemp(tmpl)) + "/";
  }
  ~UserFolder() { fs::remove_all(path); }
  std::string get(const std::string& name) const {
    std::string data;
    return read_file(path + name, data) ? data : std::string("<missing>");
  }
};

// A scene file holding one wall with `holes` openings on floor `floor`.
void write_one_wall_scene(const std::string& path, int holes, int32_t floor) {
  Scene scene;
  const uint32_t w = scene.add_wall();
  Wall* wall = scene.wall_at(w);
  ASSERT_NE(wall, nullptr);
  wall->floor = floor;
  for (int i = 0; i < holes; ++i) wall->add_hole();
  // A failed assertion ends this helper, not the calling test, which would then go on without a
  // scene file.
  ASSERT_TRUE(write_scene(path, scene));
}

TEST(Session, ThreeNewProjectsInARow) {
  UserFolder dir;
  ASSERT_TRUE(atomic_write_file(dir.path + "project_add.png", "picture"));
  Config c;
  ProjectStore store(c, dir.path);
  // New projects go to the front, so the third one, with scene_3.xml and the suffix (2), ends at
  // index 0 and the first one at index 2.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(create_project(store));
  ASSERT_EQ(c.size(), 3);
  EXPECT_EQ(c.project(0)->description, "<unnamed> (2)");
  EXPECT_EQ(c.project(1)->description, "<unnamed> (1)");
  EXPECT_EQ(c.project(2)->description, "<unnamed>");
  EXPECT_EQ(c.project(0)->architecture, "scene_3.xml");
  EXPECT_EQ(c.project(2)->architecture, "scene_1.xml");
  EXPECT_EQ(c.settings.file_cnt, 3);
  EXPECT_EQ(c.settings.history_ind, 2);  // -1 became 0, then followed the first project down
  EXPECT_EQ(dir.get("scene_2.png"), "picture");
  // The scene file holds an empty scene: opening gives just the two antennas.
  OpenProject open;
  ASSERT_TRUE(open_project(store, 0, open));
  ASSERT_TRUE(open.scene->read_status().ok()) << open.scene->read_status().message;
  EXPECT_EQ(open.scene->size(), 2u);
  Config saved;
  ASSERT_TRUE(load_config(dir.path + "config.xml", saved).ok());
  EXPECT_EQ(saved.size(), 3);
}

// The names in a folder, sorted.
std::vector<std::string> listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  // The order of a directory iterator is unspecified; without sorting, two listings of the same
  // folder could differ.
  std::sort(names.begin(), names.end());
  return names;
}

// When the configuration cannot be saved, nothing the saved history lists
// loses a file and no new file is left without an entry: create, copy and
// both deletes leave the history and the folder as they were.
TEST(Session, FailedSaveLeavesHistoryAndFilesAsTheyWere) {
  struct Case {
    const char* name;
    std::function<bool(ProjectStore&)> run;
  } cases[] = {
      {"create", [](ProjectStore& s) { return create_project(s); }},
      {"copy", [](ProjectStore& s) { return copy_project(s, 0); }},
      {"delete project", [](ProjectStore& s) { return delete_project(s, 1); }},
      {"delete snapshot",
       [](ProjectStore& s) { return delete_snapshot(s, *s.config.project(0), 1); }},
  };
  for (const Case& k : cases) {
    UserFolder dir;
    Config c = test::make_config(2, 2);
    // Project 0 is open, so create (which inserts in front of it) would move this index; a failed
    // save has to leave it at 0.
    c.settings.history_ind = 0;
    ASSERT_TRUE(atomic_write_file(dir.path + "project_add.png", "picture"));
    for (const auto& p : c.history) {
      std::vector<std::string> files = {p->architecture, p->thumbnail_file()};
      for (const Snapshot& snap : p->snapshots) {
        files.push_back(snap.file_name);
        files.push_back(snap.dump_file());
      }
      for (const std::string& f : files) ASSERT_TRUE(atomic_write_file(dir.path + f, f));
    }
    // A folder in the configuration's place cannot be replaced: the save fails.
    fs::create_directory(dir.path + "config.xml");
    const std::string history = config_to_xml(c);
    // Taken after config.xml was made as a folder, so that this entry appears in both listings.
    const std::vector<std::string> files = listing(dir.path);
    ProjectStore store(c, dir.path);
    // The counter may have risen even though the operation failed. It is put back before the
    // comparison, which is about the rest of the configuration.
    const int32_t file_cnt = c.settings.file_cnt;
    EXPECT_FALSE(k.run(store)) << k.name;
    EXPECT_NE(store.last_error.find("config.xml"), std::string::npos) << k.name;
    c.settings.file_cnt = file_cnt;  // numbers handed out are merely skipped
    // EXPECT_TRUE on the comparison keeps a failure from printing both configurations in full.
    EXPECT_TRUE(config_to_xml(c) == history) << k.name;
    EXPECT_EQ(listing(dir.path), files) << k.name;
  }
}

TEST(Session, CreateLimits) {
  UserFolder dir;
  Config c;
  ProjectStore store(c, dir.path);
  for (size_t i = 0; i < kMaxProjects; ++i) ASSERT_TRUE(create_project(store)) << i;
  EXPECT_FALSE(create_project(store));
  EXPECT_EQ(c.size(), 64);
  EXPECT_EQ(c.settings.file_cnt, 64);
  // Making room below the project limit ensures that the next refusal comes from the file counter.
  // With the counter one lower, a single number is left and the project gets scene_2147483647.xml.
  c.history.pop_back();
  c.settings.file_cnt = kLastFileCount;
  EXPECT_FALSE(create_project(store));
  c.settings.file_cnt = kLastFileCount - 1;
  EXPECT_TRUE(create_project(store));
  EXPECT_EQ(c.project(0)->architecture, "scene_2147483647.xml");
}

TEST(Session, CreateUsesTheUnitDefaults) {
  UserFolder dir;
  Config c;
  c.settings.use_inches = 1;
  ProjectStore store(c, dir.path);
  ASSERT_TRUE(create_project(store));
  // The inch setting must reach the new project: its values are compared with the defaults for
  // inches, not with the plain ones.
  EXPECT_EQ(c.project(0)->settings().tx_position.x, CalcSettings::defaults(true).tx_position.x);
}

TEST(Session, OpenChecksTheStoredSelection) {
  // A stored box must be below the object count, here 3; otherwise box and opening are both
  // dropped. An opening counts only with a valid box and below its number of openings, so 2 is
  // dropped for a wall with two. The mode is reduced to a remainder of 3 that is not negative: 4
  // gives 1 (rotate), 3 gives 0 (move), and both 5 and -1 give 2 (resize).
  struct Case {
    uint32_t box, hole;
    int32_t mode;
    uint32_t expect_box, expect_hole;
    EditMode expect_mode;
  };
  // Objects: 0 transmitter, 1 receiver, 2 a wall with two openings.
  const Case cases[] = {
      {5, 0, 4, kNoIndex, kNoIndex, EditMode::kRotate},
      {3, 1, 2, kNoIndex, kNoIndex, EditMode::kResize},
      {2, 1, 0, 2, 1, EditMode::kMove},
      {2, 2, 3, 2, kNoIndex, EditMode::kMove},
      {2, kNoIndex, 1, 2, kNoIndex, EditMode::kRotate},
      {1, kNoIndex, -1, 1, kNoIndex, EditMode::kResize},
      {kNoIndex, 0, 5, kNoIndex, kNoIndex, EditMode::kResize},
  };
  for (const Case& k : cases) {
    UserFolder dir;
    write_one_wall_scene(dir.path + "scene_1.xml", 2, 0);
    Config c;
    auto p = std::make_unique<Project>();
    p->architecture = "scene_1.xml";
    p->edited_box = k.box;
    p->edited_hole = k.hole;
    p->edit_mode = k.mode;
    c.history.push_back(std::move(p));
    ProjectStore store(c, dir.path);
    OpenProject open;
    ASSERT_TRUE(open_project(store, 0, open));
    ASSERT_EQ(open.scene->size(), 3u);
    EXPECT_EQ(open.selected_box, k.expect_box) << k.box << " " << k.hole;
    EXPECT_EQ(open.selected_hole, k.expect_hole) << k.box << " " << k.hole;
    EXPECT_EQ(open.edit_mode, k.expect_mode) << k.mode;
    // The overview is shown exactly when no object is selected after the checks.
    EXPECT_EQ(open.overview, k.expect_box == kNoIndex);
    EXPECT_EQ(c.settings.history_ind, 0);
  }
}

TEST(Session, OpenAppliesFloorStatesAndTolerates) {
  UserFolder dir;
  write_one_wall_scene(dir.path + "scene_1.xml", 0, 1);
  Config c;
  auto p = std::make_unique<Project>();
  p->architecture = "scene_1.xml";
  // A 1 hides the floor at that place, counted from zero; the wall of the scene file stands on
  // floor 1.
  p->floor_state() = {0, 1, 0, 0};
  c.history.push_back(std::move(p));
  auto missing = std::make_unique<Project>();
  missing->architecture = "scene_9.xml";
  c.history.push_back(std::move(missing));
  ProjectStore store(c, dir.path);
  OpenProject open;
  // With two projects, 2 is the first index past the end. A refused call must leave the session
  // closed.
  EXPECT_FALSE(open_project(store, 2, open));
  EXPECT_FALSE(open_project(store, -1, open));
  EXPECT_FALSE(open.is_open());
  ASSERT_TRUE(open_project(store, 0, open));
  EXPECT_FALSE(open.scene->object_at(2)->visible);  // its floor is hidden
  // The scene refers to the model inside the history entry and not to a copy, so deleting that
  // entry while it is open would leave the pointer dangling.
  EXPECT_EQ(open.scene->project, &c.project(0)->model);
  // A missing scene file opens as an empty scene.
  ASSERT_TRUE(open_project(store, 1, open));
  // Opening succeeds although the file is missing; the reason is found in the read status, and the
  // scene holds just the two antennas.
  EXPECT_EQ(open.scene->read_status().status, SceneReadResult::kNotFound);
  EXPECT_EQ(open.scene->size(), 2u);
  close_project(open);
  EXPECT_FALSE(open.is_open());
  EXPECT_EQ(open.scene, nullptr);
  EXPECT_EQ(c.settings.history_ind, 1);  // left for the caller
}

TEST(Session, SaveProjectStateWritesRecordSceneAndTextures) {
  UserFolder dir;
  Config c;
  ProjectStore store(c, dir.path);
  ASSERT_TRUE(create_project(store));
  OpenProject open;
  ASSERT_TRUE(open_project(store, 0, open));
  open.scene->add_wall();
  open.edit_mode = EditMode::kResize;
  // Objects 0 and 1 are the antennas, so the wall added above has index 2.
  open.selected_box = 2;
  open.selected_hole = kNoIndex;
  TextureCatalogue textures;
  ASSERT_TRUE(textures.load_textures_from_buffer("<textures><texture id=\"0\"/></textures>").ok());
  // Changing a height after loading gives the catalogue something to write, and the value is
  // looked for in textures.xml below.
  textures.set_tex_height(0, 2.5);
  ViewState view;
  view.eye = {1, 2, 3};
  view.center = {4, 5, 6};
  view.fullscreen = true;
  view.scene_modified = true;
  // The returned list holds one message per failure, so an empty list means success.
  EXPECT_TRUE(save_project_state(store, open, view, &textures).empty());
  const Project& p = *c.project(0);
  EXPECT_EQ(p.eye.z, 3.0);
  EXPECT_EQ(p.center.x, 4.0);
  EXPECT_EQ(p.edit_mode, 2);
  EXPECT_EQ(p.edited_box, 2u);
  EXPECT_EQ(c.settings.fullscreen, 1);
  Config saved;
  ASSERT_TRUE(load_config(dir.path + "config.xml", saved).ok());
  EXPECT_EQ(config_to_xml(saved), config_to_xml(c));
  EXPECT_NE(dir.get("textures.xml").find("<tex_height> 2.5 </tex_height>"), std::string::npos);
  // The scene file now holds the wall.
  OpenProject again;
  // A second OpenProject reads the scene from disk, so the wall and the selection seen here come
  // from what was saved, not from the session still open.
  ASSERT_TRUE(open_project(store, 0, again));
  EXPECT_EQ(again.scene->size(), 3u);
  EXPECT_EQ(again.selected_box, 2u);

  // With a signal shown the configuration is left to the snapshot refresh.
  std::remove((dir.path + "config.xml").c_str());
  view.signal_shown = true;
  view.scene_modified = false;
  EXPECT_TRUE(save_project_state(store, again, view, nullptr).empty());
  EXPECT_EQ(dir.get("config.xml"), "<missing>");
}

TEST(Session, SaveProjectStateReportsFailures) {
  UserFolder dir;
  Config c;
  ProjectStore store(c, dir.path);
  ASSERT_TRUE(create_project(store));
  OpenProject open;
  ASSERT_TRUE(open_project(store, 0, open));
  // Shares the Config with the good store but points at a folder that does not exist, so the
  // project opens normally and the later writes fail.
  ProjectStore broken(c, dir.path + "missing/");
  ViewState view;
  view.scene_modified = true;
  std::vector<std::string> messages = save_project_state(broken, open, view, nullptr);
  // The failed configuration does not stop the scene from being tried, so both report, in that
  // order. No texture catalogue is passed, hence no third message.
  ASSERT_EQ(messages.size(), 2u);
  // rfind with position 0 can match only at the start, so this tests the beginning of the message
  // and leaves the text in the parentheses open.
  EXPECT_EQ(messages[0].rfind("Error! Configuration file cannot be opened: (", 0), 0u);
  EXPECT_EQ(messages[1].rfind("Error! Scene file cannot be opened: (", 0), 0u);
}

}  // namespace
}  // namespace korvane

// Saves and deletes on a real full disk (a small tmpfs of a child process): a save that finds
// no room says the disk is full and leaves the old file whole with no temporary file beside
// it; a delete still frees room.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "full_disk.h"
#include "model/scene.h"
#include "model/scene_file.h"
#include "persistence/config.h"
#include "persistence/projects.h"
#include "platform/atomic_file.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

std::string contents(const std::string& path) {
  std::string data;
  return read_file(path, data) ? data : std::string("<missing>");
}

// Names in the folder other than the expected ones (left-over temporary files).
std::string strays(const std::string& folder, std::initializer_list<std::string> expected) {
  std::string out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end())
      out += "stray file " + name + "\n";
  }
  return out;
}

std::string check(bool ok, const std::string& what) {
  return ok ? std::string() : what + "\n";
}

Config one_project(int snapshots) {
  Config c;
  auto p = std::make_unique<Project>();
  p->description = "Office";
  p->architecture = "scene_1.xml";
  for (int k = 0; k < snapshots; ++k) {
    Snapshot s;
    s.file_name = "snapshot_" + std::to_string(k + 2) + ".png";
    s.description = "Run " + std::to_string(k);
    p->snapshots.push_back(s);
  }
  c.history.push_back(std::move(p));
  c.settings.history_ind = 0;
  c.settings.file_cnt = 10;
  return c;
}

TEST(FullDisk, ASaveWithoutRoomSaysSoAndKeepsTheOldFile) {
  const auto faults = test::on_small_disk(256, [](const std::string& folder) {
    std::string f;
    const std::string config_path = folder + "/config.xml", scene_path = folder + "/scene_1.xml";
    Config config = one_project(0);
    Scene scene;
    scene.add_wall();
    f += check(save_config(config_path, config), "the first configuration save failed");
    f += check(write_scene(scene_path, scene), "the first scene save failed");
    const std::string old_config = contents(config_path), old_scene = contents(scene_path);
    f += check(test::fill_disk(folder), "the disk could not be filled");

    config.history[0]->description = std::string(20000, 'x');  // needs more room than there is
    std::string error;
    f += check(!save_config(config_path, config, &error), "the configuration saved on a full disk");
    f += check(error == "Error! Configuration file cannot be opened: (" + config_path +
                            ")\nError! The disk is full, nothing was written: (" + config_path +
                            ")\n",
               "configuration message: " + error);
    f += check(contents(config_path) == old_config, "the old configuration changed");

    scene.add_wall();
    scene.add_wall();
    for (int k = 0; k < 200; ++k) scene.add_wall();
    error.clear();
    f += check(!write_scene(scene_path, scene, &error), "the scene saved on a full disk");
    f += check(error.find("Error! Scene file cannot be opened: (" + scene_path + ")\n") == 0 &&
                   error.find("Error! The disk is full, nothing was written: (" + scene_path +
                              ")\n") != std::string::npos,
               "scene message: " + error);
    f += check(contents(scene_path) == old_scene, "the old scene changed");
    f += strays(folder, {"config.xml", "scene_1.xml", "filler"});
    return f;
  });
  if (!faults) GTEST_SKIP() << "no mount namespace with a tmpfs here";
  EXPECT_EQ(*faults, "");
}

// A full disk must not keep the user from freeing room: deleting a snapshot or a project
// removes its files first when the configuration has no room, then writes it. When even that
// leaves no room, the entry is still deleted and the warning says the configuration waits for
// the next save, which writes it once there is room.
TEST(FullDisk, DeletesFreeRoomOnAFullDisk) {
  const struct {
    const char* what;
    size_t file_bytes;  // of each snapshot file
    bool room_made;
  } cases[] = {{"large files", 48 << 10, true}, {"empty files", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto faults = test::on_small_disk(256, [&](const std::string& folder) {
      std::string f;
      Config config = one_project(2);
      ProjectStore store(config, folder + "/");
      const std::string files[] = {"scene_1.xml", "snapshot_2.png", "snapshot_2.bin",
                                   "snapshot_3.png", "snapshot_3.bin"};
      for (const std::string& name : files) {
        const size_t size = name == "scene_1.xml" ? 100 : c.file_bytes;
        f += check(atomic_write_file(folder + "/" + name, std::string(size, 's')), name);
      }
      f += check(store.save(), "the first save failed");
      const std::string before = contents(store.config_path());
      // The new configuration lacks the snapshot: it is only a little shorter, so with no
      // room at all it cannot be written without freeing some first.
      f += check(test::fill_disk(folder), "the disk could not be filled");

      f += check(delete_snapshot(store, *config.history[0], 0), "the snapshot delete failed");
      f += check(config.history[0]->snapshots.size() == 1, "the snapshot record stayed");
      f += check(
          !file_exists(folder + "/snapshot_2.png") && !file_exists(folder + "/snapshot_2.bin"),
          "the snapshot's files stayed");
      const std::string after = contents(store.config_path());
      std::string warnings;
      for (const std::string& w : store.warnings) warnings += w;
      if (c.room_made) {
        f += check(after.find("snapshot_2.png") == std::string::npos &&
                       after.find("snapshot_3.png") != std::string::npos,
                   "the saved configuration: " + after);
        f += check(warnings ==
                       "The disk was full: the deleted files were removed first to make "
                       "room\n",
                   "warnings: " + warnings);
      } else {
        f += check(after == before, "the configuration changed without room");
        f += check(warnings.find("The disk is full, nothing was written") != std::string::npos &&
                       warnings.find("it is written at the next save") != std::string::npos,
                   "warnings: " + warnings);
      }
      store.warnings.clear();

      f += check(delete_project(store, 0), "the project delete failed");
      f += check(config.history.empty(), "the project record stayed");
      for (const std::string& name : files)
        f += check(!file_exists(folder + "/" + name), name + " stayed");
      if (!c.room_made) {
        // Room again: the next save writes what memory holds.
        fs::remove(folder + "/filler");
        f += check(store.save(), "the save after freeing room failed");
      }
      f += check(contents(store.config_path()).find("Office") == std::string::npos,
                 "the project is still listed");
      f += strays(folder, {"config.xml", "filler"});
      return f;
    });
    if (!faults) GTEST_SKIP() << "no mount namespace with a tmpfs here";
    EXPECT_EQ(*faults, "");
  }
}

}  // namespace
}  // namespace korvane

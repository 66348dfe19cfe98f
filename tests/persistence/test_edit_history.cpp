/*
 * Checks the undo history and the texts it stores. An EditState holds the building as scene text
 * and the project's own edits as a second text; commit adds a state, and undo and redo return the
 * state to go back or forward to, or null at either end. The history does not touch the scene: the
 * caller applies a returned state with restore_scene_text and restore_project_edit_text. The first
 * tests use short made-up strings, the later ones real scenes, where a restored state must give
 * the same text or numbers again.
 */
#include <gtest/gtest.h>

#include <string>

#include "model/access_points.h"
#include "model/box.h"
#include "model/scene.h"
#include "model/scene_project.h"
#include "model/wall.h"
#include "persistence/edit_history.h"

namespace korvane {
namespace {

// The history tests never parse these strings, so any text will do; the third member stays null
// here.
EditState state(const std::string& scene, const std::string& project = "") {
  return EditState{scene, project, nullptr};
}

// reset sets the starting point, which is not itself a step, so undo has nothing to return yet.
// Two states count as equal only if both texts match: the third commit differs in the project text
// alone and is still a step.
TEST(EditHistory, UndoAndRedoWalkTheStepsInOrder) {
  EditHistory history;
  history.reset(state("s0"));
  EXPECT_FALSE(history.can_undo());
  EXPECT_EQ(history.undo(), nullptr);
  EXPECT_TRUE(history.commit(state("s1")));
  EXPECT_TRUE(history.commit(state("s2")));
  EXPECT_TRUE(history.commit(state("s2", "floors 1 0 0 0")));
  EXPECT_FALSE(history.commit(state("s2", "floors 1 0 0 0")));  // a command that changed nothing

  // undo returns the state being entered, not the one being left. The first call therefore gives
  // scene s2 with an empty project text, and three commits allow exactly three undos, ending at
  // s0.
  EXPECT_EQ(history.undo()->project, "");
  EXPECT_EQ(history.undo()->scene, "s1");
  EXPECT_EQ(history.undo()->scene, "s0");
  EXPECT_EQ(history.undo(), nullptr);
  EXPECT_EQ(history.redo()->scene, "s1");
  EXPECT_EQ(history.redo()->scene, "s2");
  EXPECT_EQ(history.redo()->project, "floors 1 0 0 0");
  EXPECT_EQ(history.redo(), nullptr);
}

// After the undo the current state is b, and committing d there discards c. Undo then leads
// through b to a, with no trace of the dropped branch.
TEST(EditHistory, ANewCommandAfterUndoDropsTheRedoSteps) {
  EditHistory history;
  history.reset(state("a"));
  history.commit(state("b"));
  history.commit(state("c"));
  history.undo();
  EXPECT_TRUE(history.can_redo());
  history.commit(state("d"));
  EXPECT_FALSE(history.can_redo());
  EXPECT_EQ(history.undo()->scene, "b");
  EXPECT_EQ(history.undo()->scene, "a");
}

// With a limit of 100, the 150 commits after "0" push out the oldest states. From the current
// "150", a hundred undos end at "50", so the limit counts steps back and not the current state.
TEST(EditHistory, KeepsTheNewestStepsUpToItsLimitAndNothingWhenClosed) {
  EditHistory history(100);
  history.reset(state("0"));
  for (int i = 1; i <= 150; ++i) history.commit(state(std::to_string(i)));
  int undone = 0;
  std::string oldest;
  while (const EditState* s = history.undo()) {
    oldest = s->scene;
    ++undone;
  }
  EXPECT_EQ(undone, 100);
  EXPECT_EQ(oldest, "50");

  // Clearing closes the history as well as emptying it: active() turns false and commit refuses
  // even a new state.
  history.clear();
  EXPECT_FALSE(history.active());
  EXPECT_FALSE(history.commit(state("x")));
  EXPECT_EQ(history.redo(), nullptr);
}

// The path names no existing file, so the scene starts with its two antennas alone, and its text
// serves as the empty building.
TEST(EditHistory, SceneTextRoundTripIsByteIdentical) {
  SceneProject project;
  project.architecture = "/nonexistent/korvane/scene_1.xml";
  Scene scene(&project);
  ASSERT_EQ(scene.size(), 2u);
  std::string empty;
  ASSERT_TRUE(scene_text(scene, empty));

  const uint32_t a = scene.add_wall();
  scene.resize_object(a, 1.5, 0, 0.25, false);
  scene.rotate_object(a, 0.3, 2);
  scene.move_object(a, 1, 2, 0);
  scene.wall_at(a)->add_hole();
  scene.wall_at(a)->tessellate();
  scene.add_floorplan();
  std::string edited;
  ASSERT_TRUE(scene_text(scene, edited));
  // Guards the rest of the test: if the edits did not reach the text, restoring it would prove
  // nothing.
  ASSERT_NE(edited, empty);

  // Back to the empty building: only the antennas stay.
  ASSERT_TRUE(restore_scene_text(scene, empty).ok());
  EXPECT_EQ(scene.size(), 2u);
  EXPECT_EQ(scene.floorplan, nullptr);
  // And forward again: the same bytes as before.
  ASSERT_TRUE(restore_scene_text(scene, edited).ok());
  // Two antennas, the wall and the floorplan make four, so restoring replaces the building instead
  // of adding to it.
  EXPECT_EQ(scene.size(), 4u);
  EXPECT_NE(scene.floorplan, nullptr);
  std::string again;
  ASSERT_TRUE(scene_text(scene, again));
  EXPECT_EQ(again, edited);
}

// A failed scene restore does not bring the previous building back: the wall added before is gone
// and two antennas remain. A caller that wants the old building has to restore its text again.
TEST(EditHistory, MalformedTextLeavesTheAntennasAndSaysWhy) {
  SceneProject project;
  project.architecture = "/nonexistent/korvane/scene_1.xml";
  Scene scene(&project);
  scene.add_wall();
  const SceneReadResult result = restore_scene_text(scene, "<architecture><wall>");
  EXPECT_FALSE(result.ok());
  EXPECT_FALSE(result.message.empty());
  EXPECT_EQ(scene.size(), 2u);
}

TEST(EditHistory, AntennaMovesAreStepsThatComeBackBitForBit) {
  SceneProject project;
  project.architecture = "/nonexistent/korvane/scene_1.xml";
  Scene scene(&project);
  const uint32_t upper = scene.add_wall();
  scene.wall_at(upper)->floor = 1;
  // The rx area over the building, as the settings dialog places it.
  Vector3d lo, hi;
  // The area is placed before the first state is taken, so that the receiver's move has an area to
  // carry along.
  scene.solid_bounds(&lo, &hi);
  project.settings.place_rx_area(lo.x, lo.y, hi.x, hi.y);
  std::string building;
  ASSERT_TRUE(scene_text(scene, building));
  const CalcSettings before = project.settings;
  EditHistory history;
  history.reset({building, project_edit_text(project), nullptr});

  // Moves whose results are not short decimals, a turn, and the upper floor switched off.
  scene.move_object(0, 0.1, -1.0 / 3, 0.7);
  scene.rotate_object(0, 0.3, 2);
  scene.move_object(1, 1.0 / 7, 0.2, 0.35);
  project.floor_state[1] = 1;
  std::string moved_building;
  ASSERT_TRUE(scene_text(scene, moved_building));
  EXPECT_EQ(moved_building, building) << "the antennas are not in the scene file";
  const CalcSettings moved = project.settings;
  ASSERT_NE(moved.rx_area_min.z, before.rx_area_min.z) << "the rx area followed the receiver";
  // The building text is unchanged, so this commit counts as a step through the project text
  // alone.
  ASSERT_TRUE(history.commit({moved_building, project_edit_text(project), nullptr}));

  // Reads project and scene by reference, so each call sees the state at that moment. It compares
  // the settings and the antenna objects, because a restore has to bring both back in agreement.
  auto expect_settings = [&](const CalcSettings& want, const char* what) {
    const CalcSettings& got = project.settings;
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(got.tx_position[i], want.tx_position[i]) << what;
      EXPECT_EQ(got.tx_orientation[i], want.tx_orientation[i]) << what;
      EXPECT_EQ(got.rx_position[i], want.rx_position[i]) << what;
      EXPECT_EQ(got.rx_orientation[i], want.rx_orientation[i]) << what;
      EXPECT_EQ(scene.object_at(0)->translation[i], want.tx_position[i]) << what;
      EXPECT_EQ(scene.object_at(1)->rotation[i], want.rx_orientation[i]) << what;
    }
    EXPECT_EQ(got.rx_area_min.z, want.rx_area_min.z) << what;
    EXPECT_EQ(got.num, want.num) << what;
  };
  const EditState* undone = history.undo();
  ASSERT_NE(undone, nullptr);
  ASSERT_TRUE(restore_project_edit_text(scene, undone->project));
  expect_settings(before, "undone");
  EXPECT_TRUE(scene.object_at(upper)->visible);
  const EditState* redone = history.redo();
  ASSERT_NE(redone, nullptr);
  ASSERT_TRUE(restore_project_edit_text(scene, redone->project));
  expect_settings(moved, "redone");
  EXPECT_FALSE(scene.object_at(upper)->visible) << "the floor switch came back with it";
  EXPECT_EQ(project_edit_text(project), redone->project);

  // A text that does not read changes nothing.
  EXPECT_FALSE(restore_project_edit_text(scene, "floors 0 0 0 0\ntx 1 2"));
  expect_settings(moved, "after a broken text");
}

// The network's further access points are steps of the history too: added, moved through their
// antennas, renamed with awkward names and turned off, they come back bit for bit, and the
// antennas of the scene follow the restored list (objects 2 onwards, the building after them).
TEST(EditHistory, AccessPointsComeBackWithTheirAntennas) {
  SceneProject project;
  project.architecture = "/nonexistent/korvane/scene_1.xml";
  Scene scene(&project);
  const uint32_t wall = scene.add_wall();
  // The wall's index is 2 only while there are no further access points; after the sync below, the
  // two new antennas take 2 and 3 and the wall moves to 4. Indices kept across a sync go stale.
  ASSERT_EQ(wall, 2u);
  const std::string one_ap = project_edit_text(project);
  EXPECT_EQ(one_ap.find("ap "), std::string::npos) << "a one-AP project's text is as before";

  AccessPoint a;
  a.name = "east: hall\nwing 2";  // a colon, a space and a newline in the name
  a.position = {1.0 / 3, 2.5, 2.6};
  a.power_dbm = 17.25;
  a.channel = {Band::k5GHz, 36, 80};
  AccessPoint b = a;
  b.name = "";
  b.enabled = false;
  b.isotropic = 1;
  project.network.others = {a, b};
  project.network.first_name = "lobby";
  project.network.requirements.sinr_db = 20;
  ASSERT_EQ(scene.sync_access_points(), 2u);
  ASSERT_EQ(scene.object_at(2)->kind, ObjectKind::kAccessPoint);
  ASSERT_EQ(scene.object_at(4)->kind, ObjectKind::kWall) << "the building follows the antennas";
  // A move of the second antenna is written back into its entry.
  scene.move_object(3, 0.1, 0, -1.0 / 7);
  // Object 3 belongs to others[1], because the further access points start at object 2.
  EXPECT_EQ(project.network.others[1].position.x, a.position.x + 0.1);
  const Network moved = project.network;
  const std::string text = project_edit_text(project);

  // Clearing the network by hand leaves the scene's antennas in place, so the restore below has to
  // bring the scene into line itself.
  project.network = Network{};
  ASSERT_TRUE(restore_project_edit_text(scene, one_ap));
  EXPECT_EQ(scene.access_point_count(), 0u);
  EXPECT_EQ(scene.object_at(2)->kind, ObjectKind::kWall);
  ASSERT_TRUE(restore_project_edit_text(scene, text));
  EXPECT_EQ(project.network, moved);
  ASSERT_EQ(scene.access_point_count(), 2u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(scene.object_at(3)->translation[i], moved.others[1].position[i]) << i;
  EXPECT_EQ(project_edit_text(project), text);

  // Cut or damaged network lines change nothing.
  for (const std::string& broken :
       {text.substr(0, text.find("requirements")), text.substr(0, text.find("hall")),
        text.substr(0, text.find("ap ") + 10), text + "ap 1 2 3\n"}) {
    EXPECT_FALSE(restore_project_edit_text(scene, broken)) << broken;
    EXPECT_EQ(project.network, moved);
  }
}

}  // namespace
}  // namespace korvane

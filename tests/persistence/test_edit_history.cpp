#include <gtest/gtest.h>

#include <string>

#include "model/scene.h"
#include "model/scene_project.h"
#include "model/wall.h"
#include "persistence/edit_history.h"

namespace korvane {
namespace {

EditState state(const std::string& scene, const std::string& project = "") {
  return EditState{scene, project, nullptr};
}

TEST(EditHistory, UndoAndRedoWalkTheStepsInOrder) {
  EditHistory history;
  history.reset(state("s0"));
  EXPECT_FALSE(history.can_undo());
  EXPECT_EQ(history.undo(), nullptr);
  EXPECT_TRUE(history.commit(state("s1")));
  EXPECT_TRUE(history.commit(state("s2")));
  EXPECT_TRUE(history.commit(state("s2", "floors 1 0 0 0")));
  EXPECT_FALSE(history.commit(state("s2", "floors 1 0 0 0")));  // a command that changed nothing

  EXPECT_EQ(history.undo()->project, "");
  EXPECT_EQ(history.undo()->scene, "s1");
  EXPECT_EQ(history.undo()->scene, "s0");
  EXPECT_EQ(history.undo(), nullptr);
  EXPECT_EQ(history.redo()->scene, "s1");
  EXPECT_EQ(history.redo()->scene, "s2");
  EXPECT_EQ(history.redo()->project, "floors 1 0 0 0");
  EXPECT_EQ(history.redo(), nullptr);
}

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

  history.clear();
  EXPECT_FALSE(history.active());
  EXPECT_FALSE(history.commit(state("x")));
  EXPECT_EQ(history.redo(), nullptr);
}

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
  ASSERT_NE(edited, empty);

  // Back to the empty building: only the antennas stay.
  ASSERT_TRUE(restore_scene_text(scene, empty).ok());
  EXPECT_EQ(scene.size(), 2u);
  EXPECT_EQ(scene.floorplan, nullptr);
  // And forward again: the same bytes as before.
  ASSERT_TRUE(restore_scene_text(scene, edited).ok());
  EXPECT_EQ(scene.size(), 4u);
  EXPECT_NE(scene.floorplan, nullptr);
  std::string again;
  ASSERT_TRUE(scene_text(scene, again));
  EXPECT_EQ(again, edited);
}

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

}  // namespace
}  // namespace korvane

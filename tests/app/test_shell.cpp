// The shell's rules without a window: the command line, the title, the
// window fade, the selection and the toolbar buttons each state shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "app/editing.h"
#include "app/shell.h"
#include "model/floorplan.h"
#include "model/scene.h"
#include "model/wall.h"

namespace korvane::app {
namespace {

// Checks the shell's logic by setting its state directly and reading back plain fields. The first
// three tests need no building: they cover argument parsing, the title's byte limit and the timing
// of the screen fade. The others share a fixture that loads the sample building, picks a wall and
// a slab from it, adds a floor plan and builds the toolbar. They then drive that one Shell through
// set_ui_state, select, floor_toggle and zoom_to_fit, and compare the selection, edit mode, icons
// and hidden flags. Later steps in a test build on the state the earlier ones left, so their order
// matters.
std::string run_parse(std::vector<const char*> args, CommandLine& out) {
  // The parser expects a program name in argv[0], so an empty list arrives as a count of 1 and
  // "-rtx addr" as 3.
  args.insert(args.begin(), "korvane");
  std::FILE* err = std::tmpfile();
  out = parse_command_line(static_cast<int>(args.size()), args.data(), err);
  // The parser leaves the stream at the end of what it wrote. C also requires a repositioning call
  // between writing a stream and reading it.
  std::rewind(err);
  std::string text;
  // c stays an int so that a 0xff byte is not mistaken for EOF.
  for (int c = std::fgetc(err); c != EOF; c = std::fgetc(err)) text += static_cast<char>(c);
  std::fclose(err);
  return text;
}

TEST(CommandLine, AcceptsNothingOrTheServerOptionAndRefusesEverythingElse) {
  const std::string usage = kUsageText;
  struct Case {
    std::vector<const char*> args;
    bool ok;
    std::string address;
    std::string err;
  };
  // The count is judged apart from the option name: "-RTX" with one address has a valid count and
  // gets the usage alone, while a wrong count puts its own line before the usage.
  const Case cases[] = {
      {{}, true, kDefaultRtxServer, ""},
      {{"-rtx", "10.0.0.5"}, true, "10.0.0.5", ""},
      {{"-rtx", "rtx.example.org"}, true, "rtx.example.org", ""},
      {{"-RTX", "10.0.0.5"}, false, "", usage},
      {{"-rtx"}, false, "", "Invalid number of arguments.\n" + usage},
      {{"-rtx", "a", "b"}, false, "", "Invalid number of arguments.\n" + usage},
  };
  for (const Case& c : cases) {
    CommandLine parsed;
    EXPECT_EQ(run_parse(c.args, parsed), c.err);
    EXPECT_EQ(parsed.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(parsed.rtx_server_address, c.address);
    }
  }
}

TEST(WindowTitle, NamesTheOpenProjectAndIsCutAtACharacterBoundary) {
  EXPECT_EQ(window_title(nullptr), "Korvane");
  Project p;
  p.description = "Büro 3 – Süd";
  EXPECT_EQ(window_title(&p), "Korvane - Büro 3 – Süd");
  // 10 bytes of prefix, then two-byte characters: byte 127 would split one.
  p.description.clear();
  // The description is 200 bytes long. With the 10-byte prefix, 58 whole characters end at byte
  // 126 and a 59th would need 128, so the title stops at 126.
  for (int i = 0; i < 100; ++i) p.description += "ü";
  const std::string title = window_title(&p);
  EXPECT_EQ(title.size(), 126u);
  // Twelve bytes are the prefix plus one complete two-byte character.
  EXPECT_EQ(title.substr(0, 12), "Korvane - ü");
}

TEST(ScreenFade, RunsOver400MsAndKeepsTheAnimationCountBalanced) {
  render::AnimationCount animations;
  ui::ScreenFade fade;
  fade.arm(true);
  // The clock starts at the first advance after arm, not at arm itself: 1000 gives alpha 0, and
  // 1200 is 200 of 400 ms, so 0.5.
  EXPECT_TRUE(fade.advance(1000, animations));
  EXPECT_EQ(animations.count(), 1);
  EXPECT_FLOAT_EQ(fade.alpha, 0.0f);
  fade.advance(1200, animations);
  EXPECT_FLOAT_EQ(fade.alpha, 0.5f);
  // A new fade armed while this one runs takes over its count.
  fade.arm(false);
  // The new fade starts at its own beginning, fully black, rather than at the 0.5 the old one had
  // reached. Its clock runs from 1300, so 1400 gives 1 - 100/400 = 0.75.
  fade.advance(1300, animations);
  EXPECT_EQ(animations.count(), 1);
  EXPECT_FLOAT_EQ(fade.alpha, 1.0f);
  fade.advance(1400, animations);
  EXPECT_FLOAT_EQ(fade.alpha, 0.75f);
  EXPECT_FALSE(fade.advance(1701, animations));  // finished towards clear: nothing drawn
  EXPECT_EQ(animations.count(), 0);
  EXPECT_FLOAT_EQ(fade.alpha, 0.0f);
  fade.arm(true);
  fade.advance(2000, animations);
  EXPECT_TRUE(fade.advance(2401, animations));  // finished towards black: stays black
  EXPECT_FLOAT_EQ(fade.alpha, 1.0f);
  EXPECT_EQ(animations.count(), 0);
}

// A shell with the toolbar and the sample building open, no window.
struct ShellTest : ::testing::Test {
  Shell s;
  SceneProject project;
  // kNoIndex doubles as "not found yet" while SetUp searches.
  uint32_t wall = kNoIndex;  // a plain wall
  uint32_t slab = kNoIndex;  // a ground slab
  uint32_t floorplan = kNoIndex;

  void SetUp() override {
    project.architecture =
        std::string(KORVANE_SOURCE_DIR) + "/resources/defaults/sample_office.xml";
    s.open.scene = std::make_unique<Scene>(&project);
    ASSERT_TRUE(s.open.scene->read_status().ok()) << s.open.scene->read_status().message;
    // Takes the first wall of each kind. Entries that are not walls come back as null and are
    // skipped.
    for (uint32_t i = 0; i < s.open.scene->size(); ++i) {
      const Wall* w = s.open.scene->wall_at(i);
      if (w == nullptr) continue;
      if (w->separating_floors != 0 && slab == kNoIndex) slab = i;
      if (w->separating_floors == 0 && wall == kNoIndex) wall = i;
    }
    // A failed search must stop here: selecting kNoIndex means clicking empty space, and the tests
    // would then check the wrong thing.
    ASSERT_NE(wall, kNoIndex);
    ASSERT_NE(slab, kNoIndex);
    floorplan = s.open.scene->add_floorplan();
    // The tests that count clicks rely on this starting mode.
    s.open.edit_mode = EditMode::kMove;
    // Needed before shown(), which dereferences the toolbar.
    build_toolbar(s);
  }
  bool shown(int id) { return !s.toolbar->button(id)->hidden; }
};

TEST_F(ShellTest, EachStateShowsItsButtons) {
  const ToolbarIds& i = s.ids;
  struct Case {
    UiState state;
    std::vector<int> shown, hidden;
  };
  // Buttons missing from both lists of a row are not checked, such as zoom in kSettings.
  const std::vector<Case> cases = {
      {UiState::kEditing,
       {i.projects, i.units, i.materials, i.signals, i.tips, i.floorplan, i.add, i.floor1, i.floor4,
        i.view_3d, i.view_side, i.view_top, i.zoom},
       {i.power, i.min_minus, i.min_label, i.max_plus, i.contours, i.info, i.swap, i.trash,
        i.floor_set, i.texture, i.report}},
      {UiState::kMaterials,
       {i.tips, i.view_3d, i.zoom},
       {i.power, i.projects, i.units, i.materials, i.signals, i.trash, i.floor_set, i.add,
        i.floorplan, i.texture, i.min_minus, i.swap, i.report}},
      {UiState::kSignals,
       {i.power, i.tips, i.projects, i.units, i.materials, i.signals},
       {i.trash, i.floor_set, i.add, i.floorplan, i.texture, i.min_minus, i.info, i.swap,
        i.report}},
      {UiState::kSettings,
       {i.tips, i.projects, i.units, i.materials, i.signals},
       {i.power, i.trash, i.add, i.floorplan, i.min_minus, i.swap, i.report}},
      {UiState::kNoProject,
       {i.tips, i.projects, i.units},
       {i.materials, i.signals, i.power, i.zoom, i.view_3d, i.view_side, i.view_top, i.floor1,
        i.floor4, i.floorplan, i.add, i.trash, i.report}},
  };
  // All states run on the same shell, so each row also checks that the buttons of the state before
  // it were put away.
  for (const Case& c : cases) {
    set_ui_state(s, c.state);
    EXPECT_EQ(s.ui_state, c.state);
    for (int id : c.shown)
      EXPECT_TRUE(shown(id)) << "state " << static_cast<int>(c.state) << " button " << id;
    for (int id : c.hidden)
      EXPECT_FALSE(shown(id)) << "state " << static_cast<int>(c.state) << " button " << id;
  }
}

TEST_F(ShellTest, SignalStateShowsThePaletteButtonsAndSwapOnlyForTwoDifferentSnapshots) {
  // Without this flag the signals state keeps the palette buttons hidden, as the test above
  // expects.
  s.signal.shown = true;
  struct Case {
    int shown_cell, previous_cell;
    bool swap;
  };
  for (const Case c :
       {Case{1, 2, true}, Case{2, 2, false}, Case{0, 2, false}, Case{3, -1, false}}) {
    s.signal.shown_cell = c.shown_cell;
    s.signal.previous_cell = c.previous_cell;
    // The state is the same on each pass, so setting it again has to recompute the buttons from
    // the new cells.
    set_ui_state(s, UiState::kSignals);
    EXPECT_TRUE(shown(s.ids.min_minus));
    EXPECT_TRUE(shown(s.ids.max_label));
    EXPECT_TRUE(shown(s.ids.info));
    EXPECT_EQ(shown(s.ids.swap), c.swap) << c.shown_cell << " " << c.previous_cell;
    // The report of the shown snapshot.
    EXPECT_EQ(shown(s.ids.report), c.shown_cell >= 1) << c.shown_cell;
  }
}

TEST_F(ShellTest, LeavingEditingClearsTheSelectionAndHidesTheFloorPlanUntilTheReturn) {
  set_ui_state(s, UiState::kEditing);
  // The opening comes before the object in the arguments; kNoIndex as the opening selects the wall
  // itself.
  select(s, kNoIndex, wall);
  // Makes sure there is a selection to lose, or the check after the state change would prove
  // nothing.
  ASSERT_EQ(s.selected_object(), wall);
  ASSERT_TRUE(s.open.scene->floorplan->visible);
  set_ui_state(s, UiState::kMaterials);
  EXPECT_EQ(s.selected_object(), kNoIndex);
  EXPECT_FALSE(s.open.scene->floorplan->visible);
  EXPECT_TRUE(s.edit.visuals_faded);
  set_ui_state(s, UiState::kEditing);
  EXPECT_TRUE(s.open.scene->floorplan->visible);
  EXPECT_FALSE(s.edit.visuals_faded);
}

TEST_F(ShellTest, SelectionFollowsClicksAndCyclesTheEditMode) {
  set_ui_state(s, UiState::kEditing);
  select(s, kNoIndex, wall);
  EXPECT_EQ(s.selected_object(), wall);
  EXPECT_FALSE(s.open.overview);
  EXPECT_EQ(s.edit_mode(), EditMode::kMove);
  EXPECT_TRUE(shown(s.ids.trash));
  EXPECT_TRUE(shown(s.ids.floor_set));
  EXPECT_FALSE(shown(s.ids.texture));
  EXPECT_TRUE(s.edit.gizmo_shown);
  // Selecting the same object again advances the mode: move, rotate, resize, then move.
  select(s, kNoIndex, wall);
  EXPECT_EQ(s.edit_mode(), EditMode::kRotate);
  EXPECT_EQ(s.edit.rotate_gizmo, 1);
  select(s, kNoIndex, wall);
  EXPECT_EQ(s.edit_mode(), EditMode::kResize);
  select(s, kNoIndex, wall);
  EXPECT_EQ(s.edit_mode(), EditMode::kMove);

  // Another opening of the same wall keeps the mode.
  select(s, 0, wall);
  EXPECT_EQ(s.edit_mode(), EditMode::kMove);
  // 0 is a real opening, distinct from kNoIndex.
  EXPECT_EQ(s.selected_opening(), 0u);

  // A slab shows the texture button; the floor plan only delete.
  select(s, kNoIndex, slab);
  EXPECT_TRUE(shown(s.ids.texture));
  EXPECT_EQ(s.selected_opening(), kNoIndex);
  select(s, kNoIndex, floorplan);
  EXPECT_TRUE(shown(s.ids.trash));
  EXPECT_FALSE(shown(s.ids.floor_set));
  EXPECT_FALSE(shown(s.ids.texture));

  // The transmitter (index 0) is never resized: a third click goes back to move.
  select(s, kNoIndex, 0);
  // The first click only selects, leaving the mode at move; this second one moves on to rotate.
  select(s, kNoIndex, 0);
  EXPECT_EQ(s.edit_mode(), EditMode::kRotate);
  select(s, kNoIndex, 0);
  EXPECT_EQ(s.edit_mode(), EditMode::kMove);
  EXPECT_FALSE(shown(s.ids.trash));

  // The receiver (index 1) in resize mode has no gizmo.
  select(s, kNoIndex, 1);
  select(s, kNoIndex, 1);
  select(s, kNoIndex, 1);
  EXPECT_EQ(s.edit_mode(), EditMode::kResize);
  EXPECT_FALSE(s.edit.gizmo_shown);

  // Empty space clears the selection and sets the overview (zoom-out icon).
  select(s, kNoIndex, kNoIndex);
  EXPECT_EQ(s.selected_object(), kNoIndex);
  EXPECT_EQ(s.selected_opening(), kNoIndex);
  EXPECT_TRUE(s.open.overview);
  EXPECT_EQ(s.toolbar->button(s.ids.zoom)->icon, kIconZoomOut);
  EXPECT_FALSE(s.edit.gizmo_shown);
}

TEST_F(ShellTest, FloorSwitchesWorkInEveryStateWithAProjectButNotDuringARun) {
  Project record;
  s.open.project = &record;
  install_editing(s);
  for (UiState state :
       {UiState::kEditing, UiState::kMaterials, UiState::kSignals, UiState::kSettings}) {
    set_ui_state(s, state);
    // 0 means shown and 1 hidden. Floors count from 0 here but from 1 in the button names, so
    // index 1 belongs to floor2.
    record.floor_state() = {0, 0, 0, 0};
    floor_toggle(s, 1);
    EXPECT_EQ(record.floor_state()[1], 1) << "state " << static_cast<int>(state);
    EXPECT_EQ(s.toolbar->button(s.ids.floor2)->icon, kIconFloor2Hidden)
        << "state " << static_cast<int>(state);
    floor_toggle(s, 1);
    EXPECT_EQ(record.floor_state()[1], 0) << "state " << static_cast<int>(state);
  }
  // The shell is still in kSettings, where the loop has just seen the switch work, so only this
  // flag can block the toggle.
  s.signal.calculation_running = true;
  floor_toggle(s, 0);
  EXPECT_EQ(record.floor_state()[0], 0) << "the building is not changed while a run reads it";
  s.signal.calculation_running = false;
  // The shell belongs to the fixture and outlives the local record, so editing is removed and the
  // pointer cleared before the record goes away.
  remove_editing(s);
  s.open.project = nullptr;
}

TEST_F(ShellTest, ZoomToASelectionFlipsBetweenObjectAndOverview) {
  set_ui_state(s, UiState::kEditing);
  select(s, kNoIndex, wall);
  EXPECT_EQ(s.toolbar->button(s.ids.zoom)->icon, kIconZoomIn);
  zoom_to_fit(s);
  EXPECT_TRUE(s.camera.flying());
  EXPECT_TRUE(s.open.overview);
  EXPECT_EQ(s.toolbar->button(s.ids.zoom)->icon, kIconZoomOut);
  // Called with no camera step in between, so the overview flag decides the direction, not where
  // the camera has got to.
  zoom_to_fit(s);
  EXPECT_FALSE(s.open.overview);
  EXPECT_EQ(s.toolbar->button(s.ids.zoom)->icon, kIconZoomIn);
}

}  // namespace
}  // namespace korvane::app

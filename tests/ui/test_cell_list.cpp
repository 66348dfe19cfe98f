/*
 * Checks the geometry and state of a vertical list of cells: scrolling, hit testing, the
 * highlighted index, glides, edge scrolling and renaming in place. A test first gives the list a
 * cell count and a window height with reset(); scrolls and edits then change the state that the
 * queries read. The offset grows towards the end, rows passed to cell_at() count from the top, and
 * cell_y() counts from the bottom. An insert or remove changes the slots at once and leaves a
 * displacement that repeated tick() calls bring to zero.
 */
#include <gtest/gtest.h>

#include "ui/cell_list.h"

#include <string>

namespace korvane::ui {
namespace {

TEST(CellList, NoScrollWhenTheCellsFit) {
  CellList list;
  list.reset(4, 800);  // 4 x 152 = 608 < 800
  list.scroll_by(-100);
  EXPECT_EQ(list.offset(), 0);
  list.scroll_to(500);
  EXPECT_EQ(list.offset(), 0);
}

TEST(CellList, ScrollStaysWithinTheContent) {
  CellList list;
  list.reset(10, 800);  // content 1520
  list.scroll_by(-20);  // a wheel notch towards the end
  EXPECT_EQ(list.offset(), 20);
  list.scroll_to(100000);
  EXPECT_EQ(list.offset(), 720);
  // The limit is content minus height, 1520 - 1400 = 120, and it is applied during the resize, so
  // the old offset of 720 does not survive until the next scroll.
  list.set_height(1400);  // a taller window pulls the offset back
  EXPECT_EQ(list.offset(), 120);
  list.scroll_by(1000);
  EXPECT_EQ(list.offset(), 0);
}

TEST(CellList, CellsArePlacedAndFoundByTheirSlots) {
  CellList list;
  list.reset(10, 800);
  list.scroll_to(40);
  // Cell 2's slot starts at row 2 * 152 - 40 = 264 from the top; its body 22 below.
  EXPECT_EQ(list.cell_at(263), 1);
  // Row 264 is the first where (264 + 40) / 152 reaches 2. It lies in the gap above the body, so
  // the gap belongs to the cell below it.
  EXPECT_EQ(list.cell_at(264), 2);
  EXPECT_EQ(list.cell_y(2), 800 - (264 + kCellGap + kCellHeight));
  EXPECT_EQ(list.cell_at(10 * kCellPitch - 40), -1) << "below the last cell";
  EXPECT_EQ(list.first_visible(), 0);
  // Row 799 falls in cell (799 + 40) / 152 = 5, so the visible range reaches one cell past the
  // bottom edge.
  EXPECT_EQ(list.last_visible(), 6);
}

TEST(CellList, PickerCellsHaveTheirOwnPitchAndNoNewCell) {
  CellList list(142, false);  // material cells: 142 high, pitch 164
  list.reset(8, 800);         // content 1312
  list.scroll_to(100);
  EXPECT_EQ(list.cell_at(63), 0) << "the first cell is an item";
  EXPECT_EQ(list.cell_at(64), 1);
  EXPECT_EQ(list.cell_y(1), 800 + 100 - 164 - kCellGap - 142);
  EXPECT_EQ(list.max_offset(), 8 * 164 - 800);
  EXPECT_EQ(list.last_visible(), 6);

  list.reset(0, 800);  // an empty catalogue: no cell at all
  EXPECT_EQ(list.cells(), 0);
  EXPECT_EQ(list.cell_at(10), -1);
  // With first greater than last, a loop from first to last runs zero times on an empty list.
  EXPECT_GT(list.first_visible(), list.last_visible());
}

struct Edit {
  const char* name;
  int current;
  bool insert;  // else remove
  int index;
  int expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Edit;
// without it a failure would print the raw bytes of the parameter.
void PrintTo(const Edit& e, std::ostream* os) {
  *os << e.name;
}

class HighlightFollowsItsItem : public testing::TestWithParam<Edit> {};

TEST_P(HighlightFollowsItsItem, AfterInsertOrRemove) {
  CellList list;
  list.reset(6, 800);
  list.set_current(GetParam().current);
  if (GetParam().insert)
    list.insert(GetParam().index);
  else
    list.remove(GetParam().index);
  // An insert at or above the highlight pushes it from 3 to 4, and a removal above pulls it from 3
  // to 2. Removing the highlighted item itself gives -1, so the neighbour that takes over its slot
  // does not inherit the highlight.
  EXPECT_EQ(list.current(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, HighlightFollowsItsItem,
    testing::Values(Edit{"delete_current", 3, false, 3, -1}, Edit{"delete_above", 3, false, 1, 2},
                    Edit{"delete_below", 3, false, 5, 3}, Edit{"insert_above", 3, true, 1, 4},
                    Edit{"insert_at", 3, true, 3, 4}, Edit{"insert_below", 3, true, 4, 3},
                    Edit{"none_current", -1, true, 1, -1}),
    [](const testing::TestParamInfo<Edit>& info) { return std::string(info.param.name); });

TEST(CellList, ReorderNeverPassesTheNewCell) {
  CellList list;
  list.reset(5, 800);
  list.set_current(3);
  int to = 0;  // dropped on the "new" cell
  // move() takes the target by reference and writes back the slot really used, here 1 instead of
  // 0, because slot 0 is reserved in this kind of list.
  ASSERT_TRUE(list.move(3, to));
  EXPECT_EQ(to, 1);
  EXPECT_EQ(list.current(), 1);
  to = 1;
  EXPECT_FALSE(list.move(1, to)) << "already first";
  list.set_current(2);
  to = 4;
  ASSERT_TRUE(list.move(1, to));
  EXPECT_EQ(list.current(), 1) << "the item below moved up";
}

// Runs the animation to its end; the number of ticks it took.
int run_animation(CellList& list) {
  // The cap of 100 makes an animation that never settles fail the count instead of hanging the
  // test.
  int ticks = 0;
  while (list.tick() && ticks < 100) ++ticks;
  // The tick that ends the animation returns false and is not counted in the loop, hence the + 1:
  // ten ticks give nine true results.
  return ticks + 1;
}

TEST(CellListAnimation, InsertAndRemoveGlideTheFollowingCellsHome) {
  CellList list;
  list.reset(5, 800);
  list.insert(2);
  EXPECT_EQ(list.displacement(1), 0);
  EXPECT_EQ(list.displacement(2), 0) << "the new cell appears in its slot";
  EXPECT_EQ(list.displacement(3), kCellPitch) << "the cells after it come from one slot higher";
  EXPECT_EQ(list.steps_left(5), kShiftSteps);
  EXPECT_EQ(list.drawn_y(3), list.cell_y(3) + kCellPitch);
  // First tick: dy - dy / 10 (integer division).
  list.tick();
  EXPECT_EQ(list.displacement(3), kCellPitch - kCellPitch / kShiftSteps);
  // One of the steps was already spent by the tick above.
  EXPECT_EQ(run_animation(list), kShiftSteps - 1);
  for (int i = 0; i < list.cells(); ++i) EXPECT_EQ(list.displacement(i), 0) << i;
  EXPECT_FALSE(list.animating());

  list.remove(1);
  EXPECT_EQ(list.displacement(1), -kCellPitch) << "the cells after it come from one slot lower";
  EXPECT_EQ(run_animation(list), kShiftSteps);
  EXPECT_EQ(list.displacement(1), 0);
}

TEST(CellListAnimation, AShiftDuringAShiftEndsInTheSlotToo) {
  CellList list;
  list.reset(6, 800);
  list.remove(1);
  list.tick();
  list.tick();
  list.remove(1);  // the cells below move again before they arrived
  // The 8 steps left from the first removal and the 10 of the second add up to 18; the second
  // shift does not restart the count.
  EXPECT_EQ(list.steps_left(2), 2 * kShiftSteps - 2);
  run_animation(list);
  for (int i = 0; i < list.cells(); ++i) EXPECT_EQ(list.displacement(i), 0) << i;
}

TEST(CellListAnimation, ADroppedCellGlidesInFiveTicksAndMovesWithItsSlot) {
  CellList list;
  list.reset(5, 800);
  list.start_glide(3, -37, kDropSteps);
  int to = 1;
  ASSERT_TRUE(list.move(3, to));
  EXPECT_EQ(list.displacement(1), -37) << "the glide moves with the cell";
  // move() starts no glide of its own: the old cell 2 now sits in slot 3 with no displacement.
  EXPECT_EQ(list.displacement(3), 0);
  EXPECT_EQ(run_animation(list), kDropSteps);
  EXPECT_EQ(list.displacement(1), 0);
  list.start_glide(2, 0, kDropSteps);
  EXPECT_FALSE(list.animating()) << "a cell already in its slot does not animate";
}

struct Zone {
  int y;
  int direction;
};

TEST(CellListAutoScroll, ZonesAtBothEdges) {
  const int h = 800;
  // Each zone is tested on both sides of its border. Rows outside the window, -5 and h + 30, still
  // scroll, so a drag may leave the window without stopping.
  for (const Zone& z :
       {Zone{-5, kScrollToStart}, Zone{0, kScrollToStart},
        Zone{kAutoScrollZone - 1, kScrollToStart}, Zone{kAutoScrollZone, 0}, Zone{h / 2, 0},
        Zone{h - kAutoScrollZone - 1, 0}, Zone{h - kAutoScrollZone, kScrollToEnd},
        Zone{h - 1, kScrollToEnd}, Zone{h + 30, kScrollToEnd}}) {
    EXPECT_EQ(CellList::auto_scroll_direction(z.y, h), z.direction) << "row " << z.y;
  }
}

TEST(CellListAutoScroll, StepsSixteenPixelsAndStopsAtTheEnds) {
  CellList list;
  list.reset(10, 800);  // content 1520, offset up to 720
  EXPECT_FALSE(list.auto_scroll(kScrollToStart)) << "already at the start";
  EXPECT_TRUE(list.auto_scroll(kScrollToEnd));
  EXPECT_EQ(list.offset(), kAutoScrollStep);
  list.scroll_to(715);
  // Only 5 pixels remain before 720, so the step is cut short, yet the result is true because the
  // offset moved. The next call cannot move it and returns false.
  EXPECT_TRUE(list.auto_scroll(kScrollToEnd));
  EXPECT_EQ(list.offset(), 720);
  EXPECT_FALSE(list.auto_scroll(kScrollToEnd));
  EXPECT_FALSE(list.auto_scroll(kNoAutoScroll));
  list.reset(4, 800);  // the cells fit: nothing scrolls
  EXPECT_FALSE(list.auto_scroll(kScrollToEnd));
}

TEST(CellRename, CommitGivesTheTrimmedChangedName) {
  CellRename rename;
  rename.begin(3, "Office");
  EXPECT_TRUE(rename.active());
  EXPECT_EQ(rename.cell(), 3);
  for (int i = 0; i < 6; ++i) rename.key(EditField::kBackspace);
  for (unsigned char c : std::string("  Lab 2\t")) rename.key(c == '\t' ? ' ' : c);
  EXPECT_EQ(rename.shown(20), "  Lab 2 |");
  // Enter only reports the outcome; the edit stays open until commit() closes it and hands over
  // the name.
  EXPECT_EQ(rename.key(EditField::kEnter), EditField::Result::kCommitted);
  const auto name = rename.commit();
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(*name, "Lab 2");
  EXPECT_FALSE(rename.active());
}

TEST(CellRename, CancelEmptyAndUnchangedKeepTheOldName) {
  CellRename rename;
  rename.begin(1, "Office");
  rename.key('x');
  EXPECT_EQ(rename.key(EditField::kEscape), EditField::Result::kCancelled);
  rename.cancel();
  EXPECT_FALSE(rename.active());
  EXPECT_FALSE(rename.commit().has_value()) << "nothing open";

  rename.begin(1, "Office");
  for (int i = 0; i < 6; ++i) rename.key(EditField::kBackspace);
  rename.key(' ');
  EXPECT_FALSE(rename.commit().has_value()) << "an empty name is refused";

  rename.begin(1, "Office");
  rename.key(' ');
  // "Office " trims to the old name, so there is nothing to save. The edit closes all the same,
  // which is why the next key is ignored.
  EXPECT_FALSE(rename.commit().has_value()) << "only blanks added: unchanged";
  EXPECT_EQ(rename.key('a'), EditField::Result::kIgnored) << "closed";
}

}  // namespace
}  // namespace korvane::ui

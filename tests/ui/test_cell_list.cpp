#include <gtest/gtest.h>

#include "ui/cell_list.h"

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
  EXPECT_EQ(list.cell_at(264), 2);
  EXPECT_EQ(list.cell_y(2), 800 - (264 + kCellGap + kCellHeight));
  EXPECT_EQ(list.cell_at(10 * kCellPitch - 40), -1) << "below the last cell";
  EXPECT_EQ(list.first_visible(), 0);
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
  EXPECT_GT(list.first_visible(), list.last_visible());
}

struct Edit {
  const char* name;
  int current;
  bool insert;  // else remove
  int index;
  int expected;
};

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

}  // namespace
}  // namespace korvane::ui

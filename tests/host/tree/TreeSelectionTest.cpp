// The tree's selection rules without a widget: clicks with and without Shift and Ctrl, the arrow and page keys,
// the right button, collapsing, and the label edit that waits for the double-click time.
#include <gtest/gtest.h>

#include <string>

#include "tree/TreeSelection.h"

using halvane::SelectionModifiers;
using halvane::TreeKey;
using halvane::TreeSelection;

namespace
{
// Each value selects one call in the switch of EndsAsExpected. The Shift and Ctrl variants go to
// the same TreeSelection methods as the plain ones and differ only in the modifiers or the shift
// flag passed.
enum class Op
{
    Click,
    ShiftClick,
    CtrlClick,
    RightDown,
    Key,
    ShiftKey,
};

// A step uses either item or key, depending on op; the switch never reads the other one, so its
// default value has no effect.
struct Step
{
    Op op;
    TreeItemId item = kNoTreeItem; // clicks
    TreeKey key = TreeKey::Down;   // keys
};

// One row of the table: the steps run in order on a fresh selection, and the other fields describe
// the state after the last one.
struct SelectionCase
{
    std::string name;
    std::vector<Step> steps;
    // Compared as a vector, so order counts: visible order, not click order. Clicking 6 and then
    // Shift-clicking 3 expects 3, 4, 5, 6.
    std::vector<TreeItemId> selected;
    // Caret and anchor part ways once a range exists: after a click on 2 and Shift-clicks on 7 and
    // 4, the anchor is still 2 while the caret has followed to 4.
    TreeItemId caret;
    TreeItemId anchor;
    bool barsToZero; // of the last step
};

Step click(TreeItemId item)
{
    return {Op::Click, item};
}
Step shiftClick(TreeItemId item)
{
    return {Op::ShiftClick, item};
}
Step ctrlClick(TreeItemId item)
{
    return {Op::CtrlClick, item};
}
Step rightDown(TreeItemId item)
{
    return {Op::RightDown, item};
}
Step key(TreeKey k)
{
    // The fields are filled by position, so the item has to be given before the key can be set.
    return {Op::Key, kNoTreeItem, k};
}
Step shiftKey(TreeKey k)
{
    return {Op::ShiftKey, kNoTreeItem, k};
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SelectionCase. Failure messages then show the case name instead of the raw bytes of the struct.
void PrintTo(const SelectionCase& c, std::ostream* out)
{
    *out << c.name;
}

class SelectionRules : public ::testing::TestWithParam<SelectionCase>
{
};

// Eight visible rows 1..8; a page holds four of them.
TEST_P(SelectionRules, EndsAsExpected)
{
    const SelectionCase& c = GetParam();
    TreeSelection selection;
    // Must come before the steps: ranges and arrow keys follow the order of this list.
    selection.SetVisibleItems({1, 2, 3, 4, 5, 6, 7, 8});
    halvane::SelectionResult last;
    for (const Step& step : c.steps)
    {
        switch (step.op)
        {
        case Op::Click:
            last = selection.LeftButtonDown(step.item, true, {});
            break;
        case Op::ShiftClick:
            // The first flag is Shift, the second Ctrl.
            last = selection.LeftButtonDown(step.item, true, SelectionModifiers{true, false});
            break;
        case Op::CtrlClick:
            last = selection.LeftButtonDown(step.item, true, SelectionModifiers{false, true});
            break;
        case Op::RightDown:
            last = selection.RightButtonDown(step.item);
            break;
        case Op::Key:
            // With a page of 4, Page Down from row 1 lands on row 4, three rows on, and from row 7
            // it stops at row 8, the last one.
            last = selection.KeyDown(step.key, false, 4);
            break;
        case Op::ShiftKey:
            last = selection.KeyDown(step.key, true, 4);
            break;
        }
        // Runs after key steps too, so each step starts with the button up. The expectations below
        // therefore also require that a release leaves selection, caret and anchor as they were.
        selection.LeftButtonUp();
    }
    EXPECT_EQ(selection.SelectedItems(), c.selected);
    EXPECT_EQ(selection.GetSelectedCount(), c.selected.size());
    EXPECT_EQ(selection.Caret(), c.caret);
    EXPECT_EQ(selection.Anchor(), c.anchor);
    // Each step overwrites last, so a true from an earlier Shift-click is gone when a key press
    // ends the case, as in PlainDownDropsRange.
    EXPECT_EQ(last.barsToZero, c.barsToZero);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. In CtrlThenShiftRangesFromAnchor, the click puts caret and anchor on 2, the
// Ctrl-click adds 6 without moving either, and the Shift-click on 4 replaces the selection with 2
// to 4, dropping 6. A right click that moves the selection takes the caret along but leaves the
// anchor.
INSTANTIATE_TEST_SUITE_P(
    Table, SelectionRules,
    ::testing::Values(
        SelectionCase{"PlainClickSelectsOne", {click(3)}, {3}, 3, 3, false},
        SelectionCase{"SecondPlainClickMoves", {click(3), click(6)}, {6}, 6, 6, false},
        SelectionCase{"ShiftClickOneToFour", {click(1), shiftClick(4)}, {1, 2, 3, 4}, 4, 1, true},
        SelectionCase{"ShiftClickUpwards", {click(6), shiftClick(3)}, {3, 4, 5, 6}, 3, 6, true},
        SelectionCase{"ShiftClickShrinksFromAnchor", {click(2), shiftClick(7), shiftClick(4)}, {2, 3, 4}, 4, 2, true},
        SelectionCase{"ShiftClickWithoutCaret", {shiftClick(5)}, {5}, 5, 5, true},
        SelectionCase{"CtrlClickAdds", {click(2), ctrlClick(5)}, {2, 5}, 2, 2, true},
        SelectionCase{"CtrlClickDeselectsKeepsCaret", {click(2), ctrlClick(5), ctrlClick(2)}, {5}, 2, 2, true},
        SelectionCase{"CtrlClickFirstSetsAnchor", {ctrlClick(4)}, {4}, kNoTreeItem, 4, true},
        SelectionCase{"CtrlThenShiftRangesFromAnchor", {click(2), ctrlClick(6), shiftClick(4)}, {2, 3, 4}, 4, 2, true},
        SelectionCase{
            "ShiftDownExtends", {click(3), shiftKey(TreeKey::Down), shiftKey(TreeKey::Down)}, {3, 4, 5}, 5, 3, false},
        SelectionCase{
            "ShiftUpExtends", {click(3), shiftKey(TreeKey::Up), shiftKey(TreeKey::Up)}, {1, 2, 3}, 1, 3, false},
        SelectionCase{"ShiftBackShrinks",
                      {click(3), shiftKey(TreeKey::Down), shiftKey(TreeKey::Up), shiftKey(TreeKey::Up)},
                      {2, 3},
                      2,
                      3,
                      false},
        SelectionCase{"ShiftDownAtEndKeeps", {click(8), shiftKey(TreeKey::Down)}, {8}, 8, 8, false},
        SelectionCase{"PlainDownDropsRange", {click(1), shiftClick(3), key(TreeKey::Down)}, {4}, 4, 4, false},
        SelectionCase{"PlainUpMovesCaret", {click(5), key(TreeKey::Up)}, {4}, 4, 4, false},
        SelectionCase{"UpAtTopKeeps", {click(1), key(TreeKey::Up)}, {1}, 1, 1, false},
        SelectionCase{"PageDownMovesAPage", {click(1), key(TreeKey::PageDown)}, {4}, 4, 4, false},
        SelectionCase{"PageDownStopsAtLast", {click(7), key(TreeKey::PageDown)}, {8}, 8, 8, false},
        SelectionCase{"ShiftPageDownExtends", {click(1), shiftKey(TreeKey::PageDown)}, {1, 2, 3, 4}, 4, 1, false},
        SelectionCase{"ShiftPageUpExtends", {click(8), shiftKey(TreeKey::PageUp)}, {5, 6, 7, 8}, 5, 8, false},
        SelectionCase{"RightButtonMovesSingleSelection", {click(2), rightDown(5)}, {5}, 5, 2, false},
        SelectionCase{
            "RightButtonInsideMultipleSelectionKeepsIt", {click(2), shiftClick(4), rightDown(3)}, {2, 3, 4}, 4, 2, false},
        SelectionCase{"RightButtonOutsideMultipleSelectionTakesTheClickedRow",
                      {click(2), shiftClick(4), rightDown(7)},
                      {7},
                      7,
                      2,
                      false},
        SelectionCase{"RightButtonOnNothingKeeps", {click(2), rightDown(kNoTreeItem)}, {2}, 2, 2, false},
        SelectionCase{"ClickOnNothingKeeps", {click(2), click(kNoTreeItem)}, {2}, 2, 2, false}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return info.param.name; });
} // namespace

TEST(TreeSelection, SelectItemsWalksVisibleOrderAndRefusesHiddenEnds)
{
    TreeSelection selection;
    selection.SetVisibleItems({10, 20, 30, 40});
    // Neither end is in the visible list, so the call fails and selects nothing.
    EXPECT_FALSE(selection.SelectItems(99, 98));
    EXPECT_EQ(selection.GetSelectedCount(), 0u);
    // The ends may come in reverse: 40 to 20 marks the same rows as 20 to 40.
    ASSERT_TRUE(selection.SelectItems(40, 20));
    EXPECT_EQ(selection.SelectedItems(), (std::vector<TreeItemId>{20, 30, 40}));
    EXPECT_EQ(selection.GetFirstSelectedItem(), 20u);
    EXPECT_EQ(selection.GetNextSelectedItem(20), 30u);
    EXPECT_EQ(selection.GetNextSelectedItem(40), kNoTreeItem);
    selection.ClearSelection();
    EXPECT_EQ(selection.GetFirstSelectedItem(), kNoTreeItem);
}

// Base station 1 with nodes 2 and 3, base station 4 with node 5.
TEST(TreeSelection, CollapseLeavesNoHiddenItemSelected)
{
    TreeSelection selection;
    selection.SetVisibleItems({1, 2, 3, 4, 5});
    selection.LeftButtonDown(2, true, {});
    // Ctrl-clicks add to the selection and leave the caret on 2, inside the branch that is about
    // to collapse.
    selection.LeftButtonDown(3, true, SelectionModifiers{false, true});
    selection.LeftButtonDown(5, true, SelectionModifiers{false, true});
    ASSERT_EQ(selection.GetSelectedCount(), 3u);
    // Collapse is told which items disappear while they are still in the visible list; the shorter
    // list is set afterwards.
    auto result = selection.Collapse(1, {2, 3});
    selection.SetVisibleItems({1, 4, 5});
    EXPECT_TRUE(result.changed);
    EXPECT_FALSE(selection.IsSelected(2));
    EXPECT_FALSE(selection.IsSelected(3));
    // The caret was inside: it moves to the collapsed item, as a native tree moves it.
    EXPECT_EQ(selection.Caret(), 1u);
    // Item 1 was never clicked: it gets selected along with the caret. Item 5 lies in the other
    // branch and keeps its mark.
    EXPECT_EQ(selection.SelectedItems(), (std::vector<TreeItemId>{1, 5}));
    // Expanded again, the nodes come back unselected.
    selection.SetVisibleItems({1, 2, 3, 4, 5});
    EXPECT_EQ(selection.SelectedItems(), (std::vector<TreeItemId>{1, 5}));
}

// The click puts the anchor on 2 and the Shift-click moves the caret to 3. When row 2 goes, its
// mark and the anchor go with it, while row 3 stays selected and keeps the caret.
TEST(TreeSelection, VisibleItemsGoingAwayTakeMarksCaretAndAnchor)
{
    TreeSelection selection;
    selection.SetVisibleItems({1, 2, 3});
    selection.LeftButtonDown(2, true, {});
    selection.LeftButtonDown(3, true, SelectionModifiers{true, false});
    selection.SetVisibleItems({1, 3});
    EXPECT_EQ(selection.SelectedItems(), (std::vector<TreeItemId>{3}));
    EXPECT_EQ(selection.Anchor(), kNoTreeItem);
    EXPECT_EQ(selection.Caret(), 3u);
}

// The first click only makes 2 the caret; the second one, on the caret, asks for the timer. No
// real timer runs here: the test calls EditTimerFired itself, which returns the item to edit.
TEST(TreeSelection, SecondClickOnCaretLabelEditsAfterTheDoubleClickTime)
{
    TreeSelection selection;
    selection.SetEditLabels(true);
    selection.SetVisibleItems({1, 2, 3});
    EXPECT_FALSE(selection.LeftButtonDown(2, true, {}).startEditTimer);
    auto second = selection.LeftButtonDown(2, true, {});
    EXPECT_TRUE(second.startEditTimer);
    EXPECT_TRUE(selection.EditPending());
    EXPECT_EQ(selection.EditTimerFired(), 2u);
    EXPECT_EQ(selection.EditTimerFired(), kNoTreeItem); // once

    // The caret is still on 2, so a single click is enough to make an edit pending again.
    selection.LeftButtonDown(2, true, {});
    selection.DoubleClick();
    EXPECT_EQ(selection.EditTimerFired(), kNoTreeItem);

    // A click elsewhere cancels a pending edit as well.
    selection.LeftButtonDown(2, true, {});
    selection.LeftButtonDown(3, true, {});
    EXPECT_EQ(selection.EditTimerFired(), kNoTreeItem);
}

TEST(TreeSelection, NoEditWithoutTheEditStyleOrWithModifiers)
{
    TreeSelection plain;
    plain.SetVisibleItems({1, 2});
    plain.LeftButtonDown(2, true, {});
    // A second click on the caret, but SetEditLabels was never called, so no timer is requested.
    EXPECT_FALSE(plain.LeftButtonDown(2, true, {}).startEditTimer);

    TreeSelection editing;
    editing.SetEditLabels(true);
    editing.SetVisibleItems({1, 2});
    editing.LeftButtonDown(2, true, {});
    // Label editing is on and 2 is the caret, so Ctrl alone makes the difference here.
    EXPECT_FALSE(editing.LeftButtonDown(2, true, SelectionModifiers{false, true}).startEditTimer);
    EXPECT_FALSE(editing.LeftButtonDown(1, false, {}).startEditTimer);
}

TEST(TreeSelection, PressedItemIsADragCandidateOnlyWhenItWasNotSelected)
{
    TreeSelection selection;
    selection.SetVisibleItems({1, 2});
    selection.LeftButtonDown(1, true, {});
    EXPECT_EQ(selection.ClickedItem(), 1u);
    selection.LeftButtonUp();
    // The candidate lasts only from press to release.
    EXPECT_EQ(selection.ClickedItem(), kNoTreeItem);
    // Releasing the button did not deselect row 1, so this press hits a selected row and yields no
    // candidate.
    selection.LeftButtonDown(1, true, {});
    EXPECT_EQ(selection.ClickedItem(), kNoTreeItem);
}

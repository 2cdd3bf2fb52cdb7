#pragma once
// The multiple selection of the device tree, without a widget: the visible items in order, which of them carry the
// selected mark, the caret, the anchor of Shift ranges, the item pressed last and a label edit that waits for the
// double-click time. The tree widget feeds it mouse and key input and shows what it holds.
//
// Moving the caret behaves as a native tree control: the old caret loses its mark and the new one gains it.
#include <set>
#include <vector>

#include "model/TreeItem.h"

namespace halvane
{
struct SelectionModifiers
{
    bool shift = false;
    bool ctrl = false;
};

enum class TreeKey
{
    Up,
    Down,
    PageUp,
    PageDown,
};

struct SelectionResult
{
    bool changed = false;           // the selection or the caret changed: tell the page
    bool barsToZero = false;        // a Shift or Ctrl click: every tool bar off
    bool startEditTimer = false;    // a label edit waits for the double-click time
    bool defaultProcessing = false; // let the widget do its own handling (nothing was hit)
};

class TreeSelection
{
  public:
    // The visible items in order. Marks, caret and anchor outside them are dropped.
    void SetVisibleItems(std::vector<TreeItemId> items);
    const std::vector<TreeItemId>& VisibleItems() const { return m_visible; }

    unsigned GetSelectedCount() const;
    TreeItemId GetFirstSelectedItem() const;
    TreeItemId GetNextSelectedItem(TreeItemId item) const;
    std::vector<TreeItemId> SelectedItems() const; // visible order
    bool IsSelected(TreeItemId item) const { return m_selected.count(item) != 0; }
    // Marks the items from whichever of the two comes first down to the other, clears every other visible item;
    // false (nothing changed) when neither is visible.
    bool SelectItems(TreeItemId first, TreeItemId last);
    void ClearSelection();

    TreeItemId Caret() const { return m_caret; }
    TreeItemId Anchor() const { return m_anchor; }
    TreeItemId ClickedItem() const { return m_clicked; }
    bool EditPending() const { return m_editPending; }
    void SetEditLabels(bool allowed) { m_editLabels = allowed; }

    // The caret moved the native way (the widget's own keys, a program's choice).
    void MoveCaret(TreeItemId item);

    // `hit` is the item whose icon or label is under the pointer, kNoTreeItem for none.
    SelectionResult LeftButtonDown(TreeItemId hit, bool onLabel, SelectionModifiers modifiers);
    void LeftButtonUp() { m_clicked = kNoTreeItem; }
    void DoubleClick() { m_editPending = false; }
    // The edit timer ran out: the item whose label editing starts, kNoTreeItem when it was cancelled.
    TreeItemId EditTimerFired();
    SelectionResult RightButtonDown(TreeItemId hit);
    // `pageRows`: how many rows a page holds.
    SelectionResult KeyDown(TreeKey key, bool shift, int pageRows);
    // A branch closes: its descendants lose their marks; a caret inside moves to the branch.
    SelectionResult Collapse(TreeItemId item, const std::vector<TreeItemId>& descendants);

  private:
    int indexOf(TreeItemId item) const;
    SelectionResult selectionStep(TreeItemId item, SelectionModifiers modifiers);

    std::vector<TreeItemId> m_visible;
    std::set<TreeItemId> m_selected;
    TreeItemId m_caret = kNoTreeItem;
    TreeItemId m_anchor = kNoTreeItem;
    TreeItemId m_clicked = kNoTreeItem;
    bool m_editPending = false;
    bool m_editLabels = false;
};
} // namespace halvane

/*
 * Keeps the tree's multiple selection as plain state: mouse, key and collapse events come in, and
 * a SelectionResult tells the caller what to do next. Rows are known through m_visible, the items
 * in display order, so SetVisibleItems must run before events that name new rows. Ranges, counts
 * and steps go by positions in that list. The caret is the current row, the anchor the fixed end
 * of a Shift range, and m_clicked the pressed row a drag may start from; kNoTreeItem in one of
 * them means none.
 */
#include "tree/TreeSelection.h"

#include <algorithm>

namespace halvane
{
int TreeSelection::indexOf(TreeItemId item) const
{
    if (item == kNoTreeItem)
        return -1;
    auto found = std::find(m_visible.begin(), m_visible.end(), item);
    return found == m_visible.end() ? -1 : static_cast<int>(found - m_visible.begin());
}

void TreeSelection::SetVisibleItems(std::vector<TreeItemId> items)
{
    m_visible = std::move(items);
    // Few items are selected, and a large tree has many rows: the rows are sorted once, not made into a set.
    std::vector<TreeItemId> sorted(m_visible);
    std::sort(sorted.begin(), sorted.end());
    auto visible = [&](TreeItemId item) { return std::binary_search(sorted.begin(), sorted.end(), item); };
    // Afterwards neither the selection, the caret, the anchor nor the clicked item names a row
    // outside the list.
    std::erase_if(m_selected, [&](TreeItemId item) { return !visible(item); });
    for (TreeItemId* kept : {&m_caret, &m_anchor, &m_clicked})
        if (!visible(*kept))
            *kept = kNoTreeItem;
}

unsigned TreeSelection::GetSelectedCount() const
{
    return static_cast<unsigned>(std::count_if(m_visible.begin(), m_visible.end(),
                                               [&](TreeItemId item) { return m_selected.count(item) != 0; }));
}

TreeItemId TreeSelection::GetFirstSelectedItem() const
{
    for (TreeItemId item : m_visible)
        if (m_selected.count(item))
            return item;
    return kNoTreeItem;
}

// Returns none for an item that is not visible, which ends a caller's loop. Each call searches
// from the top again, so SelectedItems is cheaper for a full walk.
TreeItemId TreeSelection::GetNextSelectedItem(TreeItemId item) const
{
    const int from = indexOf(item);
    if (from < 0)
        return kNoTreeItem;
    for (std::size_t i = static_cast<std::size_t>(from) + 1; i < m_visible.size(); ++i)
        if (m_selected.count(m_visible[i]))
            return m_visible[i];
    return kNoTreeItem;
}

std::vector<TreeItemId> TreeSelection::SelectedItems() const
{
    std::vector<TreeItemId> out;
    for (TreeItemId item : m_visible)
        if (m_selected.count(item))
            out.push_back(item);
    return out;
}

// Makes the visible selection exactly this range, with the ends in either order: among rows A to
// E, ends D and B select B, C and D and deselect A and E. If one end is not visible, the other is
// selected alone; if both are missing, nothing changes.
bool TreeSelection::SelectItems(TreeItemId first, TreeItemId last)
{
    int a = indexOf(first);
    int b = indexOf(last);
    if (a < 0 && b < 0)
        return false;
    if (a < 0)
        a = b;
    if (b < 0)
        b = a;
    if (a > b)
        std::swap(a, b);
    for (int i = 0; i < static_cast<int>(m_visible.size()); ++i)
    {
        if (i >= a && i <= b)
            m_selected.insert(m_visible[i]);
        else
            m_selected.erase(m_visible[i]);
    }
    return true;
}

void TreeSelection::ClearSelection()
{
    for (TreeItemId item : m_visible)
        m_selected.erase(item);
}

// Deselects the old caret row only, so callers that want a single row clear the selection first.
// Erasing comes before inserting so that moving to the same row leaves it selected.
void TreeSelection::MoveCaret(TreeItemId item)
{
    if (indexOf(item) < 0)
        return;
    if (m_caret != kNoTreeItem)
        m_selected.erase(m_caret);
    m_caret = item;
    m_selected.insert(item);
}

SelectionResult TreeSelection::selectionStep(TreeItemId item, SelectionModifiers modifiers)
{
    SelectionResult result;
    result.changed = true;
    if (modifiers.shift)
    {
        result.barsToZero = true;
        // The anchor is set once and then stays, so further Shift clicks stretch or shrink the
        // range from the same row.
        if (m_anchor == kNoTreeItem)
            m_anchor = m_caret != kNoTreeItem ? m_caret : item;
        m_caret = item; // the range keeps the old caret if it lies inside
        SelectItems(m_anchor, item);
        return result;
    }
    if (modifiers.ctrl)
    {
        // Ctrl toggles one row and moves neither the caret nor an anchor that is already set.
        result.barsToZero = true;
        if (m_selected.count(item))
            m_selected.erase(item);
        else
            m_selected.insert(item);
        if (m_anchor == kNoTreeItem)
            m_anchor = item;
        return result;
    }
    ClearSelection();
    m_caret = item;
    m_selected.insert(item);
    m_anchor = item;
    return result;
}

SelectionResult TreeSelection::LeftButtonDown(TreeItemId hit, bool onLabel, SelectionModifiers modifiers)
{
    // A plain press on the label of the row that is already the caret asks for editing, so a first
    // click selects and a later one edits.
    if (!modifiers.shift && !modifiers.ctrl && m_editLabels && onLabel && hit != kNoTreeItem && hit == m_caret)
    {
        ClearSelection();
        m_caret = hit;
        m_selected.insert(hit);
        m_editPending = true;
        SelectionResult result;
        result.changed = true;
        result.startEditTimer = true;
        return result;
    }
    // Any other press calls off an edit that was waiting for its timer.
    m_editPending = false;
    if (hit == kNoTreeItem || indexOf(hit) < 0)
    {
        SelectionResult result;
        result.defaultProcessing = true;
        return result;
    }
    m_clicked = hit;
    // Read before selectionStep, which changes the selection.
    const bool wasSelected = m_selected.count(hit) != 0;
    SelectionResult result = selectionStep(hit, modifiers);
    if (wasSelected)
        m_clicked = kNoTreeItem; // no drag from a selected item
    return result;
}

// Clears the wait, so one click starts at most one edit. The row is the caret at the time the
// timer fires, not the one at the click.
TreeItemId TreeSelection::EditTimerFired()
{
    const bool pending = m_editPending;
    m_editPending = false;
    return pending ? m_caret : kNoTreeItem;
}

SelectionResult TreeSelection::RightButtonDown(TreeItemId hit)
{
    SelectionResult result;
    if (hit == kNoTreeItem || indexOf(hit) < 0)
        return result;
    // The menu that follows is the clicked row's, and so is the selection its commands act on: a group is kept only
    // when one of its rows is clicked.
    if (IsSelected(hit) && (GetSelectedCount() >= 2 || hit == m_caret))
        return result;
    // The anchor is left alone, so a later Shift click still ranges from where it was.
    ClearSelection();
    MoveCaret(hit);
    result.changed = true;
    return result;
}

SelectionResult TreeSelection::KeyDown(TreeKey key, bool shift, int pageRows)
{
    SelectionResult result;
    if (m_visible.empty())
        return result;
    const int count = static_cast<int>(m_visible.size());
    const int caret = indexOf(m_caret);
    // A page moves one row less than it shows, keeping a row in common: 10 rows move 9. It is at
    // least 1, even for 0 or 1 rows.
    const int step = std::max(1, pageRows - 1);
    int next = -1;
    switch (key)
    {
    case TreeKey::Up:
        // Without a visible caret, each key goes to the first row. Up and Down may step outside
        // the list, to -1 or count, which the test below takes as an end; the page keys stop at
        // the first or last row.
        next = caret < 0 ? 0 : caret - 1;
        break;
    case TreeKey::Down:
        next = caret < 0 ? 0 : caret + 1;
        break;
    case TreeKey::PageUp:
        next = caret < 0 ? 0 : std::max(0, caret - step);
        break;
    case TreeKey::PageDown:
        next = caret < 0 ? 0 : std::min(count - 1, caret + step);
        break;
    }
    if (next < 0 || next >= count)
    {
        // At either end nothing moves; without Shift a multiple selection still collapses to nothing.
        if (!shift && GetSelectedCount() > 1)
        {
            ClearSelection();
            result.changed = true;
        }
        return result;
    }
    const TreeItemId target = m_visible[static_cast<std::size_t>(next)];
    if (!shift)
    {
        if (GetSelectedCount() > 1)
            ClearSelection();
        MoveCaret(target);
        m_anchor = m_caret;
        result.changed = true;
        return result;
    }
    if (m_anchor == kNoTreeItem)
        m_anchor = m_caret != kNoTreeItem ? m_caret : target;
    // The range is applied after the caret moves and settles which rows stay. With the anchor on
    // row 2 and the caret on row 4, Shift+Up moves the caret to 3 and leaves 2 and 3 selected.
    MoveCaret(target);
    SelectItems(m_anchor, target);
    result.changed = true;
    return result;
}

// Takes hidden rows out of the selection. An anchor or clicked row among them is forgotten, but
// the caret moves up to the collapsed item and selects it, so the keyboard still has a place to go
// on from.
SelectionResult TreeSelection::Collapse(TreeItemId item, const std::vector<TreeItemId>& descendants)
{
    SelectionResult result;
    for (TreeItemId child : descendants)
    {
        if (m_selected.erase(child))
            result.changed = true;
        if (m_anchor == child)
            m_anchor = kNoTreeItem;
        if (m_clicked == child)
            m_clicked = kNoTreeItem;
        if (m_caret == child)
        {
            m_caret = item;
            m_selected.insert(item);
            result.changed = true;
        }
    }
    return result;
}
} // namespace halvane

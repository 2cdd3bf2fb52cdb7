/*
 * Fills a callback record with static functions that note each call in the list of the current
 * instance. The functions get no instance argument, so they reach it through one process-wide
 * pointer, set by the constructor. Adding and removing nodes also goes through the instance's item
 * registry, so a test sees real ids. With no instance alive the callbacks do nothing or return a
 * failure value.
 */
#include "RecordingTreeCallbacks.h"

namespace halvane::test
{
namespace
{
RecordingTreeCallbacks* g_current = nullptr;
}

RecordingTreeCallbacks::RecordingTreeCallbacks()
{
    record.SetItemImage = &setItemImage;
    record.ExpandItem = &expandItem;
    record.RemoveItem = &removeItem;
    record.AddNode = &addNode;
    record.IdentifyNode = &identifyNode;
    record.RefreshItem = &refreshItem;
    record.SetInfoLines = &setInfoLines;
    g_current = this;
}

RecordingTreeCallbacks::~RecordingTreeCallbacks()
{
    // A later instance may have taken the pointer over; destroying the older one must not
    // disconnect it.
    if (g_current == this)
        g_current = nullptr;
}

void RecordingTreeCallbacks::note(Call call)
{
    // Guards the call list only; the callbacks use the item registry outside this lock.
    std::lock_guard lock(m_lock);
    m_calls.push_back(std::move(call));
}

std::vector<RecordingTreeCallbacks::Call> RecordingTreeCallbacks::Calls() const
{
    std::lock_guard lock(m_lock);
    return m_calls;
}

int RecordingTreeCallbacks::Count(const std::string& entry, TreeItemId item) const
{
    std::lock_guard lock(m_lock);
    int count = 0;
    // The comparison adds 1 or 0. IdentifyNode calls are noted with kNoTreeItem, so they are
    // counted by passing that as the item.
    for (const Call& call : m_calls)
        count += call.entry == entry && call.item == item;
    return count;
}

void RecordingTreeCallbacks::Clear()
{
    std::lock_guard lock(m_lock);
    m_calls.clear();
}

void RecordingTreeCallbacks::setItemImage(TreeItemId item, int kind, bool grey)
{
    if (g_current)
        g_current->note({"SetItemImage", item, nullptr, kind, grey});
}

void RecordingTreeCallbacks::expandItem(TreeItemId item, bool expand)
{
    if (g_current)
        g_current->note({"ExpandItem", item, nullptr, 0, expand});
}

void RecordingTreeCallbacks::removeItem(TreeItemId item)
{
    if (!g_current)
        return;
    // The registry is changed before the call is noted, so whoever finds RemoveItem in the list
    // finds the removal already done.
    g_current->items.Remove(item);
    g_current->note({"RemoveItem", item});
}

TreeItemId RecordingTreeCallbacks::addNode(CNode* node)
{
    if (!g_current)
        return kNoTreeItem;
    TreeItemId item = g_current->items.AddNode(node);
    // Noted whatever the registry returned, so a refused node leaves an entry too.
    g_current->note({"AddNode", item, node});
    return item;
}

int RecordingTreeCallbacks::identifyNode(CNode* node)
{
    if (!g_current)
        return -3;
    g_current->note({"IdentifyNode", kNoTreeItem, node});
    return g_current->identifyResult;
}

void RecordingTreeCallbacks::refreshItem(TreeItemId item)
{
    if (g_current)
        g_current->note({"RefreshItem", item});
}
void RecordingTreeCallbacks::setInfoLines(TreeItemId item, const std::vector<STreeInfoLine>& lines)
{
    if (g_current)
    {
        Call call{"SetInfoLines", item};
        call.lines = lines;
        g_current->note(std::move(call));
    }
}
} // namespace halvane::test

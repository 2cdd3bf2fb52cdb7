#pragma once
// A device tree for tests: a callback record whose entries record every call, hand out item ids as the real tree
// does (at once, under a lock, refusing duplicates) and queue nothing anywhere. One instance at a time.
#include <mutex>
#include <string>
#include <vector>

#include "model/STreeCallbacks.h"
#include "model/TreeItemRegistry.h"

namespace halvane::test
{
class RecordingTreeCallbacks
{
  public:
    struct Call
    {
        std::string entry; // "SetItemImage", "ExpandItem", "RemoveItem", "AddNode", "IdentifyNode", "RefreshItem",
                           // "SetInfoLines"
        TreeItemId item = kNoTreeItem;
        CNode* node = nullptr;
        int kind = 0;
        bool flag = false;
        std::vector<STreeInfoLine> lines; // SetInfoLines
    };

    RecordingTreeCallbacks();
    ~RecordingTreeCallbacks();
    RecordingTreeCallbacks(const RecordingTreeCallbacks&) = delete;
    RecordingTreeCallbacks& operator=(const RecordingTreeCallbacks&) = delete;

    std::vector<Call> Calls() const;
    int Count(const std::string& entry, TreeItemId item) const;
    void Clear();

    STreeCallbacks record;
    TreeItemRegistry items;
    int identifyResult = 0;

  private:
    static void setItemImage(TreeItemId item, int kind, bool grey);
    static void expandItem(TreeItemId item, bool expand);
    static void removeItem(TreeItemId item);
    static TreeItemId addNode(CNode* node);
    static int identifyNode(CNode* node);
    static void refreshItem(TreeItemId item);
    static void setInfoLines(TreeItemId item, const std::vector<STreeInfoLine>& lines);
    void note(Call call);

    mutable std::mutex m_lock;
    std::vector<Call> m_calls;
};
} // namespace halvane::test

#pragma once
// The device tree's items: a record per item (what the view shows, and the base station or node behind it), the
// base-station items in port order as the roots, the item numbers, and the one lock that guards them all. Other
// threads read items and set a few of their fields, so every reader and writer holds the lock; the lock is
// recursive because the page's own sequences read items while they hold it. Item numbers and node addresses are
// also taken without it, so that a port's reader thread can name a node's item before the item is made.
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/TreeItem.h"

class CBasestation;
class CNode;

enum : int
{
    TREE_IMAGE_NODE = 1,
    TREE_IMAGE_INFO_FIRST = 2, // information lines 2 to 7
    TREE_IMAGE_INFO_LAST = 7,
    TREE_IMAGE_BASESTATION = 8, // 9 to 12: the base-station models
    TREE_IMAGE_NODE_GREY = 13,
    TREE_IMAGE_UNREACHABLE = 14,
    TREE_IMAGE_PLACEHOLDER = 20,
    TREE_IMAGE_COUNT = 22,
};

// One tree item as the view shows it.
struct TreeItemView
{
    TreeItemId id = kNoTreeItem;
    TreeItemId parent = kNoTreeItem;
    std::string text;
    int image = TREE_IMAGE_BASESTATION;
    bool grey = false;
    std::uint32_t colour = 0; // 0: the default colour; 0xFFFFFFFF leaves it unchanged
    bool hasColour = false;   // whether the item has a colour entry at all
    bool bold = false;        // a node marked new or changed
    bool expanded = false;
    std::vector<TreeItemId> children;
};

struct TreeItemRecord
{
    TreeItemView view;
    CBasestation* base = nullptr; // owned by the page
    CNode* node = nullptr;
    std::uint16_t address = 0; // a node item's address, set before its node is attached
    // For a base station: whether all its nodes were on its frequency when their labels were last made.
    std::optional<bool> labelledAllOnBase;
    // For a base station: how many of its nodes are on another valid channel than its own (counted against
    // countedBaseChannel; -1 when its nodes changed since), so a node's refresh needs no walk of its siblings.
    int offBase = -1;
    std::uint16_t countedBaseChannel = 0;
    std::uint16_t countedChannel = 0; // for a node: its channel when it was last counted
    // For a base station: node items that came since its count, counted in when it is next asked, so a node that
    // arrives costs one count, not a walk of its siblings.
    std::vector<TreeItemId> uncounted;
};

class TreeItemStore
{
  public:
    // Every member below but Lock(), Reserve() and the address claims expects the caller to hold the lock.
    std::recursive_mutex& Lock() const { return m_lock; }

    // A number no item has had, for an item made now or later.
    TreeItemId Reserve() { return m_nextItem.fetch_add(1, std::memory_order_relaxed); }
    // A node's address under its base station is claimed from when its item is decided until that item goes, so
    // two nodes never share an address there, whichever thread adds them. False when it is taken.
    bool ClaimAddress(const CBasestation* base, std::uint16_t address);
    void ReleaseAddress(const CBasestation* base, std::uint16_t address);

    TreeItemRecord* Find(TreeItemId item);
    const TreeItemRecord* Find(TreeItemId item) const;
    bool Contains(TreeItemId item) const { return m_records.count(item) != 0; }
    // A fresh record, not yet linked under a parent nor among the roots; a new number unless one was reserved.
    TreeItemRecord& Create(TreeItemId parent, TreeItemId reserved = kNoTreeItem);
    // The item and everything below it go; it leaves its parent's children or the roots, and a base station or
    // node whose item it was is told it has none.
    void Erase(TreeItemId item);
    void Clear();

    // Parents whose list of children changed since the view last took them (kNoTreeItem: the roots); `all` when
    // the whole tree was replaced.
    struct ChangedParents
    {
        bool all = false;
        std::vector<TreeItemId> parents;
    };
    void MarkChildrenChanged(TreeItemId parent) { m_changedParents.insert(parent); }
    ChangedParents TakeChangedParents();

    std::vector<TreeItemId>& Roots() { return m_roots; }
    const std::vector<TreeItemId>& Roots() const { return m_roots; }
    std::map<TreeItemId, TreeItemRecord>& Records() { return m_records; }
    const std::map<TreeItemId, TreeItemRecord>& Records() const { return m_records; }

  private:
    void eraseBelow(TreeItemRecord& record);
    void releaseNodeAddress(const TreeItemRecord& record, const TreeItemRecord* parent);

    mutable std::recursive_mutex m_lock;
    std::atomic<TreeItemId> m_nextItem{1};
    std::mutex m_claimLock; // held for a look-up only
    std::set<std::pair<const CBasestation*, std::uint16_t>> m_claims;
    std::map<TreeItemId, TreeItemRecord> m_records;
    std::vector<TreeItemId> m_roots;
    std::set<TreeItemId> m_changedParents;
    bool m_allChanged = false;
};

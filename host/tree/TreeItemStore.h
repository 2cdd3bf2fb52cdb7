#pragma once
// The device tree's items: a record per item (what the view shows, and the base station or node behind it), the
// base-station items in port order as the roots, the item numbers, and the one lock that guards them all. Plug-ins
// add nodes and refresh items from a port's reader thread, so every reader and writer holds the lock; the lock is
// recursive because the page's own sequences read items while they hold it.
#include <cstdint>
#include <map>
#include <optional>
#include <mutex>
#include <string>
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
    // For a base station: whether all its nodes were on its frequency when their labels were last made.
    std::optional<bool> labelledAllOnBase;
};

class TreeItemStore
{
  public:
    // Every member below but Lock() expects the caller to hold the lock.
    std::recursive_mutex& Lock() const { return m_lock; }

    TreeItemRecord* Find(TreeItemId item);
    const TreeItemRecord* Find(TreeItemId item) const;
    bool Contains(TreeItemId item) const { return m_records.count(item) != 0; }
    // A fresh record with a new number, not yet linked under a parent nor among the roots.
    TreeItemRecord& Create(TreeItemId parent);
    // The item and everything below it go; it leaves its parent's children or the roots, and a base station or
    // node whose item it was is told it has none.
    void Erase(TreeItemId item);
    void Clear();

    std::vector<TreeItemId>& Roots() { return m_roots; }
    const std::vector<TreeItemId>& Roots() const { return m_roots; }
    std::map<TreeItemId, TreeItemRecord>& Records() { return m_records; }
    const std::map<TreeItemId, TreeItemRecord>& Records() const { return m_records; }

  private:
    void eraseBelow(TreeItemRecord& record);

    mutable std::recursive_mutex m_lock;
    TreeItemId m_nextItem = 1;
    std::map<TreeItemId, TreeItemRecord> m_records;
    std::vector<TreeItemId> m_roots;
};

#pragma once
// Hands out the stable ids of device-tree items and remembers what each stands for. Every operation takes one lock
// and never waits for anything else, so plug-ins may add nodes from a port's reader thread while the
// user-interface thread reads the map.
#include <cstdint>
#include <map>
#include <mutex>

#include "model/TreeItem.h"

class CBasestation;
class CNode;

namespace halvane
{
class TreeItemRegistry
{
  public:
    TreeItemId AddBasestation(CBasestation* basestation);
    // kNoTreeItem for a node already present: the same object, or one with its address under the same base station
    // (the same object or the same COM port).
    TreeItemId AddNode(CNode* node);
    bool Remove(TreeItemId item);
    CNode* FindNode(TreeItemId item) const;
    CBasestation* FindBasestation(TreeItemId item) const;
    std::size_t Size() const;

  private:
    struct Entry
    {
        CBasestation* basestation = nullptr;
        CNode* node = nullptr;
    };
    mutable std::mutex m_lock;
    TreeItemId m_next = 1;
    std::map<TreeItemId, Entry> m_items;
};
} // namespace halvane

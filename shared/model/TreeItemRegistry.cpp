/*
 * Keeps one map from item id to either a base station or a node, behind one mutex. Adding scans
 * the map for duplicates and inserts under the same lock, so two threads adding one device cannot
 * both get an id. The entries are bare pointers, and nothing here deletes the objects.
 */
#include "model/TreeItemRegistry.h"

#include "model/CBasestation.h"
#include "model/CNode.h"

namespace halvane
{
namespace
{
bool sameLink(const CBasestation* a, const CBasestation* b)
{
    // Two null links are equal too, so nodes without a base station clash on address alone.
    return a == b || (a && b && a->GetComPort() == b->GetComPort());
}
} // namespace

TreeItemId TreeItemRegistry::AddBasestation(CBasestation* basestation)
{
    if (!basestation)
        return kNoTreeItem;
    std::lock_guard lock(m_lock);
    for (const auto& [id, entry] : m_items)
    {
        if (entry.basestation == basestation)
            return kNoTreeItem;
    }
    TreeItemId id = m_next++;
    m_items[id] = Entry{basestation, nullptr};
    return id;
}

TreeItemId TreeItemRegistry::AddNode(CNode* node)
{
    if (!node)
        return kNoTreeItem;
    std::lock_guard lock(m_lock);
    for (const auto& [id, entry] : m_items)
    {
        // Stored nodes are dereferenced here, so a node must be removed before it is destroyed.
        const CNode* present = entry.node;
        if (present && (present == node || (present->m_address == node->m_address &&
                                            sameLink(present->m_pBasestation, node->m_pBasestation))))
            return kNoTreeItem;
    }
    // Remove does not give ids back, so a stale id finds nothing rather than a newer device.
    TreeItemId id = m_next++;
    m_items[id] = Entry{nullptr, node};
    return id;
}

bool TreeItemRegistry::Remove(TreeItemId item)
{
    std::lock_guard lock(m_lock);
    return m_items.erase(item) != 0;
}

CNode* TreeItemRegistry::FindNode(TreeItemId item) const
{
    std::lock_guard lock(m_lock);
    auto it = m_items.find(item);
    return it == m_items.end() ? nullptr : it->second.node;
}

CBasestation* TreeItemRegistry::FindBasestation(TreeItemId item) const
{
    std::lock_guard lock(m_lock);
    auto it = m_items.find(item);
    return it == m_items.end() ? nullptr : it->second.basestation;
}

std::size_t TreeItemRegistry::Size() const
{
    std::lock_guard lock(m_lock);
    return m_items.size();
}
} // namespace halvane

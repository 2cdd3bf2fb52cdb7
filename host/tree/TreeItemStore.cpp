/*
 * Makes, finds and removes the tree's item records, keeping links, back pointers and address
 * claims in step. Create only makes a record: the caller links it into its parent's children or
 * the roots, and Erase undoes that link. Callers hold m_lock for the records, while the claims
 * take m_claimLock here, so an address can be claimed while another thread holds the tree. Changed
 * parents gather until TakeChangedParents empties the set.
 */
#include "tree/TreeItemStore.h"

#include <algorithm>

#include "model/CBasestation.h"
#include "model/CNode.h"

TreeItemRecord* TreeItemStore::Find(TreeItemId item)
{
    auto found = m_records.find(item);
    return found == m_records.end() ? nullptr : &found->second;
}

const TreeItemRecord* TreeItemStore::Find(TreeItemId item) const
{
    auto found = m_records.find(item);
    return found == m_records.end() ? nullptr : &found->second;
}

bool TreeItemStore::ClaimAddress(const CBasestation* base, std::uint16_t address)
{
    std::lock_guard lock(m_claimLock);
    // Test and claim are one step: emplace reports false when the pair is already there.
    return m_claims.emplace(base, address).second;
}

void TreeItemStore::ReleaseAddress(const CBasestation* base, std::uint16_t address)
{
    std::lock_guard lock(m_claimLock);
    m_claims.erase({base, address});
}

// A node item's address is free again once the item goes.
void TreeItemStore::releaseNodeAddress(const TreeItemRecord& record, const TreeItemRecord* parent)
{
    if (record.address != 0 && parent && parent->base)
        ReleaseAddress(parent->base, record.address);
}

TreeItemRecord& TreeItemStore::Create(TreeItemId parent, TreeItemId reserved)
{
    const TreeItemId id = reserved != kNoTreeItem ? reserved : Reserve();
    TreeItemRecord& record = m_records[id];
    record.view.id = id;
    record.view.parent = parent;
    return record;
}

// Works depth first and leaves the record itself in the map. An object's back pointer is cleared
// only if it still names this item, so one that has moved to another item keeps its new number.
void TreeItemStore::eraseBelow(TreeItemRecord& record)
{
    for (TreeItemId child : record.view.children)
        if (auto found = m_records.find(child); found != m_records.end())
        {
            eraseBelow(found->second);
            releaseNodeAddress(found->second, &record);
            m_records.erase(found);
        }
    record.view.children.clear();
    if (record.base && record.base->m_treeItem == record.view.id)
        record.base->m_treeItem = kNoTreeItem;
    if (record.node && record.node->m_treeItem == record.view.id)
        record.node->m_treeItem = kNoTreeItem;
}

void TreeItemStore::Erase(TreeItemId item)
{
    auto found = m_records.find(item);
    if (found == m_records.end())
        return;
    eraseBelow(found->second);
    auto* parent = Find(found->second.view.parent);
    releaseNodeAddress(found->second, parent);
    if (parent)
        std::erase(parent->view.children, item);
    else
        std::erase(m_roots, item);
    MarkChildrenChanged(parent ? parent->view.id : kNoTreeItem);
    m_records.erase(found);
}

TreeItemStore::ChangedParents TreeItemStore::TakeChangedParents()
{
    ChangedParents out;
    out.all = std::exchange(m_allChanged, false);
    out.parents.assign(m_changedParents.begin(), m_changedParents.end());
    m_changedParents.clear();
    return out;
}

void TreeItemStore::Clear()
{
    m_records.clear();
    m_roots.clear();
    m_changedParents.clear();
    // m_nextItem is not reset, so numbers from before the clearing do not come back.
    m_allChanged = true;
    std::lock_guard lock(m_claimLock);
    m_claims.clear();
}

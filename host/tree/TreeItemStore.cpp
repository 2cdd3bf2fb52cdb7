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

TreeItemRecord& TreeItemStore::Create(TreeItemId parent)
{
    const TreeItemId id = m_nextItem++;
    TreeItemRecord& record = m_records[id];
    record.view.id = id;
    record.view.parent = parent;
    return record;
}

void TreeItemStore::eraseBelow(TreeItemRecord& record)
{
    for (TreeItemId child : record.view.children)
        if (auto found = m_records.find(child); found != m_records.end())
        {
            eraseBelow(found->second);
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
    if (auto* parent = Find(found->second.view.parent))
        std::erase(parent->view.children, item);
    else
        std::erase(m_roots, item);
    m_records.erase(found);
}

void TreeItemStore::Clear()
{
    m_records.clear();
    m_roots.clear();
}

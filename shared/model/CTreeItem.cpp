/*
 * Pairs an untyped object pointer with a kind tag, so that each accessor returns the object for
 * its own kind and null otherwise.
 */
#include "model/CTreeItem.h"

#include "model/CBasestation.h"
#include "model/CNode.h"

CTreeItem::CTreeItem(CBasestation* basestation) : m_kind(TREE_ITEM_BASESTATION), m_object(basestation) {}

CTreeItem::CTreeItem(CNode* node) : m_kind(TREE_ITEM_NODE), m_object(node) {}

CTreeItem::~CTreeItem()
{
    // The delete goes through the full type because CTreeObject has no virtual destructor.
    if (m_kind == TREE_ITEM_BASESTATION)
        delete GetBasestation();
}

CBasestation* CTreeItem::GetBasestation() const
{
    return m_kind == TREE_ITEM_BASESTATION ? static_cast<CBasestation*>(m_object) : nullptr;
}

CNode* CTreeItem::GetNode() const
{
    return m_kind == TREE_ITEM_NODE ? static_cast<CNode*>(m_object) : nullptr;
}

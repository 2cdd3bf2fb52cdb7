#pragma once
// The record behind one device-tree item: what kind of object it stands for and the object. An item of a base
// station owns it (and so, through it, the nodes reached only through it); an item of a node only refers to it.
#include <cstdint>

class CBasestation;
class CNode;
class CTreeObject;

enum : std::int32_t
{
    TREE_ITEM_BASESTATION = 1,
    TREE_ITEM_NODE = 2,
};

class CTreeItem
{
  public:
    explicit CTreeItem(CBasestation* basestation);
    explicit CTreeItem(CNode* node);
    CTreeItem(const CTreeItem&) = delete;
    CTreeItem& operator=(const CTreeItem&) = delete;
    virtual ~CTreeItem();

    CBasestation* GetBasestation() const;
    CNode* GetNode() const;

    std::int32_t m_kind;
    CTreeObject* m_object;
};

// The tree's item store: erasing an item takes everything below it, unlinks it from its parent or the roots, and
// tells the base station or node behind an erased item that it has none; items elsewhere stay.
#include <gtest/gtest.h>

#include "model/CBasestation.h"
#include "model/CNode.h"
#include "tree/TreeItemStore.h"

namespace
{
// A base station with two nodes, each node with one information line, and a second base station.
struct SmallTree
{
    SmallTree()
    {
        baseItem = add(kNoTreeItem);
        nodeItems = {add(baseItem), add(baseItem)};
        lineItems = {add(nodeItems[0]), add(nodeItems[1])};
        otherBase = add(kNoTreeItem);
        store.Find(baseItem)->base = &base;
        base.m_treeItem = baseItem;
        for (int i = 0; i < 2; ++i)
        {
            store.Find(nodeItems[i])->node = nodes[i].get();
            nodes[i]->m_treeItem = nodeItems[i];
        }
    }
    TreeItemId add(TreeItemId parent)
    {
        TreeItemRecord& record = store.Create(parent);
        if (auto* above = store.Find(parent))
            above->view.children.push_back(record.view.id);
        else
            store.Roots().push_back(record.view.id);
        return record.view.id;
    }

    TreeItemStore store;
    CBasestation base{3, BASESTATION_STATE_AVAILABLE, kNoTreeItem};
    CBasestation otherBaseObject{4, BASESTATION_STATE_AVAILABLE, kNoTreeItem};
    std::unique_ptr<CNode> nodes[2] = {std::make_unique<CNode>(10, &base, &base, kNoTreeItem),
                                       std::make_unique<CNode>(11, &base, &base, kNoTreeItem)};
    TreeItemId baseItem, otherBase;
    std::vector<TreeItemId> nodeItems, lineItems;
};
} // namespace

TEST(TreeItemStoreTest, ErasingABasestationTakesItsNodesAndTheirLines)
{
    SmallTree tree;
    tree.store.Erase(tree.baseItem);
    for (TreeItemId item : {tree.baseItem, tree.nodeItems[0], tree.nodeItems[1], tree.lineItems[0], tree.lineItems[1]})
        EXPECT_FALSE(tree.store.Contains(item)) << item;
    EXPECT_EQ(tree.store.Roots(), std::vector<TreeItemId>{tree.otherBase});
    EXPECT_TRUE(tree.store.Contains(tree.otherBase));
    EXPECT_EQ(tree.base.m_treeItem, kNoTreeItem);
    EXPECT_EQ(tree.nodes[0]->m_treeItem, kNoTreeItem);
    EXPECT_EQ(tree.nodes[1]->m_treeItem, kNoTreeItem);
}

TEST(TreeItemStoreTest, ErasingANodeLeavesItsSiblingAndItsBasestation)
{
    SmallTree tree;
    tree.store.Erase(tree.nodeItems[0]);
    EXPECT_FALSE(tree.store.Contains(tree.nodeItems[0]));
    EXPECT_FALSE(tree.store.Contains(tree.lineItems[0]));
    EXPECT_EQ(tree.store.Find(tree.baseItem)->view.children, std::vector<TreeItemId>{tree.nodeItems[1]});
    EXPECT_TRUE(tree.store.Contains(tree.lineItems[1]));
    EXPECT_EQ(tree.nodes[0]->m_treeItem, kNoTreeItem);
    EXPECT_EQ(tree.nodes[1]->m_treeItem, tree.nodeItems[1]);
    EXPECT_EQ(tree.base.m_treeItem, tree.baseItem);
    EXPECT_EQ(tree.store.Roots().size(), 2u);
}

TEST(TreeItemStoreTest, ErasingALineOrAnUnknownItem)
{
    SmallTree tree;
    tree.store.Erase(tree.lineItems[1]);
    EXPECT_TRUE(tree.store.Find(tree.nodeItems[1])->view.children.empty());
    tree.store.Erase(987654); // nothing there: nothing changes
    tree.store.Erase(kNoTreeItem);
    EXPECT_EQ(tree.store.Roots().size(), 2u);
    EXPECT_TRUE(tree.store.Contains(tree.lineItems[0]));
    // Numbers are not used again after an erase.
    const TreeItemId fresh = tree.store.Create(kNoTreeItem).view.id;
    for (TreeItemId old : {tree.baseItem, tree.otherBase, tree.nodeItems[0], tree.lineItems[1]})
        EXPECT_NE(fresh, old);
}

// A node item's address stays taken under its base station until the item goes, with the node, with its base
// station or with the whole store; an information line going frees nothing.
TEST(TreeItemStoreTest, ANodeItemsAddressIsFreedWhenTheItemGoes)
{
    struct Case
    {
        const char* name;
        void (*erase)(SmallTree&);
        bool firstFree, secondFree;
    } cases[] = {
        {"its line", [](SmallTree& t) { t.store.Erase(t.lineItems[0]); }, false, false},
        {"the node", [](SmallTree& t) { t.store.Erase(t.nodeItems[0]); }, true, false},
        {"the base station", [](SmallTree& t) { t.store.Erase(t.baseItem); }, true, true},
        {"everything", [](SmallTree& t) { t.store.Clear(); }, true, true},
    };
    for (const Case& c : cases)
    {
        SmallTree tree;
        for (int i = 0; i < 2; ++i)
        {
            ASSERT_TRUE(tree.store.ClaimAddress(&tree.base, tree.nodes[i]->m_address));
            tree.store.Find(tree.nodeItems[i])->address = tree.nodes[i]->m_address;
        }
        EXPECT_FALSE(tree.store.ClaimAddress(&tree.base, 10)) << c.name;
        EXPECT_TRUE(tree.store.ClaimAddress(&tree.otherBaseObject, 10)) << "another base station's is another";
        c.erase(tree);
        EXPECT_EQ(tree.store.ClaimAddress(&tree.base, 10), c.firstFree) << c.name;
        EXPECT_EQ(tree.store.ClaimAddress(&tree.base, 11), c.secondFree) << c.name;
    }
}

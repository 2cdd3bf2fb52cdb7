#pragma once
// The device tree's context menus: which menu a right click gets, filled by the plug-in of the item under the
// pointer, or the group menu that the plug-ins of a multiple selection build together. Building is apart from
// showing, so that a test can look at the menu without running it.
#include <QString>
#include <memory>
#include <vector>

#include "plugin/CommandIds.h"
#include "model/TreeItem.h"

class CServerPage;
class QMenu;
class QWidget;

namespace halvane
{
enum : int
{
    kServerMenu = 134,                // "Server": empty space
    kBasestationMenu = 194,           // "Base Station"
    kBasestationUnverifiedMenu = 195, // "Basestation Unverified"
    kNodeMenu = 133,                  // "Node"
    kNodeInfoMenu = 242,              // the line of a node whose information was not read yet
    kGroupMenu = commands::ID_BUILD_GROUP_MENU, // built by the plug-ins of a multiple selection, under their command
};

// What lies under the pointer: nothing, an item's row beside its label, or its icon or label.
struct TreeHit
{
    TreeItemId item = kNoTreeItem;
    bool onItem = false; // the icon or the label, not just the row
};

struct TreeContextMenu
{
    int resource = 0; // 0: no menu
    std::unique_ptr<QMenu> menu;
};

// One selected item for the group menu: its record (0 none, TREE_ITEM_BASESTATION, TREE_ITEM_NODE) and, for a node,
// the COM number of its base station.
struct GroupMenuEntry
{
    int record = 0;
    int comPort = 0;
};

// The selection kind of the group menu: 1 base stations only, 2 base stations and nodes, 4 one node kind so far,
// 5 nodes on different base stations, 6 nodes on one, 7 both, 3 nothing to offer; -1 when an item has no record.
int GroupMenuKind(const std::vector<GroupMenuEntry>& selection);

// `selection` in selection order. Sets the tool bars and clears a node's marks as a right click does.
TreeContextMenu BuildTreeContextMenu(CServerPage& page, TreeHit hit, const std::vector<TreeItemId>& selection,
                                     QWidget* owner);
} // namespace halvane

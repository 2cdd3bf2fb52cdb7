/*
 * Chooses and fills the menu for a right click in the device tree and returns it unshown, with the
 * number that identifies it. BuildTreeContextMenu tells the cases apart by the hit and the size of
 * the selection: empty space, several items, one base station, one node, or a placeholder line. A
 * single base station or node gets fixed entries first and is then handed the menu through its
 * BuildContextMenu. For several items, GroupMenuKind reduces the selection to one number, and the
 * selected objects receive one shared request in turn. A result with a null menu means there is
 * nothing to show.
 */
#include "tree/TreeContextMenus.h"

#include <QMenu>

#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/SGroupMenuRequest.h"
#include "tree/CServerPage.h"
#include "ui/MenuCommand.h"

namespace halvane
{
namespace
{
struct Entry
{
    const char* text;
    int id;
};

std::unique_ptr<QMenu> makeMenu(int resource, const char* title, std::initializer_list<Entry> entries)
{
    auto menu = std::make_unique<QMenu>(QString::fromUtf8(title));
    // The object name carries the resource number, so the server menu can be found as "menu134".
    menu->setObjectName(QString("menu%1").arg(resource));
    for (const Entry& entry : entries)
        menu->addAction(MakeMenuCommand(menu.get(), QString::fromUtf8(entry.text), entry.id));
    return menu;
}

TreeContextMenu serverMenu()
{
    return {kServerMenu,
            makeMenu(kServerMenu, "Server",
                     {{"Add Com Port", commands::ID_ADD_COM_PORT}, {"Scan Com Ports", commands::ID_SCAN_COM_PORTS}, {"Remove Greyed Com Ports", commands::ID_REMOVE_GREYED_COM_PORTS}})};
}

TreeContextMenu groupMenu(CServerPage& page, const std::vector<TreeItemId>& selection)
{
    std::vector<GroupMenuEntry> entries;
    for (TreeItemId item : selection)
    {
        // An item that is neither a base station nor a node keeps record 0, for which
        // GroupMenuKind returns -1, and then the whole selection gets no menu.
        GroupMenuEntry entry;
        if (page.BasestationOf(item))
            entry.record = TREE_ITEM_BASESTATION;
        else if (CNode* node = page.NodeOf(item))
        {
            entry.record = TREE_ITEM_NODE;
            // A node without a base station counts as port 0, so two such nodes compare as being
            // on the same one.
            entry.comPort = node->m_pBasestation ? node->m_pBasestation->m_comPort : 0;
        }
        entries.push_back(entry);
    }
    const int kind = GroupMenuKind(entries);
    if (kind < 0 || kind == 3)
        return {};
    SGroupMenuRequest request;
    request.kind = kind;
    // The same request goes to each selected object in selection order; the menu is whatever
    // request.menu points to after the last of them.
    for (TreeItemId item : selection)
    {
        if (CBasestation* base = page.BasestationOf(item))
            base->RunCommand(commands::ID_BUILD_GROUP_MENU, 0, 0, 0, &request);
        else if (CNode* node = page.NodeOf(item))
            node->RunCommand(nullptr, commands::ID_BUILD_GROUP_MENU, 0, 0, 0, &request);
    }
    if (!request.menu)
        return {};
    // Ownership passes to the unique_ptr here, so request.menu must be a heap object that nothing
    // else deletes.
    std::unique_ptr<QMenu> menu(request.menu);
    menu->setObjectName(QString("menu%1").arg(kGroupMenu));
    return {kGroupMenu, std::move(menu)};
}
} // namespace

// Folds the selection into one number, comparing a node's port with that of the entry just before
// it. Nodes on ports 3, 3, 4 give 4, then 6, then 7; ports 3, 4, 4 give 4, 5, 7. A base station
// followed by a node gives 1, then 2, and 2 stays whatever base stations or nodes follow.
int GroupMenuKind(const std::vector<GroupMenuEntry>& selection)
{
    int kind = 0;
    // Null until the first entry is done, which both starts the kind and tells an empty selection
    // (3) from the rest.
    const GroupMenuEntry* previous = nullptr;
    for (const GroupMenuEntry& entry : selection)
    {
        if (entry.record != TREE_ITEM_BASESTATION && entry.record != TREE_ITEM_NODE)
            return -1;
        const bool node = entry.record == TREE_ITEM_NODE;
        if (!previous)
            kind = node ? 4 : 1;
        else if (node && kind == 1)
            kind = 2;
        else if (!node && kind >= 4 && kind <= 7)
            kind = 2;
        else if (node && previous->record == TREE_ITEM_NODE)
        {
            const bool sameBase = entry.comPort == previous->comPort;
            if (kind == 4)
                kind = sameBase ? 6 : 5;
            else if (kind == 5 && sameBase)
                kind = 7;
            else if (kind == 6 && !sameBase)
                kind = 7;
        }
        previous = &entry;
    }
    return previous ? kind : 3;
}

TreeContextMenu BuildTreeContextMenu(CServerPage& page, TreeHit hit, const std::vector<TreeItemId>& selection,
                                     QWidget* owner)
{
    (void)owner;
    if (hit.item == kNoTreeItem)
        return serverMenu();
    // A click on the row beside the label gets no menu, although an item is there.
    if (!hit.onItem)
        return {};
    if (selection.size() > 1)
        return groupMenu(page, selection);
    // With larger selections already handled, this catches an empty one.
    if (selection.size() != 1)
        return {};

    // From here the item under the pointer decides, not the selection's single entry, so the
    // caller has to bring the selection to the clicked row first.
    if (CBasestation* base = page.BasestationOf(hit.item))
    {
        page.SetToolbarsForBasestation(base);
        TreeContextMenu chosen = base->GetState() != BASESTATION_STATE_UNAVAILABLE
                                     ? TreeContextMenu{kBasestationMenu, makeMenu(kBasestationMenu, "Base Station",
                                                                                  {{"Add Node", commands::ID_ADD_NODE},
                                                                                   {"Scan Network", commands::ID_SCAN_NETWORK},
                                                                                   {"Reverify Base Station", commands::ID_REVERIFY_BASE_STATION},
                                                                                   {"Remove Base Station", commands::ID_REMOVE_BASE_STATION}})}
                                     : TreeContextMenu{kBasestationUnverifiedMenu,
                                                       makeMenu(kBasestationUnverifiedMenu, "Basestation Unverified",
                                                                {{"Verify Base Station", commands::ID_VERIFY_BASE_STATION},
                                                                 {"Configure Timeout", commands::ID_CONFIGURE_TIMEOUT},
                                                                 {"Remove Base Station", commands::ID_REMOVE_BASE_STATION}})};
        base->BuildContextMenu(chosen.menu.get());
        return chosen;
    }
    if (CNode* node = page.NodeOf(hit.item))
    {
        page.SetToolbarsForNode(node);
        // The marks go even when the base station is unavailable and no menu follows.
        node->SetNew(false);
        node->SetChanged(false);
        const CBasestation* base = node->m_pBasestation;
        TreeContextMenu chosen;
        if (base && base->GetState() != BASESTATION_STATE_UNAVAILABLE)
        {
            chosen = {kNodeMenu, makeMenu(kNodeMenu, "Node", {{"Node ", commands::ID_NODE_TITLE}, {"Remove Node", commands::ID_REMOVE_NODE}})};
            // The first entry serves as a title and takes the row's label; "Node " stays if the
            // item is gone. This relies on ID_NODE_TITLE being first in the list.
            if (auto view = page.Item(hit.item))
                chosen.menu->actions().front()->setText(QString::fromStdString(view->text));
            node->BuildContextMenu(chosen.menu.get());
        }
        page.SetToolbarsForNode(node);
        return chosen;
    }
    // A placeholder line has neither a base station nor a node behind it, so it is recognised by
    // its text alone, which must equal the constant exactly.
    auto view = page.Item(hit.item);
    if (view && view->text == treeview::kNodeInfoPlaceholder)
        return {kNodeInfoMenu, makeMenu(kNodeInfoMenu, "Node Info", {{"Aquire Node Info", commands::ID_NODE_LOAD_INFO}})};
    return {};
}
} // namespace halvane

#pragma once
// Where a command picked in the tree's menus or on the tool bars goes. What the selection holds decides the table:
// one base station, one node (a selected information line stands for its node on the tool bars), or a group of
// items. A row names the operation a command starts; a command without a row goes to the selected items'
// plug-ins. The page's own commands (add, remove, verify, scan, stream) come last, after the plug-ins had their
// turn.
#include <map>
#include <vector>

#include "model/TreeItem.h"

class CBasestation;
class CNode;
class CServerPage;

namespace halvane
{
enum class SelectionShape
{
    None,
    Basestation, // one base station
    Node,        // one node
    Group,       // several items, the first a base station or a node
};

class CommandRouter
{
  public:
    explicit CommandRouter(CServerPage& page) : m_page(page) {}

    static SelectionShape ShapeOf(const CServerPage& page, const std::vector<TreeItemId>& selected);

    // A command id from a context menu or a tool bar (code 0) or an update request (another code). True when one
    // of the page's own commands took it.
    bool Route(int id, int code, int extra, void* handlerInfo);
    // The page's own commands; false for any other id.
    bool RunPageCommand(int id);
    // The main frame's tool bars.
    void ToolbarCommand(int id);
    void NodeToolbarCommand(int id);

  private:
    struct Selection
    {
        std::vector<TreeItemId> items;
        TreeItemId first = kNoTreeItem;
        CBasestation* base = nullptr; // the first item's
        CNode* node = nullptr;        // the first item's
    };
    struct Command
    {
        Selection selection;
        int id = 0;
        int code = 0;
        int extra = 0;
        void* handlerInfo = nullptr;
    };
    using Handler = void (CommandRouter::*)(const Command&);

    Selection selection() const;
    int runNodeCommand(CNode* node, int id, int flag, int extra, void* handlerInfo, void* data);
    // `reissue`: the command sent again after the switch; 0 sends the one the plug-in deferred.
    int applyProtocolSwitch(CNode* node, int flag, int extra, void* handlerInfo, bool* reissued, int reissue = 0);
    void genericNodePath(TreeItemId item, CNode* node, int id, int extra, void* handlerInfo);
    void placeholderCommand(int code, int extra, void* handlerInfo);

    // Single base station.
    void basestationDatalogging(const Command& command);
    void basestationSynchronizedSampling(const Command& command);
    void toBasestationPlugin(const Command& command);
    // Single node.
    void nodeTriggerSession(const Command& command);
    void nodeSynchronizedSampling(const Command& command);
    void nodeDownload(const Command& command);
    void nodeUpgradeFirmware(const Command& command);
    void toNodePlugin(const Command& command);
    // Group.
    void groupStream(const Command& command);
    void groupSynchronizedSampling(const Command& command);
    void groupDownload(const Command& command);
    void groupUpgradeFirmware(const Command& command);
    void groupStop(const Command& command);
    void groupDatalogging(const Command& command);
    void groupScan(const Command& command);
    void groupLowDutyCycle(const Command& command);
    void groupChannel(const Command& command);
    void walkSelection(const Command& command);

    static const std::map<int, Handler>& table(SelectionShape shape);

    CServerPage& m_page;
};
} // namespace halvane

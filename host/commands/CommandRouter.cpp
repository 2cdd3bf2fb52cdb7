/*
 * Carries out a command id according to what is selected in the tree. Route takes a snapshot of
 * the selection, reduces it to a shape and looks the id up in that shape's table; an id without a
 * row goes to the selection's plug-ins instead, and the page's own commands get their turn last.
 * Tool-bar buttons come in through ToolbarCommand, which separates node buttons from page actions
 * and turns standard exceptions into a message box. A node's plug-in can leave a protocol switch
 * pending, so the general node path, the walk over a group and the tool-bar path look for one
 * around their calls and may run a command again after it.
 */
#include "commands/CommandRouter.h"

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>

#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "tree/CServerPage.h"
#include "commands/NodeOperationCommands.h"
#include "tables/NodeModelTables.h"
#include "commands/NodeWindows.h"
#include "services/PromptService.h"

namespace halvane
{
namespace
{
using namespace commands;

// What a node's plug-in answers when a walk over the selection is to end there.
constexpr int kEndsTheWalk = 825;

// The node tool-bar buttons that go to the selected node's plug-in.
const std::set<int> kNodeToolbarButtons = {
    ID_TOOLBAR_LOAD_INFO,  ID_TOOLBAR_CONFIGURE,        ID_TOOLBAR_TRIGGER_SESSION, ID_TOOLBAR_DOWNLOAD,
    ID_TOOLBAR_BROWSE_TRIGGERS, ID_TOOLBAR_ERASE,       ID_TOOLBAR_RANGE_TEST,      ID_TOOLBAR_LONG_PACKET_TEST,
    ID_TOOLBAR_SLEEP,      ID_TOOLBAR_CYCLE_POWER,      ID_TOOLBAR_READ_WRITE_EEPROM, ID_TOOLBAR_WAKE,
    ID_TOOLBAR_PING,       ID_TOOLBAR_STOP_NODE};

// Plug-in slots take two plain integers; the routing's handler information is passed in the second. The program's
// callers give none (null), so nothing is cut.
int handlerInteger(void* handlerInfo)
{
    // The step through intptr_t is needed because a pointer cannot be cast directly to a narrower
    // integer; a null pointer gives 0.
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handlerInfo));
}

void box(const std::string& text)
{
    Prompt(nullptr, text, "", PromptButtons::Ok, PromptIcon::Warning);
}

// The node must not be null, since its address is read for the key.
NodeMap oneNode(CNode* node)
{
    return NodeMap{{node->m_address, node}};
}

// Sets just the node pointer of each entry; the other fields keep what a new entry starts with.
ArmedNodeMap armed(const NodeMap& nodes)
{
    ArmedNodeMap map;
    for (const auto& [address, node] : nodes)
        map[address].node = node;
    return map;
}

using PageHandler = void (*)(CServerPage& page, TreeItemId first);

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The rows are plain function pointers, so a lambda added here cannot capture anything;
// what it needs must come in as the page or the first selected item. Several ids may share one
// action, as the three stream commands do.
const std::map<int, PageHandler>& pageCommands()
{
    static const std::map<int, PageHandler> rows = {
        {ID_ADD_COM_PORT, [](CServerPage& page, TreeItemId) { page.OnAddComPort(); }},
        {ID_SCAN_COM_PORTS, [](CServerPage& page, TreeItemId) { page.ScanComPorts(); }},
        {ID_VERIFY_BASE_STATION, [](CServerPage& page, TreeItemId first) { page.VerifyCommand(first); }},
        {ID_REMOVE_BASE_STATION, [](CServerPage& page, TreeItemId first) { page.RemoveBasestation(first); }},
        {ID_REVERIFY_BASE_STATION, [](CServerPage& page, TreeItemId first) { page.ReverifyCommand(first); }},
        {ID_BASE_REVERIFY, [](CServerPage& page, TreeItemId first) { page.ReverifyCommand(first); }},
        {ID_REMOVE_GREYED_COM_PORTS, [](CServerPage& page, TreeItemId) { page.RemoveGreyedComPorts(); }},
        {ID_ADD_NODE, [](CServerPage& page, TreeItemId) { page.OnAddNode(); }},
        {ID_REMOVE_NODE, [](CServerPage& page, TreeItemId) { page.OnRemoveNode(); }},
        {ID_SCAN_NETWORK, [](CServerPage& page, TreeItemId) { page.OnScanNetwork(); }},
        {ID_BASE_SCAN_NETWORK, [](CServerPage& page, TreeItemId) { page.OnScanNetwork(); }},
        {ID_NODE_STREAM_START, [](CServerPage& page, TreeItemId) { page.StreamSelectedNodes(); }},
        {ID_STREAM_START, [](CServerPage& page, TreeItemId) { page.StreamSelectedNodes(); }},
        {ID_STREAM, [](CServerPage& page, TreeItemId) { page.StreamSelectedNodes(); }},
        {ID_NODE_STREAM_RESYNC, [](CServerPage& page, TreeItemId) { page.ResyncStream(); }},
        {ID_STREAM_RESYNC, [](CServerPage& page, TreeItemId) { page.ResyncStream(); }},
        {ID_CONFIGURE_TIMEOUT, [](CServerPage& page, TreeItemId) { page.OnConfigureTimeout(); }},
    };
    return rows;
}

const std::map<int, PageHandler>& toolbarCommands()
{
    static const std::map<int, PageHandler> rows = {
        {ID_TOOLBAR_STREAM, [](CServerPage& page, TreeItemId) { page.StreamSelectedNodes(); }},
        {ID_TOOLBAR_SCAN_PORTS, [](CServerPage& page, TreeItemId) { page.ScanComPorts(); }},
        {ID_TOOLBAR_ADD_BASESTATION, [](CServerPage& page, TreeItemId) { page.OnAddComPort(); }},
        {ID_TOOLBAR_REMOVE_BASESTATION, [](CServerPage& page, TreeItemId first) { page.RemoveBasestation(first); }},
        {ID_TOOLBAR_NODE_DISCOVERY,
         [](CServerPage& page, TreeItemId first)
         {
             // The button's id is exchanged for the base station's own discovery command. When the
             // first selected item is no base station, nothing happens.
             if (CBasestation* base = page.BasestationOf(first))
                 base->RunCommand(ID_BASE_NODE_DISCOVERY, 0, 0, 0, nullptr);
         }},
    };
    return rows;
}
} // namespace

// The first item decides: if it is neither a base station nor a node the shape is None, however
// many items follow. With more than one item the shape is Group, even if the later ones are of
// another kind, so group handlers must filter the items themselves.
SelectionShape CommandRouter::ShapeOf(const CServerPage& page, const std::vector<TreeItemId>& selected)
{
    if (selected.empty())
        return SelectionShape::None;
    const bool base = page.BasestationOf(selected.front()) != nullptr;
    const bool node = page.NodeOf(selected.front()) != nullptr;
    if (!base && !node)
        return SelectionShape::None;
    if (selected.size() > 1)
        return SelectionShape::Group;
    return base ? SelectionShape::Basestation : SelectionShape::Node;
}

// The same id can have different handlers in different shapes: ID_NODE_SYNC_SAMPLING means the
// nodes below a selected base station, but the one node when a node is selected. Adding a row
// takes that id away from the plug-in path for the shape, its update requests included; a row in
// the node table also makes Route retune the base station first.
const std::map<int, CommandRouter::Handler>& CommandRouter::table(SelectionShape shape)
{
    static const std::map<int, Handler> basestation = {
        {ID_ARMED_DATALOGGING, &CommandRouter::basestationDatalogging},
        {ID_NODE_SYNC_SAMPLING, &CommandRouter::basestationSynchronizedSampling},
    };
    // Each of these needs the base station on the node's channel.
    static const std::map<int, Handler> node = {
        {ID_TRIGGER_SESSION, &CommandRouter::nodeTriggerSession},
        {ID_TOOLBAR_TRIGGER_SESSION, &CommandRouter::nodeTriggerSession},
        {ID_NODE_SYNC_SAMPLING, &CommandRouter::nodeSynchronizedSampling},
        {ID_NODE_DOWNLOAD_TRIGGERS, &CommandRouter::nodeDownload},
        {ID_NODE_UPGRADE_FIRMWARE, &CommandRouter::nodeUpgradeFirmware},
    };
    static const std::map<int, Handler> group = []
    {
        std::map<int, Handler> rows = {
            {ID_GROUP_STREAM, &CommandRouter::groupStream},
            {ID_GROUP_SYNC_SAMPLING, &CommandRouter::groupSynchronizedSampling},
            {ID_NODE_DOWNLOAD_TRIGGERS, &CommandRouter::groupDownload},
            {ID_GROUP_UPGRADE_FIRMWARE, &CommandRouter::groupUpgradeFirmware},
            {ID_GROUP_STOP_NODES, &CommandRouter::groupStop},
            {ID_GROUP_TRIGGER_DATALOGGING, &CommandRouter::groupDatalogging},
            {ID_GROUP_SCAN, &CommandRouter::groupScan},
            {ID_GROUP_LDC_START, &CommandRouter::groupLowDutyCycle},
            {ID_GROUP_LDC_START_ANY, &CommandRouter::groupLowDutyCycle},
        };
        // Both ends of the range are included, and each id gets the same handler, which works out
        // the channel from the id again.
        for (int id = ID_SET_FREQUENCY_FIRST; id <= ID_SET_FREQUENCY_LAST; ++id)
            rows[id] = &CommandRouter::groupChannel;
        return rows;
    }();
    // An empty table lets Route search without a special case when nothing usable is selected.
    static const std::map<int, Handler> none;
    switch (shape)
    {
    case SelectionShape::Basestation:
        return basestation;
    case SelectionShape::Node:
        return node;
    case SelectionShape::Group:
        return group;
    default:
        return none;
    }
}

// A snapshot: handlers work on these items even if the tree's selection changes meanwhile. The
// base and node pointers describe the first item alone.
CommandRouter::Selection CommandRouter::selection() const
{
    Selection selection;
    selection.items = m_page.SelectedItems();
    // The empty case must be tested first, as front() on an empty vector is undefined.
    selection.first = selection.items.empty() ? kNoTreeItem : selection.items.front();
    selection.base = m_page.BasestationOf(selection.first);
    selection.node = m_page.NodeOf(selection.first);
    return selection;
}

// The result says whether a page command ran, not whether the id was handled: a table handler or
// plug-in may have done its work and the answer still be false. Exceptions are not caught here and
// reach the caller.
bool CommandRouter::Route(int id, int code, int extra, void* handlerInfo)
{
    const Command command{selection(), id, code, extra, handlerInfo};
    const SelectionShape shape = ShapeOf(m_page, command.selection.items);
    const auto& rows = table(shape);
    const auto row = rows.find(id);
    CNode* node = command.selection.node;
    // The shape test comes first because it guarantees a node to dereference. A node without a
    // base station is left alone, and so is one whose base station is already on its channel: 15
    // against 20 retunes, 20 against 20 does not.
    if (shape == SelectionShape::Node && code == 0 && row != rows.end() && node->m_pBasestation &&
        node->m_pBasestation->m_radioChannel != node->m_radioChannel)
        TuneBasestationToNode(node);
    // An update request reaches only a single base station's plug-in; the operations start on a pick alone.
    if (row != rows.end())
    {
        // With a non-zero code a listed id ends here without an action; it does not fall through
        // to the plug-in.
        if (code == 0)
            (this->*row->second)(command);
    }
    else if (shape == SelectionShape::Basestation)
        toBasestationPlugin(command);
    else if (code == 0 && shape == SelectionShape::Node)
        toNodePlugin(command);
    else if (code == 0 && shape == SelectionShape::Group)
        walkSelection(command);
    // Runs in addition to the branches above, and for any code. With an information line selected
    // the shape is None, so no branch has run and this call is what reaches the node.
    if (id == ID_NODE_LOAD_INFO)
        placeholderCommand(code, extra, handlerInfo);
    return code == 0 && RunPageCommand(id);
}

// Does not depend on the shape, so these commands work with nothing selected. The first item is
// read from the tree again, since a handler run before this may have changed the selection.
bool CommandRouter::RunPageCommand(int id)
{
    const auto& rows = pageCommands();
    const auto row = rows.find(id);
    if (row == rows.end())
        return false;
    row->second(m_page, m_page.FirstSelectedItem());
    return true;
}

// ---- the plug-ins' paths -----------------------------------------------------------------------------------------

int CommandRouter::runNodeCommand(CNode* node, int id, int flag, int extra, void* handlerInfo, void* data)
{
    // The plug-in's answer goes back unchanged: callers take 0 as the sign to refresh labels, and
    // the group walk stops at kEndsTheWalk.
    return node->RunCommand(m_page.TreeWindow(), id, flag, extra, handlerInteger(handlerInfo), data);
}

// Carries out a switch the node's plug-in left pending, then runs a command on the new plug-in if
// the switch was deferred. A result of 0 is ambiguous, as it also stands for no switch or no
// reissue, so callers must test *reissued with it. A non-zero reissue replaces the deferred
// command but does not force a run: without the deferred flag nothing is sent.
int CommandRouter::applyProtocolSwitch(CNode* node, int flag, int extra, void* handlerInfo, bool* reissued,
                                       int reissue)
{
    *reissued = false;
    if (!node->m_pendingSwitch.m_pending)
        return 0;
    m_page.Log(0, 0, "----------- Attempting protocol switch -----------");
    // Both values are read before the plug-in is exchanged, so the decision rests on the request
    // as the old plug-in left it.
    const bool deferred = node->m_pendingSwitch.m_deferred;
    const int command = reissue != 0 ? reissue : node->m_pendingSwitch.m_deferredCommand;
    node->ApplyPendingPlugin(m_page.Registry());
    if (!deferred)
        return 0;
    m_page.Log(0, 0, "----------- Reissuing command -----------");
    *reissued = true;
    return runNodeCommand(node, command, flag, extra, handlerInfo, nullptr);
}

// The command goes first and the switch second, because the command itself may ask for the switch.
// The broadcast and the profile save follow whatever the plug-in answered.
void CommandRouter::genericNodePath(TreeItemId item, CNode* node, int id, int extra, void* handlerInfo)
{
    if (runNodeCommand(node, id, 0, extra, handlerInfo, nullptr) == 0)
        m_page.RefreshLabels();
    bool reissued = false;
    // A switch that reissued nothing, or whose reissued command answered other than 0, leaves the
    // item's label as it was.
    if (applyProtocolSwitch(node, 0, extra, handlerInfo, &reissued) == 0 && reissued)
        m_page.RefreshItemLabel(item);
    BroadcastNodePluginCommand(node, id, 0, extra, handlerInteger(handlerInfo), m_page.Registry());
    m_page.RequestProfileSave();
}

// Serves a selected line below a node: the command goes to the parent item's node, and without
// such a parent nothing happens. Unlike genericNodePath it hands the code on as the flag, so
// update requests arrive too, and it asks for no profile save.
void CommandRouter::placeholderCommand(int code, int extra, void* handlerInfo)
{
    const auto view = m_page.Item(m_page.FirstSelectedItem());
    if (!view)
        return;
    const TreeItemId parent = view->parent;
    CNode* node = m_page.NodeOf(parent);
    if (!node)
        return;
    if (runNodeCommand(node, ID_NODE_LOAD_INFO, code, extra, handlerInfo, nullptr) == 0)
        m_page.RefreshLabels();
    bool reissued = false;
    if (applyProtocolSwitch(node, code, extra, handlerInfo, &reissued) == 0 && reissued)
        m_page.RefreshItemLabel(parent);
    BroadcastNodePluginCommand(node, ID_NODE_LOAD_INFO, code, extra, handlerInteger(handlerInfo), m_page.Registry());
}

// ---- single base station -----------------------------------------------------------------------------------------

namespace
{
// Looks one level down and skips children that are not nodes. An item that is no longer in the
// tree gives an empty map, on which the callers start nothing. The key is the address, so of two
// children with the same address the later one stays.
NodeMap nodesUnder(const CServerPage& page, TreeItemId baseItem)
{
    NodeMap nodes;
    if (auto view = page.Item(baseItem))
        for (TreeItemId child : view->children)
            if (CNode* node = page.NodeOf(child))
                nodes[node->m_address] = node;
    return nodes;
}
} // namespace

void CommandRouter::basestationDatalogging(const Command& command)
{
    if (const NodeMap nodes = nodesUnder(m_page, command.selection.first); !nodes.empty())
        StartDatalogging(armed(nodes), &m_page);
}

void CommandRouter::basestationSynchronizedSampling(const Command& command)
{
    if (const NodeMap nodes = nodesUnder(m_page, command.selection.first); !nodes.empty())
        StartSynchronizedSampling(nodes, &m_page);
}

void CommandRouter::toBasestationPlugin(const Command& command)
{
    // The code is passed on as it came, so this also serves update requests. A non-zero answer
    // skips both refreshes.
    if (command.selection.base->RunCommand(command.id, command.code, command.extra,
                                           handlerInteger(command.handlerInfo), nullptr) != 0)
        return;
    m_page.RefreshItemLabel(command.selection.first);
    m_page.RefreshLabels();
}

// ---- single node -------------------------------------------------------------------------------------------------

void CommandRouter::nodeTriggerSession(const Command& command)
{
    CNode* node = command.selection.node;
    // The refresh precedes the feature query so that the choice is made on the node's refreshed
    // state. A null feature set counts as no armed datalogging and leaves the session to the
    // plug-in.
    RefreshNodeFirmwareVersion(node);
    FeatureSet* features = node->GetFeatureSet();
    if (features && features->SupportsArmedDatalogging())
        StartDatalogging(armed(oneNode(node)), &m_page);
    else
        toNodePlugin(command);
}

void CommandRouter::nodeSynchronizedSampling(const Command& command)
{
    RefreshNodeFirmwareVersion(command.selection.node);
    StartSynchronizedSampling(oneNode(command.selection.node), &m_page);
}

void CommandRouter::nodeDownload(const Command& command)
{
    // The download comes first, then the same id goes through the plug-in path with its label
    // refresh, broadcast and profile save. The group's download has no such second step.
    DownloadNodeData(oneNode(command.selection.node));
    toNodePlugin(command);
}

void CommandRouter::nodeUpgradeFirmware(const Command& command)
{
    UpgradeNodeFirmware(oneNode(command.selection.node), &m_page);
}

void CommandRouter::toNodePlugin(const Command& command)
{
    genericNodePath(command.selection.first, command.selection.node, command.id, command.extra, command.handlerInfo);
}

// ---- group -------------------------------------------------------------------------------------------------------

namespace
{
// Base stations and other lines in the selection are passed over. Entries are keyed by address, so
// a repeated address keeps the node selected last.
NodeMap selectedNodes(const CServerPage& page, const std::vector<TreeItemId>& items)
{
    NodeMap nodes;
    for (TreeItemId item : items)
        if (CNode* node = page.NodeOf(item))
            nodes[node->m_address] = node;
    return nodes;
}

// Goes by the order of the selection, not by address: with nodes 30 and 12 selected in that order,
// node 30 is returned.
CNode* firstSelectedNode(const CServerPage& page, const std::vector<TreeItemId>& items)
{
    for (TreeItemId item : items)
        if (CNode* node = page.NodeOf(item))
            return node;
    return nullptr;
}
} // namespace

void CommandRouter::groupStream(const Command&)
{
    m_page.StreamSelectedNodes();
}

void CommandRouter::groupSynchronizedSampling(const Command& command)
{
    StartSynchronizedSampling(selectedNodes(m_page, command.selection.items), &m_page);
}

void CommandRouter::groupDownload(const Command& command)
{
    DownloadNodeData(selectedNodes(m_page, command.selection.items));
}

void CommandRouter::groupUpgradeFirmware(const Command& command)
{
    UpgradeNodeFirmware(selectedNodes(m_page, command.selection.items), &m_page);
}

void CommandRouter::groupStop(const Command& command)
{
    StopSelectedNodes(selectedNodes(m_page, command.selection.items));
}

void CommandRouter::groupDatalogging(const Command& command)
{
    StartDatalogging(armed(selectedNodes(m_page, command.selection.items)), &m_page);
}

void CommandRouter::groupScan(const Command& command)
{
    if (CNode* target = firstSelectedNode(m_page, command.selection.items))
    {
        NodeMap nodes = selectedNodes(m_page, command.selection.items);
        // One node's plug-in does the work for the whole group and gets the map through the data
        // pointer. The map is a local, so the pointer is good only until this call returns.
        runNodeCommand(target, command.id, 0, command.extra, command.handlerInfo, &nodes);
    }
}

void CommandRouter::groupLowDutyCycle(const Command& command)
{
    NodeMap nodes = selectedNodes(m_page, command.selection.items);
    // ID_GROUP_LDC_START_ANY shares this handler but skips the frequency question and starts with
    // the nodes as they are.
    if (command.id == ID_GROUP_LDC_START && NodesOnDifferentFrequencies(nodes))
    {
        // Lives to the end of this block, so its effect covers the helper window and is over
        // before the start command below runs.
        SuppressActionLog quiet;
        if (!CurrentNodeWindows().frequencyHelper("Low Duty Cycle", nodes, nullptr))
            return;
    }
    if (CNode* target = firstSelectedNode(m_page, command.selection.items))
        runNodeCommand(target, command.id, 0, command.extra, command.handlerInfo, &nodes);
}

void CommandRouter::groupChannel(const Command& command)
{
    // Route's table leads here just for ids from ID_SET_FREQUENCY_FIRST to ID_SET_FREQUENCY_LAST,
    // so CommandChannel gets an id of that range.
    ChangeNodesFrequency(selectedNodes(m_page, command.selection.items), CommandChannel(command.id), &m_page);
}

void CommandRouter::walkSelection(const Command& command)
{
    // Uses the items alone, not the selection's first, base or node, so a caller may rewrite the
    // list beforehand as the tool bar does.
    for (TreeItemId item : command.selection.items)
    {
        if (CBasestation* base = m_page.BasestationOf(item))
        {
            // A base station's answer is ignored; a node's answer alone can end the walk.
            base->RunCommand(command.id, 0, command.extra, handlerInteger(command.handlerInfo), nullptr);
            continue;
        }
        CNode* node = m_page.NodeOf(item);
        if (!node)
            continue;
        // A switch the node's last command asked for is carried out before its next one.
        bool reissued = false;
        applyProtocolSwitch(node, 0, command.extra, command.handlerInfo, &reissued);
        // A switch this command asks for stays pending until the node's next command, unlike in
        // genericNodePath, which applies it straight away.
        if (runNodeCommand(node, command.id, 0, command.extra, command.handlerInfo, nullptr) ==
            kEndsTheWalk)
            break;
    }
}

// ---- tool bars ---------------------------------------------------------------------------------------------------

void CommandRouter::ToolbarCommand(int id)
{
    try
    {
        // Node buttons are tested first and never reach the page table. An id found in neither
        // place is ignored.
        if (kNodeToolbarButtons.count(id))
        {
            // Stopping streams of an open graph window comes first once graph windows exist.
            NodeToolbarCommand(id);
            return;
        }
        const auto& rows = toolbarCommands();
        if (const auto row = rows.find(id); row != rows.end())
            row->second(m_page, m_page.FirstSelectedItem());
    }
    catch (const std::exception&)
    {
        box("Error passing message! Error code: A");
    }
}

// The step number records how far the work got and ends up in the error box: an exception from
// DownloadNodeData shows A5, one from the firmware refresh A10, one from the plug-in's command
// A20. Keep it set ahead of the call it stands for when adding steps.
void CommandRouter::NodeToolbarCommand(int id)
{
    int step = 1;
    try
    {
        // Load Node Information names no single node: with several selected, each of them is read.
        if (id == ID_TOOLBAR_LOAD_INFO && m_page.SelectedCount() > 1)
        {
            Command command{selection(), id, 0, 0, nullptr};
            for (TreeItemId& item : command.selection.items)
                item = m_page.ResolveNodeItem(item);
            // What resolved to no node is dropped, base stations included, so the walk sends the
            // command to nodes alone.
            std::erase_if(command.selection.items, [this](TreeItemId item) { return !m_page.NodeOf(item); });
            walkSelection(command);
            return;
        }
        // With nothing selected, or with several items for a button other than Load Node
        // Information, the press has no effect.
        if (m_page.SelectedCount() != 1)
            return;
        // A selected information line stands for its node.
        const TreeItemId item = m_page.ResolveNodeItem(m_page.FirstSelectedItem());
        CNode* node = m_page.NodeOf(item);
        if (!node)
            return;
        step = 2;
        bool toNode = true;
        if (id == ID_TOOLBAR_DOWNLOAD)
        {
            // A temperature logger's download is its node plug-in's own command.
            if (!IsTemperatureLogger(node->m_modelType))
            {
                step = 5;
                DownloadNodeData(oneNode(node));
                return;
            }
        }
        else if (id == ID_TRIGGER_SESSION || id == ID_TOOLBAR_TRIGGER_SESSION)
        {
            step = 10;
            RefreshNodeFirmwareVersion(node);
            // Tested before the feature set, so a model without datalogging gets the message and
            // its plug-in never sees the button.
            if (!ModelHas(node->m_modelType, MODEL_DATALOGGING))
            {
                box("This node does not support Datalogging.");
                return;
            }
            FeatureSet* features = node->GetFeatureSet();
            // Otherwise toNode stays true and the button goes to the plug-in like any other.
            if (features && features->SupportsArmedDatalogging())
            {
                step = 15;
                StartDatalogging(armed(oneNode(node)), &m_page);
                toNode = false;
            }
        }
        if (!toNode)
            return;
        step = 20;
        runNodeCommand(node, id, 0, 0, nullptr, nullptr);
        step = 28;
        bool reissued = false;
        // A tool-bar button is pressed again on the new plug-in, whatever command the old one deferred.
        const int result = applyProtocolSwitch(node, 0, 0, nullptr, &reissued, id);
        step = 35;
        // The label is refreshed after a successful reissue; the plug-in's first answer is not
        // looked at.
        if (reissued && result == 0)
            m_page.RefreshItemLabel(item);
    }
    catch (const std::exception&)
    {
        box("Error dispatching toolbar message! Error code: A" + std::to_string(step));
    }
}
} // namespace halvane

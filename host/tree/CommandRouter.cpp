// Where a command picked in the tree's menus or on the tool bars goes: to the selected base stations' and nodes'
// plug-ins, to the tools, or to the multi-node operations the page carries out itself.
#include <cstdint>
#include <stdexcept>

#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "plugin/PluginHost.h"
#include "tree/CServerPage.h"
#include "tree/NodeOperationCommands.h"
#include "tree/NodeWindows.h"
#include "ui/PromptService.h"

namespace
{
// The same number can come from a menu and from a tool bar: 32405 has a name for each, and the
// session button has its own id, 32906, which the code below treats like 32405.
enum : int
{
    ID_ARMED_DATALOGGING = 32401,
    ID_TRIGGER_SESSION = 32405,
    ID_TRIGGER_SESSION_BUTTON = 32906,
    ID_NODE_SYNC_SAMPLING = 32422,
    ID_NODE_DOWNLOAD_TRIGGERS = 32463,
    ID_NODE_UPGRADE_FIRMWARE = 23233,
    ID_GROUP_UPGRADE_FIRMWARE = 32462,
    ID_GROUP_SYNC_SAMPLING = 32456,
    ID_GROUP_TRIGGER_DATALOGGING = 32455,
    ID_GROUP_STOP_NODES = 32461,
    ID_GROUP_STREAM = 32439,
    ID_NODE_SCAN = 32460,
    ID_LDC_START_GROUP = 32440,
    ID_LDC_START_GROUP_2 = 32464,
    ID_SET_FREQUENCY_FIRST = 25400,
    ID_SET_FREQUENCY_LAST = 25415,
    // Not a command but a result: a node's plug-in returns it to end the walk over the selection
    // in defaultSelectionWalk().
    ID_NODE_RESULT_STOP_GROUP = 825,

    // Tool bars.
    ID_TOOLBAR_STREAM = 32905,
    ID_TOOLBAR_SCAN_PORTS = 32926,
    ID_TOOLBAR_ADD_BASESTATION = 32927,
    ID_TOOLBAR_REMOVE_BASESTATION = 32928,
    ID_TOOLBAR_NODE_DISCOVERY = 32930,
    ID_TOOLBAR_STOP_NODE = 33073,
    ID_TOOLBAR_DOWNLOAD_TRIGGERS = 32908,
    ID_TOOLBAR_TRIGGER_SESSION = 32405,
};

// Ids that OnToolbarCommand() sends straight to RunNodeToolbarCommand(). Any other id has to have
// its own case in the switch there, or it does nothing.
bool nodeToolbarCommand(int id)
{
    switch (id)
    {
    case 32903:
    case 32904:
    case 32906:
    case 32908:
    case 32909:
    case 32911:
    case 32912:
    case 32913:
    case 32914:
    case 32916:
    case 32917:
    case 32929:
    case 32947:
        return true;
    default:
        return false;
    }
}

// Plug-in slots take two plain integers; the routing's handler information is passed in the second. The program's
// callers give none (null), so nothing is cut.
int handlerInteger(void* handlerInfo)
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handlerInfo));
}

void box(const std::string& text, const std::string& title = "")
{
    halvane::Prompt(nullptr, text, title, halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
}
} // namespace

// The way to a node's plug-in for the commands in this file. Callers take 0 as success and refresh
// labels on it. `data` is null except for group commands, which pass a NodeMap that lives only as
// long as the call.
int CServerPage::runNodeCommand(CNode* node, int id, int flag, int extra, void* handlerInfo, void* data)
{
    return node->RunCommand(m_treeWindow, id, flag, extra, handlerInteger(handlerInfo), data);
}

// Gives the node the plug-in its last command asked for and, if a command was put off until then,
// runs that one. A result of 0 can also mean that nothing was pending or nothing was put off, so
// callers must look at `*reissued` before they take it as a command's success.
int CServerPage::applyProtocolSwitch(CNode* node, int flag, int extra, void* handlerInfo, bool* reissued)
{
    *reissued = false;
    if (!node->m_pendingSwitch.m_pending)
        return 0;
    log(0, 0, "----------- Attempting protocol switch -----------");
    // Both values are read before the plug-in is applied, so that what happens to the pending
    // switch during that call cannot change what is reissued.
    const bool deferred = node->m_pendingSwitch.m_deferred;
    const int command = node->m_pendingSwitch.m_deferredCommand;
    node->ApplyPendingPlugin(m_registry);
    if (!deferred)
        return 0;
    log(0, 0, "----------- Reissuing command -----------");
    *reissued = true;
    return runNodeCommand(node, command, flag, extra, handlerInfo, nullptr);
}

// The full course of a command for a single node: its plug-in runs it, a protocol switch it asked
// for follows at once, the command is broadcast and the profile is saved. The last two happen
// whatever the plug-in returned.
void CServerPage::genericNodePath(TreeItemId item, CNode* node, int id, int extra, void* handlerInfo)
{
    if (runNodeCommand(node, id, 0, extra, handlerInfo, nullptr) == 0)
    {
        RefreshLabels();
    }
    bool reissued = false;
    // Only the node's own row is refreshed here, and only if a put-off command really ran and
    // returned 0.
    if (applyProtocolSwitch(node, 0, extra, handlerInfo, &reissued) == 0 && reissued)
        RefreshItemLabel(item);
    BroadcastNodePluginCommand(node, id, 0, extra, handlerInteger(handlerInfo), m_registry);
    SaveProfile();
}

// Gives the command to every selected base station and node in selection order and skips other
// rows. In contrast to genericNodePath() it neither refreshes labels nor saves the profile, and a
// switch that this command asks for stays pending after the walk.
void CServerPage::defaultSelectionWalk(int id, int extra, void* handlerInfo)
{
    for (TreeItemId item : SelectedItems())
    {
        if (CBasestation* base = BasestationOf(item))
        {
            base->RunCommand(id, 0, extra, handlerInteger(handlerInfo), nullptr);
            continue;
        }
        CNode* node = NodeOf(item);
        if (!node)
            continue;
        // A switch the node's last command asked for is carried out before its next one.
        bool reissued = false;
        applyProtocolSwitch(node, 0, extra, handlerInfo, &reissued);
        // Only a node can stop the walk: if the second of five nodes returns 825, the remaining
        // three do not get the command. What a base station returns is ignored.
        if (runNodeCommand(node, id, 0, extra, handlerInfo, nullptr) == ID_NODE_RESULT_STOP_GROUP)
            break;
    }
}

// Serves a selected line below a node: the command goes to the parent's plug-in, with `code` as
// its flag where the other paths pass 0. If the parent is not a node, nothing happens.
void CServerPage::placeholderCommand(int code, int extra, void* handlerInfo)
{
    const TreeItemId first = FirstSelectedItem();
    const auto view = Item(first);
    if (!view)
        return;
    // The id is all that is needed later to refresh the node's row, however the rows below it have
    // changed by then.
    const TreeItemId parent = view->parent;
    CNode* node = NodeOf(parent);
    if (!node)
        return;
    if (runNodeCommand(node, ID_NODE_LOAD_INFO, code, extra, handlerInfo, nullptr) == 0)
    {
        RefreshLabels();
    }
    bool reissued = false;
    if (applyProtocolSwitch(node, code, extra, handlerInfo, &reissued) == 0 && reissued)
        RefreshItemLabel(parent);
    BroadcastNodePluginCommand(node, ID_NODE_LOAD_INFO, code, extra, handlerInteger(handlerInfo), m_registry);
}

// Chooses by the selection: one base station, one node, or several rows of which the first is
// either. After that the placeholder line and the page itself still get the command. Operations
// the page carries out itself start only with a `code` of 0, while plug-ins of a single base
// station are handed any code.
bool CServerPage::OnCmdMsg(int id, int code, int extra, void* handlerInfo)
{
    const std::vector<TreeItemId> selected = SelectedItems();
    const TreeItemId first = selected.empty() ? kNoTreeItem : selected.front();
    CBasestation* base = BasestationOf(first);
    CNode* node = NodeOf(first);

    // Keyed by address, so base stations and other rows drop out, and of two nodes with the same
    // address the later one remains.
    auto nodeMapOfSelection = [&]
    {
        NodeMap nodes;
        for (TreeItemId item : selected)
            if (CNode* n = NodeOf(item))
                nodes[n->m_address] = n;
        return nodes;
    };
    // Needed because the first selected row of a group may be a base station, which cannot take a
    // node command.
    auto firstSelectedNode = [&]() -> CNode*
    {
        for (TreeItemId item : selected)
            if (CNode* n = NodeOf(item))
                return n;
        return nullptr;
    };
    // Takes direct children only; an unknown item gives an empty map, which the caller checks
    // before it starts anything.
    auto nodesUnder = [&](TreeItemId baseItem)
    {
        NodeMap nodes;
        if (auto view = Item(baseItem))
            for (TreeItemId child : view->children)
                if (CNode* n = NodeOf(child))
                    nodes[n->m_address] = n;
        return nodes;
    };
    auto armed = [](const NodeMap& nodes)
    {
        ArmedNodeMap map;
        for (const auto& [address, n] : nodes)
            map[address].node = n;
        return map;
    };

    // Whether the placeholder line's command still has its turn after the decisions below.
    bool placeholder = true;
    if (base && selected.size() == 1)
    {
        // On a base station these two mean all nodes below it and never reach its plug-in. Without
        // nodes, or with a nonzero code, nothing starts.
        if (id == ID_ARMED_DATALOGGING || id == ID_NODE_SYNC_SAMPLING)
        {
            placeholder = false;
            const NodeMap nodes = nodesUnder(first);
            if (code == 0 && !nodes.empty())
            {
                if (id == ID_ARMED_DATALOGGING)
                    StartDatalogging(armed(nodes), this);
                else
                    StartSynchronizedSampling(nodes, this);
            }
        }
        else if (base->RunCommand(id, code, extra, handlerInteger(handlerInfo), nullptr) == 0)
        {
            RefreshItemLabel(first);
            RefreshLabels();
        }
    }
    else if (node && selected.size() == 1)
    {
        // Commands for which the base station must be on the node's channel. With the node on 15
        // and its base station on 20, the base station is tuned before the command runs; a node
        // without a base station skips this.
        const bool tunes = id == ID_TRIGGER_SESSION || id == ID_TRIGGER_SESSION_BUTTON || id == ID_NODE_SYNC_SAMPLING ||
                           id == ID_NODE_DOWNLOAD_TRIGGERS || id == ID_NODE_UPGRADE_FIRMWARE;
        if (code == 0 && tunes && node->m_pBasestation && node->m_pBasestation->m_radioChannel != node->m_radioChannel)
            TuneBasestationToNode(node);
        // A nonzero code starts nothing for a single node; it only settles whether the placeholder
        // line gets its turn, and the three ids named here deny it.
        if (code != 0)
            placeholder =
                !(id == ID_NODE_SYNC_SAMPLING || id == ID_NODE_DOWNLOAD_TRIGGERS || id == ID_NODE_UPGRADE_FIRMWARE);
        else if (id == ID_TRIGGER_SESSION || id == ID_TRIGGER_SESSION_BUTTON)
        {
            // The version is refreshed before the feature set is asked for, so the choice between
            // the page's datalogging and the plug-in's is made after the update.
            RefreshNodeFirmwareVersion(node);
            FeatureSet* features = node->GetFeatureSet();
            if (features && features->SupportsArmedDatalogging())
                StartDatalogging(armed(NodeMap{{node->m_address, node}}), this);
            else
                genericNodePath(first, node, id, extra, handlerInfo);
        }
        else if (id == ID_NODE_SYNC_SAMPLING)
        {
            RefreshNodeFirmwareVersion(node);
            StartSynchronizedSampling(NodeMap{{node->m_address, node}}, this);
            placeholder = false;
        }
        else if (id == ID_NODE_DOWNLOAD_TRIGGERS)
        {
            // Here the page downloads first and the plug-in then gets the same command, whereas
            // sampling and firmware upgrades stay with the page alone.
            DownloadNodeData(NodeMap{{node->m_address, node}});
            genericNodePath(first, node, id, extra, handlerInfo);
        }
        else if (id == ID_NODE_UPGRADE_FIRMWARE)
        {
            UpgradeNodeFirmware(NodeMap{{node->m_address, node}}, this);
            placeholder = false;
        }
        else
            genericNodePath(first, node, id, extra, handlerInfo);
    }
    else if ((base || node) && selected.size() > 1)
    {
        const bool frequency = id >= ID_SET_FREQUENCY_FIRST && id <= ID_SET_FREQUENCY_LAST;
        // Reached only if the first selected row is a base station or node. The named cases are
        // group operations; other ids fall to the default, which changes frequencies or walks the
        // selection.
        switch (id)
        {
        case ID_GROUP_STREAM:
            placeholder = false;
            if (code == 0)
                StreamSelectedNodes();
            break;
        case ID_GROUP_SYNC_SAMPLING:
        case ID_NODE_DOWNLOAD_TRIGGERS:
        case ID_GROUP_UPGRADE_FIRMWARE:
        case ID_GROUP_STOP_NODES:
            placeholder = false;
            // These four belong to the page even with a nonzero code: the placeholder line is
            // already ruled out above, and nothing starts.
            if (code != 0)
                break;
            if (id == ID_GROUP_SYNC_SAMPLING)
                StartSynchronizedSampling(nodeMapOfSelection(), this);
            else if (id == ID_NODE_DOWNLOAD_TRIGGERS)
                DownloadNodeData(nodeMapOfSelection());
            else if (id == ID_GROUP_UPGRADE_FIRMWARE)
                UpgradeNodeFirmware(nodeMapOfSelection(), this);
            else
                StopSelectedNodes(nodeMapOfSelection());
            break;
        case ID_GROUP_TRIGGER_DATALOGGING:
            placeholder = false;
            if (code == 0)
                StartDatalogging(armed(nodeMapOfSelection()), this);
            break;
        case ID_NODE_SCAN:
            placeholder = false;
            if (code == 0)
                if (CNode* target = firstSelectedNode())
                {
                    NodeMap nodes = nodeMapOfSelection();
                    // One node's plug-in handles the whole group: the first selected node gets the
                    // command once, and all selected nodes travel in `data`.
                    runNodeCommand(target, id, 0, extra, handlerInfo, &nodes);
                }
            break;
        case ID_LDC_START_GROUP:
        case ID_LDC_START_GROUP_2:
            if (code == 0)
            {
                NodeMap nodes = nodeMapOfSelection();
                // Only the first of the two ids checks frequencies. If the nodes differ and the
                // helper returns false, the command is dropped for the whole group.
                if (id == ID_LDC_START_GROUP && NodesOnDifferentFrequencies(nodes))
                {
                    // Lasts only to the end of this block, so the action log is active again when
                    // the command below runs.
                    halvane::SuppressActionLog quiet;
                    if (!halvane::CurrentNodeWindows().frequencyHelper("Low Duty Cycle", nodes, nullptr))
                        break;
                }
                if (CNode* target = firstSelectedNode())
                    runNodeCommand(target, id, 0, extra, handlerInfo, &nodes);
            }
            break;
        default:
            if (code != 0)
                break;
            if (frequency)
                ChangeNodesFrequency(nodeMapOfSelection(), id - 25389, this);
            else
                defaultSelectionWalk(id, extra, handlerInfo);
            break;
        }
    }
    // Several branches above leave the flag set, but only this one id makes use of it.
    if (placeholder && id == ID_NODE_LOAD_INFO)
        placeholderCommand(code, extra, handlerInfo);
    // The page is asked even after a plug-in has run the command, and its answer alone is
    // returned: true does not tell whether a plug-in did anything, nor does false.
    return code == 0 && HandlePageCommand(id);
}

// ---- tool bars ---------------------------------------------------------------------------------------------------

void CServerPage::OnToolbarCommand(int id)
{
    // An exception from a handler ends in a message box and does not reach the caller;
    // RunNodeToolbarCommand() and StreamSelectedNodes() catch their own first and report a step
    // with it.
    try
    {
        if (nodeToolbarCommand(id))
        {
            RunNodeToolbarCommand(id);
            return;
        }
        switch (id)
        {
        case ID_TOOLBAR_STREAM:
            StreamSelectedNodes();
            break;
        case ID_TOOLBAR_SCAN_PORTS:
            ScanComPorts();
            break;
        case ID_TOOLBAR_ADD_BASESTATION:
            OnAddComPort();
            break;
        case ID_TOOLBAR_REMOVE_BASESTATION:
            // The command works on the first selected row only, and does nothing if that is not a
            // base station.
            if (BasestationOf(FirstSelectedItem()))
                RemoveBasestation(FirstSelectedItem());
            break;
        case ID_TOOLBAR_NODE_DISCOVERY:
            if (CBasestation* base = BasestationOf(FirstSelectedItem()))
                base->RunCommand(ID_BASE_NODE_DISCOVERY, 0, 0, 0, nullptr);
            break;
        case ID_TOOLBAR_STOP_NODE:
            // Stopping streams of an open graph window comes first once graph windows exist.
            RunNodeToolbarCommand(id);
            break;
        default:
            break;
        }
    }
    catch (const std::exception&)
    {
        box("Error passing message! Error code: A");
    }
}

// Runs a tool bar command for exactly one selected node. `step` marks how far it came, for the
// error message: an exception from the plug-in call at step 20 is shown as code A20.
void CServerPage::RunNodeToolbarCommand(int id)
{
    int step = 1;
    try
    {
        if (SelectedCount() != 1)
            return;
        // A selected information line stands for its node.
        const TreeItemId item = ResolveNodeItem(FirstSelectedItem());
        CNode* node = NodeOf(item);
        if (!node)
            return;
        step = 2;
        bool toNode = true;
        if (id == ID_TOOLBAR_DOWNLOAD_TRIGGERS)
        {
            const int type = node->m_modelType;
            // These four models leave the download to their plug-in and go on to the call below;
            // with any other type, 50 for example, the page downloads the data itself and the
            // command ends here.
            if (type != 42 && type != 43 && type != 44 && type != 55)
            {
                step = 5;
                DownloadNodeData(NodeMap{{node->m_address, node}});
                return;
            }
        }
        else if (id == ID_TOOLBAR_TRIGGER_SESSION || id == ID_TRIGGER_SESSION_BUTTON)
        {
            step = 10;
            RefreshNodeFirmwareVersion(node);
            // Checked before the feature set, so a model that cannot log gets a message and
            // neither the datalogging window nor the plug-in is started.
            if (!ModelDatalogs(node->m_modelType))
            {
                box("This node does not support Datalogging.");
                return;
            }
            FeatureSet* features = node->GetFeatureSet();
            if (features && features->SupportsArmedDatalogging())
            {
                step = 15;
                StartDatalogging(ArmedNodeMap{{node->m_address, SArmedNodeEntry{node}}}, this);
                // The page has taken over the session, so the plug-in must not get the same
                // command as well.
                toNode = false;
            }
        }
        if (!toNode)
            return;
        step = 20;
        runNodeCommand(node, id, 0, 0, nullptr, nullptr);
        step = 28;
        bool reissued = false;
        const int result = applyProtocolSwitch(node, 0, 0, nullptr, &reissued);
        step = 35;
        // The result of the first call is not looked at; the row is refreshed only after a put-off
        // command ran again and returned 0.
        if (reissued && result == 0)
            RefreshItemLabel(item);
    }
    catch (const std::exception&)
    {
        box("Error dispatching toolbar message! Error code: A" + std::to_string(step));
    }
}

void CServerPage::OnConfigureTimeout()
{
    if (CBasestation* base = BasestationOf(FirstSelectedItem()))
        base->RunCommand(ID_BASE_CONFIGURE_TIMEOUT, 0, 0, 0, nullptr);
}

void CServerPage::OnAddComPort()
{
    // The window may come back without a port, and then nothing is added.
    if (const auto port = halvane::CurrentNodeWindows().addPort(m_treeWindow))
        AddBasestation(*port);
}

// ---- streaming ---------------------------------------------------------------------------------------------------

void CServerPage::StreamSelectedNodes()
{
    int step = 1;
    try
    {
        log(0, 0, "------- Node Stream -------");
        step = 19;
        std::vector<CNode*> nodes;
        // All or nothing: the nodes are only collected here, so one row that leads to no node, or
        // one model that cannot stream, ends the command before any stream has started.
        for (TreeItemId selected : SelectedItems())
        {
            step = 25;
            // A selected information line counts as its node, just as for the other tool bar
            // commands.
            const TreeItemId item = ResolveNodeItem(selected);
            CNode* node = IsItemKind(item, 2) ? NodeOf(item) : nullptr;
            if (!node)
                return;
            if (!ModelStreams(node->m_modelType))
            {
                box("This node does not support Streaming.");
                return;
            }
            nodes.push_back(node);
        }
        // An empty selection passes the loop without a return, so it has to be stopped here before
        // the window is asked for.
        if (nodes.empty())
            return;
        step = 30;
        halvane::CurrentNodeWindows().streamingGraphs(nodes, this);
    }
    catch (const std::exception&)
    {
        box("Error while attempting to stream! Error code: A" + std::to_string(step));
    }
}

void CServerPage::ResyncStream()
{
    log(0, 0, "------- Node Resync Stream -------");
    // Only the first selected row counts, again with an information line standing for its node; a
    // row of another kind ends the command after its log entry.
    const TreeItemId item = ResolveNodeItem(FirstSelectedItem());
    if (!IsItemKind(item, 2))
        return;
    halvane::CurrentNodeWindows().resyncStream(NodeOf(item), this);
}

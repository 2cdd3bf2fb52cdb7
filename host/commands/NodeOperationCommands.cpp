/*
 * Takes a set of picked nodes through an operation: a header in the log, then the quiet log, one
 * common channel, the tuned base station, and last the window from CurrentNodeWindows. Sampling,
 * download, firmware upgrade and datalogging share that path; stopping nodes and changing their
 * frequency skip the channel steps. The single-node helpers go to plug-ins, to the base station or
 * to the node's EEPROM directly. Node pointers are only borrowed here: nothing in this code
 * deletes one.
 */
#include "commands/NodeOperationCommands.h"

#include <algorithm>
#include <vector>

#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "plugin/PluginHost.h"
#include "model/ToolPluginOps.h"
#include "prefs/CPreferences.h"
#include "tables/RadioTables.h"
#include "tree/CServerPage.h"
#include "commands/NodeWindows.h"
#include "ui/KeyState.h"

namespace
{
CPreferences* prefs()
{
    auto* host = ThePluginHost();
    return host ? host->prefs : nullptr;
}

// The addresses stay the keys, so the node with the lowest address is first here too and decides
// the channel in the shared checks.
NodeMap nodesOf(const ArmedNodeMap& armed)
{
    NodeMap nodes;
    for (const auto& [address, entry] : armed)
        nodes[address] = entry.node;
    return nodes;
}

// The shared frame of the multi-node operations: header, quiet log, one channel, tuned base station, the window.
template <class Open>
void multiNodeOperation(const char* header, const std::string& action, const NodeMap& nodes, Open open)
{
    if (header)
        HostLog(0, 0, header);
    // Taken after the header, which is therefore logged before the flag is held. Every return
    // releases it; for a modeless window that is as soon as the window is shown.
    halvane::SuppressActionLog quiet;
    if (nodes.empty())
        return;
    // The helper is asked only when the channels differ. A false answer ends the operation before
    // a base station is tuned or a window opened.
    if (NodesOnDifferentFrequencies(nodes) && !halvane::CurrentNodeWindows().frequencyHelper(action, nodes, nullptr))
        return;
    CNode* first = nodes.begin()->second;
    // Compared after the helper, which may have moved the nodes. Only the first node's base
    // station is tuned, and the window opens whatever the tuning answers.
    if (first && first->m_pBasestation && first->m_pBasestation->m_radioChannel != first->m_radioChannel)
        TuneBasestationToNode(first);
    open();
}
} // namespace

namespace halvane
{
SuppressActionLog::SuppressActionLog()
{
    HoldQuietLog(prefs());
}

SuppressActionLog::~SuppressActionLog()
{
    ReleaseQuietLog(prefs());
}
} // namespace halvane

// The first node gives the channel to compare with: 11, 11, 14 gives true at the third node. Later
// null nodes are skipped; an empty map or a null first node gives false, so no helper is shown.
bool NodesOnDifferentFrequencies(NodeMap nodes)
{
    if (nodes.empty() || !nodes.begin()->second)
        return false;
    const int channel = nodes.begin()->second->m_radioChannel;
    for (const auto& [address, node] : nodes)
        if (node && node->m_radioChannel != channel)
            return true;
    return false;
}

int TuneBasestationToNode(CNode* node)
{
    if (!node || !node->m_pBasestation)
        return -1;
    // An unknown channel would make a command id no base station knows.
    if (!IsRadioChannel(node->m_radioChannel))
        return -1;
    // The channel travels in the command id itself, not in an argument.
    return node->m_pBasestation->RunCommand(ChannelToCommandId(node->m_radioChannel), 0, 0, 0, nullptr);
}

int BroadcastNodePluginCommand(CNode* node, int id, int flag, int a, int b, const PluginRegistry* registry)
{
    if (!registry)
        registry = ThePluginRegistry();
    _VEXAInterface* category = registry ? registry->FindCategory(halvane::kCategoryNodePlugin) : nullptr;
    if (!category)
        return -1;
    int result = -1;
    for (const auto& [name, plugin] : category->plugins)
    {
        auto* ops = plugin ? static_cast<const SToolPluginOps*>(plugin->functions) : nullptr;
        if (!ops || !ops->RunCommand)
            continue;
        // The answer of the last plug-in asked is the one returned: 3 then 0 stops with 0, while 3
        // then 5 at the end of the list gives 5.
        result = ops->RunCommand(node, id, flag, a, b, nullptr);
        if (result == 0)
            break;
    }
    return result;
}

void RefreshNodeFirmwareVersion(CNode* node)
{
    if (!node)
        return;
    if (node->OpenPorts() != 0)
    {
        node->ClosePorts();
        return;
    }
    if (node->VerifyBasestations(10) != 0)
        node->ClosePorts();
    std::uint16_t version = 0;
    if (node->ReadEepromByName("FW_VERSION", &version) == 0)
    {
        // The high byte goes first, the low byte second: 0x0A03 sets 10 and 3. The feature set is
        // renewed afterwards so that it can go by the new version.
        node->SetFirmwareVersion(version >> 8, version & 0xFF);
        node->RefreshFeatureSet();
    }
    node->ClosePorts();
}

void StartSynchronizedSampling(NodeMap nodes, CServerPage* page)
{
    // Capturing by reference holds because multiNodeOperation calls the lambda before it returns.
    multiNodeOperation("------- Node Synchronized Sampling -------", "Synchronized Sampling", nodes,
                       [&] { halvane::CurrentNodeWindows().synchronizedSampling(nodes, page); });
}

void DownloadNodeData(NodeMap nodes)
{
    multiNodeOperation(nullptr, "Data Download", nodes, [&] { halvane::CurrentNodeWindows().multiDownloader(nodes); });
}

void UpgradeNodeFirmware(NodeMap nodes, CServerPage* page)
{
    // Held F3 lets the upgrade take nodes without checking for a boot loader.
    const bool bootloaderCheck = !halvane::IsKeyHeld(Qt::Key_F3);
    multiNodeOperation("------- Node Firmware Upgrade -------", "Firmware Upgrade", nodes,
                       [&] { halvane::CurrentNodeWindows().firmwareUpgrade(nodes, page, bootloaderCheck); });
}

void StopSelectedNodes(NodeMap nodes)
{
    HostLog(0, 0, "------- Stop Nodes -------");
    // A broadcast reaches only the nodes of its own base station, so each base station stops its own; the first
    // node's base station goes first.
    std::vector<std::pair<CBasestation*, NodeMap>> byStation;
    for (const auto& [address, node] : nodes)
    {
        if (!node || !node->m_pBasestation)
            continue;
        auto it = std::find_if(byStation.begin(), byStation.end(),
                               [&](const auto& entry) { return entry.first == node->m_pBasestation; });
        // The iterator is taken from insert because growing the vector invalidates older ones.
        // Nodes 5 and 9 on one base station and 7 on another give two entries, {5, 9} and {7}.
        if (it == byStation.end())
            it = byStation.insert(byStation.end(), {node->m_pBasestation, NodeMap{}});
        it->second.emplace(address, node);
    }
    // The plug-in receives the address of this map as untyped data, so its type has to stay
    // NodeMap.
    for (auto& [base, own] : byStation)
        base->RunCommand(ID_BASE_STOP_NODES, 0, 0, 0, &own);
}

void StartDatalogging(ArmedNodeMap nodes, CServerPage* page)
{
    // The checks need only the nodes, while the window gets the full armed map.
    multiNodeOperation("------- Node Datalogging -------", "Datalogging", nodesOf(nodes),
                       [&] { halvane::CurrentNodeWindows().armedDatalogging(nodes, page); });
}

void ChangeNodesFrequency(NodeMap nodes, int channel, CServerPage* page)
{
    halvane::SuppressActionLog quiet;
    halvane::CurrentNodeWindows().multiFrequencyChange(nodes, channel);
    if (page)
        page->RequestProfileSave();
}

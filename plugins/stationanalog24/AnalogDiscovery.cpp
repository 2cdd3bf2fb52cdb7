/*
 * Brings nodes under a base station, either one at a time from a dialog or by listening while
 * nodes are power-cycled. During discovery, announcements create nodes in the base station's list
 * with only an address, channel and model. Once the user stops the listening, the nodes that are
 * new in the list are identified from their EEPROM page. Both ways end in IdentifyDiscoveredNode.
 */
#include "AnalogDiscovery.h"

#include <array>
#include <set>
#include <string>
#include <vector>

#include "NodeDiscovery.h"
#include "StationCommandIds.h"
#include "StationHost.h"
#include "model/CBasestation.h"
#include "model/CMonitorRule.h"
#include "model/CNode.h"
#include "model/Pause.h"
#include "model/RestorePointKey.h"
#include "model/STreeCallbacks.h"
#include "services/IProgress.h"

using namespace std::chrono_literals;
using halvane::station::Context;
using halvane::station::Log;

namespace halvane::analog
{
// The page's identity is applied first, then the last restore point is loaded, and the page's
// channels are applied after it, so that the load can't overwrite them.
void IdentifyDiscoveredNode(CNode* node)
{
    if (node->OpenPorts() != 0)
        return;
    std::array<std::uint16_t, NODE_PAGE_WORDS> page{};
    // The second download runs only if the first fails. The ports are closed before the result is
    // looked at, so a failure doesn't leave them open.
    const bool havePage = node->DownloadPage(0, page.data()) == 0 || node->DownloadPage(0, page.data()) == 0;
    node->ClosePorts();
    if (!havePage)
        return;
    halvane::station::ApplyPageIdentity(node, page.data());
    // Restore points are filed by the page's model and serial words.
    std::string key = halvane::RestorePointKey(page);
    node->RunCommand(nullptr, ID_NODE_LOAD_LAST_RESTORE_POINT, 0, 0, 0, &key);
    halvane::station::ApplyPageChannels(node, page.data());
    // A result of 0 makes the page just read the reference image and files a new restore point;
    // with another result neither happens.
    if (node->RunCommand(nullptr, ID_NODE_COMPARE_RESTORE_POINT, 0, 0, 0, page.data()) == 0)
    {
        node->RunCommand(nullptr, ID_NODE_SET_REFERENCE_IMAGE, 0, 0, 0, page.data());
        node->RunCommand(nullptr, ID_NODE_CREATE_RESTORE_POINT, 0, 0, 0, nullptr);
    }
}

// Identification goes ahead when the tree reports 0 or offers no IdentifyNode callback. On -2 it
// goes ahead only if the scan for a silent node succeeds. On -1 the missing plug-in is logged and
// the node stays as it is; other codes end quietly.
void AddSingleNode(CBasestation* base)
{
    CNode* node = halvane::station::AddNodeFromDialog(base);
    if (!node)
        return;
    STreeCallbacks* tree = base->m_treeCallbacks;
    if (tree && tree->IdentifyNode)
    {
        const int identified = tree->IdentifyNode(node);
        if (identified == -2)
        {
            if (!halvane::station::ScanForSilentNode(node))
                return;
        }
        else if (identified == -1)
        {
            Log(0, 1, "A plugin was not found loaded to match this node type.  The default will be used.");
            return;
        }
        else if (identified != 0)
            return;
    }
    IdentifyDiscoveredNode(node);
    if (!node->m_new)
        node->SetNew(true);
}

void DiscoverNodes(CBasestation* base)
{
    // Addresses known before listening starts. If the list held 101 and later holds 101 and 204,
    // only 204 is identified.
    std::set<std::uint16_t> before;
    for (auto& [address, node] : base->NodeList())
        before.insert(address);

    halvane::ProgressOptions options;
    options.parent = Context().MainWindow();
    // The caption the window is shown with; the COM number is in its text.
    options.title = "Node Discovery";
    options.cancelText = "Stop";
    auto progress = halvane::CreateProgress(options);
    progress->SetWindowSize(3, 390);
    progress->SetText("Please cycle the power on all nodes you'd like Halvane to find.\nDiscovered nodes will show up "
                      "under Base Station Com " +
                      std::to_string(base->m_comPort) + ".\nClick the stop button to leave node discovery mode.");
    progress->GoModal();

    // If the listener can't be attached there is nothing to wait for, and no node is identified.
    if (base->AttachListener(new CBS24NodeDiscoveryRule(base)) != 0)
        return;
    while (!progress->Cancelled() && progress->PeekAndPump(true))
        halvane::ModelPause(1ms); // keeps the wait from spinning a core
    // The listener goes before the identification below starts its own exchanges with the nodes.
    base->m_comm.RemoveListener(RULE_KEY_NODE_DISCOVERY);

    // Collected first, so the base station's list isn't being walked while the nodes are worked
    // on.
    std::vector<CNode*> found;
    for (auto& [address, node] : base->NodeList())
        if (!before.count(address))
            found.push_back(node);
    for (CNode* node : found)
        IdentifyDiscoveredNode(node);
}

// An address already in the list returns 0 at once, so a node that announces itself repeatedly is
// created once.
int OnNodeDiscoveredShort(CBasestation* base, const SNodeDiscoveryShort* info)
{
    if (base->FindNode(info->nodeAddress))
        return 0;
    auto* node = new CNode(info->nodeAddress, base, base, kNoTreeItem);
    node->MarkInfoCached(true);
    node->SetState(NODE_STATE_OTHER_FREQUENCY);
    node->m_radioChannel = info->radioChannel;
    std::uint16_t model = info->legacyModelNumber;
    // The default plug-in is tried only when no node plug-in accepts the model number.
    if (!halvane::station::OfferToNodePlugins(node, ID_NODE_MATCH_MODEL, &model) &&
        !node->BindPlugin(halvane::kCategoryNode, halvane::kDefaultNodePlugin, Context().Registry()))
    {
        Log(6, 1, "Default node plugin not loaded at startup.");
        // The node hasn't been adopted yet, so it is still this function's to delete.
        delete node;
        return -1;
    }
    // A node the tree gives no item is deleted there.
    halvane::station::AdoptNode(base, node);
    // The node isn't used after the adoption, as it may no longer exist.
    return 0;
}
} // namespace halvane::analog

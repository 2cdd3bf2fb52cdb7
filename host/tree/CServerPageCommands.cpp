// The page's operations that its commands start: the time-out dialog, a port added by number, streaming.
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "model/CBasestation.h"
#include "model/CNode.h"
#include "tree/CServerPage.h"
#include "commands/NodeOperationCommands.h"
#include "tables/NodeModelTables.h"
#include "commands/NodeWindows.h"
#include "streaming/CGraphKey.h"
#include "services/PromptService.h"

namespace
{
void box(const std::string& text)
{
    halvane::Prompt(nullptr, text, "", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
}
} // namespace

bool CServerPage::OnCmdMsg(int id, int code, int extra, void* handlerInfo)
{
    return m_router.Route(id, code, extra, handlerInfo);
}

bool CServerPage::HandlePageCommand(int id)
{
    return m_router.RunPageCommand(id);
}

void CServerPage::OnToolbarCommand(int id)
{
    m_router.ToolbarCommand(id);
}

void CServerPage::RunNodeToolbarCommand(int id)
{
    m_router.NodeToolbarCommand(id);
}

// Acts on the first selected item alone, and does nothing when that item is not a base station.
void CServerPage::OnConfigureTimeout()
{
    if (CBasestation* base = BasestationOf(FirstSelectedItem()))
        base->RunCommand(ID_BASE_CONFIGURE_TIMEOUT, 0, 0, 0, nullptr);
}

void CServerPage::OnAddComPort()
{
    // An empty result from the port window leaves the tree as it is.
    if (const auto port = halvane::CurrentNodeWindows().addPort(m_treeWindow))
        AddBasestation(*port);
}

// ---- streaming ---------------------------------------------------------------------------------------------------

void CServerPage::StreamSelectedNodes()
{
    // Shared by reference with the lambda below, so the catch can report how far the work got. The
    // lambda must therefore run before this method returns.
    int step = 1;
    try
    {
        Log(0, 0, "------- Node Stream -------");
        step = 2;
        // The window comes first, so that the nodes' graphs land in the one the user now sees.
        auto chooseNodes = [this, &step]() -> std::optional<std::vector<CNode*>>
        {
            step = 19;
            std::vector<CNode*> nodes;
            for (TreeItemId selected : SelectedItems())
            {
                step = 25;
                // A selected information line stands for its parent node, so selecting a line
                // streams the node it belongs to.
                const TreeItemId item = ResolveNodeItem(selected);
                CNode* node = IsItemKind(item, 2) ? NodeOf(item) : nullptr;
                // One item that resolves to no node ends the whole choice, without a message.
                if (!node)
                    return std::nullopt;
                if (!ModelHas(node->m_modelType, MODEL_STREAMING))
                {
                    box("This node does not support Streaming.");
                    return std::nullopt;
                }
                // Two streams on one base station's port would read each other's bytes.
                if (std::any_of(nodes.begin(), nodes.end(),
                                [node](const CNode* n) { return n->m_pBasestation == node->m_pBasestation; }))
                {
                    // With nodes A and B on one base station and C on another, the choice ends at
                    // B: C is not looked at and A is not kept.
                    box("A base station streams one node at a time: select one node of each base station.");
                    return std::nullopt;
                }
                nodes.push_back(node);
            }
            step = 30;
            // An empty selection gives an empty list here, not nullopt, which is kept for a
            // refused choice.
            return nodes;
        };
        halvane::CurrentNodeWindows().streamingGraphs(chooseNodes, this);
    }
    catch (const std::exception&)
    {
        // The number is the last step reached: A25 means the exception came while a selected item
        // was being resolved or checked, A2 that it came before the nodes were asked for.
        box("Error while attempting to stream! Error code: A" + std::to_string(step));
    }
}

void CServerPage::ShowSelectedNodeChannels()
{
    // Unlike the resync below, this does not resolve an information line to its node, so such a
    // selection leaves the graph key alone.
    const TreeItemId item = FirstSelectedItem();
    if (IsItemKind(item, 2))
        RefreshGraphKey(NodeOf(item));
}

void CServerPage::ResyncStream()
{
    Log(0, 0, "------- Node Resync Stream -------");
    const TreeItemId item = ResolveNodeItem(FirstSelectedItem());
    if (!IsItemKind(item, 2))
        return;
    halvane::CurrentNodeWindows().resyncStream(NodeOf(item), this);
}

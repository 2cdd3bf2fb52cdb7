/*
 * Starts sampling on a node and readies its base station and the sampled-data view for the data. A
 * start puts the node in the view, opens its ports, sends the start packet, closes the link and
 * logs the outcome. StartNodeSampling also sets up the base station around that, while members of
 * a group leave this to FinishGroupStart. Both ways share the base station's m_monitoringStarted
 * flag, which keeps monitor mode and the listener from being set up again.
 */
#include "SamplingStart.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <vector>

#include "PellumHost.h"
#include "RadioCommands.h"
#include "messages/RegisteredMessages.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/CPXFormViewList.h"
#include "model/MainWindowMessages.h"
#include "model/NodeLink.h"
#include "model/SSampleSweep.h"
#include "plugin/CommandIds.h"
#include "plugin/PluginHost.h"
#include "services/PromptService.h"
#include "strings/Format.h"

namespace pellum
{
using namespace halvane::commands;

namespace
{
constexpr int kViewEventAddNode = 1002;
constexpr int kModelWithClock = 55;

// Null when there is no host or no form views. The single start then gives up, while a group
// member goes on without the view.
CPXFormView* sampledDataView()
{
    SPluginHost* host = Host();
    return host && host->formViews ? host->formViews->FindView(FORM_VIEW_SAMPLED_DATA) : nullptr;
}

// Monitor mode on the base station and the node tool bar off.
void prepareBasestation(CBasestation* base)
{
    base->RunCommand(ID_BASE_MONITOR_VIEW, 0, 0, 0, nullptr);
    halvane::PostToMainWindow(WMU_DISABLE_NODE_TOOLBAR, 0, 0);
}

// Folds a nonzero close result into -1, so callers pass on just 0 or -1.
int closeChecked(CNode* node)
{
    return CloseNodeLink(node, LinkClose::Checked) != 0 ? -1 : 0;
}

// The line under a start's header: whether the node took it.
int logStartOutcome(CNode* node, bool synchronized, int result)
{
    const int address = int(node->GetAddress());
    const char* what = synchronized ? "synchronized sampling" : "low duty cycle sampling";
    if (result == 0)
        Log(0, 5,
            address == NODE_BROADCAST_ADDRESS ? halvane::Format("Broadcast %s start sent", what)
                                              : halvane::Format("Node %i started %s", address, what));
    else
        Log(0, 1, halvane::Format("Node %i did not start %s", address, what));
    // Handed back unchanged, so a caller can log and return in one statement.
    return result;
}
} // namespace

int StartNodeSampling(CNode* node, bool sync)
{
    CBasestation* base = node ? node->m_pBasestation : nullptr;
    if (!base)
        return -1;
    // The flag is set further down, after the node took the start, so a failed start leaves this
    // preparation to be done again by the next one.
    if (!base->m_monitoringStarted)
        prepareBasestation(base);
    CPXFormView* view = sampledDataView();
    if (!view)
        return -1;
    // A broadcast address names no single node to show. A refusal by the view ends the start
    // before a port is opened.
    if (node->GetAddress() != NODE_BROADCAST_ADDRESS && view->OnNodeEvent(kViewEventAddNode, node) == -1)
        return -1;
    Log(0, 0, "------ Low Duty Cycle ------");
    if (node->OpenPorts() != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return logStartOutcome(node, false, -1);
    }
    // Flash logging forces a synchronized start: with m_flashLogging set and sync false, the
    // result is still true.
    const bool synchronized = node->m_flashLogging || sync;
    if (synchronized && node->m_modelType == kModelWithClock)
        node->SetTime();
    if (SendSamplingStart(node, synchronized, false) != 0)
    {
        CloseNodeLink(node, LinkClose::Checked);
        return logStartOutcome(node, false, -1);
    }
    // The listener is attached once the start was accepted. Setting the flag makes later starts
    // skip both this and the preparation above.
    if (!base->m_monitoringStarted)
    {
        base->RunCommand(ID_BASE_ATTACH_LISTENER, 0, 0, 0, nullptr);
        base->m_monitoringStarted = true;
    }
    return logStartOutcome(node, false, closeChecked(node));
}

// Leaves monitor mode and the listener to FinishGroupStart. With sync set, the view is not told
// about the node here.
int StartGroupMemberSampling(CNode* node, bool sync)
{
    if (!node || !node->m_pBasestation)
        return -1;
    if (!sync)
    {
        CPXFormView* view = sampledDataView();
        if (view && node->GetAddress() != NODE_BROADCAST_ADDRESS &&
            view->OnNodeEvent(kViewEventAddNode, node) == -1)
            return -1;
        Log(0, 0, "-------- LDC --------");
    }
    else
        Log(0, 0, "-------- Synchronized Sampling --------");
    if (node->OpenPorts() != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return logStartOutcome(node, sync, -1);
    }
    if (SendSamplingStart(node, node->m_flashLogging || sync, false) != 0)
    {
        CloseNodeLink(node, LinkClose::Checked);
        return logStartOutcome(node, sync, -1);
    }
    return logStartOutcome(node, sync, closeChecked(node));
}

// A second call for the same base station does nothing, because the first one set the flag.
void FinishGroupStart(CBasestation* base)
{
    if (!base || base->m_monitoringStarted)
        return;
    base->m_monitoringStarted = true;
    prepareBasestation(base);
    base->RunCommand(ID_BASE_ATTACH_LISTENER, 0, 0, 0, nullptr);
}

int ForwardSweepToView(SSampleSweep* sweep)
{
    CPXFormView* view = sweep ? sweep->targetView : nullptr;
    if (!view)
        return 0;
    SPluginHost* host = Host();
    // The sweep carries a plain pointer, so it is looked up in the host's list before the view is
    // called; a view that has left the list gets nothing.
    if (host && host->formViews && !host->formViews->Contains(view))
        return 0;
    try
    {
        view->OnNodeEvent(VIEW_EVENT_SWEEP, sweep);
    }
    catch (...)
    {
        // The caller may be a reader thread: the box is shown without waiting for it.
        char text[256];
        std::snprintf(text, sizeof text, "A critical error has occurred.\nFile: %s\nLine: %i\n", ".\\node_commands",
                      5576);
        halvane::PromptLater(text, "Error", halvane::PromptIcon::Warning);
    }
    return 0;
}

int RemoveLowDutyCycleListener(CNode* node)
{
    if (node && node->m_pBasestation)
        node->m_pBasestation->m_comm.RemoveListener(RULE_KEY_LOW_DUTY_CYCLE);
    return 0;
}
} // namespace pellum

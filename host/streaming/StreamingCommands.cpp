/*
 * Puts nodes into streaming windows and starts or stops their streams. StreamNodes takes the
 * tree's window and starts its graphs by StartStreams, while ResyncNode takes the active window
 * and starts a group after a dialog. The helpers reach the main frame through the plugin host and
 * the active window through its MDI area, and give null when a link is absent. RouteFrameCommand
 * passes a command on to the server page, except a stop that the active window has already carried
 * out.
 */
#include "streaming/StreamingCommands.h"

#include <QMdiArea>
#include <QMdiSubWindow>

#include <algorithm>

#include "frame/CMainFrame.h"
#include "plugin/CommandIds.h"
#include "tree/CServerPage.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginInterface.h"
#include "streaming/CGraphContainer.h"
#include "streaming/CResynChanMask.h"

namespace halvane
{
namespace
{
CMainFrame* mainFrame()
{
    SPluginHost* host = ThePluginHost();
    return host ? qobject_cast<CMainFrame*>(host->mainWnd) : nullptr;
}

void activate(CGraphContainer* view)
{
    if (auto* sub = qobject_cast<QMdiSubWindow*>(view->parentWidget()))
        if (CMainFrame* frame = mainFrame())
            frame->OnMdiActivateView(sub);
}

CGraphContainer* activeStreamingWindow()
{
    CMainFrame* frame = mainFrame();
    QMdiSubWindow* active = frame && frame->MdiArea() ? frame->MdiArea()->activeSubWindow() : nullptr;
    return active ? dynamic_cast<CGraphContainer*>(active->widget()) : nullptr;
}

CGraphContainer* failed()
{
    HostLog(0, 1, "Error: Streaming graph window creation failed.");
    return nullptr;
}
} // namespace

int StreamNodes(const std::function<std::optional<std::vector<CNode*>>()>& chooseNodes)
{
    CGraphContainer* view = StreamingWindowForTree();
    if (!view)
        return failed(), -1;
    // Activated before the chooser runs, so a cancelled or empty choice returns -1 with the window
    // already in front.
    activate(view);
    const std::optional<std::vector<CNode*>> nodes = chooseNodes();
    if (!nodes || nodes->empty())
        return -1;
    if (view->CreateGraphs(*nodes) != 0)
        return -1;
    view->StartStreams();
    return 0;
}

int ResyncNode(CNode* node)
{
    CMainFrame* frame = mainFrame();
    CGraphContainer* view = activeStreamingWindow();
    if (!view)
        view = OpenStreamingWindow();
    if (!view)
        return failed(), -1;
    if (view->CreateGraphs({node}) != 0)
        return -1;
    CResynChanMask dialog(node, frame);
    // A dialog that is not accepted still gives 0: the graph has been created, but no stream is
    // started.
    if (dialog.exec() == QDialog::Accepted)
        view->StartAllStreams(dialog.m_channelMask, dialog.m_syncFromAnalogButton == 1);
    return 0;
}

int StopActiveWindowStreams(std::vector<CNode*>* stopped)
{
    CGraphContainer* view = activeStreamingWindow();
    return view ? view->TryStopStreams(stopped) : 0;
}

void RouteFrameCommand(int id)
{
    CServerPage* page = CServerPage::Instance();
    if (id == commands::ID_TOOLBAR_STOP_NODE)
    {
        std::vector<CNode*> stopped;
        StopActiveWindowStreams(&stopped);
        // A node its graph has just stopped is not stopped a second time by the button's own node command.
        CNode* selected = page && page->SelectedCount() == 1 ? page->NodeOf(page->ResolveNodeItem(page->FirstSelectedItem())) : nullptr;
        // `selected` is set only for a selection of exactly one node; with two selected the
        // command goes on to the page even when the graphs stopped both.
        if (selected && std::find(stopped.begin(), stopped.end(), selected) != stopped.end())
            return;
    }
    if (page)
        page->OnToolbarCommand(id);
}

} // namespace halvane

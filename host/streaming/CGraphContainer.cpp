/*
 * Holds the graphs of the streaming window, one below the other, and starts and stops their
 * streams together while locking the main frame's controls. CreateGraphs replaces the graphs and
 * has to come before StartStreams or StartAllStreams. The graphs report back through messages to
 * onMessage, which ends in StopStreams when a stream completes or is to stop. The child frame
 * learns of the container when streams start, so that closing it can ask the user and stop them
 * first. The functions at the end connect this to the running program by finding the main frame
 * and opening or reusing the window.
 */
#include "streaming/CGraphContainer.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>

#include "app/AppStartup.h"
#include "frame/CControlBarRegistry.h"
#include "frame/CMainFrame.h"
#include "model/CNode.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginInterface.h"
#include "streaming/CGraph.h"
#include "streaming/CGraphKey.h"
#include "services/PromptService.h"

namespace
{
// OnFrameCommand recognises these commands by the first and last value, so a new one has to lie
// between ID_RESTREAM and ID_GRAPH_KEY or that test must change.
enum : int
{
    ID_RESTREAM = 32895,
    ID_SAVE_STREAM = 32897,
    ID_ZOOM_IN = 32898,
    ID_ZOOM_OUT = 32899,
    ID_PAN = 32900,
    ID_GRAPH_PROPERTIES = 32901,
    ID_GRAPH_KEY = 32902,
};
constexpr int kStreamingBarSeveral = 61;
constexpr int kStreamingBarOne = 253;

void box(const std::string& text)
{
    halvane::Prompt(nullptr, text, {}, halvane::PromptButtons::Ok);
}
} // namespace

CGraphContainer::CGraphContainer(QWidget* parent, StreamingFrameControls frame,
                                 std::function<halvane::StreamWorkerSettings()> settings)
    : CPXFormViewWnd(FORM_VIEW_STREAMING_GRAPH, 105, parent), m_frame(std::move(frame)), m_settings(std::move(settings))
{
    // The program's own controls are used only when the caller gave none of the three. A caller
    // who gives just one keeps the others empty, which is why each is tested before it is called.
    if (!m_frame.enableDeviceControls && !m_frame.enableMainMenu && !m_frame.enableTabBar)
        m_frame = halvane::ProgramFrameControls();
    // The function is called once for each graph, so every worker gets settings made at the time
    // its graph is created.
    if (!m_settings)
        m_settings = [] { return halvane::ProgramStreamSettings(); };
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    m_target = new halvane::QtMessageTarget(this, [this](halvane::Message& m) { return onMessage(m); });
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName("graphs");
    m_scroll->setFrameShape(QFrame::NoFrame);
    // layoutGraphs sizes the canvas itself; a resizable one would be fitted to the viewport
    // instead.
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_canvas = new QWidget;
    m_canvas->setAutoFillBackground(true);
    m_canvas->setPalette(pal);
    m_scroll->setWidget(m_canvas);
    // A new window shows one empty plot area.
    addGraph(nullptr);
    layoutGraphs();
}

// Ends the workers without sending the nodes a stop. The graphs are children of the canvas and are
// deleted with it afterwards.
CGraphContainer::~CGraphContainer()
{
    for (CGraph* g : m_graphs)
        g->StopStreaming(false);
}

void CGraphContainer::addGraph(CNode* node)
{
    auto* graph = new CGraph(node, this, m_settings());
    // Its messages still come here; it lies in the scroll area.
    graph->setParent(m_canvas);
    m_graphs.push_back(graph);
    // Changing a widget's parent hides it, so it has to be shown again.
    graph->show();
}

// Deleting a graph joins its worker and takes it off the canvas. CreateGraphs makes sure
// beforehand that no graph is streaming.
void CGraphContainer::clearGraphs()
{
    for (CGraph* g : m_graphs)
        delete g;
    m_graphs.clear();
}

void CGraphContainer::layoutGraphs()
{
    m_scroll->setGeometry(rect());
    // Leaving here also keeps the division below from dividing by zero.
    if (m_graphs.empty())
        return;
    const int count = static_cast<int>(m_graphs.size());
    // Sixteen graphs in an equal share of a window left none of them a plot area: below its least height a graph
    // keeps that height and the graphs scroll.
    const int least = m_graphs.front()->minimumSizeHint().height();
    // Four graphs in a window 900 high would get 225 each. If the least height is 230, they keep
    // 230 and the canvas grows to 920, which scrolls.
    int h = height() / count;
    const bool scrolls = h < least;
    if (scrolls)
        h = least;
    // The width of the vertical bar is left free, because the horizontal bar is switched off and a
    // covered right edge could not be reached.
    const int w = scrolls ? width() - m_scroll->verticalScrollBar()->sizeHint().width() : width();
    m_canvas->resize(w, scrolls ? h * count : height());
    for (int i = 0; i < count; ++i)
        m_graphs[static_cast<std::size_t>(i)]->setGeometry(0, i * h, w, h);
}

void CGraphContainer::resizeEvent(QResizeEvent* event)
{
    CPXFormViewWnd::resizeEvent(event);
    layoutGraphs();
}

// Replaces all graphs by one for each given node. Returns -1 and keeps the present graphs while
// one of them streams, -1 as well after an exception, and 0 on success.
int CGraphContainer::CreateGraphs(const std::vector<CNode*>& nodes)
{
    if (HasStreamingGraph())
        return -1;
    int stage = 5;
    try
    {
        // Painting is held back while the graphs are replaced; both ways out of the try block have
        // to switch it on again, or the window would stay frozen.
        setUpdatesEnabled(false);
        clearGraphs();
        stage = 14;
        for (CNode* node : nodes)
            addGraph(node);
        stage = 21;
        layoutGraphs();
        setUpdatesEnabled(true);
        update();
    }
    catch (const std::exception&)
    {
        setUpdatesEnabled(true);
        box("Error while attempting to stream! Error code: B" + std::to_string(stage));
        return -1;
    }
    return 0;
}

// Starts each graph that can start and locks the frame's controls only if at least one of them
// streams, so a refused start leaves the program usable.
void CGraphContainer::StartStreams()
{
    int stage = 1;
    try
    {
        bool any = false;
        for (CGraph* g : m_graphs)
        {
            // The start is a statement of its own; placed behind the || below, it would be skipped
            // after the first success.
            g->StartStreaming();
            any = any || g->IsStreaming();
        }
        if (!any)
            return;
        stage = 7;
        if (m_frame.enableDeviceControls)
            m_frame.enableDeviceControls(false);
        stage = 8;
        if (m_frame.enableMainMenu)
            m_frame.enableMainMenu(false);
        if (m_frame.enableTabBar)
            m_frame.enableTabBar(false);
        // The frame needs this pointer to know at closing time that there may be streams to ask
        // about.
        if (m_childFrame)
            m_childFrame->m_container = this;
    }
    catch (const std::exception&)
    {
        box("Error while attempting to stream! Error code: C" + std::to_string(stage));
    }
}

// Unlike StartStreams, this locks the frame's controls before any graph starts and whether or not
// one does. Graphs without a node return at once.
void CGraphContainer::StartAllStreams(std::uint16_t mask, bool fromAnalogButton)
{
    if (m_frame.enableDeviceControls)
        m_frame.enableDeviceControls(false);
    if (m_frame.enableMainMenu)
        m_frame.enableMainMenu(false);
    if (m_frame.enableTabBar)
        m_frame.enableTabBar(false);
    if (m_childFrame)
        m_childFrame->m_container = this;
    for (CGraph* g : m_graphs)
        g->StartGroupStreaming(mask, fromAnalogButton);
}

// Stops the graphs and returns the nodes that were sent a stop. With allGraphs false, graphs that
// are not streaming are left out; with it true they are visited too, which lets StopStreaming send
// a stop still owed by a stream that ended by itself.
std::vector<CNode*> CGraphContainer::StopStreams(bool sendStopCommand, bool allGraphs)
{
    std::vector<CNode*> stopped;
    bool skipped = false;
    // A copy: stopping pumps events, which may replace the graphs.
    const std::vector<CGraph*> graphs = m_graphs;
    for (CGraph* g : graphs)
    {
        if (!allGraphs && !g->IsStreaming())
        {
            skipped = true;
            continue;
        }
        if (g->StopStreaming(sendStopCommand))
            stopped.push_back(g->Node());
    }
    if (m_frame.enableDeviceControls)
        m_frame.enableDeviceControls(true);
    if (m_frame.enableMainMenu)
        m_frame.enableMainMenu(true);
    if (m_frame.enableTabBar)
        m_frame.enableTabBar(true);
    if (CControlBarRegistry* bars = TheControlBarRegistry())
    {
        bars->SetState(halvane::kNodeBarKey, 0xFFFF);
        bars->SetState(halvane::kComPortBarKey, 3);
        // The streaming bar is updated only if no graph was left out. With three graphs of which
        // one streams and allGraphs false, two are skipped and the bar keeps its state.
        if (!skipped)
            bars->SetState(halvane::kStreamingBarKey, m_graphs.size() >= 2 ? kStreamingBarSeveral : kStreamingBarOne);
    }
    return stopped;
}

// Wraps StopStreams for callers that need a result code: 0, or -1 after an exception, in which
// case the list is not written. The list may be null.
int CGraphContainer::TryStopStreams(std::vector<CNode*>* stopped)
{
    try
    {
        // The node command that follows reaches one selected node at most: a group's nodes would stay streaming.
        std::vector<CNode*> sent = StopStreams(true, false);
        if (stopped)
            *stopped = std::move(sent);
    }
    catch (const std::exception&)
    {
        box("Error while attempting to Stop Streaming. Error code: A");
        return -1;
    }
    return 0;
}

bool CGraphContainer::HasStreamingGraph() const
{
    for (const CGraph* g : m_graphs)
        if (g->IsStreaming())
            return true;
    return false;
}

void CGraphContainer::OnCommand(int id)
{
    switch (id)
    {
    case ID_RESTREAM:
        try
        {
            StartStreams();
        }
        catch (const std::exception&)
        {
            box("Error while attempting to stream! Error code: K");
        }
        break;
    case ID_SAVE_STREAM:
        // Each graph with a node opens a save dialog of its own, one after the other.
        for (CGraph* g : m_graphs)
            g->SaveStream();
        break;
    case ID_ZOOM_IN:
        for (CGraph* g : m_graphs)
            g->EnterZoomMode();
        break;
    case ID_ZOOM_OUT:
        for (CGraph* g : m_graphs)
            g->ZoomOut();
        break;
    case ID_PAN:
        for (CGraph* g : m_graphs)
            g->EnterPanMode();
        break;
    case ID_GRAPH_PROPERTIES:
        // The properties and the key belong to a single node, so with several graphs the command
        // does nothing; each graph's own menu still offers both.
        if (m_graphs.size() == 1)
            m_graphs.front()->ShowProperties();
        break;
    case ID_GRAPH_KEY:
        if (m_graphs.size() == 1)
            m_graphs.front()->ShowKey();
        break;
    default:
        break;
    }
}

// Returns false for a command outside the range so that the frame can look for another handler.
bool CGraphContainer::OnFrameCommand(int id)
{
    if (id < ID_RESTREAM || id > ID_GRAPH_KEY)
        return false;
    OnCommand(id);
    return true;
}

// Handles what the graphs post and what the rest of the program asks about nodes. Unknown messages
// return 0.
std::intptr_t CGraphContainer::onMessage(halvane::Message& m)
{
    // Sent by a graph before its own start from the menu. The tab bar is left alone here, and a
    // start that is then refused does not undo the lock.
    if (m.id == WMU_NODE_STREAM_START)
    {
        try
        {
            if (m_frame.enableDeviceControls)
                m_frame.enableDeviceControls(false);
            if (m_frame.enableMainMenu)
                m_frame.enableMainMenu(false);
        }
        catch (const std::exception&)
        {
            box("Error while attempting to stream! Error code: J");
            return -1;
        }
        return 0;
    }
    if (m.id == WMU_NODE_STREAM_STOP)
    {
        try
        {
            // Only graphs that are streaming are stopped, in contrast to the completion message
            // below.
            StopStreams(true, false);
        }
        catch (const std::exception&)
        {
            box("Error while attempting to Stop Streaming. Error code: B");
        }
        return 0;
    }
    if (m.id == WMU_NODE_STREAM_COMPLETE)
    {
        // Every graph stops; the nodes this program set streaming that still stream are stopped as by the user's
        // Stop, so that no base station is left full of a stream nobody reads.
        StopStreams(true, true);
        return 0;
    }
    if (m.id == WMU_SERVERPAGE_NODE_REMOVE)
    {
        for (CGraph* g : m_graphs)
            if (g->Node() && g->Node()->m_treeItem == static_cast<TreeItemId>(m.wParam))
            {
                // The graph stays with its data, and a running stream can still be stopped, but
                // the node cannot be started from it again.
                g->ForbidStart();
                break;
            }
        return 0;
    }
    // Answers 1 if one of the graphs shows the node with this tree item, 0 otherwise.
    if (m.id == WMU_DOCUMENTS_NODE_ASSOCIATION_TEST)
    {
        for (CGraph* g : m_graphs)
            if (g->Node() && g->Node()->m_treeItem == static_cast<TreeItemId>(m.wParam))
                return 1;
        return 0;
    }
    return 0;
}

// ---- the frame
// --------------------------------------------------------------------------------------------------------

CChildFrame::CChildFrame(QWidget* parent) : QMdiSubWindow(parent)
{
    setWindowTitle("Streaming Graph");
    // Closing destroys the frame and not merely hides it, so it must not be used after close.
    setAttribute(Qt::WA_DeleteOnClose);
    m_target = new halvane::QtMessageTarget(this,
                                            [this](halvane::Message& m) -> std::intptr_t
                                            {
                                                if (m.id != WMU_CLOSEING_APP)
                                                    return 0;
                                                // While the program shuts down, the workers end
                                                // without a stop command to the nodes.
                                                if (m_container)
                                                    m_container->StopStreams(false, false);
                                                // With the pointer cleared, closeEvent does not ask
                                                // the user and the close goes through.
                                                m_container = nullptr;
                                                close();
                                                return 0;
                                            });
}

// Asks before running streams are given up. Any answer but Yes keeps the window and the streams.
void CChildFrame::closeEvent(QCloseEvent* event)
{
    if (m_container && m_container->HasStreamingGraph())
    {
        const halvane::PromptAnswer a = halvane::Prompt(
            this,
            "There are currently nodes streaming.\nIf you close this window you will stop collecting data.\nDo you "
            "still want to close this window?",
            "Close Streaming Graph Window?", halvane::PromptButtons::YesNo, halvane::PromptIcon::Question);
        if (a != halvane::PromptAnswer::Yes)
        {
            event->ignore();
            return;
        }
        // Stopping waits for the workers while events go on, so the window is hidden first and
        // cannot be used meanwhile.
        hide();
        m_container->StopStreams(true, false);
    }
    QMdiSubWindow::closeEvent(event);
}

namespace halvane
{

StreamingFrameControls ProgramFrameControls()
{
    StreamingFrameControls c;
    // The main frame is looked up at each call and not stored, so the controls may be created
    // before it exists; while there is none, they do nothing.
    const auto frame = []
    {
        SPluginHost* host = ThePluginHost();
        return host ? qobject_cast<CMainFrame*>(host->mainWnd) : nullptr;
    };
    c.enableDeviceControls = [frame](bool on)
    {
        if (CMainFrame* f = frame())
            f->EnableDeviceControls(on ? 1 : 0);
    };
    c.enableMainMenu = [frame](bool on)
    {
        if (CMainFrame* f = frame())
            f->EnableMainMenu(on ? 1 : 0);
    };
    c.enableTabBar = [frame](bool on)
    {
        // The tab bar is switched by a posted message, so its change comes later than the two
        // direct calls.
        if (CMainFrame* f = frame())
            PostMessageTo(f, Message(WMU_ENABLE_TAB_BAR, on ? 1 : 0, 0));
    };
    return c;
}

// Opens a new streaming window with one empty graph, or returns null when there is no document
// area to put it in.
CGraphContainer* OpenStreamingWindow()
{
    QMdiArea* area = MainDocumentArea();
    if (!area)
        return nullptr;
    auto* child = new CChildFrame;
    auto* view = new CGraphContainer(child);
    view->SetChildFrame(child);
    ShowDocumentWindow(area, child, view);
    return view;
}

CGraphContainer* StreamingWindowForTree()
{
    // An open streaming window is reused. If none is found, or the view is of another type, the
    // cast gives null and a new one is opened.
    if (auto* view = dynamic_cast<CGraphContainer*>(TheFormViewList()->FindView(FORM_VIEW_STREAMING_GRAPH)))
        return view;
    return OpenStreamingWindow();
}

} // namespace halvane

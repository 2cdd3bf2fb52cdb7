#pragma once
// A streaming window's view: one graph per node stacked from top to bottom; it starts, resynchronises and stops
// their streams together and switches the device tree, the main menu and the tool bars off while streams run.
#include <QMdiSubWindow>
#include <cstdint>
#include <functional>
#include <vector>

#include "messages/QtMessageTarget.h"
#include "streaming/StreamWorker.h"
#include "views/CPXFormViewWnd.h"

class CGraph;
class CNode;
class QScrollArea;

// What the view switches in the rest of the program; the program's main frame by default, a recorder in tests.
struct StreamingFrameControls
{
    std::function<void(bool)> enableDeviceControls;
    std::function<void(bool)> enableMainMenu;
    std::function<void(bool)> enableTabBar;
};

class CChildFrame;

class CGraphContainer : public CPXFormViewWnd
{
    Q_OBJECT

  public:
    explicit CGraphContainer(QWidget* parent = nullptr, StreamingFrameControls frame = {},
                             std::function<halvane::StreamWorkerSettings()> settings = {});
    ~CGraphContainer() override;

    // 0, or -1 while a graph still streams (nothing changes then).
    int CreateGraphs(const std::vector<CNode*>& nodes);
    void StartStreams();
    void StartAllStreams(std::uint16_t mask, bool fromAnalogButton);
    // The nodes that were sent their stop.
    std::vector<CNode*> StopStreams(bool sendStopCommand, bool allGraphs);
    // Every streaming graph stops, and so does each node this program set streaming; 0, or -1 after an exception.
    int TryStopStreams(std::vector<CNode*>* stopped = nullptr);
    bool HasStreamingGraph() const;

    // The commands of the "Streaming Controls" bar.
    void OnCommand(int id);
    bool OnFrameCommand(int id) override;

    const std::vector<CGraph*>& Graphs() const { return m_graphs; }
    // The graphs lie in a scroll area: they share its height, each at least as tall as its controls and a plot
    // area that can be read, and scroll when more graphs than that fit.
    QScrollArea* ScrollArea() const { return m_scroll; }
    void SetChildFrame(CChildFrame* frame) { m_childFrame = frame; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    std::intptr_t onMessage(halvane::Message& message);
    void layoutGraphs();
    void clearGraphs();
    void addGraph(CNode* node);

    std::vector<CGraph*> m_graphs;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_canvas = nullptr; // the graphs' parent inside the scroll area
    CChildFrame* m_childFrame = nullptr;
    StreamingFrameControls m_frame;
    std::function<halvane::StreamWorkerSettings()> m_settings;
    halvane::QtMessageTarget* m_target = nullptr;
};

// The frame around a streaming window: always maximised, titled "Streaming Graph", asking before it closes on
// running streams.
class CChildFrame : public QMdiSubWindow
{
    Q_OBJECT

  public:
    explicit CChildFrame(QWidget* parent = nullptr);
    CGraphContainer* m_container = nullptr;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    halvane::QtMessageTarget* m_target = nullptr;
};

namespace halvane
{
// The main frame's controls as the streaming windows switch them.
StreamingFrameControls ProgramFrameControls();
// Opens a new streaming window in the main frame's document area; null when there is no main frame.
CGraphContainer* OpenStreamingWindow();
// The streaming window the device tree streams into: the first one open, else a new one.
CGraphContainer* StreamingWindowForTree();
} // namespace halvane

#pragma once
// One streaming graph: the graph control showing a node's active channels live, the row of axis controls below it,
// its context menu, and the worker that streams the node. A graph without a node only shows an empty plot area.
#include <QWidget>
#include <memory>

#include "messages/QtMessageTarget.h"
#include "streaming/StreamAxisRules.h"
#include "streaming/StreamWorker.h"
#include "ui/GraphControl.h"

class CNode;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QSpinBox;

// The mouse cursor that stands for a graph cursor.
Qt::CursorShape GraphCursorShape(halvane::GraphCursor cursor);

class CGraph : public QWidget, private halvane::StreamEvents
{
    Q_OBJECT

  public:
    // The least height of a graph's plot area.
    static constexpr int kMinPlotHeight = 180;

    // `container` receives the stream start, stop and completion messages.
    CGraph(CNode* node, QWidget* container, halvane::StreamWorkerSettings settings = halvane::ProgramStreamSettings());
    ~CGraph() override;

    void StartStreaming();
    void StartGroupStreaming(std::uint16_t mask, bool fromAnalogButton);
    // Stops the worker and waits for it, keeping the user interface's events flowing; then, when asked to, sends the
    // stop command to a node that streamed until now or whose stream ended without a stop.
    // True when the node was sent its stop.
    bool StopStreaming(bool sendStopCommand);
    void OnStartStream();
    void OnStopStream();
    void SaveStream();

    void EnterZoomMode();
    void EnterPanMode();
    void ZoomOut();
    void SetYAutoScale(bool on);
    void ShowProperties();
    // The key of this graph: its node's channels, the ones it draws once streaming.
    void ShowKey();
    void ShowCaptions();

    bool IsStreaming() const { return m_worker.streaming(); }
    bool CanStart() const { return m_worker.canStart(); }
    void ForbidStart() { m_worker.forbidStart(); }
    bool LowDiskGiven() const { return m_worker.lowDisk(); }
    CNode* Node() const { return m_node; }
    halvane::GraphControl* Graph() const { return m_graph; }
    std::string StreamFolder() const { return m_worker.streamFolder(); }
    std::string StreamFileName() const { return m_worker.streamFileName(); }

    // Fills `menu` with the graph's context menu; false for a graph without a node, which has none.
    bool BuildContextMenu(QMenu& menu);

    // The axis controls, for tests and the container.
    QComboBox* XWidthBox() const { return m_xBox; }
    QSpinBox* XWidthSpin() const { return m_xSpin; }
    QComboBox* YZoomBox() const { return m_yBox; }
    QSpinBox* YZoomSpin() const { return m_ySpin; }
    QCheckBox* AutoBox() const { return m_auto; }

    int m_xWidth = 0;
    const int m_minXWidth = 2;
    int m_maxXWidth;
    double m_lastX = 0;
    double m_yMin = 0;
    double m_yMax = 0;
    halvane::PanZoomMode m_menuMode = halvane::PanZoomMode::None;
    halvane::PanZoomMode m_keyMode = halvane::PanZoomMode::None;

  protected:
    void wheelEvent(QWheelEvent* event) override;

  private:
    // StreamEvents, from the worker's thread.
    void plotColor(int plot, const QColor& colour) override;
    void setupGraph() override;
    void graphValues(std::unique_ptr<halvane::GraphMatrix> values) override;
    void streamComplete() override;
    void lowDisk(double minimumGb, double freeGb) override;
    void failure(const std::string& text) override;

    std::intptr_t onMessage(halvane::Message& message);
    long OnSetupGraph();
    long OnGraphValues(std::unique_ptr<halvane::GraphMatrix> values);
    void ComputeYRange();
    void UpdateYZoomDisplay();
    void ApplyYZoom();
    void ApplyXWidth();
    void UpdateKeyMode();
    void UpdateTrackMode();
    void OnGraphMouseUp(Qt::MouseButton button);
    void setupControls();
    void postToContainer(MessageId id);
    halvane::AxisSpan fullY() const { return {m_yMin, m_yMax}; }
    halvane::AxisSpan viewY() const;

    CNode* m_node;
    QWidget* m_container;
    halvane::MessageTargetHandle m_containerHandle;
    halvane::QtMessageTarget* m_target = nullptr;
    halvane::MessageTargetHandle m_selfHandle;
    halvane::StreamWorker m_worker;
    bool m_spaceDown = false;

    halvane::GraphControl* m_graph = nullptr;
    QLabel* m_yLabel = nullptr;
    QComboBox* m_yBox = nullptr;
    QSpinBox* m_ySpin = nullptr;
    QCheckBox* m_auto = nullptr;
    QLabel* m_xLabel = nullptr;
    QComboBox* m_xBox = nullptr;
    QSpinBox* m_xSpin = nullptr;
};

#pragma once
// The graph tab of the sampled-data window: on the left the nodes that have sampled data ("Available Nodes"), on
// the right up to 50 live graphs stacked from the bottom, with the X-width and Y-zoom controls above them. Ten times
// a second it charts what the session stored since it last looked.
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "model/TreeItem.h"
#include "streaming/StreamAxisRules.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;
class QTimer;
class QScrollArea;
class QTreeWidget;
class QTreeWidgetItem;
class CNode;
class CDataCollectionContainer;
namespace halvane
{
class GraphControl;
struct SweepSnapshot;
}

inline constexpr int kMostSampledGraphs = 50;
// Below this share of the view a graph keeps this height and the graphs scroll: sixteen of them in an equal share
// had no plot area left.
inline constexpr int kLeastSampledGraphHeight = 180;

struct CLDCGraph
{
    halvane::GraphControl* control = nullptr;
    CNode* node = nullptr;
    bool graphing = false;
    double lastX = -1;
    double firstX = 0;
    double pausedX = 0;
    double savedXMin = 0, savedXMax = 0;
    double fullYMin = 0, fullYMax = 0;
    std::chrono::steady_clock::time_point stoppedAt{}; // for "stopped longest ago", whatever the wall clock does
    bool master = false;
    double width = 1000;
    int zoom = 100;
    bool paused = false;
    std::uint16_t plotMask = 0;
    bool timeAxis = false; // its node sends time-stamped sweeps
};

class CGraphView : public QWidget
{
    Q_OBJECT

  public:
    CGraphView(CDataCollectionContainer* container, QWidget* parent);
    ~CGraphView() override;

    // 1 when the node is listed already; otherwise it is listed in the order of the addresses.
    int AddNode(CNode* node);
    int RemoveNode(TreeItemId item);
    int ShowGraph(CNode* node);
    int RemoveGraph(int index);
    int AddGraph(CNode* node, int index);
    int SelectGraph(CLDCGraph* graph);
    void ShowSelectedGraph();
    void ShowAllGraphs();
    void HideAllGraphs();
    void ChartNewSweeps();
    void ApplyWidth();
    void StepTimeWidth(int step);
    void ApplyZoom();
    void SetYAutoscale(bool on);
    void TogglePause();
    void ZoomIn();
    void ZoomOut();
    void Pan();

    const std::vector<CLDCGraph*>& Graphs() const { return m_graphs; }
    QTreeWidget* NodeList() const { return m_nodeList; }
    // The graphs lie in it, right of the node list.
    QScrollArea* GraphArea() const { return m_graphArea; }
    int GraphIndexOf(TreeItemId item) const;
    bool TimeAxis() const { return m_timeAxis; }
    double MinWidth() const { return m_minWidth; }
    double MaxWidth() const { return m_maxWidth; }
    QComboBox* TickWidthBox() const { return m_tickWidth; }
    QComboBox* TimeWidthBox() const { return m_timeWidth; }
    QComboBox* ZoomBox() const { return m_zoom; }
    QCheckBox* AutoBox() const { return m_auto; }
    CLDCGraph* Selected() const { return m_selected; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void layoutGraphs();
    void stopGraph(CLDCGraph* graph);
    void setMaster(CLDCGraph* graph);
    // A graph's making (AddGraph) and its start (ShowGraph), step by step.
    halvane::GraphControl* createGraphControl();
    void chooseXAxisKind(CLDCGraph* graph, CNode* node);
    void connectGraphEvents(halvane::GraphControl* control);
    void enableAxisControls(const CNode* node);
    int graphIndexFor(CNode* node);
    int replaceGraph(CNode* node);
    void makeMaster(CLDCGraph* graph);
    void startCharting(CLDCGraph* graph, CNode* node);
    void widenFullRanges();
    void setStartAxes(CLDCGraph* graph);
    void chartSnapshot(CLDCGraph* graph, const halvane::SweepSnapshot& snapshot);
    void updateZoomDisplay(CLDCGraph* graph);
    void updateTrackMode(CLDCGraph* graph);
    void showNodeMenu(const QPoint& position);
    void showGraphMenu(CLDCGraph* graph, const QPoint& global);
    void setItemImage(CNode* node, bool charting);
    void fillTickWidths();
    CLDCGraph* graphOf(const halvane::GraphControl* control) const;
    bool sampling(const CLDCGraph* graph) const;

    CDataCollectionContainer* m_container;
    QLabel* m_nodesLabel;
    QTreeWidget* m_nodeList;
    QScrollArea* m_graphArea;
    QWidget* m_graphCanvas; // the graph controls' parent inside m_graphArea
    QLabel* m_tickWidthLabel;
    QComboBox* m_tickWidth;
    QSpinBox* m_tickSpin;
    QLabel* m_timeWidthLabel;
    QComboBox* m_timeWidth;
    QSpinBox* m_timeSpin;
    QLabel* m_zoomLabel;
    QComboBox* m_zoom;
    QSpinBox* m_zoomSpin;
    QCheckBox* m_auto;
    QTimer* m_timer;
    std::vector<CLDCGraph*> m_graphs;
    bool m_timeAxis = false;
    CLDCGraph* m_selected = nullptr;
    std::map<TreeItemId, QTreeWidgetItem*> m_itemByTreeItem;
    std::map<QTreeWidgetItem*, CNode*> m_nodeByItem;
    double m_minWidth = 2;
    double m_maxWidth = 100000;
    halvane::PanZoomMode m_trackMode = halvane::PanZoomMode::None;
    halvane::PanZoomMode m_keyMode = halvane::PanZoomMode::None;
    int m_timeSpinLast = 0;
};

/*
 * Charts the stored sweeps of several nodes as a stack of graphs. ShowGraph finds or makes a
 * node's graph and fills it from the session's store; from then on a timer runs ChartNewSweeps,
 * which fetches what lies after the graph's lastX and moves that mark on. m_graphs owns the graph
 * records, and at most one of them is the master, on which the zoom, the auto-scale box and the
 * tick width act. Graphs with a time axis share one x range and width, while tick graphs keep
 * their own. Removing or replacing a graph must also clear m_selected if it points there.
 */
#include "sampled/CGraphView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "model/CNode.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "sampled/CDataCollectionContainer.h"
#include "sampled/SampledAxisRules.h"
#include "streaming/CGraph.h"
#include "streaming/CGraphKey.h"
#include "streaming/CGraphReplacement.h"
#include "ui/ChannelColors.h"
#include "ui/GraphControl.h"
#include "ui/KeyState.h"
#include "services/PromptService.h"

using halvane::GraphControl;
using Axis = halvane::GraphControl::Axis;

namespace
{
constexpr int kChartMs = 100;
// In seconds; the widest x-axis a time graph may have.
constexpr double kOneYear = 31556926;
const QColor kMasterColour(205, 202, 201);
const QColor kTickColour(45, 45, 45);
const QColor kGridColour(242, 242, 242);

// Used both as the widest tick axis and as the number of points each chart control keeps. A
// missing preferences object or a value of 2 or less falls back to 100000; the plugin host itself
// must exist.
int chartHistory()
{
    CPreferences* prefs = ThePluginHost()->prefs;
    return prefs && prefs->m_chartHistory > 2 ? prefs->m_chartHistory : 100000;
}

QIcon dotIcon(const QColor& colour)
{
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::darkGray);
    painter.drawEllipse(1, 1, 10, 10);
    return QIcon(pixmap);
}

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// Row 0 holds the x values and the further rows one plot each; columns are sweeps, oldest first.
halvane::GraphMatrix toMatrix(const halvane::SweepSnapshot& s)
{
    halvane::GraphMatrix m(static_cast<int>(s.matrix.size()), s.n);
    for (int r = 0; r < m.rows(); ++r)
        for (int c = 0; c < s.n; ++c)
            m.at(r, c) = s.matrix[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
    return m;
}
} // namespace

CGraphView::CGraphView(CDataCollectionContainer* container, QWidget* parent) : QWidget(parent), m_container(container)
{
    setObjectName("GraphView");
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    // Must be set before fillTickWidths, which builds the width list and the spin range from it.
    m_maxWidth = chartHistory();

    m_tickWidthLabel = new QLabel("X-Axis Width:", this);
    m_tickWidth = new QComboBox(this);
    m_tickWidth->setObjectName("TickWidth");
    m_tickWidth->setEditable(true);
    // A typed number is the value: no list entry that begins with it may complete it.
    m_tickWidth->setCompleter(nullptr);
    m_tickSpin = new QSpinBox(this);
    m_timeWidthLabel = new QLabel("X-Axis Width:", this);
    m_timeWidth = new QComboBox(this);
    m_timeWidth->setObjectName("TimeWidth");
    m_timeWidth->setEditable(true);
    m_timeWidth->setCompleter(nullptr);
    m_timeSpin = new QSpinBox(this);
    m_timeSpin->setRange(-1000000, 1000000);
    m_zoomLabel = new QLabel("Y-Axis Zoom (%):", this);
    m_zoom = new QComboBox(this);
    m_zoom->setObjectName("Zoom");
    m_zoom->setEditable(true);
    m_zoom->setCompleter(nullptr);
    m_zoom->addItems({"100", "200", "400", "800", "1200", "1600", "2000", "2500", "3000", "4000", "5000"});
    m_zoomSpin = new QSpinBox(this);
    m_zoomSpin->setObjectName("ZoomSpin");
    m_zoomSpin->setRange(100, 80000);
    m_zoomSpin->setValue(100);
    // A typed width or percent applies; the lists keep their own entries.
    for (QComboBox* box : {m_tickWidth, m_timeWidth, m_zoom})
        box->setInsertPolicy(QComboBox::NoInsert);
    m_auto = new QCheckBox("Auto", this);
    m_auto->setObjectName("AutoScale");
    fillTickWidths();
    for (QWidget* w : {static_cast<QWidget*>(m_timeWidthLabel), static_cast<QWidget*>(m_timeWidth),
                       static_cast<QWidget*>(m_timeSpin)})
        w->hide();
    // Nothing to act on yet; enableAxisControls turns these on when a graph is shown.
    for (QWidget* w : {static_cast<QWidget*>(m_tickWidth), static_cast<QWidget*>(m_tickSpin),
                       static_cast<QWidget*>(m_timeWidth), static_cast<QWidget*>(m_timeSpin),
                       static_cast<QWidget*>(m_zoom), static_cast<QWidget*>(m_zoomSpin),
                       static_cast<QWidget*>(m_auto)})
        w->setEnabled(false);

    m_nodesLabel = new QLabel("Available Nodes", this);
    m_nodeList = new QTreeWidget(this);
    m_nodeList->setObjectName("AvailableNodes");
    m_nodeList->setHeaderHidden(true);
    m_nodeList->setRootIsDecorated(false);
    m_nodeList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_graphArea = new QScrollArea(this);
    m_graphArea->setObjectName("Graphs");
    m_graphArea->setFrameShape(QFrame::NoFrame);
    m_graphArea->setWidgetResizable(false);
    m_graphArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_graphCanvas = new QWidget;
    m_graphCanvas->setAutoFillBackground(true);
    m_graphCanvas->setPalette(p);
    m_graphArea->setWidget(m_graphCanvas);

    connect(m_nodeList, &QTreeWidget::itemPressed, this,
            [this](QTreeWidgetItem* item)
            {
                // Only the left button shows a graph: the right one opens the node's menu.
                if (!(QApplication::mouseButtons() & Qt::LeftButton))
                    return;
                // A press on a node that already has a graph does nothing, which leaves a
                // double-click free to remove it.
                auto it = m_nodeByItem.find(item);
                if (it != m_nodeByItem.end() && GraphIndexOf(it->second->m_treeItem) < 0)
                    ShowGraph(it->second);
            });
    connect(m_nodeList, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item)
            {
                auto it = m_nodeByItem.find(item);
                if (it == m_nodeByItem.end())
                    return;
                const int index = GraphIndexOf(it->second->m_treeItem);
                if (index >= 0)
                    RemoveGraph(index);
            });
    connect(m_nodeList, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { showNodeMenu(p); });
    connect(m_tickWidth, &QComboBox::activated, this, [this] { ApplyWidth(); });
    connect(m_tickWidth->lineEdit(), &QLineEdit::textEdited, this, [this] { ApplyWidth(); });
    // While typing, the applied width can differ from the text because of the limits; leaving the
    // field shows the width the master really has.
    connect(m_tickWidth->lineEdit(), &QLineEdit::editingFinished, this,
            [this]
            {
                for (CLDCGraph* g : m_graphs)
                    if (g->master)
                        m_tickWidth->setEditText(fixed(g->width, 0));
            });
    connect(m_tickSpin, &QSpinBox::valueChanged, this,
            [this](int v)
            {
                // Setting the text from code does not emit textEdited, so ApplyWidth runs once,
                // from the next line.
                m_tickWidth->setEditText(QString::number(v));
                ApplyWidth();
            });
    connect(m_timeWidth, &QComboBox::activated, this, [this] { ApplyWidth(); });
    connect(m_timeWidth->lineEdit(), &QLineEdit::textEdited, this, [this] { ApplyWidth(); });
    connect(m_timeWidth->lineEdit(), &QLineEdit::editingFinished, this,
            [this]
            {
                for (CLDCGraph* g : m_graphs)
                    if (g->master)
                        m_timeWidth->setEditText(fixed(g->width, 5));
            });
    connect(m_timeSpin, &QSpinBox::valueChanged, this,
            [this](int v)
            {
                // Only the direction of the spin box counts, not its number: going from 5 to 6 is
                // one step up and from 6 to 5 one step down, each handled by StepTimeWidth.
                const int delta = v - m_timeSpinLast;
                m_timeSpinLast = v;
                if (delta != 0)
                    StepTimeWidth(delta > 0 ? 1 : -1);
            });
    connect(m_zoom, &QComboBox::activated, this,
            [this]
            {
                // Setting the spin box already applies the zoom through its own signal, but it
                // emits nothing when the number is unchanged; the call that follows covers that
                // case.
                m_zoomSpin->setValue(m_zoom->currentText().toInt());
                ApplyZoom();
            });
    connect(m_zoomSpin, &QSpinBox::valueChanged, this,
            [this](int v)
            {
                m_zoom->setEditText(QString::number(v));
                ApplyZoom();
            });
    // A typed percent applies as it stands; one outside the spin's range (a number half typed) waits.
    connect(m_zoom->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text)
            {
                bool ok = false;
                const int v = text.trimmed().toInt(&ok);
                if (!ok || v < m_zoomSpin->minimum() || v > m_zoomSpin->maximum())
                    return;
                // Without the block, the spin box's handler would write the number back into the
                // field while the user is still typing in it.
                m_zoomSpin->blockSignals(true);
                m_zoomSpin->setValue(v);
                m_zoomSpin->blockSignals(false);
                ApplyZoom();
            });
    // Connected to clicked rather than toggled, so the setChecked calls elsewhere in this class do
    // not come back as a user's choice.
    connect(m_auto, &QCheckBox::clicked, this, [this](bool on) { SetYAutoscale(on); });

    m_timer = new QTimer(this);
    m_timer->setInterval(kChartMs);
    connect(m_timer, &QTimer::timeout, this, [this] { ChartNewSweeps(); });
    m_timer->start();
}

CGraphView::~CGraphView()
{
    // Only the records are freed here; the controls are children of the canvas and Qt deletes them
    // with it.
    for (CLDCGraph* g : m_graphs)
        delete g;
}

void CGraphView::fillTickWidths()
{
    m_tickWidth->clear();
    for (int w : halvane::XWidthChoices(static_cast<int>(m_minWidth), static_cast<int>(m_maxWidth)))
        m_tickWidth->addItem(QString::number(w));
    // The upper limit is held at 2e9 so that it fits an int.
    m_tickSpin->setRange(static_cast<int>(m_minWidth), static_cast<int>(std::min(m_maxWidth, 2e9)));
    // Blocked so that the starting value does not run ApplyWidth; a history shorter than 10000
    // lets the spin box clamp it.
    m_tickSpin->blockSignals(true);
    m_tickSpin->setValue(10000);
    m_tickSpin->blockSignals(false);
}

// Keeps the list in order of address: with nodes 3 and 7 listed, node 5 is put at index 1. The
// result is 1 for a null or already listed node, 0 when it was added.
int CGraphView::AddNode(CNode* node)
{
    if (!node || m_itemByTreeItem.count(node->m_treeItem))
        return 1;
    int at = 0;
    for (; at < m_nodeList->topLevelItemCount(); ++at)
    {
        CNode* other = m_nodeByItem[m_nodeList->topLevelItem(at)];
        if (other && other->GetAddress() > node->GetAddress())
            break;
    }
    auto* item = new QTreeWidgetItem({QString("Node %1").arg(node->GetAddress())});
    item->setIcon(0, dotIcon(Qt::lightGray));
    m_nodeList->insertTopLevelItem(at, item);
    m_itemByTreeItem[node->m_treeItem] = item;
    m_nodeByItem[item] = node;
    return 0;
}

int CGraphView::RemoveNode(TreeItemId item)
{
    auto it = m_itemByTreeItem.find(item);
    if (it == m_itemByTreeItem.end())
        return -1;
    // The graph is removed while the list item is still mapped, because stopping it sets that
    // item's icon.
    const int index = GraphIndexOf(item);
    if (index >= 0)
        RemoveGraph(index);
    m_nodeByItem.erase(it->second);
    delete it->second;
    m_itemByTreeItem.erase(it);
    return 0;
}

int CGraphView::GraphIndexOf(TreeItemId item) const
{
    // A graph without a node never matches.
    for (std::size_t i = 0; i < m_graphs.size(); ++i)
        if (m_graphs[i]->node && m_graphs[i]->node->m_treeItem == item)
            return static_cast<int>(i);
    return -1;
}

CLDCGraph* CGraphView::graphOf(const GraphControl* control) const
{
    for (CLDCGraph* g : m_graphs)
        if (g->control == control)
            return g;
    return nullptr;
}

// True for a graph whose node is in low duty cycle and which is not paused; updateTrackMode uses
// it to decide what the mouse may do.
bool CGraphView::sampling(const CLDCGraph* graph) const
{
    return graph && graph->node && graph->node->m_lowDutyCycle && !graph->paused;
}

void CGraphView::setItemImage(CNode* node, bool charting)
{
    if (!node)
        return;
    auto it = m_itemByTreeItem.find(node->m_treeItem);
    if (it != m_itemByTreeItem.end())
        it->second->setIcon(0, dotIcon(charting ? QColor(40, 170, 60) : Qt::lightGray));
}

void CGraphView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutGraphs();
}

void CGraphView::layoutGraphs()
{
    int x = 20;
    auto row = [&x](QWidget* w, int width)
    {
        // Asks for the widget's own hidden flag, not isVisible, which is also false while the
        // whole window has not been shown. A hidden control takes no space, so the tick and time
        // controls share one place.
        if (w->isHidden())
            return;
        w->setGeometry(x, 5, width, 24);
        x += width + 5;
    };
    row(m_tickWidthLabel, m_tickWidthLabel->sizeHint().width());
    row(m_tickWidth, 90);
    row(m_tickSpin, 18);
    row(m_timeWidthLabel, m_timeWidthLabel->sizeHint().width());
    row(m_timeWidth, 90);
    row(m_timeSpin, 18);
    x += 20;
    row(m_zoomLabel, m_zoomLabel->sizeHint().width());
    row(m_zoom, 80);
    row(m_zoomSpin, 18);
    row(m_auto, m_auto->sizeHint().width());
    m_nodesLabel->setGeometry(20, 36, 110, 18);
    const int top = 36 + 18 + 5;
    m_nodeList->setGeometry(20, top, 100, std::max(0, height() - top));
    const int total = std::max(0, height() - top);
    const int areaWidth = std::max(0, width() - 140);
    m_graphArea->setGeometry(140, top, areaWidth, total);
    if (m_graphs.empty())
    {
        m_graphCanvas->resize(areaWidth, total);
        return;
    }
    const int count = static_cast<int>(m_graphs.size());
    int h = total / count;
    // Below the least height the graphs keep that height and the canvas grows beyond the area, so
    // it scrolls vertically; the width then leaves room for the scroll bar.
    const bool scrolls = h < kLeastSampledGraphHeight;
    if (scrolls)
        h = kLeastSampledGraphHeight;
    const int w = std::max(0, scrolls ? areaWidth - m_graphArea->verticalScrollBar()->sizeHint().width() : areaWidth);
    const int canvasHeight = scrolls ? h * count : total;
    m_graphCanvas->resize(w, canvasHeight);
    for (std::size_t i = 0; i < m_graphs.size(); ++i)
    {
        // graphs[0] at the bottom.
        int y = canvasHeight - static_cast<int>(i + 1) * h;
        int gh = h;
        // Time graphs overlap, as they share one x-axis. Three graphs of 200 pixels on a canvas of
        // 600: the bottom one covers 387 to 600, the middle one 187 to 413 and the top one 0 to
        // 213, so neighbours overlap by 26.
        if (m_timeAxis)
        {
            if (i + 1 < m_graphs.size())
                y -= 13, gh += 13;
            if (i > 0)
                gh += 13;
        }
        if (m_graphs[i]->control)
            m_graphs[i]->control->setGeometry(0, y, w, gh);
    }
}

GraphControl* CGraphView::createGraphControl()
{
    auto* control = new GraphControl(m_graphCanvas);
    // Lets eventFilter catch the wheel over a chart before the control sees it.
    control->installEventFilter(this);
    control->setBackgroundColors(Qt::white, Qt::white);
    control->setChartLength(static_cast<std::size_t>(chartHistory()));
    control->setTrackMode(halvane::TrackMode::None);
    control->setTickColor(Axis::X, kTickColour);
    control->setTickColor(Axis::Y, kTickColour);
    control->setGridColor(kGridColour);
    control->show();
    return control;
}

// Must run before the graph is put into m_graphs: an empty list means this is the first graph, and
// otherwise the front one is another graph whose width can be taken over.
void CGraphView::chooseXAxisKind(CLDCGraph* g, CNode* node)
{
    const bool first = m_graphs.empty();
    if (node && node->m_timestampedData)
    {
        g->timeAxis = true;
        for (QWidget* w : {static_cast<QWidget*>(m_timeWidthLabel), static_cast<QWidget*>(m_timeWidth),
                           static_cast<QWidget*>(m_timeSpin)})
            w->show();
        for (QWidget* w : {static_cast<QWidget*>(m_tickWidthLabel), static_cast<QWidget*>(m_tickWidth),
                           static_cast<QWidget*>(m_tickSpin)})
            w->hide();
        g->width = 10;
        // Only a first graph turns the shared time axis on, while any tick graph turns it off, so
        // m_timeAxis stands for a stack made of time graphs alone.
        if (first)
        {
            m_timeAxis = true;
            m_timeWidth->clear();
            for (const std::string& choice : halvane::TimeWidthChoices())
                m_timeWidth->addItem(QString::fromStdString(choice));
            m_timeWidth->setCurrentText("10");
            m_minWidth = 0.00001;
            m_maxWidth = kOneYear;
        }
        else
            g->width = m_graphs.front()->width;
    }
    else
    {
        m_timeAxis = false;
        for (QWidget* w : {static_cast<QWidget*>(m_tickWidthLabel), static_cast<QWidget*>(m_tickWidth),
                           static_cast<QWidget*>(m_tickSpin)})
            w->show();
        for (QWidget* w : {static_cast<QWidget*>(m_timeWidthLabel), static_cast<QWidget*>(m_timeWidth),
                           static_cast<QWidget*>(m_timeSpin)})
            w->hide();
    }
}

void CGraphView::connectGraphEvents(GraphControl* control)
{
    connect(control, &GraphControl::mouseUp, this,
            [this, control](Qt::MouseButton button, Qt::KeyboardModifiers, QPoint position)
            {
                // The record is looked up from the control at the time of the event, so one that
                // has been removed meanwhile is not touched.
                CLDCGraph* graph = graphOf(control);
                if (!graph || (button != Qt::LeftButton && button != Qt::RightButton))
                    return;
                // Selecting also makes the graph the master, so the menu opened next and the
                // controls above act on the graph that was clicked.
                if (SelectGraph(graph) == 0)
                    ShowSelectedGraph();
                if (button == Qt::RightButton)
                    showGraphMenu(graph, control->mapToGlobal(position));
            });
    auto keys = [this]
    {
        // Works on the selected graph, whichever control sent the event.
        if (!m_selected || !m_selected->control)
            return;
        const bool inside = m_selected->control->rect().contains(m_selected->control->mapFromGlobal(QCursor::pos()));
        const halvane::KeyState& k = halvane::KeyState::instance();
        m_keyMode = halvane::KeyMode(inside, k.isKeyDown(Qt::Key_Space), k.isKeyDown(Qt::Key_Control));
        updateTrackMode(m_selected);
    };
    connect(control, &GraphControl::mouseMove, this, keys);
    connect(control, &GraphControl::keyDown, this, keys);
    connect(control, &GraphControl::keyUp, this, keys);
    connect(control, &GraphControl::panGraph, this,
            [this]
            {
                // Panning one time graph moves the others along; a tick graph pans alone.
                if (!m_selected || !m_selected->timeAxis)
                    return;
                const auto r = m_selected->control->range(Axis::X);
                for (CLDCGraph* other : m_graphs)
                    if (other != m_selected && other->control)
                        other->control->setRange(Axis::X, r.min, r.max);
            });
    connect(control, &GraphControl::zoomGraph, this,
            [this]
            {
                if (!m_selected)
                    return;
                const auto r = m_selected->control->range(Axis::X);
                // The width follows the zoomed range, otherwise the next new sweep would scroll
                // the axis back to the old width.
                m_selected->width = r.max - r.min;
                if (!m_selected->timeAxis)
                    return;
                for (CLDCGraph* other : m_graphs)
                    if (other != m_selected && other->control)
                    {
                        other->control->setRange(Axis::X, r.min, r.max);
                        other->width = m_selected->width;
                    }
                m_timeWidth->setEditText(fixed(m_selected->width, 5));
            });
}

// Takes a position in the stack; a negative or too large one appends. The result is -1 when the
// stack is full, which a caller that replaces a graph avoids by erasing the old one first.
int CGraphView::AddGraph(CNode* node, int index)
{
    if (static_cast<int>(m_graphs.size()) >= kMostSampledGraphs)
        return -1;
    auto* g = new CLDCGraph;
    g->node = node;
    g->control = createGraphControl();
    chooseXAxisKind(g, node);
    connectGraphEvents(g->control);
    if (index < 0 || index > static_cast<int>(m_graphs.size()))
        m_graphs.push_back(g);
    else
        m_graphs.insert(m_graphs.begin() + index, g);
    // ChartNewSweeps draws nothing in any graph while one is paused, so a new graph among paused
    // ones would stay empty. All of them are set going again, with cleared charts.
    if (std::any_of(m_graphs.begin(), m_graphs.end(), [](const CLDCGraph* x) { return x->paused; }))
        for (CLDCGraph* x : m_graphs)
        {
            x->paused = false;
            x->control->clearData();
        }
    return 0;
}

// Leaves the graph in the stack with its picture and notes the time, by which replaceGraph finds
// the one stopped longest ago. A second call does nothing, so the first time stands.
void CGraphView::stopGraph(CLDCGraph* g)
{
    if (!g->graphing)
        return;
    g->graphing = false;
    g->stoppedAt = std::chrono::steady_clock::now();
    if (g->node)
        g->control->setCaption(QString("Node %1 - Not Graphing").arg(g->node->GetAddress()));
    setItemImage(g->node, false);
}

// Marks exactly the given graph and unmarks the others; null leaves no master. The master's colour
// appears only when there is another graph to tell it from.
void CGraphView::setMaster(CLDCGraph* master)
{
    for (CLDCGraph* g : m_graphs)
    {
        g->master = g == master;
        const QColor colour = g->master && m_graphs.size() > 1 ? kMasterColour : QColor(Qt::white);
        g->control->setBackgroundColors(colour, colour);
    }
}

void CGraphView::enableAxisControls(const CNode* node)
{
    for (QWidget* w : {static_cast<QWidget*>(m_tickWidth), static_cast<QWidget*>(m_tickSpin),
                       static_cast<QWidget*>(m_timeWidth), static_cast<QWidget*>(m_timeSpin),
                       static_cast<QWidget*>(m_auto)})
        w->setEnabled(true);
    // A graph starts auto-scaled, and a percentage has no effect then.
    m_zoom->setEnabled(false);
    m_zoomSpin->setEnabled(false);
    // Must be asked before the new graph is added. Choosing an entry from code does not emit
    // activated, so no width is applied here.
    if (m_graphs.empty() || !node->m_timestampedData)
    {
        if (m_tickWidth->count() > 6)
            m_tickWidth->setCurrentIndex(6);
        if (m_timeWidth->count() > 6)
            m_timeWidth->setCurrentIndex(6);
    }
}

// Tries three ways in turn: the graph the node has already, a new one at the end of the stack, or
// the place of another graph that the user gives up. The result is -1 when the user declines.
int CGraphView::graphIndexFor(CNode* node)
{
    if (const int index = GraphIndexOf(node->m_treeItem); index >= 0)
        return index;
    if (static_cast<int>(m_graphs.size()) < kMostSampledGraphs)
        return AddGraph(node, -1) == 0 ? static_cast<int>(m_graphs.size()) - 1 : -1;
    return replaceGraph(node);
}

int CGraphView::replaceGraph(CNode* node)
{
    // The graph to give up: the first not charting, the one stopped longest ago among those.
    CLDCGraph* give = nullptr;
    // The first stopped graph is taken and then gives way to one with an earlier stop time: of two
    // stopped at 5 s and 3 s, the second is chosen. A stop time of zero means never stopped by
    // stopGraph and does not displace an earlier find.
    for (CLDCGraph* g : m_graphs)
        if (!g->graphing && (!give || (g->stoppedAt.time_since_epoch().count() != 0 && g->stoppedAt < give->stoppedAt)))
            give = g;
    std::vector<SGraphReplacementEntry> entries;
    for (CLDCGraph* g : m_graphs)
        entries.push_back({g->node ? g->node->GetAddress() : 0, g->node ? g->node->m_treeItem : kNoTreeItem});
    // The graph found is only handed to the dialog; what the user selects there decides.
    CGraphReplacement dialog(entries, give && give->node ? give->node->m_treeItem : kNoTreeItem, this);
    if (dialog.exec() != QDialog::Accepted || dialog.m_selection == kNoTreeItem)
        return -1;
    // Looked up again, since the dialog runs an event loop in which the stack may have changed.
    const int replaced = GraphIndexOf(dialog.m_selection);
    if (replaced < 0)
        return -1;
    CLDCGraph* old = m_graphs[static_cast<std::size_t>(replaced)];
    // Needs the old control for its caption, so it comes before the deletion.
    stopGraph(old);
    setItemImage(old->node, false);
    if (m_selected == old)
        m_selected = nullptr;
    delete old->control;
    delete old;
    // Erased before AddGraph, which would otherwise find the stack full; the new graph then takes
    // the same place.
    m_graphs.erase(m_graphs.begin() + replaced);
    AddGraph(node, replaced);
    return replaced;
}

void CGraphView::makeMaster(CLDCGraph* g)
{
    layoutGraphs();
    g->zoom = 100;
    g->savedXMin = g->control->minimum(Axis::X);
    g->savedXMax = g->control->maximum(Axis::X);
    // The present y range is the first guess of the full range, which widenFullRanges extends to
    // what the channels can reach.
    g->fullYMin = g->control->minimum(Axis::Y);
    g->fullYMax = g->control->maximum(Axis::Y);
    setMaster(g);
    m_selected = g;
}

void CGraphView::startCharting(CLDCGraph* g, CNode* node)
{
    // Set before widenFullRanges runs, because that skips graphs that are not charting.
    g->graphing = true;
    g->control->clearData();
    g->control->setCaption(QString("Node %1 - Monitoring").arg(node->GetAddress()));
    g->control->setAxisCaption(Axis::X, "Timer Ticks");
    g->control->setAxisCaption(Axis::Y, QString::number(node->GetAddress()));
    setItemImage(node, true);
}

// Extends the full y range of every charting graph to what the calibrations of its active channels
// make of the lowest and highest raw value. It only widens, never narrows.
void CGraphView::widenFullRanges()
{
    for (CLDCGraph* other : m_graphs)
    {
        if (!other->graphing || !other->node)
            continue;
        for (int c = 0; c < 16; ++c)
            if (other->node->m_channelMask & (1u << c))
            {
                const SChannelCalibration& cal = other->node->m_channels.m_calibrations[c];
                for (double raw : {0.0, static_cast<double>(other->node->m_adcMax)})
                {
                    // Each end is tested against both limits, as a calibration can fall: if raw 0
                    // becomes 5 and the highest raw value -5, the range must still cover -5 to 5.
                    const double v = cal.Apply(raw);
                    other->fullYMin = std::min(other->fullYMin, v);
                    other->fullYMax = std::max(other->fullYMax, v);
                }
            }
    }
}

void CGraphView::setStartAxes(CLDCGraph* g)
{
    if (g->timeAxis)
    {
        g->control->setAxisCaption(Axis::X, "");
        g->control->setNumberFormat(Axis::X, ".######");
        // A time graph keeps the width from chooseXAxisKind and only starts with this wider view,
        // while a tick graph takes its starting range as its width.
        g->control->setRange(Axis::X, 0, std::min(m_maxWidth, 120.0));
    }
    else
    {
        g->control->setRange(Axis::X, 0, std::min(m_maxWidth, 1000.0));
        g->width = std::min(m_maxWidth, 1000.0);
    }
    g->control->setAutoScale(Axis::X, false);
    g->control->setAutoScale(Axis::Y, true);
    m_auto->setChecked(true);
    updateZoomDisplay(g);
}

// Draws a whole snapshot at once and leaves lastX at its newest x, so the timer goes on with the
// sweeps after it. The snapshot must hold at least one sweep.
void CGraphView::chartSnapshot(CLDCGraph* g, const halvane::SweepSnapshot& snapshot)
{
    const halvane::SampledSweepRecord& last = snapshot.records.back();
    g->plotMask = snapshot.records.front().channelMask;
    // Row 0 is the x values, so there is one plot fewer than rows. Plots go by their matrix row:
    // with two channels the matrix has three rows, and rows 1 and 2 are the plots to colour.
    g->control->setPlotCount(static_cast<int>(snapshot.matrix.size()) - 1);
    for (int c = 0; c < 16; ++c)
        if (last.channelRow[c] != halvane::kNoRow)
            g->control->setPlotColor(last.channelRow[c], halvane::ChannelColor(c + 1));
    g->control->chartXY(toMatrix(snapshot));
    g->lastX = snapshot.matrix[0][static_cast<std::size_t>(snapshot.n - 1)];
}

// Also restarts a graph that exists already: its chart is cleared and filled again from the whole
// store. The order matters, since the graph must be in the stack and marked as charting before the
// full ranges are widened, and its axes must be set before the data is drawn.
int CGraphView::ShowGraph(CNode* node)
{
    if (!node)
        return -1;
    enableAxisControls(node);
    const int index = graphIndexFor(node);
    if (index < 0)
        return -1;
    CLDCGraph* g = m_graphs[static_cast<std::size_t>(index)];
    makeMaster(g);
    startCharting(g, node);
    halvane::SampledDataSession& session = m_container->Session();
    const int count = session.StoreCount(node->m_treeItem);
    // A negative count ends the attempt, but the graph stays in the stack with the caption "Not
    // Graphing".
    if (count < 0)
    {
        stopGraph(g);
        return -1;
    }
    auto snapshot = count > 0 ? session.GetSweepSnapshot(node->m_treeItem, 0, count) : nullptr;
    widenFullRanges();
    setStartAxes(g);
    if (snapshot)
    {
        chartSnapshot(g, *snapshot);
        return 0;
    }
    // Without entries the graph waits for data; a store that has some but gave none is not charted.
    if (count != 0)
    {
        stopGraph(g);
        return -1;
    }
    // The mark for "nothing charted yet", which ChartNewSweeps replaces once the first sweep is in
    // the store.
    g->lastX = -1;
    return 0;
}

int CGraphView::RemoveGraph(int index)
{
    if (index < 0 || index >= static_cast<int>(m_graphs.size()))
        return -1;
    CLDCGraph* g = m_graphs[static_cast<std::size_t>(index)];
    // Comes first, as it still uses the control and the node's list item.
    stopGraph(g);
    m_graphs.erase(m_graphs.begin() + index);
    if (m_selected == g)
        m_selected = nullptr;
    delete g->control;
    delete g;
    // Recomputed because the graph removed may have been the only tick graph, which leaves a stack
    // of time graphs.
    m_timeAxis = !m_graphs.empty() &&
                 std::all_of(m_graphs.begin(), m_graphs.end(), [](const CLDCGraph* x) { return x->timeAxis; });
    // The front graph, at the bottom of the stack, becomes master whichever was removed;
    // m_selected does not follow it.
    setMaster(m_graphs.empty() ? nullptr : m_graphs.front());
    layoutGraphs();
    return 0;
}

// Compares the pointer only, without reading through it, and gives -1 when the graph is no longer
// in the stack.
int CGraphView::SelectGraph(CLDCGraph* graph)
{
    if (std::find(m_graphs.begin(), m_graphs.end(), graph) == m_graphs.end())
        return -1;
    m_selected = graph;
    return 0;
}

// Brings the controls in line with the selected graph: the fields of its axis kind, its width, its
// auto-scale state and its zoom. It then makes it the master and lays the view out again, as the
// two sets of fields differ in size.
void CGraphView::ShowSelectedGraph()
{
    CLDCGraph* g = m_selected;
    if (!g)
        return;
    m_timeWidthLabel->setVisible(g->timeAxis);
    m_timeWidth->setVisible(g->timeAxis);
    m_timeSpin->setVisible(g->timeAxis);
    m_tickWidthLabel->setVisible(!g->timeAxis);
    m_tickWidth->setVisible(!g->timeAxis);
    m_tickSpin->setVisible(!g->timeAxis);
    const bool autoScale = g->control->autoScale(Axis::Y);
    m_auto->setChecked(autoScale);
    m_zoom->setEnabled(!autoScale);
    m_zoomSpin->setEnabled(!autoScale);
    if (g->timeAxis)
        m_timeWidth->setEditText(fixed(g->width, 5));
    else
        m_tickWidth->setEditText(fixed(g->width, 0));
    updateZoomDisplay(g);
    setMaster(g);
    layoutGraphs();
}

// Reads the width from the visible text and sets it on all time graphs, but on only the master
// among tick graphs. A stopped graph stores the width without moving its axis.
void CGraphView::ApplyWidth()
{
    double latest = 0;
    // The newest x among the time graphs, so that they end at the same right edge; a paused graph
    // counts with the x at which it was paused.
    for (CLDCGraph* g : m_graphs)
        if (g->timeAxis)
            latest = std::max(latest, g->paused ? g->pausedX : g->lastX);
    for (CLDCGraph* g : m_graphs)
    {
        if (!g->timeAxis && !g->master)
            continue;
        const QString text = g->timeAxis ? m_timeWidth->currentText() : m_tickWidth->currentText();
        g->width = halvane::WidthFromText(text.toStdString(), m_minWidth, m_maxWidth);
        if (!g->graphing)
            continue;
        if (g->timeAxis)
        {
            // With a width of 10, a graph at x 4 shows 0 to 10. One at 25, while another time
            // graph has reached 30, shows 20 to 30.
            if (g->width >= g->lastX)
                g->control->setRange(Axis::X, 0, g->width);
            else
                g->control->setRange(Axis::X, latest - g->width, latest);
        }
        else if (g->width < g->lastX && !g->paused)
            g->control->setRange(Axis::X, g->lastX - g->width, g->lastX);
        else
            g->control->setRange(Axis::X, 0, g->width);
    }
}

void CGraphView::StepTimeWidth(int step)
{
    // The present text is read with a lower limit of 0; the real limits are handed to the step
    // itself.
    const double w = halvane::StepTimeWidth(
        halvane::WidthFromText(m_timeWidth->currentText().toStdString(), 0, kOneYear), step, m_minWidth, m_maxWidth);
    for (CLDCGraph* g : m_graphs)
        g->width = w;
    // The text must be set first, since ApplyWidth reads the width back from it. Five decimals are
    // just enough for the least width, 0.00001.
    m_timeWidth->setEditText(fixed(w, 5));
    ApplyWidth();
}

void CGraphView::wheelEvent(QWheelEvent* event)
{
    // The wheel changes the width only while the stack holds time graphs alone. The event is
    // accepted either way, so it does not travel on to a parent.
    if (m_timeAxis && event->angleDelta().y() != 0)
        StepTimeWidth(event->angleDelta().y() > 0 ? 1 : -1);
    event->accept();
}

bool CGraphView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel && qobject_cast<GraphControl*>(watched))
    {
        wheelEvent(static_cast<QWheelEvent*>(event));
        // The control never sees the wheel, so it cannot zoom by itself and drift from the shared
        // width.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Acts on the master only while it is charting, and changes nothing while its y-axis scales
// itself. The percentage is relative to the full y range, and the present view is passed along
// with it.
void CGraphView::ApplyZoom()
{
    const int z = m_zoomSpin->value();
    for (CLDCGraph* g : m_graphs)
    {
        if (!g->master || !g->graphing)
            continue;
        if (g->control->autoScale(Axis::Y))
            return;
        const auto view = g->control->range(Axis::Y);
        const halvane::AxisSpan r =
            halvane::YZoomRange({g->fullYMin, g->fullYMax}, {view.min, view.max}, z);
        g->control->setRange(Axis::Y, r.min, r.max);
        g->zoom = z;
    }
}

void CGraphView::updateZoomDisplay(CLDCGraph* g)
{
    if (!g)
        return;
    if (g->control->autoScale(Axis::Y))
    {
        m_zoom->setEditText("Auto");
        return;
    }
    const auto view = g->control->range(Axis::Y);
    const int percent = halvane::YZoomPercent({g->fullYMin, g->fullYMax}, {view.min, view.max});
    // Blocked, because the spin box's handler would take the displayed number for a new zoom and
    // move the axis.
    m_zoomSpin->blockSignals(true);
    m_zoomSpin->setValue(percent);
    m_zoomSpin->blockSignals(false);
    m_zoom->setEditText(QString::number(percent));
}

// Sets the master's y-axis, stores the choice in the node's graph settings and brings the controls
// in line. The display is updated last, since it depends on the new state: "Auto" when on,
// otherwise the percentage of the range now in view.
void CGraphView::SetYAutoscale(bool on)
{
    for (CLDCGraph* g : m_graphs)
    {
        if (!g->master)
            continue;
        if (g->node)
            g->node->m_graphSettings.m_autoScale = on ? 1 : 0;
        g->control->setAutoScale(Axis::Y, on);
        m_zoom->setEnabled(!on);
        m_zoomSpin->setEnabled(!on);
        m_auto->setChecked(on);
        updateZoomDisplay(g);
    }
}

void CGraphView::updateTrackMode(CLDCGraph* g)
{
    if (!g || !g->control)
        return;
    const bool inside = g->control->rect().contains(g->control->mapFromGlobal(QCursor::pos()));
    // Outside the chart only the cursor is reset; the track mode stays as it was.
    if (!inside)
    {
        g->control->setCursor(Qt::ArrowCursor);
        return;
    }
    // Keys held down and the mode chosen in the menu are merged into one mode here.
    const halvane::PanZoomMode mode = halvane::EffectiveMode(m_keyMode, m_trackMode);
    const bool live = sampling(g);
    const bool autoScale = g->control->autoScale(Axis::Y);
    const bool left = halvane::KeyState::instance().isMouseButtonDown(Qt::LeftButton);
    if (mode == halvane::PanZoomMode::Zoom)
    {
        // Zooming a live graph takes the Y axis off auto-scale rather than refusing.
        if (!live && autoScale)
            SetYAutoscale(false);
        else if (live && left && autoScale)
            SetYAutoscale(false);
        // A live graph zooms in y alone, because new sweeps keep moving its x range.
        g->control->setTrackMode(live ? halvane::TrackMode::ZoomY : halvane::TrackMode::ZoomXY);
        g->control->setCursor(GraphCursorShape(halvane::GraphCursor::Zoom));
        return;
    }
    const halvane::TrackChoice choice = halvane::TrackFor(mode, live, autoScale, left);
    g->control->setTrackMode(choice.track);
    g->control->setCursor(GraphCursorShape(choice.cursor));
}

// Flips every graph. During a pause ChartNewSweeps still moves lastX on without drawing, so after
// it the cleared charts begin with the sweeps that follow; those of the pause are not drawn.
void CGraphView::TogglePause()
{
    for (CLDCGraph* g : m_graphs)
    {
        g->paused = !g->paused;
        if (g->paused)
            g->pausedX = g->lastX;
        else
            g->control->clearData();
    }
}

void CGraphView::ZoomIn()
{
    if (!m_selected)
        return;
    const auto track = m_selected->control->trackMode();
    // The ranges are noted only when the graph is not yet in a pan or zoom of both axes, so that
    // zooming in again does not make an already enlarged view the full range that ZoomOut goes
    // back to.
    if (track != halvane::TrackMode::PanXY && track != halvane::TrackMode::ZoomXY)
    {
        m_selected->savedXMin = m_selected->control->minimum(Axis::X);
        m_selected->savedXMax = m_selected->control->maximum(Axis::X);
        m_selected->fullYMin = m_selected->control->minimum(Axis::Y);
        m_selected->fullYMax = m_selected->control->maximum(Axis::Y);
    }
    m_trackMode = halvane::PanZoomMode::Zoom;
    updateTrackMode(m_selected);
}

void CGraphView::Pan()
{
    if (!m_selected)
        return;
    m_trackMode = halvane::PanZoomMode::Pan;
    updateTrackMode(m_selected);
}

void CGraphView::ZoomOut()
{
    CLDCGraph* s = m_selected;
    if (!s)
        return;
    // The x-axis of a live node is left to ChartNewSweeps; below this test only its y range is
    // restored.
    const bool live = s->node && s->node->m_lowDutyCycle;
    if (!live)
    {
        s->width = m_maxWidth;
        if (s->timeAxis)
        {
            for (CLDCGraph* g : m_graphs)
            {
                if (g->lastX > s->lastX + s->width)
                    g->control->setRange(Axis::X, s->lastX - s->width, s->lastX);
                else
                    g->control->setRange(Axis::X, 0, s->lastX);
            }
            const auto r = s->control->range(Axis::X);
            for (CLDCGraph* g : m_graphs)
                g->width = r.max - r.min;
            m_timeWidth->setEditText(fixed(r.max - r.min, 5));
        }
        else
        {
            // With a limit of 100000, a graph at x 150000 shows 50000 to 150000 and one at 2500
            // shows 0 to 2500. The least right edge of 1 keeps the range from being empty when
            // lastX is 0 or still -1.
            if (s->width < s->lastX)
                s->control->setRange(Axis::X, s->lastX - s->width, s->lastX);
            else
                s->control->setRange(Axis::X, 0, std::max(s->lastX, 1.0));
            const auto r = s->control->range(Axis::X);
            m_tickWidth->setEditText(fixed(r.max - r.min, 0));
        }
    }
    // A live graph that scales itself keeps its own y range.
    if (!(s->control->autoScale(Axis::Y) && live))
        s->control->setRange(Axis::Y, s->fullYMin, s->fullYMax);
    updateZoomDisplay(s);
    m_trackMode = halvane::PanZoomMode::None;
    updateTrackMode(s);
}

// Run by the timer for each charting graph: settles where to begin, fetches the sweeps after
// lastX, moves the x-axis and draws them. A graph with nothing new is passed over, and lastX
// advances only when a snapshot was received.
void CGraphView::ChartNewSweeps()
{
    halvane::SampledDataSession& session = m_container->Session();
    const bool anyPaused = std::any_of(m_graphs.begin(), m_graphs.end(), [](const CLDCGraph* g) { return g->paused; });
    for (CLDCGraph* g : m_graphs)
    {
        if (!g->graphing || !g->node)
            continue;
        CNode* node = g->node;
        const TreeItemId item = node->m_treeItem;
        if (g->lastX == -1 && !node->m_resetGraphRequest)
        {
            auto first = session.GetSweepSnapshot(item, 0, 1);
            g->lastX = first ? first->matrix[0][0] : -1;
            if (g->lastX == -1)
                continue;
            // The first sweep itself is charted too.
            g->lastX = std::nextafter(g->lastX, -1e300);
        }
        // A restart of the graph waits until the store's own reset is done; otherwise the old
        // sweeps would be charted again.
        if (node->m_resetGraphRequest && !node->m_resetStoreRequest)
        {
            node->m_resetGraphRequest = false;
            g->control->clearData();
            g->lastX = -1;
            continue;
        }
        const int first = session.FindColumnAfter(item, g->lastX);
        if (first < 0)
            continue;
        const int count = session.StoreCount(item);
        // Fetches from the first new sweep to the end: with first 40 and count 45, these are the
        // five sweeps 40 to 44.
        auto snapshot = session.GetSweepSnapshot(item, first, count - first);
        if (!snapshot)
            continue;
        const double newest = snapshot->matrix[0][static_cast<std::size_t>(snapshot->n - 1)];
        if (g->timeAxis)
        {
            if (!(g->firstX > 0))
            {
                // The first sweep of a time axis lies at 0 s; the newest one marks the start, so the axis scrolls
                // from then on instead of waiting for an x above 0 forever.
                g->firstX = std::max(newest, 1e-9);
                if (g->width < newest)
                    g->control->setRange(Axis::X, newest - g->width, newest);
                else
                    g->control->setRange(Axis::X, 0, g->width);
            }
            else if (!anyPaused && g->control->maximum(Axis::X) < newest)
                for (CLDCGraph* other : m_graphs)
                    if (other->timeAxis)
                        other->control->setRange(Axis::X, newest - g->width, newest);
        }
        else if (!anyPaused)
        {
            // A tick graph follows on its own: with a width of 1000, a newest x of 400 shows 0 to
            // 1000 and one of 2500 shows 1500 to 2500.
            if (g->width < newest)
                g->control->setRange(Axis::X, newest - g->width, newest);
            else
                g->control->setRange(Axis::X, 0, g->width);
        }
        const int plots = static_cast<int>(snapshot->matrix.size()) - 1;
        // The count only grows here, so plots already drawn stay when a later sweep has fewer
        // channels.
        if (g->control->plotCount() < plots)
            g->control->setPlotCount(plots);
        const halvane::SampledSweepRecord& last = snapshot->records.back();
        for (int c = 0; c < 16; ++c)
            if (last.channelRow[c] != halvane::kNoRow)
                g->control->setPlotColor(last.channelRow[c], halvane::ChannelColor(c + 1));
        if (!anyPaused)
            g->control->chartXY(toMatrix(*snapshot));
        // Moves on even while paused, so these sweeps are not fetched again after the pause.
        g->lastX = newest;
    }
}

// Goes through the list from the top, which is in order of address. A node whose graph is up
// already has it restarted, and it counts towards the limit like the others, as does one whose
// graph could not be shown. The message appears only if a further node is left when the limit is
// reached.
void CGraphView::ShowAllGraphs()
{
    int shown = 0;
    for (int i = 0; i < m_nodeList->topLevelItemCount(); ++i)
    {
        if (shown == kMostSampledGraphs)
        {
            halvane::Prompt(this,
                            "There are more than the maximum of " + std::to_string(kMostSampledGraphs) +
                                " graphs available.\nOnly the first " + std::to_string(kMostSampledGraphs) +
                                " graphs will be shown.",
                            "Maximum number of graphs", halvane::PromptButtons::Ok, halvane::PromptIcon::Information);
            return;
        }
        ShowGraph(m_nodeByItem[m_nodeList->topLevelItem(i)]);
        ++shown;
    }
}

void CGraphView::HideAllGraphs()
{
    while (!m_graphs.empty())
        RemoveGraph(static_cast<int>(m_graphs.size()) - 1);
}

void CGraphView::showNodeMenu(const QPoint& position)
{
    QTreeWidgetItem* hit = m_nodeList->itemAt(position);
    QMenu menu(this);
    const QPoint global = m_nodeList->viewport()->mapToGlobal(position);
    if (hit && m_nodeByItem.count(hit))
    {
        CNode* node = m_nodeByItem[hit];
        m_nodeList->setCurrentItem(hit);
        menu.addAction(hit->text(0))->setEnabled(false);
        const int index = GraphIndexOf(node->m_treeItem);
        // A graph that is up but stopped is offered as "Show Graph", which restarts it in its
        // place.
        const bool charting = index >= 0 && m_graphs[static_cast<std::size_t>(index)]->graphing;
        QAction* graph = menu.addAction(charting ? "Hide Graph" : "Show Graph");
        QAction* save = menu.addAction("Save Stream");
        QAction* stop = menu.addAction("Stop All Nodes");
        stop->setEnabled(m_container->Session().RemoveInactiveBasestations());
        QAction* chosen = menu.exec(global);
        if (chosen == graph)
            charting ? void(RemoveGraph(index)) : void(ShowGraph(node));
        else if (chosen == save)
            m_container->SaveNodeData(node->m_treeItem);
        else if (chosen == stop)
            m_container->StopAllNodes();
        return;
    }
    // A click beside the nodes opens the menu for the whole stack instead.
    QAction* all = menu.addAction("Show All Graphs");
    QAction* none = menu.addAction("Hide All Graphs");
    QAction* key = menu.addAction("View Graph Key");
    QAction* chosen = menu.exec(global);
    if (chosen == all)
        ShowAllGraphs();
    else if (chosen == none)
        HideAllGraphs();
    else if (chosen == key)
        ShowGraphKey();
}

// Opened from mouseUp, which has already made this graph selected and master. Zooming, panning and
// auto-scale therefore act on it, while pausing acts on all graphs.
void CGraphView::showGraphMenu(CLDCGraph* graph, const QPoint& global)
{
    QMenu menu(this);
    QAction* pause = menu.addAction("Pause Graphs");
    pause->setCheckable(true);
    pause->setChecked(graph->paused);
    QAction* zoomIn = menu.addAction("Zoom In");
    QAction* zoomOut = menu.addAction("Zoom Out");
    QAction* pan = menu.addAction("Pan");
    QMenu* autoscale = menu.addMenu("Autoscale");
    QAction* autoY = autoscale->addAction("Autoscale Y");
    autoY->setCheckable(true);
    autoY->setChecked(graph->control->autoScale(Axis::Y));
    QAction* key = menu.addAction("View Graph Key");
    QAction* remove = menu.addAction("Remove Graph");
    QAction* chosen = menu.exec(global);
    if (chosen == pause)
        TogglePause();
    else if (chosen == zoomIn)
        ZoomIn();
    else if (chosen == zoomOut)
        ZoomOut();
    else if (chosen == pan)
        Pan();
    else if (chosen == autoY)
    {
        const bool was = graph->control->autoScale(Axis::Y);
        if (!was)
        {
            // Zoom mode must end before auto-scale is turned on, since updateTrackMode would turn
            // it off again at the next mouse move.
            m_trackMode = halvane::PanZoomMode::None;
            updateTrackMode(graph);
        }
        SetYAutoscale(!was);
    }
    else if (chosen == key)
        ShowGraphKey(graph->control, graph->node);
    else if (chosen == remove && m_selected)
    {
        // Searched for again, as the open menu runs an event loop in which the stack may have
        // changed.
        auto it = std::find(m_graphs.begin(), m_graphs.end(), m_selected);
        if (it != m_graphs.end())
            RemoveGraph(static_cast<int>(it - m_graphs.begin()));
    }
}

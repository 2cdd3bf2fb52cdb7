// The sampled-data window offscreen, fed sweeps as a reader thread would: the axis rules, the node lists, the
// graphs' places and ranges, the live list's texts and the view switch.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "model/CBasestation.h"
#include "frame/CControlBarRegistry.h"
#include "model/CNode.h"
#include "model/MainWindowMessages.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "sampled/CDataCollectionContainer.h"
#include "sampled/CDataView.h"
#include "sampled/CGraphView.h"
#include "sampled/SampledAxisRules.h"
#include "streaming/CGraph.h"
#include "streaming/CGraphReplacement.h"
#include "streaming/StreamAxisRules.h"
#include "ScriptedDesktop.h"
#include "ScriptedPrompt.h"
#include "TestEnv.h"
#include "ui/GraphControl.h"
#include "ui/KeyState.h"

using namespace halvane;

namespace
{
TEST(SampledAxisRules, TimeWidthStepsAndTypedWidths)
{
    struct Case
    {
        double from;
        int step;
        double to;
    };
    const std::vector<Case> cases = {
        {0.5, 1, 0.6},         {15, 1, 16},  {250, 1, 260},          {400, 1, 430},          {1, -1, 0.9},
        {0.00005, 1, 0.00006}, {20, -1, 10}, {0.00001, -1, 0.00001}, {31556926, 1, 31556926}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.from);
        EXPECT_NEAR(StepTimeWidth(c.from, c.step, 0.00001, 31556926), c.to, 1e-9);
    }
    EXPECT_DOUBLE_EQ(WidthFromText("5", 2, 2500), 5);
    EXPECT_DOUBLE_EQ(WidthFromText("1", 2, 2500), 2);
    EXPECT_DOUBLE_EQ(WidthFromText("99999", 2, 2500), 2500);
    EXPECT_DOUBLE_EQ(WidthFromText("wide", 2, 2500), 2);
    // A list entry is written with a point; the user's comma reads too, under a comma locale as well.
    test::ScopedLocale locale("de_DE.UTF-8");
    ASSERT_TRUE(locale.ok());
    EXPECT_DOUBLE_EQ(WidthFromText("0.01", 0.00001, 10), 0.01);
    EXPECT_DOUBLE_EQ(WidthFromText("0,5", 0.00001, 10), 0.5);
}

// A click on the graph view's Auto box, where the user clicks it.
void uncheckAuto(CGraphView* g)
{
    QTest::mouseClick(g->AutoBox(), Qt::LeftButton, {}, QPoint(4, g->AutoBox()->height() / 2));
}

class SampledWindow : public ::testing::Test
{
  protected:
    SampledWindow() : base(4, BASESTATION_STATE_MONITORING, TreeItemId{900})
    {
        saved = *ThePluginHost();
        prefs.m_chartHistory = 2500;
        prefs.m_baseDir = dir.path().string();
        ThePluginHost()->prefs = &prefs;
        view = std::make_unique<CDataCollectionContainer>();
        view->resize(1200, 800);
        view->show();
    }
    ~SampledWindow() override
    {
        view.reset();
        nodes.clear();
        *ThePluginHost() = saved;
    }

    CNode* node(std::uint16_t address)
    {
        nodes.push_back(std::make_unique<CNode>(address, &base, &base, TreeItemId{address}));
        return nodes.back().get();
    }

    // Sweeps with ticks first..last of the mask, delivered from another thread as a port's reader does.
    // The graph view showing these nodes' graphs alone, in this order; null when one cannot be shown.
    CGraphView* graphsOf(std::initializer_list<CNode*> shown)
    {
        CGraphView* g = view->GraphView();
        view->SetViewMode(2);
        g->HideAllGraphs();
        for (CNode* n : shown)
            if (g->ShowGraph(n) != 0)
                return nullptr;
        return g;
    }

    void deliver(CNode* n, std::uint32_t first, std::uint32_t last, std::uint16_t mask, std::int32_t value = 100,
                 std::uint64_t stampNs = 0)
    {
        std::thread reader(
            [&]
            {
                for (std::uint32_t t = first; t <= last; ++t)
                {
                    SSampleSweep s;
                    s.node = n;
                    s.channelMask = mask;
                    s.dataType = 3;
                    s.sampleRateCode = 111;
                    s.tick = t;
                    s.baseRssi = -40;
                    if (stampNs)
                    {
                        // One sweep every half second from the given time.
                        s.timestamped = true;
                        s.timestamp = stampNs + (t - first) * 500000000ull;
                    }
                    s.nodeRssi = -45;
                    for (int c = 0; c < 16; ++c)
                        if (mask & (1u << c))
                            s.values.push_back(SSweepValue{value + c});
                    s.valueCount = static_cast<std::uint16_t>(s.values.size());
                    view->OnNodeEvent(VIEW_EVENT_SWEEP, &s);
                }
            });
        reader.join();
        QCoreApplication::processEvents();
    }

    SPluginHost saved{};
    CPreferences prefs;
    test::TempDir dir;
    CBasestation base;
    std::vector<std::unique_ptr<CNode>> nodes;
    std::unique_ptr<CDataCollectionContainer> view;
};

TEST_F(SampledWindow, TheGraphViewListsNodesByAddressAndStacksGraphsFromTheBottom)
{
    CGraphView* g = view->GraphView();
    QStringList widths;
    for (int i = 0; i < g->TickWidthBox()->count(); ++i)
        widths << g->TickWidthBox()->itemText(i);
    EXPECT_EQ(widths.join(","), "2,100,200,300,500,800,1000,2000,2500");

    CNode* five = node(5);
    CNode* two = node(2);
    CNode* nine = node(9);
    for (CNode* n : {five, two, nine})
        deliver(n, 1, 3, 0x0001);
    ASSERT_EQ(g->NodeList()->topLevelItemCount(), 3);
    EXPECT_EQ(g->NodeList()->topLevelItem(0)->text(0), "Node 2");
    EXPECT_EQ(g->NodeList()->topLevelItem(1)->text(0), "Node 5");
    EXPECT_EQ(g->NodeList()->topLevelItem(2)->text(0), "Node 9");

    view->SetViewMode(2);
    EXPECT_TRUE(g->isVisible());
    EXPECT_FALSE(view->DataView()->isVisible());
    ASSERT_EQ(g->ShowGraph(two), 0);
    // Where a graph lies in the view (its control lies in the graphs' scroll area).
    auto inView = [g](const QWidget* w) { return QRect(w->mapTo(g, QPoint(0, 0)), w->size()); };
    const QRect whole = inView(g->Graphs()[0]->control);
    EXPECT_EQ(whole.left(), 140);
    EXPECT_EQ(whole.right(), g->width() - 1);
    ASSERT_EQ(g->ShowGraph(five), 0);
    const QRect bottom = inView(g->Graphs()[0]->control);
    const QRect top = inView(g->Graphs()[1]->control);
    EXPECT_GT(bottom.top(), top.top());
    EXPECT_EQ(bottom.height(), top.height());
    EXPECT_EQ(bottom.bottom(), whole.bottom());
    // With "Auto" the zoom box reads "Auto" and cannot be edited.
    EXPECT_TRUE(g->AutoBox()->isChecked());
    EXPECT_EQ(g->ZoomBox()->currentText(), "Auto");
    EXPECT_FALSE(g->ZoomBox()->isEnabled());
    g->SetYAutoscale(false);
    EXPECT_TRUE(g->ZoomBox()->isEnabled());

    // A tick axis of width 1000 shows [0, 1000] until the ticks pass it, then the last 1000.
    CLDCGraph* graph = g->Graphs()[1];
    graph->width = 1000;
    deliver(five, 4, 900, 0x0001);
    g->ChartNewSweeps();
    EXPECT_DOUBLE_EQ(graph->control->minimum(GraphControl::Axis::X), 0);
    EXPECT_DOUBLE_EQ(graph->control->maximum(GraphControl::Axis::X), 1000);
    deliver(five, 901, 1500, 0x0001);
    g->ChartNewSweeps();
    EXPECT_DOUBLE_EQ(graph->control->minimum(GraphControl::Axis::X), 500);
    EXPECT_DOUBLE_EQ(graph->control->maximum(GraphControl::Axis::X), 1500);
    EXPECT_EQ(graph->control->plotData(1).size(), 1500u);

    // A double click's removal leaves one graph that fills the height again.
    EXPECT_EQ(g->RemoveGraph(0), 0);
    ASSERT_EQ(g->Graphs().size(), 1u);
    EXPECT_EQ(inView(g->Graphs()[0]->control), whole);
    EXPECT_EQ(g->RemoveNode(nine->m_treeItem), 0);
    EXPECT_EQ(g->RemoveNode(nine->m_treeItem), -1);
}

TEST_F(SampledWindow, SixteenGraphsEachKeepAPlotAreaAndScroll)
{
    CGraphView* g = view->GraphView();
    view->SetViewMode(2);
    std::vector<CNode*> shown;
    for (std::uint16_t address = 1; address <= 16; ++address)
    {
        CNode* n = node(address);
        deliver(n, 1, 3, 0x0001);
        ASSERT_EQ(g->ShowGraph(n), 0) << address;
        shown.push_back(n);
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(g->Graphs().size(), 16u);
    QRect above; // the graph above the one looked at, which is the next one: graphs[0] lies lowest
    for (std::size_t i = g->Graphs().size(); i-- > 0;)
    {
        SCOPED_TRACE(i);
        const QRect place = g->Graphs()[i]->control->geometry();
        EXPECT_GE(place.height(), kLeastSampledGraphHeight);
        EXPECT_GT(place.width(), 700);
        if (!above.isNull())
        {
            EXPECT_EQ(place.top(), above.bottom() + 1) << "one below the other";
        }
        above = place;
    }
    // The lowest graph is reached by scrolling.
    QScrollBar* bar = g->GraphArea()->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    const QWidget* lowest = g->Graphs()[0]->control;
    EXPECT_EQ(lowest->mapTo(g, QPoint(0, lowest->height() - 1)).y(), g->height() - 1);
}

TEST_F(SampledWindow, TheLiveListPlacesLateChannelsBetweenAndShowsTheCounters)
{
    CNode* n = node(7);
    deliver(n, 10, 12, 0x0005);
    CDataView* data = view->DataView();
    data->UpdateRows();
    QTreeWidget* list = data->List();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    QTreeWidgetItem* row = list->topLevelItem(0);
    EXPECT_EQ(list->headerItem()->text(2), "Channel 1");
    EXPECT_EQ(list->headerItem()->text(3), "Channel 3");
    EXPECT_EQ(row->text(2), "100 bits");
    EXPECT_EQ(row->text(3), "102 bits");
    EXPECT_EQ(row->text(4), "-40 dBm");
    ASSERT_EQ(row->childCount(), 5);
    EXPECT_EQ(row->child(4)->text(0), "Packet Success:");
    EXPECT_EQ(row->child(4)->text(1), "100.00 %");

    // Channel 2 comes later: its column goes between; a gap of three ticks is counted as lost.
    deliver(n, 16, 16, 0x0002);
    data->UpdateRows();
    EXPECT_EQ(list->headerItem()->text(3), "Channel 2");
    EXPECT_EQ(list->headerItem()->text(4), "Channel 3");
    EXPECT_EQ(row->text(2), "-");
    EXPECT_EQ(row->text(3), "101 bits");
    EXPECT_EQ(row->text(4), "-");
    EXPECT_EQ(row->child(0)->text(1), "4Hz");
    EXPECT_EQ(row->child(1)->text(1), "4");
    EXPECT_EQ(row->child(2)->text(1), "16");
    EXPECT_EQ(row->child(3)->text(1), "3");
    EXPECT_EQ(row->child(4)->text(0), "Packet Success");
    EXPECT_EQ(row->child(4)->text(1), "57.1 %");
    // A right click on a child row selects it and shows no menu.
    list->expandAll();
    QTreeWidgetItem* lost = row->child(3);
    const QRect place = list->visualItemRect(lost);
    ASSERT_FALSE(place.isEmpty());
    emit list->customContextMenuRequested(place.center());
    EXPECT_EQ(list->currentItem(), lost);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    EXPECT_EQ(data->RemoveNodeRow(n->m_treeItem), 0);
    EXPECT_EQ(data->RemoveNodeRow(n->m_treeItem), -1);
}
// The texts of a row's children, label and value, as "label=value"; a row with children of its own adds them in
// braces.
std::vector<std::string> childTexts(QTreeWidgetItem* row)
{
    std::vector<std::string> texts;
    for (int i = 0; i < row->childCount(); ++i)
    {
        QTreeWidgetItem* child = row->child(i);
        std::string text = child->text(0).toStdString() + "=" + child->text(1).toStdString();
        if (child->childCount())
        {
            text += "{";
            for (const std::string& grandchild : childTexts(child))
                text += grandchild + ";";
            text += "}";
        }
        texts.push_back(text);
    }
    return texts;
}

// A node heard first by its diagnostics shows them alone; once it samples, its sample rows come first and the
// diagnostics are built again below them, each entry under the name of its type.
TEST_F(SampledWindow, DiagnosticsStandBelowTheSampleRowsOnceTheNodeSamples)
{
    CNode* n = node(9);
    CDataView* data = view->DataView();
    QTreeWidget* list = data->List();
    QStringList headers;
    for (int c = 0; c < list->columnCount(); ++c)
        headers << list->headerItem()->text(c);
    EXPECT_EQ(headers, (QStringList{"Node", "Info", "Base RSSI", "Node RSSI"}));
    // The rows are brought up to date here alone: on a slow run the view's own refresh, due meanwhile, would take
    // the first fill of the sample rows, which has texts of its own.
    data->hide();

    std::thread reader(
        [&]
        {
            SSampleSweep d;
            d.node = n;
            d.sampleSource = SAMPLE_SOURCE_DIAGNOSTIC;
            d.namedValues = {{0, "a"}, {1, "b"}, {2, "c"}, {3, "d"}, {4, "e"}, {5, "f"}, {6, "g"}, {9, "h"}};
            view->OnNodeEvent(VIEW_EVENT_SWEEP, &d);
        });
    reader.join();
    QCoreApplication::processEvents();
    data->UpdateRows();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    QTreeWidgetItem* row = list->topLevelItem(0);
    EXPECT_EQ(row->text(0), "Node 9");
    const std::string diagnostics = "Diagnostic Info={Last Update=a;Tick=b;Total Transmissions=c;"
                                    "Total Retransmissions=d;Total Dropped Packets=e;Active Running Time=f;"
                                    "Battery Life Remaining=g;Unknown Diagnostic Info=h;}";
    EXPECT_EQ(childTexts(row), (std::vector<std::string>{diagnostics}));

    deliver(n, 1, 4, 0x0001);
    data->UpdateRows();
    EXPECT_EQ(childTexts(row), (std::vector<std::string>{"Sample Rate=4Hz", "Total Samples=4", "Timer Tick=4",
                                                         "Lost Samples=0", "Packet Success:=100.00 %", diagnostics}));
    deliver(n, 5, 5, 0x0001);
    data->UpdateRows();
    EXPECT_EQ(childTexts(row), (std::vector<std::string>{"Sample Rate=4Hz", "Total Samples=5", "Timer Tick=5",
                                                         "Lost Samples=0", "Packet Success=100.0 %", diagnostics}));
}

// Event and time-stamped sweeps have no sample rate to show; a value that is no number shows "-"; the packet success
// stays below 100 % until every packet came.
TEST_F(SampledWindow, TheNodeRowsTextsFollowWhatTheSweepsCarry)
{
    struct Case
    {
        const char* what;
        std::int32_t source;
        std::uint32_t dataType;
        std::vector<std::uint32_t> ticks;
        const char* value;
        std::vector<std::string> labels;
        const char* success;
    };
    const std::vector<std::string> all = {"Sample Rate", "Total Samples", "Timer Tick", "Lost Samples",
                                          "Packet Success"};
    const std::vector<std::string> noRate = {"Total Samples", "Timer Tick", "Lost Samples", "Packet Success"};
    std::vector<std::uint32_t> oneMissed, none;
    for (std::uint32_t t = 1; t <= 2000; ++t)
    {
        none.push_back(t);
        if (t != 1000)
            oneMissed.push_back(t);
    }
    const Case cases[] = {
        {"plain sweeps", SAMPLE_SOURCE_SWEEP, 3, {1, 2}, "100 bits", all, "100.0 %"},
        {"events", SAMPLE_SOURCE_EVENTS, 3, {1, 2}, "100 bits", noRate, "100.0 %"},
        {"time-stamped", SAMPLE_SOURCE_TIMESTAMPED, 3, {1, 2}, "100 bits", noRate, "100.0 %"},
        {"a float that is no number", SAMPLE_SOURCE_FLOAT, 2, {1, 2}, "-", all, "100.0 %"},
        {"one of 2000 missed", SAMPLE_SOURCE_SWEEP, 3, oneMissed, "100 bits", all, "99.9 %"},
        {"all of 2000", SAMPLE_SOURCE_SWEEP, 3, none, "100 bits", all, "100.0 %"},
    };
    std::uint16_t address = 20;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CNode* n = node(address++);
        std::thread reader(
            [&]
            {
                for (std::uint32_t t : c.ticks)
                {
                    SSampleSweep s;
                    s.node = n;
                    s.channelMask = 1;
                    s.dataType = c.dataType;
                    s.sampleSource = c.source;
                    s.sampleRateCode = 111;
                    s.tick = t;
                    if (c.source == SAMPLE_SOURCE_TIMESTAMPED)
                    {
                        s.timestamped = true;
                        s.timestamp = 1700000000000000000ull + t * 1000000ull;
                    }
                    SSweepValue v;
                    if (c.dataType == 2)
                        v.f = std::numeric_limits<float>::quiet_NaN();
                    else
                        v.i = 100;
                    s.values = {v};
                    s.valueCount = 1;
                    view->OnNodeEvent(VIEW_EVENT_SWEEP, &s);
                }
            });
        reader.join();
        QCoreApplication::processEvents();
        CDataView* data = view->DataView();
        data->UpdateRows();
        data->UpdateRows();
        QTreeWidgetItem* row = nullptr;
        for (int i = 0; i < data->List()->topLevelItemCount(); ++i)
            if (data->List()->topLevelItem(i)->text(0) == QString("Node %1").arg(n->GetAddress()))
                row = data->List()->topLevelItem(i);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text(data->ChannelColumn(0)).toStdString(), c.value);
        std::vector<std::string> labels;
        for (int i = 0; i < row->childCount(); ++i)
            labels.push_back(row->child(i)->text(0).toStdString());
        EXPECT_EQ(labels, c.labels);
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(row->child(row->childCount() - 1)->text(1).toStdString(), c.success);
    }
}

// The node row shows each channel's converted value to six digits with its unit symbol, for a channel the user
// calibrated and for a temperature model's fixed conversion alike.
TEST_F(SampledWindow, TheNodeRowShowsConvertedValuesWithTheirUnits)
{
    struct Case
    {
        const char* what;
        int modelType;
        SChannelCalibration calibration;
        std::int32_t sent;
        const char* shown;
    };
    SChannelCalibration volts(4, 6);
    volts.slope = 0.000732f;
    SChannelCalibration gain(2, 0);
    gain.slope = 3.0f;
    const Case cases[] = {
        {"volts to six digits", 0, volts, 1000, "0.732 V"},
        {"equation 2 of unit 0 in G", 0, gain, 100, "33.3333 G"},
        {"not a conversion", 0, SChannelCalibration(4, 1), 100, "100 bits"},
        {"a legacy temperature node", 42, SChannelCalibration(), 1000, "49.348 °C"},
    };
    CDataView* data = view->DataView();
    std::uint16_t address = 30;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CNode* n = node(address++);
        n->m_modelType = c.modelType;
        n->m_channels.m_calibrations[0] = c.calibration;
        deliver(n, 1, 2, 0x0001, c.sent);
        data->UpdateRows();
        QTreeWidgetItem* row = nullptr;
        for (int i = 0; i < data->List()->topLevelItemCount(); ++i)
            if (data->List()->topLevelItem(i)->text(0) == QString("Node %1").arg(n->GetAddress()))
                row = data->List()->topLevelItem(i);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text(data->ChannelColumn(0)).toStdString(), c.shown);
    }
}

// A press on a node without a graph shows it, charting, as the master when there are several; a double click takes
// it away again and the first graph left is the master. The node's menu names it and offers to hide what charts.
TEST_F(SampledWindow, ThePressedNodeChartsAndItsDoubleClickTakesItsGraphAway)
{
    CGraphView* g = view->GraphView();
    view->SetViewMode(2);
    CNode* three = node(3);
    CNode* four = node(4);
    for (CNode* n : {three, four})
        deliver(n, 1, 3, 0x0001);
    QTreeWidget* list = g->NodeList();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    const auto at = [&](int row) { return list->visualItemRect(list->topLevelItem(row)).center(); };
    const QColor master(205, 202, 201);
    const auto frameOf = [](CLDCGraph* graph) { return graph->control->grab().toImage().pixelColor(1, 1); };

    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at(0));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at(0));
    ASSERT_EQ(g->Graphs().size(), 1u);
    CLDCGraph* graphOf3 = g->Graphs()[0];
    EXPECT_TRUE(graphOf3->graphing);
    EXPECT_EQ(graphOf3->control->caption(), "Node 3 - Monitoring");
    EXPECT_EQ(graphOf3->control->axisCaption(GraphControl::Axis::X), "Timer Ticks");
    EXPECT_EQ(graphOf3->control->axisCaption(GraphControl::Axis::Y), "3");
    EXPECT_EQ(frameOf(graphOf3), QColor(Qt::white)) << "a lone graph is not marked";

    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at(1));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at(1));
    ASSERT_EQ(g->Graphs().size(), 2u);
    CLDCGraph* graphOf4 = g->Graphs()[1];
    EXPECT_EQ(graphOf4->control->caption(), "Node 4 - Monitoring");
    EXPECT_TRUE(graphOf4->master);
    EXPECT_FALSE(graphOf3->master);
    EXPECT_EQ(frameOf(graphOf4), master);
    EXPECT_EQ(frameOf(graphOf3), QColor(Qt::white));
    // A press on a node that has its graph adds none.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at(1));
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at(1));
    EXPECT_EQ(g->Graphs().size(), 2u);

    // The node's menu: its name first, greyed, and "Hide Graph" for a charting graph.
    QStringList entries;
    bool firstEnabled = true;
    QTimer::singleShot(0,
                       [&]
                       {
                           auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                           if (!menu)
                               return;
                           for (QAction* a : menu->actions())
                               if (!a->isSeparator())
                                   entries << a->text();
                           firstEnabled = menu->actions().front()->isEnabled();
                           menu->close();
                       });
    emit list->customContextMenuRequested(at(1));
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries.front(), "Node 4");
    EXPECT_FALSE(firstEnabled);
    EXPECT_TRUE(entries.contains("Hide Graph")) << entries.join("|").toStdString();
    EXPECT_FALSE(entries.contains("Show Graph")) << entries.join("|").toStdString();

    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at(1));
    ASSERT_EQ(g->Graphs().size(), 1u);
    EXPECT_EQ(g->Graphs()[0], graphOf3);
    EXPECT_TRUE(graphOf3->master);
    EXPECT_EQ(frameOf(graphOf3), QColor(Qt::white));
}

TEST_F(SampledWindow, AFiftyFirstGraphAsksWhichToGiveUp)
{
    CGraphView* g = view->GraphView();
    view->SetViewMode(2);
    std::vector<CNode*> all;
    for (std::uint16_t a = 1; a <= 51; ++a)
    {
        all.push_back(node(a));
        deliver(all.back(), 1, 2, 0x0001);
    }
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(g->ShowGraph(all[static_cast<std::size_t>(i)]), 0);
    // The replacement dialog answers from a timer while it runs.
    auto answer = [](int row)
    {
        QTimer::singleShot(0,
                           [row]
                           {
                               auto* d = qobject_cast<CGraphReplacement*>(QApplication::activeModalWidget());
                               ASSERT_NE(d, nullptr);
                               if (row < 0)
                                   return d->reject();
                               d->ChooseRow(row);
                               d->accept();
                           });
    };
    answer(-1);
    EXPECT_EQ(g->ShowGraph(all[50]), -1);
    EXPECT_EQ(g->Graphs().size(), 50u);
    EXPECT_EQ(g->GraphIndexOf(all[50]->m_treeItem), -1);

    // Choosing node 1's graph puts node 51's in its place.
    answer(0);
    EXPECT_EQ(g->ShowGraph(all[50]), 0);
    EXPECT_EQ(g->Graphs().size(), 50u);
    EXPECT_EQ(g->GraphIndexOf(all[0]->m_treeItem), -1);
    EXPECT_EQ(g->GraphIndexOf(all[50]->m_treeItem), 0);
}

TEST_F(SampledWindow, TimeStampedNodesShareATimeAxisInSeconds)
{
    CNode* a = node(3);
    CNode* b = node(4);
    for (CNode* n : {a, b})
        n->m_timestampedData = true;
    const std::uint64_t start = 1700000000ull * 1000000000ull;
    deliver(a, 1, 1, 0x0001, 100, start);
    deliver(b, 1, 1, 0x0001, 100, start);
    CGraphView* g = graphsOf({a, b});
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->TimeAxis());
    EXPECT_TRUE(g->TimeWidthBox()->isVisible());
    EXPECT_FALSE(g->TickWidthBox()->isVisible());
    EXPECT_DOUBLE_EQ(g->MinWidth(), 0.00001);
    EXPECT_DOUBLE_EQ(g->MaxWidth(), 31556926);
    EXPECT_DOUBLE_EQ(g->Graphs()[0]->width, 10);

    // 30 s of sweeps of both nodes: every time-axis graph shows the newest 10 s, counted from the first stamp.
    deliver(a, 2, 61, 0x0001, 100, start + 500000000ull);
    deliver(b, 2, 61, 0x0001, 100, start + 500000000ull);
    g->ChartNewSweeps();
    for (CLDCGraph* graph : g->Graphs())
    {
        EXPECT_DOUBLE_EQ(graph->control->maximum(GraphControl::Axis::X), 30);
        EXPECT_DOUBLE_EQ(graph->control->minimum(GraphControl::Axis::X), 20);
    }
    // The spin steps the width by the table: 10 goes to 11, and every graph takes it.
    g->StepTimeWidth(1);
    for (CLDCGraph* graph : g->Graphs())
        EXPECT_DOUBLE_EQ(graph->width, 11);
    EXPECT_EQ(g->TimeWidthBox()->currentText().toStdString(), QString::number(11.0, 'f', 5).toStdString());
}

// The zoom percent is typed or stepped; the time width, typed and left, reads back as the master graph's width;
// neither list takes typed entries in.
TEST_F(SampledWindow, TheAxisBoxesApplyTypedValuesAndKeepTheirLists)
{
    CNode* plain = node(6);
    plain->m_adcMax = 4095;
    deliver(plain, 1, 3, 0x0001);
    CGraphView* g = graphsOf({plain});
    ASSERT_NE(g, nullptr);
    uncheckAuto(g);
    ASSERT_FALSE(g->AutoBox()->isChecked());
    ASSERT_TRUE(g->ZoomBox()->isEnabled());
    CLDCGraph* graph = g->Graphs()[0];
    const double full = graph->fullYMax - graph->fullYMin;
    ASSERT_GT(full, 0);

    QLineEdit* zoomText = g->ZoomBox()->lineEdit();
    zoomText->selectAll();
    QTest::keyClicks(zoomText, "300");
    const auto y = [graph]
    { return graph->control->maximum(GraphControl::Axis::Y) - graph->control->minimum(GraphControl::Axis::Y); };
    EXPECT_NEAR(y(), full / 3, full * 1e-9) << "the typed 300 % applies";
    EXPECT_EQ(graph->zoom, 300);
    QTest::keyClick(zoomText, Qt::Key_Return);
    EXPECT_EQ(g->ZoomBox()->count(), 11) << "a typed percent is not added to the list";

    auto* spin = g->findChild<QSpinBox*>("ZoomSpin");
    ASSERT_NE(spin, nullptr);
    spin->stepUp();
    EXPECT_EQ(g->ZoomBox()->currentText(), "301") << "the spin writes its percent into the box";
    EXPECT_EQ(graph->zoom, 301);

    CNode* stamped = node(8);
    stamped->m_timestampedData = true;
    deliver(stamped, 1, 3, 0x0001, 100, 1700000000ull * 1000000000ull);
    g->HideAllGraphs();
    ASSERT_EQ(g->ShowGraph(stamped), 0);
    QLineEdit* widthText = g->TimeWidthBox()->lineEdit();
    const int widths = g->TimeWidthBox()->count();
    widthText->selectAll();
    QTest::keyClicks(widthText, "7");
    EXPECT_DOUBLE_EQ(g->Graphs()[0]->width, 7);
    QTest::keyClick(widthText, Qt::Key_Return);
    EXPECT_EQ(g->TimeWidthBox()->currentText(), QString::number(7.0, 'f', 5)) << "left, the box shows the width";
    EXPECT_EQ(g->TimeWidthBox()->count(), widths);
}

// A typed width or zoom that begins like a listed one is the value the graphs take, also once the box is left.
TEST_F(SampledWindow, ATypedWidthOrZoomStaysWhatWasTypedWhenTheBoxIsLeft)
{
    CNode* plain = node(9);
    plain->m_adcMax = 4095;
    deliver(plain, 1, 3, 0x0001);
    CGraphView* g = graphsOf({plain});
    ASSERT_NE(g, nullptr);
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    uncheckAuto(g);
    CLDCGraph* graph = g->Graphs()[0];
    struct Case
    {
        QComboBox* box;
        const char* typed;
        std::function<double()> value;
        double expected;
    } cases[] = {
        {g->TickWidthBox(), "5", [graph] { return graph->width; }, 5},
        {g->TickWidthBox(), "30", [graph] { return graph->width; }, 30},
        {g->ZoomBox(), "120", [graph] { return double(graph->zoom); }, 120},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.typed);
        c.box->setFocus();
        c.box->lineEdit()->selectAll();
        QTest::keyClicks(c.box->lineEdit(), c.typed);
        EXPECT_DOUBLE_EQ(c.value(), c.expected);
        g->AutoBox()->setFocus();
        QCoreApplication::processEvents();
        ASSERT_FALSE(c.box->lineEdit()->hasFocus());
        EXPECT_DOUBLE_EQ(c.value(), c.expected) << "once the box is left";
        EXPECT_EQ(c.box->currentText(), c.typed);
    }
}

// Sweeps far apart in time count whole roll-overs of the tick as lost; beyond what the counter holds it stays at its
// top and the row says "more than".
TEST_F(SampledWindow, ALostCountPastItsTopShowsMoreThan)
{
    CNode* n = node(16);
    const std::uint64_t start = 1700000000ull * 1000000000ull;
    deliver(n, 1, 1, 0x0001, 100, start);
    // At 4 Hz a roll-over takes 16384 s: two thousand million seconds are 122070 of them, 8000 million sweeps.
    deliver(n, 2, 2, 0x0001, 100, start + 2000000000ull * 1000000000ull);
    CDataView* data = view->DataView();
    data->UpdateRows();
    data->UpdateRows();
    ASSERT_EQ(data->List()->topLevelItemCount(), 1);
    QTreeWidgetItem* row = data->List()->topLevelItem(0);
    EXPECT_EQ(childTexts(row), (std::vector<std::string>{"Sample Rate=4Hz", "Total Samples=2", "Timer Tick=2",
                                                         "Lost Samples=> 4294967295", "Packet Success=0.0 %"}));
}

// "Zoom Out" returns to the range of every value the node's channels can take: each channel's conversion of 0 and of
// the converter's maximum, a falling conversion too.
TEST_F(SampledWindow, TheFullYRangeCoversEachChannelsConvertedExtremes)
{
    CNode* n = node(14);
    n->m_adcMax = 4095;
    n->m_channelMask = 0x0003;
    n->m_channels.m_calibrations[0] = SChannelCalibration(4, 6);
    n->m_channels.m_calibrations[0].slope = -2.0f;
    n->m_channels.m_calibrations[0].offset = 100.0f;
    deliver(n, 1, 3, 0x0003);
    CGraphView* g = graphsOf({n});
    ASSERT_NE(g, nullptr);
    CLDCGraph* graph = g->Graphs()[0];
    EXPECT_DOUBLE_EQ(graph->fullYMin, 100 - 2 * 4095.0) << "channel 1 at the converter's maximum";
    EXPECT_DOUBLE_EQ(graph->fullYMax, 4095) << "channel 2, raw, at the converter's maximum";
}

// A zoom keeps the middle of what the graph shows and spans the full range divided by the percent.
TEST_F(SampledWindow, AZoomKeepsTheMiddleOfTheShownRange)
{
    CNode* n = node(15);
    n->m_adcMax = 4095;
    deliver(n, 1, 3, 0x0001);
    CGraphView* g = graphsOf({n});
    ASSERT_NE(g, nullptr);
    uncheckAuto(g);
    ASSERT_FALSE(g->AutoBox()->isChecked());
    CLDCGraph* graph = g->Graphs()[0];
    const double full = graph->fullYMax - graph->fullYMin;
    ASSERT_GT(full, 0);
    struct Case
    {
        double shownMin, shownMax;
        const char* percent;
        double span;
    };
    const Case cases[] = {{1000, 1200, "200", full / 2}, {-300, 100, "400", full / 4}, {0, 4095, "100", full}};
    QLineEdit* zoomText = g->ZoomBox()->lineEdit();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.percent);
        graph->control->setRange(GraphControl::Axis::Y, c.shownMin, c.shownMax);
        zoomText->selectAll();
        QTest::keyClicks(zoomText, c.percent);
        const double middle = (c.shownMin + c.shownMax) / 2;
        EXPECT_NEAR(graph->control->minimum(GraphControl::Axis::Y), middle - c.span / 2, full * 1e-9);
        EXPECT_NEAR(graph->control->maximum(GraphControl::Axis::Y), middle + c.span / 2, full * 1e-9);
    }
}

// A left press on a node shows its graph, a double click removes it; the right button only opens the node's menu.
TEST_F(SampledWindow, TheNodeListShowsGraphsOnTheLeftButtonOnly)
{
    CNode* n = node(12);
    deliver(n, 1, 3, 0x0001);
    CGraphView* g = view->GraphView();
    view->SetViewMode(2);
    QTreeWidget* list = g->NodeList();
    ASSERT_EQ(list->topLevelItemCount(), 1);
    const QPoint at = list->visualItemRect(list->topLevelItem(0)).center();
    // A menu that opens is closed again at once.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout,
                     []
                     {
                         if (QWidget* popup = QApplication::activePopupWidget())
                             popup->close();
                     });
    closer.start(20);

    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, at);
    EXPECT_EQ(g->GraphIndexOf(n->m_treeItem), -1) << "the right button shows no graph";
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(g->GraphIndexOf(n->m_treeItem), 0);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(g->GraphIndexOf(n->m_treeItem), -1) << "a double click removes the graph";
}

TEST_F(SampledWindow, OpenThatFindsNoProgramNamesTheFolder)
{
    test::RecordingOpener opener;
    opener.documentResult = OpenResult::NoApplication;
    test::ScriptedPrompt prompts;
    const std::string folder = dir.path().string();
    prompts.expect("No program on this desktop opens this file.\n\nThe session's files are in:\n" + folder,
                   PromptAnswer::Ok);
    view->ShowSavePath(folder);
    QCoreApplication::processEvents();
    auto* open = view->findChild<QPushButton*>("OpenMaster");
    ASSERT_TRUE(open && open->isEnabled());
    open->click();
    EXPECT_EQ(opener.documents, std::vector<std::string>{folder});
    EXPECT_EQ(prompts.pending(), 0u);

    // An open that works asks nothing.
    opener.documentResult = OpenResult::Ok;
    open->click();
    EXPECT_EQ(prompts.asked().size(), 1u);
}

TEST_F(SampledWindow, TheFileSizeValueStandsASpaceAfterItsLabel)
{
    auto* label = view->findChild<QLabel*>("FileSizeLabel");
    auto* value = view->findChild<QLabel*>("FileSize");
    ASSERT_TRUE(label && value);
    view->resize(1000, 700);
    QCoreApplication::processEvents();
    EXPECT_GE(value->x(), label->x() + label->width() + label->fontMetrics().horizontalAdvance(' '));
    EXPECT_LE(value->x() + value->width(), view->width());
}
} // namespace

namespace
{
std::string fileText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Picks `text` in the next menu that opens, as the user would with the keyboard.
class MenuPick
{
  public:
    explicit MenuPick(QString text) : m_text(std::move(text))
    {
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this]
                         {
                             auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                             if (!menu)
                                 return;
                             for (QAction* action : menu->actions())
                                 if (action->text() == m_text)
                                 {
                                     menu->setActiveAction(action);
                                     QTest::keyClick(menu, Qt::Key_Return);
                                     return;
                                 }
                             menu->close();
                         });
        m_timer.start(20);
    }

  private:
    QString m_text;
    QTimer m_timer;
};

// Save Stream from the graph view's node list, the chooser answered with `target` (its "replace?" said yes).
void saveStreamTo(CGraphView* g, const std::string& target)
{
    test::ScriptedChooser chooser;
    chooser.answer(target);
    QTreeWidget* list = g->NodeList();
    const QPoint at = list->visualItemRect(list->topLevelItem(0)).center();
    MenuPick pick("Save Stream");
    // What the window system sends on a right click.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &event);
    QCoreApplication::processEvents();
}

// "Zoom Out" from a tick-axis graph's menu, once its node no longer samples: the widest width, the X axis over the
// newest sweeps up to that width, the box showing the span, and the Y axis back on the full range.
TEST_F(SampledWindow, ZoomOutOfAStoppedNodesGraphShowsItsNewestSweeps)
{
    struct Case
    {
        std::uint32_t lastTick;
        double xMin, xMax;
        const char* shownWidth;
    };
    const Case cases[] = {{3, 0, 3, "3"}, {3000, 500, 3000, "2500"}};
    std::uint16_t address = 40;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lastTick);
        CNode* n = node(address++);
        n->m_adcMax = 4095;
        n->m_channelMask = 0x0001;
        deliver(n, 1, c.lastTick, 0x0001);
        CGraphView* g = graphsOf({n});
        ASSERT_NE(g, nullptr);
        CLDCGraph* graph = g->Graphs()[0];
        n->m_lowDutyCycle = false; // the node was stopped
        uncheckAuto(g);
        ASSERT_FALSE(g->AutoBox()->isChecked());
        graph->control->setRange(GraphControl::Axis::Y, 10, 20);
        MenuPick pick("Zoom Out");
        QTest::mouseClick(graph->control, Qt::RightButton, {}, graph->control->rect().center());
        QCoreApplication::processEvents();
        EXPECT_DOUBLE_EQ(graph->control->minimum(GraphControl::Axis::X), c.xMin);
        EXPECT_DOUBLE_EQ(graph->control->maximum(GraphControl::Axis::X), c.xMax);
        EXPECT_EQ(g->TickWidthBox()->currentText().toStdString(), c.shownWidth);
        EXPECT_DOUBLE_EQ(graph->fullYMax, 4095);
        EXPECT_DOUBLE_EQ(graph->control->minimum(GraphControl::Axis::Y), graph->fullYMin);
        EXPECT_DOUBLE_EQ(graph->control->maximum(GraphControl::Axis::Y), graph->fullYMax);
    }
}

// A graph's right-click menu, read as it opens; with a path, the item of that path is chosen (through its submenu).
class GraphMenu
{
  public:
    struct Item
    {
        QString text;
        bool checkable = false;
        bool checked = false;
        QStringList sub;
    };

    explicit GraphMenu(QStringList path = {}) : m_path(std::move(path))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
        m_timer.start(20);
    }
    // What the menu holds, separators left out.
    std::vector<Item> items;

  private:
    void look()
    {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        if (items.empty())
            for (QAction* a : menu->actions())
            {
                if (a->isSeparator())
                    continue;
                Item item{a->text(), a->isCheckable(), a->isChecked(), {}};
                if (a->menu())
                    for (QAction* s : a->menu()->actions())
                        item.sub << s->text() + (s->isCheckable() && s->isChecked() ? " [checked]" : "");
                items.push_back(item);
            }
        if (m_next >= m_path.size())
        {
            menu->close();
            return;
        }
        for (QAction* a : menu->actions())
            if (a->text() == m_path[m_next])
            {
                menu->setActiveAction(a);
                ++m_next;
                QTest::keyClick(menu, a->menu() ? Qt::Key_Right : Qt::Key_Return);
                return;
            }
        // A submenu not open yet: look again at the next tick.
        if (++m_misses > 20)
            menu->close();
    }
    QStringList m_path;
    qsizetype m_next = 0;
    int m_misses = 0;
    QTimer m_timer;
};

// While a GraphMenu looks on.
void rightClick(CLDCGraph* graph)
{
    QTest::mouseClick(graph->control, Qt::RightButton, {}, graph->control->rect().center());
    QCoreApplication::processEvents();
}

// The graph menu: its commands in order, "Pause Graphs" checked while paused and "Autoscale Y" while Y autoscales.
// A right click first selects the graph it falls on.
TEST_F(SampledWindow, TheGraphMenuListsItsCommandsAndShowsPauseAndAutoscale)
{
    CNode* a = node(3);
    CNode* b = node(4);
    for (CNode* n : {a, b})
    {
        n->m_adcMax = 4095;
        deliver(n, 1, 5, 0x0001);
    }
    CGraphView* g = graphsOf({a, b});
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->Graphs().size(), 2u);
    CLDCGraph* other = g->Selected() == g->Graphs()[0] ? g->Graphs()[1] : g->Graphs()[0];
    {
        GraphMenu menu;
        rightClick(other);
        EXPECT_EQ(g->Selected(), other) << "the right click selects its graph";
        const std::vector<GraphMenu::Item>& items = menu.items;
        std::vector<std::string> texts;
        for (const auto& i : items)
            texts.push_back(i.text.toStdString());
        EXPECT_EQ(texts, (std::vector<std::string>{"Pause Graphs", "Zoom In", "Zoom Out", "Pan", "Autoscale",
                                                   "View Graph Key", "Remove Graph"}));
        ASSERT_EQ(items.size(), 7u);
        EXPECT_TRUE(items[0].checkable);
        EXPECT_FALSE(items[0].checked);
        EXPECT_EQ(items[4].sub, QStringList{"Autoscale Y [checked]"}) << "Y autoscales at first";
    }
    uncheckAuto(g);
    ASSERT_FALSE(g->AutoBox()->isChecked());
    {
        GraphMenu pause({"Pause Graphs"});
        rightClick(other);
    }
    EXPECT_TRUE(other->paused);
    GraphMenu menu;
    rightClick(other);
    ASSERT_EQ(menu.items.size(), 7u);
    EXPECT_TRUE(menu.items[0].checked) << "paused";
    EXPECT_EQ(menu.items[4].sub, QStringList{"Autoscale Y"});
}

// "Pause Graphs" holds every graph at its newest sweep and, on resuming, starts their plots afresh; "Remove Graph"
// takes the graph the menu was opened on away.
TEST_F(SampledWindow, PauseGraphsHoldsEveryGraphAndRemoveGraphTakesTheChosenOneAway)
{
    CNode* a = node(5);
    CNode* b = node(6);
    for (CNode* n : {a, b})
    {
        n->m_adcMax = 4095;
        deliver(n, 1, 20, 0x0001);
    }
    CGraphView* g = graphsOf({a, b});
    ASSERT_NE(g, nullptr);
    g->ChartNewSweeps();
    std::vector<CLDCGraph*> graphs = g->Graphs();
    ASSERT_EQ(graphs.size(), 2u);
    for (CLDCGraph* graph : graphs)
        ASSERT_GT(graph->control->plotData(1).size(), 0u);
    {
        GraphMenu pause({"Pause Graphs"});
        rightClick(graphs[0]);
    }
    for (CLDCGraph* graph : graphs)
    {
        EXPECT_TRUE(graph->paused);
        EXPECT_DOUBLE_EQ(graph->pausedX, graph->lastX);
        EXPECT_GT(graph->control->plotData(1).size(), 0u) << "a pause keeps what is shown";
    }
    {
        GraphMenu resume({"Pause Graphs"});
        rightClick(graphs[1]);
    }
    for (CLDCGraph* graph : graphs)
    {
        EXPECT_FALSE(graph->paused);
        EXPECT_EQ(graph->control->plotData(1).size(), 0u) << "resumed graphs start afresh";
    }

    CNode* removed = graphs[1]->node;
    {
        GraphMenu remove({"Remove Graph"});
        rightClick(graphs[1]);
    }
    ASSERT_EQ(g->Graphs().size(), 1u);
    EXPECT_NE(g->Graphs()[0]->node, removed);
}

// "Autoscale Y" from the menu turns the autoscale over, as the "Auto" box does, and ends a pan or zoom mode of the
// mouse when it turns it on.
TEST_F(SampledWindow, AutoscaleYFromTheMenuTurnsTheAutoscaleOverAndEndsTheMouseMode)
{
    CNode* n = node(7);
    n->m_adcMax = 4095;
    deliver(n, 1, 20, 0x0001);
    n->m_lowDutyCycle = false; // the node was stopped
    CGraphView* g = graphsOf({n});
    ASSERT_NE(g, nullptr);
    CLDCGraph* graph = g->Graphs()[0];
    ASSERT_TRUE(g->AutoBox()->isChecked());
    {
        GraphMenu off({"Autoscale", "Autoscale Y"});
        rightClick(graph);
    }
    EXPECT_FALSE(g->AutoBox()->isChecked());
    EXPECT_TRUE(g->ZoomBox()->isEnabled());
    EXPECT_FALSE(graph->control->autoScale(GraphControl::Axis::Y));
    EXPECT_EQ(n->m_graphSettings.m_autoScale, 0);
    {
        GraphMenu pan({"Pan"});
        rightClick(graph);
    }
    QTest::mouseMove(graph->control, graph->control->rect().center());
    ASSERT_EQ(graph->control->trackMode(), TrackMode::PanXY);
    {
        GraphMenu on({"Autoscale", "Autoscale Y"});
        rightClick(graph);
    }
    EXPECT_TRUE(g->AutoBox()->isChecked());
    EXPECT_FALSE(g->ZoomBox()->isEnabled());
    EXPECT_EQ(g->ZoomBox()->currentText(), "Auto");
    EXPECT_TRUE(graph->control->autoScale(GraphControl::Axis::Y));
    EXPECT_EQ(n->m_graphSettings.m_autoScale, 1);
    QTest::mouseMove(graph->control, graph->control->rect().center() + QPoint(2, 2));
    EXPECT_EQ(graph->control->trackMode(), TrackMode::None) << "the pan mode ended";
    EXPECT_EQ(graph->control->cursor().shape(), Qt::ArrowCursor);
}

// "Pan" and "Zoom In" set what dragging over the graph does: both axes while the node does not sample or the graphs
// are paused; while it samples live only Y, and no pan at all while Y autoscales.
TEST_F(SampledWindow, PanAndZoomInSetWhatDraggingDoesByWhetherTheNodeSamples)
{
    struct Case
    {
        const char* command;
        bool sampling;
        bool paused;
        bool autoscale;
        TrackMode track;
        GraphCursor cursor;
        bool autoscaleAfter;
    };
    const Case cases[] = {
        {"Pan", false, false, true, TrackMode::PanXY, GraphCursor::Pan, true},
        {"Pan", true, false, true, TrackMode::None, GraphCursor::PanRefused, true},
        {"Pan", true, false, false, TrackMode::PanY, GraphCursor::Pan, false},
        {"Pan", true, true, true, TrackMode::PanXY, GraphCursor::Pan, true},
        {"Zoom In", false, false, true, TrackMode::ZoomXY, GraphCursor::Zoom, false},
        {"Zoom In", false, false, false, TrackMode::ZoomXY, GraphCursor::Zoom, false},
        {"Zoom In", true, false, true, TrackMode::ZoomY, GraphCursor::Zoom, true},
        {"Zoom In", true, false, false, TrackMode::ZoomY, GraphCursor::Zoom, false},
        {"Zoom In", true, true, true, TrackMode::ZoomXY, GraphCursor::Zoom, false},
    };
    std::uint16_t address = 20;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.command << " sampling " << c.sampling << " paused " << c.paused
                                        << " autoscale " << c.autoscale);
        CNode* n = node(address++);
        n->m_adcMax = 4095;
        deliver(n, 1, 20, 0x0001);
        n->m_lowDutyCycle = c.sampling; // its sweeps marked it sampling; it may have been stopped since
        CGraphView* g = graphsOf({n});
        ASSERT_NE(g, nullptr);
        CLDCGraph* graph = g->Graphs()[0];
        if (g->AutoBox()->isChecked() != c.autoscale)
            uncheckAuto(g);
        ASSERT_EQ(g->AutoBox()->isChecked(), c.autoscale);
        if (c.paused)
        {
            GraphMenu pause({"Pause Graphs"});
            rightClick(graph);
            ASSERT_TRUE(graph->paused);
        }
        {
            GraphMenu pick({c.command});
            rightClick(graph);
        }
        QTest::mouseMove(graph->control, graph->control->rect().center());
        EXPECT_EQ(int(graph->control->trackMode()), int(c.track));
        EXPECT_EQ(graph->control->cursor().shape(), GraphCursorShape(c.cursor));
        EXPECT_EQ(graph->control->autoScale(GraphControl::Axis::Y), c.autoscaleAfter);
        // Back to plain pointing for the next case: the menu's autoscale ends the mouse mode.
        g->SetYAutoscale(false);
        {
            GraphMenu on({"Autoscale", "Autoscale Y"});
            rightClick(graph);
        }
        if (graph->paused)
        {
            GraphMenu resume({"Pause Graphs"});
            rightClick(graph);
        }
    }
}

// "Zoom In" remembers the ranges shown when it starts, so that "Zoom Out" of a stopped node's graph goes back to
// the Y range shown then.
TEST_F(SampledWindow, ZoomInRemembersTheRangesShownWhenItStarts)
{
    CNode* n = node(30);
    n->m_adcMax = 4095;
    deliver(n, 1, 50, 0x0001);
    n->m_lowDutyCycle = false; // the node was stopped
    CGraphView* g = graphsOf({n});
    ASSERT_NE(g, nullptr);
    CLDCGraph* graph = g->Graphs()[0];
    uncheckAuto(g);
    graph->control->setRange(GraphControl::Axis::X, 5, 45);
    graph->control->setRange(GraphControl::Axis::Y, 100, 300);
    {
        GraphMenu zoom({"Zoom In"});
        rightClick(graph);
    }
    EXPECT_DOUBLE_EQ(graph->savedXMin, 5);
    EXPECT_DOUBLE_EQ(graph->savedXMax, 45);
    EXPECT_DOUBLE_EQ(graph->fullYMin, 100);
    EXPECT_DOUBLE_EQ(graph->fullYMax, 300);
    // A second "Zoom In" while zooming keeps what the first remembered.
    graph->control->setRange(GraphControl::Axis::Y, 150, 160);
    QTest::mouseMove(graph->control, graph->control->rect().center());
    {
        GraphMenu again({"Zoom In"});
        rightClick(graph);
    }
    EXPECT_DOUBLE_EQ(graph->fullYMin, 100);
    EXPECT_DOUBLE_EQ(graph->fullYMax, 300);
    {
        GraphMenu out({"Zoom Out"});
        rightClick(graph);
    }
    EXPECT_DOUBLE_EQ(graph->control->minimum(GraphControl::Axis::Y), 100);
    EXPECT_DOUBLE_EQ(graph->control->maximum(GraphControl::Axis::Y), 300);
}

// The space bar over the selected graph pans, with Ctrl it zooms; let go, the menu's mode is back.
TEST_F(SampledWindow, SpaceOverTheSelectedGraphPansAndWithCtrlZooms)
{
    CNode* n = node(31);
    n->m_adcMax = 4095;
    deliver(n, 1, 20, 0x0001);
    n->m_lowDutyCycle = false; // the node was stopped
    CGraphView* g = graphsOf({n});
    ASSERT_NE(g, nullptr);
    CLDCGraph* graph = g->Graphs()[0];
    // The program's watch of the keys held, as its start sets it up.
    KeyState::instance().install();
    KeyState::instance().clear();
    QTest::mouseClick(graph->control, Qt::LeftButton, {}, graph->control->rect().center());
    ASSERT_EQ(g->Selected(), graph);
    QTest::mouseMove(graph->control, graph->control->rect().center());
    ASSERT_EQ(graph->control->trackMode(), TrackMode::None);
    QTest::keyPress(graph->control, Qt::Key_Space);
    EXPECT_EQ(graph->control->trackMode(), TrackMode::PanXY);
    EXPECT_EQ(graph->control->cursor().shape(), GraphCursorShape(GraphCursor::Pan));
    const QPoint middle = graph->control->plotArea().center();
    QTest::mousePress(graph->control, Qt::LeftButton, {}, middle);
    QTest::mouseMove(graph->control, middle + QPoint(3, 0));
    EXPECT_EQ(graph->control->cursor().shape(), GraphCursorShape(GraphCursor::PanHeld)) << "the hand closes";
    QTest::mouseRelease(graph->control, Qt::LeftButton, {}, middle + QPoint(3, 0));
    QTest::mouseMove(graph->control, middle);
    EXPECT_EQ(graph->control->cursor().shape(), GraphCursorShape(GraphCursor::Pan));
    QTest::keyRelease(graph->control, Qt::Key_Space);
    EXPECT_EQ(graph->control->trackMode(), TrackMode::None);
    EXPECT_EQ(graph->control->cursor().shape(), Qt::ArrowCursor);
    QTest::keyPress(graph->control, Qt::Key_Control, Qt::ControlModifier);
    QTest::keyPress(graph->control, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(graph->control->trackMode(), TrackMode::ZoomXY);
    EXPECT_EQ(graph->control->cursor().shape(), GraphCursorShape(GraphCursor::Zoom));
    QTest::keyRelease(graph->control, Qt::Key_Space, Qt::ControlModifier);
    QTest::keyRelease(graph->control, Qt::Key_Control);
    EXPECT_EQ(graph->control->trackMode(), TrackMode::None);
    KeyState::instance().clear();
}

// A pan or a zoom dragged on a time-axis graph carries its X range to every other graph; the zoom's span becomes
// the width the box shows.
TEST_F(SampledWindow, APanOrZoomOfATimeAxisGraphMovesEveryGraph)
{
    CNode* a = node(33);
    CNode* b = node(34);
    const std::uint64_t start = 1700000000ull * 1000000000ull;
    for (CNode* n : {a, b})
    {
        n->m_timestampedData = true;
        n->m_adcMax = 4095;
        deliver(n, 1, 61, 0x0001, 100, start);
        n->m_lowDutyCycle = false; // the node was stopped
    }
    CGraphView* g = graphsOf({a, b});
    ASSERT_NE(g, nullptr);
    g->ChartNewSweeps();
    CLDCGraph* first = g->Graphs()[0];
    CLDCGraph* second = g->Graphs()[1];
    QTest::mouseClick(first->control, Qt::LeftButton, {}, first->control->rect().center());
    ASSERT_EQ(g->Selected(), first);
    const QRect area = first->control->plotArea();
    {
        GraphMenu pan({"Pan"});
        rightClick(first);
    }
    const double before = first->control->minimum(GraphControl::Axis::X);
    QTest::mouseMove(first->control, area.center());
    QTest::mousePress(first->control, Qt::LeftButton, {}, area.center());
    QTest::mouseMove(first->control, area.center() + QPoint(area.width() / 4, 0));
    QTest::mouseRelease(first->control, Qt::LeftButton, {}, area.center() + QPoint(area.width() / 4, 0));
    ASSERT_NE(first->control->minimum(GraphControl::Axis::X), before) << "the drag panned";
    EXPECT_DOUBLE_EQ(second->control->minimum(GraphControl::Axis::X), first->control->minimum(GraphControl::Axis::X));
    EXPECT_DOUBLE_EQ(second->control->maximum(GraphControl::Axis::X), first->control->maximum(GraphControl::Axis::X));

    {
        GraphMenu zoom({"Zoom In"});
        rightClick(first);
    }
    const double shown =
        first->control->maximum(GraphControl::Axis::X) - first->control->minimum(GraphControl::Axis::X);
    const QPoint from = area.topLeft() + QPoint(area.width() / 4, 5);
    const QPoint to = area.topLeft() + QPoint(area.width() / 2, area.height() - 5);
    QTest::mouseMove(first->control, from);
    ASSERT_EQ(first->control->trackMode(), TrackMode::ZoomXY);
    QTest::mousePress(first->control, Qt::LeftButton, {}, from);
    QTest::mouseMove(first->control, to);
    QTest::mouseRelease(first->control, Qt::LeftButton, {}, to);
    const double span = first->control->maximum(GraphControl::Axis::X) - first->control->minimum(GraphControl::Axis::X);
    ASSERT_LT(span, shown / 2) << "the drag zoomed";
    EXPECT_DOUBLE_EQ(first->width, span);
    EXPECT_DOUBLE_EQ(second->width, span);
    EXPECT_DOUBLE_EQ(second->control->minimum(GraphControl::Axis::X), first->control->minimum(GraphControl::Axis::X));
    EXPECT_DOUBLE_EQ(second->control->maximum(GraphControl::Axis::X), first->control->maximum(GraphControl::Axis::X));
    EXPECT_EQ(g->TimeWidthBox()->currentText(), QString::asprintf("%.5f", span));
}

// A node made ready to sample switches off the buttons of the node, port and streaming tool bars and the main menu
// and tab bar, which would otherwise send other commands over the sampling ports; other bars are left alone. A window
// that is closing makes no node ready.
TEST_F(SampledWindow, ANodeMadeReadyToSampleSwitchesOffTheToolBarsTheMenuAndTheTabs)
{
    CControlBarRegistry bars;
    SControlBarEntry nodeBar{"{37691615-4478-4314-B2AC-2FF7A6D91059}", nullptr, 0xFFFF};
    SControlBarEntry portBar{"{D3CEB673-DF81-4f16-81AC-E64FFF333046}", nullptr, 0x00FF};
    SControlBarEntry streamBar{"{BDD00472-7B3C-4b92-B7C6-9C13F2E9BA14}", nullptr, 0x00B8};
    SControlBarEntry otherBar{"{00000000-0000-0000-0000-000000000001}", nullptr, 0x0007};
    for (SControlBarEntry* e : {&nodeBar, &portBar, &streamBar, &otherBar})
        ASSERT_EQ(bars.Add(e), 0);
    SetControlBarRegistry(&bars);
    std::vector<std::pair<MessageId, std::uintptr_t>> posts;
    const halvane::MainWindowPoster previous =
        halvane::SetMainWindowPoster([&](MessageId id, std::uintptr_t w, std::intptr_t) { posts.emplace_back(id, w); });

    CNode* n = node(12);
    view->OnNodeEvent(1002, n);
    QCoreApplication::processEvents();
    EXPECT_EQ(nodeBar.state, 0);
    EXPECT_EQ(portBar.state, 0);
    EXPECT_EQ(streamBar.state, 0);
    EXPECT_EQ(otherBar.state, 0x0007);
    EXPECT_EQ(posts,
              (std::vector<std::pair<MessageId, std::uintptr_t>>{{WMU_ENABLE_MAIN_MENU, 0}, {WMU_ENABLE_TAB_BAR, 0}}));
    EXPECT_EQ(view->GraphView()->NodeList()->topLevelItemCount(), 1);

    // Once the window has begun to close, a node is no longer made ready: nothing is listed or switched.
    view->RequestClose(false, false);
    QCoreApplication::processEvents();
    nodeBar.state = 0xFFFF;
    posts.clear();
    EXPECT_EQ(view->OnNodeEvent(1002, node(13)), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->GraphView()->NodeList()->topLevelItemCount(), 1);
    EXPECT_EQ(nodeBar.state, 0xFFFF);
    EXPECT_TRUE(posts.empty());
    halvane::SetMainWindowPoster(previous);
    SetControlBarRegistry(nullptr);
}

// The window's own rules as a user meets them: the view switch shows one view in one place, the "Saving To:" row
// waits for the first path and keeps it, and the save of a node asks with the node's name, or not at all without
// data.
TEST_F(SampledWindow, TheViewSwitchTheSavePathAndTheSaveDialog)
{
    auto* mode = view->findChild<QComboBox*>("ViewMode");
    auto* path = view->findChild<QLineEdit*>("SavePath");
    auto* open = view->findChild<QPushButton*>("OpenMaster");
    ASSERT_TRUE(mode && path && open);
    ASSERT_EQ(mode->count(), 2);
    EXPECT_EQ(mode->itemText(0), "Data Grid");
    EXPECT_EQ(mode->itemText(1), "Graph");
    EXPECT_EQ(mode->currentIndex(), 0);
    EXPECT_TRUE(view->DataView()->isVisible());
    EXPECT_FALSE(view->GraphView()->isVisible());
    mode->setCurrentIndex(1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->GraphView()->isVisible());
    EXPECT_FALSE(view->DataView()->isVisible());
    EXPECT_EQ(view->GraphView()->geometry(), view->DataView()->geometry()) << "both views take the same place";
    mode->setCurrentIndex(0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->DataView()->isVisible());
    EXPECT_FALSE(view->GraphView()->isVisible());

    EXPECT_FALSE(path->isEnabled());
    EXPECT_FALSE(open->isEnabled());
    EXPECT_FALSE(view->findChild<QLabel*>("FileSizeLabel")->isVisible()) << "no size before the first one";
    view->ShowSavePath("/first/session");
    QCoreApplication::processEvents();
    view->ShowSavePath("/second/session");
    QCoreApplication::processEvents();
    EXPECT_EQ(path->text(), "/first/session");
    EXPECT_TRUE(path->isEnabled());
    EXPECT_TRUE(open->isEnabled());

    // No data, no dialog; the chooser fails the test if asked.
    test::ScriptedChooser chooser;
    CNode* quiet = node(30);
    EXPECT_EQ(view->SaveNodeData(quiet->m_treeItem), -1);
    EXPECT_TRUE(chooser.requests().empty());
    CNode* n = node(12);
    deliver(n, 1, 2, 0x0001);
    chooser.answer(std::nullopt);
    EXPECT_EQ(view->SaveNodeData(n->m_treeItem), -1) << "Cancel";
    ASSERT_EQ(chooser.requests().size(), 1u);
    EXPECT_EQ(chooser.requests()[0].fileName, "Node 12 Sampled Data.csv");
    EXPECT_EQ(chooser.requests()[0].defaultExtension, "csv");
    EXPECT_EQ(chooser.requests()[0].filter, "CSV Files (*.csv)|*.csv|Text Files (*.txt)|*.txt|All Files (*.*)|*.*||");
}

// The session's node file chosen as the save's target is the file itself: nothing is done and the user is told
// so; a save that fails leaves the file whole; one onto another file replaces that one with the whole data.
TEST_F(SampledWindow, SaveStreamOntoTheNodesOwnFileKeepsItWhole)
{
    CNode* n = node(12);
    deliver(n, 1, 5, 0x0003);
    view->SetViewMode(2);
    CGraphView* g = view->GraphView();
    ASSERT_EQ(g->NodeList()->topLevelItemCount(), 1);
    const std::string own = view->Session().CurrentNodeFile(n->m_treeItem);
    ASSERT_FALSE(own.empty());
    const std::string before = fileText(own);
    ASSERT_NE(before.find("\n"), std::string::npos);

    test::ScriptedPrompt prompts;
    prompts.expect("is the file this session writes the node's data to", PromptAnswer::Ok);
    saveStreamTo(g, own);
    EXPECT_EQ(prompts.pending(), 0u);
    ASSERT_TRUE(std::filesystem::exists(own)) << "the node's file is gone";
    EXPECT_EQ(fileText(own), before);
    // Later sweeps still reach the file the user sees.
    deliver(n, 6, 8, 0x0003);
    EXPECT_EQ(view->Session().CurrentNodeFile(n->m_treeItem), own);
    const std::string after = fileText(own);
    EXPECT_GT(after.size(), before.size());
    EXPECT_EQ(after.substr(0, before.size()), before);

    // A copy that cannot be made costs nothing and says where it was to go.
    const auto nowhere = dir.path() / "no such folder" / "copy.csv";
    prompts.expect("The data could not be saved to " + nowhere.string(), PromptAnswer::Ok);
    saveStreamTo(g, nowhere.string());
    EXPECT_EQ(prompts.pending(), 0u);
    EXPECT_EQ(fileText(own), after);

    const auto other = dir.path() / "kept.csv";
    std::ofstream(other) << "what the user had, longer than nothing at all\n";
    saveStreamTo(g, other.string());
    EXPECT_EQ(fileText(other), after);
    EXPECT_EQ(prompts.asked().size(), 2u);
}
} // namespace

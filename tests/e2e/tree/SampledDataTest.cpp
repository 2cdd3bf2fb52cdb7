// Low-duty-cycle sampling through the real serial, base-station and node plug-ins into the sampled-data window: a
// simulated network of three nodes started as a group, its sweeps in the live list, the graphs and the session's
// node files, and the close question of the window answered by the scripted prompt. The picture of the graphs is
// left for a person to look at.
#include "TreeFixture.h"

#include <QComboBox>
#include <QImage>
#include <QTreeWidget>
#include <fstream>

#include "SimNode.h"
#include "model/CNode.h"
#include "model/CPXFormViewList.h"
#include "plugin/CommandIds.h"
#include "sampled/CDataCollectionContainer.h"
#include "sampled/CDataCollectorChildFrame.h"
#include "sampled/CDataView.h"
#include "sampled/CGraphView.h"
#include "ui/GraphControl.h"

using namespace halvane;
using namespace halvane::test;

namespace
{
class SampledData : public NodeTreeEndToEnd
{
  protected:
    void SetUp() override
    {
        NodeTreeEndToEnd::SetUp();
        auto d = usbBasestation();
        d.comNumber = std::nullopt;
        sim = &startSim(d);
        const std::vector<std::pair<std::uint16_t, std::uint16_t>> nodes = {{21, 0x03}, {22, 0x07}, {23, 0x01}};
        for (const auto& [address, mask] : nodes)
        {
            auto n = addSimNode(*sim, address, d.channel);
            sim::SampledStream stream;
            stream.channelMask = mask;
            stream.rateCode = 111; // 4 Hz
            n->setLowDutyCycle(stream, 20);
            n->setEepromWord(12, mask);
            simNodes.push_back(n);
        }
        base = addBasestation(*sim);
        ASSERT_NE(base, nullptr);
        std::vector<std::uint16_t> addresses;
        for (const auto& [address, mask] : nodes)
            addresses.push_back(address);
        group = addAndIdentify(base, addresses);
        ASSERT_EQ(group.size(), nodes.size());
        view = openSampledWindow(frame, 1300, 800);
        formViews = host->formViews;
    }

    void TearDown() override
    {
        if (base)
            base->m_comm.RemoveListener(RULE_KEY_LOW_DUTY_CYCLE);
        delete frame.data();
        NodeTreeEndToEnd::TearDown();
    }

    int stored(std::uint16_t address) { return view->Session().StoreCount(group[address]->m_treeItem); }

    sim::Simulator* sim = nullptr;
    std::vector<std::shared_ptr<sim::SimNode>> simNodes;
    CBasestation* base = nullptr;
    std::map<std::uint16_t, CNode*> group;
    QPointer<CDataCollectorChildFrame> frame;
    CDataCollectionContainer* view = nullptr;
    CPXFormViewList* formViews = nullptr;
};

TEST_F(SampledData, AGroupOfThreeNodesSamplesIntoTheListTheGraphsAndTheSessionFiles)
{
    CNode* first = group.begin()->second;
    ASSERT_EQ(0, first->RunCommand(nullptr, commands::ID_GROUP_LDC_START, 0, 0, 0, &group));
    EXPECT_EQ(base->m_state, BASESTATION_STATE_MONITORING);
    // Each node's start header is followed by whether the node took it.
    for (int address : {21, 22, 23})
        EXPECT_TRUE(TreeLog::instance().contains("Node " + std::to_string(address) +
                                                 " started low duty cycle sampling"))
            << TreeLog::instance().text();
    ASSERT_TRUE(pumpUntil([&] { return stored(21) >= 8 && stored(22) >= 8 && stored(23) >= 8; }))
        << TreeLog::instance().text();

    // The live list: one row per node, a column per channel seen, values as the nodes sent them.
    QTreeWidget* list = view->DataView()->List();
    ASSERT_TRUE(pumpUntil([&] { return list->topLevelItemCount() == 3 && !list->topLevelItem(0)->text(2).isEmpty(); }));
    for (int c : {0, 1, 2})
        EXPECT_EQ(view->DataView()->ChannelColumn(c), 2 + c);
    EXPECT_EQ(list->headerItem()->text(5), "Base RSSI");
    for (const auto& [address, node] : group)
    {
        SCOPED_TRACE(address);
        const int count = stored(address);
        auto latest = view->Session().GetSweepSnapshot(node->m_treeItem, count - 1, 1);
        ASSERT_TRUE(latest);
        const std::uint32_t tick = latest->records[0].tick;
        EXPECT_DOUBLE_EQ(latest->matrix[1][0], sim::sampleWord(tick, 1));
        EXPECT_EQ(latest->records[0].rateText, "4Hz");
        EXPECT_EQ(latest->records[0].missed, 0u);
    }
    view->DataView()->UpdateRows();
    QTreeWidgetItem* row23 = nullptr;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0) == "Node 23")
            row23 = list->topLevelItem(i);
    ASSERT_NE(row23, nullptr);
    EXPECT_EQ(row23->text(3), "-"); // node 23 sends channel 1 only
    EXPECT_TRUE(row23->text(2).endsWith(" bits")) << row23->text(2).toStdString();
    ASSERT_GE(row23->childCount(), 5);
    EXPECT_EQ(row23->child(0)->text(0), "Sample Rate");
    EXPECT_EQ(row23->child(0)->text(1), "4Hz");

    // The graphs: nodes listed by address; all shown, the first at the bottom, each charting its channels.
    view->SetViewMode(2);
    CGraphView* graphs = view->GraphView();
    ASSERT_EQ(graphs->NodeList()->topLevelItemCount(), 3);
    EXPECT_EQ(graphs->NodeList()->topLevelItem(0)->text(0), "Node 21");
    graphs->ShowAllGraphs();
    ASSERT_EQ(graphs->Graphs().size(), 3u);
    const int lowest = graphs->Graphs()[0]->control->geometry().top();
    EXPECT_GT(lowest, graphs->Graphs()[2]->control->geometry().top());
    const std::size_t before = graphs->Graphs()[1]->control->plotData(1).size();
    ASSERT_TRUE(pumpUntil([&] { return graphs->Graphs()[1]->control->plotData(1).size() >= before + 4; }));
    EXPECT_EQ(graphs->Graphs()[1]->control->plotCount(), 3);
    EXPECT_EQ(graphs->Graphs()[0]->control->caption(), "Node 21 - Monitoring");
    std::filesystem::create_directories(HALVANE_TEST_OUTPUT_DIR);
    view->grab().toImage().save(QString(HALVANE_TEST_OUTPUT_DIR) + "/sampled-three-nodes.png");

    // The session folder under the data folder holds one file per node with its header and a row per sweep.
    const auto root = dirs.data() / "Sampled Data";
    ASSERT_TRUE(std::filesystem::is_directory(root));
    std::filesystem::path session;
    for (const auto& entry : std::filesystem::directory_iterator(root))
        session = entry.path();
    ASSERT_EQ(session.filename().string().rfind("session ", 0), 0u);
    ASSERT_TRUE(pumpUntil([&] { return fileLines(session / "Node22.csv").size() > 30; }, std::chrono::seconds(5)));
    const auto lines = fileLines(session / "Node22.csv");
    const auto data = std::find(lines.begin(), lines.end(), "DATA_START\r");
    ASSERT_NE(data, lines.end());
    EXPECT_EQ(*(data + 1), "Time,Tick,ch1,ch2,ch3,Node RSSI,Base RSSI\r");
    EXPECT_NE((data + 2)->find(",-50,-52\r"), std::string::npos) << *(data + 2);
    EXPECT_EQ(timeColumnMismatch(lines, ','), "");
}

TEST_F(SampledData, TheCloseQuestionKeepsOrReleasesTheMonitoredNodes)
{
    CNode* first = group.begin()->second;
    ASSERT_EQ(0, first->RunCommand(nullptr, commands::ID_GROUP_LDC_START, 0, 0, 0, &group));
    ASSERT_TRUE(pumpUntil([&] { return stored(21) >= 2; }));
    PromptReply cancel;
    cancel.answer = PromptAnswer::Custom;
    cancel.customIndex = 2;
    PromptReply goOn;
    goOn.answer = PromptAnswer::Custom;
    goOn.customIndex = 1;
    prompt.expect("There are currently nodes being monitored.", cancel);
    prompt.expect("There are currently nodes being monitored.", goOn);

    frame->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame && frame->isVisible());
    EXPECT_EQ(base->m_state, BASESTATION_STATE_MONITORING);

    frame->close();
    ASSERT_TRUE(pumpUntil([&] { return frame.isNull(); }));
    EXPECT_EQ(prompt.pending(), 0u);
    // The nodes go on sampling; the base station left monitor mode and dropped its listener.
    EXPECT_NE(base->m_state, BASESTATION_STATE_MONITORING);
    for (const auto& n : simNodes)
        EXPECT_TRUE(n->sampling());
}
} // namespace

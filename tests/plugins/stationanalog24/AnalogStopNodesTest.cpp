// "Stop All Nodes" on the analog base station: Exit Monitoring - Stop Nodes hands the dialog the base station's
// low-duty-cycle nodes, and the dialog's broadcasts through the real node plug-in and the simulated analog base
// station stop sleeping nodes that hear only a later, longer broadcast.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "AnalogDispatch.h"
#include "AnalogFixture.h"
#include "SimNode.h"
#include "StationCommandIds.h"
#include "StationDispatch.h"
#include "maintenance/CStopLDCNodes.h"
#include "model/CNode.h"

using namespace std::chrono_literals;
using namespace halvane::test;
using namespace halvane;
namespace analog = halvane::analog;

namespace
{
// Keeps the two halves of a node in step: simNodes holds the simulated radios that hear the
// broadcasts, base holds the CNode models the dialog works on, and both use the node's address as
// key.
class AnalogStopNodes : public AnalogFixture
{
  protected:
    void SetUp() override
    {
        AnalogFixture::SetUp();
        loadNodePlugin();
        startSim(analogDescription());
        base = makeAnalogBase();
        base->m_eepromProtocol = BASESTATION_EEPROM_PROTOCOL_LEGACY;
    }
    void TearDown() override
    {
        // The hook and the second length are set through static calls and outlive the fixture. A
        // hook left behind would still refer to the locals of a finished test, and a shortened
        // second would change the timing of the next dialog.
        halvane::station::SetStopNodesDialog({});
        CStopLDCNodes::SetSecondLength(1000ms);
        base.reset();
        AnalogFixture::TearDown();
    }
    // Builds the simulated node and its model under one address, so that a stop sent for the model
    // reaches the radio. wakeEvery is how often the simulated node listens: a broadcast shorter
    // than that can pass unheard. The simulated half stays in simNodes for the checks after the
    // stop.
    CNode* samplingNode(std::uint16_t address, std::chrono::milliseconds wakeEvery)
    {
        auto simNode = sim::SimNode::addTo(*sim, address, 3);
        simNode->setWakeEvery(wakeEvery);
        simNode->setSampling(true);
        simNodes[address] = simNode;
        auto* node = new CNode(address, base.get(), base.get(), kNoTreeItem);
        node->BindPlugin(kCategoryNode, kDefaultNodePlugin, &registry);
        node->SetLowDutyCycle(true);
        base->AddNode(node);
        return node;
    }
    // Counts frames by their shape: AA FE at the start and FF FF in bytes 3 and 4, with byte 2
    // ignored. The size test comes first, so a short frame is not read past its end. A frame with
    // 00 03 in bytes 3 and 4 is not counted.
    int stopBroadcasts()
    {
        int frames = 0;
        for (const auto& e : sim->transcript())
            if (e.direction == sim::Direction::ToBase && e.bytes.size() >= 8 && e.bytes[0] == 0xAA &&
                e.bytes[1] == 0xFE && e.bytes[3] == 0xFF && e.bytes[4] == 0xFF)
                ++frames;
        return frames;
    }

    std::map<std::uint16_t, std::shared_ptr<sim::SimNode>> simNodes;
    std::unique_ptr<CBasestation> base;
};
} // namespace

TEST_F(AnalogStopNodes, ExitMonitoringHandsOverTheLowDutyCycleNodes)
{
    CNode* sampling = samplingNode(3, 100ms);
    // Not marked low duty cycle, so it must be absent from the map handed over below.
    auto* idle = new CNode(4, base.get(), base.get(), kNoTreeItem);
    base->AddNode(idle);
    base->m_state = BASESTATION_STATE_MONITORING;
    base->m_monitoringStarted = true;
    std::map<std::uint16_t, CNode*> handed;
    halvane::station::SetStopNodesDialog(
        [&](CBasestation* b, const std::map<std::uint16_t, CNode*>& nodes)
        {
            EXPECT_EQ(b, base.get());
            EXPECT_EQ(b->m_state, BASESTATION_STATE_AVAILABLE);
            // Copied, because nodes is a reference that is only known to be good during the call.
            handed = nodes;
        });
    EXPECT_EQ(analog::RunCommand(base.get(), ID_BASE_EXIT_MONITOR_STOP, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(handed, (std::map<std::uint16_t, CNode*>{{3, sampling}}));
    EXPECT_FALSE(base->m_monitoringStarted);
}

// Command 23022 shows the analog form of the dialog over the nodes handed to it: its own heading and list label.
TEST_F(AnalogStopNodes, TheDialogTheCommandShowsHasTheAnalogTexts)
{
    const std::map<std::uint16_t, CNode*> nodes{{3, samplingNode(3, 10s)}, {7, samplingNode(7, 10s)}};
    QString heading, label;
    QStringList listed;
    QTimer look;
    // The command shows the dialog and returns only after it is closed, so its texts have to be
    // read from a timer that fires in the dialog's own event loop.
    QObject::connect(&look, &QTimer::timeout,
                     [&]
                     {
                         for (QWidget* top : QApplication::topLevelWidgets())
                             if (auto* dialog = dynamic_cast<CStopLDCNodes*>(top); dialog && dialog->isVisible())
                             {
                                 heading = dialog->m_heading->text();
                                 label = dialog->m_listLabel->text();
                                 for (int row = 0; row < dialog->m_list->count(); ++row)
                                     listed << dialog->m_list->item(row)->text();
                                 // Stopped before the dialog is rejected, so a second tick cannot
                                 // append the same rows to listed again.
                                 look.stop();
                                 dialog->reject();
                             }
                     });
    look.start(20);
    EXPECT_EQ(analog::RunCommand(base.get(), ID_BASE_STOP_NODES, 0, 0, 0,
                                 const_cast<std::map<std::uint16_t, CNode*>*>(&nodes)),
              0);
    EXPECT_EQ(heading.toStdString(),
              "Attempting to stop all nodes.  Once all the nodes have stopped this window will close.");
    EXPECT_EQ(label.toStdString(), "LDC Nodes:");
    EXPECT_EQ(listed, (QStringList{"Node 3", "Node 7"}));
}

TEST_F(AnalogStopNodes, NodesThatHearOnlyALaterBroadcastAreStoppedThenTheDialogCloses)
{
    // Shortens the dialog's second from 1000 ms to 150 ms, which brings the longer broadcasts on
    // sooner.
    CStopLDCNodes::SetSecondLength(150ms);
    CNode* early = samplingNode(3, 40ms);
    CNode* late = samplingNode(7, 500ms); // sleeps through the first, short broadcasts
    CStopLDCNodes dialog(base.get(), {{3, early}, {7, late}});
    ASSERT_TRUE(dialog.Initialize());
    bool finished = false;
    QObject::connect(&dialog, &QDialog::finished, [&] { finished = true; });
    // The dialog works through this thread's events, so the loop has to pump them; the deadline
    // turns a dialog that does not finish into a failure instead of a hang.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!finished && std::chrono::steady_clock::now() < end)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(finished) << dialog.m_status->text().toStdString();
    EXPECT_EQ(dialog.Stopped(), 2);
    EXPECT_EQ(dialog.m_status->text(), "All nodes stopped.");
    // A lower bound only, as the number of broadcasts depends on when the late node's 500 ms
    // wake-up falls.
    EXPECT_GE(stopBroadcasts(), 2) << "the late node needed a later broadcast";
    EXPECT_FALSE(early->m_lowDutyCycle);
    EXPECT_FALSE(late->m_lowDutyCycle);
    EXPECT_FALSE(simNodes[3]->sampling());
    EXPECT_FALSE(simNodes[7]->sampling());
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the worker closed the port";
}

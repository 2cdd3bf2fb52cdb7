// "Stop All Nodes" end to end: the dialog's worker broadcasts Stop Node through the real node plug-in, the serial
// transport and a pseudo-terminal to simulated nodes that sample in low duty cycle, and probes each node until it
// answers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "ScriptedProgress.h"
#include "SimNode.h"
#include "StationCommandIds.h"
#include "StationFixture.h"
#include "maintenance/CStopLDCNodes.h"
#include "model/CNode.h"
#include "model/Pause.h"

using namespace std::chrono_literals;

namespace halvane::test
{
namespace
{
// What the PC sent, as the base station's command stream: the simulator records each read, and a loaded simulator
// may read several writes in one, so the stream is cut into commands again. Each command keeps the time of the read
// that held its first byte.
struct Sent
{
    sim::Bytes bytes;
    sim::Clock::time_point at;
};

std::vector<Sent> sentCommands(const sim::Simulator& s)
{
    sim::Bytes stream;
    std::vector<sim::Clock::time_point> when;
    for (const auto& e : s.transcript())
        if (e.direction == sim::Direction::ToBase)
        {
            stream.insert(stream.end(), e.bytes.begin(), e.bytes.end());
            when.insert(when.end(), e.bytes.size(), e.start);
        }
    std::vector<Sent> out;
    for (std::size_t i = 0; i < stream.size();)
    {
        std::size_t n = 1; // the byte that ends a broadcast, or anything unknown
        if (stream[i] == 0xAA && i + 5 < stream.size())
            n = 6 + stream[i + 5] + 2; // start, flags, type, address, length, payload, checksum
        else if (stream[i] == 0x02)
            n = 3; // the short ping
        n = std::min(n, stream.size() - i);
        out.push_back({sim::Bytes(stream.begin() + i, stream.begin() + i + n), when[i]});
        i += n;
    }
    return out;
}

// Stop frames the base station relayed to an address, and the times from each to the PC's next byte.
struct Broadcasts
{
    std::vector<std::chrono::milliseconds> lengths;
    int frames = 0;
};

bool isStopFrame(const sim::Bytes& b, std::uint16_t address)
{
    return b.size() >= 8 && b[0] == 0xAA && b[1] == 0xFE && b[3] == (address >> 8) && b[4] == (address & 0xFF) &&
           b[6] == 0x00 && b[7] == 0x90;
}

Broadcasts broadcastsOf(const sim::Simulator& s, std::uint16_t address)
{
    Broadcasts out;
    const auto sent = sentCommands(s);
    for (std::size_t i = 0; i < sent.size(); ++i)
        if (isStopFrame(sent[i].bytes, address))
        {
            ++out.frames;
            if (i + 1 < sent.size())
                out.lengths.push_back(
                    std::chrono::duration_cast<std::chrono::milliseconds>(sent[i + 1].at - sent[i].at));
        }
    return out;
}

// Addresses the short ping probed, in order.
std::vector<std::uint16_t> probes(const sim::Simulator& s)
{
    std::vector<std::uint16_t> out;
    for (const Sent& c : sentCommands(s))
        if (c.bytes.size() == 3 && c.bytes[0] == 0x02)
            out.push_back(static_cast<std::uint16_t>(c.bytes[1] << 8 | c.bytes[2]));
    return out;
}
} // namespace

class StopNodesTest : public StationFixture
{
  protected:
    void SetUp() override
    {
        StationFixture::SetUp();
        const auto plugins = std::filesystem::path(std::getenv("HALVANE_BIN_DIR")) / "plugins";
        const auto loaded = LoadPluginFileWithResult(&registry, &host, (plugins / "pellum_24.so").string());
        ASSERT_EQ(loaded.outcome, PluginLoadOutcome::Stored) << loaded.reason;
    }
    void TearDown() override
    {
        CStopLDCNodes::SetSecondLength(1000ms);
        StationFixture::TearDown();
    }

    // A node of the base station that samples in low duty cycle, in the tree's map and in the simulator.
    CNode* samplingNode(CBasestation& base, std::uint16_t address, std::chrono::milliseconds wakeEvery = 0ms)
    {
        auto simNode = sim::SimNode::addTo(*sim, address, 3);
        simNode->setWakeEvery(wakeEvery);
        simNode->setSampling(true);
        simNodes[address] = simNode;
        auto* node = new CNode(address, &base, &base, kNoTreeItem);
        node->BindPlugin(kCategoryNode, kDefaultNodePlugin, &registry);
        node->SetLowDutyCycle(true);
        node->m_samplingStarted = true;
        node->m_sweepTimeValid = true;
        base.AddNode(node);
        return node;
    }

    // Runs the event loop until the dialog closed, collecting every status text it showed.
    bool runUntilClosed(CStopLDCNodes& dialog, std::chrono::milliseconds limit,
                        std::function<bool()> stopWhen = nullptr)
    {
        bool finished = false;
        QObject::connect(&dialog, &QDialog::finished, [&] { finished = true; });
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!finished && std::chrono::steady_clock::now() < end)
        {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            statusTexts.insert(dialog.m_status->text().toStdString());
            if (stopWhen && stopWhen())
            {
                dialog.reject();
                stopWhen = nullptr;
            }
        }
        return finished;
    }

    std::map<std::uint16_t, std::shared_ptr<sim::SimNode>> simNodes;
    std::set<std::string> statusTexts;
};

TEST_F(StopNodesTest, TwoSamplingNodesStopOnTheFirstBroadcastAndTheDialogCloses)
{
    CStopLDCNodes::SetSecondLength(200ms);
    startSim();
    auto base = makeBase();
    CNode* a = samplingNode(*base, 3);
    CNode* b = samplingNode(*base, 7);
    // A node of another base station that a selection may carry along: no broadcast here reaches it.
    auto otherBase = makeBase();
    CNode foreign(5, otherBase.get(), otherBase.get(), kNoTreeItem);
    foreign.SetLowDutyCycle(true);

    CStopLDCNodes dialog(base.get(), {{3, a}, {5, &foreign}, {7, b}});
    ASSERT_TRUE(dialog.Initialize());
    EXPECT_EQ(dialog.m_heading->text(), "Broadcasting the Stop Node command to all nodes on Frequency 15.");
    ASSERT_EQ(dialog.m_list->count(), 2);
    EXPECT_EQ(dialog.m_list->item(0)->text(), "Node 3");
    EXPECT_EQ(dialog.m_list->item(1)->text(), "Node 7");
    EXPECT_EQ(dialog.m_remaining->text(), "2");

    ASSERT_TRUE(runUntilClosed(dialog, 15s));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.Stopped(), 2);
    EXPECT_EQ(dialog.m_stoppedText->text(), "2");
    EXPECT_EQ(dialog.m_remaining->text(), "0");
    EXPECT_EQ(dialog.m_list->count(), 0);
    EXPECT_EQ(dialog.m_status->text(), "All nodes stopped.");
    EXPECT_EQ(dialog.m_progress->value(), dialog.m_progress->maximum());
    EXPECT_FALSE(dialog.m_cancel->isEnabled());
    EXPECT_TRUE(statusTexts.count("Broadcasting Stop Node for 1 seconds.\n"));

    for (CNode* n : {a, b})
    {
        EXPECT_FALSE(n->m_lowDutyCycle);
        EXPECT_FALSE(n->m_samplingStarted);
        EXPECT_FALSE(n->m_syncSampling);
        EXPECT_FALSE(n->m_sweepTimeValid);
    }
    EXPECT_TRUE(foreign.m_lowDutyCycle);
    EXPECT_FALSE(simNodes[3]->sampling());
    EXPECT_FALSE(simNodes[7]->sampling());
    EXPECT_EQ(broadcastsOf(*sim, 0xFFFF).frames, 1);
    EXPECT_EQ(probes(*sim), (std::vector<std::uint16_t>{3, 7}));
}

TEST_F(StopNodesTest, SleepingNodesNeedLongerBroadcastsAndANodeThatNeverStopsKeepsItsMarksOnCancel)
{
    // Fifty-millisecond seconds: the eleven periods up to the second 30 take about seven seconds.
    constexpr auto kSecond = 50ms;
    CStopLDCNodes::SetSecondLength(kSecond);
    startSim();
    auto base = makeBase();
    // It wakes every 170 ms: only a broadcast of four "seconds" (200 ms) or more is sure to find it awake.
    CNode* sleeper = samplingNode(*base, 3, 170ms);
    CNode* mute = new CNode(9, base.get(), base.get(), kNoTreeItem); // no such node answers
    mute->SetLowDutyCycle(true);
    base->AddNode(mute);

    CStopLDCNodes dialog(base.get(), {{3, sleeper}, {9, mute}});
    ASSERT_TRUE(dialog.Initialize());
    const bool closed = runUntilClosed(dialog, 30s, [&] { return broadcastsOf(*sim, 0xFFFF).lengths.size() >= 11; });
    ASSERT_TRUE(closed);

    EXPECT_FALSE(sleeper->m_lowDutyCycle);
    EXPECT_FALSE(simNodes[3]->sampling());
    EXPECT_TRUE(mute->m_lowDutyCycle) << "a node that never answered keeps its mark";
    EXPECT_EQ(dialog.Stopped(), 1);
    EXPECT_EQ(dialog.Remaining(), 1u);
    EXPECT_EQ(dialog.m_list->count(), 1);
    EXPECT_EQ(dialog.m_list->item(0)->text(), "Node 9");

    // Each broadcast lasted its period: 1, 2, 3, 4, 5, 10, 15, 20, 25, 30, then 30 again, as the window announced.
    // The simulator notes when it read the bytes, and a loaded machine reads either end of a broadcast late (by
    // 70 ms and more at a load of 20), so a single broadcast is bounded only coarsely; their sum closely.
    const int periods[] = {1, 2, 3, 4, 5, 10, 15, 20, 25, 30, 30};
    const Broadcasts seen = broadcastsOf(*sim, 0xFFFF);
    ASSERT_GE(seen.lengths.size(), 11u);
    std::chrono::milliseconds total{0}, expected{0};
    for (std::size_t i = 0; i < 11; ++i)
    {
        total += seen.lengths[i];
        expected += periods[i] * kSecond;
        EXPECT_LT(seen.lengths[i], periods[i] * kSecond + 1000ms) << "broadcast " << i;
    }
    EXPECT_GE(total, expected - 11 * 100ms);
    EXPECT_LT(total, expected + 11 * 400ms);
    for (int p : {1, 2, 3, 4, 5, 10, 15, 20, 25, 30})
        EXPECT_TRUE(std::any_of(statusTexts.begin(), statusTexts.end(),
                                [&](const std::string& t) {
                                    return t.rfind("Broadcasting Stop Node for " + std::to_string(p) + " seconds.",
                                                   0) == 0;
                                }))
            << "period " << p;
    // The sleeper was probed until it answered, the mute node after every broadcast.
    const auto probed = probes(*sim);
    EXPECT_EQ(std::count(probed.begin(), probed.end(), 9), static_cast<long>(seen.frames));
    EXPECT_LT(std::count(probed.begin(), probed.end(), 3), static_cast<long>(seen.frames));

    // The countdown shows from periods above 3 only.
    bool countdown = false;
    for (const std::string& t : statusTexts)
    {
        for (int p : {1, 2, 3})
            if (t.rfind("Broadcasting Stop Node for " + std::to_string(p) + " seconds.", 0) == 0)
            {
                EXPECT_EQ(t, "Broadcasting Stop Node for " + std::to_string(p) + " seconds.\n");
            }
        if (t.rfind("Broadcasting Stop Node for 10 seconds.\nSeconds Remaining: ", 0) == 0)
            countdown = true;
    }
    EXPECT_TRUE(countdown);
    EXPECT_TRUE(statusTexts.count("Determining status of remaining nodes."));

    // The worker has ended with the dialog: nothing more goes to the base station.
    const auto bytes = sim->counters().bytesIn;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(sim->counters().bytesIn, bytes);
    if (HasFailure())
    {
        const auto sent = sentCommands(*sim);
        std::string text;
        for (const Sent& c : sent)
        {
            text += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(c.at - sent.front().at).count()) + " ms:";
            for (auto b : c.bytes)
                text += " " + std::to_string(b);
            text += "\n";
        }
        ADD_FAILURE() << "what the PC sent:\n" << text;
    }
}

TEST_F(StopNodesTest, ANodeThatGoesOnSamplingIsNotTakenForStoppedByItsOwnData)
{
    CStopLDCNodes::SetSecondLength(50ms);
    startSim();
    auto base = makeBase();
    CNode* stops = samplingNode(*base, 3);
    // A node that no stop reaches: its sampled data keeps coming, and each packet holds the probe's answer byte.
    sim::SampledStream sweeps;
    auto sampler = std::make_shared<sim::SamplingNode>(9, sweeps, 20.0);
    sim->addNode(sampler);
    sampler->start();
    CNode* goesOn = new CNode(9, base.get(), base.get(), kNoTreeItem);
    goesOn->SetLowDutyCycle(true);
    base->AddNode(goesOn);

    CStopLDCNodes dialog(base.get(), {{3, stops}, {9, goesOn}});
    ASSERT_TRUE(dialog.Initialize());
    ASSERT_TRUE(runUntilClosed(dialog, 30s, [&] { return broadcastsOf(*sim, 0xFFFF).lengths.size() >= 4; }));
    sampler->stop();
    EXPECT_FALSE(stops->m_lowDutyCycle);
    EXPECT_TRUE(goesOn->m_lowDutyCycle) << "a node still sampling keeps its mark";
    EXPECT_EQ(dialog.Stopped(), 1);
    EXPECT_EQ(dialog.Remaining(), 1u);
    const auto probed = probes(*sim);
    EXPECT_GE(std::count(probed.begin(), probed.end(), 9), 4) << "probed after every broadcast";
}

// The window's outcome stays in the log once it is closed: all stopped, or how many of how many when it was
// cancelled with a node that never answered.
TEST_F(StopNodesTest, TheLogKeepsHowTheWindowEnded)
{
    CStopLDCNodes::SetSecondLength(50ms);
    struct Case
    {
        const char* name;
        bool mute;
        const char* line;
        int kind;
    };
    const Case cases[] = {
        {"every node stops", false, "All nodes stopped.", LOG_KIND_SUCCESS},
        {"cancelled", true, "Stop Nodes cancelled: 1 of 2 nodes stopped.", LOG_KIND_ERROR},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        startSim();
        auto base = makeBase();
        CNode* stops = samplingNode(*base, 3);
        CNode* other = nullptr;
        if (c.mute)
        {
            other = new CNode(9, base.get(), base.get(), kNoTreeItem); // no such node answers
            other->SetLowDutyCycle(true);
            base->AddNode(other);
        }
        else
            other = samplingNode(*base, 7);
        LogCollector::instance().clear();
        // The user cancels once the window counted node 3 stopped; a window left open past the deadline is closed all the same.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        QTimer user;
        QObject::connect(&user, &QTimer::timeout,
                         [&]
                         {
                             for (QWidget* w : QApplication::topLevelWidgets())
                                 if (auto* d = dynamic_cast<CStopLDCNodes*>(w); d && d->isVisible())
                                     if ((c.mute && d->Stopped() == 1) ||
                                         std::chrono::steady_clock::now() > deadline)
                                         d->reject();
                         });
        user.start(20);
        EXPECT_EQ(halvane::station::RunStopNodes(base.get(), {{3, stops}, {other->m_address, other}}, nullptr), 0);
        user.stop();
        EXPECT_FALSE(simNodes[3]->sampling());
        std::vector<std::pair<std::string, int>> outcomes;
        for (const auto& line : LogCollector::instance().lines())
            if (line.text == "All nodes stopped." || line.text.rfind("Stop Nodes cancelled", 0) == 0)
                outcomes.emplace_back(line.text, line.kind);
        EXPECT_EQ(outcomes, (std::vector<std::pair<std::string, int>>{{c.line, c.kind}}))
            << LogCollector::instance().text();
        simNodes.clear();
    }
}

TEST_F(StopNodesTest, OneNodeOrNoneShowsNoDialog)
{
    ScopedScriptedProgress progress;
    // The node plug-in's pauses between its pings need not be real here.
    auto pause = SetModelPauseHook([](std::chrono::milliseconds) {});
    startSim();
    auto base = makeBase();
    base->m_readTimeout = 50;
    CNode* node = samplingNode(*base, 3);
    auto otherBase = makeBase();
    CNode foreign(5, otherBase.get(), otherBase.get(), kNoTreeItem);

    // Nothing of this base station: nothing is sent.
    std::map<std::uint16_t, CNode*> none{{5, &foreign}};
    EXPECT_EQ(base->RunCommand(ID_BASE_STOP_NODES, 0, 0, 0, &none), 0);
    EXPECT_TRUE(sim->receivedBytes().empty());

    // One node: the node plug-in's own Stop Node, to that node alone.
    std::map<std::uint16_t, CNode*> one{{3, node}, {5, &foreign}};
    EXPECT_EQ(base->RunCommand(ID_BASE_STOP_NODES, 0, 0, 0, &one), 0);
    EXPECT_GE(broadcastsOf(*sim, 3).frames, 1);
    EXPECT_EQ(broadcastsOf(*sim, 0xFFFF).frames, 0);
    EXPECT_FALSE(simNodes[3]->sampling());
    EXPECT_FALSE(node->m_sweepTimeValid);
    EXPECT_FALSE(node->m_lowDutyCycle);
    SetModelPauseHook(pause);
}

TEST_F(StopNodesTest, WithoutTheNodePluginOneNodeLeavesTheDialogOpenWithoutAWorker)
{
    registry.FindCategory(kCategoryNode)->plugins.clear();
    startSim();
    auto base = makeBase();
    CNode* node = samplingNode(*base, 3);
    CStopLDCNodes dialog(base.get(), {{3, node}});
    ASSERT_TRUE(dialog.Initialize());
    dialog.m_cancel->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(sim->receivedBytes().empty());
    EXPECT_TRUE(node->m_lowDutyCycle);
}
} // namespace halvane::test

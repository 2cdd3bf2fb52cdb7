// The node commands as the program runs them: through the node plug-in's dispatcher, the USB base-station and
// serial plug-ins, a pseudo-terminal and the simulator, with nodes listening on different radio channels.
#include "NodeSimFixture.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "SimTranscript.h"
#include "WaitUntil.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"
#include "config/ConfigureCommand.h"
#include "tables/NodeModelTables.h"

using namespace pellumtest;
using halvane::PromptAnswer;
using halvane::test::ProgressScript;
using halvane::test::ScopedScriptedProgress;
using halvane::test::ScriptedPrompt;
using halvane::test::WaitUntil;

namespace
{
class NodeCommandsEndToEnd : public NodeSimFixture
{
  protected:
    void SetUp() override
    {
        NodeSimFixture::SetUp();
        const std::filesystem::path plugins = std::filesystem::path(std::getenv("HALVANE_BIN_DIR")) / "plugins";
        auto result = halvane::LoadPluginFileWithResult(&m_registry, &m_host, (plugins / "stationusb24.so").string());
        ASSERT_EQ(result.outcome, halvane::PluginLoadOutcome::Stored) << result.reason;
        m_prefs.m_resourceModule = &halvane::HostStringTable();
        m_host.prefs = &m_prefs;

        sim::BaseStationDescription d;
        d.channel = 15;
        d.baudRate = 921600;
        simulator = std::make_unique<sim::Simulator>(d);
        for (auto [address, channel] : {std::pair{2, 15}, std::pair{4, 18}, std::pair{7, 20}})
        {
            auto n = sim::SimNode::addTo(*simulator, static_cast<std::uint16_t>(address), 3);
            n->setChannel(channel);
            simNodes[address] = n;
        }
        simulator->start();
        base = std::make_unique<CBasestation>(static_cast<std::uint16_t>(simulator->comNumber()),
                                              BASESTATION_STATE_AVAILABLE, kNoTreeItem);
        ASSERT_TRUE(base->BindPlugin("Basestation", "MasterSlave 2.4 Ghz", &m_registry));
        ASSERT_TRUE(base->BindTransportPlugin("Communications", "Serial", &m_registry));
        base->m_baudRate = 921600;
        base->m_readTimeout = kReadTimeout;
        base->m_radioChannel = 15;
        // A loaded machine leaves the simulator's thread unscheduled for longer than a read time-out (the line's
        // transcript then shows two commands read at once, or none at all): the program's time-out ran out on a
        // request the base station had not heard. On a real line it hears each one as it is written.
        deliveredLine.emplace(base->m_comm, *simulator);
    }

    std::unique_ptr<CNode> nodeOn(std::uint16_t address, int channel)
    {
        auto n = makeNode(address);
        n->m_radioChannel = static_cast<std::uint16_t>(channel);
        return n;
    }

    static int run(CNode* n, int command, void* data = nullptr)
    {
        return n->RunCommand(nullptr, command, 0, 0, 0, data);
    }

    static std::string logText()
    {
        std::string all;
        for (const auto& l : LogCapture::instance().lines())
            all += l.text + "\n";
        return all;
    }

    CPreferences m_prefs;
    std::map<int, std::shared_ptr<sim::SimNode>> simNodes;
};

TEST_F(NodeCommandsEndToEnd, PingMovesTheBaseStationToTheNodesChannel)
{
    ScriptedPrompt prompt; // no question may come up
    auto n4 = nodeOn(4, 18);
    n4->m_state = NODE_STATE_OTHER_FREQUENCY;
    EXPECT_EQ(run(n4.get(), 23400), 0);
    EXPECT_EQ(simulator->channel(), 18);
    EXPECT_EQ(base->m_radioChannel, 18);
    EXPECT_EQ(n4->m_state, NODE_STATE_AVAILABLE);
    EXPECT_TRUE(n4->m_identified);
    EXPECT_EQ(n4->m_nodeRssi, -42);
    EXPECT_EQ(n4->m_rssi, -47);
    EXPECT_GT(simNodes[4]->counters().frames, 0u);

    // A node whose channel the base station is not on does not answer.
    auto n2 = nodeOn(2, 18);
    EXPECT_EQ(run(n2.get(), 23400), 0);
    EXPECT_EQ(n2->m_state, NODE_STATE_UNAVAILABLE);
    EXPECT_GT(simNodes[2]->counters().unheard, 0u);
    EXPECT_EQ(base->m_comm.m_handle, nullptr);

    // A base station whose port does not open: the log says why after the header.
    base->m_comPort = 254;
    LogCapture::instance().clear();
    EXPECT_EQ(run(n4.get(), 23400), 0);
    const auto lines = LogCapture::instance().lines();
    ASSERT_GE(lines.size(), 2u) << logText();
    EXPECT_EQ(lines[0].text, "------ Node Ping ------");
    EXPECT_EQ(lines.back().kind, 1) << logText();
    EXPECT_FALSE(lines.back().text.empty());
}

TEST_F(NodeCommandsEndToEnd, NodeOfUnknownChannelIsFoundByScanning)
{
    ScopedScriptedProgress windows;
    ScriptedPrompt prompt;
    prompt.expect("Node 7 was found on channel 20", PromptAnswer::Yes);
    auto n7 = nodeOn(7, 0);
    EXPECT_EQ(run(n7.get(), 32435), 0);
    EXPECT_EQ(n7->m_radioChannel, 20);
    EXPECT_TRUE(n7->m_infoCached);
    EXPECT_EQ(simulator->channel(), 20);
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
}

TEST_F(NodeCommandsEndToEnd, ChannelChangeMovesNodeAndBaseStation)
{
    ScriptedPrompt prompt;
    auto n2 = nodeOn(2, 15);
    EXPECT_EQ(run(n2.get(), 25389 + 22), 0);
    EXPECT_EQ(simNodes[2]->eepromWord(90), 22);
    EXPECT_EQ(simNodes[2]->channel(), 22);
    EXPECT_EQ(simNodes[2]->counters().powerCycles, 1u);
    EXPECT_EQ(n2->m_radioChannel, 22);
    EXPECT_EQ(n2->m_state, NODE_STATE_AVAILABLE);
    EXPECT_EQ(simulator->channel(), 22);
    EXPECT_TRUE(LogCapture::instance().contains("Node 2 is now on frequency 22"));

    // It answers there.
    n2->m_state = NODE_STATE_UNKNOWN;
    EXPECT_EQ(run(n2.get(), 23400), 0);
    EXPECT_EQ(n2->m_state, NODE_STATE_AVAILABLE);
    if (HasFailure())
        ADD_FAILURE() << halvane::test::transcriptText(*simulator, 120) << logText();
}

TEST_F(NodeCommandsEndToEnd, ScanFrequenciesEndsWithTheBaseStationOnAKnownChannel)
{
    struct Case
    {
        const char* name;
        std::function<void(sim::Faults&)> faults;
        int endsOn;        // the base station's channel afterwards
        const char* error; // the box's words, or none
    };
    const Case cases[] = {
        {"every channel taken", [](sim::Faults&) {}, 15, nullptr},
        // The echo of the change to 17 comes after the read gave up; it must not pass for the next one's.
        {"a change whose echo is late",
         [](sim::Faults& f) { f.delayNextReply(std::chrono::milliseconds(3 * kReadTimeout), sim::Match::write(90).writing(17)); },
         15, "did not change to 17 (2.435 Ghz).\nThe base station is back on 15 (2.425 Ghz)."},
        {"a change refused, and the way back too",
         [](sim::Faults& f)
         {
             f.refuseNext(sim::Match::write(90).writing(12));
             f.refuseNext(sim::Match::write(90).writing(15), sim::Faults::kAlways);
         },
         11, "did not change to 12 (2.410 Ghz).\nThe base station could not be put back on 15 (2.425 Ghz); it is on 11 "
             "(2.405 Ghz)."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScopedScriptedProgress windows;
        ScriptedPrompt prompt;
        if (c.error)
            prompt.expect(c.error, PromptAnswer::Ok);
        else
            prompt.expect("Nodes were found on the following frequencies:\n15 (2.425 Ghz), 18 (2.440 Ghz), 20 (2.450 Ghz)",
                          PromptAnswer::Ok);
        ASSERT_EQ(simulator->channel(), 15);
        ASSERT_EQ(base->m_radioChannel, 15);
        c.faults(simulator->faults());
        base->RunCommand(23009, 0, 0, 0, nullptr);
        EXPECT_EQ(prompt.pending(), 0u);
        EXPECT_EQ(base->m_radioChannel, c.endsOn);
        EXPECT_TRUE(simulator->waitUntil([&] { return simulator->channel() == c.endsOn; }, 2000ms))
            << simulator->channel() << "\n"
            << halvane::test::transcriptText(*simulator, 40) << logText();
        EXPECT_EQ(base->m_comm.m_handle, nullptr);
        EXPECT_EQ(base->FindNode(0xFFFF), nullptr);
        simulator->faults().clear();
    }
}

TEST_F(NodeCommandsEndToEnd, SamplingNodeIsStoppedByItsStopAnswer)
{
    ScopedScriptedProgress windows;
    auto n4 = nodeOn(4, 18);
    n4->m_lowDutyCycle = true;
    simNodes[4]->setSampling(true);
    EXPECT_EQ(run(n4.get(), 32454), 0);
    EXPECT_EQ(simNodes[4]->counters().stops, 1u);
    EXPECT_FALSE(simNodes[4]->sampling());
    EXPECT_FALSE(n4->m_lowDutyCycle);
    ASSERT_EQ(windows.windows().size(), 1u);
    EXPECT_EQ(windows.windows()[0]->options.title, "Stopping Node 4");
    EXPECT_EQ(windows.windows()[0]->texts.back(), "Successfully stopped the node.");
    EXPECT_TRUE(LogCapture::instance().contains("------ Stop Node ------"));
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
}

TEST_F(NodeCommandsEndToEnd, SleepingNodeIsWokenByTheWake)
{
    // A wake that never returns is cancelled long before its own limit, so it fails here instead of hanging.
    ScopedScriptedProgress windows(ProgressScript{200, "", -1});
    auto n2 = nodeOn(2, 15);
    run(n2.get(), 32403);
    ASSERT_TRUE(WaitUntil([&] { return simNodes[2]->asleep(); }));
    EXPECT_EQ(run(n2.get(), 32404), 0);
    EXPECT_FALSE(simNodes[2]->asleep());
    EXPECT_EQ(simNodes[2]->counters().wakes, 1u);
    ASSERT_EQ(windows.windows().size(), 1u);
    EXPECT_EQ(windows.windows()[0]->options.title, "Waking Node 2");
    EXPECT_EQ(windows.windows()[0]->texts.back(), "Successfully woke the node.");
    EXPECT_EQ(base->m_comm.m_handle, nullptr);

    // It answers again.
    n2->m_state = NODE_STATE_UNKNOWN;
    run(n2.get(), 23400);
    EXPECT_EQ(n2->m_state, NODE_STATE_AVAILABLE);
}

TEST_F(NodeCommandsEndToEnd, BroadcastStopRunsUntilCancelled)
{
    struct Case
    {
        const char* name;
        std::chrono::milliseconds answerDelay;
        int cancelAfterPumps;
    };
    // Late: cancelled right after a stop went out, whose answer comes after the cancel, inside one answer window.
    const Case cases[] = {{"answers at once, cancelled in a later round", std::chrono::milliseconds(0), 25},
                          {"answers late, cancelled after its stop", std::chrono::milliseconds(60), 2}};
    auto all = nodeOn(0xFFFF, 15);
    auto n2 = nodeOn(2, 15);
    ASSERT_TRUE(base->AddNode(n2.get()));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScopedScriptedProgress windows(ProgressScript{c.cancelAfterPumps, "", -1});
        n2->m_lowDutyCycle = true;
        simNodes[2]->setSampling(true);
        simNodes[2]->setStopAnswerDelay(c.answerDelay);
        const auto stopsBefore = simNodes[2]->counters().stops;
        simulator->clearTranscript();
        DeliveredWrites line(base->m_comm, *simulator);
        EXPECT_EQ(run(all.get(), 33073), 825);
        EXPECT_EQ(line.undelivered(), 0u);
        EXPECT_GE(simNodes[2]->counters().stops, stopsBefore + 1);
        EXPECT_EQ(simNodes[4]->counters().stops, 0u); // on another channel
        ASSERT_EQ(windows.windows().size(), 1u);
        const auto& texts = windows.windows()[0]->texts;
        EXPECT_NE(std::find(texts.begin(), texts.end(), "Stop node cancelled."), texts.end());
        EXPECT_EQ(texts.back(), "Pinging all listed nodes.");
        // The last stop answer was on the line before the program sent its next command (the ping): it was
        // never taken for that command's reply.
        const auto answerOnLine = [](const sim::TranscriptEntry& e)
        { return e.direction == sim::Direction::FromBase && e.bytes == sim::Bytes{0x90}; };
        std::vector<sim::TranscriptEntry> transcript;
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                transcript = simulator->transcript();
                return std::any_of(transcript.begin(), transcript.end(), answerOnLine);
            }))
            << "the node never answered the stop";
        const auto lastAnswer = std::find_if(transcript.rbegin(), transcript.rend(), answerOnLine)->end;
        bool commandAfter = false;
        for (const auto& e : transcript)
            if (e.direction == sim::Direction::ToBase && e.start >= lastAnswer && e.bytes != sim::Bytes{0x01})
                commandAfter = true;
        const std::string lineText = halvane::test::transcriptText(*simulator, transcript.size());
        EXPECT_TRUE(commandAfter) << "the ping went out before the stop's late answer:\n" << lineText;
        // The listed sampling node was pinged afterwards and is no longer shown sampling.
        EXPECT_FALSE(n2->m_lowDutyCycle) << lineText << [&]
        {
            std::string all;
            for (const auto& l : LogCapture::instance().lines())
                all += l.text + "\n";
            return all;
        }();
    }
    base->RemoveNode(n2.get());
}

TEST_F(NodeCommandsEndToEnd, BroadcastTriggerDoesNotWaitForAnAnswer)
{
    ScopedScriptedProgress windows;
    auto all = nodeOn(0xFFFF, 15);
    simNodes[2]->dropNextReplies(1);
    EXPECT_EQ(run(all.get(), 32405), 0);
    EXPECT_EQ(simNodes[2]->triggerIds(), std::vector<std::uint8_t>{1});
    EXPECT_TRUE(simNodes[4]->triggerIds().empty());
    EXPECT_TRUE(windows.windows().empty());
    EXPECT_TRUE(LogCapture::instance().contains("Sending trigger command with ID 1"));
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
    if (HasFailure())
        ADD_FAILURE() << halvane::test::transcriptText(*simulator, 60) << logText();
}
} // namespace

// Configure reads the node's model first: a model with no configuration and a model the tables do not know each end
// in their box, with no window opened; a node that does not answer is marked unavailable.
TEST_F(NodeCommandsEndToEnd, ConfigureSaysWhyANodeCannotBeConfigured)
{
    struct Case
    {
        const char* what;
        std::uint16_t legacyNumber;
        std::uint16_t family; // 0xFFFF: none, the legacy number decides
        bool silent;
        const char* text;
        const char* title; // null: the program's own
    } cases[] = {
        {"model 51", GetLegacyModelNumber(51), 0xFFFF, false, "This node cannot be configured.", nullptr},
        {"model 60", 0xFFFF, 6360, false, "This node cannot be configured.", nullptr},
        {"a model the tables do not know", 7777, 0xFFFF, false,
         "Unable to determine the node type.  This node cannot be configured.", "Unknown Node Type"},
        {"no answer", 2101, 0xFFFF, true, "Unable to communicate with the node.", "Communication Error"},
    };
    // A window that opens is counted, not shown.
    static int windows = 0;
    windows = 0;
    const pellum::DialogRunner previous = pellum::SetNodeConfigurationRunner([](CNode*, QWidget*) { return ++windows; });
    const pellum::DialogRunner previousModel =
        pellum::SetModelConfigurationRunner([](CNode*, QWidget*) { return ++windows; });
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        windows = 0;
        const auto& sn = simNodes[2];
        sn->setEepromWord(46, c.family);
        sn->setEepromWord(48, c.family == 0xFFFF ? 0xFFFF : 0);
        sn->setEepromWord(112, c.legacyNumber);
        sn->setSilent(c.silent);
        auto n = nodeOn(2, 15);
        n->m_state = NODE_STATE_AVAILABLE;
        ScriptedPrompt prompt;
        prompt.expect(c.text, PromptAnswer::Ok);
        int result = 99;
        EXPECT_EQ(run(n.get(), 23235, &result), -3);
        EXPECT_EQ(prompt.pending(), 0u);
        ASSERT_EQ(prompt.asked().size(), 1u);
        EXPECT_EQ(prompt.asked()[0].text, c.text);
        if (c.title)
        {
            EXPECT_EQ(prompt.asked()[0].title, c.title);
        }
        EXPECT_EQ(result, 99) << "no window, no result";
        EXPECT_EQ(windows, 0);
        if (!c.silent)
        {
            EXPECT_EQ(n->m_modelType, c.legacyNumber == 7777 ? 0 : c.family == 6360 ? 60 : 51);
        }
        EXPECT_EQ(n->m_state, c.silent ? NODE_STATE_UNAVAILABLE : NODE_STATE_AVAILABLE);
        sn->setSilent(false);
    }
    pellum::SetModelConfigurationRunner(previousModel);
    pellum::SetNodeConfigurationRunner(previous);
}

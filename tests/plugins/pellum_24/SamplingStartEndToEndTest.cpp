// Low-duty-cycle starts through the real node, USB base-station and serial plug-ins against the simulator: the view
// is told of the node and the base station, the node gets its start packet, and its sweeps come back through the
// base station's listener to the view.
#include <algorithm>

#include "NodeSimFixture.h"
#include "SimTranscript.h"
#include "model/CPXFormViewList.h"
#include "model/SSampleSweep.h"
#include "plugin/CommandIds.h"

using namespace pellumtest;
using namespace halvane::commands;

namespace
{
// The sampled-data view as the plug-ins see it: the events it gets and copies of the sweeps.
class RecordingView : public CPXFormView
{
  public:
    RecordingView() : CPXFormView(FORM_VIEW_SAMPLED_DATA) {}
    struct Sweep
    {
        std::uint16_t address;
        std::uint32_t tick;
        std::uint16_t mask;
        std::vector<std::int32_t> values;
        std::uint8_t rateCode = 0;
        std::uint32_t dataType = 0;
        std::vector<float> floats;
    };
    // A sweep is copied out field by field under the lock, so the test can read it later without
    // touching the plug-in's data. Any other code goes into the event list instead, which keeps
    // the exact event comparisons independent of how many sweeps have come in.
    int OnNodeEvent(int code, void* data) override
    {
        std::lock_guard lock(m_mutex);
        if (code == VIEW_EVENT_SWEEP)
        {
            const auto* s = static_cast<SSampleSweep*>(data);
            // The two empty braces are the value lists, filled by the loop below.
            Sweep copy{s->node->GetAddress(), s->tick, s->channelMask, {}, s->sampleRateCode, s->dataType, {}};
            // Both members of each value are kept, because which one is meaningful depends on the
            // sweep's data type: the memory test reads the floats for type 2 and the integers
            // otherwise.
            for (const SSweepValue& v : s->values)
            {
                copy.values.push_back(v.i);
                copy.floats.push_back(v.f);
            }
            m_sweeps.push_back(copy);
            return 0;
        }
        m_events.push_back(code);
        // Only 1002 can be refused; every other event is answered with 0.
        return code == 1002 ? m_prepareAnswer : 0;
    }
    std::vector<int> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Returns a copy made under the lock, so a caller can walk the list while further sweeps are
    // being added.
    std::vector<Sweep> sweeps()
    {
        std::lock_guard lock(m_mutex);
        return m_sweeps;
    }
    // Does not take the lock, so call it before the start command that will ask the view.
    void refusePrepare() { m_prepareAnswer = -1; }

  private:
    std::mutex m_mutex;
    std::vector<int> m_events;
    std::vector<Sweep> m_sweeps;
    int m_prepareAnswer = 0;
};

class SamplingStart : public NodeSimFixture
{
  protected:
    // The view is registered and the base station and node are made available on the same channel
    // before any test issues a start. The fixture's own setup has to run first, since it supplies
    // the objects changed here.
    void SetUp() override
    {
        NodeSimFixture::SetUp();
        loadStationPlugin();
        startWithStation();
        m_host.formViews = &m_views;
        m_views.Add(&view);
        base->m_radioChannel = 15;
        base->m_state = BASESTATION_STATE_AVAILABLE;
        prepare(*node);
        sim::SampledStream stream;
        // Bits 0 and 2 select channels 1 and 3, so each sweep of this node carries two values.
        stream.channelMask = 0x0005;
        simNode->setLowDutyCycle(stream, 50);
    }

    void TearDown() override
    {
        // The listener goes before the view it delivers to is taken off the list. The check covers
        // a setup that stopped before there was a base station.
        if (base)
            base->m_comm.RemoveListener(RULE_KEY_LOW_DUTY_CYCLE);
        // Released before the fixture's teardown, because this node was attached to the fixture's
        // base station.
        second.reset();
        m_views.Remove(&view);
        NodeSimFixture::TearDown();
    }

    // Puts a node on the base station's channel, 15, and attaches it. The base station is handed a
    // plain pointer; ownership stays with the test.
    void prepare(CNode& n)
    {
        n.m_radioChannel = 15;
        n.m_state = NODE_STATE_AVAILABLE;
        base->AddNode(&n);
    }

    // Counts the sweeps of one address only, so another node's traffic cannot satisfy the wait.
    // Each look takes a fresh copy of the list, and more sweeps than asked for also count as
    // success.
    bool waitForSweeps(std::uint16_t address, std::size_t count)
    {
        return simulator->waitUntil(
            [&]
            {
                const auto all = view.sweeps();
                return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), [&](const auto& s)
                                                              { return s.address == address; })) >= count;
            },
            5000ms);
    }

    CPXFormViewList m_views;
    RecordingView view;
    std::unique_ptr<CNode> second;
};

TEST_F(SamplingStart, ANodeStartedAloneSendsItsSweepsToTheView)
{
    ASSERT_EQ(node->RunCommand(nullptr, ID_LDC_START, 0, 0, 0, nullptr), 0);
    // Comparing the whole list proves that exactly one start was sent, and in the 0x38 form rather
    // than the synchronized 0x3A or 0x3B.
    EXPECT_EQ(simNode->samplingStarts(), std::vector<std::uint8_t>{0x38});
    EXPECT_EQ(view.events(), (std::vector<int>{1004, 1002}));
    EXPECT_EQ(base->m_state, BASESTATION_STATE_MONITORING);
    EXPECT_TRUE(base->m_monitoringStarted);
    // Sweeps arrive after the command has returned, so they have to be waited for. The wait also
    // guarantees that indexes 0 to 2 exist in the loop below.
    ASSERT_TRUE(waitForSweeps(kAddress, 3));
    const auto sweeps = view.sweeps();
    for (std::size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const auto& s = sweeps[i];
        EXPECT_EQ(s.mask, 0x0005);
        ASSERT_EQ(s.values.size(), 2u);
        // The simulated node's channels 1 and 3 carry sampleWord(tick, channel).
        EXPECT_EQ(s.values[0], sim::sampleWord(s.tick, 1));
        EXPECT_EQ(s.values[1], sim::sampleWord(s.tick, 3));
        if (i > 0)
        {
            // Consecutive ticks show that no sweep was lost or delivered twice.
            EXPECT_EQ(s.tick, sweeps[i - 1].tick + 1);
        }
    }
    EXPECT_TRUE(node->m_lowDutyCycle);
}

TEST_F(SamplingStart, ASecondNodeThroughTheSameBaseStationOnlyGetsItsStart)
{
    ASSERT_EQ(node->RunCommand(nullptr, ID_LDC_START, 0, 0, 0, nullptr), 0);
    auto simSecond = sim::SimNode::addTo(*simulator, 0x0200, 3);
    sim::SampledStream stream;
    stream.channelMask = 0x0001;
    simSecond->setLowDutyCycle(stream, 50);
    second = makeNode(0x0200);
    prepare(*second);
    // The log and transcript are gathered only if the assertion fails, since the streamed operands
    // are not evaluated otherwise.
    ASSERT_EQ(second->RunCommand(nullptr, ID_LDC_START, 0, 0, 0, nullptr), 0) << [&]
    {
        std::string all;
        for (const auto& l : LogCapture::instance().lines())
            all += l.text + "\n";
        return all;
    }() << halvane::test::transcriptText(*simulator);
    EXPECT_EQ(simSecond->samplingStarts(), std::vector<std::uint8_t>{0x38});
    // One monitor-mode hand-over, one prepare per node; one listener, so every sweep arrives once.
    EXPECT_EQ(view.events(), (std::vector<int>{1004, 1002, 1002}));
    ASSERT_TRUE(waitForSweeps(0x0200, 4));
    const auto sweeps = view.sweeps();
    std::vector<std::uint32_t> ticks;
    for (const auto& s : sweeps)
        if (s.address == 0x0200)
            ticks.push_back(s.tick);
    // Ticks are compared within the second node's sweeps only, as the first node's are mixed in
    // between. A second listener would repeat a tick and break the step of one.
    for (std::size_t i = 1; i < ticks.size(); ++i)
        EXPECT_EQ(ticks[i], ticks[i - 1] + 1);
}

// A node given no stream of its own samples from its EEPROM: the channels of word 12, the rate of word 72 and the
// packet format of word 76, until it is stopped.
TEST_F(SamplingStart, ANodeSamplesFromItsMemoryUntilStopped)
{
    struct Case
    {
        std::uint16_t mask;
        std::uint16_t rateCode;
        std::uint16_t format;
        std::vector<int> channels;
        // The data type expected in the sweep is not simply the format word: format 1 is reported
        // as type 3, format 2 as type 2.
        std::uint32_t dataType;
    };
    // Channels are the mask's bit positions plus one: 0x0006 has bits 1 and 2 set, giving channels
    // 2 and 3, and 0x0201 has bits 0 and 9, giving 1 and 10.
    const std::vector<Case> cases = {
        {0x0006, 108, 1, {2, 3}, 3},
        {0x0201, 109, 2, {1, 10}, 2},
    };
    // Each case uses a new address, so sweeps left in the view by the previous case are not
    // counted for this one.
    std::uint16_t address = 0x0300;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mask);
        auto simSecond = sim::SimNode::addTo(*simulator, address, 3);
        simSecond->setEepromWord(12, c.mask);
        simSecond->setEepromWord(72, c.rateCode);
        simSecond->setEepromWord(76, c.format);
        second = makeNode(address);
        prepare(*second);
        ASSERT_EQ(second->RunCommand(nullptr, ID_LDC_START, 0, 0, 0, nullptr), 0);
        ASSERT_TRUE(waitForSweeps(address, 3)) << halvane::test::transcriptText(*simulator);
        for (const auto& s : view.sweeps())
        {
            if (s.address != address)
                continue;
            EXPECT_EQ(s.mask, c.mask);
            EXPECT_EQ(s.rateCode, c.rateCode);
            EXPECT_EQ(s.dataType, c.dataType);
            ASSERT_EQ(s.values.size(), c.channels.size());
            for (std::size_t j = 0; j < c.channels.size(); ++j)
            {
                if (c.dataType == 2)
                    EXPECT_EQ(s.floats[j], sim::sampleFloat(s.tick, c.channels[j]));
                else
                    EXPECT_EQ(s.values[j], sim::sampleWord(s.tick, c.channels[j]));
            }
        }

        // The stop is called directly on the plug-in's operations rather than through RunCommand,
        // so the test opens and closes the ports around it.
        ASSERT_EQ(second->OpenPorts(), 0);
        EXPECT_EQ(second->m_pluginOps->StopNode(second.get()), 0);
        second->ClosePorts();
        ASSERT_TRUE(simulator->waitUntil([&] { return !simSecond->sampling(); }, 2000ms));
        const auto countOf = [&]
        {
            const auto all = view.sweeps();
            return std::count_if(all.begin(), all.end(), [&](const auto& s) { return s.address == address; });
        };
        // The baseline is taken only once the simulated node has left sampling; taken earlier, it
        // could miss sweeps sent before the stop took effect.
        const auto stopped = countOf();
        // Several sample periods of silence: a node still sampling would have sent in them.
        std::this_thread::sleep_for(400ms);
        EXPECT_EQ(countOf(), stopped);
        ++address;
    }
}

TEST_F(SamplingStart, ARefusedPrepareSendsNothingToTheNode)
{
    view.refusePrepare();
    // The view's -1 comes back as the result of the command.
    EXPECT_EQ(node->RunCommand(nullptr, ID_LDC_START, 0, 0, 0, nullptr), -1);
    EXPECT_TRUE(simNode->samplingStarts().empty());
    // The base station was made ready before the view was asked, and stays so; no listener was added.
    EXPECT_EQ(view.events(), (std::vector<int>{1004, 1002}));
    EXPECT_FALSE(base->m_monitoringStarted);
}

TEST_F(SamplingStart, StartsWithDataloggingOrSynchronizedUseTheSynchronizedForm)
{
    struct Case
    {
        int command;
        bool datalogBefore;
        bool datalogAfter;
    };
    // Each command decides the logging flag itself: the first case has to turn it on, and the last
    // starts with it on and must end with it off.
    const std::vector<Case> cases = {
        {ID_NODE_START_SAMPLING_DATALOG, false, true},
        {ID_NODE_START_SAMPLING, false, false},
        {ID_LDC_START, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.command);
        node->m_flashLogging = c.datalogBefore;
        const std::size_t before = simNode->samplingStarts().size();
        node->RunCommand(nullptr, c.command, 0, 0, 0, nullptr);
        const auto starts = simNode->samplingStarts();
        // Fatal on purpose: the size check also guarantees that the list has a last element to
        // read below.
        ASSERT_EQ(starts.size(), before + 1);
        const bool synchronized = starts.back() == 0x3A || starts.back() == 0x3B;
        EXPECT_EQ(synchronized, c.command != ID_LDC_START);
        EXPECT_EQ(node->m_flashLogging, c.datalogAfter);
    }
}

// A Pardo node keeps time for its synchronized form: its clock is set before such a start, and only then.
TEST_F(SamplingStart, APardoNodesClockIsSetBeforeASynchronizedStart)
{
    struct Case
    {
        int modelType;
        int command;
        bool datalog;
        bool clockSet;
    };
    // Only model 55 with a synchronized command expects a clock change. The low duty cycle row and
    // the model 5 row each alter one of the two conditions.
    const std::vector<Case> cases = {
        {55, ID_NODE_START_SAMPLING, false, true},
        {55, ID_LDC_START, false, false},
        {55, ID_NODE_START_SAMPLING_DATALOG, false, true},
        {5, ID_NODE_START_SAMPLING, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.modelType) + " " + std::to_string(c.command));
        node->m_modelType = c.modelType;
        node->m_flashLogging = c.datalog;
        // A recognizable old date, year 1, month 2, day 3, is put back for every case, since an
        // earlier case may have set the clock.
        simNode->setClock({0, 1, 2, 3, 4, 5, 6, 7});
        // Cleared so that the heading looked for below must come from this case's start.
        LogCapture::instance().clear();
        const std::size_t before = simNode->samplingStarts().size();
        EXPECT_EQ(node->RunCommand(nullptr, c.command, 0, 0, 0, nullptr), 0) << LogCapture::instance().text();
        EXPECT_EQ(simNode->samplingStarts().size(), before + 1);
        // A change in any one of year, month or day counts as the clock having been set.
        const bool set = !(simNode->clock().year == 1 && simNode->clock().month == 2 && simNode->clock().day == 3);
        EXPECT_EQ(set, c.clockSet);
        EXPECT_TRUE(LogCapture::instance().contains("------ Low Duty Cycle ------")) << LogCapture::instance().text();
        // A sampling node hears nothing but a stop: each case starts from an idle node.
        ASSERT_EQ(node->OpenPorts(), 0);
        EXPECT_EQ(node->m_pluginOps->StopNode(node.get()), 0);
        node->ClosePorts();
        ASSERT_TRUE(simulator->waitUntil([&] { return !simNode->sampling(); }, 2000ms));
        // The node's answer to the stop goes by before the next start.
        std::this_thread::sleep_for(100ms);
    }
}

TEST_F(SamplingStart, AGroupStartStartsEveryNodeAndTheBaseStationOnce)
{
    auto simSecond = sim::SimNode::addTo(*simulator, 0x0200, 3);
    second = makeNode(0x0200);
    prepare(*second);
    // The group is keyed by node address and travels through the command's last argument. It holds
    // plain pointers, so both nodes must outlive the call.
    std::map<std::uint16_t, CNode*> group{{kAddress, node.get()}, {0x0200, second.get()}};
    second->m_skipNextPrepare = true;
    EXPECT_EQ(node->RunCommand(nullptr, ID_GROUP_LDC_START, 0, 0, 0, &group), 0);
    EXPECT_FALSE(second->m_skipNextPrepare) << "a group start clears each member's skip";
    EXPECT_EQ(simNode->samplingStarts(), std::vector<std::uint8_t>{0x38});
    EXPECT_EQ(simSecond->samplingStarts(), std::vector<std::uint8_t>{0x38});
    // The order differs from a single start: both nodes are put to the view first, then the base
    // station is handed over once.
    EXPECT_EQ(view.events(), (std::vector<int>{1002, 1002, 1004}));
    EXPECT_TRUE(base->m_monitoringStarted);
    ASSERT_TRUE(waitForSweeps(kAddress, 2));
    // The broadcast node is started without asking the view about it.
    CNode broadcast(0xFFFF, base.get(), base.get(), 0);
    ASSERT_TRUE(broadcast.BindPlugin("Node", "Pellum 2.4 Ghz", &m_registry));
    broadcast.m_radioChannel = 15;
    broadcast.m_state = NODE_STATE_AVAILABLE;
    // Counted just before the broadcast start, so only events caused by that start can make a
    // difference.
    const std::size_t events = view.events().size();
    broadcast.RunCommand(nullptr, ID_LDC_START, 0, 0, 0, nullptr);
    EXPECT_EQ(view.events().size(), events);
}

TEST_F(SamplingStart, RemovingTheListenerEndsTheDelivery)
{
    ASSERT_EQ(node->RunCommand(nullptr, ID_LDC_START, 0, 0, 0, nullptr), 0);
    ASSERT_TRUE(waitForSweeps(kAddress, 2));
    EXPECT_EQ(node->RunCommand(nullptr, ID_NODE_REMOVE_LDC_LISTENER, 0, 0, 0, nullptr), 0);
    const std::size_t seen = view.sweeps().size();
    const std::uint32_t sent = simNode->lowDutyCyclePackets();
    // Waits until the node has sent five more packets, so that a quiet view means delivery has
    // ended and not that the node was idle.
    simulator->waitUntil([&] { return simNode->lowDutyCyclePackets() >= sent + 5; }, 3000ms);
    // One extra sweep is allowed for a packet already on its way when the listener was removed.
    EXPECT_LE(view.sweeps().size(), seen + 1);
}
} // namespace

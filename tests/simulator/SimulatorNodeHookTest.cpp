// Simulated nodes behind the base station: frames reach them by address, and
// what they send reaches the program framed as a node frame.
#include "SimFixture.h"
#include "SimNode.h"

#include <mutex>
#include <thread>

namespace halvane::simtest
{
namespace
{

// Attaches test nodes to a simulated base station and checks what passes between them and the
// serial client in both directions. A request written by the client is routed by address to a
// node's callback, which records it under a mutex because the simulator's thread makes the call; a
// node sends back through the link it holds while it is attached. A second kind of node records
// when it is ticked. The last tests need no running simulator: they ask a SimNode for its next
// tick time and run the frame scanner and encoder on fixed bytes.
class RecordingNode : public sim::NodeHook
{
  public:
    explicit RecordingNode(std::uint16_t address) : address_(address) {}
    std::uint16_t address() const override { return address_; }
    // Only records and sends nothing, so the AA a client reads after a frame comes from the base
    // station and not from this node.
    void onFrame(const sim::NodeFrame& frame) override
    {
        std::lock_guard lock(mutex_);
        frames.push_back(frame);
    }
    // The span is only a view, so its bytes are copied into a vector of their own. The node must
    // be attached and the span not empty, since link_ and bytes[0] are used unchecked. sendRaw is
    // called with mutex_ held, and that mutex is not recursive: the call must not lead back into a
    // method here that locks it.
    void onShortCommand(std::span<const std::uint8_t> bytes) override
    {
        std::lock_guard lock(mutex_);
        shortCommands.emplace_back(bytes.begin(), bytes.end());
        // Answers a short ping with its command byte, as a node does.
        link_->sendRaw({bytes[0]});
    }
    std::size_t frameCount()
    {
        std::lock_guard lock(mutex_);
        return frames.size();
    }
    // A copy under the lock: the simulator's thread appends while the test reads.
    std::vector<Bytes> shortCommandsSoFar()
    {
        std::lock_guard lock(mutex_);
        return shortCommands;
    }
    // Set once the node has been added to a simulator and null again after its removal.
    sim::NodeLink* link() { return link_; }

    std::mutex mutex_;
    std::vector<sim::NodeFrame> frames;
    std::vector<Bytes> shortCommands;

  private:
    std::uint16_t address_;
};

class SimulatorNodeHookTest : public SimFixture
{
};

TEST_F(SimulatorNodeHookTest, FramesGoToTheNodeOfTheirAddress)
{
    startSim();
    auto five = std::make_shared<RecordingNode>(5);
    auto six = std::make_shared<RecordingNode>(6);
    sim->addNode(five);
    sim->addNode(six);
    TermiosClient& c = open();

    // Ping of node 5: AA 05 00 00 05 02 00 02, sum 000E.
    EXPECT_EQ(hex(c.exchange({0xAA, 0x05, 0x00, 0x00, 0x05, 0x02, 0x00, 0x02, 0x00, 0x0E}, 1)), "AA");
    // Stop of node 5, the example frame of the stop command.
    c.write({0xAA, 0xFE, 0x00, 0x00, 0x05, 0x02, 0x00, 0x90, 0x01, 0x95});
    // Wake to every node: AA 06 00 FF FF 02 01 01, sum 0x0208.
    EXPECT_EQ(hex(c.exchange({0xAA, 0x06, 0x00, 0xFF, 0xFF, 0x02, 0x01, 0x01, 0x02, 0x08}, 1)), "AA");
    // A frame whose sum is wrong reaches no one.
    c.write({0xAA, 0x05, 0x00, 0x00, 0x06, 0x02, 0x00, 0x02, 0x00, 0x0E});
    // The bytes after AA add up to 05 + 06 + 02 + 02 = 000F, but the frame says 000E. As it was
    // sent last, its count also tells that the three good frames before it have been dealt with,
    // so the records can be read.
    ASSERT_TRUE(sim->waitUntil([&] { return sim->counters().badFrames == 1; }, 2000ms));

    // The ping, the stop and the wake to every node; node 6 gets the wake alone.
    ASSERT_EQ(five->frameCount(), 3u);
    EXPECT_EQ(five->frames[0].flags, 0x05);
    EXPECT_EQ(five->frames[0].address, 5);
    EXPECT_EQ(hex(five->frames[0].payload), "00 02");
    EXPECT_EQ(five->frames[1].flags, 0xFE);
    EXPECT_EQ(hex(five->frames[1].payload), "00 90");
    EXPECT_EQ(five->frames[2].flags, 0x06);
    ASSERT_EQ(six->frameCount(), 1u);
    // A frame to every node keeps FFFF as its address and is not rewritten to the node's own.
    EXPECT_EQ(six->frames[0].address, 0xFFFF);
    // Counted once for each frame, not for each node reached: the wake went to two nodes, yet the
    // total is 3 and not 4.
    EXPECT_EQ(sim->counters().framesRelayed, 3u);
}

TEST_F(SimulatorNodeHookTest, NodeRepliesAreFramedWithTheirRssi)
{
    startSim();
    auto node = std::make_shared<RecordingNode>(0x0123);
    sim->addNode(node);
    TermiosClient& c = open();
    ASSERT_NE(node->link(), nullptr);
    EXPECT_EQ(node->link()->channel(), 15);
    // A ping reply: AA 07 02 01 23 02 00 00, node RSSI -40, base RSSI -35,
    // sum of 07 02 01 23 02 00 00 = 0x002F.
    node->link()->sendFromNode({0x07, 0x02, 0x0123, {0x00, 0x00}}, -40, -35);
    // The RSSI bytes are signed: -40 is 256 - 40 = 0xD8 and -35 is 0xDD. They stand between the
    // payload and the sum and are not part of it.
    EXPECT_EQ(hex(c.read(12)), "AA 07 02 01 23 02 00 00 D8 DD 00 2F");
}

TEST_F(SimulatorNodeHookTest, ShortCommandsReachTheirNode)
{
    startSim();
    auto node = std::make_shared<RecordingNode>(0x0102);
    sim->addNode(node);
    // The length of 3 includes the command byte; the other two are the node's address, high byte
    // first, so 01 02 reaches node 0x0102.
    sim->addShortCommand(0x02, 3);
    TermiosClient& c = open();
    EXPECT_EQ(hex(c.exchange({0x02, 0x01, 0x02}, 1)), "02");
    // Another address: nobody answers; the ping after it comes alone.
    c.write({0x02, 0x01, 0x03, 0x01});
    // The command for 0x0103 is still taken as three whole bytes; otherwise its last bytes would
    // be read as commands and the ping might not come alone.
    EXPECT_EQ(hex(c.read(1)), "01");
    const std::vector<Bytes> commands = node->shortCommandsSoFar();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(hex(commands[0]), "02 01 02");
    // 0x73 already starts the base station's own reads, so it cannot become a short command.
    EXPECT_THROW(sim->addShortCommand(0x73, 5), std::invalid_argument);
}

TEST_F(SimulatorNodeHookTest, NodesJoinAndLeave)
{
    startSim();
    auto node = std::make_shared<RecordingNode>(9);
    sim->addNode(node);
    // An address may be held by one node at a time, and 0xFFFF by none, as it means every node.
    EXPECT_THROW(sim->addNode(std::make_shared<RecordingNode>(9)), std::invalid_argument);
    EXPECT_THROW(sim->addNode(std::make_shared<RecordingNode>(0xFFFF)), std::invalid_argument);
    sim->removeNode(9);
    EXPECT_EQ(node->link(), nullptr);
    TermiosClient& c = open();
    // AA 05 00 00 09 02 00 02, sum 0x0012.
    EXPECT_EQ(hex(c.exchange({0xAA, 0x05, 0x00, 0x00, 0x09, 0x02, 0x00, 0x02, 0x00, 0x12}, 1)), "AA");
    // The base station gave its AA although no node holds address 9 any more, so AA does not prove
    // delivery.
    EXPECT_EQ(node->frameCount(), 0u);
}

// A node that asks for its ticks at a time the test sets.
class TimedNode : public sim::NodeHook
{
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    std::uint16_t address() const override { return 11; }
    void onFrame(const sim::NodeFrame&) override {}
    // Setting due_ back to the maximum withdraws the request, so one due time gives one tick; left
    // as it was, nextTick would go on naming a time already past.
    void tick() override
    {
        std::lock_guard lock(mutex_);
        ticks.push_back(std::chrono::steady_clock::now());
        due_ = TimePoint::max();
    }
    // The maximum time point means that no tick is wanted.
    TimePoint nextTick() const override
    {
        std::lock_guard lock(mutex_);
        return due_;
    }
    // The lock is released before retimed() is called, so that a call to nextTick from there,
    // which takes the same mutex, cannot deadlock. Before the node is added there is no link to
    // tell.
    void dueAt(TimePoint t)
    {
        {
            std::lock_guard lock(mutex_);
            due_ = t;
        }
        if (link_)
            link_->retimed();
    }
    std::vector<TimePoint> tickTimes()
    {
        std::lock_guard lock(mutex_);
        return ticks;
    }

  private:
    // Mutable because nextTick is const and still has to lock.
    mutable std::mutex mutex_;
    TimePoint due_ = TimePoint::max();
    std::vector<TimePoint> ticks;
};

TEST_F(SimulatorNodeHookTest, NodesTickOnlyWhenTheyAsk)
{
    startSim();
    auto node = std::make_shared<TimedNode>();
    sim->addNode(node);
    std::this_thread::sleep_for(150ms);
    EXPECT_TRUE(node->tickTimes().empty()) << "an idle node is never ticked";

    const auto due = std::chrono::steady_clock::now() + 120ms;
    node->dueAt(due);
    ASSERT_TRUE(sim->waitUntil([&] { return !node->tickTimes().empty(); }, 3000ms));
    EXPECT_GE(node->tickTimes()[0], due) << "not before its time";
    // Long enough for a second, unwanted tick to show up.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(node->tickTimes().size(), 1u) << "once, since it asked for no more";
}

TEST(SimNodeTicks, EachTimedBehaviourNamesItsNextTick)
{
    using Clock = std::chrono::steady_clock;
    // Taken before the nodes exist, while the upper bounds read the clock afterwards: the true due
    // time lies between the two however slowly the test runs.
    const auto before = Clock::now();
    {
        sim::SimNode idle(3, 3);
        EXPECT_EQ(idle.nextTick(), Clock::time_point::max());
    }
    {
        sim::SimNode announcing(3, 3);
        // The second argument is the wait before the first announcement, so the next tick is 250
        // ms away and not 4000 ms.
        announcing.setAnnounceEvery(4000ms, 250ms);
        EXPECT_GE(announcing.nextTick(), before + 250ms);
        EXPECT_LE(announcing.nextTick(), Clock::now() + 250ms);
    }
    {
        sim::SimNode sleeper(3, 3);
        sleeper.setWakeEvery(500ms);
        EXPECT_EQ(sleeper.nextTick(), Clock::time_point::max()) << "not sampling: no wake-ups";
        // The wake interval asks for ticks only once sampling is on.
        sleeper.setSampling(true);
        EXPECT_GE(sleeper.nextTick(), before + 500ms);
        EXPECT_LE(sleeper.nextTick(), Clock::now() + 500ms);
    }
}

struct FrameCase
{
    const char* what;
    Bytes bytes;
    sim::FrameScan expected;
};

TEST(SimulatorFraming, ScansNodeFrames)
{
    // Variations on one good frame, whose sum is 07 + 02 + 01 + 23 + 02 = 002F. Changing the RSSI
    // bytes leaves it valid, and a missing tail is reported as incomplete rather than as a bad
    // sum.
    const std::vector<FrameCase> cases = {
        {"ping reply", {0xAA, 0x07, 0x02, 0x01, 0x23, 0x02, 0x00, 0x00, 0xD8, 0xDD, 0x00, 0x2F}, sim::FrameScan::Found},
        {"RSSI outside the sum",
         {0xAA, 0x07, 0x02, 0x01, 0x23, 0x02, 0x00, 0x00, 0x11, 0x22, 0x00, 0x2F},
         sim::FrameScan::Found},
        {"wrong sum",
         {0xAA, 0x07, 0x02, 0x01, 0x23, 0x02, 0x00, 0x00, 0xD8, 0xDD, 0x00, 0x30},
         sim::FrameScan::BadChecksum},
        {"cut short", {0xAA, 0x07, 0x02, 0x01, 0x23, 0x02, 0x00, 0x00, 0xD8}, sim::FrameScan::Incomplete},
        {"header only", {0xAA, 0x07, 0x02}, sim::FrameScan::Incomplete},
        {"no start byte",
         {0x55, 0x07, 0x02, 0x01, 0x23, 0x02, 0x00, 0x00, 0xD8, 0xDD, 0x00, 0x2F},
         sim::FrameScan::NoStart},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        sim::NodeFrame f;
        std::int8_t nodeRssi = 0, baseRssi = 0;
        std::size_t length = 0;
        EXPECT_EQ(sim::scanNodeFrame(c.bytes, f, nodeRssi, baseRssi, length), c.expected);
        // The outputs are checked only for a frame that was found; the other results promise
        // nothing about them here.
        if (c.expected == sim::FrameScan::Found)
        {
            // Six bytes up to the payload length, two of payload, two of RSSI and two of sum.
            EXPECT_EQ(length, 12u);
            EXPECT_EQ(f.address, 0x0123);
            EXPECT_EQ(f.type, 0x02);
        }
    }
    // The stop command to node 5, as the PC sends it.
    EXPECT_EQ(hex(sim::encodeCommandFrame({0xFE, 0x00, 5, {0x00, 0x90}})), "AA FE 00 00 05 02 00 90 01 95");
    // The payload length is a single byte, so 255 is the most it can hold and 256 has to be
    // rejected.
    EXPECT_THROW(sim::encodeCommandFrame({0x05, 0x00, 5, Bytes(256)}), std::length_error);
}

} // namespace
} // namespace halvane::simtest

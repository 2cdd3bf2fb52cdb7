// The line itself: the COM link, reopening the port, and wire times.
#include "PortFolder.h"
#include "SimFixture.h"
#include "SimNode.h"

#include <algorithm>
#include <thread>
#include <sys/ioctl.h>
#include <termios.h>

namespace halvane::simtest
{
namespace
{

class SimulatorLineTest : public SimFixture
{
};

TEST_F(SimulatorLineTest, LinkAppearsWhileRunningAndGoesOnStop)
{
    startSim();
    const int com = sim->comNumber();
    EXPECT_EQ(com, 1);
    auto target = portfolder::resolve(com);
    ASSERT_TRUE(target.has_value());
    EXPECT_EQ(*target, sim->slavePath());
    sim->stop();
    EXPECT_FALSE(portfolder::resolve(com).has_value());
    EXPECT_FALSE(std::filesystem::is_symlink(folder.dir() / ("COM" + std::to_string(com))));
    EXPECT_FALSE(sim->running());
}

TEST_F(SimulatorLineTest, ClaimsTheLowestFreeOrTheGivenNumber)
{
    auto d = testDescription();
    d.comNumber = 7;
    startSim(d);
    EXPECT_EQ(sim->comNumber(), 7);
    sim::Simulator second(testDescription());
    second.start();
    EXPECT_EQ(second.comNumber(), 1);
    sim::Simulator third(d);
    EXPECT_THROW(third.start(), std::runtime_error);
    EXPECT_FALSE(third.running());
    second.stop();
    EXPECT_FALSE(portfolder::resolve(1).has_value());
    EXPECT_TRUE(portfolder::resolve(7).has_value());
}

TEST_F(SimulatorLineTest, AnIdleBaseStationSleeps)
{
    // scripts/run keeps six of them beside the program for hours: idle, with an idle node and the port open, the
    // loop waits for the line instead of waking on a timer.
    auto d = testDescription();
    sim::NodeDescription node;
    node.address = 2;
    node.channel = 15;
    d.nodes.push_back(node);
    startSim(d);
    sim::SimNode::addDescribed(*sim, d.nodes);
    TermiosClient& c = open();
    EXPECT_EQ(hex(c.exchange({0x01}, 1)), "01");
    std::this_thread::sleep_for(100ms);
    const auto before = sim->counters().loopTurns;
    std::this_thread::sleep_for(600ms);
    EXPECT_LE(sim->counters().loopTurns - before, 2u);
    // Asleep, it still answers at once.
    EXPECT_EQ(hex(c.exchange({0x01}, 1)), "01");
}

TEST_F(SimulatorLineTest, PortMayBeClosedAndOpenedAgain)
{
    startSim();
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        TermiosClient& c = open();
        EXPECT_EQ(hex(c.exchange({0x01}, 1)), "01");
        EXPECT_EQ(hex(c.exchange({0x73, 0x00, 0x6C, 0x00, 0x6C}, 5)), "73 03 03 00 06");
        client.reset();
        EXPECT_TRUE(portfolder::resolve(sim->comNumber()).has_value());
    }
    // A reply left unread while the port was closed is purged on opening.
    open().write({0x01});
    ASSERT_TRUE(sim->waitUntil([&] { return sim->counters().repliesSent == 7; }, 2000ms));
    client.reset();
    EXPECT_EQ(hex(open().exchange({0x73, 0x00, 0x5A, 0x00, 0x5A}, 5)), "73 00 0F 00 0F");
}

// The serial port is opened exclusively; as our end of the terminal stays
// open, the flag would outlive the program's close and a later open by a
// program without privileges would fail as busy.
TEST_F(SimulatorLineTest, ExclusiveOpenEndsWithTheProgramsClose)
{
    startSim();
    {
        TermiosClient& c = open();
        ASSERT_EQ(::ioctl(c.fd(), TIOCEXCL), 0);
        EXPECT_EQ(hex(c.exchange({0x01}, 1)), "01");
        int exclusive = 0;
        ASSERT_EQ(::ioctl(c.fd(), TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 1);
        client.reset();
    }
    ASSERT_TRUE(sim->waitUntil([&] { return sim->counters().exclusiveReleases == 1; }, 2000ms));
    TermiosClient& again = open();
    int exclusive = 1;
    ASSERT_EQ(::ioctl(again.fd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_EQ(hex(again.exchange({0x01}, 1)), "01");
}

class SimulatorPacingTest : public SimFixture, public ::testing::WithParamInterface<int>
{
  protected:
    static double ms(std::chrono::steady_clock::duration d)
    {
        return std::chrono::duration<double, std::milli>(d).count();
    }
    static double wireMs(std::size_t bytes, int baud) { return bytes * 10.0 * 1000.0 / baud; }

    // No byte may arrive before its wire time, however the threads are
    // scheduled. A loaded machine only makes them later: between the request
    // and the last byte lie wake-ups of both threads, each of which waited over
    // 100 ms on a machine at a load of 30. So the wall clock bounds only gross
    // errors, a line stalled or crawling; the rate itself is checked on the
    // simulator's schedule below.
    static void expectWireTime(std::chrono::steady_clock::duration took, std::size_t bytes, int baud)
    {
        EXPECT_GE(ms(took), wireMs(bytes, baud) * 0.95) << "faster than the line";
        EXPECT_LT(ms(took), wireMs(bytes, baud) * 10.0 + 1000.0) << "far slower than the line";
    }

    // What the simulator sent last, from its transcript.
    sim::TranscriptEntry lastSent()
    {
        const auto t = sim->transcript();
        auto it =
            std::find_if(t.rbegin(), t.rend(), [](const auto& e) { return e.direction == sim::Direction::FromBase; });
        return it == t.rend() ? sim::TranscriptEntry{} : *it;
    }

    // The transcript is on the client's clock, and a late wake-up of the
    // simulator moves its schedule on rather than bursting: from the time the
    // line began to carry these bytes, the last cannot have come before their
    // wire time at the rate the client set.
    void expectOnSchedule(const TermiosClient::Arrival& arrival, const Bytes& bytes, int baud)
    {
        const sim::TranscriptEntry sent = lastSent();
        EXPECT_EQ(sent.bytes, bytes);
        EXPECT_EQ(sent.lineSpeed, baud);
        EXPECT_GE(ms(arrival.last - sent.start), wireMs(bytes.size(), baud) * 0.999) << "ahead of the line";
    }

    // The rate the simulator took from the line for what it sent last.
    int sentAtRate()
    {
        auto t = sim->transcript();
        for (auto it = t.rbegin(); it != t.rend(); ++it)
            if (it->direction == sim::Direction::FromBase)
                return it->lineSpeed;
        return 0;
    }
};

TEST_P(SimulatorPacingTest, UnpromptedStreamTakesItsWireTime)
{
    const int baud = GetParam();
    startSim();
    TermiosClient& c = open(baud);
    Bytes stream(2000);
    for (std::size_t i = 0; i < stream.size(); ++i)
        stream[i] = static_cast<std::uint8_t>(i * 7);
    TermiosClient::Arrival arrival;
    const auto start = std::chrono::steady_clock::now();
    sim->sendUnprompted(stream);
    Bytes got = c.readTimed(stream.size(), 5000ms, arrival);
    ASSERT_EQ(got, stream);
    expectWireTime(arrival.last - start, stream.size(), baud);
    ASSERT_TRUE(sim->waitUntil([&] { return sim->counters().bytesOut == stream.size(); }, 2000ms));
    EXPECT_EQ(sentAtRate(), baud);
    expectOnSchedule(arrival, stream, baud);
}

TEST_P(SimulatorPacingTest, LongReplyTakesItsWireTime)
{
    const int baud = GetParam();
    startSim();
    TermiosClient& c = open(baud);
    TermiosClient::Arrival arrival;
    const auto start = std::chrono::steady_clock::now();
    c.write({0x73});
    Bytes reply = c.readTimed(173, 3000ms, arrival);
    ASSERT_EQ(reply.size(), 173u);
    // The request byte is on the wire too before the reply can begin.
    expectWireTime(arrival.last - start, 174, baud);
    ASSERT_TRUE(sim->waitUntil([&] { return sim->counters().repliesSent == 1; }, 2000ms));
    EXPECT_EQ(sentAtRate(), baud);

    // The reply waits for the lone-command gap, which at high rates hides a
    // burst from the wall-clock bound above; the schedule does not.
    expectOnSchedule(arrival, reply, baud);
    const auto t = sim->transcript();
    ASSERT_FALSE(t.empty());
    const sim::TranscriptEntry& request = t.front();
    EXPECT_EQ(request.direction, sim::Direction::ToBase);
    EXPECT_EQ(request.bytes, Bytes{0x73});
    EXPECT_EQ(request.lineSpeed, baud);
    EXPECT_GE(ms(lastSent().start - request.start), wireMs(1, baud) * 0.999) << "began before the request was in";
}

INSTANTIATE_TEST_SUITE_P(Speeds, SimulatorPacingTest, ::testing::Values(115200, 921600),
                         [](const auto& info) { return "Baud" + std::to_string(info.param); });

TEST_F(SimulatorPacingTest, RateIsTakenFromTheLineAtEachSend)
{
    startSim();
    TermiosClient& c = open(115200);
    Bytes stream(1000, 0x5A);
    for (int baud : {115200, 921600, 115200})
    {
        SCOPED_TRACE(baud);
        c.setBaud(baud);
        const std::uint64_t before = sim->counters().bytesOut;
        TermiosClient::Arrival a;
        const auto start = std::chrono::steady_clock::now();
        sim->sendUnprompted(stream);
        ASSERT_EQ(c.readTimed(stream.size(), 5000ms, a).size(), stream.size());
        expectWireTime(a.last - start, stream.size(), baud);
        ASSERT_TRUE(sim->waitUntil([&] { return sim->counters().bytesOut == before + stream.size(); }, 2000ms));
        EXPECT_EQ(sentAtRate(), baud);
        expectOnSchedule(a, stream, baud);
    }
}

} // namespace
} // namespace halvane::simtest

// The line itself: the COM link, reopening the port, and wire times.
#include "PortFolder.h"
#include "SimFixture.h"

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
};

// From the moment the bytes are due, the last one cannot arrive before the
// whole stream had its wire time, whenever the client happens to wake.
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
    const double expected = wireMs(stream.size(), baud);
    EXPECT_GT(ms(arrival.last - start), expected * 0.9) << "faster than the line";
    EXPECT_LT(ms(arrival.last - start), expected * 4.0 + 50.0) << "much slower than the line";
    // Spread out, not sent in a block at the end.
    EXPECT_GE(ms(arrival.last - arrival.first), wireMs(stream.size() - arrival.firstCount, baud) * 0.8);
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
    const double expected = wireMs(173, baud);
    EXPECT_GT(ms(arrival.last - start), expected * 0.9);
    EXPECT_LT(ms(arrival.last - start), expected * 4.0 + 50.0);
    EXPECT_GE(ms(arrival.last - arrival.first), wireMs(173 - arrival.firstCount, baud) * 0.8);
    auto t = sim->transcript();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.front().lineSpeed, baud);
    EXPECT_EQ(t.back().lineSpeed, baud);
}

INSTANTIATE_TEST_SUITE_P(Speeds, SimulatorPacingTest, ::testing::Values(115200, 921600),
                         [](const auto& info) { return "Baud" + std::to_string(info.param); });

TEST_F(SimulatorLineTest, FasterLineIsFaster)
{
    // The same stream at both speeds, one after the other on one port: the
    // rate is read from the line at each send.
    startSim();
    TermiosClient& c = open(115200);
    Bytes stream(1000, 0x5A);
    auto measure = [&]
    {
        TermiosClient::Arrival a;
        const auto start = std::chrono::steady_clock::now();
        sim->sendUnprompted(stream);
        EXPECT_EQ(c.readTimed(stream.size(), 5000ms, a).size(), stream.size());
        return std::chrono::duration<double, std::milli>(a.last - start).count();
    };
    const double slow = measure();
    c.setBaud(921600);
    const double fast = measure();
    // Eight times faster on an idle machine; a loaded one stretches the fast
    // run most.
    EXPECT_GT(slow, 2 * fast);
}

} // namespace
} // namespace halvane::simtest

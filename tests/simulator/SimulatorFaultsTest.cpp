// Faults switched on in one line, each seen on the wire.
#include "SimFixture.h"

#include <thread>

namespace halvane::simtest
{
namespace
{
using sim::Faults;
using sim::Match;

// Starts a simulated base station, arms a fault or sets a condition on it, sends requests through
// a serial client and compares the bytes that come back. One table-driven test pairs a fault with
// a request and its expected reply; the tests after it cover rules that wait, repeat or spare
// requests, then delays, line rates and silences. In each test the simulator is started before the
// client opens the port. A ping, 01 answered by 01, often marks the point where an earlier reply
// ended or never came.
const Bytes kPing{0x01};
// A read names a 16-bit word, high byte first, and ends in a 16-bit sum that leaves out the
// command byte: word 0x006C is 108, so the sum is 006C. The reply carries the value 0303 and its
// own sum, 03 + 03 = 0006.
const Bytes kReadVersion{0x73, 0x00, 0x6C, 0x00, 0x6C};
const Bytes kVersionReply{0x73, 0x03, 0x03, 0x00, 0x06};
// Puts 0x0014 = 20 in word 0x005A = 90, with the sum 5A + 14 = 006E. The echo holds the value
// without the address, so its sum is 0014.
const Bytes kWriteChannel20{0x78, 0x00, 0x5A, 0x00, 0x14, 0x00, 0x6E};
const Bytes kChannel20Echo{0x78, 0x00, 0x14, 0x00, 0x14};

Bytes join(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct FaultCase
{
    const char* what;
    // Runs on the started simulator just before the request is written, and may chain several
    // rules.
    std::function<void(Faults&)> arm;
    Bytes request;
    Bytes reply; // what comes back, before the ping that follows
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.what;
}

class SimulatorFaultsTest : public SimFixture, public ::testing::WithParamInterface<FaultCase>
{
};

// Each request is followed at once by a ping: its 01 must come right after
// the faulty reply, so nothing else arrived and the fault did not stick.
TEST_P(SimulatorFaultsTest, ReplyAsTheFaultMakesIt)
{
    startSim();
    TermiosClient& c = open();
    GetParam().arm(sim->faults());
    c.write(join(GetParam().request, kPing));
    // With an empty expected reply just one byte is read, and it has to be 01: a reply that was
    // not dropped would put its own first byte there.
    EXPECT_EQ(hex(c.read(GetParam().reply.size() + 1)), hex(join(GetParam().reply, kPing)));
    // A rule for the next request is used up by it.
    EXPECT_EQ(sim->faults().pendingRules(), 0u);
}

// A corrupted sum comes back one higher than the right one: 0006 as 0007, 0014 as 0015. A refusal
// starts with 21; a refused read then repeats the address (6C) and a refused write the value (14),
// while the legacy write gets 21 alone. In the last case the beacon's reply is dropped and the 42
// belongs to the ping, so it still stands before the 01.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimulatorFaultsTest,
    ::testing::Values(
        FaultCase{"drop", [](Faults& f) { f.dropNextReply(); }, kReadVersion, {}},
        FaultCase{"drop the reply to a write of 90",
                  [](Faults& f) { f.dropNextReply(Match::write(90)); },
                  kWriteChannel20,
                  {}},
        FaultCase{"bad checksum on a read",
                  [](Faults& f) { f.corruptNextChecksum(Match::read(108)); },
                  kReadVersion,
                  {0x73, 0x03, 0x03, 0x00, 0x07}},
        FaultCase{"bad checksum on a write echo",
                  [](Faults& f) { f.corruptNextChecksum(Match::write()); },
                  kWriteChannel20,
                  {0x78, 0x00, 0x14, 0x00, 0x15}},
        FaultCase{"refused read",
                  [](Faults& f) { f.refuseNext(Match::read()); },
                  kReadVersion,
                  {0x21, 0x00, 0x6C, 0x00, 0x6C}},
        FaultCase{"refused write",
                  [](Faults& f) { f.refuseNext(Match::write(90)); },
                  kWriteChannel20,
                  {0x21, 0x00, 0x14, 0x00, 0x14}},
        FaultCase{"refused legacy read", [](Faults& f) { f.refuseNext(); }, {0x72, 0x6C}, {0x21, 0x6C}},
        FaultCase{"refused legacy write", [](Faults& f) { f.refuseNext(); }, {0x77, 0xC8, 0x00, 0x01}, {0x21}},
        FaultCase{"garbage before the reply",
                  [](Faults& f) {
                      // The garbage is extra: the whole version reply follows it with its sum
                      // intact.
                      f.garbageBeforeNextReply({0x55, 0xAA, 0x13});
                  },
                  kReadVersion,
                  {0x55, 0xAA, 0x13, 0x73, 0x03, 0x03, 0x00, 0x06}},
        FaultCase{"garbage with a dropped reply",
                  [](Faults& f) { f.garbageBeforeNextReply({0x42}, Match::ping()).dropNextReply(Match::beacon()); },
                  {0xBE, 0xAC, 0xFF, 0xFF, 0xFF, 0xFF},
                  {0x42}}),
    [](const auto& info)
    {
        // GoogleTest needs unique names without spaces, so "refused read" becomes refused_read;
        // two cases must not differ in punctuation alone.
        std::string n = info.param.what;
        // std::isalnum is undefined for negative values, which a plain char can hold, hence the
        // cast.
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    });

class SimulatorFaultRulesTest : public SimFixture
{
};

TEST_F(SimulatorFaultRulesTest, DroppedWriteStillTakesEffect)
{
    startSim();
    TermiosClient& c = open();
    sim->faults().dropNextReply(Match::write(90));
    c.write(join(kWriteChannel20, kPing));
    // Requests are answered in order, so once the 01 is here the write has been handled and word
    // 90 can be checked.
    EXPECT_EQ(hex(c.read(1)), "01");
    EXPECT_EQ(sim->eepromWord(90), 20);
    EXPECT_EQ(sim->counters().repliesDropped, 1u);
    // The rule is spent, so the same write now gets its echo.
    EXPECT_EQ(hex(c.exchange(kWriteChannel20, 5)), hex(kChannel20Echo));
}

TEST_F(SimulatorFaultRulesTest, RefusedWriteChangesNothing)
{
    startSim();
    TermiosClient& c = open();
    sim->faults().refuseNext(Match::write(90));
    // The refusal repeats the 20 that was asked for, not the 15 that stays in the word.
    EXPECT_EQ(hex(c.exchange(kWriteChannel20, 5)), "21 00 14 00 14");
    EXPECT_EQ(sim->eepromWord(90), 15);
    EXPECT_EQ(sim->counters().refusals, 1u);
}

TEST_F(SimulatorFaultRulesTest, RuleWaitsForTheRequestItNames)
{
    startSim();
    TermiosClient& c = open();
    // A rule that does not match stays in place and does not block the one behind it.
    sim->faults().dropNextReply(Match::write(90)).corruptNextChecksum();
    // A ping has no sum, so neither rule takes it; the write of 94 takes the
    // checksum rule but not the one for 90.
    EXPECT_EQ(hex(c.exchange(kPing, 1)), "01");
    // Word 94 is set to 0x640F. The right sum of the echo is 64 + 0F = 0073, so 0074 shows the
    // corruption.
    EXPECT_EQ(hex(c.exchange({0x78, 0x00, 0x5E, 0x64, 0x0F, 0x00, 0xD1}, 5)), "78 64 0F 00 74");
    EXPECT_EQ(sim->faults().pendingRules(), 1u);
    c.write(join(kWriteChannel20, kPing));
    EXPECT_EQ(hex(c.read(1)), "01");
    EXPECT_EQ(sim->faults().pendingRules(), 0u);
}

TEST_F(SimulatorFaultRulesTest, RuleForEveryTimeAndForACount)
{
    startSim();
    TermiosClient& c = open();
    sim->faults().dropNextReply(Match::ping(), Faults::kAlways);
    for (int i = 0; i < 3; ++i)
    {
        // Had the ping been answered, the five bytes read would begin with 01 instead of 73.
        c.write(join(kPing, kReadVersion));
        EXPECT_EQ(hex(c.read(5)), hex(kVersionReply));
    }
    // A rule set to kAlways is not used up by the requests it takes; here clear() ends it.
    sim->faults().clear();
    EXPECT_EQ(hex(c.exchange(kPing, 1)), "01");

    sim->faults().refuseNext(Match::read(108), 2);
    EXPECT_EQ(c.exchange(kReadVersion, 5)[0], 0x21);
    EXPECT_EQ(c.exchange(kReadVersion, 5)[0], 0x21);
    EXPECT_EQ(hex(c.exchange(kReadVersion, 5)), hex(kVersionReply));
}

TEST_F(SimulatorFaultRulesTest, SparedRequestsGoThroughBeforeTheRuleStarts)
{
    startSim();
    TermiosClient& c = open();
    // Of the four reads below the first is spared, the second and third are refused and the fourth
    // is answered, which leaves no rule pending.
    sim->faults().refuseNext(Match::read(108), 2).sparingFirst(1);
    // A ping is not a read of 108 and spends none of the spared count.
    EXPECT_EQ(hex(c.exchange(kPing, 1)), "01");
    EXPECT_EQ(hex(c.exchange(kReadVersion, 5)), hex(kVersionReply));
    EXPECT_EQ(c.exchange(kReadVersion, 5)[0], 0x21);
    EXPECT_EQ(c.exchange(kReadVersion, 5)[0], 0x21);
    EXPECT_EQ(hex(c.exchange(kReadVersion, 5)), hex(kVersionReply));
    EXPECT_EQ(sim->faults().pendingRules(), 0u);
}

TEST_F(SimulatorFaultRulesTest, LateReplyComesAfterItsDelay)
{
    startSim();
    TermiosClient& c = open();
    sim->faults().delayNextReply(300ms, Match::ping());
    // Taken before the write, so the time measured cannot come out shorter than the real delay.
    const auto sent = std::chrono::steady_clock::now();
    TermiosClient::Arrival arrival;
    c.write(kPing);
    EXPECT_EQ(hex(c.readTimed(1, 3000ms, arrival)), "01");
    EXPECT_GE(arrival.first - sent, 300ms);
    EXPECT_LT(arrival.first - sent, 1500ms);
}

TEST_F(SimulatorFaultRulesTest, AnswersOnlyAtOneRate)
{
    startSim();
    TermiosClient& c = open(921600);
    sim->faults().answerOnlyAt(115200);
    c.write(kPing);
    // The rate is changed only once the byte has been ignored; changed sooner, the ping might be
    // taken at the new rate and answered.
    ASSERT_TRUE(sim->waitUntil([&] { return sim->counters().ignoredBytes == 1; }, 2000ms));
    c.setBaud(115200);
    EXPECT_EQ(hex(c.exchange(kPing, 1)), "01"); // nothing from the first ping came before it
    // Two pings were sent by now, but the ignored one does not count as a command.
    EXPECT_EQ(sim->counters().count(sim::CommandKind::Ping), 1u);
    sim->faults().answerAtAnyRate();
    c.setBaud(921600);
    EXPECT_EQ(hex(c.exchange(kPing, 1)), "01");
}

TEST_F(SimulatorFaultRulesTest, StrictDescriptionFollowsTheRateItIsSetTo)
{
    auto d = testDescription();
    d.baudRate = 115200;
    d.strictBaud = true;
    startSim(d);
    TermiosClient& c = open(921600);
    c.write(kPing);
    ASSERT_TRUE(sim->waitUntil([&] { return sim->counters().ignoredBytes == 1; }, 2000ms));
    c.setBaud(115200);
    EXPECT_EQ(hex(c.exchange(kPing, 1)), "01");
    // Word 240 = 3 and a restart: from then on it listens at 921600 only.
    EXPECT_EQ(hex(c.exchange({0x78, 0x00, 0xF0, 0x00, 0x03, 0x00, 0xF3}, 5)), "78 00 03 00 03");
    // This write to word 250 is the restart. It is still accepted at 115200, so writing word 240
    // alone does not change the rate.
    EXPECT_EQ(hex(c.exchange({0x78, 0x00, 0xFA, 0x00, 0x01, 0x00, 0xFB}, 5)), "78 00 01 00 01");
    EXPECT_EQ(sim->answerRate(), 921600);
    // The client is still at 115200, now the wrong rate, so this becomes the second ignored byte.
    c.write(kPing);
    ASSERT_TRUE(sim->waitUntil([&] { return sim->counters().ignoredBytes == 2; }, 2000ms));
    c.setBaud(921600);
    EXPECT_EQ(hex(c.exchange(kPing, 1)), "01");
}

TEST_F(SimulatorFaultRulesTest, DeafWhileRestarting)
{
    auto d = testDescription();
    // The first ping below has to arrive within this time to be ignored.
    d.restartTime = 300ms;
    startSim(d);
    TermiosClient& c = open();
    EXPECT_EQ(hex(c.exchange({0x78, 0x00, 0xFA, 0x00, 0x01, 0x00, 0xFB}, 5)), "78 00 01 00 01");
    c.write(kPing);
    ASSERT_TRUE(sim->waitUntil([&] { return sim->counters().ignoredBytes == 1; }, 2000ms));
    // Back after its restart time: keep asking until it answers.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    bool answered = false;
    // A ping sent too early is lost, so a new one goes out each round; the deadline keeps a
    // failure from looping forever.
    while (!answered && std::chrono::steady_clock::now() < deadline)
    {
        c.write(kPing);
        answered = !c.read(1, 20ms).empty();
    }
    EXPECT_TRUE(answered);
}

TEST_F(SimulatorFaultRulesTest, AStalledBaseStationAnswersLateAndLosesNothing)
{
    startSim();
    TermiosClient& c = open();
    const auto stalled = std::chrono::steady_clock::now();
    // A stall holds requests back without discarding them: both are answered afterwards, in the
    // order they were sent.
    sim->stallFor(300ms);
    TermiosClient::Arrival arrival;
    c.write(join(kPing, kReadVersion));
    EXPECT_EQ(hex(c.readTimed(6, 3000ms, arrival)), hex(join(kPing, kVersionReply)));
    EXPECT_GE(arrival.first - stalled, 300ms);
}

TEST_F(SimulatorFaultRulesTest, ABaseStationThatStopsAnsweringTakesNothingInUntilItAnswersAgain)
{
    startSim();
    TermiosClient& c = open();
    // Unlike in a stall, what arrives during this silence is thrown away and counted as lost.
    sim->stopAnsweringFor(400ms);
    EXPECT_FALSE(sim->answering());
    c.write(kPing);
    EXPECT_EQ(hex(c.read(1, 200ms)), "");
    ASSERT_TRUE(sim->waitUntil([&] { return sim->counters().lostWhileSilent == 1; }, 2000ms));
    // At most 200 waits of 10 ms, about two seconds against a silence of 400 ms.
    for (int i = 0; i < 200 && !sim->answering(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(sim->answering());
    EXPECT_EQ(hex(c.exchange(kPing, 1)), "01") << "the ping sent while it was silent left nothing behind";
    EXPECT_EQ(sim->counters().count(sim::CommandKind::Ping), 1u);
}

} // namespace
} // namespace halvane::simtest

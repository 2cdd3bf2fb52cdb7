/*
 * Runs the base station commands against a simulated base station and checks their return codes,
 * the words and state the simulator ends with, and the log lines. Most tests start with an open
 * port from the BaseCommands fixture, so those concerned with opening close it first. Failures on
 * the line are armed in the simulator's fault list just before a command; failures of the
 * transport are made by pointing the port at a changed copy of its operations table, and the real
 * table goes back before the fixture closes the port. The log collector is shared, so tests that
 * count lines or look at the first one clear it beforehand.
 */
#include <atomic>
#include <bit>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "BaseCommands.h"
#include "StationCommandIds.h"
#include "StationFixture.h"
#include "model/CNode.h"
#include "model/CommPluginOps.h"
#include "tables/BasestationModelTables.h"

using namespace std::chrono_literals;
using halvane::sim::CommandKind;
using halvane::sim::Match;
using halvane::test::LogCollector;

namespace
{
// Hands each test a base station on the checksummed EEPROM protocol with its port open. A test may
// leave the port closed: TearDown closes it again and ignores the result.
class BaseCommands : public halvane::test::StationFixture
{
  protected:
    void SetUp() override
    {
        StationFixture::SetUp();
        startSim();
        base = makeBase();
        base->m_eepromProtocol = BASESTATION_EEPROM_PROTOCOL_CHECKSUMMED;
        // A fatal failure here makes GoogleTest skip the test body, so no test runs its commands
        // on a closed port by accident.
        ASSERT_EQ(OpenPort(base.get()), 0);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp ended early, and base is still null if that happened
        // before makeBase.
        if (base)
            ClosePort(base.get());
        // The base station goes while the simulator behind its port is still there; the fixture's
        // own TearDown comes after it.
        base.reset();
        StationFixture::TearDown();
    }
    std::unique_ptr<CBasestation> base;
};

TEST_F(BaseCommands, VerifyAnswersThePing)
{
    std::uint8_t reply = 0;
    EXPECT_EQ(Verify(base.get(), &reply), 0);
    EXPECT_EQ(reply, 1);
    sim->faults().dropNextReply(Match::ping());
    // Cleared, or the 1 from the first ping would still be there and hide whether the failed one
    // wrote anything.
    reply = 0;
    EXPECT_EQ(Verify(base.get(), &reply), 769);
    EXPECT_EQ(reply, 0);
    EXPECT_TRUE(LogCollector::instance().contains("Error: Base Station received a bad response of 0"));
}

TEST_F(BaseCommands, ChecksummedReadAndWriteWithRefusals)
{
    EXPECT_EQ(WriteEeprom(base.get(), 300, 0xBEEF, 1), 0);
    EXPECT_EQ(sim->eepromWord(300), 0xBEEF);
    std::uint16_t value = 0;
    EXPECT_EQ(ReadEeprom(base.get(), 300, &value), 0);
    EXPECT_EQ(value, 0xBEEF);

    struct Row
    {
        const char* what;
        // A function and not a fault already armed: building the table must arm nothing, or all
        // six faults would be waiting at address 300 when the first row runs.
        std::function<void()> fault;
        bool write;
        int code;
    };
    // The code depends on the direction and not on the kind of failure: a refusal, a bad sum and
    // silence all give 533 for a read and 519 for a write.
    const Row rows[] = {
        {"refused read", [&] { sim->faults().refuseNext(Match::read(300)); }, false, 533},
        {"read with bad sum", [&] { sim->faults().corruptNextChecksum(Match::read(300)); }, false, 533},
        {"read never answered", [&] { sim->faults().dropNextReply(Match::read(300)); }, false, 533},
        {"refused write", [&] { sim->faults().refuseNext(Match::write(300)); }, true, 519},
        {"write echo with bad sum", [&] { sim->faults().corruptNextChecksum(Match::write(300)); }, true, 519},
        {"write echo missing", [&] { sim->faults().dropNextReply(Match::write(300)); }, true, 519},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        row.fault();
        const int code = row.write ? WriteEeprom(base.get(), 300, 0x1234, 1) : ReadEeprom(base.get(), 300, &value);
        EXPECT_EQ(code, row.code);
        // Drops whatever the command did not use up, so it cannot strike the next row.
        sim->faults().clear();
    }
}

TEST_F(BaseCommands, WriteEchoOfAnotherFormIsAcceptedAndLogged)
{
    // The five bytes arrive ahead of the regular echo, and the write takes them as its answer: it
    // returns 0 and puts them in the log in hex.
    sim->faults().garbageBeforeNextReply({0x55, 0x01, 0x02, 0x03, 0x04}, Match::write(300));
    EXPECT_EQ(WriteEeprom(base.get(), 300, 0x0102, 1), 0);
    EXPECT_TRUE(LogCollector::instance().contains("answered an EEPROM write with 55 01 02 03 04"));
}

TEST_F(BaseCommands, LegacyFormsReachOnlyTheLowAddresses)
{
    EXPECT_EQ(WriteEepromLegacy(base.get(), 0x5A, 0x4321, 1), 0);
    std::uint16_t value = 0;
    EXPECT_EQ(ReadEepromLegacy(base.get(), 0x5A, &value), 0);
    EXPECT_EQ(value, 0x4321);

    // 0x15A would reach 0x5A with the one address byte the legacy command carries.
    const auto before = sim->counters();
    // The refusal has to come before anything is sent, which is why the command counters are
    // compared and not only the results. Had the write gone out, word 0x5A would now hold 0x9999
    // instead of 0x4321.
    EXPECT_NE(WriteEepromLegacy(base.get(), 0x15A, 0x9999, 1), 0);
    EXPECT_NE(ReadEepromLegacy(base.get(), 0x15A, &value), 0);
    const auto after = sim->counters();
    EXPECT_EQ(after.count(CommandKind::WriteEepromLegacy), before.count(CommandKind::WriteEepromLegacy));
    EXPECT_EQ(after.count(CommandKind::ReadEepromLegacy), before.count(CommandKind::ReadEepromLegacy));
    EXPECT_EQ(sim->eepromWord(0x5A), 0x4321);
}

TEST_F(BaseCommands, LegacyReadWithoutAnAnswerFails)
{
    // Each case waits for bytes that do not come, so a short time-out keeps the test quick.
    base->m_comm.SetReadTimeout(30);
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> answer; // what the base station sends before it falls silent
    } cases[] = {
        {"nothing", {}},
        {"one byte", {0x12}},
        {"the echo and one byte", {0x72, 0x12}},
    };
    // The simulator's counter runs on through all cases, so the wait below compares it with a
    // running total and not with 1.
    std::uint64_t reads = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Dropping the regular reply and sending the case's bytes in front of it leaves exactly
        // those bytes on the line.
        sim->faults().dropNextReply(Match::read(0x5A));
        if (!c.answer.empty())
            sim->faults().garbageBeforeNextReply(c.answer, Match::read(0x5A));
        const std::uint64_t sentBefore = sim->counters().bytesOut;
        // A marker: a failed read must leave the caller's variable alone, even when half of a
        // value, such as the 0x12 here, has arrived.
        std::uint16_t value = 0xBEEF;
        const int code = ReadEepromLegacy(base.get(), 0x5A, &value);
        EXPECT_EQ(code, 533);
        EXPECT_EQ(value, 0xBEEF);
        // A loaded simulator may take the request after the read timed out: its faults and its bytes belong to
        // this case, not to the next one.
        ++reads;
        // Waits for both the request and the bytes. For the echo and one byte that means a third
        // read counted and bytesOut two higher than before.
        ASSERT_TRUE(sim->waitUntil(
            [&]
            {
                const auto n = sim->counters();
                return n.count(CommandKind::ReadEepromLegacy) == reads && n.bytesOut == sentBefore + c.answer.size();
            },
            2s))
            << "the base station took " << sim->counters().count(CommandKind::ReadEepromLegacy) << " reads and sent "
            << sim->counters().bytesOut - sentBefore << " bytes";
        sim->faults().clear();
    }
}

// A legacy read answered without its echo: the two bytes are the value from the base stations that may leave the
// echo out (model indices 0, 1, 2, 3 and 6); from the others, which always echo, the exchange is out of step (530,
// without a log line).
class LegacyReadWithoutEcho : public halvane::test::StationFixture
{
};

TEST_F(LegacyReadWithoutEcho, IsTheValueOrOutOfStepByModel)
{
    // Built on StationFixture directly, because the echo has to be switched off in the description
    // before the simulator starts, and BaseCommands would already have started one.
    auto d = halvane::test::stationDescription();
    d.legacyReadEcho = false;
    startSim(d);
    auto base = makeBase();
    base->m_eepromProtocol = BASESTATION_EEPROM_PROTOCOL_LEGACY;
    ASSERT_EQ(OpenPort(base.get()), 0);
    sim->setEepromWord(0x5A, 0x1234);
    for (int index : {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12})
    {
        SCOPED_TRACE(index);
        // The first four indices are reached through the legacy model number, with the other two
        // fields at 0xFFFF; the rest are reached through the pair of family and option. The number
        // 1234 is expected to lead to index 0.
        if (index <= 3)
        {
            base->m_modelNumber = index == 0 ? 1234 : GetBasestationLegacyModelNumber(index);
            base->m_modelNumber6xxx = 0xFFFF;
            base->m_modelClass = 0xFFFF;
        }
        else
        {
            base->m_modelNumber6xxx = GetBasestationModelFamily(index);
            base->m_modelClass = GetBasestationModelOption(index);
        }
        // Confirms that the fields chosen above really select this model; otherwise the result
        // below would be credited to the wrong index.
        ASSERT_EQ(base->GetModelIndex(), index);
        LogCollector::instance().clear();
        std::uint16_t value = 0;
        // For example, index 6 returns 0 and delivers 0x1234, while index 5 returns 530 and leaves
        // value at 0.
        const bool mayLeaveItOut = index <= 3 || index == 6;
        EXPECT_EQ(ReadEepromLegacy(base.get(), 0x5A, &value), mayLeaveItOut ? 0 : 530);
        EXPECT_EQ(value, mayLeaveItOut ? 0x1234 : 0);
        if (!mayLeaveItOut)
        {
            EXPECT_FALSE(LogCollector::instance().contains("Error: Com"));
        }
    }
    // This fixture has no TearDown of its own to close the port.
    ClosePort(base.get());
}

// The texts of the port's failures, each with its COM number, and one for a code that is none of them.
TEST_F(BaseCommands, CommErrorTexts)
{
    const std::pair<int, const char*> rows[] = {
        {513, "Error: Com %i failed to open"},
        {514, "Error: Com %i failed attribute acquisition"},
        {515, "Error: Com %i failed buffer flushing"},
        {516, "Error: Com %i failed to set output speed"},
        {517, "Error: Com %i failed to set input speed"},
        {518, "Error: Com %i failed to set its attributes"},
        {519, "Error: Com %i failed to write data"},
        {520, "Error: Com %i has an invalid file descriptor"},
        {521, "Error: Com %i read the incorrect number of bytes"},
        {528, "Error: Com %i failed to close"},
        {529, "Error: Com %i appears to already be opened"},
        {530, "Error: Com %i timed out while attempting to read"},
        {531, "Error: Com %i failed to set its timeout value"},
        {532, "Error: Com %i is an invalid handle"},
        {533, "Error: Com %i failed to read"},
    };
    // Taken from the base station and not written into the table. If it is 5, the row for 533
    // expects "Error: Com 5 failed to read".
    const std::string com = std::to_string(base->m_comPort);
    for (const auto& [code, text] : rows)
    {
        SCOPED_TRACE(code);
        LogCollector::instance().clear();
        LogCommError(code, base.get());
        std::string expected = text;
        expected.replace(expected.find("%i"), 2, com);
        const auto lines = LogCollector::instance().lines();
        // Exactly one line, so a second message for the same code would fail too. It is fatal
        // because lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, expected);
        EXPECT_EQ(lines[0].level, 0);
        EXPECT_EQ(lines[0].kind, 1);
    }
    LogCollector::instance().clear();
    // A code outside the table, 677 in decimal. It is printed in lower-case hex, and the text
    // carries no COM number.
    LogCommError(0x2A5, base.get());
    EXPECT_TRUE(LogCollector::instance().contains("Error: 2a5 is an unknown serial com error"))
        << LogCollector::instance().text();
}

TEST_F(BaseCommands, ThirtyTwoBitFormsSplitTheValueIntoTwoWords)
{
    // 1.0f is 0x3F800000, in memory 00 00 80 3F on a little-endian machine. The first two bytes go
    // to 400 and the next two to 402, each pair with its first byte high, hence 0x0000 and 0x803F.
    EXPECT_EQ(WriteEeprom32(base.get(), 400, std::bit_cast<std::uint32_t>(1.0f), 0), 0);
    EXPECT_EQ(sim->eepromWord(400), 0x0000);
    EXPECT_EQ(sim->eepromWord(402), 0x803F);
    std::uint32_t bits = 0;
    EXPECT_EQ(ReadEeprom32(base.get(), 400, &bits), 0);
    EXPECT_EQ(std::bit_cast<float>(bits), 1.0f);

    // Refuses only the word at 400. Split the same way, 0x11223344 would have put 0x2211 at 402,
    // so the old 0x803F shows that the second write was not sent.
    sim->faults().refuseNext(Match::write(400));
    EXPECT_EQ(WriteEeprom32(base.get(), 400, 0x11223344u, 0), 519);
    EXPECT_EQ(sim->eepromWord(402), 0x803F) << "the second word is not sent after a failed first";
}

TEST_F(BaseCommands, BeaconOffAndOnWithTheNextWholeSecond)
{
    EXPECT_EQ(SetBeacon(base.get(), 0, 0), 0);
    const auto received = sim->receivedBytes();
    // Switching off uses the same BE AC start as switching on, with four FF bytes where the time
    // would be.
    const std::vector<std::uint8_t> off = {0xBE, 0xAC, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_NE(std::search(received.begin(), received.end(), off.begin(), off.end()), received.end());
    EXPECT_FALSE(sim->beaconEnabled());

    // A clock 5 ms before a whole second that moves 1 ms per reading.
    std::atomic<std::uint64_t> now{1700000041ull * 1000000000ull - 5000000ull};
    // The readings begin at 1700000040.995 s, and the sixth is exactly 1700000041. The beacon must
    // carry that next whole second and not the one the clock starts in.
    halvane::station::SetUtcClock([&] { return now.fetch_add(1000000); });
    EXPECT_EQ(SetBeacon(base.get(), 1, 0), 0);
    EXPECT_TRUE(sim->beaconEnabled());
    EXPECT_EQ(sim->beaconSeconds(), 1700000041u);
    EXPECT_TRUE(LogCollector::instance().contains("Successfully enabled the Beacon on Base Station com"));

    // Three lost answers are needed, because the command is sent up to three times before it gives
    // up.
    sim->faults().dropNextReply(Match::beacon(), 3);
    EXPECT_EQ(SetBeacon(base.get(), 0, 0), -1);
    EXPECT_TRUE(LogCollector::instance().contains("Failed to disable the Beacon on Base Station com"));
}

TEST_F(BaseCommands, TestsAndFrequencyReset)
{
    EXPECT_EQ(TestTransmitter(base.get()), 0);
    // The simulator may enter the test mode slightly after the command has returned, so its state
    // is waited for and not read once.
    ASSERT_TRUE(sim->waitUntil([&] { return sim->testMode() == halvane::sim::TestMode::Transmitter; }, 2s));
    EXPECT_EQ(ResetFrequencies(base.get()), 0);
    EXPECT_TRUE(LogCollector::instance().contains("Reset frequencies complete on com"));
}

TEST_F(BaseCommands, CommandsWaitForThePortLock)
{
    std::atomic<bool> verified{false};
    std::thread other;
    {
        // Held by this thread while another one calls Verify, which must then stay blocked until
        // this scope ends.
        std::scoped_lock lock(base->m_comm.m_portLock);
        other = std::thread(
            [&]
            {
                std::uint8_t reply = 0;
                Verify(base.get(), &reply);
                verified = true;
            });
        std::this_thread::sleep_for(50ms); // the other thread must be blocked for this whole time
        EXPECT_FALSE(verified);
    }
    // Only after the lock's scope has closed: joining inside it would wait for a thread that is
    // itself waiting for the lock.
    other.join();
    EXPECT_TRUE(verified);
}

// Each operation announces its attempt and its success at level 6, kind 0, with the COM number in its text.
TEST_F(BaseCommands, EveryOperationAnnouncesItsAttemptAndItsSuccess)
{
    struct Row
    {
        const char* attempt;
        const char* success;
        std::function<int()> run;
    };
    std::uint8_t reply = 0;
    std::uint16_t value = 0;
    // The order matters. The first row closes the port the fixture opened, the second opens it
    // again, and the rest need it open.
    const Row rows[] = {
        {"Attempting to close com handle %i", "Com %i successfully closed", [&] { return ClosePort(base.get()); }},
        {"Attempting to open com %i", "Opened com %i successfully", [&] { return OpenPort(base.get()); }},
        {"Attempting to verify Base Station on com %i", "Successful verification of Base Station on com %i",
         [&] { return Verify(base.get(), &reply); }},
        {"Attempting to read EEPROM 300 from Base Station com %i", "Successfully read Base Station EEPROM on com %i",
         [&] { return ReadEeprom(base.get(), 300, &value); }},
        {"Attempting to write EEPROM 300 on Base Station com %i", "Successful EEPROM write on Base Station com %i",
         [&] { return WriteEeprom(base.get(), 300, 7, 1); }},
        {"Attempting to read Base Station EEPROM on com %i", "Successfully read Base Station EEPROM on com %i",
         [&] { return ReadEepromLegacy(base.get(), 0x40, &value); }},
        {"Attempting to eeprom write Base Station on com %i", "Successful eeprom write of Base Station with com %i",
         [&] { return WriteEepromLegacy(base.get(), 0x40, 9, 1); }},
        {"Attempting to reset frequencies on com %i", "Reset frequencies complete on com %i",
         [&] { return ResetFrequencies(base.get()); }},
        {"Attempting to test transmitter on com %i", "Successful transmitter testing base station com %i",
         [&] { return TestTransmitter(base.get()); }},
    };
    const std::string com = std::to_string(base->m_comPort);
    // Works on a copy, so the row keeps its text for the trace. The text must contain %i: without
    // it find returns npos and replace throws.
    const auto withCom = [&](std::string text)
    {
        text.replace(text.find("%i"), 2, com);
        return text;
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.attempt);
        LogCollector::instance().clear();
        ASSERT_EQ(row.run(), 0);
        const auto lines = LogCollector::instance().lines();
        // Only the first and last lines are compared below, so a command may log more in between.
        // Two are required, or a single line could be taken for both.
        ASSERT_GE(lines.size(), 2u) << LogCollector::instance().text();
        EXPECT_EQ(lines.front().text, withCom(row.attempt));
        EXPECT_EQ(lines.front().level, 6);
        EXPECT_EQ(lines.front().kind, 0);
        EXPECT_EQ(lines.back().text, withCom(row.success));
        EXPECT_EQ(lines.back().level, 6);
        EXPECT_EQ(lines.back().kind, 0);
    }
}

// COM 0 names no port: nothing is opened, and so nothing is changed on a base station either.
TEST_F(BaseCommands, PortZeroIsNeverOpened)
{
    ClosePort(base.get());
    base->m_comPort = 0;
    EXPECT_EQ(OpenPort(base.get()), -1);
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
    const auto before = sim->counters();
    // Channel 21 is one that can be written, so the -1 comes from the port and not from the
    // channel.
    EXPECT_EQ(ChangeBaseFrequency(base.get(), ChannelCommand(21), 0, false), -1);
    EXPECT_EQ(sim->counters().count(CommandKind::WriteEeprom), before.count(CommandKind::WriteEeprom));
    EXPECT_EQ(base->m_radioChannel, 15);
    // Puts the real number back, so that TearDown works on the base station as the fixture made
    // it.
    base->m_comPort = static_cast<std::uint16_t>(sim->comNumber());
}

// The two read forms that tolerate a slow base station: a checksummed reply that comes after the first read gave
// up is taken whole by the second read; a legacy write whose acknowledgement never comes has still been sent.
TEST_F(BaseCommands, SlowOrSilentAnswersThatStillSucceed)
{
    // With a 200 ms delay, the first read gives up after 150 ms, and the reply arrives while the
    // second one is waiting, well before 300 ms.
    base->m_readTimeout = 150;
    std::uint8_t reply = 0;
    ASSERT_EQ(Verify(base.get(), &reply), 0); // the port takes the time-out
    sim->setEepromWord(300, 0x2468);
    sim->faults().delayNextReply(std::chrono::milliseconds(200), Match::read(300));
    std::uint16_t value = 0;
    EXPECT_EQ(ReadEeprom(base.get(), 300, &value), 0) << LogCollector::instance().text();
    EXPECT_EQ(value, 0x2468);

    sim->faults().clear();
    sim->faults().dropNextReply(Match::write(0x42));
    // The missing acknowledgement is not reported, so the simulator's word is the proof that the
    // write arrived.
    EXPECT_EQ(WriteEepromLegacy(base.get(), 0x42, 0x1357, 1), 0);
    EXPECT_EQ(sim->eepromWord(0x42), 0x1357);
}

// The beacon switch opens and closes the port itself when asked to, and leaves the port's read time-out as it
// found it whether it succeeded or not.
TEST_F(BaseCommands, BeaconWithItsOwnPortAndItsTimeOutRestored)
{
    ClosePort(base.get());
    // The last argument asks SetBeacon to open the port and close it again; with 0, as further
    // down, it uses the port the caller holds.
    EXPECT_EQ(SetBeacon(base.get(), 0, 1), 0);
    EXPECT_FALSE(sim->beaconEnabled());
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the port it opened is closed again";
    EXPECT_TRUE(LogCollector::instance().contains("Successfully disabled the Beacon on Base Station com"));

    ASSERT_EQ(OpenPort(base.get()), 0);
    sim->faults().dropNextReply(Match::beacon(), 3);
    const auto before = sim->counters();
    EXPECT_EQ(SetBeacon(base.get(), 0, 0), -1);
    // The three lost answers account for three commands, so there is no fourth attempt after the
    // last of them.
    EXPECT_EQ(sim->counters().count(CommandKind::Beacon) - before.count(CommandKind::Beacon), 3u);
    EXPECT_EQ(base->m_comm.m_readTimeout, base->m_readTimeout);
    EXPECT_NE(base->m_comm.m_handle, nullptr) << "a port it did not open stays open";
    bool failureLogged = false;
    // The level and kind are taken from the last line that has the text, and the flag stays false
    // if there is none.
    for (const auto& line : LogCollector::instance().lines())
        if (line.text.find("Failed to disable the Beacon on Base Station com") != std::string::npos)
            failureLogged = line.level == 0 && line.kind == 1;
    EXPECT_TRUE(failureLogged) << LogCollector::instance().text();
}

// The four beacon commands reach the base station through the plug-in's dispatcher, which hands back their result;
// the two "enable"/"disable" ones open and close the port themselves, the other two use the caller's.
TEST_F(BaseCommands, BeaconCommandsThroughTheDispatcher)
{
    const struct
    {
        int command;
        bool callerHoldsThePort;
        bool lost; // every beacon answer lost
        int result;
        bool enabledAfter;
    } cases[] = {
        // In this order each answered command changes the base station's state, so one that did nothing shows.
        {23110, false, false, 0, true}, {23111, false, false, 0, false}, {23020, true, false, 0, true},
        {23021, true, false, 0, false}, {23110, false, true, -1, false},
    };
    // The beacon exchange adds a second of its own to this, so a small value keeps the unanswered
    // row from taking even longer.
    base->m_readTimeout = 20;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.command << (c.lost ? " unanswered" : ""));
        sim->faults().clear();
        // Each row starts from a closed port, so that an open one at the end can only come from
        // the caller's own OpenPort.
        ClosePort(base.get());
        if (c.callerHoldsThePort)
        {
            ASSERT_EQ(OpenPort(base.get()), 0);
        }
        if (c.lost)
            sim->faults().dropNextReply(Match::beacon(), halvane::sim::Faults::kAlways);
        EXPECT_EQ(base->RunCommand(c.command, 0, 0, 0, nullptr), c.result);
        // With the answer lost, the result says nothing about whether the base station acted on
        // the command, so its state is left out.
        if (!c.lost)
        {
            EXPECT_EQ(sim->beaconEnabled(), c.enabledAfter);
        }
        // The port must end as the caller had it: open for 23020 and 23021, closed for 23110 and
        // 23111, also after the failed one.
        EXPECT_EQ(base->m_comm.m_handle != nullptr, c.callerHoldsThePort);
    }
}

// A transport that records what the commands ask of it and fails the beacon's write or the read that follows it.
struct RecordingTransport
{
    // The operations table holds plain function pointers, which cannot carry an object, so the
    // state is static. Only one recording can be in use at a time.
    static inline const SCommPluginOps* real = nullptr;
    static inline std::vector<std::string> calls;
    static inline bool failBeaconWrite = false;
    static inline bool failReadAfterBeacon = false;
    static inline bool beaconSent = false;
    static int write(CommPortHandle* h, const void* buffer, std::uint32_t count, std::uint32_t* written)
    {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        // A beacon is recognised by its length of six and its first two bytes. Other writes are
        // noted by length and first byte, so the ping appears as "write 1 from 1".
        const bool beacon = count == 6 && bytes[0] == 0xBE && bytes[1] == 0xAC;
        calls.push_back(beacon ? "write beacon" : "write " + std::to_string(count) + " from " + std::to_string(bytes[0]));
        // The call has been recorded by now but is not passed on, so a failed beacon still counts
        // as an attempt while the base station sees nothing.
        if (beacon && failBeaconWrite)
            return 519;
        // Later writes clear this again, so only the reads between a beacon and the next write can
        // be made to fail.
        beaconSent = beacon;
        return real->Write(h, buffer, count, written);
    }
    static int read(CommPortHandle* h, void* buffer, std::uint32_t count, std::uint32_t* received)
    {
        calls.push_back("read " + std::to_string(count));
        if (beaconSent && failReadAfterBeacon)
            return 519;
        return real->Read(h, buffer, count, received);
    }
    static int purge(CommPortHandle* h)
    {
        calls.push_back("purge");
        return real->Purge(h);
    }
    static int setReadTimeout(CommPortHandle* h, int ms)
    {
        calls.push_back("timeout " + std::to_string(ms));
        return real->SetReadTimeout(h, ms);
    }
    // Returns a copy of the table with four entries replaced; opening and closing stay those of
    // the real transport. It must be given the real table, as a recording one would make these
    // functions call themselves. The port keeps a pointer, so the copy has to live as long as it
    // is in use. It also resets the failure flags, which therefore have to be set afterwards.
    static SCommPluginOps ops(const SCommPluginOps* from)
    {
        real = from;
        calls.clear();
        failBeaconWrite = failReadAfterBeacon = beaconSent = false;
        SCommPluginOps o = *from;
        o.Write = &write;
        o.Read = &read;
        o.Purge = &purge;
        o.SetReadTimeout = &setReadTimeout;
        return o;
    }
};

// Verify sets the port's read time-out and purges before it pings.
TEST_F(BaseCommands, VerifySetsTheTimeOutAndPurgesBeforeThePing)
{
    base->m_readTimeout = 120;
    const SCommPluginOps* real = base->m_comm.m_pluginOps;
    SCommPluginOps recording = RecordingTransport::ops(real);
    base->m_comm.m_pluginOps = &recording;
    std::uint8_t reply = 0;
    EXPECT_EQ(Verify(base.get(), &reply), 0);
    // Put back before the checks, since a fatal one leaves the test and the recording is a local
    // that would be gone when TearDown closes the port.
    base->m_comm.m_pluginOps = real;
    const auto& calls = RecordingTransport::calls;
    // Gives the position of the first match, or calls.size() when there is none.
    const auto at = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
    // Without this check a missing ping would get the highest position, and both comparisons below
    // would pass for nothing.
    ASSERT_LT(at("write 1 from 1"), static_cast<std::ptrdiff_t>(calls.size())) << ::testing::PrintToString(calls);
    EXPECT_LT(at("timeout 120"), at("write 1 from 1")) << ::testing::PrintToString(calls);
    EXPECT_LT(at("purge"), at("write 1 from 1")) << ::testing::PrintToString(calls);
}

// The beacon: the base station is verified first, the read time-out is a second longer during the exchange and
// restored after it, and a transport that fails the write or the read ends it with the failure said and logged.
TEST_F(BaseCommands, BeaconVerifiesFirstWaitsLongerAndSaysWhenTheTransportFails)
{
    struct Row
    {
        const char* what;
        bool failWrite, failRead;
        int result;
        const char* line;
        int kind;
    } rows[] = {
        {"answered", false, false, 0, "Successfully enabled the Beacon on Base Station com", 5},
        {"write fails", true, false, -1, "Failed to enable the Beacon on Base Station com", 1},
        {"read fails", false, true, 519, "Failed to enable the Beacon on Base Station com", 1},
    };
    base->m_readTimeout = 150;
    const SCommPluginOps* real = base->m_comm.m_pluginOps;
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // SetBeacon is told to handle the port itself below, so it has to find it closed.
        ClosePort(base.get());
        SCommPluginOps recording = RecordingTransport::ops(real);
        RecordingTransport::failBeaconWrite = row.failWrite;
        RecordingTransport::failReadAfterBeacon = row.failRead;
        base->m_comm.m_pluginOps = &recording;
        LogCollector::instance().clear();
        const int result = SetBeacon(base.get(), 1, 1);
        base->m_comm.m_pluginOps = real;
        EXPECT_EQ(result, row.result);
        const auto& calls = RecordingTransport::calls;
        const auto at = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
        const auto beacon = at("write beacon");
        ASSERT_LT(beacon, static_cast<std::ptrdiff_t>(calls.size())) << ::testing::PrintToString(calls);
        EXPECT_LT(at("write 1 from 1"), beacon) << "verified before the beacon";
        // The configured 150 ms and the extra second make 1150.
        EXPECT_LT(at("timeout 1150"), beacon);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "write beacon"), 1) << "a transport failure is not retried";
        // Searched from the beacon onwards, because the verification before it sets the time-out
        // to 150 as well and would be found instead.
        const auto restored = std::find(calls.begin() + beacon, calls.end(), "timeout 150");
        EXPECT_NE(restored, calls.end()) << ::testing::PrintToString(calls);
        EXPECT_EQ(base->m_comm.m_readTimeout, 150);
        EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the port it opened is closed";
        bool logged = false;
        for (const auto& line : LogCollector::instance().lines())
            if (line.text.find(row.line) != std::string::npos)
                logged = line.level == 0 && line.kind == row.kind;
        EXPECT_TRUE(logged) << LogCollector::instance().text();
        if (row.failWrite || row.failRead)
        {
            EXPECT_TRUE(LogCollector::instance().contains("Error: Com")) << "the transport's failure is logged";
        }
    }
    // Leaves the port open, as the fixture handed it over.
    ASSERT_EQ(OpenPort(base.get()), 0);
}

// Each refused or failed exchange is logged as a comm error with its code's text; a 32-bit read whose first word
// fails does not read the second.
TEST_F(BaseCommands, FailedExchangesAreLoggedWithTheirCodesText)
{
    const std::string com = std::to_string(base->m_comPort);
    struct Row
    {
        const char* what;
        // Arms its fault and runs the command in one step, so nothing else can use up the fault in
        // between.
        std::function<int()> run;
        int code;
        const char* text;
    };
    std::uint16_t value = 0;
    std::uint32_t bits = 0;
    const Row rows[] = {
        {"refused read",
         [&]
         {
             sim->faults().refuseNext(Match::read(300));
             return ReadEeprom(base.get(), 300, &value);
         },
         533, "failed to read"},
        {"refused write",
         [&]
         {
             sim->faults().refuseNext(Match::write(300));
             return WriteEeprom(base.get(), 300, 1, 1);
         },
         519, "failed to write data"},
        {"refused legacy read",
         [&]
         {
             sim->faults().refuseNext(Match::read(0x30));
             return ReadEepromLegacy(base.get(), 0x30, &value);
         },
         533, "failed to read"},
        {"refused first word of a 32-bit read",
         [&]
         {
             sim->faults().refuseNext(Match::read(400));
             return ReadEeprom32(base.get(), 400, &bits);
         },
         533, "failed to read"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        LogCollector::instance().clear();
        // Counted before the run, because the simulator's counters go on from row to row.
        const auto before = sim->counters().count(CommandKind::ReadEeprom);
        EXPECT_EQ(row.run(), row.code);
        const std::string expected = "Error: Com " + com + " " + row.text;
        bool logged = false;
        // The whole line is compared, so the COM number and the code's text must both be right.
        for (const auto& line : LogCollector::instance().lines())
            if (line.text == expected)
                logged = line.level == 0 && line.kind == 1;
        EXPECT_TRUE(logged) << LogCollector::instance().text();
        // The row is picked by its description, so renaming it would silently drop this check. One
        // read counted means that word 402 was not asked for.
        if (std::string(row.what).find("32-bit") != std::string::npos)
        {
            EXPECT_EQ(sim->counters().count(CommandKind::ReadEeprom) - before, 1u) << "the second word is not read";
        }
        sim->faults().clear();
    }
}

// A legacy write's acknowledgement: a read the transport fails is the write's failure, logged; a time-out is not.
TEST_F(BaseCommands, LegacyWriteAcknowledgementThatTheTransportFailsIsAFailure)
{
    const SCommPluginOps* real = base->m_comm.m_pluginOps;
    SCommPluginOps recording = RecordingTransport::ops(real);
    // Only reads fail. The write still goes through to the base station, so the 519 can only come
    // from the acknowledgement.
    recording.Read = [](CommPortHandle*, void*, std::uint32_t, std::uint32_t*) { return 519; };
    base->m_comm.m_pluginOps = &recording;
    LogCollector::instance().clear();
    const int failed = WriteEepromLegacy(base.get(), 0x42, 0x1357, 1);
    base->m_comm.m_pluginOps = real;
    EXPECT_EQ(failed, 519);
    EXPECT_TRUE(LogCollector::instance().contains("Error: Com " + std::to_string(base->m_comPort) + " failed to write data"))
        << LogCollector::instance().text();
    EXPECT_FALSE(LogCollector::instance().contains("Successful eeprom write of Base Station"));
}

// Adds nothing to the fixture but its own suite name. Its tests count on the base station starting
// on channel 15.
class FrequencyChange : public BaseCommands
{
};

TEST_F(FrequencyChange, MovesBaseAndNodeStates)
{
    // A node on the old channel is left behind; one already on the new channel becomes available.
    auto* behind = new CNode(10, base.get(), base.get(), kNoTreeItem);
    auto* waiting = new CNode(11, base.get(), base.get(), kNoTreeItem);
    auto* unknown = new CNode(12, base.get(), base.get(), kNoTreeItem);
    // The third node is left without cached information, so its channel 15 is not relied on: it
    // stays available, although its channel is the same as that of the node left behind.
    behind->m_infoCached = waiting->m_infoCached = true;
    behind->m_radioChannel = 15;
    waiting->m_radioChannel = 20;
    waiting->m_state = NODE_STATE_OTHER_FREQUENCY;
    unknown->m_radioChannel = 15;
    for (CNode* n : {behind, waiting, unknown})
        base->AddNode(n);

    // The last argument says that the caller already holds the port open; the tests that pass
    // false close it first and expect it closed afterwards.
    EXPECT_EQ(ChangeBaseFrequency(base.get(), ChannelCommand(20), 0, true), 0);
    EXPECT_EQ(base->m_radioChannel, 20);
    EXPECT_EQ(sim->eepromWord(90), 20);
    ASSERT_TRUE(sim->waitUntil([&] { return sim->channel() == 20; }, 2s)) << "word 250 = 2 restarts it";
    EXPECT_EQ(behind->m_state, NODE_STATE_OTHER_FREQUENCY);
    EXPECT_EQ(waiting->m_state, NODE_STATE_AVAILABLE);
    EXPECT_EQ(unknown->m_state, NODE_STATE_AVAILABLE);
    EXPECT_TRUE(LogCollector::instance().contains("Base station is now on frequency 20"));
}

// The channel it is on: the word is written and read back and the restart sent, but no node has been left behind.
TEST_F(FrequencyChange, SameChannelStillWritesAndReadsBackAndLeavesTheNodesAlone)
{
    auto* here = new CNode(10, base.get(), base.get(), kNoTreeItem);
    here->m_infoCached = true;
    here->m_radioChannel = 15;
    here->m_state = NODE_STATE_AVAILABLE;
    base->AddNode(here);
    const auto before = sim->counters();
    EXPECT_EQ(ChangeBaseFrequency(base.get(), ChannelCommand(15), 0, true), 0);
    const auto after = sim->counters();
    // One write for the channel in word 90 and one for the restart in word 250, with a single read
    // between them to confirm the channel.
    EXPECT_EQ(after.count(CommandKind::WriteEeprom) - before.count(CommandKind::WriteEeprom), 2u);
    EXPECT_EQ(after.count(CommandKind::ReadEeprom) - before.count(CommandKind::ReadEeprom), 1u);
    EXPECT_EQ(here->m_state, NODE_STATE_AVAILABLE) << "not on another frequency: it is on this one";
}

// A base station that keeps its channel echoes the channel it holds: each write is answered, none reads back, and
// after twenty attempts the change has failed with its own text.
TEST_F(FrequencyChange, ABaseStationThatKeepsItsChannelIsTriedTwentyTimes)
{
    auto* node = new CNode(10, base.get(), base.get(), kNoTreeItem);
    node->m_infoCached = true;
    node->m_radioChannel = 15;
    base->AddNode(node);
    // Writes to word 90 are answered, but the word stays at 15, so every read back disagrees with
    // the 21 asked for.
    sim->keepWord(90);
    ClosePort(base.get());
    const auto before = sim->counters();
    EXPECT_EQ(ChangeBaseFrequency(base.get(), ChannelCommand(21), 0, false), -2);
    const auto after = sim->counters();
    // Twenty writes match the twenty attempts, which leaves none for a restart: it is not sent for
    // a channel that was not confirmed.
    EXPECT_EQ(after.count(CommandKind::WriteEeprom) - before.count(CommandKind::WriteEeprom), 20u);
    EXPECT_EQ(after.count(CommandKind::ReadEeprom) - before.count(CommandKind::ReadEeprom), 20u);
    // The two failure texts differ only in their last character. The exclamation mark goes with
    // -2, a channel that did not take; the full stop goes with -1, a failed exchange.
    EXPECT_TRUE(LogCollector::instance().contains("Failed to change the base station's frequency!"));
    EXPECT_FALSE(LogCollector::instance().contains("Failed to change the base station's frequency."));
    EXPECT_EQ(base->m_radioChannel, 15);
    EXPECT_EQ(node->m_state, NODE_STATE_AVAILABLE);
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
}

// A write whose echo has the right sum has succeeded, whatever value it carries; a late echo of an earlier write
// that follows it is taken off the line and does not become the next read's answer.
TEST_F(FrequencyChange, AnEchoOfAnotherValueIsASuccessfulWrite)
{
    // The word keeps 0x0102, so the echo carries that and not the 0x0A0B sent. The read after it
    // must return the held value as well.
    sim->keepWord(300);
    sim->setEepromWord(300, 0x0102);
    EXPECT_EQ(WriteEeprom(base.get(), 300, 0x0A0B, 1), 0);
    std::uint16_t value = 0;
    EXPECT_EQ(ReadEeprom(base.get(), 300, &value), 0);
    EXPECT_EQ(value, 0x0102);
}

// Only the radio channels 11..26 are written to a base station: a node of channel 0 does not take it there.
TEST_F(FrequencyChange, OnlyRadioChannelsAreWritten)
{
    // Zero and the two values just outside the range, 10 below 11 and 27 above 26.
    for (int channel : {0, 10, 27})
    {
        SCOPED_TRACE(channel);
        const auto before = sim->counters();
        EXPECT_EQ(ChangeBaseFrequency(base.get(), ChannelCommand(channel), 0, true), -1);
        EXPECT_EQ(sim->counters().count(CommandKind::WriteEeprom), before.count(CommandKind::WriteEeprom));
        EXPECT_EQ(sim->eepromWord(90), 15);
        EXPECT_EQ(base->m_radioChannel, 15);
    }
}

TEST_F(FrequencyChange, RefusedWriteFailsClosesAndKeepsStates)
{
    auto* node = new CNode(10, base.get(), base.get(), kNoTreeItem);
    node->m_infoCached = true;
    node->m_radioChannel = 15;
    base->AddNode(node);
    // Refuses every write of word 90 and not just the next one, so that a repeated attempt could
    // not succeed.
    sim->faults().refuseNext(Match::write(90), halvane::sim::Faults::kAlways);
    ClosePort(base.get());
    EXPECT_EQ(ChangeBaseFrequency(base.get(), ChannelCommand(21), 0, false), -1) << "a refused echo is a failed write";
    EXPECT_EQ(base->m_radioChannel, 15);
    EXPECT_EQ(node->m_state, NODE_STATE_AVAILABLE);
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the port it opened is closed again";
}

// With the port already open, a failed change leaves it open for the caller, and each failure has its own text.
TEST_F(FrequencyChange, FailuresOnAnOpenPortKeepItOpenAndSayWhy)
{
    struct Row
    {
        const char* what;
        std::function<void()> fault;
        int code;
        const char* text;
        int channel; // each row its own: a refused read back has still written its channel
    };
    const Row rows[] = {
        {"refused write", [&] { sim->faults().refuseNext(Match::write(90), halvane::sim::Faults::kAlways); }, -1,
         "Failed to change the base station's frequency.", 22},
        {"refused read back", [&] { sim->faults().refuseNext(Match::read(90), halvane::sim::Faults::kAlways); }, -1,
         "Failed to change the base station's frequency.", 23},
        {"channel kept", [&] { sim->keepWord(90); }, -2, "Failed to change the base station's frequency!", 24},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        LogCollector::instance().clear();
        row.fault();
        EXPECT_EQ(ChangeBaseFrequency(base.get(), ChannelCommand(row.channel), 0, true), row.code);
        EXPECT_NE(base->m_comm.m_handle, nullptr);
        // The model moves only after a confirmed change. In the row with the refused read back it
        // stays at 15, although word 90 has already been given 23.
        EXPECT_EQ(base->m_radioChannel, 15);
        bool logged = false;
        for (const auto& line : LogCollector::instance().lines())
            if (line.text == row.text)
                logged = line.level == 0 && line.kind == 1;
        EXPECT_TRUE(logged) << LogCollector::instance().text();
        sim->faults().clear();
    }
}

TEST_F(FrequencyChange, ALastCloseThatFailsIsAFailure)
{
    auto* left = new CNode(10, base.get(), base.get(), kNoTreeItem);
    left->m_infoCached = true;
    left->m_radioChannel = 15;
    base->AddNode(left);
    ClosePort(base.get());
    // A transport whose close is missing: the port opens, and every close fails.
    const SCommPluginOps* real = base->m_comm.m_pluginOps;
    // The real table is left as it is and only this copy loses its close entry. The copy must stay
    // alive until the pointer is put back.
    SCommPluginOps noClose = *real;
    noClose.ClosePort = nullptr;
    base->m_comm.m_pluginOps = &noClose;
    EXPECT_EQ(ChangeBaseFrequency(base.get(), ChannelCommand(21), 0, false), -1);
    // The port is still open, and with the real table back TearDown can close it.
    base->m_comm.m_pluginOps = real;
    EXPECT_EQ(sim->eepromWord(90), 21);
    // Partial success: the word and the model have moved to 21, while the result is -1 and the
    // nodes keep their states.
    EXPECT_EQ(base->m_radioChannel, 21) << "it is on the new channel, and says so";
    EXPECT_EQ(left->m_state, NODE_STATE_AVAILABLE) << "the node states change only on success";
    EXPECT_TRUE(LogCollector::instance().contains("is on frequency 21 but its port did not close"));
}

TEST_F(FrequencyChange, BeginsWithItsSeparatorLine)
{
    // The fixture's OpenPort has already logged its own lines, and one of those would otherwise be
    // lines[0].
    LogCollector::instance().clear();
    EXPECT_EQ(ChangeBaseFrequency(base.get(), ChannelCommand(20), 0, true), 0);
    const auto lines = LogCollector::instance().lines();
    // Fatal, because lines[0] is read next.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].text, "-------- Changing base station frequency --------");
    EXPECT_EQ(lines[0].level, 6);
    EXPECT_EQ(lines[0].kind, 0);
}
} // namespace

// The analog base station's slots on the wire: the real serial transport, a pseudo-terminal and the simulated
// analog base station; and the open's rate fallback against a transport that refuses one rate.
#include <gtest/gtest.h>

#include <cstring>

#include "AnalogCommands.h"
#include "AnalogDispatch.h"
#include "StationCommandIds.h"
#include "AnalogFixture.h"
#include "model/CommPluginOps.h"

using namespace halvane::test;
using halvane::sim::Bytes;
using halvane::sim::Match;
namespace analog = halvane::analog;

namespace
{
// Gives each test an open base station on a running simulator, with an empty transcript. The tests
// call the plug-in's slots on it and then look at the simulator's words, the bytes written and the
// log.
class AnalogSlots : public AnalogFixture
{
  protected:
    void SetUp() override
    {
        AnalogFixture::SetUp();
        // The simulator has to run before the open, since the base station's port leads to it.
        startSim(analogDescription());
        base = makeAnalogBase();
        ASSERT_EQ(analog::OpenPort(base.get()), 0);
        // Limits how long the tests wait when a reply is dropped. A base station opened again
        // inside a test gets this time-out set again.
        base->m_comm.SetReadTimeout(300);
        // Drops what the open itself sent, so the tests can compare the complete list of writes
        // with their own commands.
        sim->clearTranscript();
    }
    void TearDown() override
    {
        // The port is closed while both the base station and the simulator still exist. Some tests
        // have closed it already, and then this closes it once more.
        if (base)
            analog::ClosePort(base.get());
        base.reset();
        AnalogFixture::TearDown();
    }
    std::unique_ptr<CBasestation> base;
};
} // namespace

TEST_F(AnalogSlots, VerifyPingsWithOneByteAndReportsABadAnswer)
{
    std::uint8_t reply = 0;
    EXPECT_EQ(analog::Verify(base.get(), &reply), 0);
    EXPECT_EQ(reply, 1);
    // The whole list is compared, so a second ping or any extra byte would fail as well.
    EXPECT_EQ(WritesToBase(*sim), std::vector<Bytes>{Bytes{0x01}});

    // With no answer to the ping the reply stays 0, and that is the value the log line reports.
    sim->faults().dropNextReply(Match::ping());
    reply = 0;
    EXPECT_EQ(analog::Verify(base.get(), &reply), 769);
    EXPECT_EQ(reply, 0);
    EXPECT_TRUE(LogCollector::instance().contains("Error: Base Station received a bad response of 0"));
}

// What each slot says in the log when it goes through, with the base station's COM number, at its level.
TEST_F(AnalogSlots, EachSlotLogsItsAttemptAndItsSuccess)
{
    const std::string com = std::to_string(base->m_comPort);
    struct Case
    {
        const char* what;
        // Held as a function so that it runs inside the loop, after the log has been cleared.
        std::function<int()> call;
        std::vector<std::pair<int, std::string>> lines; // level, text; kind 0 throughout
    };
    std::uint8_t reply = 0;
    std::uint16_t value = 0;
    // The order matters: the first four need the port that SetUp opened, close then ends it, and
    // open brings it back for TearDown. Opening logs at level 5, the others at level 6.
    const Case cases[] = {
        {"verify",
         [&] { return analog::Verify(base.get(), &reply); },
         {{6, "Attempting to verify Base Station on com " + com},
          {6, "Successful verification of Base Station on com " + com}}},
        {"read",
         [&] { return analog::ReadEepromLegacy(base.get(), 100, &value); },
         {{6, "Attempting to read Base Station EEPROM on com " + com},
          {6, "Successfully read Base Station EEPROM on com " + com}}},
        {"write",
         [&] { return analog::WriteEepromLegacy(base.get(), 100, 5, 1); },
         {{6, "Attempting to eeprom write Base Station on com " + com},
          {6, "Successful eeprom write of Base Station with com " + com}}},
        {"reset frequencies",
         [&] { return analog::ResetFrequencies(base.get()); },
         {{6, "Attempting to reset frequencies on com " + com}, {6, "Reset frequencies complete on com " + com}}},
        {"close",
         [&] { return analog::ClosePort(base.get()); },
         {{6, "Attempting to close com port handle " + com}, {6, "Com " + com + " successfully closed"}}},
        {"open",
         [&] { return analog::OpenPort(base.get()); },
         {{5, "Attempting to open com " + com}, {5, "Opened com " + com + " successfully"}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogCollector::instance().clear();
        EXPECT_EQ(c.call(), 0);
        std::vector<std::pair<int, std::string>> seen;
        for (const auto& line : LogCollector::instance().lines())
        {
            EXPECT_EQ(line.kind, 0) << line.text;
            seen.emplace_back(line.level, line.text);
        }
        // Compares all lines in order, so an additional or repeated message fails as much as a
        // missing one.
        EXPECT_EQ(seen, c.lines);
    }
}

// A channel of the Frequency popup moves the base station there: word 90, then a power cycle, the port left closed.
// A base station that never keeps the new channel ends the change with the plug-in's own line.
TEST_F(AnalogSlots, AFrequencyCommandMovesTheBaseStationOrSaysItCouldNot)
{
    // The command opens the port itself and leaves it closed, so it starts from a closed one here.
    analog::ClosePort(base.get());
    // The simulated word and the object's own channel both start at 15. Finding 20 in both
    // afterwards shows that each was changed.
    sim->setEepromWord(90, 15);
    base->m_radioChannel = 15;
    const auto cycles = sim->counters().powerCycles;
    LogCollector::instance().clear();
    // The channel travels inside the command number: the base number plus 20 asks for channel 20.
    EXPECT_EQ(analog::RunCommand(base.get(), halvane::commands::ID_SET_FREQUENCY + 20, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(sim->eepromWord(90), 20);
    EXPECT_EQ(base->m_radioChannel, 20);
    // Exactly one cycle more than before, so neither a missing nor a repeated restart goes
    // unnoticed.
    EXPECT_EQ(sim->counters().powerCycles, cycles + 1);
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the port is closed again";
    EXPECT_TRUE(LogCollector::instance().contains("Base station is now on frequency 20")) << LogCollector::instance().text();

    // Every write of the channel refused: the word never reads back as asked.
    sim->faults().refuseNext(Match::write(90), halvane::sim::Faults::kAlways);
    LogCollector::instance().clear();
    // Channel 12 is asked for while the base station is on 20. The result is -2, and both the word
    // and the object keep 20.
    EXPECT_EQ(analog::RunCommand(base.get(), halvane::commands::ID_SET_FREQUENCY + 12, 0, 0, 0, nullptr), -2);
    EXPECT_EQ(sim->eepromWord(90), 20);
    EXPECT_EQ(base->m_radioChannel, 20) << "the base station stays where it is";
    EXPECT_TRUE(LogCollector::instance().contains("Failed to change the base station's frequency!"))
        << LogCollector::instance().text();
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
    // This fault holds for every further write of the word until it is cleared.
    sim->faults().clear();
}

TEST_F(AnalogSlots, LegacyReadTakesTheWordWithOrWithoutItsEcho)
{
    for (bool echo : {true, false})
    {
        SCOPED_TRACE(echo ? "echo" : "no echo");
        // The port is closed before the simulator behind it stops, and a new base station is made
        // once the next one runs.
        analog::ClosePort(base.get());
        sim->stop();
        auto d = analogDescription();
        // Switches whether the simulated device sends an echo along with the word. The slot has to
        // find 0x1234 in either form of the answer.
        d.legacyReadEcho = echo;
        startSim(d);
        base = makeAnalogBase();
        ASSERT_EQ(analog::OpenPort(base.get()), 0);
        base->m_comm.SetReadTimeout(300);
        sim->setEepromWord(100, 0x1234);
        std::uint16_t value = 0;
        EXPECT_EQ(analog::ReadEepromLegacy(base.get(), 100, &value), 0);
        EXPECT_EQ(value, 0x1234);
    }
}

TEST_F(AnalogSlots, ARefusalOrAShortReplyGivesNoWord)
{
    sim->setEepromWord(100, 0x1234);
    struct Case
    {
        const char* what;
        std::function<void()> fault;
    } cases[] = {
        {"refused", [&] { sim->faults().refuseNext(Match::read(100)); }},
        {"no reply", [&] { sim->faults().dropNextReply(Match::read(100)); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Arms a fault for the next read only, so each case is one failed exchange and the read
        // after the loop gets a normal answer.
        c.fault();
        // A value the simulator does not hold: still finding it afterwards shows that the failed
        // read did not touch the caller's variable, not even to put 0 in it.
        std::uint16_t value = 0xBEEF;
        EXPECT_NE(analog::ReadEepromLegacy(base.get(), 100, &value), 0);
        EXPECT_EQ(value, 0xBEEF) << "nothing stored";
    }
    // The next exchange is in step again.
    std::uint16_t value = 0;
    EXPECT_EQ(analog::ReadEepromLegacy(base.get(), 100, &value), 0);
    EXPECT_EQ(value, 0x1234);
}

TEST_F(AnalogSlots, AddressesBeyondOneByteAreRefusedWithNothingSent)
{
    std::uint16_t value = 0xBEEF;
    // 300 would go out as address byte 44 and reach another word.
    sim->setEepromWord(44, 0x0101);
    EXPECT_NE(analog::ReadEepromLegacy(base.get(), 300, &value), 0);
    EXPECT_NE(analog::WriteEepromLegacy(base.get(), 300, 7, 1), 0);
    // A negative address is refused too. Cut to one byte, -2 would become 254.
    EXPECT_NE(analog::ReadEepromLegacy(base.get(), -2, &value), 0);
    EXPECT_EQ(value, 0xBEEF);
    EXPECT_EQ(sim->eepromWord(44), 0x0101);
    // An empty list proves that the refusal comes before anything is sent, and not from the
    // device.
    EXPECT_TRUE(WritesToBase(*sim).empty());
    EXPECT_TRUE(LogCollector::instance().contains("EEPROM address 300 is beyond the legacy command's range"));
}

TEST_F(AnalogSlots, LegacyWriteSendsFourBytesAndTakesTheAcknowledgement)
{
    EXPECT_EQ(analog::WriteEepromLegacy(base.get(), 128, 0x0A0B, 1), 0);
    EXPECT_EQ(sim->eepromWord(128), 0x0A0B);
    // The command is 0x77, the address in one byte, then the value with its high byte first:
    // 0x0A0B goes out as 0x0A, 0x0B.
    EXPECT_EQ(WritesToBase(*sim), std::vector<Bytes>({Bytes{0x77, 128, 0x0A, 0x0B}}));

    // The acknowledgement byte is not examined: neither a missing one nor a '!' is a failure.
    sim->faults().dropNextReply(Match::write(128));
    // Only the answer is lost. The write itself takes place, which is why the word holds 0x0C0D
    // further down.
    EXPECT_EQ(analog::WriteEepromLegacy(base.get(), 128, 0x0C0D, 1), 0);
    sim->faults().refuseNext(Match::write(128));
    // Success here means that the command was sent, not that the word was stored. A caller who
    // needs to know must read the word back.
    EXPECT_EQ(analog::WriteEepromLegacy(base.get(), 128, 0x0E0F, 1), 0);
    EXPECT_EQ(sim->eepromWord(128), 0x0C0D) << "the refused write did not happen";
    EXPECT_FALSE(LogCollector::instance().contains("Error: Com"));
}

TEST_F(AnalogSlots, ThirtyTwoBitValuesGoAsTwoWordsAndComeBackUnchanged)
{
    // Picks the legacy commands for the word accesses that the 32-bit calls are made of.
    base->m_eepromProtocol = BASESTATION_EEPROM_PROTOCOL_LEGACY;
    // The float 1.0 as it lies in little-endian memory.
    const std::uint8_t bytes[4] = {0x00, 0x00, 0x80, 0x3F};
    std::uint32_t value = 0;
    std::memcpy(&value, bytes, 4);
    EXPECT_EQ(analog::WriteEeprom32(base.get(), 146, value, 0), 0);
    EXPECT_EQ(sim->eepromWord(146), 0x0000);
    // The bytes go out in memory order, two to a word with the first as the high byte: 80 3F
    // becomes 0x803F. The second word is at 148, since addresses step by 2.
    EXPECT_EQ(sim->eepromWord(148), 0x803F);
    std::uint32_t back = 0;
    EXPECT_EQ(analog::ReadEeprom32(base.get(), 146, &back), 0);
    // The bytes are compared in memory, so the check does not depend on how the number itself
    // reads.
    EXPECT_EQ(std::memcmp(&back, bytes, 4), 0);
    // The simulator's own reading of the words: the float 1.0.
    EXPECT_EQ(halvane::sim::analogFloatFromWords(sim->eepromWord(146), sim->eepromWord(148)), 1.0f);
}

TEST_F(AnalogSlots, ResetFrequenciesSendsOneByteAndReadsTheWholeAnswer)
{
    EXPECT_EQ(analog::ResetFrequencies(base.get()), 0);
    EXPECT_EQ(sim->counters().count(halvane::sim::CommandKind::ResetFrequencies), 1u);
    // Nothing of the 173 bytes is left to spoil the next exchange.
    std::uint16_t value = 0;
    sim->setEepromWord(90, 15);
    // A byte left over from the long answer would be taken as the start of this reply and give a
    // wrong word.
    EXPECT_EQ(analog::ReadEepromLegacy(base.get(), 90, &value), 0);
    EXPECT_EQ(value, 15);
}

TEST_F(AnalogSlots, TheGenerationOfAnAnalogBaseStationIsTheLegacyOne)
{
    // Nothing restored it: the base station still reaches its EEPROM.
    base->m_eepromProtocol = BASESTATION_EEPROM_PROTOCOL_UNKNOWN;
    sim->setEepromWord(112, 2203);
    std::uint16_t value = 0;
    // Goes through the base station's own method and not the slot, because the choice of the
    // protocol is made on that way.
    EXPECT_EQ(base->ReadEeprom(112, &value), 0);
    EXPECT_EQ(value, 2203);
    // The read has settled the generation and stored it, so the write below starts with it known.
    EXPECT_EQ(base->m_eepromProtocol, BASESTATION_EEPROM_PROTOCOL_LEGACY);
    EXPECT_EQ(base->WriteEeprom(100, 9, 1), 0);
    EXPECT_EQ(sim->eepromWord(100), 9);
}

namespace
{
// A transport whose open fails at some rates; it records the rates and read time-outs asked for.
struct RateTransport
{
    // The operations table takes plain functions with no object behind them, so the record is
    // static. It outlasts a test, and each test must clear the lists it relies on.
    static inline std::vector<int> opened;
    static inline std::vector<int> timeouts;
    static inline std::vector<int> refused;
    // Only its address is used, as a handle that is not null. None of these functions looks at
    // what lies there.
    static inline int handleStorage = 0;

    static int open(const char*, CommPortHandle** handle, int baud, void*)
    {
        // Noted before the refusal is decided, so failed attempts appear in the list as well.
        opened.push_back(baud);
        if (std::find(refused.begin(), refused.end(), baud) != refused.end())
            return 513;
        *handle = reinterpret_cast<CommPortHandle*>(&handleStorage);
        return 0;
    }
    static int close(CommPortHandle*) { return 0; }
    // Answers each read with the single byte 0x01, whatever was asked for, which is the reply a
    // successful Verify expects.
    static int read(CommPortHandle*, void* buffer, std::uint32_t, std::uint32_t* received)
    {
        *static_cast<std::uint8_t*>(buffer) = 0x01;
        *received = 1;
        return 0;
    }
    // Reports everything as written, so a failure in these tests can only come from the open.
    static int write(CommPortHandle*, const void*, std::uint32_t count, std::uint32_t* written)
    {
        *written = count;
        return 0;
    }
    static int purge(CommPortHandle*) { return 0; }
    static int timeout(CommPortHandle*, int ms)
    {
        timeouts.push_back(ms);
        return 0;
    }
};

// There is no function to start a reader, so the first entry is null. The rest follow the order
// open, read, write, purge, time-out, close.
const SCommPluginOps kRateOps = {nullptr,
                                 &RateTransport::open,
                                 &RateTransport::read,
                                 &RateTransport::write,
                                 &RateTransport::purge,
                                 &RateTransport::timeout,
                                 &RateTransport::close};
PXChPlugin kRateTransport = {"Rates", "Communications", 1, 0, "", "", "", "", &kRateOps};
} // namespace

TEST_F(AnalogFixture, OpenFallsBackToTheOtherRateAndRemembersIt)
{
    // Put straight into the category's map. The plug-in record is a global, so the pointer stays
    // valid after the test.
    registry.FindCategory("Communications")->plugins["Rates"] = &kRateTransport;
    // An unknown rate tries 921600 and then 115200, whatever m_baudRate says: the first case holds
    // 57600 and never tries it. A known rate goes first. If 115200 fails, 921600 follows, while
    // 57600 is simply tried again. Only an open that succeeds changes the stored rate, so after
    // the last case it is still 921600 and still unknown.
    struct Case
    {
        const char* what;
        bool known;
        int rate;
        std::vector<int> refused;
        int result;
        std::vector<int> tried;
        int rateAfter;
        bool knownAfter;
    } cases[] = {
        {"unknown, only 115200 opens", false, 57600, {921600}, 0, {921600, 115200}, 115200, true},
        {"known 115200 is tried first", true, 115200, {}, 0, {115200}, 115200, true},
        {"known 115200 that now fails", true, 115200, {115200}, 0, {115200, 921600}, 921600, true},
        {"another known rate is tried twice", true, 57600, {57600}, 513, {57600, 57600}, 57600, true},
        {"neither opens", false, 921600, {921600, 115200}, 513, {921600, 115200}, 921600, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new object for each case, so no rate learned in one round can reach the next.
        CBasestation base(9, BASESTATION_STATE_UNAVAILABLE, kNoTreeItem);
        ASSERT_TRUE(base.BindPlugin("Basestation", halvane::analog::kPluginName, &registry));
        ASSERT_TRUE(base.BindTransportPlugin("Communications", "Rates", &registry));
        base.m_baudKnown = c.known;
        base.m_baudRate = c.rate;
        RateTransport::opened.clear();
        RateTransport::refused = c.refused;
        EXPECT_EQ(analog::OpenPort(&base), c.result);
        // Checks the order and the number of attempts, not just the outcome.
        EXPECT_EQ(RateTransport::opened, c.tried);
        EXPECT_EQ(base.m_baudRate, c.rateAfter);
        EXPECT_EQ(base.m_baudKnown, c.knownAfter);
        // The handle is only the address of handleStorage and not a port, so it is taken away
        // before the base station is destroyed.
        base.m_comm.m_handle = nullptr;
    }
    // COM number 0 stands for no port: the open logs its attempt, returns -1 and never gets as far
    // as trying a rate.
    CBasestation none(0, BASESTATION_STATE_UNAVAILABLE, kNoTreeItem);
    RateTransport::opened.clear();
    LogCollector::instance().clear();
    EXPECT_EQ(analog::OpenPort(&none), -1);
    EXPECT_TRUE(RateTransport::opened.empty());
    EXPECT_TRUE(LogCollector::instance().contains("Attempting to open com 0"));
}

TEST_F(AnalogFixture, VerifySetsTheReadTimeOutOnlyWhenThePreferenceChanged)
{
    registry.FindCategory("Communications")->plugins["Rates"] = &kRateTransport;
    CBasestation base(9, BASESTATION_STATE_UNAVAILABLE, kNoTreeItem);
    ASSERT_TRUE(base.BindPlugin("Basestation", halvane::analog::kPluginName, &registry));
    ASSERT_TRUE(base.BindTransportPlugin("Communications", "Rates", &registry));
    // The list is static and may still hold the rates an earlier test refused.
    RateTransport::refused.clear();
    ASSERT_EQ(analog::OpenPort(&base), 0);
    // Forgets any time-out set during the open, so what follows comes from Verify alone.
    RateTransport::timeouts.clear();
    prefs.m_useModelTimeouts = 1;
    // The base station remembers the preference it last applied. Making the two equal means that
    // there is nothing to change for the first Verify.
    base.m_longTimeoutPreference = 1;
    std::uint8_t reply = 0;
    EXPECT_EQ(analog::Verify(&base, &reply), 0);
    EXPECT_TRUE(RateTransport::timeouts.empty()) << "unchanged: the port keeps its time-out";
    // A changed preference makes the next Verify set the time-out: 250 ms for 0, and 750 ms when
    // it goes back to 1.
    prefs.m_useModelTimeouts = 0;
    EXPECT_EQ(analog::Verify(&base, &reply), 0);
    prefs.m_useModelTimeouts = 1;
    EXPECT_EQ(analog::Verify(&base, &reply), 0);
    EXPECT_EQ(analog::Verify(&base, &reply), 0);
    // Of the four Verify calls only the second and third found a change. The first and last set
    // nothing.
    EXPECT_EQ(RateTransport::timeouts, (std::vector<int>{250, 750}));
    base.m_comm.m_handle = nullptr;
}

TEST(AnalogErrors, EachCodeHasItsLine)
{
    CPreferences prefs;
    // Only the preferences and the log function are supplied, and the other entries are null. The
    // host points to local objects, so it must be withdrawn before they go.
    SPluginHost host{&prefs, &LogCollector::record, nullptr, nullptr, nullptr, nullptr};
    halvane::station::SetHost(&host);
    CBasestation base(7, BASESTATION_STATE_UNAVAILABLE, kNoTreeItem);
    // Codes without a text of their own appear in hexadecimal: 522 is 20a, and -1 shows as the
    // 32-bit value ffffffff.
    const std::pair<int, const char*> cases[] = {
        {513, "Error: Com 7 failed to open"},
        {521, "Error: Com 7 read the incorrect number of bytes"},
        {530, "Error: Com 7 timed out while attempting to read"},
        {532, "Error: Com 7 is an invalid handle"},
        {533, "Error: Com 7 failed to read"},
        {522, "Error: 20a is an unknown serial com port error"},
        {-1, "Error: ffffffff is an unknown serial com port error"},
    };
    for (const auto& [code, text] : cases)
    {
        LogCollector::instance().clear();
        analog::LogComError(code, &base);
        const auto lines = LogCollector::instance().lines();
        // Exactly one line for each code, checked before the first line is used.
        ASSERT_EQ(lines.size(), 1u) << code;
        EXPECT_EQ(lines[0].text, text);
        EXPECT_EQ(lines[0].level, 0);
        EXPECT_EQ(lines[0].kind, 1);
    }
    // Takes back the pointer to the local host before that host goes out of scope.
    halvane::station::SetHost(nullptr);
}

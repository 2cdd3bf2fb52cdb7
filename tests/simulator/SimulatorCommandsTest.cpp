// The base-station command set, byte for byte, through a plain serial client.
#include "SimFixture.h"

namespace halvane::simtest
{
namespace
{

// Checks the simulated base station's replies, stored words, counters and transcript against
// requests written as raw bytes. The tables of Exchange rows go through runRows, which sends each
// request, compares the reply and then pings to show that nothing is left over. The rows of a
// table share one simulator, so a write is seen by the rows after it. The later tests talk to the
// client directly and look into the simulator for effects that the replies do not show.
struct Exchange
{
    const char* what;
    Bytes request;
    Bytes reply; // empty: the base station answers nothing
};

// Runs the rows in order on one base station. After each row a ping must be
// answered by 01 alone, which shows that nothing more came for the row.
void runRows(TermiosClient& c, const std::vector<Exchange>& rows)
{
    // For an empty reply the read asks for no bytes, and the ping does the checking: any byte sent
    // for the row would arrive in place of its 01.
    for (const Exchange& row : rows)
    {
        SCOPED_TRACE(row.what);
        c.write(row.request);
        EXPECT_EQ(hex(c.read(row.reply.size())), hex(row.reply));
        c.write({0x01});
        EXPECT_EQ(hex(c.read(1)), "01") << "bytes beyond the reply";
    }
}

class SimulatorCommandsTest : public SimFixture
{
};

// Sums are 16 bits, high byte first, and leave out the command byte. The write of 0x1234 to 0x00C8
// carries 00 + C8 + 12 + 34 = 0x010E, and its reply carries 12 + 34 = 0x0046. In the AA frames the
// AA is left out as well: 05 + 05 + 02 + 02 = 0x000E.
TEST_F(SimulatorCommandsTest, AnswersEachCommandOfTheChecksummedGeneration)
{
    startSim();
    // A refusal is 21, then the address of a read or the value of a write, then the sum of those
    // two bytes. The write of 0xABCD should carry 0x0240 but carries 0x0241, so it comes back as
    // AB CD 01 78. The read back at 0x00C8 has to follow the refused writes, because it shows that
    // they left 0x1234 in place.
    runRows(open(),
            {
                {"ping", {0x01}, {0x01}},
                {"read firmware version", {0x73, 0x00, 0x6C, 0x00, 0x6C}, {0x73, 0x03, 0x03, 0x00, 0x06}},
                {"read channel", {0x73, 0x00, 0x5A, 0x00, 0x5A}, {0x73, 0x00, 0x0F, 0x00, 0x0F}},
                {"read legacy model", {0x73, 0x00, 0x70, 0x00, 0x70}, {0x73, 0x12, 0x34, 0x00, 0x46}},
                {"read model family", {0x73, 0x00, 0x2E, 0x00, 0x2E}, {0x73, 0x1A, 0x2B, 0x00, 0x45}},
                {"read model option", {0x73, 0x00, 0x30, 0x00, 0x30}, {0x73, 0x00, 0x03, 0x00, 0x03}},
                {"read serial high word", {0x73, 0x00, 0x14, 0x00, 0x14}, {0x73, 0x00, 0x01, 0x00, 0x01}},
                {"read serial low word", {0x73, 0x00, 0x16, 0x00, 0x16}, {0x73, 0x23, 0x45, 0x00, 0x68}},
                {"read 16-bit serial", {0x73, 0x00, 0x72, 0x00, 0x72}, {0x73, 0x23, 0x45, 0x00, 0x68}},
                {"read baud code", {0x73, 0x00, 0xF0, 0x00, 0xF0}, {0x73, 0x00, 0x03, 0x00, 0x03}},
                {"read region above 255", {0x73, 0x01, 0x18, 0x00, 0x19}, {0x73, 0x00, 0x00, 0x00, 0x00}},
                {"read unprogrammed word", {0x73, 0x01, 0x2C, 0x00, 0x2D}, {0x73, 0xFF, 0xFF, 0x01, 0xFE}},
                {"read with a wrong sum is refused", {0x73, 0x00, 0x6C, 0x00, 0x6D}, {0x21, 0x00, 0x6C, 0x00, 0x6D}},
                {"read of an odd address is refused", {0x73, 0x00, 0x6D, 0x00, 0x6D}, {0x21, 0x00, 0x6D, 0x00, 0x6D}},
                {"read beyond the image is refused", {0x73, 0x04, 0x00, 0x00, 0x04}, {0x21, 0x04, 0x00, 0x00, 0x04}},
                {"write", {0x78, 0x00, 0xC8, 0x12, 0x34, 0x01, 0x0E}, {0x78, 0x12, 0x34, 0x00, 0x46}},
                {"write with a wrong sum is refused",
                 {0x78, 0x00, 0xC8, 0xAB, 0xCD, 0x02, 0x41},
                 {0x21, 0xAB, 0xCD, 0x01, 0x78}},
                {"write to an odd address is refused",
                 {0x78, 0x00, 0xC9, 0x12, 0x34, 0x01, 0x0F},
                 {0x21, 0x12, 0x34, 0x00, 0x46}},
                {"read back what was written, not what was refused",
                 {0x73, 0x00, 0xC8, 0x00, 0xC8},
                 {0x73, 0x12, 0x34, 0x00, 0x46}},
                {"beacon on", {0xBE, 0xAC, 0x67, 0x5F, 0x3C, 0x00}, {0xBE, 0xAC}},
                {"beacon off", {0xBE, 0xAC, 0xFF, 0xFF, 0xFF, 0xFF}, {0xBE, 0xAC}},
                {"BE without AC is no command", {0xBE, 0x00}, {}},
                {"transmitter test answers nothing", {0x74}, {}},
                {"receiver test answers nothing", {0x75}, {}},
                {"reset frequencies", {0x73}, Bytes(173, 0x00)},
                {"relayed frame is acknowledged", {0xAA, 0x05, 0x00, 0x00, 0x05, 0x02, 0x00, 0x02, 0x00, 0x0E}, {0xAA}},
                {"stop frame is not acknowledged", {0xAA, 0xFE, 0x00, 0x00, 0x05, 0x02, 0x00, 0x90, 0x01, 0x95}, {}},
                {"frame with a wrong sum is dropped", {0xAA, 0x05, 0x00, 0x00, 0x05, 0x02, 0x00, 0x02, 0x00, 0x0F}, {}},
                {"unknown byte", {0x55}, {}},
            });
}

// The legacy forms have a single address byte and no sum. A refused read returns 21 and the
// address, a refused write 21 alone.
TEST_F(SimulatorCommandsTest, AnswersTheLegacyGeneration)
{
    startSim();
    runRows(open(), {
                        {"read firmware version", {0x72, 0x6C}, {0x72, 0x03, 0x03}},
                        {"read channel", {0x72, 0x5A}, {0x72, 0x00, 0x0F}},
                        {"read of an odd address is refused", {0x72, 0x6D}, {0x21, 0x6D}},
                        {"write", {0x77, 0xCA, 0x56, 0x78}, {0x77}},
                        {"read back", {0x72, 0xCA}, {0x72, 0x56, 0x78}},
                        {"write to an odd address is refused", {0x77, 0xCB, 0x00, 0x01}, {0x21}},
                    });
    // 0xCA is word 202. The refused write to 0xCB came after the good one and has not disturbed
    // it.
    EXPECT_EQ(sim->eepromWord(202), 0x5678);
}

TEST_F(SimulatorCommandsTest, LegacyFormsWithoutEchoAndAcknowledgement)
{
    auto d = testDescription();
    d.legacyReadEcho = false;
    d.legacyWriteAck = false;
    startSim(d);
    // Without the echo a read returns the bare value. The silent write is proved by the last row,
    // which reads 0x5678 back.
    runRows(open(), {
                        {"read without echo", {0x72, 0x6C}, {0x03, 0x03}},
                        {"write without acknowledgement", {0x77, 0xCA, 0x56, 0x78}, {}},
                        {"read back", {0x72, 0xCA}, {0x56, 0x78}},
                    });
}

// In the first row 0x73 with an address and a sum must not pass for the frequency reset, whose 173
// zero bytes would show up at the ping. Sent alone, as in the last row, the same byte does reset.
TEST_F(SimulatorCommandsTest, FirmwareBefore229KnowsOnlyTheLegacyForms)
{
    auto d = testDescription();
    d.firmwareMajor = 2;
    d.firmwareMinor = 28;
    startSim(d);
    runRows(open(), {
                        {"checksummed read gets no answer", {0x73, 0x00, 0x6C, 0x00, 0x6C}, {}},
                        {"checksummed write gets no answer", {0x78, 0x00, 0xC8, 0x12, 0x34, 0x01, 0x0E}, {}},
                        {"legacy read", {0x72, 0x6C}, {0x72, 0x02, 0x1C}},
                        {"frequency reset", {0x73}, Bytes(173, 0x00)},
                    });
    // 0xC8 is word 200. It still holds the unprogrammed value, so the checksummed write was
    // ignored and not merely left unanswered.
    EXPECT_EQ(sim->eepromWord(200), 0xFFFF);
}

// The first version with the checksummed forms, one step above the 2.28 of the test before. Minor
// 29 is 0x1D, and the sum is 02 + 1D = 0x001F.
TEST_F(SimulatorCommandsTest, FirmwareFrom229KnowsBothForms)
{
    auto d = testDescription();
    d.firmwareMajor = 2;
    d.firmwareMinor = 29;
    startSim(d);
    runRows(open(), {
                        {"checksummed read", {0x73, 0x00, 0x6C, 0x00, 0x6C}, {0x73, 0x02, 0x1D, 0x00, 0x1F}},
                        {"legacy read", {0x72, 0x6C}, {0x72, 0x02, 0x1D}},
                    });
}

TEST_F(SimulatorCommandsTest, CommandsChangeTheBaseStationsState)
{
    startSim();
    TermiosClient& c = open();
    EXPECT_EQ(hex(c.exchange({0xBE, 0xAC, 0x67, 0x5F, 0x3C, 0x00}, 2)), "BE AC");
    EXPECT_TRUE(sim->beaconEnabled());
    // The four bytes after BE AC are the time, high byte first; four FF bytes switch the beacon
    // off instead.
    EXPECT_EQ(sim->beaconSeconds(), 0x675F3C00u);
    EXPECT_EQ(hex(c.exchange({0xBE, 0xAC, 0xFF, 0xFF, 0xFF, 0xFF}, 2)), "BE AC");
    EXPECT_FALSE(sim->beaconEnabled());

    c.write({0x74});
    // The test commands send no reply that the client could wait for, so the test waits for the
    // simulator's state to change.
    EXPECT_TRUE(sim->waitUntil([&] { return sim->testMode() == sim::TestMode::Transmitter; }, 2000ms));
    c.write({0x75});
    EXPECT_TRUE(sim->waitUntil([&] { return sim->testMode() == sim::TestMode::Receiver; }, 2000ms));

    sim->setEepromWord(300, 0xBEEF);
    // Word 300 is address 0x012C. The value set from the test's side is read over the line, with
    // the sum BE + EF = 0x01AD.
    EXPECT_EQ(hex(c.exchange({0x73, 0x01, 0x2C, 0x00, 0x2D}, 5)), "73 BE EF 01 AD");
    EXPECT_EQ(hex(c.exchange({0x78, 0x00, 0xC8, 0x12, 0x34, 0x01, 0x0E}, 5)), "78 12 34 00 46");
    EXPECT_EQ(sim->eepromWord(200), 0x1234);
    // 201 is refused for being odd. 1024 in the next line is even and fails because it lies past
    // the last word of the image.
    EXPECT_THROW(sim->eepromWord(201), std::out_of_range);
    EXPECT_THROW(sim->setEepromWord(1024, 0), std::out_of_range);
}

TEST_F(SimulatorCommandsTest, PowerCycleAppliesChannelAndRate)
{
    startSim();
    TermiosClient& c = open();
    // Channel 20 and 115200 baud are stored, but take effect only on restart.
    EXPECT_EQ(hex(c.exchange({0x78, 0x00, 0x5A, 0x00, 0x14, 0x00, 0x6E}, 5)), "78 00 14 00 14");
    // Address 0xF0 holds the baud code: 0 stands for 115200, as the rate after the restart shows.
    EXPECT_EQ(hex(c.exchange({0x78, 0x00, 0xF0, 0x00, 0x00, 0x00, 0xF0}, 5)), "78 00 00 00 00");
    EXPECT_EQ(sim->channel(), 15);
    EXPECT_EQ(sim->answerRate(), 921600);
    // The beacon is switched on only so that the restart can be seen to switch it off.
    c.write({0xBE, 0xAC, 0x67, 0x5F, 0x3C, 0x00});
    EXPECT_EQ(hex(c.read(2)), "BE AC");
    // 0xFA is word 250, the power word. The value 2 restarts the base station, and the write is
    // still answered.
    EXPECT_EQ(hex(c.exchange({0x78, 0x00, 0xFA, 0x00, 0x02, 0x00, 0xFC}, 5)), "78 00 02 00 02");
    EXPECT_EQ(sim->counters().powerCycles, 1u);
    EXPECT_EQ(sim->channel(), 20);
    EXPECT_EQ(sim->answerRate(), 115200);
    EXPECT_FALSE(sim->beaconEnabled());
    // A write of another value to the power word is a plain write.
    EXPECT_EQ(hex(c.exchange({0x78, 0x00, 0xFA, 0x00, 0x07, 0x01, 0x01}, 5)), "78 00 07 00 07");
    // Still 1, as the 7 was stored without a restart.
    EXPECT_EQ(sim->counters().powerCycles, 1u);
    // The legacy write restarts it as well.
    EXPECT_EQ(hex(c.exchange({0x77, 0xFA, 0x00, 0x01}, 1)), "77");
    EXPECT_EQ(sim->counters().powerCycles, 2u);
}

TEST_F(SimulatorCommandsTest, TranscriptKeepsTheLatestEntriesWhenLimited)
{
    startSim();
    // Set before any traffic. The two exchanges make four entries, so the oldest, the ping
    // request, drops out and the list begins with the ping's reply.
    sim->setTranscriptLimit(3);
    TermiosClient& c = open();
    EXPECT_EQ(hex(c.exchange({0x01}, 1)), "01");
    EXPECT_EQ(hex(c.exchange({0x73, 0x00, 0x6C, 0x00, 0x6C}, 5)), "73 03 03 00 06");
    // The client can hold the last reply before the simulator has counted it, so the transcript is
    // read only after both replies are counted.
    ASSERT_TRUE(sim->waitUntil([&] { return sim->counters().repliesSent == 2; }, 2000ms));
    auto t = sim->transcript();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(hex(t[0].bytes), "01");
    EXPECT_EQ(t[0].direction, sim::Direction::FromBase);
    EXPECT_EQ(hex(t[2].bytes), "73 03 03 00 06");
}

TEST_F(SimulatorCommandsTest, UnfinishedCommandIsDroppedAndTheNextOneAnswered)
{
    startSim();
    TermiosClient& c = open();
    c.write({0x78, 0x00, 0xC8});
    // Three of the seven bytes of a write were sent. The ping has to wait until they are
    // discarded, or its 01 could be taken as the fourth byte of the write.
    ASSERT_TRUE(sim->waitUntil([&] { return sim->counters().discardedBytes == 3; }, 2000ms));
    EXPECT_EQ(hex(c.exchange({0x01}, 1)), "01");
    // The unfinished write was meant for this word and must not have changed it.
    EXPECT_EQ(sim->eepromWord(200), 0xFFFF);
}

TEST_F(SimulatorCommandsTest, CountsCommandsAndKeepsATranscript)
{
    startSim();
    TermiosClient& c = open();
    EXPECT_EQ(hex(c.exchange({0x01}, 1)), "01");
    EXPECT_EQ(hex(c.exchange({0x73, 0x00, 0x6C, 0x00, 0x6C}, 5)), "73 03 03 00 06");
    // Waiting for at least four lets a surplus entry fail the exact check below instead of running
    // into the timeout.
    ASSERT_TRUE(sim->waitUntil([&] { return sim->transcript().size() >= 4; }, 2000ms));
    auto t = sim->transcript();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].direction, sim::Direction::ToBase);
    EXPECT_EQ(hex(t[0].bytes), "01");
    // The speed is the client's, the default of open.
    EXPECT_EQ(t[0].lineSpeed, 921600);
    EXPECT_EQ(t[1].direction, sim::Direction::FromBase);
    EXPECT_EQ(hex(t[1].bytes), "01");
    EXPECT_GE(t[1].start, t[0].start);
    // Even a reply of one byte takes up time on the line, so its end lies strictly after its
    // start.
    EXPECT_GT(t[1].end, t[1].start);
    EXPECT_EQ(hex(t[2].bytes), "73 00 6C 00 6C");
    EXPECT_EQ(hex(t[3].bytes), "73 03 03 00 06");
    EXPECT_EQ(hex(sim->receivedBytes()), "01 73 00 6C 00 6C");
    EXPECT_EQ(hex(sim->sentBytes()), "01 73 03 03 00 06");
    auto n = sim->counters();
    EXPECT_EQ(n.count(sim::CommandKind::Ping), 1u);
    EXPECT_EQ(n.count(sim::CommandKind::ReadEeprom), 1u);
    EXPECT_EQ(n.repliesSent, 2u);
    // One byte of ping and five of the read make 6; the replies have the same lengths, so bytesOut
    // is 6 too.
    EXPECT_EQ(n.bytesIn, 6u);
    EXPECT_EQ(n.bytesOut, 6u);
}

} // namespace
} // namespace halvane::simtest

// Simulated nodes as a raw client sees them on the line.
#include "SimFixture.h"
#include "BaseStationDescription.h"
#include "SimNode.h"

#include <map>
#include "WaitUntil.h"

using namespace halvane::simtest;
using halvane::sim::SimNode;

class SimNodeWire : public SimFixture
{
  protected:
    std::shared_ptr<SimNode> node;
    void startWith(int generation)
    {
        startSim();
        node = SimNode::addTo(*sim, 0x0123, generation);
        open();
    }
};

TEST_F(SimNodeWire, FramedReadsAndWritesByGeneration)
{
    startWith(3);
    node->setEepromWord(0x0102, 0xBEEF);
    // AA 05 00 01 23 04 00 07 01 02 sum
    client->write({0xAA, 0x05, 0x00, 0x01, 0x23, 0x04, 0x00, 0x07, 0x01, 0x02, 0x00, 0x37});
    const Bytes r = client->read(17);
    EXPECT_EQ(hex(r), "AA AA 07 00 01 23 06 00 07 01 02 BE EF D6 D1 01 E8");
    client->write({0xAA, 0x05, 0x00, 0x01, 0x23, 0x06, 0x00, 0x08, 0x00, 0x5A, 0x12, 0x34, 0x00, 0xD7});
    EXPECT_EQ(client->read(17).size(), 17u);
    EXPECT_EQ(node->eepromWord(0x5A), 0x1234);
}

TEST_F(SimNodeWire, SecondGenerationIgnoresTheEchoingForm)
{
    startWith(2);
    client->write({0xAA, 0x05, 0x00, 0x01, 0x23, 0x04, 0x00, 0x07, 0x01, 0x02, 0x00, 0x37});
    EXPECT_EQ(hex(client->read(17, 300ms)), "AA"); // the base station's acknowledgement only
}

TEST_F(SimNodeWire, ShortCommands)
{
    startWith(1);
    node->setEepromWord(0x10, 0x0A0B);
    client->write({0x03, 0x01, 0x23, 0x00, 0x10});
    EXPECT_EQ(hex(client->read(5)), "03 0A 0B 00 15");
    // One address byte: the node writes there.
    client->write({0x04, 0x01, 0x23, 0x20, 0x55, 0x66});
    EXPECT_EQ(hex(client->read(1)), "04");
    EXPECT_EQ(node->eepromWord(0x20), 0x5566);
    client->write({0x05, 0x01, 0x23, 0x00, 0x00});
    const Bytes page = client->read(267);
    ASSERT_EQ(page.size(), 267u);
    EXPECT_EQ(page[0], 0x05);
    unsigned sum = 0;
    for (std::size_t i = 1; i < 265; ++i)
        sum += page[i];
    EXPECT_EQ((page[265] << 8 | page[266]), static_cast<int>(sum & 0xFFFF));
}

TEST_F(SimNodeWire, FramedStreamStartAnswersWithALittleEndianSum)
{
    startWith(3);
    node->setStream(1, 100, 2);
    client->write({0xAA, 0x0E, 0x00, 0x01, 0x23, 0x03, 0x00, 0x37, 0x07, 0x00, 0x73});
    EXPECT_EQ(hex(client->read(12)), "AA AA 07 00 01 23 03 00 37 07 16 01");
    // Two sweeps of one channel, then the end marker.
    EXPECT_EQ(hex(client->read(12)), "FF 03 E8 EB FF 03 E9 EC AA AA AA AA");
}

TEST_F(SimNodeWire, StreamedWavesAndAStopThatEndsTheStream)
{
    startWith(3);
    node->setStream(2, 0, 4);
    node->setStreamWave(0, {halvane::sim::StreamWaveform::Square, 2048, 1000, 4});
    node->setStreamWave(1, {halvane::sim::StreamWaveform::Triangle, 1000, 1000, 4});
    client->write({0xAA, 0x0E, 0x00, 0x01, 0x23, 0x03, 0x00, 0x37, 0x07, 0x00, 0x73});
    EXPECT_EQ(client->read(12).size(), 12u);
    // Square 3048, 3048, 1048, 1048; triangle 0, 1000, 2000, 1000; each sweep FF, the values high byte first, the sum.
    EXPECT_EQ(hex(client->read(28)), "FF 0B E8 00 00 F3 FF 0B E8 03 E8 DE FF 04 18 07 D0 F3 FF 04 18 03 E8 07 "
                                     "AA AA AA AA");
    // Without an end of its own the node streams until a stop frame comes.
    node->setStream(1, 200, 0);
    node->setStreamWave(0, {halvane::sim::StreamWaveform::Constant, 300, 0, 1});
    client->write({0xAA, 0x0E, 0x00, 0x01, 0x23, 0x03, 0x00, 0x37, 0x07, 0x00, 0x73});
    EXPECT_EQ(client->read(12).size(), 12u);
    EXPECT_EQ(hex(client->read(8)), "FF 01 2C 2D FF 01 2C 2D");
    EXPECT_TRUE(node->streaming());
    client->write({0xAA, 0xFE, 0x00, 0x01, 0x23, 0x02, 0x00, 0x90, 0x01, 0xB4});
    EXPECT_TRUE(halvane::test::WaitUntil([&] { return !node->streaming(); }, std::chrono::seconds(5)));
}

TEST_F(SimNodeWire, AnAccelerometerLiesFlatUntilAskedToTurnThenSeesPlusAndMinusOneG)
{
    startWith(3);
    node->setStream(3, 0, 0);
    node->setAccelerometer({{1000, 2000, 3000}, {100, 200, 300}, 4, false});
    const Bytes start{0xAA, 0x0E, 0x00, 0x01, 0x23, 0x03, 0x00, 0x37, 0x07, 0x00, 0x73};
    // The stream follows the EEPROM: the third axis alone, one set of 100 sweeps, not continuous.
    node->setEepromWord(12, 4);
    node->setEepromWord(16, 1);
    node->setEepromWord(100, 0);
    client->write(start);
    EXPECT_EQ(client->read(12).size(), 12u);
    const Bytes flat = client->read(404);
    ASSERT_EQ(flat.size(), 404u);
    // Lying flat the third axis sees +1 g: 3000 + 300 = 0x0CE4 in every sweep.
    EXPECT_EQ(hex(Bytes(flat.begin(), flat.begin() + 8)), "FF 0C E4 F0 FF 0C E4 F0");
    EXPECT_EQ(hex(Bytes(flat.end() - 4, flat.end())), "AA AA AA AA");

    // Turning, the second axis goes 1 g, 0 g, -1 g, 0 g every four sweeps: 2200, 2000, 1800, 2000.
    node->turnAccelerometer(true);
    node->setEepromWord(12, 2);
    client->write(start);
    EXPECT_EQ(client->read(12).size(), 12u);
    const Bytes turning = client->read(404);
    ASSERT_EQ(turning.size(), 404u);
    EXPECT_EQ(hex(Bytes(turning.begin(), turning.begin() + 20)),
              "FF 08 98 A0 FF 07 D0 D7 FF 07 08 0F FF 07 D0 D7 FF 08 98 A0");
    EXPECT_EQ(hex(Bytes(turning.end() - 4, turning.end())), "AA AA AA AA");
}

TEST_F(SimNodeWire, UnansweredPagesAndTheRecordOfReads)
{
    startWith(3);
    node->setPagesUnanswered(true);
    client->write({0x05, 0x01, 0x23, 0x00, 0x00});
    EXPECT_TRUE(client->read(267, 300ms).empty()) << "the page goes unanswered";
    // Reads in the short and the framed form are both recorded, in order; the page is not a read.
    client->write({0x03, 0x01, 0x23, 0x00, 0x10});
    EXPECT_EQ(client->read(5).size(), 5u);
    client->write({0xAA, 0x05, 0x00, 0x01, 0x23, 0x04, 0x00, 0x07, 0x01, 0x02, 0x00, 0x37});
    EXPECT_EQ(client->read(17).size(), 17u);
    EXPECT_EQ(node->eepromReads(), (std::vector<std::uint16_t>{0x10, 0x0102}));
    node->setPagesUnanswered(false);
    client->write({0x05, 0x01, 0x23, 0x00, 0x00});
    EXPECT_EQ(client->read(267).size(), 267u);
}

TEST_F(SimNodeWire, NodeOnAChannelAnswersOnlyThereAndMovesWithItsPower)
{
    startWith(3);
    const Bytes ping = {0xAA, 0x05, 0x00, 0x01, 0x23, 0x02, 0x00, 0x02, 0x00, 0x2D};
    struct Step
    {
        const char* name;
        int channel; // 0: no channel of its own
        bool answers;
    };
    for (const Step& s :
         {Step{"any channel", 0, true}, Step{"another channel", 18, false}, Step{"the base station's", 15, true}})
    {
        SCOPED_TRACE(s.name);
        if (s.channel)
            node->setChannel(s.channel);
        client->write(ping);
        const Bytes r = client->read(13, 300ms);
        EXPECT_EQ(r.size(), s.answers ? 13u : 1u) << hex(r); // the base station acknowledges either way
    }
    EXPECT_EQ(node->eepromWord(90), 15);
    EXPECT_EQ(node->counters().unheard, 1u);

    // Word 90 alone changes nothing; the power cycle (word 250 = 1) moves the node.
    node->setEepromWord(90, 18);
    client->write(ping);
    EXPECT_EQ(client->read(13, 300ms).size(), 13u);
    client->write({0xAA, 0x05, 0x00, 0x01, 0x23, 0x06, 0x00, 0x08, 0x00, 0xFA, 0x00, 0x01, 0x01, 0x32});
    EXPECT_EQ(client->read(17).size(), 17u) << "the write is answered before the restart";
    EXPECT_EQ(node->channel(), 18);
    EXPECT_EQ(node->counters().powerCycles, 1u);
    client->write(ping);
    EXPECT_EQ(client->read(13, 300ms).size(), 1u);
}

TEST_F(SimNodeWire, SamplingNodeAnswersOnlyItsStop)
{
    startWith(3);
    node->setSampling(true);
    client->write({0x02, 0x01, 0x23});
    EXPECT_TRUE(client->read(1, 300ms).empty()) << "no short ping answer while sampling";
    // Stop: AA FE 00 01 23 02 00 90 sum, not acknowledged by the base station; the node answers 0x90.
    client->write({0xAA, 0xFE, 0x00, 0x01, 0x23, 0x02, 0x00, 0x90, 0x01, 0xB4});
    EXPECT_EQ(hex(client->read(1)), "90");
    EXPECT_FALSE(node->sampling());
    client->write({0x02, 0x01, 0x23});
    EXPECT_EQ(hex(client->read(1)), "02");
}

// A node that looks at its radio seldom hears no stop until its time since the first one has passed; then the
// next stop wakes it and is answered.
TEST_F(SimNodeWire, ASleeperHearsAStopOnlyAfterItsTime)
{
    startWith(3);
    node->sleepHearingWakeAfter(600ms);
    const Bytes stop{0xAA, 0xFE, 0x00, 0x01, 0x23, 0x02, 0x00, 0x90, 0x01, 0xB4};
    client->write(stop);
    EXPECT_TRUE(client->read(1, 300ms).empty());
    EXPECT_TRUE(node->asleep());
    EXPECT_EQ(node->counters().unheard, 1u);
    std::this_thread::sleep_for(400ms); // past its time, counted from the first stop
    client->write(stop);
    EXPECT_EQ(hex(client->read(1)), "90");
    EXPECT_FALSE(node->asleep());
    client->write({0x02, 0x01, 0x23});
    EXPECT_EQ(hex(client->read(1)), "02") << "awake: it answers a ping";
}

TEST_F(SimNodeWire, LowDutyCycleStartSendsSweepsUntilAStop)
{
    startWith(3);
    halvane::sim::SampledStream stream;
    stream.channelMask = 0x0001;
    stream.rateCode = 113;
    node->setLowDutyCycle(stream, 50);
    // Start: AA 05 00 01 23 02 00 38, the sum 00 63; the node answers its command, then samples.
    client->write({0xAA, 0x05, 0x00, 0x01, 0x23, 0x02, 0x00, 0x38, 0x00, 0x63});
    const auto answer = client->read(1);
    ASSERT_EQ(answer.size(), 1u);
    client->read(13, 300ms);
    EXPECT_EQ(node->samplingStarts(), std::vector<std::uint8_t>{0x38});
    // A 0x04 packet: AA 07 04 address 08, 8 bytes (header 02, mask 01, rate 71, data type 03, tick 00 01, the value
    // of channel 1 at tick 1: 00 11), the node's and the base station's RSSI (-50, -52), the sum of the frame.
    const std::string packet = hex(client->read(18));
    EXPECT_EQ(packet, "AA 07 04 01 23 08 02 01 71 03 00 01 00 11 CE CC 00 C0") << packet;
    EXPECT_EQ(hex(client->read(18)).substr(30, 11), "00 02 00 21");
    client->write({0xAA, 0xFE, 0x00, 0x01, 0x23, 0x02, 0x00, 0x90, 0x01, 0xB4});
    EXPECT_TRUE(halvane::test::WaitUntil([&] { return !node->sampling(); }, std::chrono::seconds(5)));
    const std::uint32_t sent = node->lowDutyCyclePackets();
    std::this_thread::sleep_for(100ms);
    EXPECT_LE(node->lowDutyCyclePackets(), sent + 1);
}

// A crowd of described nodes announces in turn: each address once a period, in the short form with the node's
// channel and model, only while the base station is on the node's channel.
TEST_F(SimNodeWire, DescribedCrowdAnnouncesEachNodeOncePerPeriod)
{
    auto d = halvane::sim::parseDescription(R"(<simulation><basestation channel="15">
        <nodes first="1000" count="20" channel="15" model="2101" announceEvery="200"/>
        <nodes first="3000" count="2" channel="20" announceEvery="200"/></basestation></simulation>)");
    startSim(d);
    SimNode::addDescribed(*sim, d.nodes);
    open();
    std::map<int, int> heard;
    const auto until = std::chrono::steady_clock::now() + 450ms;
    Bytes line;
    while (std::chrono::steady_clock::now() < until)
    {
        const Bytes got = client->read(4096, 50ms);
        line.insert(line.end(), got.begin(), got.end());
    }
    // AA 07 07 aH aL 03 channel mH mL rssi rssi sumH sumL
    for (std::size_t i = 0; i + 13 <= line.size(); ++i)
    {
        if (line[i] != 0xAA || line[i + 1] != 0x07 || line[i + 2] != 0x07 || line[i + 5] != 0x03)
            continue;
        const int address = line[i + 3] << 8 | line[i + 4];
        EXPECT_EQ(line[i + 6], 15) << address;
        EXPECT_EQ(line[i + 7] << 8 | line[i + 8], 2101) << address;
        ++heard[address];
        i += 12;
    }
    for (int address = 1000; address < 1020; ++address)
    {
        EXPECT_GE(heard[address], 2) << address;
        EXPECT_LE(heard[address], 3) << address;
    }
    EXPECT_EQ(heard.count(3000), 0u) << "a node on another channel is not heard";
}

// A node leaves the factory with its radio band in word 118 as the band's stored code (31, the CC2420 band) and its
// microcontroller's stored code (31 to 35) in word 120: both a node a test makes and every node of the shipped
// descriptions.
TEST(SimNodeIdentity, EveryNodeHoldsTheStoredCodesOfItsRadioBandAndMicrocontroller)
{
    auto holdsItsIdentity = [](const SimNode& node)
    {
        const std::uint16_t processor = node.eepromWord(120);
        return node.eepromWord(118) == 31 && processor >= 31 && processor <= 35;
    };
    {
        halvane::sim::Simulator sim(testDescription());
        EXPECT_TRUE(holdsItsIdentity(*SimNode::addTo(sim, 9, 3)));
    }
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(HALVANE_SOURCE_DIR) /
                                                                 "tools/simulator"))
    {
        if (entry.path().extension() != ".xml")
            continue;
        const auto d = halvane::sim::loadDescription(entry.path());
        halvane::sim::Simulator sim(d);
        for (const auto& node : SimNode::addDescribed(sim, d.nodes))
            EXPECT_TRUE(holdsItsIdentity(*node)) << entry.path().filename() << " node " << node->address();
    }
}

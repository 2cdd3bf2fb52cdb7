// The XML description of a simulated base station.
#include <cstring>
#include <map>
#include <set>
#include <sys/stat.h>
#include "SimFixture.h"
#include "SimDatalog.h"

namespace halvane::simtest
{
namespace
{

TEST(SimulatorDescription, ReadsEveryAttribute)
{
    // Numbers may be written in decimal or with 0x, and the three flags and the command set are
    // given values that can be told from a plain default station where DefaultsWithoutAttributes
    // shows one.
    auto d = sim::parseDescription(R"(<simulation>
      <basestation model="2101" model6xxx="0x1A2B" modelClass="3" serial="0x00012345" firmware="2.41"
                   channel="20" baud="115200" strictBaud="true" com="12" legacyReadEcho="false"
                   legacyWriteAck="false" eepromCommands="legacy" restartMs="250">
        <eeprom address="94" value="0x640B"/>
        <eeprom address="280" value="1"/>
      </basestation></simulation>)");
    EXPECT_EQ(d.model, 2101);
    EXPECT_EQ(d.model6xxx, 0x1A2B);
    EXPECT_EQ(d.modelClass, 3);
    EXPECT_EQ(d.serial, 0x12345u);
    // The firmware text is two whole numbers joined by a dot, not a decimal fraction: 2.41 is
    // major 2 and minor 41.
    EXPECT_EQ(d.firmwareMajor, 2);
    EXPECT_EQ(d.firmwareMinor, 41);
    EXPECT_EQ(d.channel, 20);
    EXPECT_EQ(d.baudRate, 115200);
    EXPECT_TRUE(d.strictBaud);
    EXPECT_EQ(d.comNumber, 12);
    EXPECT_FALSE(d.legacyReadEcho);
    EXPECT_FALSE(d.legacyWriteAck);
    EXPECT_EQ(d.eepromCommands, sim::EepromCommands::Legacy);
    EXPECT_EQ(d.restartTime, std::chrono::milliseconds(250));
    // The words are keyed by EEPROM address, and hold what the eeprom elements gave.
    EXPECT_EQ(d.words.at(94), 0x640B);
    EXPECT_EQ(d.words.at(280), 1);
}

TEST(SimulatorDescription, FillsTheEepromImage)
{
    auto d = sim::parseDescription(R"(<simulation><basestation model="2101" serial="0x00ABCDEF" firmware="2.41"
        channel="20" baud="115200"><eeprom address="300" value="7"/></basestation></simulation>)");
    sim::Simulator s(d);
    // The 32-bit serial is split over two words, high half first: 0x00ABCDEF puts 0x00AB at 20 and
    // 0xCDEF at 22, and the low half appears again at 114. Word 108 packs the firmware as major *
    // 256 + minor, so 2.41 gives 0x0229. Word 300 comes from the eeprom element, while 46 and 48,
    // which the description does not mention, read 0xFFFF.
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> words = {
        {112, 2101}, {20, 0x00AB}, {22, 0xCDEF}, {114, 0xCDEF}, {108, 0x0229},
        {90, 20},    {240, 0},     {300, 7},     {46, 0xFFFF},  {48, 0xFFFF},
    };
    for (auto [address, value] : words)
        EXPECT_EQ(s.eepromWord(address), value) << "word " << address;
    EXPECT_EQ(s.channel(), 20);
    // The simulator answers at the described baud rate from the start.
    EXPECT_EQ(s.answerRate(), 115200);
}

TEST(SimulatorDescription, DefaultsWithoutAttributes)
{
    auto d = sim::parseDescription("<simulation><basestation/></simulation>");
    EXPECT_EQ(d.baudRate, 921600);
    EXPECT_EQ(d.channel, 15);
    // No number is invented when the attribute is absent, so a caller can tell "not given" from a
    // chosen one.
    EXPECT_FALSE(d.comNumber.has_value());
    EXPECT_FALSE(d.strictBaud);
    // Without eepromCommands a station takes both command sets; the attribute narrows this, as
    // "legacy" does in ReadsEveryAttribute.
    EXPECT_TRUE(d.understandsChecksummed());
    EXPECT_TRUE(d.understandsLegacy());
}

TEST(SimulatorDescription, RejectsBadInputWithAClearMessage)
{
    // Each pair is a description and a word its error message must contain, mostly the attribute
    // at fault. Several sit right at a limit. Node addresses 0 and 65535 are refused, which leaves
    // 1 to 65534, and a range from 65530 with 6 nodes would end at 65530 + 5 = 65535. The range 5
    // to 7 collides with the single node 7. Firmware 256.1 does not fit a byte for the major
    // number, slave numbers 0 and 248 lie just outside 1 to 247, and 40000 is too large for a
    // signed 16-bit register.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<simulation><basestation channel=\"30\"/></simulation>", "channel"},
        {"<simulation><basestation channel=\"ten\"/></simulation>", "channel"},
        {"<simulation><basestation baud=\"9600\"/></simulation>", "baud"},
        {"<simulation><basestation firmware=\"3\"/></simulation>", "firmware"},
        {"<simulation><basestation firmware=\"3.x\"/></simulation>", "firmware"},
        {"<simulation><basestation firmware=\"256.1\"/></simulation>", "firmware"},
        {"<simulation><basestation com=\"0\"/></simulation>", "com"},
        {"<simulation><basestation model=\"65536\"/></simulation>", "model"},
        {"<simulation><basestation model=\"-1\"/></simulation>", "model"},
        {"<simulation><basestation strictBaud=\"yes\"/></simulation>", "strictBaud"},
        {"<simulation><basestation eepromCommands=\"new\"/></simulation>", "eepromCommands"},
        {"<simulation><basestation><eeprom address=\"91\" value=\"1\"/></basestation></simulation>", "91"},
        {"<simulation><basestation><eeprom address=\"2000\" value=\"1\"/></basestation></simulation>", "2000"},
        {"<simulation><basestation><eeprom value=\"1\"/></basestation></simulation>", "address"},
        {"<simulation><basestation></simulation>", "XML"},
        {"<station/>", "<simulation>"},
        {"<simulation/>", "<basestation>"},
        {"<simulation><basestation><node channel=\"15\"/></basestation></simulation>", "address"},
        {"<simulation><basestation><node address=\"0\"/></basestation></simulation>", "address"},
        {"<simulation><basestation><node address=\"65535\"/></basestation></simulation>", "address"},
        {"<simulation><basestation><node address=\"2\"/><node address=\"2\"/></basestation></simulation>", "twice"},
        {"<simulation><basestation><node address=\"2\" channel=\"27\"/></basestation></simulation>", "channel"},
        {"<simulation><basestation><node address=\"2\" generation=\"4\"/></basestation></simulation>", "generation"},
        {"<simulation><basestation><node address=\"2\" generation=\"0\"/></basestation></simulation>", "generation"},
        {"<simulation><basestation><node address=\"2\" announceEvery=\"0\"/></basestation></simulation>",
         "announceEvery"},
        {"<simulation><basestation><node address=\"2\" hearsWakeAfter=\"0\"/></basestation></simulation>",
         "hearsWakeAfter"},
        {"<simulation><basestation><nodes count=\"3\"/></basestation></simulation>", "first"},
        {"<simulation><basestation><nodes first=\"5\" count=\"0\"/></basestation></simulation>", "count"},
        {"<simulation><basestation><nodes first=\"65530\" count=\"6\"/></basestation></simulation>", "65534"},
        {"<simulation><basestation><node address=\"7\"/><nodes first=\"5\" count=\"3\"/></basestation>"
         "</simulation>",
         "twice"},
        {"<simulation><basestation><nodes first=\"5\" count=\"3\" channel=\"9\"/></basestation></simulation>",
         "channel"},
        {"<simulation><basestation><node address=\"2\"><eeprom address=\"3\" value=\"1\"/></node>"
         "</basestation></simulation>",
         "3"},
        {"<simulation><basestation><node address=\"2\"><modbus slave=\"0\"/></node></basestation></simulation>",
         "slave"},
        {"<simulation><basestation><node address=\"2\"><modbus slave=\"248\"/></node></basestation></simulation>",
         "slave"},
        {"<simulation><basestation><node address=\"2\"><modbus slave=\"1\"><coil register=\"1\"/></modbus></node>"
         "</basestation></simulation>",
         "coil"},
        {"<simulation><basestation><node address=\"2\"><modbus slave=\"1\"><holding value=\"1\"/></modbus></node>"
         "</basestation></simulation>",
         "register"},
        {"<simulation><basestation><node address=\"2\"><modbus slave=\"1\"><holding register=\"1\" value=\"-1\"/>"
         "</modbus></node></basestation></simulation>",
         "value"},
        {"<simulation><basestation><node address=\"2\"><modbus slave=\"1\"><holding register=\"1\" signed=\"true\" "
         "value=\"40000\"/></modbus></node></basestation></simulation>",
         "value"},
        {"<simulation><basestation><node address=\"2\"><modbus slave=\"1\"><holding register=\"1\" min=\"9\" "
         "max=\"3\"/></modbus></node></basestation></simulation>",
         "min"},
        {"<simulation><basestation><node address=\"2\"><accelerometer><axis channel=\"4\"/></accelerometer></node>"
         "</basestation></simulation>",
         "channel"},
        {"<simulation><basestation><node address=\"2\"><accelerometer turnSweeps=\"1\"/></node>"
         "</basestation></simulation>",
         "turnSweeps"},
        {"<simulation><basestation><node address=\"2\"><accelerometer turning=\"often\"/></node>"
         "</basestation></simulation>",
         "turning"},
    };
    for (const auto& [xml, word] : cases)
    {
        SCOPED_TRACE(xml);
        try
        {
            // The second argument is the name that messages give for the source; it is checked
            // below so that a user can find the file at fault.
            sim::parseDescription(xml, "test.xml");
            // This records a failure without throwing, so the catch below does not mistake an
            // accepted description for a refused one.
            ADD_FAILURE() << "accepted";
        }
        catch (const std::runtime_error& e)
        {
            // Only a part of the message is compared, so its wording can change as long as it
            // still names the culprit.
            EXPECT_NE(std::string(e.what()).find(word), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("test.xml"), std::string::npos) << e.what();
        }
    }
}

TEST(SimulatorDescription, MissingFileIsNamed)
{
    try
    {
        // The path has to be in the message, because a bare "not found" would not say which
        // description was meant.
        sim::loadDescription("/nonexistent/base.xml");
        ADD_FAILURE() << "accepted";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/base.xml"), std::string::npos);
    }
}

TEST(SimulatorDescription, AFifoOrDeviceInPlaceOfTheFileIsRefusedWithoutWaiting)
{
    PortFolderScope folder;
    const auto fifo = folder.dir() / "base.xml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Reading either of these would hang: opening a FIFO blocks until a writer comes, and none
    // does here, while /dev/zero has no end. The loader therefore has to look at the file type
    // first, and its message must say what it found.
    for (const auto& [path, says] :
         {std::pair<std::filesystem::path, std::string>{fifo, "a FIFO"}, {"/dev/zero", "a character device"}})
    {
        try
        {
            sim::loadDescription(path);
            ADD_FAILURE() << "accepted " << path;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    }
}

TEST(SimulatorDescription, ShippedDefaultLoads)
{
    // The path is built from the source folder set at build time, so the test does not depend on
    // the folder it is started from.
    auto d = sim::loadDescription(std::filesystem::path(HALVANE_SOURCE_DIR) / "tools/simulator/default.xml");
    EXPECT_EQ(d.channel, 15);
    EXPECT_FALSE(d.comNumber.has_value()); // scripts/run takes a free number
    // Nodes on different channels, one of them the base station's.
    std::set<int> channels;
    for (const sim::NodeDescription& n : d.nodes)
    {
        // Must be an ASSERT, since the next line dereferences the optional.
        ASSERT_TRUE(n.channel.has_value());
        channels.insert(*n.channel);
    }
    EXPECT_GE(d.nodes.size(), 2u);
    // A set drops duplicates, so equal sizes mean that no two nodes share a channel.
    EXPECT_EQ(channels.size(), d.nodes.size());
    EXPECT_EQ(channels.count(d.channel), 1u);
}

TEST(SimulatorDescription, ReadsNodes)
{
    auto d = sim::parseDescription(R"(<simulation><basestation channel="15">
        <node address="0x0102" channel="20" model="2110" generation="2"><eeprom address="46" value="7"/></node>
        <node address="9"/>
      </basestation></simulation>)");
    ASSERT_EQ(d.nodes.size(), 2u);
    EXPECT_EQ(d.nodes[0].address, 0x0102);
    EXPECT_EQ(d.nodes[0].channel, 20);
    EXPECT_EQ(d.nodes[0].model, 2110);
    EXPECT_EQ(d.nodes[0].generation, 2);
    EXPECT_EQ(d.nodes[0].words.at(46), 7);
    // The second node gives only its address. Its channel and model stay unset instead of getting
    // a made-up value, whereas the generation falls back to 3.
    EXPECT_EQ(d.nodes[1].address, 9);
    EXPECT_FALSE(d.nodes[1].channel.has_value());
    EXPECT_FALSE(d.nodes[1].model.has_value());
    EXPECT_EQ(d.nodes[1].generation, 3);
    EXPECT_FALSE(d.nodes[1].stream.has_value());
}

TEST(SimulatorDescription, ANodeRangeSpreadsItsAnnouncementsOverThePeriod)
{
    auto d = sim::parseDescription(R"(<simulation><basestation channel="15"><node address="2"/>
        <nodes first="1000" count="4" channel="15" model="2101" announceEvery="1000"/>
      </basestation></simulation>)");
    ASSERT_EQ(d.nodes.size(), 5u);
    for (int i = 0; i < 4; ++i)
    {
        // Index 0 is the single node written before the range, so the nodes of the range start at
        // 1, in address order.
        const sim::NodeDescription& n = d.nodes[1 + i];
        EXPECT_EQ(n.address, 1000 + i);
        EXPECT_EQ(n.channel, 15);
        EXPECT_EQ(n.model, 2101);
        EXPECT_EQ(n.announceEvery, std::chrono::milliseconds(1000));
        // The period is divided by the number of nodes: 1000 ms / 4 gives steps of 250 ms, so the
        // phases are 0, 250, 500 and 750 and the nodes do not all announce at once.
        EXPECT_EQ(n.announcePhase, std::chrono::milliseconds(250 * i));
    }
    // A node that gives no announceEvery has no period at all, not a default one.
    EXPECT_FALSE(d.nodes[0].announceEvery.has_value());
}

TEST(SimulatorDescription, ShippedDiscoveryCrowdLoads)
{
    auto d = sim::loadDescription(std::filesystem::path(HALVANE_SOURCE_DIR) / "tools/simulator/discovery.xml");
    // Counts the nodes after ranges are expanded, one entry for each address.
    EXPECT_EQ(d.nodes.size(), 2000u);
}

TEST(SimulatorDescription, ReadsModbusSlaves)
{
    auto d = sim::parseDescription(R"(<simulation><basestation><node address="2">
        <modbus slave="1"><holding register="100" value="-5" signed="true" min="-100" max="100"/>
          <input register="7" value="0xFFFF"/></modbus>
        <modbus slave="247"><holding register="0"/></modbus>
      </node></basestation></simulation>)");
    ASSERT_EQ(d.nodes.size(), 1u);
    const auto& slaves = d.nodes[0].modbus;
    ASSERT_EQ(slaves.size(), 2u);
    // The outer key is the slave number and the inner one the register number. Holding or input is
    // a property of the register, not part of the key.
    const sim::ModbusRegister& setPoint = slaves.at(1).at(100);
    EXPECT_EQ(setPoint.table, sim::ModbusTable::Holding);
    EXPECT_TRUE(setPoint.isSigned);
    // A signed value is kept as its 16-bit two's complement: 65536 - 5 = 65531, which is 0xFFFB.
    EXPECT_EQ(setPoint.bits, 0xFFFB);
    EXPECT_EQ(setPoint.min, -100);
    EXPECT_EQ(setPoint.max, 100);
    // accepts takes the raw 16 bits and reads them as signed for this register before comparing,
    // with both limits included. 0xFF9C is 65436, and 65436 - 65536 = -100, which is just allowed.
    EXPECT_TRUE(setPoint.accepts(0xFF9C));  // -100
    EXPECT_FALSE(setPoint.accepts(0xFF9B)); // -101
    EXPECT_FALSE(setPoint.accepts(101));
    const sim::ModbusRegister& reading = slaves.at(1).at(7);
    EXPECT_EQ(reading.table, sim::ModbusTable::Input);
    EXPECT_FALSE(reading.isSigned);
    EXPECT_EQ(reading.bits, 0xFFFF);
    // A register declared with nothing but its number starts at 0 and takes the full unsigned
    // range.
    EXPECT_EQ(slaves.at(247).at(0).bits, 0);
    EXPECT_EQ(slaves.at(247).at(0).max, 65535);
}

TEST(SimulatorModbus, SlavesAnswerAsTheirRegistersAreDeclared)
{
    sim::ModbusBus bus;
    // Slave 1 ends at register 11 and slave 2 has a gap between 10 and 20, which gives the cases
    // below an edge to run past. Register 20 is in the input table, so it can be read by function
    // 4 but not by 3.
    bus.declare(1, 10, sim::ModbusRegister::Signed(-2));
    bus.declare(1, 11, sim::ModbusRegister::Unsigned(7));
    bus.declare(2, 10, sim::ModbusRegister::Unsigned(3));
    bus.declare(2, 20, sim::ModbusRegister::Unsigned(4, sim::ModbusTable::Input));
    using K = sim::ModbusAnswer::Kind;
    // The cases run in order on the same bus, and the writes among them change it; the checks
    // after the loop depend on that order.
    struct Case
    {
        const char* what;
        bool write;
        // Slave 0 addresses all slaves at once, and no slave answers a broadcast. Slave 9 is
        // declared nowhere, so it stays silent as well, which is not the same as an exception.
        std::uint8_t slave, function;
        std::uint16_t reg;
        std::vector<std::uint16_t> registers; // written, or the number read as its size
        K kind;
        // The codes are those of Modbus: 1 for an unknown function, 2 for an address that does not
        // exist, 3 for a bad value or count. 0 stands for no exception.
        std::uint8_t exception;
    } cases[] = {
        {"two registers read", false, 1, 3, 10, {0, 0}, K::Registers, 0},
        {"past the last register", false, 1, 3, 11, {0, 0}, K::Exception, 2},
        {"input register by function 3", false, 2, 3, 20, {0}, K::Exception, 2},
        {"input register by function 4", false, 2, 4, 20, {0}, K::Registers, 0},
        {"no such function", false, 1, 7, 10, {0}, K::Exception, 1},
        {"absent slave", false, 9, 3, 10, {0}, K::NoReply, 0},
        {"function 6 writes one register only", true, 1, 6, 10, {1, 2}, K::Exception, 3},
        {"function 16 writes both", true, 1, 16, 10, {0x8000, 0xFFFF}, K::Registers, 0},
        {"an input register takes no write", true, 2, 6, 20, {1}, K::Exception, 2},
        {"a write that runs past the last register changes nothing", true, 1, 16, 11, {5, 6}, K::Exception, 2},
        {"a broadcast takes the write and answers nothing", true, 0, 6, 10, {9}, K::NoReply, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A read has no data of its own, so it uses only the length of the vector: {0, 0} means
        // two registers.
        const sim::ModbusAnswer a = c.write ? bus.write(c.slave, c.function, c.reg, c.registers)
                                            : bus.read(c.slave, c.function, c.reg, c.registers.size());
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.exception, c.exception);
    }
    EXPECT_EQ(bus.get(1, 10), 9);      // the broadcast reached slave 1 ...
    EXPECT_EQ(bus.get(2, 10), 9);      // ... and slave 2
    EXPECT_EQ(bus.get(1, 11), 0xFFFF); // the failed write left the function 16 value
    // Still the declared 4: the write by function 6 was refused, and the broadcast went to
    // register 10.
    EXPECT_EQ(bus.get(2, 20), 4);
}

TEST(SimulatorModbus, AnOpenBusKeepsWhatIsWritten)
{
    // Nothing is declared on this bus, which makes it open: a write creates the register it names.
    sim::ModbusBus bus;
    // Before the first write the register does not exist, so the read gives exception 2. On a bus
    // with declared slaves an unknown slave would not answer at all.
    EXPECT_EQ(bus.read(5, 3, 40, 1).exception, 2);
    EXPECT_EQ(bus.write(5, 6, 40, {7}).kind, sim::ModbusAnswer::Kind::Registers);
    const sim::ModbusAnswer a = bus.read(5, 3, 40, 1);
    // Checked before the registers are compared, since they have a meaning only in an answer of
    // this kind.
    ASSERT_EQ(a.kind, sim::ModbusAnswer::Kind::Registers);
    EXPECT_EQ(a.registers, std::vector<std::uint16_t>{7});
}

TEST(SimulatorDescription, ShippedStationsAreTellApart)
{
    // scripts/run starts them side by side: a profile that names one of them by its serial must not find another.
    std::map<std::uint32_t, std::string> serials;
    for (const char* name : {"default.xml", "streaming.xml", "sampling.xml", "models.xml", "accelerometer.xml",
                             "analog.xml", "discovery.xml", "wake.xml"})
    {
        auto d = sim::loadDescription(std::filesystem::path(HALVANE_SOURCE_DIR) / "tools/simulator" / name);
        // emplace leaves an existing entry as it is, so on a duplicate serial the iterator leads
        // to the file that had it first, and the message can name both.
        auto [at, fresh] = serials.emplace(d.serial, name);
        EXPECT_TRUE(fresh) << name << " has the serial of " << at->second;
    }
}

TEST(SimulatorDescription, ShippedVoltageNodesCalibrateInVolts)
{
    // The voltage nodes of models.xml: a channel with a conversion holds the standard equation in a unit of volts,
    // not a legacy acceleration or strain calibration.
    auto d = sim::loadDescription(std::filesystem::path(HALVANE_SOURCE_DIR) / "tools/simulator/models.xml");
    // Counted so that the test cannot pass without having looked at any voltage node.
    int voltageNodes = 0;
    for (const sim::NodeDescription& n : d.nodes)
    {
        // Comparing with an optional also skips nodes that give no model.
        if (n.model != std::optional<std::uint16_t>(2124))
            continue;
        ++voltageNodes;
        for (int channel = 1; channel <= 8; ++channel)
        {
            // The calibration blocks are 10 bytes apart: channel 1 has its first word at 150 and
            // channel 8 at 220. A word that is absent or 0 means no conversion, and the channel is
            // skipped.
            auto word = n.words.find(static_cast<std::uint16_t>(140 + 10 * channel));
            if (word == n.words.end() || word->second == 0)
                continue;
            // The word holds two numbers, the equation in the high byte and the unit in the low
            // byte. 0x0406, for instance, would be equation 4 with unit 6, and the units 6 to 8
            // are accepted here.
            EXPECT_EQ(word->second >> 8, 4) << "node " << n.address << " channel " << channel;
            EXPECT_GE(word->second & 0xFF, 6) << "node " << n.address << " channel " << channel;
            EXPECT_LE(word->second & 0xFF, 8) << "node " << n.address << " channel " << channel;
        }
    }
    EXPECT_EQ(voltageNodes, 2);
}

TEST(SimulatorDescription, ShippedStreamingStationLoads)
{
    // scripts/run starts it beside the default one: its node streams on the base station's channel.
    auto d = sim::loadDescription(std::filesystem::path(HALVANE_SOURCE_DIR) / "tools/simulator/streaming.xml");
    ASSERT_EQ(d.nodes.size(), 1u);
    // Has to stop the test on failure, because the lines below reach through the optional.
    ASSERT_TRUE(d.nodes[0].stream.has_value());
    EXPECT_EQ(d.nodes[0].stream->channels, 3);
    // One wave for each of the three channels, so no channel is left to a default.
    EXPECT_EQ(d.nodes[0].stream->waves.size(), 3u);
    // The base station hears only what is sent on its own channel, so the two must agree for the
    // stream to arrive.
    EXPECT_EQ(d.nodes[0].channel, std::optional<int>(d.channel));
}

TEST(SimulatorDescription, ShippedAccelerometerStationLoads)
{
    // scripts/run starts it too: one accelerometer node on the base station's channel that turns while it streams.
    auto d = sim::loadDescription(std::filesystem::path(HALVANE_SOURCE_DIR) / "tools/simulator/accelerometer.xml");
    ASSERT_EQ(d.nodes.size(), 1u);
    const sim::NodeDescription& n = d.nodes[0];
    ASSERT_TRUE(n.accelerometer.has_value());
    EXPECT_TRUE(n.accelerometer->turning);
    EXPECT_EQ(n.accelerometer->turnSweeps, 3000);
    // One entry for each axis. The values are whole numbers, which a double holds exactly, so
    // comparing for equality is sound.
    EXPECT_EQ(n.accelerometer->zero, (std::array<double, 3>{2040, 2061, 2032}));
    EXPECT_EQ(n.accelerometer->bitsPerG, (std::array<double, 3>{410, 395, 420}));
    EXPECT_EQ(n.channel, std::optional<int>(d.channel));

    // Like an initialised node it holds a number in the slope and offset of every channel of its block: an erased
    // word pair would be no number at all. Each float is two words, low half first, each word's bytes swapped.
    auto floatAt = [&](std::uint16_t at)
    {
        auto word = [&](std::uint16_t a)
        {
            const auto it = n.words.find(a);
            // A word the description leaves out reads as erased. Two of them give 0xFFFFFFFF,
            // which is a NaN and equals nothing, so a missing slope or offset fails the comparison
            // below.
            return it == n.words.end() ? std::uint16_t{0xFFFF} : it->second;
        };
        // The result is widened to 32 bits because the high half is then shifted left by 16, which
        // would not fit a 16-bit value.
        auto swapped = [](std::uint16_t w) { return static_cast<std::uint32_t>((w >> 8) | ((w & 0xFF) << 8)); };
        const std::uint32_t bits = swapped(word(at)) | swapped(word(static_cast<std::uint16_t>(at + 2))) << 16;
        float value = 0;
        // Copying the bytes is the well-defined way to view an integer's bits as a float; a
        // pointer cast would break the aliasing rules.
        std::memcpy(&value, &bits, sizeof value);
        return value;
    };
    for (std::uint16_t channel = 0; channel < 8; ++channel)
    {
        // Channels count from 0 here, so the blocks start at 150, 160 and so on up to 220. Within
        // a block the slope is at offset 2 and the float for the offset at 6, each 4 bytes long.
        const auto at = static_cast<std::uint16_t>(150 + 10 * channel);
        EXPECT_EQ(floatAt(static_cast<std::uint16_t>(at + 2)), 1.0f) << "slope of channel " << channel + 1;
        EXPECT_EQ(floatAt(static_cast<std::uint16_t>(at + 6)), 0.0f) << "offset of channel " << channel + 1;
    }
}

TEST(SimulatorDescription, ReadsStreams)
{
    auto d = sim::parseDescription(R"(<simulation><basestation channel="15">
        <node address="2"><stream channels="3" rate="50.5" limit="7">
          <wave channel="2" kind="sine" offset="100" amplitude="50" period="20"/>
          <wave channel="3" kind="square"/>
        </stream></node>
      </basestation></simulation>)");
    ASSERT_EQ(d.nodes.size(), 1u);
    ASSERT_TRUE(d.nodes[0].stream.has_value());
    const auto& s = *d.nodes[0].stream;
    EXPECT_EQ(s.channels, 3);
    EXPECT_DOUBLE_EQ(s.sweepsPerSecond, 50.5);
    EXPECT_EQ(s.limit, 7u);
    // Channel 1 has no wave element, and none is added for it: the map holds the described waves
    // and not one for each channel.
    ASSERT_EQ(s.waves.size(), 2u);
    // The XML counts channels from 1 and the map from 0, so channel 2 is found under key 1 and
    // channel 3 under key 2.
    EXPECT_EQ(s.waves.at(1).kind, "sine");
    EXPECT_DOUBLE_EQ(s.waves.at(1).offset, 100);
    EXPECT_DOUBLE_EQ(s.waves.at(1).amplitude, 50);
    EXPECT_DOUBLE_EQ(s.waves.at(1).periodSweeps, 20);
    EXPECT_EQ(s.waves.at(2).kind, "square");
    // Each fragment is put inside an otherwise valid node, so the error can only come from the
    // fragment. The channel counts 0 and 17 lie on either side of the accepted range, and a wave
    // must say which channel it belongs to.
    for (const auto& [xml, word] : std::vector<std::pair<std::string, std::string>>{
             {R"(<stream channels="0"/>)", "channels"},
             {R"(<stream channels="17"/>)", "channels"},
             {R"(<stream rate="-1"/>)", "rate"},
             {R"(<stream rate="fast"/>)", "rate"},
             {R"(<stream><wave kind="sine"/></stream>)", "channel"},
             {R"(<stream><wave channel="1" kind="noise"/></stream>)", "kind"},
             {R"(<stream><wave channel="1" period="0"/></stream>)", "period"},
         })
    {
        SCOPED_TRACE(xml);
        try
        {
            // The fragment is a std::string, which makes the additions around it string
            // concatenation instead of pointer arithmetic.
            sim::parseDescription("<simulation><basestation><node address=\"2\">" + xml +
                                      "</node></basestation></simulation>",
                                  "test.xml");
            ADD_FAILURE() << "accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_NE(std::string(e.what()).find(word), std::string::npos) << e.what();
        }
    }
}

TEST(SimulatorDescription, ReadsLowDutyCycleSampling)
{
    auto d = sim::parseDescription(R"(<simulation><basestation channel="15">
        <node address="2"><ldc mask="0x05" rateCode="108" dataType="1" rate="4"/></node>
        <node address="3"/>
      </basestation></simulation>)");
    ASSERT_TRUE(d.nodes[0].lowDutyCycle.has_value());
    // 0x05 has bits 0 and 2 set, so two channels are sampled.
    EXPECT_EQ(d.nodes[0].lowDutyCycle->channelMask, 0x05);
    EXPECT_EQ(d.nodes[0].lowDutyCycle->rateCode, 108);
    EXPECT_EQ(d.nodes[0].lowDutyCycle->dataType, 1);
    EXPECT_DOUBLE_EQ(d.nodes[0].lowDutyCycle->packetsPerSecond, 4);
    EXPECT_FALSE(d.nodes[1].lowDutyCycle.has_value());
    // A mask of 0 would select no channel and 0x100 needs a ninth bit, so both are refused. A rate
    // of 0 would mean that no packet is ever sent.
    for (const auto& [xml, word] : std::vector<std::pair<std::string, std::string>>{
             {R"(<ldc mask="0"/>)", "mask"},
             {R"(<ldc mask="0x100"/>)", "mask"},
             {R"(<ldc dataType="2"/>)", "dataType"},
             {R"(<ldc rate="0"/>)", "rate"},
         })
    {
        SCOPED_TRACE(xml);
        // Checks two things at once: the inner catch looks at the message and then throws again,
        // because EXPECT_THROW has to see the exception as well. Without the second throw the test
        // would report that nothing was thrown.
        EXPECT_THROW(
            {
                try
                {
                    sim::parseDescription("<simulation><basestation><node address=\"2\">" + xml +
                                              "</node></basestation></simulation>",
                                          "test.xml");
                }
                catch (const std::runtime_error& e)
                {
                    EXPECT_NE(std::string(e.what()).find(word), std::string::npos) << e.what();
                    throw;
                }
            },
            std::runtime_error);
    }
    // scripts/run starts a base station whose three nodes sample at a low duty cycle on its channel.
    auto shipped = sim::loadDescription(std::filesystem::path(HALVANE_SOURCE_DIR) / "tools/simulator/sampling.xml");
    ASSERT_EQ(shipped.nodes.size(), 3u);
    // The count was asserted above, so this loop cannot pass by running over an empty list.
    for (const auto& n : shipped.nodes)
    {
        EXPECT_TRUE(n.lowDutyCycle.has_value()) << n.address;
        EXPECT_EQ(n.channel, std::optional<int>(shipped.channel));
    }
}
TEST(SimulatorDescription, ReadsATemperatureLog)
{
    auto d = sim::parseDescription(R"(<simulation><basestation channel="15">
        <node address="42" model="2142"><temperatureLog records="3" interval="30" start="1765785600" mask="65"/></node>
      </basestation></simulation>)");
    ASSERT_EQ(d.nodes.size(), 1u);
    ASSERT_TRUE(d.nodes[0].temperatureLog.has_value());
    EXPECT_EQ(d.nodes[0].temperatureLog->records, 3);
    // 65 is 64 + 1, so bits 0 and 6 are set. The attribute is written in decimal here, where the
    // ldc mask above uses hex.
    EXPECT_EQ(d.nodes[0].temperatureLog->mask, 65);
    // The description holds only the count, interval, start and mask; the records themselves are
    // worked out from these.
    const auto records = sim::DescribedTemperatureLog(*d.nodes[0].temperatureLog);
    ASSERT_EQ(records.size(), 3u);
    // 1765785600 is 2025-12-15 08:00:00; the records follow 30 s apart.
    EXPECT_EQ(records[0].century, 0);
    // The year is stored as its last two digits, apart from the century field.
    EXPECT_EQ(records[0].year, 25);
    EXPECT_EQ(records[0].month, 12);
    EXPECT_EQ(records[0].day, 15);
    EXPECT_EQ(records[0].hour, 8);
    // The third record comes 2 * 30 = 60 seconds after the start, so the seconds wrap to 0 and the
    // minute becomes 1.
    EXPECT_EQ(records[2].second, 0);
    EXPECT_EQ(records[2].minute, 1);
    EXPECT_EQ(sim::EncodeTemperatureRecord(records[0]).size(), 45u);
}

TEST(SimulatorDescription, AnAnalogBaseStationWithItsButtonsAndOutput)
{
    // The word "analog" in place of a model number picks the whole kind of station: the model
    // number, EEPROM size, command set and bootloader checked below all follow from it, as no
    // attribute sets them.
    auto d = sim::parseDescription(R"(<simulation><basestation model="analog" serial="12" baud="115200">
        <button index="1" node="12"/><button index="3" node="0x22"/>
        <output node="12" min="-20" max="80.5" enabled="false"/>
        <node address="12"/>
      </basestation></simulation>)");
    EXPECT_EQ(d.kind, sim::BaseKind::Analog);
    EXPECT_EQ(d.model, 2203);
    EXPECT_EQ(d.eepromBytes, 256u);
    EXPECT_EQ(d.eepromCommands, sim::EepromCommands::Legacy);
    EXPECT_EQ(d.bootloader, sim::BootFamily::Classic);
    // Each button has one word for its node, two bytes apart: button 1 at 100, button 2 at 102 and
    // button 3 at 104.
    EXPECT_EQ(d.words.at(100), 12);
    EXPECT_EQ(d.words.at(104), 0x22);
    // Button 2 is not described, so its word is left out of the map instead of being written as 0,
    // which would look like a node address.
    EXPECT_EQ(d.words.count(102), 0u);
    EXPECT_EQ(d.words.at(128), 12);
    // The stored flag is the reverse of the attribute: enabled="false" is written as 1.
    EXPECT_EQ(d.words.at(126), 1) << "output off";
    // Each limit is a float spread over two words, the minimum at 142 and 144 and the maximum at
    // 146 and 148. Both -20 and 80.5 have exact binary forms, so they survive the trip without
    // rounding and can be compared for equality.
    EXPECT_EQ(sim::analogFloatFromWords(d.words.at(142), d.words.at(144)), -20.0f);
    EXPECT_EQ(sim::analogFloatFromWords(d.words.at(146), d.words.at(148)), 80.5f);
    ASSERT_EQ(d.nodes.size(), 1u);

    // The map of a USB base station has no buttons, and an analog EEPROM ends at byte 255.
    const std::pair<const char*, const char*> refused[] = {
        {R"(<simulation><basestation model="2201"><button index="1" node="3"/></basestation></simulation>)",
         "only for an analog base station"},
        {R"(<simulation><basestation model="analog"><button index="4" node="3"/></basestation></simulation>)", "index"},
        {R"(<simulation><basestation model="analog"><eeprom address="300" value="1"/></basestation></simulation>)",
         "below 256"},
    };
    // The expected text is the reason for the refusal where the attribute's name alone would not
    // explain it, such as a button on a station of another kind or an address past the smaller
    // EEPROM.
    for (const auto& [xml, says] : refused)
    {
        try
        {
            sim::parseDescription(xml);
            ADD_FAILURE() << xml;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    }
    auto shipped = sim::loadDescription(std::filesystem::path(HALVANE_SOURCE_DIR) / "tools/simulator/analog.xml");
    EXPECT_EQ(shipped.kind, sim::BaseKind::Analog);
    // The shipped analog station asks for strictBaud, which is off by default, so this shows that
    // the file sets it itself.
    EXPECT_TRUE(shipped.strictBaud);
}
} // namespace
} // namespace halvane::simtest


// The XML description of a simulated base station.
#include <set>
#include <sys/stat.h>
#include "SimFixture.h"

namespace halvane::simtest
{
namespace
{

TEST(SimulatorDescription, ReadsEveryAttribute)
{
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
    EXPECT_EQ(d.words.at(94), 0x640B);
    EXPECT_EQ(d.words.at(280), 1);
}

TEST(SimulatorDescription, FillsTheEepromImage)
{
    auto d = sim::parseDescription(R"(<simulation><basestation model="2101" serial="0x00ABCDEF" firmware="2.41"
        channel="20" baud="115200"><eeprom address="300" value="7"/></basestation></simulation>)");
    sim::Simulator s(d);
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> words = {
        {112, 2101}, {20, 0x00AB}, {22, 0xCDEF}, {114, 0xCDEF}, {108, 0x0229},
        {90, 20},    {240, 0},     {300, 7},     {46, 0xFFFF},  {48, 0xFFFF},
    };
    for (auto [address, value] : words)
        EXPECT_EQ(s.eepromWord(address), value) << "word " << address;
    EXPECT_EQ(s.channel(), 20);
    EXPECT_EQ(s.answerRate(), 115200);
}

TEST(SimulatorDescription, DefaultsWithoutAttributes)
{
    auto d = sim::parseDescription("<simulation><basestation/></simulation>");
    EXPECT_EQ(d.baudRate, 921600);
    EXPECT_EQ(d.channel, 15);
    EXPECT_FALSE(d.comNumber.has_value());
    EXPECT_FALSE(d.strictBaud);
    EXPECT_TRUE(d.understandsChecksummed());
    EXPECT_TRUE(d.understandsLegacy());
}

TEST(SimulatorDescription, RejectsBadInputWithAClearMessage)
{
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
        {"<simulation><basestation><node address=\"2\"><eeprom address=\"3\" value=\"1\"/></node>"
         "</basestation></simulation>",
         "3"},
    };
    for (const auto& [xml, word] : cases)
    {
        SCOPED_TRACE(xml);
        try
        {
            sim::parseDescription(xml, "test.xml");
            ADD_FAILURE() << "accepted";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_NE(std::string(e.what()).find(word), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("test.xml"), std::string::npos) << e.what();
        }
    }
}

TEST(SimulatorDescription, MissingFileIsNamed)
{
    try
    {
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
    for (const auto& [path, says] : {std::pair<std::filesystem::path, std::string>{fifo, "a FIFO"},
                                     {"/dev/zero", "a character device"}})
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
    auto d = sim::loadDescription(std::filesystem::path(HALVANE_SOURCE_DIR) / "tools/simulator/default.xml");
    EXPECT_EQ(d.channel, 15);
    EXPECT_FALSE(d.comNumber.has_value()); // scripts/run takes a free number
    // Nodes on different channels, one of them the base station's.
    std::set<int> channels;
    for (const sim::NodeDescription& n : d.nodes)
    {
        ASSERT_TRUE(n.channel.has_value());
        channels.insert(*n.channel);
    }
    EXPECT_GE(d.nodes.size(), 2u);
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
    EXPECT_EQ(d.nodes[1].address, 9);
    EXPECT_FALSE(d.nodes[1].channel.has_value());
    EXPECT_FALSE(d.nodes[1].model.has_value());
    EXPECT_EQ(d.nodes[1].generation, 3);
    EXPECT_FALSE(d.nodes[1].stream.has_value());
}

TEST(SimulatorDescription, ShippedStreamingStationLoads)
{
    // scripts/run starts it beside the default one: its node streams on the base station's channel.
    auto d = sim::loadDescription(std::filesystem::path(HALVANE_SOURCE_DIR) / "tools/simulator/streaming.xml");
    ASSERT_EQ(d.nodes.size(), 1u);
    ASSERT_TRUE(d.nodes[0].stream.has_value());
    EXPECT_EQ(d.nodes[0].stream->channels, 3);
    EXPECT_EQ(d.nodes[0].stream->waves.size(), 3u);
    EXPECT_EQ(d.nodes[0].channel, std::optional<int>(d.channel));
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
    ASSERT_EQ(s.waves.size(), 2u);
    EXPECT_EQ(s.waves.at(1).kind, "sine");
    EXPECT_DOUBLE_EQ(s.waves.at(1).offset, 100);
    EXPECT_DOUBLE_EQ(s.waves.at(1).amplitude, 50);
    EXPECT_DOUBLE_EQ(s.waves.at(1).periodSweeps, 20);
    EXPECT_EQ(s.waves.at(2).kind, "square");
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
            sim::parseDescription("<simulation><basestation><node address=\"2\">" + xml + "</node></basestation></simulation>",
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
    EXPECT_EQ(d.nodes[0].lowDutyCycle->channelMask, 0x05);
    EXPECT_EQ(d.nodes[0].lowDutyCycle->rateCode, 108);
    EXPECT_EQ(d.nodes[0].lowDutyCycle->dataType, 1);
    EXPECT_DOUBLE_EQ(d.nodes[0].lowDutyCycle->packetsPerSecond, 4);
    EXPECT_FALSE(d.nodes[1].lowDutyCycle.has_value());
    for (const auto& [xml, word] : std::vector<std::pair<std::string, std::string>>{
             {R"(<ldc mask="0"/>)", "mask"},
             {R"(<ldc mask="0x100"/>)", "mask"},
             {R"(<ldc dataType="2"/>)", "dataType"},
             {R"(<ldc rate="0"/>)", "rate"},
         })
    {
        SCOPED_TRACE(xml);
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
    for (const auto& n : shipped.nodes)
    {
        EXPECT_TRUE(n.lowDutyCycle.has_value()) << n.address;
        EXPECT_EQ(n.channel, std::optional<int>(shipped.channel));
    }
}
} // namespace
} // namespace halvane::simtest

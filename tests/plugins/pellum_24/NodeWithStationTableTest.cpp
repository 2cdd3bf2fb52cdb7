// The node plug-in with the real USB base-station table bound to its base station, as the program binds them: the
// ports opened and the base station verified through that table, then a ping and an EEPROM read of the node.
#include "EepromRetry.h"
#include "NodeSimFixture.h"
#include "ScriptedPrompt.h"

using namespace pellumtest;

namespace
{
class NodeWithStationTable : public NodeSimFixture
{
  protected:
    void SetUp() override
    {
        NodeSimFixture::SetUp();
        const std::filesystem::path plugins = std::filesystem::path(std::getenv("HALVANE_BIN_DIR")) / "plugins";
        auto result = halvane::LoadPluginFileWithResult(&m_registry, &m_host, (plugins / "stationusb24.so").string());
        ASSERT_EQ(result.outcome, halvane::PluginLoadOutcome::Stored) << result.reason;
    }

    // The port stays closed: opening it is the job of the code under test.
    void startWithTable()
    {
        stopAll();
        sim::BaseStationDescription d;
        d.channel = 15;
        d.baudRate = 921600;
        simulator = std::make_unique<sim::Simulator>(d);
        simulator->start();
        simNode = sim::SimNode::addTo(*simulator, kAddress, 3);
        base = std::make_unique<CBasestation>(static_cast<std::uint16_t>(simulator->comNumber()),
                                              BASESTATION_STATE_UNAVAILABLE, kNoTreeItem);
        ASSERT_TRUE(base->BindPlugin("Basestation", "MasterSlave 2.4 Ghz", &m_registry));
        ASSERT_TRUE(base->BindTransportPlugin("Communications", "Serial", &m_registry));
        base->m_baudRate = 921600;
        base->m_readTimeout = kReadTimeout;
        node = makeNode(kAddress);
    }
};

TEST_F(NodeWithStationTable, PortsOpenAndVerifyThenPingAndReadEeprom)
{
    halvane::test::ScriptedPrompt prompt; // no question may come up
    startWithTable();

    ASSERT_EQ(pellum::OpenNodePorts(node.get()), 0);
    EXPECT_NE(base->m_comm.m_handle, nullptr);
    ASSERT_EQ(pellum::VerifyNodeBasestations(node.get()), 0);
    EXPECT_EQ(base->m_state, BASESTATION_STATE_AVAILABLE);

    std::uint8_t reply[13] = {};
    ASSERT_EQ(node->Ping(reply, 1), 0);
    EXPECT_TRUE(node->m_identified);

    simNode->setEepromWord(112, 2100);
    std::uint16_t word = 0;
    ASSERT_EQ(pellum::ReadEepromWithRetry(node.get(), 112, &word, nullptr), 0);
    EXPECT_EQ(word, 2100);
    EXPECT_TRUE(prompt.asked().empty());
}

TEST_F(NodeWithStationTable, BaseStationThatDoesNotAnswerFailsVerification)
{
    startWithTable();
    simulator->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways);

    ASSERT_EQ(pellum::OpenNodePorts(node.get()), 0);
    EXPECT_EQ(pellum::VerifyNodeBasestations(node.get()), 769);
    EXPECT_NE(base->m_state, BASESTATION_STATE_AVAILABLE);
    // The first try and its four retries each went out as a ping and went unanswered.
    EXPECT_GE(simulator->counters().repliesDropped, 5u);
}
} // namespace

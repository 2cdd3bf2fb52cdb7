// The node plug-in with the real USB base-station table bound to its base station, as the program binds them: the
// ports opened and the base station verified through that table, then a ping and an EEPROM read of the node.
#include "EepromRetry.h"
#include "NodeSimFixture.h"
#include "model/NodeLink.h"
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
        loadStationPlugin();
    }

    void startWithTable() { startWithStation(); }
};

TEST_F(NodeWithStationTable, PortsOpenAndVerifyThenPingAndReadEeprom)
{
    halvane::test::ScriptedPrompt prompt; // no question may come up
    startWithTable();

    ASSERT_EQ(node->OpenPorts(), 0);
    EXPECT_NE(base->m_comm.m_handle, nullptr);
    ASSERT_EQ(node->VerifyBasestations(kDialogVerifyRetries), 0);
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

    ASSERT_EQ(node->OpenPorts(), 0);
    EXPECT_EQ(node->VerifyBasestations(kDialogVerifyRetries), 769);
    EXPECT_NE(base->m_state, BASESTATION_STATE_AVAILABLE);
    // The first try and its four retries each went out as a ping and went unanswered.
    EXPECT_GE(simulator->counters().repliesDropped, 5u);
}
} // namespace

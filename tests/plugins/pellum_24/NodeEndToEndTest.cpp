// A node through the simulator, the serial plug-in and the node plug-in: pinged, its EEPROM generation detected,
// words and floats written verified and read back, a page downloaded, and a stream started, read and ended.
#include "EepromRetry.h"
#include "NodeSimFixture.h"
#include "ScriptedPrompt.h"

using namespace pellumtest;

class NodeEndToEnd : public NodeSimFixture
{
};

TEST_F(NodeEndToEnd, PingDetectReadWriteDownloadStream)
{
    halvane::test::ScriptedPrompt prompt; // no question may come up
    start(2);

    std::uint8_t reply[13] = {};
    ASSERT_EQ(node->Ping(reply, 1), 0);
    EXPECT_TRUE(node->m_identified);

    ASSERT_EQ(node->DetectEepromProtocol(), 0);
    EXPECT_EQ(node->m_eepromProtocol, 2);

    simNode->setEepromWord(112, 2100);
    std::uint16_t word = 0;
    ASSERT_EQ(pellum::ReadEepromWithRetry(node.get(), 112, &word, nullptr), 0);
    EXPECT_EQ(word, 2100);
    simNode->writesDoNotStick(1);
    ASSERT_EQ(pellum::WriteEepromVerified(node.get(), 90, 17, nullptr, false), 0);
    EXPECT_EQ(simNode->eepromWord(90), 17);
    ASSERT_EQ(pellum::WriteEepromFloatVerified(node.get(), 200, -12.75f, nullptr), 0);
    float f = 0;
    ASSERT_EQ(pellum::ReadEepromFloatWithRetry(node.get(), 200, &f, nullptr), 0);
    EXPECT_EQ(f, -12.75f);

    std::uint16_t page[132] = {};
    ASSERT_EQ(node->DownloadPage(0, page), 0);
    EXPECT_EQ(page[112 / 2], 2100);
    EXPECT_EQ(page[90 / 2], 17);
    EXPECT_EQ(page[108 / 2], 0x0714);

    simNode->setStream(3, 1000, 20);
    ASSERT_EQ(node->StartStream(), 0);
    const int shift = node->GetFeatureSet()->SupportsFullResolutionData() ? 0 : 1;
    std::vector<std::uint16_t> sweep;
    int sweeps = 0;
    int result = 0;
    while ((result = node->ReadStream(&sweep, 3)) == 0)
    {
        ASSERT_EQ(sweep.size(), 3u);
        EXPECT_EQ(sweep[2], static_cast<std::uint16_t>((3000 + sweeps) >> shift));
        ++sweeps;
    }
    EXPECT_EQ(result, 777);
    EXPECT_EQ(sweeps, 20);
    EXPECT_TRUE(prompt.asked().empty());
    EXPECT_EQ(base->m_comm.m_readTimeout, base->m_readTimeout);
}

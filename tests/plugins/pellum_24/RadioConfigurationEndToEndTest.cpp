// "Radio Configuration" against a simulated node: what it reads, the two words it writes, a channel it does not
// offer, and the node's state when it leaves the base station's channel.
#include "PellumStationFixture.h"
#include "PellumHost.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "config/radio/RadioConfiguration.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"

using namespace pellumtest;
using namespace pellum::config;

namespace
{
// Each test starts with a running base station and works from both ends: it seeds or inspects
// EEPROM words through simNode and calls the radio functions on node. A null handle on base
// afterwards shows that the link was closed again.
class RadioConfigurationEndToEnd : public PellumStationFixture
{
  protected:
    void SetUp() override
    {
        PellumStationFixture::SetUp();
        startWithStation();
    }
    halvane::test::ScopedScriptedProgress m_progress;
};
} // namespace

TEST_F(RadioConfigurationEndToEnd, ReadsTheChannelAndPowerAndOffersOnlyChannelsUpTo24)
{
    // Location 90 holds the channel word and 94 the power word. Channels 25 and 26 can be stored
    // but are not offered, so no channel is shown, while an unlisted power still selects a level,
    // here 0 dBm.
    const struct
    {
        std::uint16_t channel;
        std::uint16_t power;
        std::optional<int> shownChannel;
        const char* shownPower;
    } cases[] = {
        {15, 19, 15, "-5 dBm"},
        {25, 3, std::nullopt, "-25 dBm"},
        {26, 0x640B, std::nullopt, "0 dBm"}, // "5 dBm" is no level of this list
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.channel);
        simNode->setEepromWord(90, c.channel);
        simNode->setEepromWord(94, c.power);
        RadioSettings s;
        ASSERT_TRUE(LoadRadioSettings(node.get(), s));
        EXPECT_EQ(14u, s.channels.size());
        EXPECT_EQ(c.shownChannel, s.channel);
        // powerLevel is an index into powerLevels, not the stored word, so the text is what gets
        // compared.
        EXPECT_EQ(c.shownPower, s.powerLevels[static_cast<std::size_t>(s.powerLevel)].text);
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
    }
}

TEST_F(RadioConfigurationEndToEnd, WritesBothWordsAndMarksANodeThatLeftTheBaseStationsChannel)
{
    simNode->setEepromWord(90, 15);
    // Both ends start on channel 15, so writing 20 to the node alone is what parts them and sets
    // the other-frequency state.
    base->m_radioChannel = 15;
    // Index 5 is "-10 dBm", level 11.
    ASSERT_TRUE(WriteRadioSettings(node.get(), 20, 5, nullptr));
    EXPECT_EQ(20, simNode->eepromWord(90));
    EXPECT_EQ(0x6400 + 11, simNode->eepromWord(94));
    EXPECT_EQ(20, node->m_radioChannel);
    EXPECT_EQ(NODE_STATE_OTHER_FREQUENCY, node->m_state);
    EXPECT_EQ(nullptr, base->m_comm.m_handle);

    // Without a channel chosen only the power is written.
    simNode->setEepromWord(90, 25);
    ASSERT_TRUE(WriteRadioSettings(node.get(), std::nullopt, 0, nullptr));
    // An unoffered channel survives a power-only write instead of being replaced by one from the
    // list.
    EXPECT_EQ(25, simNode->eepromWord(90));
    // Index 0 is level 31, stored as 0x6400 + 31 = 0x641F.
    EXPECT_EQ(0x6400 + 31, simNode->eepromWord(94));

    const auto cycles = simNode->counters().powerCycles;
    ASSERT_TRUE(CycleNodePower(node.get()));
    EXPECT_EQ(cycles + 1, simNode->counters().powerCycles);
}

TEST_F(RadioConfigurationEndToEnd, ASilentNodeLeavesTheLinkClosed)
{
    simNode->setSilent(true);
    RadioSettings s;
    halvane::test::ScriptedPrompt prompts;
    // Answering No is what ends the load; the node stays silent throughout.
    prompts.answerOthersWith(halvane::PromptAnswer::No);
    EXPECT_FALSE(LoadRadioSettings(node.get(), s));
    ASSERT_FALSE(prompts.asked().empty());
    EXPECT_EQ("Failed to read from the node.  Continue trying?", prompts.asked().front().text);
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

// The node configuration's event-driven image over a simulated node with event-driven triggers: loaded from the
// second page with the directions of falling channels turned round, written back only where edited and in counts,
// and switched off by a mask of 0.
#include "PellumStationFixture.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "config/NodeConfiguration.h"

using namespace pellumtest;
using namespace pellum::config;

namespace
{
class EventDrivenConfig : public PellumStationFixture
{
  protected:
    void SetUp() override
    {
        PellumStationFixture::SetUp();
        startWithStation();
        // A two-channel strain node (type 10) on the 18F67K90 at firmware 8.22: it has event-driven triggers.
        for (const auto& [at, v] : std::initializer_list<std::pair<std::uint16_t, std::uint16_t>>{{112, 2110},
                                                                                                  {120, 34},
                                                                                                  {12, 1},
                                                                                                  {14, 3},
                                                                                                  {72, 105},
                                                                                                  {262, 0x7400},
                                                                                                  {330, 0x01},
                                                                                                  {332, 10},
                                                                                                  {334, 5},
                                                                                                  {336, 1},
                                                                                                  {338, 1},
                                                                                                  {340, 1000},
                                                                                                  {150, 0x0406}})
            simNode->setEepromWord(at, v);
        for (std::uint16_t t = 1; t < 8; ++t)
            simNode->setEepromWord(static_cast<std::uint16_t>(336 + 8 * t), 1); // a channel the load need not correct
        // Channel 1 falls: slope -1 (0xBF800000 as the node keeps it).
        simNode->setEepromWord(152, 0x0000);
        simNode->setEepromWord(154, 0x80BF);
        node = makeNode(kAddress);
    }

    halvane::test::ScopedScriptedProgress m_progress;
    halvane::test::ScriptedPrompt m_prompt;
};

std::uint16_t word(EE_EventDriven& image, std::uint16_t at)
{
    std::uint16_t v = 0;
    image.GetValue(at, &v);
    return v;
}
} // namespace

TEST_F(EventDrivenConfig, DirectionsAreShownInUnitsAndWrittenInCounts)
{
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    ASSERT_TRUE(config.HasEventTriggers());
    EXPECT_TRUE(config.EventDrivenOn());
    EXPECT_EQ(2, word(config.EventDriven(), 338)) << "above in counts is below in the falling unit";

    // Nothing edited: nothing to save.
    const auto writes = simNode->counters().eepromWrites;
    EXPECT_EQ(0, config.Save(nullptr));
    EXPECT_EQ(writes, simNode->counters().eepromWrites);

    config.EventDriven().SetValue(338, 1); // "greater than" in volts
    config.EventDriven().SetValue(332, 20);
    ASSERT_EQ(0, config.Save(nullptr));
    EXPECT_EQ(2, simNode->eepromWord(338)) << "written in counts";
    EXPECT_EQ(20, simNode->eepromWord(332));
    EXPECT_EQ(1, word(config.EventDriven(), 338)) << "the image keeps what the user sees";

    config.SwitchEventDrivenOff();
    EXPECT_FALSE(config.EventDrivenOn());
    ASSERT_EQ(0, config.Save(nullptr));
    EXPECT_EQ(0, simNode->eepromWord(330));
    EXPECT_EQ(1, simNode->eepromWord(336)) << "the trigger's own settings stay";
}

TEST_F(EventDrivenConfig, PreAndPostTimesAreFittedToTheBuffer)
{
    simNode->setEepromWord(332, 3000);
    simNode->setEepromWord(334, 1000);
    simNode->setEepromWord(72, 104); // 512 Hz: 220000 / (512 x 3 + 4) = 142 s
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    config.FitEventDrivenSamples();
    // 3000 and 1000 scaled by 142 / 4000, each rounded down; marked for writing.
    EXPECT_EQ(106, word(config.EventDriven(), 332));
    EXPECT_EQ(35, word(config.EventDriven(), 334));
    EXPECT_TRUE(config.EventDriven().IsDirty(332));
}

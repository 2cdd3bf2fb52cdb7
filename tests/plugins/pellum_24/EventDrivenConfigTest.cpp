// The node configuration's event-driven image over a simulated node with event-driven triggers: loaded from the
// second page with the directions of falling channels turned round, written back only where edited and in counts,
// and switched off by a mask of 0.
#include <functional>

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
        // A two-channel strain node (type 10) on the 18F67K90 at firmware 8.22: it has event-driven triggers, and
        // samples without a limit (100), as event-driven sampling needs.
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
                                                                                                  {150, 0x0406},
                                                                                                  {100, 1}})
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

// The save's bar counts each edited location of the image beside the changed settings, and ends at its end.
TEST_F(EventDrivenConfig, TheSavesProgressCountsTheEditedImage)
{
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    config.EventDriven().SetValue(332, 20);
    config.EventDriven().SetValue(334, 6);
    config.SetLabel("Pier 4");
    ASSERT_EQ(0, config.Save(nullptr));
    const auto& save = *m_progress.windows().back();
    EXPECT_EQ(1 + 2 + 10, save.upper);
    ASSERT_FALSE(save.positions.empty());
    EXPECT_EQ(save.upper, save.positions.back());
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

namespace
{
// The same node with times that fit at 256 Hz, one channel and 16-bit samples (220000 / (256 x 3 + 4) = 284 s),
// sampling without a limit so that the save takes the image.
class EventDrivenFollowUps : public EventDrivenConfig
{
  protected:
    void SetUp() override
    {
        EventDrivenConfig::SetUp();
        prepare();
    }

    // Each case starts from this node again: the saves of the ones before have written it.
    void prepare()
    {
        // Channel 1: volts, slope -1, offset 0; channel 2: volts, slope 1, offset 0.
        static constexpr std::pair<std::uint16_t, std::uint16_t> kWords[] = {
            {12, 1},    {72, 105},     {262, 0x7400}, {76, 1},       {100, 1},      {330, 1},
            {332, 200}, {334, 80},     {150, 0x0406}, {152, 0},      {154, 0x80BF}, {156, 0},
            {158, 0},   {160, 0x0406}, {162, 0},      {164, 0x803F}, {166, 0},      {168, 0}};
        for (const auto& [at, v] : kWords)
            simNode->setEepromWord(at, v);
        node = makeNode(kAddress);
    }

    static int rateIndex(const std::vector<RateChoice>& rates, const std::string& text)
    {
        for (std::size_t i = 0; i < rates.size(); ++i)
            if (rates[i].text == text)
                return static_cast<int>(i);
        ADD_FAILURE() << text;
        return -1;
    }
};

// What a page edit does to the pre- and post-event times, and what the node holds after the save.
struct FitCase
{
    const char* edit;
    std::function<void(NodeConfiguration&)> apply;
    std::uint16_t pre, post; // 0, 0: as they were, nothing written
};
} // namespace

TEST_F(EventDrivenFollowUps, RateChannelAndFormatEditsFitTheTimesToTheBuffer)
{
    const FitCase cases[] = {
        // 220000 / (512 x 3 + 4) = 142 s: 200 and 80 scaled by 142 / 280.
        {"synchronized rate 512 Hz",
         [](NodeConfiguration& c) { c.SetSyncRate(rateIndex(c.Form().syncRates, "512 Hz")); }, 101, 40},
        {"low duty cycle rate 512 Hz",
         [](NodeConfiguration& c) { c.SetLowDutyCycleRate(rateIndex(c.Form().ldcRates, "512 Hz")); }, 101, 40},
        // Floating point: 220000 / (256 x 5 + 4) = 171 s.
        {"floating point samples", [](NodeConfiguration& c) { c.SetPacketFormat(1); }, 122, 48},
        // A second channel: 220000 / (256 x 5 + 4) = 171 s as well.
        {"channel 2 on", [](NodeConfiguration& c) { c.SetChannelEnabled(1, true); }, 122, 48},
        // 64 Hz leaves room for 1124 s.
        {"slower rate", [](NodeConfiguration& c) { c.SetSyncRate(rateIndex(c.Form().syncRates, "64 Hz")); }, 0, 0},
    };
    for (const FitCase& t : cases)
    {
        SCOPED_TRACE(t.edit);
        prepare();
        NodeConfiguration config(node.get());
        ASSERT_EQ(0, config.Load(nullptr));
        t.apply(config);
        const bool fitted = t.pre != 0;
        EXPECT_EQ(fitted, config.EventDriven().IsDirty(332));
        ASSERT_EQ(0, config.Save(nullptr));
        EXPECT_EQ(fitted ? t.pre : 200, simNode->eepromWord(332));
        EXPECT_EQ(fitted ? t.post : 80, simNode->eepromWord(334));
    }
}

TEST_F(EventDrivenFollowUps, SaveRefusesEventDrivenWithBurstOrALimitedDuration)
{
    struct
    {
        bool burst, limited, eventOn;
        const char* text; // empty: the save goes through
    } const cases[] = {
        {false, false, true, ""},
        {true, false, true, "Event Driven Sampling is not compatable with Burst Sampling."},
        {false, true, true, "Event Driven Sampling requires that Unlimited Sample Duration be enabled."},
        {true, true, true,
         "Event Driven Sampling is not compatable with Burst Sampling and requires that Unlimited Sample Duration be "
         "enabled."},
        {true, true, false, ""},
    };
    for (const auto& t : cases)
    {
        SCOPED_TRACE(std::string(t.burst ? "burst" : "continuous") + (t.limited ? ", limited" : ", unlimited") +
                     (t.eventOn ? ", event-driven on" : ", event-driven off"));
        prepare();
        NodeConfiguration config(node.get());
        ASSERT_EQ(0, config.Load(nullptr));
        if (t.burst)
            config.SetBurst(true);
        if (t.limited)
            config.SetContinuousStreaming(false);
        if (!t.eventOn)
            config.SwitchEventDrivenOff();
        ASSERT_EQ(!t.burst, config.Form().continuous);
        const auto writes = simNode->counters().eepromWrites;
        halvane::test::ScriptedPrompt prompts;
        if (*t.text)
        {
            prompts.expect(t.text, halvane::PromptAnswer::Ok);
            EXPECT_EQ(-2, config.Save(nullptr));
            ASSERT_EQ(1u, prompts.asked().size());
            EXPECT_EQ(t.text, prompts.asked()[0].text);
            EXPECT_EQ("Configuration Error", prompts.asked()[0].title);
            EXPECT_EQ(writes, simNode->counters().eepromWrites) << "nothing is written";
            EXPECT_TRUE(config.IsSettingChanged(KEY_SAMPLING_MODE) || config.IsSettingChanged(KEY_CONTINUOUS))
                << "the edits stay for the next try";
        }
        else
        {
            config.SetLabel("span 4");
            EXPECT_EQ(0, config.Save(nullptr));
            EXPECT_TRUE(prompts.asked().empty());
            EXPECT_EQ(t.eventOn ? 1 : 0, simNode->eepromWord(330));
            EXPECT_EQ(t.burst ? 0xF600 : 0x7400, simNode->eepromWord(262));
        }
    }
}

TEST_F(EventDrivenFollowUps, AChangedTriggerChannelConversionSwitchesEventDrivenOff)
{
    // Every trigger watches channel 1 (slope -1, offset 0); channel 2 is in volts with slope 1.
    struct
    {
        const char* edit;
        int channel;
        std::function<void(SChannelCalibration&)> change;
        bool off;
    } const cases[] = {
        {"channel 1 slope", 0, [](SChannelCalibration& c) { c.slope = -2; }, true},
        {"channel 1 offset", 0, [](SChannelCalibration& c) { c.offset = 5; }, true},
        {"channel 1 unit only", 0, [](SChannelCalibration& c) { c.unit = 7; }, false},
        {"channel 1 as it was", 0, [](SChannelCalibration&) {}, false},
        {"channel 2 slope", 1, [](SChannelCalibration& c) { c.slope = 3; }, false},
    };
    for (const auto& t : cases)
    {
        SCOPED_TRACE(t.edit);
        prepare();
        NodeConfiguration config(node.get());
        ASSERT_EQ(0, config.Load(nullptr));
        SChannelSettings edited = config.ChannelSettings()[static_cast<std::size_t>(t.channel)];
        t.change(edited.calibration);
        config.ApplyChannelDialog(t.channel, edited);
        EXPECT_EQ(t.off, config.EventDrivenBlocked());
        EXPECT_EQ(!t.off, config.EventDrivenOn());
        EXPECT_FALSE(config.IsSettingChanged(KEY_TRIGGER_ENABLE)) << "the datalogging trigger is not this node's";
        ASSERT_EQ(0, config.Save(nullptr));
        EXPECT_EQ(t.off ? 0 : 1, simNode->eepromWord(330));
        EXPECT_EQ(1, simNode->eepromWord(336)) << "the trigger's own settings stay";
    }
}

TEST_F(EventDrivenFollowUps, AnAlreadyOffMaskIsNotRewritten)
{
    simNode->setEepromWord(330, 0);
    node = makeNode(kAddress);
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    SChannelSettings edited = config.ChannelSettings()[0];
    edited.calibration.slope = -2;
    config.ApplyChannelDialog(0, edited);
    EXPECT_TRUE(config.EventDrivenBlocked());
    EXPECT_FALSE(config.EventDriven().IsDirty(330));
}

TEST_F(EventDrivenFollowUps, WithoutEventDrivenTriggersTheDataloggingTriggerGoesOff)
{
    // Firmware 8.10: no event-driven triggers. The datalogging trigger: ceiling, on the channel in word 8.
    simNode->setEepromWord(108, 0x080A);
    simNode->setEepromWord(10, 1);
    simNode->setEepromWord(6, 1000);
    struct
    {
        std::uint16_t triggerChannel; // word 8; 0 none chosen
        int editedChannel;
        bool off;
    } const cases[] = {
        {2, 1, true},
        {2, 0, false},
        {0, 0, true}, // no channel chosen stands for channel 1
        {0, 1, false},
    };
    for (const auto& t : cases)
    {
        SCOPED_TRACE(::testing::Message()
                     << "trigger channel " << t.triggerChannel << ", edited " << t.editedChannel + 1);
        simNode->setEepromWord(8, t.triggerChannel);
        simNode->setEepromWord(10, 1);
        prepare();
        // The trigger can watch channel 2 only while it is on; a datalogging rate two channels can share.
        simNode->setEepromWord(12, 3);
        simNode->setEepromWord(14, 3);
        NodeConfiguration config(node.get());
        ASSERT_EQ(0, config.Load(nullptr));
        ASSERT_FALSE(config.HasEventTriggers());
        ASSERT_TRUE(config.Form().triggerEnabled);
        SChannelSettings edited = config.ChannelSettings()[static_cast<std::size_t>(t.editedChannel)];
        edited.calibration.offset = 12;
        config.ApplyChannelDialog(t.editedChannel, edited);
        EXPECT_EQ(!t.off, config.Form().triggerEnabled);
        EXPECT_EQ(t.off, config.IsSettingChanged(KEY_TRIGGER_ENABLE));
        if (t.triggerChannel == 0 && !t.off)
            continue; // a trigger left on without a channel is the save's own refusal
        ASSERT_EQ(0, config.Save(nullptr));
        EXPECT_EQ(t.off ? 0 : 1, simNode->eepromWord(10));
    }
}

TEST_F(EventDrivenFollowUps, ErasedConversionWordsAreTheSameAsThemselves)
{
    // Channel 1's offset words erased: the dialog hands back what it was given.
    simNode->setEepromWord(156, 0xFFFF);
    simNode->setEepromWord(158, 0xFFFF);
    node = makeNode(kAddress);
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    config.ApplyChannelDialog(0, config.ChannelSettings()[0]);
    EXPECT_TRUE(config.EventDrivenOn());
    EXPECT_FALSE(config.EventDrivenBlocked());
}

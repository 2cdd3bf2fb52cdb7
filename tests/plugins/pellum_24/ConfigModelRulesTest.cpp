// The ordinary node configuration against simulated nodes where a model or its firmware decides: which gain word
// each channel shows and is saved to, the action and packet format lists and how the two sampling tabs keep them
// together, the datalogging trigger's channel list and threshold, the lossless burst timing, the datalogging tab of
// the short-log models, the word-by-word load, the model text, and a load that cannot tell the model.
#include "UnitCodes.h"
#include "FirmwareVersions.h"
#include "ModelConfigFixture.h"
#include "ScriptedPrompt.h"
#include "config/NodeConfiguration.h"
#include "model/CBasestation.h"
#include "tables/NodeModelTables.h"
#include "tables/OptionTables.h"
#include "tables/UnitTables.h"

#include <algorithm>
#include <cmath>

using namespace pellumtest;
using namespace pellum::config;

namespace
{
constexpr std::uint16_t k18F46K20 = 33;


class ConfigModelRules : public ModelConfigFixture
{
  protected:
    NodeConfiguration& load(int type, std::uint16_t firmware, Words words)
    {
        startModel(type, firmware, words);
        config = std::make_unique<NodeConfiguration>(node.get());
        EXPECT_EQ(0, config->Load(nullptr)) << lineReport();
        return *config;
    }

    static std::vector<std::string> texts(const std::vector<Choice>& list)
    {
        std::vector<std::string> out;
        for (const Choice& c : list)
            out.push_back(c.text);
        return out;
    }

    std::unique_ptr<NodeConfiguration> config;
    // No question is expected: one that comes fails the test instead of waiting for a click.
    halvane::test::ScriptedPrompt m_prompt;
};
} // namespace

TEST_F(ConfigModelRules, EachChannelShowsTheGainOfTheWordItUses)
{
    // Four different gain codes in 128, 130, 132 and 134; each channel shows the gain of the word its model uses.
    const std::uint16_t codes[4] = {12, 24, 36, 48};
    const struct
    {
        int type;
        std::vector<std::uint16_t> words; // per channel; 0: no gain
    } cases[] = {
        {8, {128, 130, 132, 134}},
        {24, {128, 128, 130, 130, 0, 0, 0, 0}},
        {30, {128, 130, 132, 134, 0, 0, 0, 0}},
        {16, {128, 128, 128, 128, 0, 0, 0, 0}},
        {22, {128, 128, 128, 128, 0, 0, 0, 0}},
        {25, {128, 128, 128, 128, 0, 0, 0, 0}},
        {28, {128, 128, 128, 128, 128, 128, 128, 128}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "model " << c.type);
        // The range models take gain codes of their ranges.
        std::uint16_t word[4];
        for (int i = 0; i < 4; ++i)
            word[i] = GetHardwareGainClass(c.type) == 3
                          ? static_cast<std::uint16_t>(BRIDGE_GAIN_OPTIONS[2 + 2 * i].value)
                          : codes[i];
        NodeConfiguration& config =
            load(c.type, kFirmware822, {{12, 0xFF}, {128, word[0]}, {130, word[1]}, {132, word[2]}, {134, word[3]}});
        const auto& settings = config.ChannelSettings();
        ASSERT_EQ(c.words.size(), settings.size());
        for (std::size_t i = 0; i < c.words.size(); ++i)
        {
            const int expected = c.words[i] == 0 ? 0 : HardwareCodeToGain(c.type, word[(c.words[i] - 128) / 2]);
            EXPECT_EQ(expected, settings[i].hardwareGain) << "channel " << i + 1;
            if (c.type == 24 && c.words[i] != 0)
            {
                EXPECT_EQ(InputRangeText(word[(c.words[i] - 128) / 2]), settings[i].rangeText) << "channel " << i + 1;
            }
        }
    }
    // The codes make four different gains on the per-channel model, so a wrong word shows.
    EXPECT_NE(HardwareCodeToGain(8, codes[0]), HardwareCodeToGain(8, codes[1]));
    EXPECT_NE(HardwareCodeToGain(16, codes[0]), HardwareCodeToGain(16, codes[2]));
}

TEST_F(ConfigModelRules, AChangedGainIsWrittenToTheWordItsChannelUses)
{
    const struct
    {
        int type;
        int channel; // 0-based, edited in its channel dialog
        std::uint16_t word;
        const char* text;
    } cases[] = {
        {24, 1, 128, "Applying hardware gain (Channel 1)"},
        {24, 2, 130, "Applying hardware gain (Channel 3)"},
        {16, 2, 128, "Applying hardware gain"},
        {28, 6, 128, "Applying hardware gain"},
        {8, 1, 130, "Applying hardware gain (Channel 2)"},
        {30, 3, 134, "Applying hardware gain (Channel 4)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "model " << c.type << " channel " << c.channel + 1);
        NodeConfiguration& config =
            load(c.type, kFirmware822, {{12, 0x0F}, {14, 3}, {72, 105}, {128, 2}, {130, 2}, {132, 2}, {134, 2}});
        SChannelSettings edited = config.ChannelSettings()[static_cast<std::size_t>(c.channel)];
        const std::uint16_t code =
            GetHardwareGainClass(c.type) == 3 ? static_cast<std::uint16_t>(BRIDGE_GAIN_OPTIONS[6].value) : 30;
        edited.hardwareGain = HardwareCodeToGain(c.type, code);
        config.ApplyChannelDialog(c.channel, edited);
        // The channels sharing the word show the new gain too.
        for (std::size_t i = 0; i < config.ChannelSettings().size(); ++i)
            if (GetChannelGainWord(c.type, static_cast<int>(i)) == c.word)
            {
                EXPECT_EQ(edited.hardwareGain, config.ChannelSettings()[i].hardwareGain) << "channel " << i + 1;
            }
        // The node's conversions are erased words: the save leaves what the dialog did not change.
        ASSERT_EQ(0, config.Save(nullptr));
        std::vector<std::uint16_t> gainWrites;
        for (const sim::SimWrite& w : settingWrites())
            if (w.address >= 128 && w.address <= 134)
                gainWrites.push_back(w.address);
        EXPECT_EQ(std::vector<std::uint16_t>{c.word}, gainWrites);
        EXPECT_EQ(HardwareGainToCode(c.type, edited.hardwareGain), simNode->eepromWord(c.word));
        const auto all = m_progress.allTexts();
        EXPECT_NE(all.end(), std::find(all.begin(), all.end(), c.text));
    }
}

TEST_F(ConfigModelRules, ActionAndPacketFormatListsByModelAndFirmware)
{
    const std::vector<std::string> all = {"Log only", "Transmit only", "Log and Transmit"};
    const std::vector<std::string> two = {"Log only", "Transmit only"};
    const std::vector<std::string> formats = {"Standard bits mode", "Floating point mode"};
    const struct
    {
        const char* what;
        int type;
        std::uint16_t firmware;
        std::uint16_t action; // location 38
        std::vector<std::string> ldc, sync, formats;
        int ldcIndex, syncIndex;
        int packetFormat; // index into DATA_FORMAT_OPTIONS
    } cases[] = {
        {"transmit only, in floating point",
         18,
         kFirmware822,
         1,
         {"Transmit only"},
         {"Transmit only"},
         {"Floating point mode"},
         0,
         0,
         1},
        {"the same below 7.13",
         19,
         kFirmware712,
         2,
         {"Transmit only"},
         {"Transmit only"},
         {"Floating point mode"},
         0,
         0,
         1},
        {"before 7.13 every action", 28, kFirmware712, 2, all, all, formats, 1, 1, 0},
        {"7.13 to 7.39: no logging and transmitting", 28, kFirmware732, 1, two, two, formats, 0, 0, 0},
        {"lossless before 8.09 cannot log and transmit synchronized", 28, kFirmware805, 3, all, two, formats, 2, 1, 0},
        {"8.09 on: both lists whole", 28, kFirmware822, 3, all, all, formats, 2, 2, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ConfigForm& f = load(c.type, c.firmware, {{12, 1}, {38, c.action}, {72, 105}, {76, 1}}).Form();
        EXPECT_EQ(c.ldc, texts(f.actions));
        EXPECT_EQ(c.sync, texts(f.syncActions));
        EXPECT_EQ(c.formats, texts(f.packetFormats));
        EXPECT_EQ(c.ldcIndex, f.action);
        EXPECT_EQ(c.syncIndex, f.syncAction);
        EXPECT_EQ(c.packetFormat, f.packetFormat);
    }

    // The two tabs' choices follow each other; "Log and Transmit" becomes the shorter list's last entry.
    NodeConfiguration& lossless = load(28, kFirmware805, {{12, 1}, {38, 2}, {72, 105}});
    lossless.SetAction(2);
    EXPECT_EQ(1, lossless.Form().syncAction);
    lossless.SetSyncAction(0);
    EXPECT_EQ(0, lossless.Form().action);
    ASSERT_EQ(0, lossless.Save(nullptr));
    EXPECT_EQ(1, written(38)) << "Log only";

    // The transmit-only model writes its one action when it is chosen.
    NodeConfiguration& transmitOnly = load(18, kFirmware822, {{12, 1}, {38, 1}, {72, 105}});
    transmitOnly.SetSyncAction(0);
    ASSERT_EQ(0, transmitOnly.Save(nullptr));
    EXPECT_EQ(2, written(38)) << "Transmit only";
}

TEST_F(ConfigModelRules, ABurstRateMovesTheLowDutyCycleRate)
{
    // Bursting: the burst list is 4096 Hz .. 32 Hz, the low duty cycle list starts at 512 Hz.
    NodeConfiguration& burst = load(28, kFirmware822, {{12, 1}, {72, 101}, {262, 0xF600}});
    const struct
    {
        int burst, ldc;
    } cases[] = {{1, 9}, {0, 9}, {3, 0}, {5, 2}, {7, 4}};
    for (const auto& c : cases)
    {
        burst.SetSyncRate(c.burst);
        EXPECT_EQ(c.ldc, burst.Form().ldcRate) << "burst entry " << c.burst;
    }
    // Continuous: both lists are one, the same entry.
    NodeConfiguration& continuous = load(28, kFirmware822, {{12, 1}, {72, 105}, {262, 0x7400}});
    continuous.SetSyncRate(4);
    EXPECT_EQ(4, continuous.Form().ldcRate);
}

TEST_F(ConfigModelRules, TheTriggerWatchesAnEnabledChannelWithinItsLimits)
{
    // Channels 1 and 3 on; channel 1 in volts (0.5 x + 10), channel 3 without a conversion; the trigger on 3.
    startModel(28, kFirmware822, {{12, 0b101}, {6, 100}, {8, 3}, {10, 1}, {120, k18F67K90}});
    setCalibration(1, 4, UnitCode("V"), 0.5f, 10.0f);
    node = makeNode(kAddress);
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    const ConfigForm& f = config.Form();
    EXPECT_EQ((std::vector<int>{1, 3}), f.triggerChannels);
    EXPECT_EQ(3, f.triggerChannel);
    EXPECT_EQ("100.00", f.thresholdText);
    EXPECT_EQ("bits", f.thresholdUnit);

    // Another channel: the loaded counts in its unit.
    config.SetTriggerChannel(1);
    EXPECT_EQ("60.00", f.thresholdText);
    EXPECT_EQ("V", f.thresholdUnit);
    EXPECT_TRUE(config.IsSettingChanged(KEY_TRIGGER_CHANNEL));
    EXPECT_EQ((std::pair<double, double>{10.5, 2058.0}), config.ThresholdLimits());
    // A typed value beyond the limit is held at it when the edit is left, and kept from then on.
    config.SetThreshold("99999");
    config.LeaveThreshold();
    EXPECT_EQ("2058.00", f.thresholdText);
    config.SetThreshold("2000");
    config.LeaveThreshold();
    config.SetTriggerChannel(3);
    EXPECT_EQ("2000.00", f.thresholdText) << "the value typed, within 1..4096";
    EXPECT_EQ("bits", f.thresholdUnit);
    config.SetThreshold("-7");
    config.LeaveThreshold();
    EXPECT_EQ("1.00", f.thresholdText);
    // A ceiling starts at the upper limit, a floor at the lower.
    config.SetTriggerChannel(1);
    config.SetTriggerType(1);
    EXPECT_EQ("10.50", f.thresholdText);
    config.SetTriggerType(0);
    EXPECT_EQ("2058.00", f.thresholdText);

    // The list follows the enable boxes and keeps the chosen channel while it is there.
    config.SetChannelEnabled(1, true);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), f.triggerChannels);
    EXPECT_EQ(1, f.triggerChannel);
    config.SetChannelEnabled(0, false);
    EXPECT_EQ((std::vector<int>{2, 3}), f.triggerChannels);
    EXPECT_EQ(0, f.triggerChannel) << "no channel chosen";
    EXPECT_EQ((std::pair<double, double>{1.0, 4096.0}), config.ThresholdLimits());
    for (int c = 1; c < 8; ++c)
        config.SetChannelEnabled(c, false);
    EXPECT_TRUE(f.triggerChannels.empty());
    config.SetChannelEnabled(4, true);
    EXPECT_EQ((std::vector<int>{5}), f.triggerChannels);
    EXPECT_EQ(5, f.triggerChannel) << "the first entry of a list that was empty";
}

TEST_F(ConfigModelRules, TheDataloggingTabOffersWhatTheModelLogs)
{
    const struct
    {
        const char* what;
        int type;
        std::uint16_t microcontroller;
        DataloggingView view;
    } cases[] = {
        {"short log, no continuous log or sensor trigger", 53, k18F67K90, {false, false, true}},
        {"the same on 54", 54, k18F67K90, {false, false, true}},
        {"the same on 50", 50, k18F67K90, {false, false, true}},
        {"event-driven triggers: the sensor trigger", 28, k18F67K90, {true, true, false}},
        {"no event-driven triggers: no sensor trigger", 28, k18F46K20, {true, false, false}},
        {"the second-generation accelerometers keep it", 29, k18F46K20, {true, true, false}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        NodeConfiguration& config = load(c.type, kFirmware822, {{12, 1}, {102, 1}, {120, c.microcontroller}});
        EXPECT_EQ(c.view, config.Datalogging());
        EXPECT_EQ(c.view.continuousOffered, config.Form().continuousDatalogging) << "a short-log model is unchecked";
    }
}

TEST_F(ConfigModelRules, LosslessBurstsUseTheSmallerPackets)
{
    // 3 channels of 2-byte samples, 1000 sweeps a burst at 32 Hz.
    const struct
    {
        std::uint16_t retransmissions; // location 272
        int stationMajor;
        std::uint16_t firmware;
        int packets;
        double perGap; // packets a second of the gap
    } cases[] = {
        {0, 3, kFirmware822, 77, 32}, {1, 3, kFirmware822, 77, 32},
        {2, 3, kFirmware822, 63, 64}, {7, 3, kFirmware822, 63, 64}, // above 2 counts as 2
        {0, 2, kFirmware822, 63, 64},                               // the base station cannot
        {0, 3, 0x0716, 63, 64},                                     // nor the node before 8.0
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "272=" << c.retransmissions << " station " << c.stationMajor << " firmware "
                                        << std::hex << c.firmware);
        startModel(28, c.firmware,
                   {{12, 0b111}, {16, 10}, {72, 108}, {76, 1}, {262, 0xF600}, {272, c.retransmissions}});
        base->m_firmwareMajor = c.stationMajor;
        NodeConfiguration config(node.get());
        ASSERT_EQ(0, config.Load(nullptr));
        const double duration = config.DurationOn(ConfigTab::SyncSampling);
        EXPECT_DOUBLE_EQ(1000.0 / 32, duration);
        const BurstTiming timing = config.Timing();
        EXPECT_EQ(c.packets, timing.packetsPerBurst);
        EXPECT_EQ(static_cast<int>(std::ceil(c.packets / c.perGap + 4 + duration)), timing.minTimeBetweenBursts);
        EXPECT_GE(config.Form().timeBetweenBursts, timing.minTimeBetweenBursts) << "never a gap the node cannot keep";
    }
}

TEST_F(ConfigModelRules, TheWordByWordLoadReadsWhatThePagesHold)
{
    // Below 7.14 there is no second page: model 28's offsets of channels 5 to 8 are read one by one.
    NodeConfiguration& eight = load(
        28, kFirmware705, {{12, 0xFF}, {26, 1}, {28, 2}, {30, 3}, {32, 4}, {504, 5}, {506, 6}, {508, 7}, {510, 8}});
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(static_cast<int>(i) + 1, eight.ChannelSettings()[i].hardwareOffset) << "channel " << i + 1;
    // Other models keep no offset words beyond channel 4.
    NodeConfiguration& other = load(16, kFirmware705, {{12, 0xFF}, {26, 1}, {504, 5}});
    EXPECT_EQ(1, other.ChannelSettings()[0].hardwareOffset);
    EXPECT_EQ(0, other.ChannelSettings()[4].hardwareOffset);

    // An accelerometer's corrections are written back whichever way it was read.
    for (bool pages : {true, false})
    {
        SCOPED_TRACE(pages ? "pages" : "word by word");
        startModel(29, kFirmware822, {{12, 1}, {100, 0}, {38, 3}});
        simNode->setPagesUnanswered(!pages);
        NodeConfiguration config(node.get());
        ASSERT_EQ(0, config.Load(nullptr));
        EXPECT_TRUE(config.IsSettingChanged(KEY_CONTINUOUS));
        EXPECT_TRUE(config.IsSettingChanged(KEY_ACTION));
        ASSERT_EQ(0, config.Save(nullptr));
        EXPECT_EQ(1, written(100));
        EXPECT_EQ(2, written(38));
    }
}

TEST_F(ConfigModelRules, TheLoadsProgressCountsEveryStep)
{
    const struct
    {
        int type;
        std::uint16_t microcontroller;
        int upper;
    } cases[] = {{28, k18F46K20, 51}, {28, k18F67K90, 51 + 36}, {25, k18F46K20, 61}, {25, k18F67K90, 61 + 36}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "model " << c.type << " microcontroller " << c.microcontroller);
        const std::size_t before = m_progress.windows().size();
        load(c.type, kFirmware822, {{12, 1}, {120, c.microcontroller}});
        ASSERT_EQ(before + 1, m_progress.windows().size());
        EXPECT_EQ(c.upper, m_progress.windows().back()->upper);
    }
}

TEST_F(ConfigModelRules, TheInformationShowsTheModelWithoutItsVariant)
{
    const struct
    {
        int type;
        std::uint16_t firmware;
        const char* model;
    } cases[] = {{14, kFirmware822, "Morva OEM"},
                 {14, 0x0716, "Morva OEM"},
                 {28, kFirmware822, "Morva 8CH"},
                 {24, kFirmware822, "Estrel"}};
    for (const auto& c : cases)
        EXPECT_EQ(c.model, load(c.type, c.firmware, {{12, 1}}).Form().model) << "model " << c.type;
}

TEST_F(ConfigModelRules, ANodeThatTellsNeitherPageNorModelIsNotLoaded)
{
    startModel(28, kFirmware822, {{12, 1}});
    simNode->setPagesUnanswered(true);
    simNode->leaveReadsUnanswered(46, 1000);
    simNode->leaveReadsUnanswered(112, 1000);
    NodeConfiguration config(node.get());
    m_prompt.answerOthersWith(halvane::PromptAnswer::No);
    EXPECT_EQ(-1, config.Load(nullptr));
    EXPECT_FALSE(config.Loaded());
    EXPECT_EQ(nullptr, base->m_comm.m_handle) << "the link is closed";
    EXPECT_TRUE(simNode->eepromWrites().empty());
}

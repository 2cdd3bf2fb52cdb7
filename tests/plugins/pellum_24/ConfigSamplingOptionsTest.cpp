// The sampling tabs' model and firmware rules against simulated nodes: what each "Show Advanced Options" box
// brings into view, model type 58's buffered packets at its low duty cycle rates, and model type 30's rate lists
// as the active channels change.
#include "FirmwareVersions.h"
#include "ModelConfigFixture.h"
#include "config/NodeConfiguration.h"
#include "tables/OptionTables.h"

#include <algorithm>

using namespace pellumtest;
using namespace pellum::config;

namespace
{
// Keeps one configuration per load in the fixture. The tests hold a reference to its form, not a
// copy, so a value read after a setter call is the value that call left behind.
class ConfigSamplingOptions : public ModelConfigFixture
{
  protected:
    // Starts the simulated node first, because the configuration is built on node.get(). The
    // returned form belongs to config, so the next call replaces that object and a reference from
    // an earlier call must no longer be used. A failing Load is reported with EXPECT, since ASSERT
    // cannot be used in a function that returns a value.
    const ConfigForm& load(int type, std::uint16_t firmware, Words words)
    {
        startModel(type, firmware, words);
        config = std::make_unique<NodeConfiguration>(node.get());
        EXPECT_EQ(0, config->Load(nullptr));
        return config->Form();
    }

    // An index outside the list, such as -1 for no selection, gives "none", so a lost selection
    // shows up as a text mismatch instead of a read past the vector.
    static std::string selected(const std::vector<RateChoice>& list, int index)
    {
        return index >= 0 && index < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(index)].text : "none";
    }

    // Finds the entry by its text, because the position of a rate depends on where the list starts
    // for the model. A text that is not there gives -1.
    static int indexOf(const std::vector<RateChoice>& list, const std::string& text)
    {
        const auto it = std::find_if(list.begin(), list.end(), [&](const RateChoice& r) { return r.text == text; });
        return it == list.end() ? -1 : static_cast<int>(it - list.begin());
    }

    // Being a member of the derived class, it is destroyed before the members of the base fixture,
    // whose node it was built on.
    std::unique_ptr<NodeConfiguration> config;
};

} // namespace

// Each row loads a node, checks that no advanced option shows yet, opens one box and compares the
// whole view. Both directions matter: an option shown too many fails just like one that is absent.
TEST_F(ConfigSamplingOptions, EachAdvancedBoxShowsWhatTheNodeHas)
{
    struct Expected
    {
        // In these pairs index 0 is the synchronized tab and index 1 the low duty cycle tab; the
        // row for 58, without a low duty cycle box, therefore offers {true, false}.
        std::array<bool, 2> offered, checked;
        bool packetFormat, action, beacon, delay;
        // Per tab, unlike the single flags above: on the old node each box reveals the
        // retransmissions of its own tab only.
        std::array<bool, 2> retransmit;
    };
    const struct
    {
        const char* what;
        int type;
        std::uint16_t firmware;
        // 0x7400 loads as continuous and 0xF600 as bursting; the two rows for 53 differ only in
        // this word.
        std::uint16_t mode; // location 262
        // The box opened by the test. On the old node the low duty cycle box checks only itself
        // while the synchronized box checks both. The 7.05 row opens it although neither is
        // offered, and beacon and delay still come into view.
        ConfigTab box;
        Expected expected;
    } cases[] = {
        // Before 7.0 the low duty cycle tab alone holds action, format and retransmissions.
        {"old node, low duty cycle box", 28, kFirmware6, 0x7400, ConfigTab::LowDutyCycle,
         {{true, true}, {false, true}, true, true, false, false, {false, true}}},
        {"old node, synchronized box", 28, kFirmware6, 0x7400, ConfigTab::SyncSampling,
         {{true, true}, {true, true}, false, false, true, true, {true, false}}},
        {"7.05 has no packet formats: no box", 28, kFirmware705, 0x7400, ConfigTab::LowDutyCycle,
         {{false, false}, {true, true}, false, false, true, true, {false, false}}},
        {"7.12: formats but not the action list", 28, kFirmware712, 0x7400, ConfigTab::LowDutyCycle,
         {{true, true}, {true, true}, true, false, true, true, {false, false}}},
        {"8.22 from the synchronized tab", 28, kFirmware822, 0x7400, ConfigTab::SyncSampling,
         {{true, true}, {true, true}, true, true, true, true, {false, false}}},
        {"no beacon lost timeout off extended range", 16, kFirmware822, 0x7400, ConfigTab::LowDutyCycle,
         {{true, true}, {true, true}, true, true, false, true, {false, false}}},
        {"no sampling delay on the second-generation accelerometers", 29, kFirmware822, 0x7400,
         ConfigTab::LowDutyCycle, {{true, true}, {true, true}, true, true, true, false, {false, false}}},
        {"bursting 53 keeps the standard format", 53, kFirmware822, 0xF600, ConfigTab::SyncSampling,
         {{true, true}, {true, true}, false, true, true, true, {false, false}}},
        {"continuous 53 offers it", 53, kFirmware822, 0x7400, ConfigTab::SyncSampling,
         {{true, true}, {true, true}, true, true, true, true, {false, false}}},
        {"58 has no low duty cycle box", 58, kFirmware822, 0x7400, ConfigTab::SyncSampling,
         {{true, false}, {true, true}, true, true, false, true, {false, false}}},
        {"50 has no synchronized box", 50, kFirmware822, 0x7400, ConfigTab::LowDutyCycle,
         {{false, true}, {true, true}, true, true, true, true, {false, false}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        load(c.type, c.firmware, {{12, 1}, {16, 10}, {72, 105}, {262, c.mode}});
        // Advanced() is stored by value, so this view stays as it was when the box is opened
        // below.
        const AdvancedView before = config->Advanced();
        EXPECT_EQ(c.expected.offered, before.boxOffered);
        EXPECT_FALSE(before.packetFormat || before.action || before.beaconLost || before.samplingDelay ||
                     before.retransmit[0] || before.retransmit[1] || before.boxChecked[0] || before.boxChecked[1])
            << "nothing is shown before a box is checked";

        // A copy taken after the load, because loading may itself mark corrected settings as
        // changed. Comparing with it isolates the effect of opening the box.
        const std::set<int> changed = config->ChangedSettings();
        config->ShowAdvancedOptions(c.box);
        const AdvancedView v = config->Advanced();
        EXPECT_EQ(c.expected.checked, v.boxChecked);
        EXPECT_EQ(c.expected.packetFormat, v.packetFormat);
        EXPECT_EQ(c.expected.action, v.action);
        EXPECT_EQ(c.expected.beacon, v.beaconLost);
        EXPECT_EQ(c.expected.delay, v.samplingDelay);
        EXPECT_EQ(c.expected.retransmit, v.retransmit);
        EXPECT_EQ(c.type == 58, v.bufferedPacketsAlone);
        EXPECT_EQ(changed, config->ChangedSettings()) << "showing is no change";
    }
}

// On the old node neither box alone shows everything: the synchronized one lacks the action, the
// low duty cycle one lacks the sampling delay. Seeing both proves that the second call adds to the
// first instead of replacing it.
TEST_F(ConfigSamplingOptions, BothBoxesAddUp)
{
    // An old node: the synchronized box shows its retransmissions, the low duty cycle box then adds its own.
    load(28, kFirmware6, {{12, 1}, {16, 10}, {72, 1}});
    config->ShowAdvancedOptions(ConfigTab::SyncSampling);
    // The old-node row above has both boxes checked after the synchronized one, yet the low duty
    // cycle options need this call of their own.
    config->ShowAdvancedOptions(ConfigTab::LowDutyCycle);
    const AdvancedView v = config->Advanced();
    EXPECT_EQ((std::array<bool, 2>{true, true}), v.retransmit);
    EXPECT_TRUE(v.action);
    EXPECT_TRUE(v.samplingDelay);
}

TEST_F(ConfigSamplingOptions, BurstSwitchHidesAndRestoresTheRevealedPacketFormatOn53)
{
    load(53, kFirmware822, {{12, 1}, {16, 10}, {72, 105}, {262, 0x7400}});
    config->ShowAdvancedOptions(ConfigTab::SyncSampling);
    ASSERT_TRUE(config->Advanced().packetFormat);
    config->SetBurst(true);
    // Bursting hides the format without forgetting that the box was opened, which is why it
    // returns below with no second ShowAdvancedOptions call.
    EXPECT_FALSE(config->Advanced().packetFormat);
    config->SetBurst(false);
    EXPECT_TRUE(config->Advanced().packetFormat);
}

// Walks one node through the rule and back: loaded at 1 Hz with 10 packets, moved to 2 Hz where
// the count is forced to 48, saved, then returned to 1 Hz where the count can be edited again.
TEST_F(ConfigSamplingOptions, Model58BuffersOnlyAtOneHertz)
{
    // Location 14 holds the low duty cycle rate of this model: 12 is "1 Hz", 9 "8 Hz".
    const struct
    {
        const char* what;
        std::uint16_t firmware;
    } nodes[] = {{"before 7.0", kFirmware6}, {"7.12", kFirmware712}, {"8.22", kFirmware822}};
    for (const auto& n : nodes)
    {
        SCOPED_TRACE(n.what);
        const ConfigForm& f = load(58, n.firmware, {{12, 1}, {14, 12}, {16, 10}, {40, 10}, {72, 105}, {262, 0x7400}});
        EXPECT_EQ("1 Hz", selected(f.ldcRates, f.ldcRate));
        EXPECT_EQ(SAMPLE_RATES_512HZ.size(), f.ldcRates.size());
        EXPECT_TRUE(f.bufferedPacketsEnabled);
        EXPECT_EQ(10, f.bufferedPackets);
        // At 1 Hz the stored count of 10 is accepted as it is, so the load has nothing to correct.
        EXPECT_TRUE(config->ChangedSettings().empty());

        config->SetLowDutyCycleRate(indexOf(f.ldcRates, "2 Hz"));
        EXPECT_FALSE(f.bufferedPacketsEnabled);
        EXPECT_EQ(48, f.bufferedPackets);
        EXPECT_TRUE(config->IsSettingChanged(KEY_BUFFERED));
        config->SetBufferedPackets(5);
        EXPECT_EQ(48, f.bufferedPackets) << "fixed while another rate is chosen";

        ASSERT_EQ(0, config->Save(nullptr));
        // The rate of the only list the model shows, never one of the hidden synchronized list.
        EXPECT_EQ(11, written(14));
        EXPECT_EQ(48, written(40));
        // An empty optional means no write to location 72 was recorded; the rate went to location
        // 14 alone.
        EXPECT_FALSE(written(72).has_value());
        EXPECT_EQ(11, simNode->eepromWord(14));

        config->SetLowDutyCycleRate(indexOf(f.ldcRates, "1 Hz"));
        EXPECT_TRUE(f.bufferedPacketsEnabled);
        config->SetBufferedPackets(5);
        EXPECT_EQ(5, f.bufferedPackets);
    }
}

// Here the load does the correcting: the node holds 10 packets at 8 Hz, the form shows 48 at once,
// and the difference is marked as a change so that a save without further edits writes it.
TEST_F(ConfigSamplingOptions, Model58FoundAtAnotherRateGetsItsBufferedPacketsWithTheNextSave)
{
    const ConfigForm& f = load(58, kFirmware822, {{12, 1}, {14, 9}, {16, 10}, {40, 10}});
    EXPECT_EQ("8 Hz", selected(f.ldcRates, f.ldcRate));
    EXPECT_FALSE(f.bufferedPacketsEnabled);
    EXPECT_EQ(48, f.bufferedPackets);
    EXPECT_TRUE(config->IsSettingChanged(KEY_BUFFERED));
    ASSERT_EQ(0, config->Save(nullptr));
    EXPECT_EQ(48, simNode->eepromWord(40));
    EXPECT_EQ(9, simNode->eepromWord(14)) << "the rate itself is untouched";
}

// A chosen rate is kept while the shortened list still has it, otherwise the first entry is taken.
// Datalogging at 9 kHz drops to 8 with two channels, then to 6, 5, 4 and 3; the burst rate of 5
// kHz holds until six channels, where the list starts at 4 kHz.
TEST_F(ConfigSamplingOptions, Model30RateListsFollowTheActiveChannels)
{
    // Bursting at "5 kHz" (code 66) with one channel, datalogging at "9 kHz" (70).
    const ConfigForm& f = load(30, kFirmware822, {{12, 0x01}, {14, 70}, {16, 10}, {72, 66}, {262, 0xF600}});
    // The burst expectations below hold only in this mode; in continuous mode the synchronized
    // list does not follow the channels.
    ASSERT_FALSE(f.continuous);
    EXPECT_EQ("10 kHz", f.syncRates.front().text);
    EXPECT_EQ("5 kHz", selected(f.syncRates, f.syncRate));
    EXPECT_EQ("9 kHz", selected(f.datalogRates, f.datalogRate));

    // Channels switched on one by one: the first burst and datalogging rates each list offers, and the choices.
    const struct
    {
        int channels;
        const char* burstFirst;
        const char* burst;
        const char* datalogFirst;
        const char* datalog;
    } steps[] = {
        {2, "9 kHz", "5 kHz", "8 kHz", "8 kHz"},
        {3, "7 kHz", "5 kHz", "6 kHz", "6 kHz"},
        {4, "6 kHz", "5 kHz", "5 kHz", "5 kHz"},
        {5, "5 kHz", "5 kHz", "4 kHz", "4 kHz"},
        {6, "4 kHz", "4 kHz", "4 kHz", "4 kHz"},
        {7, "3 kHz", "3 kHz", "3 kHz", "3 kHz"},
        {8, "3 kHz", "3 kHz", "3 kHz", "3 kHz"},
    };
    // The steps build on each other: every pass adds one channel and starts from the rates the
    // previous pass left, so the rows cannot be reordered.
    for (const auto& s : steps)
    {
        SCOPED_TRACE(std::to_string(s.channels) + " channels");
        // The index is 0-based. Channel 1 is already on from location 12, so the first step, 2
        // channels, enables index 1.
        config->SetChannelEnabled(s.channels - 1, true);
        EXPECT_EQ(s.burstFirst, f.syncRates.front().text);
        EXPECT_EQ("32 Hz", f.syncRates.back().text);
        EXPECT_EQ(s.burst, selected(f.syncRates, f.syncRate));
        EXPECT_EQ(s.datalogFirst, f.datalogRates.front().text);
        EXPECT_EQ(s.datalog, selected(f.datalogRates, f.datalogRate));
    }
    // Back to one channel: the lists grow again and the chosen rates stay where they are.
    for (int c = 7; c >= 1; --c)
        config->SetChannelEnabled(c, false);
    EXPECT_EQ("10 kHz", f.syncRates.front().text);
    // The original 5 kHz is not remembered; a rate lowered by the channel count stays lowered
    // until someone chooses another.
    EXPECT_EQ("3 kHz", selected(f.syncRates, f.syncRate));
    EXPECT_EQ("10 kHz", f.datalogRates.front().text);
    EXPECT_EQ("3 kHz", selected(f.datalogRates, f.datalogRate));
    EXPECT_TRUE(config->IsSettingChanged(KEY_SAMPLE_RATE));
    EXPECT_TRUE(config->IsSettingChanged(KEY_DATALOG_RATE));

    ASSERT_EQ(0, config->Save(nullptr));
    // 64 is the code of 3 kHz, two below the 66 loaded as 5 kHz.
    EXPECT_EQ(64, simNode->eepromWord(72));
    EXPECT_EQ(64, simNode->eepromWord(14));
    EXPECT_EQ(1, simNode->eepromWord(12));
}

TEST_F(ConfigSamplingOptions, Model30InContinuousModeRefillsOnlyTheDataloggingList)
{
    const ConfigForm& f = load(30, kFirmware822, {{12, 0x01}, {14, 70}, {16, 10}, {72, 105}, {262, 0x7400}});
    ASSERT_TRUE(f.continuous);
    // Has to be a copy: f is the live form, and a reference would compare the list with itself.
    const std::vector<RateChoice> continuous = f.syncRates;
    const int chosen = f.syncRate;
    for (int c = 1; c < 4; ++c)
        config->SetChannelEnabled(c, true);
    EXPECT_EQ(continuous, f.syncRates);
    EXPECT_EQ(chosen, f.syncRate);
    EXPECT_FALSE(config->IsSettingChanged(KEY_SAMPLE_RATE));
    // The same first entry as in the four-channel step of the burst test, so the datalogging limit
    // does not depend on the sampling mode.
    EXPECT_EQ("5 kHz", f.datalogRates.front().text);
    EXPECT_EQ("5 kHz", selected(f.datalogRates, f.datalogRate)) << "9 kHz is gone: the first entry";
    EXPECT_TRUE(config->IsSettingChanged(KEY_DATALOG_RATE));
}

// The counterpart to model 30: enabling a channel must neither refill the lists nor mark the
// datalogging rate as changed.
TEST_F(ConfigSamplingOptions, OtherModelsKeepTheirListsWhenChannelsChange)
{
    const ConfigForm& f = load(28, kFirmware822, {{12, 0x01}, {14, 3}, {16, 10}, {72, 105}, {262, 0xF600}});
    const std::vector<RateChoice> burst = f.syncRates;
    const std::vector<RateChoice> datalog = f.datalogRates;
    config->SetChannelEnabled(3, true);
    EXPECT_EQ(burst, f.syncRates);
    EXPECT_EQ(datalog, f.datalogRates);
    EXPECT_FALSE(config->IsSettingChanged(KEY_DATALOG_RATE));
}

// Choosing a low duty cycle rate moves the synchronized selection to the same rate, or to 32 Hz,
// the slowest burst rate, when the choice is slower. The firmware then decides which of the two
// selections the save writes to location 72.
TEST_F(ConfigSamplingOptions, ALowDutyCycleRateChosenWhileBurstingReachesTheSynchronizedList)
{
    const struct
    {
        const char* what;
        int type;
        std::uint16_t firmware;
        const char* chosen;
        const char* burst;       // the synchronized selection that follows
        // Compare the two slow rows: 8.22 stores 123, the hourly rate itself, while 7.05 stores
        // 108, the 32 Hz of the synchronized list, although 1 Hz was chosen.
        std::uint16_t saved;     // location 72 after the save
    } cases[] = {
        // Before 7.12 the save takes the synchronized list's rate: without the mirror the choice would be lost.
        {"7.05 saves the synchronized choice", 28, kFirmware705, "64 Hz", "64 Hz", 107},
        {"8.22 saves the low duty cycle choice", 28, kFirmware822, "512 Hz", "512 Hz", 104},
        {"slower than any burst rate", 28, kFirmware822, "1 sample per 60 min", "32 Hz", 123},
        {"7.05, slower than any burst rate", 28, kFirmware705, "1 Hz", "32 Hz", 108},
        {"model 30 with one channel", 30, kFirmware822, "64 Hz", "64 Hz", 107},
        {"model 30, below 32 Hz", 30, kFirmware822, "8 Hz", "32 Hz", 110},
        {"second-generation accelerometer", 29, kFirmware822, "128 Hz", "128 Hz", 106},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ConfigForm& f = load(c.type, c.firmware, {{12, 1}, {14, 3}, {16, 10}, {72, 105}, {262, 0xF600}});
        ASSERT_FALSE(f.continuous);
        const int index = indexOf(f.ldcRates, c.chosen);
        // Stops the test when the text is not in the list, so that -1 is never passed on as a rate
        // index.
        ASSERT_GE(index, 0) << c.chosen;
        config->SetLowDutyCycleRate(index);
        EXPECT_EQ(c.burst, selected(f.syncRates, f.syncRate));
        EXPECT_TRUE(config->IsSettingChanged(KEY_SAMPLING_MODE));
        ASSERT_EQ(0, config->Save(nullptr));
        EXPECT_EQ(c.saved, simNode->eepromWord(72));
        // The choice marks the sampling mode as changed, yet the burst mode word must come through
        // the save unaltered.
        EXPECT_EQ(0xF600, simNode->eepromWord(262));
    }
}

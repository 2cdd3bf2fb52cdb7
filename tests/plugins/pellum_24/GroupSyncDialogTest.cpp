// The group synchronized-sampling window as a user drives it over simulated nodes: the gap between bursts that
// every burst change keeps it above, the seconds a new rate keeps, the arrows of the durations and of the gap, the
// burst list of the Estrel group, humidity only at slow rates, and the words that reach the nodes.
#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <map>

#include "PellumStationFixture.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "config/StepSpin.h"
#include "config/groupsync/CMultiSyncConfig.h"
#include "NodeInformation.h"
#include "NodeDispatch.h"
#include "model/SGroupConfigureRequest.h"
#include "plugin/CommandIds.h"
#include "SqliteTool.h"

using namespace pellumtest;
using namespace pellum::config;

namespace
{
// Answers No to every question and notes what the node list showed when the question came.
class ListWatchingPrompt : public halvane::IPromptService
{
  public:
    explicit ListWatchingPrompt(const QTreeWidget* list) : m_list(list), m_previous(halvane::SetPromptService(this)) {}
    ~ListWatchingPrompt() override { halvane::SetPromptService(m_previous); }

    halvane::PromptReply ask(const halvane::PromptRequest&) override
    {
        m_seen.push_back(m_list->topLevelItem(0)->text(1).toStdString());
        return {halvane::PromptAnswer::No};
    }
    const std::vector<std::string>& seen() const { return m_seen; }

  private:
    const QTreeWidget* m_list;
    halvane::IPromptService* m_previous;
    std::vector<std::string> m_seen;
};

class GroupSyncDialog : public PellumStationFixture
{
  protected:
    void SetUp() override
    {
        PellumStationFixture::SetUp();
        startWithStation();
        m_prompt.answerOthersWith(halvane::PromptAnswer::No);
    }

    // The fixture's node as one of `modelType` on firmware 8.22.
    std::vector<CNode*> group(int modelType)
    {
        node->m_modelType = static_cast<NodeModelType>(modelType);
        node->SetFirmwareVersion(8, 22);
        node->RefreshFeatureSet();
        return {node.get()};
    }

    static void pick(QComboBox* combo, const char* text)
    {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text;
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }

    // Typed over what the field shows, then Enter.
    static void type(QWidget* field, const char* text)
    {
        QLineEdit* edit = qobject_cast<QLineEdit*>(field);
        if (!edit)
            edit = field->findChild<QLineEdit*>();
        ASSERT_NE(nullptr, edit);
        edit->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    std::uint16_t word(std::uint16_t at) const { return simNode->eepromWord(at); }

    halvane::test::ScopedScriptedProgress m_progress;
    halvane::test::ScriptedPrompt m_prompt;
};
} // namespace

TEST_F(GroupSyncDialog, ALunetGroupStartsInBurstsWithAGapItsBurstsFit)
{
    auto nodes = group(53);
    CMultiSyncConfig dialog(&nodes);
    EXPECT_TRUE(dialog.m_burst->isChecked());
    EXPECT_EQ("100 kHz", dialog.m_rate->currentText().toStdString());
    // 100 sweeps at 100 kHz and their 200 bytes: 4 s beyond the burst, rounded up.
    EXPECT_EQ(5, dialog.m_timeBetween->value());
    dialog.m_apply->click();
    EXPECT_EQ(GROUP_APPLIED, dialog.Logic().Status(kAddress)) << lineReport();
    EXPECT_EQ(0xF600, word(262));
    EXPECT_EQ(80, word(72));
    EXPECT_EQ(5, word(268)) << "not a gap of 0";
    EXPECT_EQ(1, word(16));
}

TEST_F(GroupSyncDialog, DurationsRatesAndTheGapAsTheUserSetsThem)
{
    auto nodes = group(10);
    CMultiSyncConfig dialog(&nodes);
    ASSERT_EQ("1 Hz", dialog.m_rate->currentText().toStdString());
    EXPECT_FALSE(dialog.m_duration->isEnabled());
    EXPECT_FALSE(dialog.m_durationSpin->isEnabled());
    dialog.m_unlimited->click();
    ASSERT_TRUE(dialog.m_duration->isEnabled());
    EXPECT_TRUE(dialog.m_durationSpin->isEnabled());

    // Whole hundreds of sweeps: a remainder of 6 or more rounds up, 1 to 5 down.
    type(dialog.m_duration, "1234");
    EXPECT_EQ("1300", dialog.m_duration->text().toStdString());
    type(dialog.m_duration, "1204");
    EXPECT_EQ("1200", dialog.m_duration->text().toStdString());
    dialog.m_durationSpin->stepUp();
    EXPECT_EQ("1300", dialog.m_duration->text().toStdString()) << "an arrow adds 100 sweeps";
    dialog.m_durationSpin->stepDown();
    dialog.m_durationSpin->stepDown();
    EXPECT_EQ("1100", dialog.m_duration->text().toStdString());
    dialog.m_durationSpin->stepUp();

    // A new rate keeps the seconds the edit shows, in as many sweeps as fill them.
    pick(dialog.m_rate, "2 Hz");
    EXPECT_EQ("1200", dialog.m_duration->text().toStdString());
    dialog.m_apply->click();
    ASSERT_EQ(GROUP_APPLIED, dialog.Logic().Status(kAddress)) << lineReport();
    EXPECT_EQ(112, word(72));
    EXPECT_EQ(24, word(16)) << "2400 sweeps at 2 Hz";
    EXPECT_EQ(0, word(100));

    // Bursts: the same table entry, at most "32 Hz"; the sweeps stay, so 2400 of them last 75 s.
    dialog.m_burst->click();
    ASSERT_EQ("32 Hz", dialog.m_rate->currentText().toStdString());
    EXPECT_EQ("75", dialog.m_burstDuration->text().toStdString());
    EXPECT_EQ(79, dialog.m_timeBetween->value());
    // 6400 sweeps of 2 bytes: 200 s, 2 s to send them and 4 more.
    type(dialog.m_burstDuration, "200");
    EXPECT_EQ("200", dialog.m_burstDuration->text().toStdString());
    EXPECT_EQ(206, dialog.m_timeBetween->value()) << "the gap follows the longer burst";
    dialog.m_burstDurationSpin->stepUp();
    EXPECT_EQ("203.125", dialog.m_burstDuration->text().toStdString());
    EXPECT_EQ(210, dialog.m_timeBetween->value());
    // Below the least the burst needs: raised to it.
    type(dialog.m_timeBetween, "100");
    EXPECT_EQ(210, dialog.m_timeBetween->value());
    dialog.m_timeBetween->stepDown();
    EXPECT_EQ(210, dialog.m_timeBetween->value()) << "the arrow keeps to the least";
    dialog.m_timeBetween->stepUp();
    EXPECT_EQ(211, dialog.m_timeBetween->value());
    EXPECT_EQ(211, dialog.Logic().TimeBetweenValue()) << "an arrow counts at once";

    pick(dialog.m_timeBetweenUnit, "hours");
    EXPECT_EQ(24, dialog.m_timeBetween->value());
    dialog.m_timeBetween->stepUp();
    EXPECT_EQ(24, dialog.m_timeBetween->value()) << "a day at most";
    // Typed past the most the unit takes, a value comes to it when the field is left, every digit typed counted.
    struct Typed
    {
        const char* unit;
        const char* text;
        int shown;
    } typedValues[] = {{"hours", "30", 24}, {"min", "2000", 1440}, {"sec", "99999", 86400}, {"sec", "1000000", 86400}};
    for (const Typed& t : typedValues)
    {
        SCOPED_TRACE(std::string(t.unit) + " " + t.text);
        pick(dialog.m_timeBetweenUnit, t.unit);
        type(dialog.m_timeBetween, t.text);
        EXPECT_EQ(t.shown, dialog.m_timeBetween->value());
        EXPECT_EQ(t.shown, dialog.Logic().TimeBetweenValue());
    }
    pick(dialog.m_timeBetweenUnit, "sec");
    type(dialog.m_timeBetween, "40000");
    EXPECT_EQ(40000, dialog.m_timeBetween->value());
    dialog.m_apply->click();
    ASSERT_EQ(GROUP_APPLIED, dialog.Logic().Status(kAddress)) << lineReport();
    EXPECT_EQ(0xF600, word(262));
    EXPECT_EQ(108, word(72));
    EXPECT_EQ(0x8000 | 666, word(268)) << "40000 s as whole minutes";
    EXPECT_EQ(65, word(16));
}

TEST_F(GroupSyncDialog, AnEstrelGroupsBurstsKeepItsRateOrTakeTheSlowest)
{
    auto nodes = group(30);
    CMultiSyncConfig dialog(&nodes);
    ASSERT_EQ("1 Hz", dialog.m_rate->currentText().toStdString());
    dialog.m_burst->click();
    EXPECT_EQ("10 kHz", dialog.m_rate->itemText(0).toStdString());
    EXPECT_EQ("32 Hz", dialog.m_rate->currentText().toStdString()) << "1 Hz is not in the burst list";
    pick(dialog.m_rate, "64 Hz");
    dialog.m_channels[1]->click();
    EXPECT_EQ("9 kHz", dialog.m_rate->itemText(0).toStdString()) << "two channels start one entry later";
    EXPECT_EQ("64 Hz", dialog.m_rate->currentText().toStdString());
    dialog.m_burst->click();
    EXPECT_EQ("64 Hz", dialog.m_rate->currentText().toStdString());
    pick(dialog.m_rate, "8 Hz");
    dialog.m_burst->click();
    EXPECT_EQ("32 Hz", dialog.m_rate->currentText().toStdString());
    dialog.m_apply->click();
    ASSERT_EQ(GROUP_APPLIED, dialog.Logic().Status(kAddress)) << lineReport();
    EXPECT_EQ(108, word(72));
    EXPECT_EQ(3, word(12));
}

TEST_F(GroupSyncDialog, ATemperatureGroupOffersHumidityAtTwoHertzAndSlowerOnly)
{
    auto nodes = group(23);
    CMultiSyncConfig dialog(&nodes);
    EXPECT_FALSE(dialog.m_burst->isEnabled());
    EXPECT_EQ("% RH", dialog.m_channels[7]->text().toStdString());
    EXPECT_EQ("CJC Temp", dialog.m_channels[6]->text().toStdString());
    ASSERT_EQ("8 Hz", dialog.m_rate->currentText().toStdString());
    EXPECT_FALSE(dialog.m_channels[7]->isEnabled());
    pick(dialog.m_rate, "1 Hz");
    ASSERT_TRUE(dialog.m_channels[7]->isEnabled());
    dialog.m_channels[7]->click();
    EXPECT_TRUE(dialog.m_channels[7]->isChecked());
    pick(dialog.m_rate, "4 Hz");
    EXPECT_FALSE(dialog.m_channels[7]->isChecked());
    EXPECT_FALSE(dialog.m_channels[7]->isEnabled());
    pick(dialog.m_rate, "2 Hz");
    EXPECT_TRUE(dialog.m_channels[7]->isEnabled());
    EXPECT_FALSE(dialog.m_channels[7]->isChecked()) << "unchecked stays unchecked";
}

TEST_F(GroupSyncDialog, TheLunetPacketFormatFollowsTheMode)
{
    auto nodes = group(53);
    CMultiSyncConfig dialog(&nodes);
    dialog.show();
    ASSERT_TRUE(dialog.m_advanced->isEnabled());
    dialog.m_advanced->click();
    EXPECT_TRUE(dialog.m_action->isVisible());
    EXPECT_FALSE(dialog.m_packetFormat->isVisible()) << "bursts of a Lunet group take the standard format";
    dialog.m_burst->click();
    ASSERT_FALSE(dialog.m_burst->isChecked());
    EXPECT_TRUE(dialog.m_packetFormat->isVisible());
    dialog.m_burst->click();
    EXPECT_FALSE(dialog.m_packetFormat->isVisible());
}

TEST_F(GroupSyncDialog, EachRunShowsEveryNodeReadyBeforeItWrites)
{
    auto nodes = group(10);
    CMultiSyncConfig dialog(&nodes);
    simNode->writesDoNotStick(1000);
    ListWatchingPrompt prompts(dialog.m_nodeList);
    dialog.m_apply->click();
    ASSERT_FALSE(prompts.seen().empty()) << "the node's writes were to fail";
    EXPECT_EQ("Failed to Configure!", dialog.m_nodeList->topLevelItem(0)->text(1).toStdString());
    const std::size_t firstRun = prompts.seen().size();
    dialog.m_apply->click();
    ASSERT_GT(prompts.seen().size(), firstRun);
    EXPECT_EQ("Ready to Write", prompts.seen()[firstRun]) << "not the last run's outcome while writing";
    EXPECT_EQ("Failed to Configure!", dialog.m_nodeList->topLevelItem(0)->text(1).toStdString());
}

// Two channels at 4096 Hz are refused before any node is touched; one channel goes out.
TEST_F(GroupSyncDialog, TwoChannelsAtTheFastestBurstRateAreRefusedBeforeAnyNodeIsTouched)
{
    auto nodes = group(10);
    CMultiSyncConfig dialog(&nodes);
    dialog.m_burst->click();
    ASSERT_TRUE(dialog.m_burst->isChecked());
    pick(dialog.m_rate, "4096 Hz");
    dialog.m_channels[1]->click();
    ASSERT_TRUE(dialog.m_channels[1]->isChecked());
    halvane::test::ScriptedPrompt refused;
    refused.expect("You cannot have more than 1 channel active\nwith a sample rate of 4096 Hz.", halvane::PromptAnswer::Ok);
    dialog.m_apply->click();
    ASSERT_EQ(1u, refused.asked().size());
    EXPECT_EQ("Configuration Error", refused.asked().front().title);
    EXPECT_EQ(halvane::PromptIcon::Warning, refused.asked().front().icon);
    EXPECT_TRUE(simNode->eepromWrites().empty());
    EXPECT_EQ("Ready to Write", dialog.m_nodeList->topLevelItem(0)->text(1).toStdString());

    dialog.m_channels[1]->click();
    dialog.m_apply->click();
    EXPECT_EQ(GROUP_APPLIED, dialog.Logic().Status(kAddress));
    EXPECT_EQ(0xF600, word(262));
    EXPECT_EQ(1, word(12));
}

// The share of the radio's 1023 slots one node and the whole group take in continuous sampling: eight slots for
// each power of two of packets a second needs.
TEST_F(GroupSyncDialog, TheBandwidthIsTheNodesShareOfTheSlots)
{
    auto nodes = group(10);
    const struct
    {
        const char* rate;
        int channels;
        const char* percent;
    } cases[] = {
        {"1 Hz", 1, "0.78 %"},     // 2 bytes a second: one packet, 8 slots
        {"512 Hz", 1, "25.02 %"},  // 1024 bytes in 48-byte packets: 22, so 32 packets, 256 slots
        {"512 Hz", 2, "50.05 %"},  // 2048 bytes: 43 packets, so 64, 512 slots
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.rate) + " x " + std::to_string(c.channels));
        CMultiSyncConfig dialog(&nodes);
        ASSERT_FALSE(dialog.m_burst->isChecked());
        pick(dialog.m_rate, c.rate);
        for (int ch = 1; ch < c.channels; ++ch)
            dialog.m_channels[ch]->click();
        EXPECT_EQ(c.percent, dialog.m_bandwidth->text().toStdString());
        EXPECT_EQ(c.percent, dialog.m_combined->text().toStdString()) << "one node";
    }
}

// What each kind of group starts with: its rate list, the rate chosen, whether bursts and the advanced options are
// offered, and the actions. A second node of older firmware limits the whole group.
TEST_F(GroupSyncDialog, EachGroupOffersTheRatesAndActionsAllItsNodesTake)
{
    auto other = makeNode(0x0124);
    const struct
    {
        int model;
        int major, minor;
        int otherMajor, otherMinor; // 0: a group of one node
        const char *first, *last, *chosen;
        bool burst, burstEnabled, advancedEnabled;
        int actions;
    } cases[] = {
        {10, 8, 22, 0, 0, "512 Hz", "1 sample per 60 min", "1 Hz", false, true, true, 3},
        {10, 8, 22, 7, 11, "512 Hz", "1 Hz", "1 Hz", false, true, false, 2},
        {10, 7, 12, 0, 0, "512 Hz", "1 sample per 60 min", "1 Hz", false, true, false, 2},
        {10, 7, 39, 0, 0, "512 Hz", "1 sample per 60 min", "1 Hz", false, true, true, 2},
        {10, 8, 5, 0, 0, "512 Hz", "1 sample per 60 min", "1 Hz", false, true, true, 2}, // lossless before 8.09
        {10, 8, 22, 8, 5, "512 Hz", "1 sample per 60 min", "1 Hz", false, true, true, 2},
        {29, 8, 22, 0, 0, "512 Hz", "32 Hz", "32 Hz", false, true, true, 2},
        {30, 8, 22, 0, 0, "512 Hz", "1 sample per 60 min", "1 Hz", false, true, true, 3},
        {53, 8, 22, 0, 0, "100 kHz", "1 kHz", "100 kHz", true, true, true, 3},
        {53, 8, 22, 7, 28, "100 kHz", "100 kHz", "100 kHz", true, false, true, 3},
        {23, 8, 22, 0, 0, "8 Hz", "1 sample per 60 min", "8 Hz", false, false, true, 3},
        {23, 8, 22, 7, 28, "2 Hz", "1 sample per 60 min", "2 Hz", false, false, true, 3},
        {45, 8, 22, 0, 0, "64 Hz", "1 sample per 60 min", "1 sample per 2 sec", false, false, true, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.model) + " on " + std::to_string(c.major) + "." + std::to_string(c.minor) +
                     " with " + std::to_string(c.otherMajor) + "." + std::to_string(c.otherMinor));
        auto nodes = group(c.model);
        node->SetFirmwareVersion(c.major, c.minor);
        node->RefreshFeatureSet();
        if (c.otherMajor)
        {
            other->m_modelType = static_cast<NodeModelType>(c.model);
            other->SetFirmwareVersion(c.otherMajor, c.otherMinor);
            other->RefreshFeatureSet();
            nodes.push_back(other.get());
        }
        CMultiSyncConfig dialog(&nodes);
        EXPECT_EQ(c.first, dialog.m_rate->itemText(0).toStdString());
        EXPECT_EQ(c.last, dialog.m_rate->itemText(dialog.m_rate->count() - 1).toStdString());
        EXPECT_EQ(c.chosen, dialog.m_rate->currentText().toStdString());
        EXPECT_EQ(c.burst, dialog.m_burst->isChecked());
        EXPECT_EQ(c.burstEnabled, dialog.m_burst->isEnabled());
        EXPECT_EQ(c.advancedEnabled, dialog.m_advanced->isEnabled());
        ASSERT_EQ(c.actions, dialog.m_action->count());
        EXPECT_EQ("Log only", dialog.m_action->itemText(0).toStdString());
        EXPECT_EQ("Transmit only", dialog.m_action->itemText(1).toStdString());
        if (c.actions == 3)
        {
            EXPECT_EQ("Log and Transmit", dialog.m_action->itemText(2).toStdString());
        }
        EXPECT_EQ("Transmit only", dialog.m_action->currentText().toStdString());
        ASSERT_EQ(2, dialog.m_packetFormat->count());
        EXPECT_EQ("Standard bits mode", dialog.m_packetFormat->itemText(0).toStdString());
        EXPECT_EQ("Floating point mode", dialog.m_packetFormat->itemText(1).toStdString());
        EXPECT_EQ(0, dialog.m_packetFormat->currentIndex());
        EXPECT_EQ(c.model == 23 || c.model == 45 ? "CJC Temp" : "Channel 7", dialog.m_channels[6]->text().toStdString());
    }
}

// The fastest burst rate an Estrel (30) or a second-generation accelerometer group (29) offers for its number of
// channels, and the rate a group comes back to when it leaves bursts.
TEST_F(GroupSyncDialog, BurstListsStartWhereTheChannelsAllowAndTheWayBackKeepsTheRate)
{
    const struct
    {
        int model;
        int channels;
        const char* fastest;
    } starts[] = {
        {30, 1, "10 kHz"}, {30, 2, "9 kHz"}, {30, 3, "7 kHz"}, {30, 7, "3 kHz"}, {30, 8, "3 kHz"},
        {29, 1, "10 kHz"}, {29, 2, "8 kHz"}, {29, 3, "7 kHz"}, {29, 4, "6 kHz"}, {29, 5, "6 kHz"},
    };
    for (const auto& s : starts)
    {
        SCOPED_TRACE(std::to_string(s.model) + " x " + std::to_string(s.channels));
        auto nodes = group(s.model);
        CMultiSyncConfig dialog(&nodes);
        for (int ch = 1; ch < s.channels; ++ch)
            dialog.m_channels[ch]->click();
        dialog.m_burst->click();
        ASSERT_TRUE(dialog.m_burst->isChecked());
        EXPECT_EQ(s.fastest, dialog.m_rate->itemText(0).toStdString());
        EXPECT_EQ("32 Hz", dialog.m_rate->itemText(dialog.m_rate->count() - 1).toStdString());
    }

    const struct
    {
        int model;
        const char* burstRate;
        const char* continuousRate;
        int code;
    } back[] = {
        {30, "10 kHz", "512 Hz", 104}, // faster than any continuous rate: the fastest
        {30, "1 kHz", "512 Hz", 104},
        {30, "512 Hz", "512 Hz", 104},
        {30, "128 Hz", "128 Hz", 106},
        {10, "4096 Hz", "512 Hz", 104},
        {10, "1024 Hz", "512 Hz", 104},
        {10, "256 Hz", "256 Hz", 105},
        {10, "32 Hz", "32 Hz", 108},
        {53, "50 kHz", "512 Hz", 104},
    };
    for (const auto& b : back)
    {
        SCOPED_TRACE(std::to_string(b.model) + " " + b.burstRate);
        auto nodes = group(b.model);
        CMultiSyncConfig dialog(&nodes);
        if (!dialog.m_burst->isChecked())
            dialog.m_burst->click();
        pick(dialog.m_rate, b.burstRate);
        dialog.m_burst->click();
        ASSERT_FALSE(dialog.m_burst->isChecked());
        EXPECT_EQ(b.continuousRate, dialog.m_rate->currentText().toStdString());
        dialog.m_apply->click();
        ASSERT_EQ(GROUP_APPLIED, dialog.Logic().Status(kAddress)) << lineReport();
        EXPECT_EQ(0x7400, word(262));
        EXPECT_EQ(b.code, word(72));
    }
}

// The share of the slots bursts take: eight for each transmission a group of bursts needs to send its bytes in the
// time the gap leaves; none when the nodes only log; continuous packets of 64 bytes from base-station firmware 3.00,
// else 96.
TEST_F(GroupSyncDialog, TheBandwidthFollowsTheBurstsGapTheActionAndTheBaseStation)
{
    auto second = makeNode(0x0124);
    const struct
    {
        const char* name;
        bool burst;
        const char* rate;
        int channels;
        const char* burstSeconds; // nullptr: as the dialog has it
        const char* gap;          // nullptr: the least it takes
        int baseMajor;
        bool twoNodes;
        const char* percent;
        const char* combined;
    } cases[] = {
        // 100 sweeps at 32 Hz, 200 bytes in the 0.875 s the least gap of 8 s leaves: 3 transmissions, so 4.
        {"gap at its least", true, "32 Hz", 1, nullptr, nullptr, 3, false, "3.13 %", "3.13 %"},
        {"a long gap", true, "32 Hz", 1, nullptr, "100", 3, false, "0.78 %", "0.78 %"},
        // 130000 sweeps at 4096 Hz: 260000 bytes need 65 transmissions in 78 s, more than 63: 64.
        {"the longest burst", true, "4096 Hz", 1, "40", nullptr, 3, true, "50.05 %", "100.10 %"},
        {"no channel", true, "32 Hz", 0, nullptr, nullptr, 3, false, "0.00 %", "0.00 %"},
        // 768 bytes a second: 12 packets of 64 bytes (16, 128 slots) or 8 of 96 (64 slots).
        {"firmware 3 base station", false, "128 Hz", 3, nullptr, nullptr, 3, false, "12.51 %", "12.51 %"},
        {"firmware 2 base station", false, "128 Hz", 3, nullptr, nullptr, 2, true, "6.26 %", "12.51 %"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        base->m_firmwareMajor = c.baseMajor;
        auto nodes = group(10);
        if (c.twoNodes)
        {
            second->m_modelType = 10;
            second->SetFirmwareVersion(8, 22);
            second->RefreshFeatureSet();
            nodes.push_back(second.get());
        }
        CMultiSyncConfig dialog(&nodes);
        if (c.burst)
            dialog.m_burst->click();
        ASSERT_EQ(c.burst, dialog.m_burst->isChecked());
        pick(dialog.m_rate, c.rate);
        if (c.channels == 0)
            dialog.m_channels[0]->click();
        for (int ch = 1; ch < c.channels; ++ch)
            dialog.m_channels[ch]->click();
        if (c.burstSeconds)
            type(dialog.m_burstDuration, c.burstSeconds);
        if (c.gap)
            type(dialog.m_timeBetween, c.gap);
        EXPECT_EQ(c.percent, dialog.m_bandwidth->text().toStdString());
        EXPECT_EQ(c.combined, dialog.m_combined->text().toStdString());
    }

    // Logging only sends nothing over the radio.
    auto nodes = group(10);
    CMultiSyncConfig dialog(&nodes);
    ASSERT_EQ("0.78 %", dialog.m_bandwidth->text().toStdString());
    dialog.m_advanced->click();
    pick(dialog.m_action, "Log only");
    EXPECT_EQ("0.00 %", dialog.m_bandwidth->text().toStdString());
    EXPECT_EQ("0.00 %", dialog.m_combined->text().toStdString());
    pick(dialog.m_action, "Transmit only");
    EXPECT_EQ("0.78 %", dialog.m_bandwidth->text().toStdString());
}

// The gap as the node's word: minutes carry bit 15, hours go as minutes, seconds from 32768 on as whole minutes; each
// unit keeps to the least the burst needs, and at least 1.
TEST_F(GroupSyncDialog, TheGapReachesTheNodeInItsUnitAndNeverBelowTheBurst)
{
    auto nodes = group(10);
    const struct
    {
        const char* burstSeconds; // at 32 Hz
        const char* unit;
        const char* typed;
        int shown;
        std::uint16_t written;
    } cases[] = {
        {"3.125", "min", "90", 90, 0x8000 | 90},
        {"3.125", "hours", "2", 2, 0x8000 | 120},
        {"3.125", "hours", "0", 1, 0x8000 | 60},
        {"3.125", "min", "0", 1, 0x8000 | 1},
        {"3.125", "sec", "300", 300, 300},
        {"3.125", "sec", "32767", 32767, 32767},
        {"3.125", "sec", "32768", 32768, 0x8000 | 546},
        // 6400 sweeps: 200 s, 2 s to send, 4 more: 206 s, so 4 minutes at least.
        {"200", "min", "1", 4, 0x8000 | 4},
        {"200", "sec", "1", 206, 206},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.burstSeconds) + " s, " + c.typed + " " + c.unit);
        CMultiSyncConfig dialog(&nodes);
        dialog.m_burst->click();
        ASSERT_EQ("32 Hz", dialog.m_rate->currentText().toStdString());
        type(dialog.m_burstDuration, c.burstSeconds);
        pick(dialog.m_timeBetweenUnit, c.unit);
        type(dialog.m_timeBetween, c.typed);
        EXPECT_EQ(c.shown, dialog.m_timeBetween->value());
        dialog.m_apply->click();
        ASSERT_EQ(GROUP_APPLIED, dialog.Logic().Status(kAddress)) << lineReport();
        EXPECT_EQ(c.written, word(268));
    }

    // A way back through continuous sampling changes nothing in what the gap takes: every digit typed counts, so a
    // gap typed too long comes to the most, not to its first five digits.
    CMultiSyncConfig dialog(&nodes);
    dialog.m_burst->click();
    dialog.m_burst->click();
    dialog.m_burst->click();
    ASSERT_TRUE(dialog.m_burst->isChecked());
    type(dialog.m_timeBetween, "1234567");
    EXPECT_EQ(86400, dialog.m_timeBetween->value());
}

// The action and packet format reach the node only once the advanced options were shown, and only where the group
// has them; a node older than 7.13 keeps them closed for the whole group.
TEST_F(GroupSyncDialog, TheActionAndPacketFormatAreWrittenOnlyWhenShownAndOffered)
{
    auto secondSim = halvane::sim::SimNode::addTo(*simulator, 0x0124, 3);
    auto second = makeNode(0x0124);
    const struct
    {
        const char* name;
        int model;
        int secondMajor, secondMinor; // 0: no second node
        bool showAdvanced;
        const char *action, *format;
        int action38, format76; // -1: not written
    } cases[] = {
        {"not shown", 10, 0, 0, false, nullptr, nullptr, -1, -1},
        {"shown as it starts", 10, 0, 0, true, nullptr, nullptr, 2, 1},
        {"both chosen", 10, 0, 0, true, "Log and Transmit", "Floating point mode", 3, 2},
        {"log only", 10, 0, 0, true, "Log only", nullptr, 1, 1},
        {"temperature group", 23, 0, 0, true, "Log only", nullptr, 1, -1},
        {"Lunet bursts", 53, 0, 0, true, "Log and Transmit", nullptr, 3, 1},
        {"a node older than 7.13", 10, 7, 12, true, nullptr, nullptr, -1, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto nodes = group(c.model);
        if (c.secondMajor)
        {
            second->m_modelType = static_cast<NodeModelType>(c.model);
            second->SetFirmwareVersion(c.secondMajor, c.secondMinor);
            second->RefreshFeatureSet();
            nodes.push_back(second.get());
        }
        CMultiSyncConfig dialog(&nodes);
        if (c.showAdvanced)
            dialog.m_advanced->click();
        if (c.action)
            pick(dialog.m_action, c.action);
        if (c.format)
            pick(dialog.m_packetFormat, c.format);
        simNode->clearEepromWrites();
        dialog.m_apply->click();
        ASSERT_EQ(GROUP_APPLIED, dialog.Logic().Status(kAddress)) << lineReport();
        std::map<int, int> last;
        for (const auto& w : simNode->eepromWrites())
            last[w.address] = w.value;
        EXPECT_EQ(c.action38, last.count(38) ? last[38] : -1);
        EXPECT_EQ(c.format76, last.count(76) ? last[76] : -1);
    }
}

// Each node gets the checked channels its model has; a burst holds 130000 samples (65000 of floats) shared by its
// channels, in whole hundreds of sweeps.
TEST_F(GroupSyncDialog, EachNodeTakesItsOwnChannelsAndABurstSharesItsSamples)
{
    auto secondSim = halvane::sim::SimNode::addTo(*simulator, 0x0124, 3);
    auto second = makeNode(0x0124);
    auto nodes = group(8); // channels 1, 3 and 4
    second->m_modelType = 24; // channels 1 to 8
    second->SetFirmwareVersion(8, 22);
    second->RefreshFeatureSet();
    nodes.push_back(second.get());
    {
        CMultiSyncConfig dialog(&nodes);
        dialog.m_channels[2]->click();
        dialog.m_channels[4]->click();
        dialog.m_apply->click();
        ASSERT_EQ(GROUP_APPLIED, dialog.Logic().Status(kAddress)) << lineReport();
        ASSERT_EQ(GROUP_APPLIED, dialog.Logic().Status(0x0124)) << lineReport();
        EXPECT_EQ(0x05, word(12)) << "no channel 5 on the first node's model";
        EXPECT_EQ(0x15, secondSim->eepromWord(12));
    }

    nodes.pop_back();
    const struct
    {
        int channels;
        bool floats;
        const char* shown;
        int hundreds;
    } limits[] = {{1, false, "4062.5", 1300}, {3, false, "1353.125", 433}, {3, true, "675", 216}};
    for (const auto& l : limits)
    {
        SCOPED_TRACE(std::to_string(l.channels) + (l.floats ? " floats" : ""));
        CMultiSyncConfig dialog(&nodes);
        dialog.m_burst->click();
        ASSERT_EQ("32 Hz", dialog.m_rate->currentText().toStdString());
        for (int ch = 1; ch < l.channels; ++ch)
            dialog.m_channels[ch]->click();
        if (l.floats)
        {
            dialog.m_advanced->click();
            pick(dialog.m_packetFormat, "Floating point mode");
        }
        type(dialog.m_burstDuration, "100000");
        EXPECT_EQ(l.shown, dialog.m_burstDuration->text().toStdString());
        dialog.m_apply->click();
        ASSERT_EQ(GROUP_APPLIED, dialog.Logic().Status(kAddress)) << lineReport();
        EXPECT_EQ(l.hundreds, word(16));
    }
}

// "Close" and the close box end the window with OK only after an Apply, whatever the Apply's outcome.
TEST_F(GroupSyncDialog, TheWindowEndsWithOkOnlyAfterAnApply)
{
    auto nodes = group(10);
    auto unreachable = makeNode(0x0125);
    unreachable->m_modelType = 10;
    unreachable->SetFirmwareVersion(8, 22);
    unreachable->RefreshFeatureSet();
    std::vector<CNode*> failing{unreachable.get()};
    const struct
    {
        const char* name;
        std::vector<CNode*>* group;
        bool apply;
        bool closeBox;
        int result;
    } cases[] = {
        {"Close at once", &nodes, false, false, QDialog::Rejected},
        {"close box at once", &nodes, false, true, QDialog::Rejected},
        {"Close after an Apply", &nodes, true, false, QDialog::Accepted},
        {"close box after an Apply", &nodes, true, true, QDialog::Accepted},
        {"Close after an Apply that failed", &failing, true, false, QDialog::Accepted},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMultiSyncConfig dialog(c.group);
        dialog.show();
        if (c.apply)
        {
            dialog.m_apply->click();
            EXPECT_EQ(c.group == &failing ? "Failed to Configure!" : "Configuration Applied!",
                      dialog.m_nodeList->topLevelItem(0)->text(1).toStdString());
        }
        if (c.closeBox)
            dialog.close();
        else
            dialog.m_close->click();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(c.result, dialog.result());
    }
}

// The run's window: its title, one step of the bar per node written, the node being written and the failures so far;
// a word the node does not take asks whether to go on, No fails that node only; Cancel ends the run at once.
TEST_F(GroupSyncDialog, TheRunShowsEachNodeAsksAboutAWordNotTakenAndStopsAtCancel)
{
    auto secondSim = halvane::sim::SimNode::addTo(*simulator, 0x0124, 3);
    auto thirdSim = halvane::sim::SimNode::addTo(*simulator, 0x0126, 3);
    auto second = makeNode(0x0124);
    auto third = makeNode(0x0126);
    auto nodes = group(10);
    for (CNode* n : {second.get(), third.get()})
    {
        n->m_modelType = 10;
        n->SetFirmwareVersion(8, 22);
        n->RefreshFeatureSet();
        nodes.push_back(n);
    }
    const struct
    {
        const char* name;
        bool unansweredRead; // else an unanswered write
        const char* question;
    } faults[] = {
        {"write", false, "Failed to write to the node.  Continue trying?"},
        {"read", true, "Failed to read from the node.  Continue trying?"},
    };
    for (const auto& f : faults)
    {
        SCOPED_TRACE(f.name);
        if (f.unansweredRead)
            secondSim->leaveReadsUnanswered(12, -1);
        else
            secondSim->leaveWritesUnanswered(12, -1);
        thirdSim->clearEepromWrites();
        halvane::test::ScopedScriptedProgress progress;
        halvane::test::ScriptedPrompt prompt;
        prompt.answerOthersWith(halvane::PromptAnswer::No);
        CMultiSyncConfig dialog(&nodes);
        dialog.m_apply->click();
        ASSERT_FALSE(prompt.asked().empty());
        EXPECT_EQ(f.question, prompt.asked().front().text);
        EXPECT_EQ(GROUP_APPLIED, dialog.Logic().Status(kAddress));
        EXPECT_EQ(GROUP_FAILED, dialog.Logic().Status(0x0124));
        EXPECT_EQ(GROUP_APPLIED, dialog.Logic().Status(0x0126)) << "the run goes on after a failed node";
        ASSERT_EQ(1u, progress.windows().size());
        const auto& window = *progress.windows().front();
        EXPECT_EQ("Saving information", window.options.title);
        EXPECT_EQ(0, window.lower);
        EXPECT_EQ(3, window.upper);
        EXPECT_EQ(3, window.positions.empty() ? -1 : window.positions.back());
        EXPECT_TRUE(window.destroyed);
        EXPECT_TRUE(halvane::test::ShownInOrder(
            window.texts, {"Writing to Node 291: \n\n", "Writing to Node 292: \n\n",
                           "Writing to Node 292: \n\nFailed to write to Node 292",
                           "Writing to Node 294: \n\nFailed to write to Node 292"}));
        secondSim->leaveReadsUnanswered(12, 0);
        secondSim->leaveWritesUnanswered(12, 0);
    }

    // Cancel while the second node is written: the third is never touched, and what was set so far stays.
    thirdSim->clearEepromWrites();
    halvane::test::ScopedScriptedProgress progress;
    progress.setScript({.cancelWhenText = "Writing to Node 292"});
    CMultiSyncConfig dialog(&nodes);
    dialog.m_apply->click();
    EXPECT_EQ(GROUP_APPLIED, dialog.Logic().Status(kAddress));
    EXPECT_NE(GROUP_APPLIED, dialog.Logic().Status(0x0126));
    EXPECT_TRUE(thirdSim->eepromWrites().empty());
    EXPECT_EQ("Configuration Applied!", dialog.m_nodeList->topLevelItem(0)->text(1).toStdString());
    ASSERT_EQ(1u, progress.windows().size());
    EXPECT_TRUE(progress.windows().front()->destroyed);
}

// A node written whole, and one that fails after its rate was written, each get a restore point of the run; a node
// that could not be reached gets none.
TEST_F(GroupSyncDialog, RestorePointsFollowWhatReachedEachNode)
{
    auto secondSim = halvane::sim::SimNode::addTo(*simulator, 0x0124, 3);
    std::vector<std::unique_ptr<CNode>> owned;
    std::vector<CNode*> nodes;
    int serial = 1111;
    for (auto* sim : {simNode.get(), secondSim.get()})
    {
        sim->setEepromWord(112, 2110);
        sim->setEepromWord(46, 0xFFFF);
        sim->setEepromWord(114, static_cast<std::uint16_t>(serial));
        sim->setEepromWord(20, 0xFFFF);
        sim->setEepromWord(22, 0xFFFF);
        serial += 1111;
    }
    node = makeNode(kAddress);
    owned.push_back(makeNode(0x0124));
    owned.push_back(makeNode(0x0125)); // nobody answers there
    for (CNode* n : {node.get(), owned[0].get()})
    {
        ASSERT_EQ(0, pellum::LoadNodeInformation(n)) << lineReport();
        nodes.push_back(n);
    }
    owned[1]->m_modelType = 10;
    owned[1]->SetFirmwareVersion(8, 22);
    owned[1]->RefreshFeatureSet();
    nodes.push_back(owned[1].get());
    const auto points = [this]
    {
        return halvane::test::SqliteQuery(m_dirs.data() / "NodeConfigBackup.db",
                                          "SELECT serial_number, count(*) FROM restore_points GROUP BY serial_number "
                                          "ORDER BY serial_number");
    };
    ASSERT_EQ("2110-1111|1\n2110-2222|1\n", points()) << "each node's first point, from reading it";

    secondSim->leaveWritesUnanswered(262, -1); // after the rate (72)
    CMultiSyncConfig dialog(&nodes);
    pick(dialog.m_rate, "32 Hz");
    dialog.m_apply->click();
    secondSim->leaveWritesUnanswered(262, 0);
    EXPECT_EQ(GROUP_APPLIED, dialog.Logic().Status(kAddress));
    EXPECT_EQ(GROUP_FAILED, dialog.Logic().Status(0x0124));
    EXPECT_EQ(GROUP_FAILED, dialog.Logic().Status(0x0125));
    EXPECT_EQ(108, secondSim->eepromWord(72));
    EXPECT_EQ("2110-1111|2\n2110-2222|2\n", points());
}

// The node command opens the window only once the base station is on the commanding node's channel, and hands back
// 1 when a configuration was applied, else 2.
TEST_F(GroupSyncDialog, TheCommandOpensTheWindowOnTheNodesChannelAndHandsBackItsResult)
{
    group(10);
    const struct
    {
        const char* name;
        int nodeChannel;
        bool apply;
        int windows;
        int result;
    } cases[] = {
        {"applied", 15, true, 1, 1},
        {"closed at once", 15, false, 1, 2},
        {"a base station that cannot go to the node's channel", 20, false, 0, 0}, // last: it stays silent a while
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        node->m_radioChannel = c.nodeChannel;
        if (c.nodeChannel != simulator->channel())
            simulator->stopAnsweringFor(std::chrono::seconds(5));
        SGroupConfigureRequest request;
        request.nodes = {node.get()};
        int windows = 0;
        std::string note;
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout,
                         [&]
                         {
                             auto* dialog = dynamic_cast<CMultiSyncConfig*>(QApplication::activeModalWidget());
                             if (!dialog)
                                 return;
                             ++windows;
                             for (QLabel* label : dialog->findChildren<QLabel*>())
                                 if (label->text().startsWith("Channels are node specific."))
                                     note = label->text().toStdString();
                             if (c.apply)
                                 dialog->m_apply->click();
                             dialog->m_close->click();
                         });
        closer.start(20);
        pellum::NodeCommandDispatch(nullptr, node.get(), halvane::commands::ID_NODE_GROUP_CONFIGURE, 0, 0, 0,
                                    &request);
        closer.stop();
        EXPECT_EQ(c.windows, windows);
        EXPECT_EQ(c.result, request.result);
        if (c.windows)
        {
            EXPECT_EQ("Channels are node specific. If a node does not support a channel that is enabled, it will "
                      "not be enabled on the node.",
                      note);
        }
        EXPECT_EQ(15, simulator->channel());
    }
}

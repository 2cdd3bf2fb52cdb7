// The group synchronized-sampling window as a user drives it over simulated nodes: the gap between bursts that
// every burst change keeps it above, the seconds a new rate keeps, the arrows of the durations and of the gap, the
// burst list of the Estrel group, humidity only at slow rates, and the words that reach the nodes.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include "PellumStationFixture.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "config/StepSpin.h"
#include "config/groupsync/CMultiSyncConfig.h"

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

// The node configuration window's datalogging tab against a simulated node, through its widgets: the trigger's
// threshold within the chosen channel's converted counts, the type that sets it to either end, what the node gets
// back in counts (a falling conversion turns the direction over), the duration that is the other tabs' too, and
// continuous datalogging that locks the duration.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "FirmwareVersions.h"
#include "ConfigWindowFixture.h"
#include "ScriptedPrompt.h"
#include "config/CConfigContainer.h"
#include "config/StepSpin.h"

using namespace pellumtest;
using namespace pellum::config;
using halvane::PromptAnswer;
using halvane::PromptIcon;

namespace
{
class DataloggingTab : public ConfigWindowFixture
{
  protected:
    std::unique_ptr<CConfigContainer> open()
    {
        auto dialog = openConfigWindow(true);
        clickTab(*dialog, "Datalogging");
        return dialog;
    }

    static void pick(QComboBox* combo, const QString& text)
    {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
    }

    halvane::test::ScriptedPrompt m_prompt;
};
} // namespace

// Channel 1 in °C rising (offset 10 + 0.5 × counts), channel 2 falling (10 - 0.5 × counts), channel 3 in counts.
// The type puts the threshold at the top or bottom of the channel's 1..4096 counts converted; the node gets the
// threshold back in counts, the channel's number and the direction as the node sees it.
TEST_F(DataloggingTab, TheThresholdKeepsToTheChannelsConvertedCountsAndGoesBackInCounts)
{
    const struct
    {
        const char* channel;
        int type;
        const char* shown;
        const char* unit;
        const char* typed; // then typed, when set
        std::uint16_t counts;
        std::uint16_t direction;
    } cases[] = {
        {"1", 0, "2058.00", "°C", nullptr, 4096, 1},
        {"1", 1, "10.50", "°C", nullptr, 1, 2},
        {"1", 0, "2058.00", "°C", "110", 200, 1},
        {"2", 0, "9.50", "°C", nullptr, 1, 2},   // the highest value is the fewest counts: a floor to the node
        {"2", 1, "-2038.00", "°C", nullptr, 4096, 1},
        {"3", 0, "4096.00", "bits", nullptr, 4096, 1},
        {"3", 1, "1.00", "bits", "5000", 4096, 2}, // above the counts: the limit
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.channel) + " type " + std::to_string(c.type) + " " + (c.typed ? c.typed : ""));
        startModel(28, kFirmware822, {{12, 0b111}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}, {6, 100}, {8, 3}, {10, 0}, {330, 0}, {120, k18F67K90}});
        setCalibration(1, 4, 9, 0.5f, 10.0f);
        setCalibration(2, 4, 9, -0.5f, 10.0f);
        reopen();
        auto dialog = open();
        m_prompt.answerOthersWith(PromptAnswer::Ok);
        dialog->m_triggerEnabled->click();
        ASSERT_TRUE(dialog->m_triggerEnabled->isChecked());
        pick(dialog->m_triggerChannel, c.channel);
        // Choose the other type first, so that the one wanted is a change the user made.
        dialog->m_triggerType->setCurrentIndex(1 - c.type);
        dialog->m_triggerType->setCurrentIndex(c.type);
        EXPECT_EQ(c.shown, dialog->m_threshold->text().toStdString());
        EXPECT_EQ(c.unit, dialog->m_thresholdUnit->text().toStdString());
        if (c.typed != nullptr)
            typeInto(dialog->m_threshold, c.typed);
        ASSERT_EQ(0, dialog->OnApply()) << (m_prompt.asked().empty() ? "" : m_prompt.asked().back().text);
        EXPECT_EQ(c.counts, simNode->eepromWord(6));
        EXPECT_EQ(std::stoi(c.channel), simNode->eepromWord(8));
        EXPECT_EQ(c.direction, simNode->eepromWord(10));
    }
}

// Switched on, the trigger warns every time; switched off it never does, and the node is told the trigger is off.
TEST_F(DataloggingTab, TheTriggerWarnsEachTimeItIsSwitchedOnAndIsWrittenOffAsZero)
{
    startModel(28, kFirmware822, {{12, 0b1}, {6, 100}, {8, 1}, {10, 1}, {330, 0}, {14, 3}, {72, 105}, {262, 0x7400}, {120, k18F67K90}});
    auto dialog = open();
    ASSERT_TRUE(dialog->m_triggerEnabled->isChecked());
    EXPECT_TRUE(dialog->m_datalogNote->isHidden());
    m_prompt.answerOthersWith(PromptAnswer::Ok);
    for (int i = 0; i < 4; ++i)
        dialog->m_triggerEnabled->click();
    ASSERT_EQ(2u, m_prompt.asked().size()) << "once for each time it was checked";
    for (const auto& asked : m_prompt.asked())
    {
        EXPECT_EQ("Warning", asked.title);
        EXPECT_EQ(PromptIcon::Warning, asked.icon);
        EXPECT_EQ("Enabling sensor event driven triggering with a sensative threshold may lock your node into a state "
                  "of continuous datalogging.\n\rPlease test your threshold levels without sensor event driven "
                  "triggering before enabling this feature.",
                  asked.text);
    }
    dialog->m_triggerEnabled->click();
    ASSERT_FALSE(dialog->m_triggerEnabled->isChecked());
    EXPECT_FALSE(dialog->m_triggerType->isEnabled());
    EXPECT_FALSE(dialog->m_triggerChannel->isEnabled());
    EXPECT_FALSE(dialog->m_threshold->isEnabled());
    ASSERT_EQ(0, dialog->OnApply()) << (m_prompt.asked().empty() ? "" : m_prompt.asked().back().text);
    EXPECT_EQ(0, simNode->eepromWord(10)) << "off";
    EXPECT_EQ(100, simNode->eepromWord(6)) << "the threshold was not changed";

    // With no channel on, there is nothing to trigger on and the threshold keeps to 1..4096 counts.
    dialog->m_channelEnabled[0]->click();
    EXPECT_EQ(0, dialog->m_triggerChannel->count());
}

// The duration is the sweep count every sampling tab shares; continuous datalogging locks it.
TEST_F(DataloggingTab, TheDurationIsTheSharedSweepCountAndContinuousLocksIt)
{
    startModel(28, kFirmware822, {{12, 0b1}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}, {102, 0}});
    auto dialog = open();
    pick(dialog->m_datalogRate, "256 Hz");
    typeInto(dialog->m_datalogDuration, "20");
    // 5120 sweeps are 5200 in whole hundreds, at 256 Hz on both tabs.
    EXPECT_EQ("20.3125", dialog->m_datalogDuration->text().toStdString());
    EXPECT_EQ("20.3125", dialog->m_syncDuration->text().toStdString());

    EXPECT_TRUE(dialog->m_datalogDuration->isEnabled());
    dialog->m_continuousDatalogging->click();
    EXPECT_FALSE(dialog->m_datalogDuration->isEnabled());
    EXPECT_FALSE(dialog->m_datalogDurationSpin->isEnabled());
    ASSERT_EQ(0, dialog->OnApply());
    EXPECT_EQ(1, simNode->eepromWord(102));
    EXPECT_EQ(52, simNode->eepromWord(16)) << "in hundreds of sweeps";
    dialog->m_continuousDatalogging->click();
    EXPECT_TRUE(dialog->m_datalogDuration->isEnabled());
    EXPECT_TRUE(dialog->m_datalogDurationSpin->isEnabled());
    ASSERT_EQ(0, dialog->OnApply());
    EXPECT_EQ(0, simNode->eepromWord(102));
}

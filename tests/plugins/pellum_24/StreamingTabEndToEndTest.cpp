// The node configuration window's streaming and synchronized sampling durations against a simulated node, through
// their widgets: the sweep rate that follows the active channels, a duration typed in seconds that becomes whole
// hundreds of sweeps within the bounds, the same sweeps on the other tabs, and continuous streaming that locks the
// durations and is written to the node.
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
#include "config/CConfigContainer.h"
#include "config/StepSpin.h"

using namespace pellumtest;
using namespace pellum::config;

namespace
{
// Model type 28, channel 1 on, continuous synchronized sampling at 256 Hz, 1000 sweeps, event-driven sampling off.
const std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> kStreamingNode = {
    {12, 1}, {14, 3}, {16, 10}, {72, 105}, {100, 0}, {262, 0x7400}, {330, 0}, {116, 2048}};

class SamplingDurations : public ConfigWindowFixture
{
  protected:
    std::unique_ptr<CConfigContainer> open(const QString& tab)
    {
        auto dialog = openConfigWindow(true);
        clickTab(*dialog, tab);
        EXPECT_EQ(tab, dialog->m_tabs->tabText(dialog->m_tabs->currentIndex()));
        return dialog;
    }
};
} // namespace

// The sweep rate is the table's for the number of channels on, at once as each is switched on.
TEST_F(SamplingDurations, TheStreamingSweepRateFollowsTheActiveChannels)
{
    startModel(28, kFirmware822, kStreamingNode);
    auto dialog = open("Streaming");
    const int rates[] = {736, 679, 617, 565, 520, 485, 452, 424};
    EXPECT_EQ("736 sweeps/sec (approximate)", dialog->m_sweepRate->text().toStdString());
    for (int on = 2; on <= 8; ++on)
    {
        dialog->m_channelEnabled[static_cast<std::size_t>(on - 1)]->click();
        EXPECT_EQ(std::to_string(rates[on - 1]) + " sweeps/sec (approximate)",
                  dialog->m_sweepRate->text().toStdString())
            << on << " channels";
    }
}

// Seconds typed on a tab become whole hundreds of sweeps at its rate (up past 5, down to 5), never fewer than 100
// nor more than the most the node takes; the other tabs show the same sweeps and the node gets them in hundreds.
TEST_F(SamplingDurations, ATypedDurationBecomesWholeHundredsOfSweepsWithinTheBounds)
{
    const struct
    {
        const char* tab;
        int channels;
        const char* typed;
        int sweeps;
    } cases[] = {
        {"Streaming", 3, "10", 6200},                    // 6170 sweeps at 617 a second
        {"Synchronized Sampling", 1, "0.412", 100},      // 105.47 sweeps at 256 Hz: down
        {"Synchronized Sampling", 1, "0.415", 200},      // 106.24: up
        {"Synchronized Sampling", 1, "0.1", 100},        // 25: the fewest
        {"Streaming", 1, "0.01", 100},
        {"Synchronized Sampling", 1, "99999", 1000000},  // continuous, less than 4 MB of memory: the most
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.tab) + " " + c.typed);
        startModel(28, kFirmware822, kStreamingNode);
        simNode->setEepromWord(12, static_cast<std::uint16_t>((1 << c.channels) - 1));
        reopen();
        auto dialog = open(c.tab);
        const bool streaming = std::string(c.tab) == "Streaming";
        QLineEdit* edit = streaming ? dialog->m_streamDuration : dialog->m_syncDuration;
        typeInto(edit, c.typed);
        const double streamRate = c.channels == 3 ? 617 : 736;
        // The edits show single precision.
        auto near = [](double expected) { return std::max(1e-6, expected * 1e-6); };
        const double shown = c.sweeps / (streaming ? streamRate : 256.0);
        EXPECT_NEAR(shown, edit->text().toDouble(), near(shown));
        EXPECT_NEAR(c.sweeps / 256.0, dialog->m_syncDuration->text().toDouble(), near(c.sweeps / 256.0))
            << "the same sweeps";
        EXPECT_NEAR(c.sweeps / streamRate, dialog->m_streamDuration->text().toDouble(), near(c.sweeps / streamRate))
            << "the same sweeps";
        ASSERT_EQ(0, dialog->OnApply());
        EXPECT_EQ(c.sweeps / 100, simNode->eepromWord(16));
    }
}

// Continuous streaming locks every duration and makes them unlimited; the node gets the flag both ways.
TEST_F(SamplingDurations, ContinuousStreamingLocksTheDurationsAndIsWritten)
{
    startModel(28, kFirmware822, kStreamingNode);
    auto dialog = open("Streaming");
    ASSERT_TRUE(dialog->m_streamDuration->isEnabled());
    dialog->m_continuousStreaming->click();
    EXPECT_FALSE(dialog->m_streamDuration->isEnabled());
    EXPECT_FALSE(dialog->m_streamDurationSpin->isEnabled());
    EXPECT_FALSE(dialog->m_sweepRate->isEnabled());
    EXPECT_TRUE(dialog->m_syncUnlimited->isChecked());
    EXPECT_FALSE(dialog->m_syncDuration->isEnabled());
    EXPECT_TRUE(dialog->m_ldcUnlimited->isChecked());
    EXPECT_FALSE(dialog->m_ldcDuration->isEnabled());
    ASSERT_EQ(0, dialog->OnApply());
    EXPECT_EQ(1, simNode->eepromWord(100));

    dialog->m_continuousStreaming->click();
    EXPECT_TRUE(dialog->m_streamDuration->isEnabled());
    EXPECT_TRUE(dialog->m_syncDuration->isEnabled());
    EXPECT_TRUE(dialog->m_ldcDuration->isEnabled());
    ASSERT_EQ(0, dialog->OnApply());
    EXPECT_EQ(0, simNode->eepromWord(100));
}

// The synchronized tab's read-out of the radio's bandwidth: 4 channels of 2-byte samples at 256 Hz streamed
// continuously need 2048 bytes a second, 22 packets of 96 bytes, 32 slots of 8: 25.02 %; logging only needs none.
TEST_F(SamplingDurations, TheBandwidthReadOutFollowsTheChannelsAndTheAction)
{
    startModel(28, kFirmware822, kStreamingNode);
    simNode->setEepromWord(12, 0b1111);
    simNode->setEepromWord(76, 0);
    simNode->setEepromWord(38, 2);
    reopen();
    auto dialog = open("Synchronized Sampling");
    ASSERT_EQ("256 Hz", dialog->m_syncRate->currentText().toStdString());
    EXPECT_EQ("25.02 %", dialog->m_bandwidth->text().toStdString());
    const int logOnly = dialog->m_syncAction->findText("Log only");
    ASSERT_GE(logOnly, 0);
    dialog->m_syncAction->setCurrentIndex(logOnly);
    EXPECT_EQ("0.00 %", dialog->m_bandwidth->text().toStdString());
}

// Bursts of 3 channels hold at most 130000 / 3 sweeps, in whole hundreds: 43300.
TEST_F(SamplingDurations, ABurstHoldsAtMostItsShareOfTheSweeps)
{
    startModel(28, kFirmware822, kStreamingNode);
    simNode->setEepromWord(12, 0b111);
    simNode->setEepromWord(262, 0xF600);
    simNode->setEepromWord(72, 104);
    reopen();
    auto dialog = open("Synchronized Sampling");
    ASSERT_TRUE(dialog->m_burstDuration->isVisible());
    typeInto(dialog->m_burstDuration, "99999");
    ASSERT_EQ(0, dialog->OnApply());
    EXPECT_EQ(433, simNode->eepromWord(16));
}

// The longest burst at 32 Hz needs more than an hour between bursts: in hours the time between starts at 2, and
// an hour typed becomes two, written in minutes.
TEST_F(SamplingDurations, TheTimeBetweenBurstsInHoursKeepsAboveTheGapTheBurstNeeds)
{
    startModel(28, kFirmware822, kStreamingNode);
    simNode->setEepromWord(262, 0xF600);
    simNode->setEepromWord(72, 104);
    reopen();
    auto dialog = open("Synchronized Sampling");
    const int slow = dialog->m_syncRate->findText("32 Hz");
    ASSERT_GE(slow, 0);
    dialog->m_syncRate->setCurrentIndex(slow);
    typeInto(dialog->m_burstDuration, "99999");
    ASSERT_DOUBLE_EQ(130000 / 32.0, dialog->m_burstDuration->text().toDouble());
    dialog->m_timeBetweenUnit->setCurrentIndex(dialog->m_timeBetweenUnit->findText("hours"));
    EXPECT_EQ(2, dialog->m_timeBetween->Low());
    EXPECT_EQ(24, dialog->m_timeBetween->High());
    dialog->m_timeBetween->setFocus();
    dialog->m_timeBetween->selectAll();
    QTest::keyClicks(dialog->m_timeBetween, "1");
    QTest::keyClick(dialog->m_timeBetween, Qt::Key_Tab);
    EXPECT_EQ(2, dialog->m_timeBetween->value());
    ASSERT_EQ(0, dialog->OnApply());
    EXPECT_EQ(0x8000 + 120, simNode->eepromWord(268));
}

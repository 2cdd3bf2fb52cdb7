// The environmental node's configuration against simulated Pardo and Pardo-Pro nodes: one voltage input's offset
// written as its two words and nothing else, the same settings from page 0 and from single words, the transmit
// power the region and the radio options word allow, values the user never touched never written, a rate change
// that keeps the seconds, and the arrows of the duration and the sampling period.
#include "ModelConfigFixture.h"
#include "PausesInView.h"
#include "ScriptedPrompt.h"
#include "config/models/PardoConfigContainer.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "config/StepSpin.h"

#include <functional>

using namespace pellumtest;
using namespace pellum::config;
using halvane::PromptAnswer;
using sim::SimWrite;

namespace
{
class PardoEndToEnd : public ModelConfigFixture
{
  protected:
    void startPardo(int type, std::uint16_t radioOptions = 1, std::uint16_t region = 0)
    {
        startModel(type, 0x0710,
                   {{12, 0x00FF}, {84, 640},  {128, 5},  {130, 4},   {132, 2},  {134, 3},   {212, 1},
                    {306, 2},     {94, 0x640B}, {258, radioOptions}, {280, region}, {272, 0}, {72, 113},
                    {16, 10},     {38, 2},    {18, 0},   {70, 5},    {100, 0}});
        for (int input = 1; input <= 4; ++input)
        {
            const auto block = static_cast<std::uint16_t>(140 + 10 * (input + 2));
            simNode->setEepromWord(block, 0x0407);
            setFloat(block + 2, 1.0f);
            setFloat(block + 6, 0.0f);
        }
        reopen();
    }
};
} // namespace

TEST_F(PardoEndToEnd, OneInputsOffsetIsWrittenAloneThenReadBack)
{
    startPardo(55);
    PardoConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    EXPECT_EQ("Node 291 Configuration", dialog.windowTitle().toStdString());
    EXPECT_EQ("mV", dialog.m_units[2]->currentText().toStdString());
    EXPECT_EQ("K", dialog.m_type->currentText().toStdString());
    EXPECT_EQ("-210 to 880 °C", dialog.m_rangeText->text().toStdString());
    const auto cycles = powerCycles();
    dialog.m_offsets[2]->setText("2.5");
    emit dialog.m_offsets[2]->textEdited("2.5");
    {
        PausesInView shown(m_progress);
        EXPECT_EQ(0, dialog.OnApply());
        int at = -1;
        EXPECT_EQ(500, shown.msShowing("Saving Configuration Complete!", &at)) << "the completion stays up";
        EXPECT_EQ(m_progress.windows().back()->upper, at);
    }
    EXPECT_EQ(floatWrites(196, 2.5f), settingWrites());
    EXPECT_EQ(cycles + 1, powerCycles());

    reopen();
    PardoConfigContainer again(node.get());
    ASSERT_TRUE(again.Initialize());
    EXPECT_EQ("2.5", again.m_offsets[2]->text().toStdString());
    EXPECT_TRUE(settingWrites().empty());
}

// A stored coefficient shows as the shortest text that reads back as it: -2.048 (the float of -2048 / 1000) reads
// "-2.048", not its eighth digit's "-2.0480001".
TEST_F(PardoEndToEnd, StoredCoefficientsShowAsTheFewestDigitsThatReadBackAsThem)
{
    startPardo(55);
    setFloat(140 + 10 * 4 + 2, static_cast<float>(-2048.0 / 1000.0));
    setFloat(140 + 10 * 4 + 6, 223.15f);
    reopen();
    PardoConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    EXPECT_EQ("-2.048", dialog.m_slopes[1]->text().toStdString());
    EXPECT_EQ("223.15", dialog.m_offsets[1]->text().toStdString());
    EXPECT_EQ("1", dialog.m_slopes[0]->text().toStdString());
}

TEST_F(PardoEndToEnd, PageZeroAndSingleWordsShowTheSameSettings)
{
    for (int type : {55, 56})
    {
        SCOPED_TRACE(type);
        startPardo(type);
        PardoConfiguration paged(node.get());
        {
            PausesInView shown(m_progress);
            ASSERT_EQ(0, paged.Load(nullptr));
            int at = -1;
            EXPECT_EQ(150, shown.msShowing("Closing node connection", &at)) << "closed, then the bar full a moment";
            EXPECT_EQ(50, at);
        }
        simNode->setPagesUnanswered(true);
        reopen();
        PardoConfiguration single(node.get());
        ASSERT_EQ(0, single.Load(nullptr));
        const PardoForm& a = paged.Form();
        const PardoForm& b = single.Form();
        EXPECT_EQ(a.checked, b.checked);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(type == 55 ? 1 : 2, a.type) << "type 55 keeps it at 212, 56 at 306";
        EXPECT_EQ(a.range, b.range);
        EXPECT_EQ(a.filter, b.filter);
        EXPECT_EQ(a.period, b.period);
        EXPECT_EQ(a.voltageRange, b.voltageRange);
        EXPECT_EQ(a.voltageFilter, b.voltageFilter);
        EXPECT_EQ(a.rate, b.rate);
        EXPECT_EQ(a.sweeps, b.sweeps);
        EXPECT_EQ(a.power, b.power);
        EXPECT_EQ(a.inputs[0].unit, b.inputs[0].unit);
        EXPECT_EQ(a.inputs[3].slope, b.inputs[3].slope);
        EXPECT_EQ(type == 56 ? 7200 : 7200, a.inactivity) << "5 s is outside 10..7200";
        EXPECT_EQ(0, single.Save(nullptr));
        EXPECT_TRUE(simNode->eepromWrites().empty()) << "nothing the user did not touch";
        simNode->setPagesUnanswered(false);
    }
}

TEST_F(PardoEndToEnd, TransmitPowerFollowsTheRegionAndTheRadioOptions)
{
    startPardo(55, 1, 2);
    PardoConfiguration japan(node.get());
    ASSERT_EQ(0, japan.Load(nullptr));
    EXPECT_EQ((std::vector<std::string>{"5 dBm (3 mw)", "0 dBm (1 mw) Low Power (LP)"}), japan.Form().powers);
    EXPECT_EQ(0, japan.Form().power);
    japan.SetTxPower(1);
    japan.SetTxPower(0);
    japan.SetPeriod(0.7);
    ASSERT_EQ(0, japan.Save(nullptr));
    EXPECT_EQ((std::vector<SimWrite>{{94, 0x640B}, {84, 44}}), settingWrites()) << "0.7 s is 44.8, cut to 44";

    for (std::uint16_t options : {0xFFFF, 0x0002})
    {
        startPardo(55, options, 0);
        PardoConfiguration locked(node.get());
        ASSERT_EQ(0, locked.Load(nullptr));
        EXPECT_FALSE(locked.Form().txSelectable);
        locked.SetTxPower(0);
        locked.SetChannelChecked(8, false);
        ASSERT_EQ(0, locked.Save(nullptr));
        EXPECT_EQ((std::vector<SimWrite>{{12, 0x007F}}), settingWrites());
    }
}

TEST_F(PardoEndToEnd, AFailedSaveKeepsTheWindowAndTheRetryWrites)
{
    startPardo(56);
    PardoConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    dialog.m_voltageRange->setCurrentIndex(5);
    emit dialog.m_voltageRange->activated(5);
    simNode->writesDoNotStick(1000);
    {
        halvane::test::ScriptedPrompt prompts;
        prompts.answerOthersWith(PromptAnswer::No);
        dialog.accept();
    }
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(2, simNode->eepromWord(132));
    simNode->writesDoNotStick(0);
    simNode->clearEepromWrites();
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ((std::vector<SimWrite>{{132, 5}}), settingWrites());
}

TEST_F(PardoEndToEnd, DurationsBecomeWholeHundredsOfSweepsAndTheBandwidthFollows)
{
    startPardo(56);
    PardoConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    ASSERT_DOUBLE_EQ(1.0, config.Period()) << "1 Hz";
    const struct
    {
        double seconds;
        int sweeps;
    } cases[] = {{1234, 1300}, {1206, 1300}, {1205, 1200}, {1200, 1200}, {99, 100}, {3e6, 1000000}};
    for (const auto& c : cases)
    {
        config.SetDuration(c.seconds);
        EXPECT_EQ(c.sweeps, config.Form().sweeps) << c.seconds << " s";
    }
    EXPECT_TRUE(config.Changes().Has(PARDO_DURATION));
    EXPECT_NE("0.00 %", config.BandwidthText()) << "eight channels sending";
    config.SetAction(0);
    EXPECT_EQ("0.00 %", config.BandwidthText()) << "log only sends nothing";
    config.SetAction(1);
    for (int c = 1; c <= 8; ++c)
        config.SetChannelChecked(c, false);
    EXPECT_EQ("0.00 %", config.BandwidthText()) << "no channel";
}

// "1 Hz" at 100 s, then "2 Hz" and OK: the node gets the rate and the 200 sweeps that keep the 100 s.
TEST_F(PardoEndToEnd, ARateChangeKeepsTheSecondsAndWritesTheRateAndTheSweeps)
{
    startPardo(56);
    simNode->setEepromWord(16, 1);
    reopen();
    PardoConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    ASSERT_EQ("1 Hz", dialog.m_rate->currentText());
    ASSERT_EQ("100", dialog.m_duration->text());
    QTest::keyClick(dialog.m_rate, Qt::Key_Up);
    ASSERT_EQ("2 Hz", dialog.m_rate->currentText());
    EXPECT_EQ("100", dialog.m_duration->text());
    QTest::mouseClick(dialog.m_ok, Qt::LeftButton);
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    EXPECT_EQ((std::vector<SimWrite>{{72, 112}, {16, 2}}), settingWrites());

    reopen();
    PardoConfigContainer again(node.get());
    ASSERT_TRUE(again.Initialize());
    EXPECT_EQ("2 Hz", again.m_rate->currentText());
    EXPECT_EQ("100", again.m_duration->text());
}

TEST_F(PardoEndToEnd, TheDurationAndPeriodArrowsStepWhatTheEditShows)
{
    startPardo(56);
    {
        PardoConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        EXPECT_EQ(100, dialog.m_durationSpin->minimum());
        EXPECT_EQ(dialog.Logic().SweepLimit(), dialog.m_durationSpin->maximum());
        EXPECT_EQ(100, dialog.m_durationSpin->singleStep());
        ASSERT_EQ("1000", dialog.m_duration->text()) << "1000 sweeps at 1 Hz";
        QTest::keyClick(dialog.m_durationSpin, Qt::Key_Down);
        EXPECT_EQ("900", dialog.m_duration->text());
        QTest::mouseClick(dialog.m_apply, Qt::LeftButton);
        EXPECT_EQ((std::vector<SimWrite>{{16, 9}}), settingWrites());
    }

    startPardo(55);
    PardoConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    EXPECT_EQ(0, dialog.m_periodSpin->minimum());
    EXPECT_EQ(1023, dialog.m_periodSpin->maximum());
    ASSERT_EQ("10", dialog.m_period->text());
    QTest::keyClick(dialog.m_periodSpin, Qt::Key_Up);
    QTest::keyClick(dialog.m_periodSpin, Qt::Key_Up);
    EXPECT_EQ("12", dialog.m_period->text());
    QTest::mouseClick(dialog.m_ok, Qt::LeftButton);
    EXPECT_EQ((std::vector<SimWrite>{{84, 12 * 64}}), settingWrites());
}

// The voltage page's note, line by line as the node's makers wrote it.
TEST_F(PardoEndToEnd, TheVoltagePageShowsItsNote)
{
    startPardo(55);
    PardoConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    QStringList texts;
    for (const QLabel* label : dialog.m_tabs->widget(2)->findChildren<QLabel*>())
        texts << label->text();
    for (const char* line : {"Voltage Input", "Unit", "Slope", "Offset",
                             "Note:", "The Pardo will sample in mV, to which the slope and offset are then applied.",
                             "Ex. 1000 mV:", "Slope   = 0.001", "Offset  = 0", "y = (0.001)(1000) + 0", "y = 1V"})
        EXPECT_TRUE(texts.contains(line)) << line;
}

// Numbers typed as a user types them and the field left with Tab: the period comes to a 64th of a second within
// 0.5..1023 s, the duration to whole hundreds of sweeps, the inactivity time-out into 10..7200 s (never losing a
// digit on the way), and OK writes what the field shows.
TEST_F(PardoEndToEnd, ATypedValueComesIntoItsFieldWhenLeft)
{
    const struct
    {
        const char* field;
        int type;
        std::function<QWidget*(PardoConfigContainer&)> edit;
        const char* typed;
        const char* shown; // nullptr: not asserted
        std::uint16_t location;
        std::uint16_t written;
    } cases[] = {
        {"period 0.3", 55, [](PardoConfigContainer& d) { return d.m_period; }, "0.3", "0.5", 84, 32},
        {"period 2000", 55, [](PardoConfigContainer& d) { return d.m_period; }, "2000", "1023", 84, 1023 * 64},
        {"period 1.01", 55, [](PardoConfigContainer& d) { return d.m_period; }, "1.01", "1", 84, 64},
        {"period 0.7", 55, [](PardoConfigContainer& d) { return d.m_period; }, "0.7", nullptr, 84, 44},
        {"duration 1234", 56, [](PardoConfigContainer& d) { return d.m_duration; }, "1234", "1300", 16, 13},
        {"duration 1205", 56, [](PardoConfigContainer& d) { return d.m_duration; }, "1205", "1200", 16, 12},
        {"inactivity 9000", 56, [](PardoConfigContainer& d) { return d.m_inactivity; }, "9000", "7200", 70, 7200},
        {"inactivity 5", 56, [](PardoConfigContainer& d) { return d.m_inactivity; }, "5", "10", 70, 10},
        {"inactivity 650", 56, [](PardoConfigContainer& d) { return d.m_inactivity; }, "650", "650", 70, 650},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.field);
        startPardo(c.type);
        PardoConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QWidget* edit = c.edit(dialog);
        ASSERT_TRUE(edit->isVisible());
        ASSERT_TRUE(edit->isEnabled());
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(6, edit->height() / 2));
        ASSERT_TRUE(edit->hasFocus());
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, c.typed);
        QTest::keyClick(edit, Qt::Key_Tab);
        ASSERT_FALSE(edit->hasFocus());
        const auto* line = qobject_cast<QLineEdit*>(edit);
        const QString text = line ? line->text() : static_cast<QAbstractSpinBox*>(edit)->text();
        if (c.shown)
            EXPECT_EQ(c.shown, text.toStdString());
        QTest::mouseClick(dialog.m_ok, Qt::LeftButton);
        EXPECT_EQ(QDialog::Accepted, dialog.result());
        EXPECT_EQ(c.written, written(c.location));
    }
}

// A stored inactivity time-out outside 10..7200 shows 7200, and OK with only another change writes nothing to 70.
TEST_F(PardoEndToEnd, AStoredInactivityOutsideItsRangeIsShownAndLeftAlone)
{
    startPardo(56);
    PardoConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    EXPECT_EQ(7200, dialog.m_inactivity->value()) << "word 70 holds 5";
    dialog.m_voltageRange->setCurrentIndex(5);
    emit dialog.m_voltageRange->activated(5);
    QTest::mouseClick(dialog.m_ok, Qt::LeftButton);
    EXPECT_EQ((std::vector<SimWrite>{{132, 5}}), settingWrites());
}

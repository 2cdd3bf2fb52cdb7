// The environmental node's configuration against simulated Pardo and Pardo-Pro nodes: one voltage input's offset
// written as its two words and nothing else, the same settings from page 0 and from single words, the transmit
// power the region and the radio options word allow, values the user never touched never written, a rate change
// that keeps the seconds, and the arrows of the duration and the sampling period.
#include "ModelConfigFixture.h"
#include "PausesInView.h"
#include "ScriptedPrompt.h"
#include "SqliteTool.h"
#include "UnitCodes.h"
#include "config/models/PardoConfigContainer.h"
#include "model/DateTime.h"
#include "tables/OptionTables.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "config/StepSpin.h"

#include <algorithm>
#include <ctime>
#include <functional>

using namespace pellumtest;
using namespace pellum::config;
using halvane::PromptAnswer;
using sim::SimWrite;

namespace
{
// Every test starts from startPardo(), which fills a simulated node with known words, then hands
// node.get() to the dialog or to PardoConfiguration. The checks go back to the simulated node's
// own words and write log, so a value counts as saved when the node holds it, not when the window
// shows it.
class PardoEndToEnd : public ModelConfigFixture
{
  protected:
    // The type chooses the variant: 55 has the sampling period and the clock, 56 the rate, the
    // sweeps, the boot mode and the inactivity time-out. It may be called several times in one
    // test, and loops over cases do so to give each case the same starting words.
    void startPardo(int type, std::uint16_t radioOptions = 1, std::uint16_t region = 0)
    {
        // Later numbers rest on these words. Word 12 has one bit per channel, so 0x00FF is all
        // eight and 0x007F drops channel 8. Word 84 is the period in 64ths of a second: 640 is 10
        // s. Word 16 counts hundreds of sweeps: 10 is 1000. Word 72 holds 113 for 1 Hz. Word 70
        // holds 5, deliberately outside the 10..7200 the time-out accepts. The thermocouple type
        // differs between 212 and 306, so reading the wrong one shows.
        startModel(type, 0x0710,
                   {{12, 0x00FF}, {84, 640},  {128, 5},  {130, 4},   {132, 2},  {134, 3},   {212, 1},
                    {306, 2},     {94, 0x640B}, {258, radioOptions}, {280, region}, {272, 0}, {72, 113},
                    {16, 10},     {38, 2},    {18, 0},   {70, 5},    {100, 0}});
        // The four voltage inputs are channels 3 to 6, hence the + 2 in the block's address.
        for (int input = 1; input <= 4; ++input)
        {
            // Ten locations per channel: input 1 starts at 170 and input 4 at 200. The unit is the
            // word at the start, the slope a float at + 2 and the offset a float at + 6. For input
            // 3 that gives 190, 192 and 196.
            const auto block = static_cast<std::uint16_t>(140 + 10 * (input + 2));
            simNode->setEepromWord(block, 0x0407);
            setFloat(block + 2, 1.0f);
            setFloat(block + 6, 0.0f);
        }
        // The words and coefficients are in place before the node is reopened, so a load that
        // follows finds them all.
        reopen();
    }
};
} // namespace

// Slope, offset and unit share a block, and an edit of one must leave the other two unwritten.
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
    // setText() does not emit textEdited, which Qt keeps for typing, so the signal is sent by hand
    // to make the dialog see a user's edit.
    dialog.m_offsets[2]->setText("2.5");
    emit dialog.m_offsets[2]->textEdited("2.5");
    {
        // Lives just around the save, so the pauses it measures belong to the save's progress
        // window and not to the load's.
        PausesInView shown(m_progress);
        EXPECT_EQ(0, dialog.OnApply());
        int at = -1;
        EXPECT_EQ(500, shown.msShowing("Saving Configuration Complete!", &at)) << "the completion stays up";
        EXPECT_EQ(m_progress.windows().back()->upper, at);
    }
    // Index 2 is input 3, whose block starts at 140 + 10 * 5 = 190, so its offset lies at 196. The
    // power cycle counted below is not among the setting writes.
    EXPECT_EQ(floatWrites(196, 2.5f), settingWrites());
    EXPECT_EQ(cycles + 1, powerCycles());

    // A second dialog on the reopened node shows that the value comes from the node and not from
    // the first dialog's memory. The empty list at the end also shows that loading and displaying
    // a coefficient does not write it back.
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
    // Input 2's block is 140 + 10 * 4 = 180, so its slope goes to 182 and its offset to 186. Input
    // 1 keeps the slope of 1.0 from startPardo(), which must read "1" with no decimals.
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

// The load has two ways to the same form: one page download, or a read of each word when the page
// does not come. Both run on the same stored words and the forms are compared field by field.
TEST_F(PardoEndToEnd, PageZeroAndSingleWordsShowTheSameSettings)
{
    for (int type : {55, 56})
    {
        SCOPED_TRACE(type);
        startPardo(type);
        PardoConfiguration paged(node.get());
        {
            // The pause is measured with the bar's position: 150 ms at 50, the end of the load's
            // range.
            PausesInView shown(m_progress);
            ASSERT_EQ(0, paged.Load(nullptr));
            int at = -1;
            EXPECT_EQ(150, shown.msShowing("Closing node connection", &at)) << "closed, then the bar full a moment";
            EXPECT_EQ(50, at);
        }
        // With page requests left unanswered the second load has to fall back to single words. It
        // is set before the reopening, so the new load meets it from its start.
        simNode->setPagesUnanswered(true);
        reopen();
        PardoConfiguration single(node.get());
        ASSERT_EQ(0, single.Load(nullptr));
        const PardoForm& a = paged.Form();
        const PardoForm& b = single.Form();
        EXPECT_EQ(a.checked, b.checked);
        EXPECT_EQ(a.type, b.type);
        // startPardo() puts 1 at 212 and 2 at 306, so a type read from the other variant's
        // location gives the wrong number here.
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
        // Saving with no change succeeds and writes nothing. The form shows 7200 where the node
        // holds 5, and this correction for display must not count as a change.
        EXPECT_EQ(0, single.Save(nullptr));
        EXPECT_TRUE(simNode->eepromWrites().empty()) << "nothing the user did not touch";
        // Pages are answered again, so that the next type's first load really is the paged one.
        simNode->setPagesUnanswered(false);
    }
}

// Region (word 280) and radio options (word 258) decide together what the user may pick: the
// region shortens the list of powers, and the options word can lock it.
TEST_F(PardoEndToEnd, TransmitPowerFollowsTheRegionAndTheRadioOptions)
{
    startPardo(55, 1, 2);
    PardoConfiguration japan(node.get());
    ASSERT_EQ(0, japan.Load(nullptr));
    EXPECT_EQ((std::vector<std::string>{"5 dBm (3 mw)", "0 dBm (1 mw) Low Power (LP)"}), japan.Form().powers);
    EXPECT_EQ(0, japan.Form().power);
    // Moving to another power and back still counts as a change: word 94 is written below with
    // 0x640B, the value it already held.
    japan.SetTxPower(1);
    japan.SetTxPower(0);
    // The period is cut, not rounded, to 64ths of a second: 0.7 * 64 = 44.8 becomes 44, where
    // rounding would give 45.
    japan.SetPeriod(0.7);
    ASSERT_EQ(0, japan.Save(nullptr));
    EXPECT_EQ((std::vector<SimWrite>{{94, 0x640B}, {84, 44}}), settingWrites()) << "0.7 s is 44.8, cut to 44";

    // Both values lock the power. 0xFFFF has its lowest bit set just as the default 1 has, so that
    // bit alone does not make the power selectable.
    for (std::uint16_t options : {0xFFFF, 0x0002})
    {
        startPardo(55, options, 0);
        PardoConfiguration locked(node.get());
        ASSERT_EQ(0, locked.Load(nullptr));
        EXPECT_FALSE(locked.Form().txSelectable);
        // A power set while the list is locked is ignored. The channel change beside it gives the
        // save something to write, so the missing write to 94 is not just the result of an empty
        // save.
        locked.SetTxPower(0);
        locked.SetChannelChecked(8, false);
        ASSERT_EQ(0, locked.Save(nullptr));
        EXPECT_EQ((std::vector<SimWrite>{{12, 0x007F}}), settingWrites());
    }
}

// A failed save must keep the change, so that a second OK writes it without the user picking it
// again.
TEST_F(PardoEndToEnd, AFailedSaveKeepsTheWindowAndTheRetryWrites)
{
    startPardo(56);
    PardoConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    // setCurrentIndex() does not emit activated, which Qt keeps for a user's choice, so it is
    // emitted separately. Without it the dialog would not be told of the pick.
    dialog.m_voltageRange->setCurrentIndex(5);
    emit dialog.m_voltageRange->activated(5);
    // The node goes on taking writes but does not keep them, so word 132 still holds 2 after the
    // attempt. The count is large enough to outlast the save's own tries.
    simNode->writesDoNotStick(1000);
    {
        halvane::test::ScriptedPrompt prompts;
        // Any prompt raised by the failing save is answered No, so the test does not wait for a
        // user.
        prompts.answerOthersWith(PromptAnswer::No);
        dialog.accept();
    }
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(2, simNode->eepromWord(132));
    simNode->writesDoNotStick(0);
    // The failed attempts are dropped from the log, so the list compared at the end holds the
    // retry's write alone.
    simNode->clearEepromWrites();
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ((std::vector<SimWrite>{{132, 5}}), settingWrites());
}

// Seconds become sweeps through the current period. At 1 Hz the two numbers are equal, which lets
// the cases below be read as sweeps.
TEST_F(PardoEndToEnd, DurationsBecomeWholeHundredsOfSweepsAndTheBandwidthFollows)
{
    startPardo(56);
    PardoConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    ASSERT_DOUBLE_EQ(1.0, config.Period()) << "1 Hz";
    // The node stores hundreds, so a duration moves to a whole hundred. A remainder of 5 falls
    // away (1205 gives 1200), while 6 or 34 goes up (1206 and 1234 give 1300). 99 comes to the
    // smallest value, 100, and three million stops at 1000000.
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
    // Leaves "log only" again, so that the zero below comes from the missing channels and not from
    // the action.
    config.SetAction(1);
    for (int c = 1; c <= 8; ++c)
        config.SetChannelChecked(c, false);
    EXPECT_EQ("0.00 %", config.BandwidthText()) << "no channel";
}

// "1 Hz" at 100 s, then "2 Hz" and OK: the node gets the rate and the 200 sweeps that keep the 100 s.
TEST_F(PardoEndToEnd, ARateChangeKeepsTheSecondsAndWritesTheRateAndTheSweeps)
{
    startPardo(56);
    // One hundred sweeps at 1 Hz is 100 s, a round duration that the new rate can keep exactly.
    simNode->setEepromWord(16, 1);
    reopen();
    PardoConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    ASSERT_EQ("1 Hz", dialog.m_rate->currentText());
    ASSERT_EQ("100", dialog.m_duration->text());
    // A real key press goes through the combo box as a user's would, so no activated signal has to
    // be sent by hand. One step up goes from 1 Hz to 2 Hz, which is word 113 to 112.
    QTest::keyClick(dialog.m_rate, Qt::Key_Up);
    ASSERT_EQ("2 Hz", dialog.m_rate->currentText());
    EXPECT_EQ("100", dialog.m_duration->text());
    QTest::mouseClick(dialog.m_ok, Qt::LeftButton);
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    // 100 s at 2 Hz is 200 sweeps, stored as 2. Word 16 is written although the duration's text
    // never changed: leaving it at 1 would turn the 100 s into 50 s.
    EXPECT_EQ((std::vector<SimWrite>{{72, 112}, {16, 2}}), settingWrites());

    // Reading rate and sweeps back must give 100 s again, which shows that both halves of the
    // change reached the node.
    reopen();
    PardoConfigContainer again(node.get());
    ASSERT_TRUE(again.Initialize());
    EXPECT_EQ("2 Hz", again.m_rate->currentText());
    EXPECT_EQ("100", again.m_duration->text());
}

// The arrows must start from the value in the edit and mark it as changed, so that Apply or OK
// writes the stepped value.
TEST_F(PardoEndToEnd, TheDurationAndPeriodArrowsStepWhatTheEditShows)
{
    startPardo(56);
    {
        PardoConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        // The arrows' limits and step are in sweeps, the node's unit. At 1 Hz they equal seconds,
        // so one step down takes "1000" to "900" and stores 9.
        EXPECT_EQ(100, dialog.m_durationSpin->minimum());
        EXPECT_EQ(dialog.Logic().SweepLimit(), dialog.m_durationSpin->maximum());
        EXPECT_EQ(100, dialog.m_durationSpin->singleStep());
        ASSERT_EQ("1000", dialog.m_duration->text()) << "1000 sweeps at 1 Hz";
        QTest::keyClick(dialog.m_durationSpin, Qt::Key_Down);
        EXPECT_EQ("900", dialog.m_duration->text());
        QTest::mouseClick(dialog.m_apply, Qt::LeftButton);
        EXPECT_EQ((std::vector<SimWrite>{{16, 9}}), settingWrites());
    }

    // The first dialog has ended with its block before the node is set up anew as the other
    // variant, the one with a sampling period.
    startPardo(55);
    PardoConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    EXPECT_EQ(0, dialog.m_periodSpin->minimum());
    EXPECT_EQ(1023, dialog.m_periodSpin->maximum());
    ASSERT_EQ("10", dialog.m_period->text());
    // Two steps from 10 s give 12 s, and 12 * 64 = 768 goes to word 84. The second press checks
    // that a step builds on the one before it.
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
    // The labels are gathered from the third page alone. The check asks whether each line is
    // present, so further labels on the page do no harm and their order is not tested.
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
        // Returns the field to type into. The fields are of different classes, a line edit or a
        // spin box, so QWidget is what they have in common.
        std::function<QWidget*(PardoConfigContainer&)> edit;
        const char* typed;
        // Left out for 0.7: it is stored as 44 / 64 = 0.6875, and this table checks the stored
        // word without fixing how that number is displayed.
        const char* shown; // nullptr: not asserted
        // The word expected at this location follows the node's unit: 0.3 is raised to 0.5 s, or
        // 32 / 64; 1.01 * 64 = 64.64 is cut to 64; 1234 s at 1 Hz becomes 1300 sweeps, stored as
        // 13. The longest period, 1023 * 64 = 65472, still fits in 16 bits, whereas 1024 * 64
        // would not.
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
        // Keyboard focus needs an active window. Without this wait the focus checks below could
        // fail for reasons that have nothing to do with the fields.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QWidget* edit = c.edit(dialog);
        ASSERT_TRUE(edit->isVisible());
        ASSERT_TRUE(edit->isEnabled());
        // Clicks six pixels from the left edge, in the text and away from a spin box's arrows,
        // which would step the value.
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(6, edit->height() / 2));
        ASSERT_TRUE(edit->hasFocus());
        // Selects the old text so that the typed number replaces it instead of being added to it.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, c.typed);
        // Leaving the field is what brings the number into range. The check after it makes sure
        // that the focus really moved, since otherwise the text read next would still be the raw
        // input.
        QTest::keyClick(edit, Qt::Key_Tab);
        ASSERT_FALSE(edit->hasFocus());
        // A spin box is not a QLineEdit, so the cast gives null for it and the text is read
        // through QAbstractSpinBox.
        const auto* line = qobject_cast<QLineEdit*>(edit);
        const QString text = line ? line->text() : static_cast<QAbstractSpinBox*>(edit)->text();
        if (c.shown)
        {
            EXPECT_EQ(c.shown, text.toStdString());
        }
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
    // Another setting is changed so that OK has a real save to do. Word 70 must stay out of it,
    // even though the window shows 7200 and the node holds 5.
    dialog.m_voltageRange->setCurrentIndex(5);
    emit dialog.m_voltageRange->activated(5);
    QTest::mouseClick(dialog.m_ok, Qt::LeftButton);
    EXPECT_EQ((std::vector<SimWrite>{{132, 5}}), settingWrites());
}

namespace
{
// Builds the progress texts a load should show, in order. A paged load goes from the page download
// almost straight to the closing, while the fallback names each word it reads. The variants differ
// in the sampling steps (56 alone), in the place of the thermocouple type and in the clock (55
// alone).
std::vector<std::string> loadTexts(int type, bool pages)
{
    std::vector<std::string> texts = {"Loading Node Information", "Opening node connection",
                                      "Testing node communication", "Attempting page download."};
    if (!pages)
    {
        texts.push_back("Loading model number");
        if (type == 56)
            for (const char* t : {"Loading Sample Rate", "Loading Unlimited Sampling Option",
                                  "Loading Number of Sweeps", "Loading LDC action information",
                                  "Loading Boot Mode options", "Loading User Inactivity Timeout"})
                texts.push_back(t);
        texts.push_back("Loading active channels");
        // Channels 3 to 6 are the four voltage inputs, the ones that startPardo() gives
        // coefficients.
        for (int c = 3; c <= 6; ++c)
            texts.push_back("Loading Calibration Coefficients on channel " + std::to_string(c) + ".");
        for (const char* t : {"Loading serial number", "Loading firmware version", "Loading Transmit Power",
                              "Loading Interval Time", "Loading Filter", "Loading Gain"})
            texts.push_back(t);
        if (type != 56)
            texts.push_back("Loading Thermocouple Type");
        texts.push_back("Loading Input Gain");
        texts.push_back("Loading Input Filter");
    }
    if (type == 56)
        texts.push_back("Loading Thermocouple Type"); // 306 lies beyond page 0: read alone on both paths
    if (type != 56)
        texts.push_back("Loading device time");
    texts.push_back("Closing node connection");
    return texts;
}
} // namespace

// The load's steps in order, from page 0 or word by word, for both variants; a node seen for the first time gets
// its restore point from the page, and the same node opened again gets none.
TEST_F(PardoEndToEnd, TheLoadShowsItsStepsAndKeepsTheNodesRestorePoint)
{
    // Counts the stored restore points directly in the backup database. The tests compare
    // differences, so points that were already there do not matter.
    const auto points = [this]
    {
        return std::stoi(
            halvane::test::SqliteQuery(m_dirs.data() / "NodeConfigBackup.db", "SELECT count(*) FROM restore_points"));
    };
    for (int type : {55, 56})
        for (bool pages : {true, false})
        {
            SCOPED_TRACE(std::to_string(type) + (pages ? " page 0" : " single words"));
            startPardo(type);
            simNode->setPagesUnanswered(!pages);
            // Taken once before both openings. The difference must be 1 after the first and still
            // 1 after the second, which is how a second point for the same node would be noticed.
            const int before = points();
            for (int opening = 1; opening <= 2; ++opening)
            {
                SCOPED_TRACE(opening);
                // One load must open exactly one progress window. The count is taken first because
                // the list also holds the windows of earlier loads.
                const std::size_t windows = m_progress.windows().size();
                PardoConfigContainer dialog(node.get());
                ASSERT_TRUE(dialog.Initialize());
                ASSERT_EQ(windows + 1, m_progress.windows().size());
                const auto& window = *m_progress.windows().back();
                EXPECT_EQ("Loading Node Information", window.options.title);
                EXPECT_EQ(0, window.lower);
                EXPECT_EQ(50, window.upper);
                EXPECT_TRUE(window.modal);
                // Collected for the failure message, so that a wrong order can be read from the
                // output.
                std::string shownTexts;
                for (const std::string& t : window.texts)
                    shownTexts += t + " | ";
                EXPECT_TRUE(halvane::test::ShownInOrder(window.texts, loadTexts(type, pages))) << shownTexts;
                EXPECT_EQ(type != 56, std::count(window.texts.begin(), window.texts.end(), "Loading device time") == 1);
                if (pages)
                {
                    // A page download moves the bar to 40 on its way. The final position of 50 is
                    // required on both paths.
                    EXPECT_NE(window.positions.end(), std::find(window.positions.begin(), window.positions.end(), 40));
                }
                EXPECT_EQ(50, window.positions.back());
                EXPECT_EQ(pages ? 1 : 0, points() - before) << "a point for a node first seen, from its page";
                // A null handle means that the load has released the base station's link, although
                // the dialog is still open.
                EXPECT_EQ(nullptr, base->m_comm.m_handle);
                EXPECT_TRUE(simNode->eepromWrites().empty());
            }
            simNode->setPagesUnanswered(false);
        }
}

// Each list and box of the three pages written where the node keeps it, in the node's encoding, and nothing else.
TEST_F(PardoEndToEnd, EachChoiceIsWrittenInTheNodesEncoding)
{
    // Picks an entry as a user would: the index is set, then activated is emitted, because
    // setCurrentIndex() alone does not send it.
    auto pick = [](QComboBox* box, int index)
    {
        box->setCurrentIndex(index);
        emit box->activated(index);
    };
    // One choice per case, with the single word it must produce. Some lists store the index itself
    // (range 3 gives 3), the filters here store one more (index 6 gives 7, index 9 gives 10), and
    // the action and boot mode store the value from their option table.
    const struct
    {
        const char* name;
        int type;
        std::function<void(PardoConfigContainer&)> act;
        std::uint16_t location;
        std::uint16_t value;
    } cases[] = {
        {"thermocouple range", 55, [&](PardoConfigContainer& d) { pick(d.m_range, 3); }, 128, 3},
        {"thermocouple filter", 55, [&](PardoConfigContainer& d) { pick(d.m_filter, 6); }, 130, 7},
        {"voltage filter", 55, [&](PardoConfigContainer& d) { pick(d.m_voltageFilter, 9); }, 134, 10},
        {"unit of input 2", 55,
         [&](PardoConfigContainer& d)
         {
             // The unit is looked up by its text, so the case does not depend on the list's order.
             // Its word keeps 4 in the high byte, as in the 0x0407 from startPardo(), and takes
             // the unit's code in the low byte.
             const int at = d.m_units[1]->findText("V");
             ASSERT_GE(at, 0);
             pick(d.m_units[1], at);
         },
         180, static_cast<std::uint16_t>(4 * 256 + UnitCode("V"))},
        {"unlimited", 56,
         [](PardoConfigContainer& d)
         {
             // Unlimited sampling makes the duration meaningless, so the edit and its arrows are
             // both disabled with it.
             ASSERT_TRUE(d.m_duration->isEnabled());
             d.m_unlimited->click();
             EXPECT_FALSE(d.m_duration->isEnabled());
             EXPECT_FALSE(d.m_durationSpin->isEnabled());
         },
         100, 1},
        {"action", 56, [&](PardoConfigContainer& d) { pick(d.m_action, 1); }, 38, SAMPLING_ACTION_OPTIONS[1].value},
        {"boot mode", 56, [&](PardoConfigContainer& d) { pick(d.m_bootMode, 2); }, 18,
         BOOT_MODE_OPTIONS_LDC_SYNC[2].value},
        {"inactivity disabled", 56,
         [](PardoConfigContainer& d)
         {
             // Three clicks: off, on, off again. The field must follow each one, and the box ends
             // switched off, which the node stores as 0xFFFF.
             d.m_inactivityOff->click();
             EXPECT_FALSE(d.m_inactivity->isEnabled());
             d.m_inactivityOff->click();
             EXPECT_TRUE(d.m_inactivity->isEnabled());
             d.m_inactivityOff->click();
         },
         70, 0xFFFF},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startPardo(c.type);
        PardoConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        c.act(dialog);
        QTest::mouseClick(dialog.m_ok, Qt::LeftButton);
        EXPECT_EQ(QDialog::Accepted, dialog.result());
        // The whole list is compared, so an extra write to any other setting fails the case as
        // well.
        EXPECT_EQ((std::vector<SimWrite>{{c.location, c.value}}), settingWrites());
    }
}

// Several settings at once: written in their fixed order under their own texts, then a restore point of the save
// and the power cycle.
TEST_F(PardoEndToEnd, TheSaveWritesInItsOrderUnderItsTextsThenMakesARestorePoint)
{
    const auto points = [this]
    {
        return std::stoi(
            halvane::test::SqliteQuery(m_dirs.data() / "NodeConfigBackup.db", "SELECT count(*) FROM restore_points"));
    };
    startPardo(56);
    PardoConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    const int before = points();
    // The settings are changed in a different order from the one in which they must be written, so
    // the check of the writes shows that the save follows its own order and not the user's.
    dialog.m_channels[7]->click();
    dialog.m_voltageRange->setCurrentIndex(6);
    emit dialog.m_voltageRange->activated(6);
    dialog.m_type->setCurrentIndex(3);
    emit dialog.m_type->activated(3);
    dialog.m_bootMode->setCurrentIndex(1);
    emit dialog.m_bootMode->activated(1);
    dialog.m_inactivityOff->click();
    // The number of pending changes is read before the save, because a successful save empties the
    // set.
    const std::size_t ids = dialog.Logic().Changes().Keys().size();
    ASSERT_EQ(5u, ids);
    const auto cycles = powerCycles();
    const std::size_t windows = m_progress.windows().size();
    QTest::mouseClick(dialog.m_apply, Qt::LeftButton);
    ASSERT_EQ(windows + 1, m_progress.windows().size());
    const auto& window = *m_progress.windows().back();
    EXPECT_EQ("Saving Node Information", window.options.title);
    EXPECT_EQ(0, window.lower);
    // The bar's range grows by two steps for each change on top of five fixed ones: with five
    // changes, 2 * 5 + 5 = 15.
    EXPECT_EQ(static_cast<int>(2 * ids + 5), window.upper);
    EXPECT_EQ(window.upper, window.positions.back());
    EXPECT_TRUE(halvane::test::ShownInOrder(
        window.texts, {"Saving Node Information", "Opening node connection", "Testing node connection",
                       "Saving active channels", "Saving boot mode information", "Saving user inactivity timeout",
                       "Saving Thermocouple Type", "Saving voltage sensor measurement range", "Cycling power on node",
                       "Closing Node Connection", "Saving Configuration Complete!"}));
    // The voltage range was changed second but is written last, and the inactivity time-out,
    // changed last, comes third.
    EXPECT_EQ((std::vector<SimWrite>{{12, 0x007F}, {18, BOOT_MODE_OPTIONS_LDC_SYNC[1].value}, {70, 0xFFFF},
                                     {306, 3}, {132, 6}}),
              settingWrites());
    EXPECT_EQ(cycles + 1, powerCycles());
    EXPECT_EQ(1, points() - before) << "the save's restore point";
    EXPECT_TRUE(dialog.Logic().Changes().Empty());
}

// A save that fails half-way: the window stays with every change, what was written stays, and a failure among the
// radio and sampling settings still leaves a restore point of what reached the node.
TEST_F(PardoEndToEnd, ASaveThatFailsKeepsItsChangesAndRecordsWhatReachedTheNode)
{
    const auto points = [this]
    {
        return std::stoi(
            halvane::test::SqliteQuery(m_dirs.data() / "NodeConfigBackup.db", "SELECT count(*) FROM restore_points"));
    };
    const struct
    {
        const char* name;
        // Starts the failure. It is kept as a function because it may run only after the dialog
        // has loaded: a silent base station would stop the load as well.
        std::function<void()> fault;
        std::vector<SimWrite> written;
        int newPoints;
    } cases[] = {
        {"the boot mode is not taken", [this] { simNode->leaveWritesUnanswered(18, -1); }, {{12, 0x007F}}, 1},
        {"the voltage range is not taken", [this] { simNode->leaveWritesUnanswered(132, -1); },
         {{12, 0x007F}, {18, BOOT_MODE_OPTIONS_LDC_SYNC[1].value}}, 0},
        {"the base station never answers",
         [this] { simulator->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways); }, {}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startPardo(56);
        PardoConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        dialog.m_channels[7]->click();
        dialog.m_bootMode->setCurrentIndex(1);
        emit dialog.m_bootMode->activated(1);
        dialog.m_voltageRange->setCurrentIndex(6);
        emit dialog.m_voltageRange->activated(6);
        // A copy of the pending changes, compared after the failure. Even the words that did reach
        // the node must still be listed.
        const auto ids = dialog.Logic().Changes().Keys();
        const int before = points();
        const auto cycles = powerCycles();
        c.fault();
        {
            halvane::test::ScriptedPrompt prompts;
            prompts.answerOthersWith(PromptAnswer::No);
            QTest::mouseClick(dialog.m_ok, Qt::LeftButton);
        }
        // All three faults are lifted whichever one was set, so that none reaches into the next
        // case.
        simulator->faults().clear();
        simNode->leaveWritesUnanswered(18, 0);
        simNode->leaveWritesUnanswered(132, 0);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(c.written, settingWrites());
        EXPECT_EQ(c.newPoints, points() - before);
        // The power is not cycled after a failed save, although some words may already have been
        // written.
        EXPECT_EQ(cycles, powerCycles());
        EXPECT_EQ(ids, dialog.Logic().Changes().Keys());
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
    }
}

// The node's clock on the plain variant: read at the load (four tries, "--" when none answers) and set from the
// PC by "Match Node Time to CPU", whose button is given back whatever happened.
TEST_F(PardoEndToEnd, TheNodesClockIsShownAndMatchedToThePc)
{
    // The same moment as the tm below: 5 April 2103, 06:07:08. The tm counts years from 1900 and
    // months from 0, so April is 3 there and 4 in the node's clock.
    const sim::SimClock clock{1, 3, 4, 5, 6, 7, 8, 0};
    std::tm t{};
    t.tm_year = 2103 - 1900;
    t.tm_mon = 3;
    t.tm_mday = 5;
    t.tm_hour = 6;
    t.tm_min = 7;
    t.tm_sec = 8;
    char formatted[64] = {};
    // Formatted with the locale's own date and time patterns, so the expected text follows the
    // machine's settings instead of one fixed format.
    std::strftime(formatted, sizeof formatted, "%x %X", &t);
    // The clock is asked for four times: three lost replies still give the time, and the fourth
    // loss leaves "--". The dialog opens in all three cases.
    const struct
    {
        const char* name;
        int unanswered;
        std::string shown;
    } cases[] = {{"answers", 0, formatted}, {"answers the fourth time", 3, formatted}, {"never answers", 4, "--"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startPardo(55);
        simNode->setClock(clock);
        simNode->leaveCommandsUnanswered(0x00C1, c.unanswered);
        PardoConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize()) << "the clock is no reason not to open";
        simNode->leaveCommandsUnanswered(0x00C1, 0);
        EXPECT_EQ(c.shown, dialog.m_clock->text().toStdString());
    }

    startPardo(55);
    simNode->setClock(clock);
    PardoConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    // Adds one for each label with this text, so a caption that is missing or doubled both fail.
    int labels = 0;
    for (const QLabel* label : dialog.m_tabs->widget(0)->findChildren<QLabel*>())
        labels += label->text() == "Current Node Time:";
    EXPECT_EQ(1, labels);
    EXPECT_EQ("Match Node Time to CPU", dialog.m_matchClock->text().toStdString());

    // First the attempt that cannot succeed. The simulated clock must keep its year 3, the button
    // must come back and the link must be closed, so that the next click can work.
    simulator->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways);
    {
        halvane::test::ScriptedPrompt prompts;
        prompts.answerOthersWith(PromptAnswer::No);
        QTest::mouseClick(dialog.m_matchClock, Qt::LeftButton);
    }
    simulator->faults().clear();
    EXPECT_EQ(3, simNode->clock().year) << "not set";
    EXPECT_TRUE(dialog.m_matchClock->isEnabled());
    EXPECT_EQ(nullptr, base->m_comm.m_handle);

    QTest::mouseClick(dialog.m_matchClock, Qt::LeftButton);
    // The date alone is compared with the PC, since hours, minutes and seconds may move on between
    // the click and this line. The simulated year holds the last two digits, hence the % 100.
    const SDateTime now = halvane::CurrentLocalTime();
    EXPECT_EQ(now.year % 100, simNode->clock().year);
    EXPECT_EQ(now.month, simNode->clock().month);
    EXPECT_EQ(now.day, simNode->clock().day);
    EXPECT_NE("--", dialog.m_clock->text().toStdString());
    EXPECT_NE(std::string(formatted), dialog.m_clock->text().toStdString()) << "the new time is shown";
    EXPECT_TRUE(dialog.m_matchClock->isEnabled());
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

// The window's own words: its pages, the channel group and boxes, the sampling lists in table order; Cancel and
// Esc end it without writing.
TEST_F(PardoEndToEnd, TheWindowsTextsAndItsCancel)
{
    startPardo(56);
    {
        PardoConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        ASSERT_EQ(3, dialog.m_tabs->count());
        EXPECT_EQ("General Configuration", dialog.m_tabs->tabText(0).toStdString());
        EXPECT_EQ("Thermocouple Configuration", dialog.m_tabs->tabText(1).toStdString());
        EXPECT_EQ("Voltage Input Configuration", dialog.m_tabs->tabText(2).toStdString());
        // The caption may be a group box's title or a separate label. Both kinds are counted
        // together and the sum must be one.
        int groups = 0;
        for (const QGroupBox* group : dialog.m_tabs->widget(0)->findChildren<QGroupBox*>())
            groups += group->title() == "Active Channels";
        for (const QLabel* label : dialog.m_tabs->widget(0)->findChildren<QLabel*>())
            groups += label->text() == "Active Channels";
        EXPECT_EQ(1, groups) << "the channel group's caption";
        // In channel order, which is also the bit order of word 12: two thermocouples, the four
        // voltage inputs as channels 3 to 6, then temperature and humidity.
        const char* boxes[] = {"Thermocouple 1",  "Thermocouple 2",  "Voltage Input 1", "Voltage Input 2",
                               "Voltage Input 3", "Voltage Input 4", "RH Temperature",  "Percent RH"};
        for (int ch = 0; ch < 8; ++ch)
            EXPECT_EQ(boxes[ch], dialog.m_channels[ch]->text().toStdString());
        // The lists and their tables are copied into vectors, so one comparison covers the number
        // of entries, their texts and their order.
        std::vector<std::string> actions, boots, actionTable, bootTable;
        for (int i = 0; i < dialog.m_action->count(); ++i)
            actions.push_back(dialog.m_action->itemText(i).toStdString());
        for (int i = 0; i < dialog.m_bootMode->count(); ++i)
            boots.push_back(dialog.m_bootMode->itemText(i).toStdString());
        for (const auto& o : SAMPLING_ACTION_OPTIONS)
            actionTable.push_back(o.text);
        for (const auto& o : BOOT_MODE_OPTIONS_LDC_SYNC)
            bootTable.push_back(o.text);
        EXPECT_EQ(actionTable, actions);
        EXPECT_EQ(bootTable, boots);
    }
    for (bool escape : {false, true})
    {
        SCOPED_TRACE(escape ? "Esc" : "Cancel");
        PardoConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        // Makes a change first, so that the empty write list shows a pending change being dropped
        // and not merely that there was nothing to save.
        dialog.m_channels[0]->click();
        if (escape)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog.m_close, Qt::LeftButton);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(QDialog::Rejected, dialog.result());
        EXPECT_TRUE(settingWrites().empty());
    }
}

// A load that cannot finish opens no window and says nothing of its own; a base station that answers within four
// tries (of five pings each) is enough.
TEST_F(PardoEndToEnd, ALoadThatCannotFinishOpensNoWindow)
{
    const struct
    {
        const char* name;
        int type;
        // Four tries of five pings are 20. With 19 lost the last one is answered and the dialog
        // opens; with 20 lost it does not.
        int pingsLost; // of the base station's; -1 every one
        halvane::test::ProgressScript script;
        bool opens;
    } cases[] = {
        {"the base station answers the last ping of the fourth try", 55, 19, {}, true},
        {"the base station answers none of the four tries", 55, 20, {}, false},
        {"the base station never answers", 56, sim::Faults::kAlways, {}, false},
        {"cancelled once the link is open", 55, 0, {.cancelWhenText = "Opening node connection"}, false},
        {"cancelled while the clock is read", 55, 0, {.cancelWhenText = "Loading device time"}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startPardo(c.type);
        if (c.pingsLost != 0)
            simulator->faults().dropNextReply(sim::Match::ping(), c.pingsLost);
        // Set after startPardo(), so the scripted cancel acts on the dialog's load and not on the
        // preparation of the node.
        m_progress.setScript(c.script);
        // The reads and page requests so far, because the check after the load asks whether these
        // numbers have grown.
        const auto reads = simNode->eepromReads().size();
        const auto pages = simNode->pageRequests();
        halvane::test::ScriptedPrompt prompts;
        prompts.answerOthersWith(PromptAnswer::No);
        PardoConfigContainer dialog(node.get());
        EXPECT_EQ(c.opens, dialog.Initialize());
        m_progress.setScript({});
        simulator->faults().clear();
        // The message is evaluated only when the check fails, and then the list has an entry, so
        // front() is not called on an empty list.
        EXPECT_TRUE(prompts.asked().empty()) << prompts.asked().front().text;
        EXPECT_EQ(nullptr, base->m_comm.m_handle) << "the link is closed";
        // Just this case is held to no reads at all. The cancel during the clock comes late in the
        // load, when the settings have already been read.
        if (std::string(c.name) == "cancelled once the link is open")
        {
            EXPECT_EQ(reads, simNode->eepromReads().size()) << "nothing is read after the cancel";
            EXPECT_EQ(pages, simNode->pageRequests());
        }
    }
}

// The power cycle that ends a save is tried once: a node that does not take it fails the save, which keeps the
// window, the words written and every change.
TEST_F(PardoEndToEnd, APowerCycleTheNodeDoesNotTakeFailsTheSave)
{
    startPardo(55);
    PardoConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    dialog.m_voltageRange->setCurrentIndex(5);
    emit dialog.m_voltageRange->activated(5);
    // The power cycle is a write to 250. One unanswered write is enough to fail the save because
    // it is not tried again.
    simNode->leaveWritesUnanswered(250, 1);
    const auto cycles = powerCycles();
    {
        halvane::test::ScriptedPrompt prompts;
        prompts.answerOthersWith(PromptAnswer::No);
        QTest::mouseClick(dialog.m_ok, Qt::LeftButton);
    }
    simNode->leaveWritesUnanswered(250, 0);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(cycles, powerCycles());
    // The voltage range did reach the node, yet the save counts as failed and the change stays
    // pending.
    EXPECT_EQ((std::vector<SimWrite>{{132, 5}}), settingWrites());
    // The voltage range is the one setting changed here, so 6 is the key under which its change is
    // kept.
    EXPECT_TRUE(dialog.Logic().Changes().Has(6));
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

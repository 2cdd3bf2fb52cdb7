// The node configuration window's tabs over simulated nodes, where what the user sees depends on the model: the
// synchronized tab's own action and format, the datalogging trigger's channel list and warning, one unlimited
// duration on every sampling tab, the datalogging tab of the short-log models, the rainflow page, a rate change
// that keeps each sampling tab's seconds, and the duration arrows.
#include <QCheckBox>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "FirmwareVersions.h"
#include "ModelConfigFixture.h"
#include "ScriptedPrompt.h"
#include "config/CConfigContainer.h"
#include "config/StepSpin.h"
#include "ui/CEditNumericFloat.h"
#include "tables/OptionTables.h"

#include <functional>

using namespace pellumtest;
using namespace pellum::config;
using halvane::PromptAnswer;

namespace
{

// Tests first prepare the simulated node with startModel(), whose pairs are a word's location and
// its value, then call open(), then drive the window's own widgets and look at what reached the
// node. A prompt's answer is queued in m_prompt before the click that raises it, since the
// question is asked and answered inside that click.
class ConfigWindow : public ModelConfigFixture
{
  protected:
    // The caller owns the window, which works on the fixture's node through a plain pointer, so
    // startModel() comes first. A failed Initialize() is reported with EXPECT because ASSERT
    // cannot be used in a function that returns a value. The window is shown since isVisible() is
    // false for the children of a window that is not.
    std::unique_ptr<CConfigContainer> open()
    {
        auto dialog = std::make_unique<CConfigContainer>(node.get());
        EXPECT_TRUE(dialog->Initialize());
        dialog->show();
        return dialog;
    }

    // Keeps the combo box's order, so comparing the result with a list checks the order and the
    // number of entries as well as their texts.
    static QStringList items(const QComboBox* combo)
    {
        QStringList out;
        for (int i = 0; i < combo->count(); ++i)
            out << combo->itemText(i);
        return out;
    }

    // Reads the titles from the tab widget itself, so a page that exists without having been added
    // as a tab is not in the list.
    static QStringList tabTitles(const CConfigContainer& dialog)
    {
        QStringList titles;
        for (int i = 0; i < dialog.m_tabs->count(); ++i)
            titles << dialog.m_tabs->tabText(i);
        return titles;
    }

    // The tab as the user brings it forward: a click on its title.
    static void showTab(CConfigContainer& dialog, const QString& title)
    {
        // If no tab has the title, nothing is clicked and the check after the loop reports it with
        // the title that is in front instead.
        QTabBar* bar = dialog.m_tabs->tabBar();
        for (int i = 0; i < bar->count(); ++i)
            if (bar->tabText(i) == title)
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
        // In a helper, ASSERT leaves just the helper: the test that called it goes on with the
        // wrong tab in front, and its own later checks may fail as a consequence.
        ASSERT_EQ(title, dialog.m_tabs->tabText(dialog.m_tabs->currentIndex()));
    }

    // One per test, as the test framework builds a new fixture for each. Within a test, asked()
    // keeps growing, so a test that loops over cases has to remember where a case began.
    halvane::test::ScriptedPrompt m_prompt;
};
} // namespace

// Word 38 holds the sampling action and word 76 the packet format. The test changes both from the
// synchronized tab, the one place this model offers them, and follows them down to the words
// written.
TEST_F(ConfigWindow, ASynchronizedOnlyModelSetsActionAndFormatOnItsSynchronizedTab)
{
    startModel(53, kFirmware822, {{12, 1}, {38, 2}, {72, 105}, {76, 1}, {262, 0x7400}});
    auto dialog = open();
    ASSERT_FALSE(tabTitles(*dialog).contains("Low Duty Cycle"));
    showTab(*dialog, "Synchronized Sampling");
    // Meaningful only with the tab already in front: on a page behind another one isVisible() is
    // false whatever the advanced options say.
    EXPECT_FALSE(dialog->m_syncAction->isVisible()) << "shown with the advanced options";
    // The box stretches across its row: the user clicks its square.
    QTest::mouseClick(dialog->m_advanced[0], Qt::LeftButton, {}, QPoint(6, dialog->m_advanced[0]->height() / 2));
    ASSERT_TRUE(dialog->m_advanced[0]->isChecked());
    EXPECT_TRUE(dialog->m_syncAction->isVisible());
    EXPECT_TRUE(dialog->m_syncPacketFormat->isVisible());
    EXPECT_EQ((QStringList{"Log only", "Transmit only", "Log and Transmit"}), items(dialog->m_syncAction));
    EXPECT_EQ("Transmit only", dialog->m_syncAction->currentText());
    // The list stands at its second entry, "Transmit only", read from a 2 in word 38. One step up
    // is "Log only", which is stored as 1.
    QTest::keyClick(dialog->m_syncAction, Qt::Key_Up);
    ASSERT_EQ("Log only", dialog->m_syncAction->currentText());
    // The second condition ends the loop at the last entry, so a list without the wanted format
    // fails in the check below instead of looping for ever.
    while (dialog->m_syncPacketFormat->currentText() != "Floating point mode" &&
           dialog->m_syncPacketFormat->currentIndex() + 1 < dialog->m_syncPacketFormat->count())
        QTest::keyClick(dialog->m_syncPacketFormat, Qt::Key_Down);
    ASSERT_EQ("Floating point mode", dialog->m_syncPacketFormat->currentText());
    // This model shows no "Low Duty Cycle" tab, yet that page's combo box exists and has to agree
    // with the synchronized one.
    EXPECT_EQ("Log only", dialog->m_action->currentText()) << "the other tab's list follows";
    QTest::mouseClick(dialog->m_apply, Qt::LeftButton);
    // The two words hold codes, not list positions: the first action in the list is written as 1,
    // and the floating point format as 2.
    EXPECT_EQ(1, written(38));
    EXPECT_EQ(2, written(76));
}

TEST_F(ConfigWindow, ATransmitOnlyModelOffersItsOneActionAndFormat)
{
    // The node's words disagree with the model's one choice on purpose: 38 holds 1, which stands
    // for "Log only" on model 53 above, and 76 holds 1 where the floating point format is 2. The
    // lists must come from the model and not from what is stored.
    startModel(18, kFirmware822, {{12, 1}, {38, 1}, {72, 105}, {76, 1}, {262, 0x7400}});
    auto dialog = open();
    for (QComboBox* combo : {dialog->m_action, dialog->m_syncAction})
    {
        EXPECT_EQ(QStringList{"Transmit only"}, items(combo));
        // A combo box can hold one entry and still have none selected, which is index -1, so the
        // selection is checked apart from the contents.
        EXPECT_EQ(0, combo->currentIndex());
    }
    for (QComboBox* combo : {dialog->m_packetFormat, dialog->m_syncPacketFormat})
        EXPECT_EQ(QStringList{"Floating point mode"}, items(combo));
}

TEST_F(ConfigWindow, TheTriggerListsTheEnabledChannelsAndWarnsWhenSwitchedOn)
{
    // Channels 1 and 3 on; the trigger off.
    startModel(28, kFirmware822, {{12, 0b101}, {6, 100}, {8, 3}, {10, 0}, {120, k18F67K90}});
    // Word 12 is a bit mask with channel 1 in the lowest bit, so 0b101 gives channels 1 and 3.
    // Word 8 names the trigger's channel and word 10 switches the trigger, here off.
    auto dialog = open();
    // isHidden() is used because the datalogging tab is not in front: isVisible() would be false
    // for its widgets in any case, while isHidden() tells whether the widget itself was hidden.
    EXPECT_FALSE(dialog->m_triggerEnabled->isHidden());
    EXPECT_EQ((QStringList{"1", "3"}), items(dialog->m_triggerChannel));
    EXPECT_EQ("3", dialog->m_triggerChannel->currentText());
    // The array counts from 0, so this is channel 2. Its entry goes in between the others and
    // moves "3" from index 1 to index 2: the selection has to follow the channel and not the
    // position.
    dialog->m_channelEnabled[1]->click();
    EXPECT_EQ((QStringList{"1", "2", "3"}), items(dialog->m_triggerChannel)) << "at once";
    EXPECT_EQ("3", dialog->m_triggerChannel->currentText());

    m_prompt.expect("Enabling sensor event driven triggering with a sensative threshold may lock your node",
                    PromptAnswer::Ok);
    dialog->m_triggerEnabled->click();
    // Stops the test if nothing was asked, as the next line reads the first entry of the list.
    ASSERT_EQ(1u, m_prompt.asked().size());
    EXPECT_EQ("Warning", m_prompt.asked()[0].title);
    EXPECT_TRUE(dialog->m_triggerChannel->isEnabled());
    // The second click switches the trigger off again. The count staying at 1 shows that the
    // warning belongs to switching it on.
    dialog->m_triggerEnabled->click();
    EXPECT_EQ(1u, m_prompt.asked().size()) << "never when unchecked";

    // A threshold beyond the channel's counts becomes the limit when the edit is left.
    dialog->m_threshold->setText("99999");
    // setText() does not emit textEdited, which Qt keeps for the user's typing, and
    // editingFinished comes from Enter or a loss of focus. Both are therefore emitted by hand, in
    // the order in which typing and leaving would send them.
    emit dialog->m_threshold->textEdited("99999");
    emit dialog->m_threshold->editingFinished();
    EXPECT_EQ("4096.00", dialog->m_threshold->text());
    EXPECT_EQ("bits", dialog->m_thresholdUnit->text());
}

TEST_F(ConfigWindow, ContinuousStreamingChecksEveryUnlimitedDurationAtOnce)
{
    // Word 100 at 0 is a limited duration, so the boxes start unchecked and the first click below
    // switches them on.
    startModel(28, kFirmware822, {{12, 1}, {72, 105}, {100, 0}, {262, 0x7400}});
    auto dialog = open();
    EXPECT_FALSE(dialog->m_syncUnlimited->isChecked());
    dialog->m_continuousStreaming->click();
    EXPECT_TRUE(dialog->m_syncUnlimited->isChecked());
    EXPECT_TRUE(dialog->m_ldcUnlimited->isChecked());
    // A checked box also locks its duration field, since a sweep count has no meaning without a
    // limit.
    EXPECT_FALSE(dialog->m_ldcDuration->isEnabled());
    // Clicked once more to see the boxes follow in both directions, not just when the setting is
    // switched on.
    dialog->m_continuousStreaming->click();
    EXPECT_FALSE(dialog->m_syncUnlimited->isChecked());
    EXPECT_FALSE(dialog->m_ldcUnlimited->isChecked());
}

TEST_F(ConfigWindow, AShortLogModelsDataloggingTab)
{
    // Word 10 at 1 has the trigger switched on in the node, yet this model has no trigger controls
    // to show it: what the model offers decides, not the stored word.
    startModel(53, kFirmware822, {{12, 1}, {102, 1}, {10, 1}, {120, k18F67K90}});
    auto dialog = open();
    EXPECT_TRUE(dialog->m_continuousDatalogging->isHidden());
    EXPECT_FALSE(dialog->m_continuousDatalogging->isChecked());
    // With continuous datalogging not to be had, the duration must stay open to editing, or the
    // user could set no length at all.
    EXPECT_TRUE(dialog->m_datalogDuration->isEnabled());
    EXPECT_FALSE(dialog->m_datalogNote->isHidden());
    EXPECT_EQ("Note: This node only supports up to \r\n130,000 sweeps for Datalogging.", dialog->m_datalogNote->text());
    EXPECT_TRUE(dialog->m_triggerEnabled->isHidden());
    EXPECT_TRUE(dialog->m_triggerChannel->isHidden());
}

TEST_F(ConfigWindow, TheRainflowPage)
{
    startModel(25, kFirmware822, {{12, 1}, {676, 10}, {682, 100}, {686, 40000}});
    auto dialog = open();
    // The field sits in a group box and the group box in the page, hence the two steps up to the
    // widget that the tab bar knows. Index 1 is the second tab, which the next lines rely on.
    ASSERT_EQ(1, dialog->m_tabs->indexOf(dialog->m_rainflowWords[0]->parentWidget()->parentWidget()));
    QStringList groups;
    // findChildren() goes through the children in their order under the page, so the expected
    // titles are listed in that order as well.
    for (const QGroupBox* g : dialog->m_tabs->widget(1)->findChildren<QGroupBox*>())
        groups << g->title();
    EXPECT_EQ((QStringList{"Damage Angles", "Histogram Parameters", "S/N Curve Parameters"}), groups);
    EXPECT_EQ(10, dialog->m_rainflowWords[0]->value());
    // Index 4 is location 686, not 684, which is the word that "Clear Histogram" writes. The value
    // 40000 is above 32767, so a word read as signed would show here as -25536.
    EXPECT_EQ(40000, dialog->m_rainflowWords[4]->value());

    // Typed values are corrected when the field is left; the arrows keep to the range.
    auto type = [](QSpinBox* spin, int value)
    {
        // setValue() changes the number without the field having been left, so the signal that
        // triggers the correction is emitted by hand. What is returned is the value after that
        // correction.
        spin->setValue(value);
        emit spin->editingFinished();
        return spin->value();
    };
    EXPECT_EQ(360, type(dialog->m_rainflowWords[0], 400));
    // An angle below the range becomes 360 too, not 0: both ends are corrected to the same value.
    // The field must accept -5 at first, since a spin box with a minimum of 0 would have turned it
    // into 0 before the correction ran.
    EXPECT_EQ(360, type(dialog->m_rainflowWords[1], -5));
    EXPECT_EQ(3000, type(dialog->m_rainflowWords[3], 3500));
    EXPECT_EQ(65535, type(dialog->m_rainflowWords[5], 65535)) << "not corrected";
    dialog->m_rainflowWords[2]->setValue(360);
    // Five steps up from 360 stay at 360, although setValue() above took 400: the arrows have a
    // limit of their own, apart from the range of the spin box.
    dialog->m_rainflowWords[2]->stepBy(5);
    EXPECT_EQ(360, dialog->m_rainflowWords[2]->value());
    // OnApply() returns 0 on success, and the written words are looked at only after that.
    ASSERT_EQ(0, dialog->OnApply());
    EXPECT_EQ(360, written(676));
    EXPECT_EQ(360, written(678));
    EXPECT_EQ(3000, written(682));

    // "Clear Histogram": No sends nothing; Yes resets the bins and cycles the power.
    simNode->clearEepromWrites();
    // Both are baselines: the writes of OnApply() are forgotten so that "nothing sent" can be
    // checked as an empty list, and the power cycles so far are noted so that one more can be
    // told.
    const auto cycles = powerCycles();
    m_prompt.expect("Warning: This will reset all bin and logging data on the node.", PromptAnswer::No);
    dialog->m_clearHistogram->click();
    EXPECT_TRUE(simNode->eepromWrites().empty());
    // Queued in the order they appear: the question first, then the message about the outcome,
    // which is raised within the same click.
    m_prompt.expect("Warning: This will reset all bin and logging data on the node.", PromptAnswer::Yes)
        .expect("Successfully reset all bin and logging data.", PromptAnswer::Ok);
    dialog->m_clearHistogram->click();
    // The reset is a write of 1 to location 684. The power cycle checked next belongs to the same
    // click.
    EXPECT_EQ(1, written(684));
    EXPECT_EQ(cycles + 1, powerCycles());
    EXPECT_EQ("Reset Bins Success", m_prompt.asked().back().title);

    simNode->setSilent(true);
    // A node that stays silent makes the window ask more than the test scripts, such as whether to
    // go on trying. Those questions get No, so the attempt ends.
    m_prompt.answerOthersWith(PromptAnswer::No);
    // The text given here is just the beginning of the question, which is enough for the scripted
    // prompt to recognise it.
    m_prompt.expect("Warning: This will reset all bin", PromptAnswer::Yes);
    dialog->m_clearHistogram->click();
    // The failure is the last thing told, after any questions about trying again, so it is read
    // from the end of the list.
    EXPECT_EQ("Failed to reset bin and logging data!", m_prompt.asked().back().text);
    EXPECT_EQ("Reset Bins Failed", m_prompt.asked().back().title);
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

// The rainflow fields typed as a user types them and left with Tab: an angle outside 0..360 shows 360, a bin size
// above 3000 shows 3000, the lower bound and threshold stay as typed; OK writes each changed field to its own
// location only, a curve parameter as its two words.
TEST_F(ConfigWindow, TheRainflowFieldsTypedAndLeft)
{
    // Each row changes one field and lists the complete writes to the rainflow page that OK should
    // cause. A write to a field the user left alone makes the row fail as surely as a missing one.
    const struct
    {
        const char* field;
        int word;  // index of the integer field, -1: the float field `real`
        int real;
        const char* typed;
        const char* shown;
        std::vector<sim::SimWrite> writes;
    } cases[] = {
        {"angle 1 at 400", 0, -1, "400", "360", {{676, 360}}},
        {"angle 2 at -5", 1, -1, "-5", "360", {{678, 360}}},
        {"angle 3 at 90", 2, -1, "90", "90", {{680, 90}}},
        {"bin size at 3500", 3, -1, "3500", "3000", {{682, 3000}}},
        {"lower bound at 40000", 4, -1, "40000", "40000", {{686, 40000}}},
        {"threshold at 65535", 5, -1, "65535", "65535", {{688, 65535}}},
        {"m 1 at 2.5", -1, 3, "2.5", "2.5", floatWrites(712, 2.5f)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.field);
        // Started anew for each row, so that a value saved by one row is not the starting point of
        // the next. The starting values differ from the expected ones, otherwise there would be no
        // change to write.
        startModel(25, kFirmware822, {{12, 1}, {676, 10}, {678, 20}, {680, 30}, {682, 100}, {686, 7}, {688, 8}});
        auto dialog = open();
        dialog->activateWindow();
        // Keyboard focus moves only in the active window, and the correction under test runs when
        // the field loses focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        showTab(*dialog, "Rainflow");
        // The integer fields are spin boxes and the float fields edits. The cast gives both
        // branches the common type that the conditional operator needs.
        QWidget* edit = c.word >= 0 ? static_cast<QWidget*>(dialog->m_rainflowWords[static_cast<std::size_t>(c.word)])
                                    : dialog->m_rainflowFloats[static_cast<std::size_t>(c.real)];
        ASSERT_TRUE(edit->isVisible());
        // Near the left edge, so that the click lands in the text and not on the arrows of a spin
        // box, which would change the value.
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(6, edit->height() / 2));
        ASSERT_TRUE(edit->hasFocus());
        // Selects the old value so that the typed text replaces it: without this, 400 would be
        // inserted into the 10 already there.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, c.typed);
        QTest::keyClick(edit, Qt::Key_Tab);
        // A spin box is not a QLineEdit, so the cast gives null for it and the text is taken from
        // the spin box instead.
        const auto* line = qobject_cast<QLineEdit*>(edit);
        const QString text = line ? line->text() : static_cast<QAbstractSpinBox*>(edit)->text();
        EXPECT_EQ(c.shown, text.toStdString());
        // Done right before OK, so that what is compared below comes from the save alone.
        simNode->clearEepromWrites();
        QTest::mouseClick(dialog->m_ok, Qt::LeftButton);
        // The window still exists after OK has closed it, because the test owns it, so its result
        // can be read.
        EXPECT_EQ(QDialog::Accepted, dialog->result());
        std::vector<sim::SimWrite> page;
        // Keeps the writes of the rainflow page. The upper limit is 714 because the float at 712
        // takes two words, 712 and 714.
        for (const sim::SimWrite& w : settingWrites())
            if (w.address >= 676 && w.address <= 714)
                page.push_back(w);
        EXPECT_EQ(c.writes, page);
    }
}

// 2000 sweeps at 256 Hz on every tab; one rate slower on any of them keeps the 7.8125 s, which are 1000 sweeps then.
TEST_F(ConfigWindow, ARateChangeOnEachSamplingTabKeepsItsSeconds)
{
    const struct
    {
        const char* tab;
        // Pointers to members name the widgets before any window exists; they are applied to the
        // window that each row opens.
        QComboBox* CConfigContainer::*rate;
        QLineEdit* CConfigContainer::*duration;
    } cases[] = {{"Synchronized Sampling", &CConfigContainer::m_syncRate, &CConfigContainer::m_syncDuration},
                 {"Low Duty Cycle", &CConfigContainer::m_ldcRate, &CConfigContainer::m_ldcDuration},
                 {"Datalogging", &CConfigContainer::m_datalogRate, &CConfigContainer::m_datalogDuration}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tab);
        // Word 16 counts sweeps in hundreds, so 20 is 2000 sweeps, and 2000 / 256 = 7.8125 s. Rate
        // code 105 in word 72 is 256 Hz for the synchronized and low duty cycle tabs; the
        // datalogging tab gets the same rate from the 4 in word 14.
        startModel(28, kFirmware822, {{12, 1}, {14, 4}, {16, 20}, {72, 105}, {262, 0x7400}, {100, 0}, {102, 0}});
        auto dialog = open();
        showTab(*dialog, c.tab);
        QComboBox* rate = (*dialog).*c.rate;
        QLineEdit* duration = (*dialog).*c.duration;
        ASSERT_EQ("256 Hz", rate->currentText());
        ASSERT_EQ("7.8125", duration->text());
        // The lists run from fast to slow, so one key down halves the rate from 256 Hz to 128 Hz.
        QTest::keyClick(rate, Qt::Key_Down);
        ASSERT_EQ("128 Hz", rate->currentText());
        EXPECT_EQ("7.8125", duration->text());
        QTest::mouseClick(dialog->m_ok, Qt::LeftButton);
        // 7.8125 s at 128 Hz are 1000 sweeps, stored as 10. Had the sweeps been kept instead of
        // the seconds, the word would still be 20 and the field would show 15.625.
        EXPECT_EQ(10, written(16));

        reopen();
        // A second window shows what the node now holds: the rate and the sweeps must give the
        // same seconds when they are read back, not just in the window where they were edited.
        auto again = open();
        EXPECT_EQ("128 Hz", ((*again).*c.rate)->currentText());
        EXPECT_EQ("7.8125", ((*again).*c.duration)->text());
    }
}

// Each duration's arrows: 100 sweeps a click, on whichever tab, and every tab shows the one count.
TEST_F(ConfigWindow, TheDurationArrowsStepTheOneSweepCount)
{
    // The rows differ in which arrows are pressed and in their upper limit; the sweep count behind
    // them is the same. `burst` selects the mode the node starts in and which of the synchronized
    // tab's two duration fields is read.
    const struct
    {
        const char* tab;
        StepSpin* CConfigContainer::*spin;
        int maximum;
        bool burst;
    } cases[] = {{"Synchronized Sampling", &CConfigContainer::m_syncDurationSpin, 130000, false},
                 {"Synchronized Sampling", &CConfigContainer::m_burstDurationSpin, 130000, true},
                 {"Low Duty Cycle", &CConfigContainer::m_ldcDurationSpin, 2000000, false},
                 {"Datalogging", &CConfigContainer::m_datalogDurationSpin, 2000000, false},
                 {"Streaming", &CConfigContainer::m_streamDurationSpin, 125000, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.tab) + (c.burst ? " burst" : ""));
        // The mode in word 262 decides whether the synchronized tab shows its burst duration or
        // its continuous one. The sweeps start at 20 hundreds and the rate at 256 Hz in both.
        startModel(
            28, kFirmware822,
            {{12, 1}, {14, 4}, {16, 20}, {72, 105}, {262, c.burst ? 0xF600 : 0x7400}, {268, 60}, {100, 0}, {102, 0}});
        auto dialog = open();
        showTab(*dialog, c.tab);
        StepSpin* spin = (*dialog).*c.spin;
        ASSERT_TRUE(spin->isVisible());
        // The smallest count and the step are both 100 because the node stores hundreds: a count
        // in between could not be written.
        EXPECT_EQ(100, spin->minimum());
        EXPECT_EQ(c.maximum, spin->maximum());
        EXPECT_EQ(100, spin->singleStep());
        QTest::keyClick(spin, Qt::Key_Up);
        // 2100 / 256 = 8.203125. It is read from the synchronized tab even when the arrows of
        // another tab were pressed, which shows that the count is shared.
        EXPECT_EQ("8.203125", (c.burst ? dialog->m_burstDuration : dialog->m_syncDuration)->text()) << "2100 sweeps";
        QTest::keyClick(spin, Qt::Key_Down);
        QTest::keyClick(spin, Qt::Key_Down);
        // Two steps down from 2100 give 1900, and 1900 / 256 = 7.421875. This time the low duty
        // cycle tab is read, again whichever arrows were used.
        EXPECT_EQ("7.421875", dialog->m_ldcDuration->text()) << "1900 sweeps";
        QTest::mouseClick(dialog->m_apply, Qt::LeftButton);
        EXPECT_EQ(19, written(16));
    }
}

// 16 Hz continuous for 125 s, then "Burst Sampling": the bursts are at 32 Hz, the slowest burst rate, and last the
// 125 s shown, which are 4000 sweeps there.
TEST_F(ConfigWindow, TheBurstSwitchKeepsTheSecondsShown)
{
    // Rate code 109 is 16 Hz, and the 20 in word 16 is 2000 sweeps, hence 2000 / 16 = 125 s. 16 Hz
    // is chosen because the burst list does not go that low, so the switch has to change the rate.
    startModel(28, kFirmware822,
               {{12, 1}, {14, 4}, {16, 20}, {72, 109}, {262, 0x7400}, {268, 600}, {100, 0}, {102, 0}});
    auto dialog = open();
    showTab(*dialog, "Synchronized Sampling");
    ASSERT_EQ("16 Hz", dialog->m_syncRate->currentText());
    ASSERT_EQ("125", dialog->m_syncDuration->text());
    // The click goes to the square at the left end, as the check box is wider than its text and a
    // click in its middle could miss.
    QTest::mouseClick(dialog->m_burst, Qt::LeftButton, {}, QPoint(6, dialog->m_burst->height() / 2));
    ASSERT_TRUE(dialog->m_burst->isChecked());
    EXPECT_EQ("32 Hz", dialog->m_syncRate->currentText());
    EXPECT_EQ("125", dialog->m_burstDuration->text());
    QTest::mouseClick(dialog->m_apply, Qt::LeftButton);
    // 125 s at 32 Hz are 4000 sweeps, so 40 hundreds. Keeping the 2000 sweeps would have halved
    // the time to 62.5 s.
    EXPECT_EQ(40, written(16));
    EXPECT_EQ(0xF600, written(262));
}

TEST_F(ConfigWindow, ATriggerWithoutAChannelBringsTheFourthTabForwardAndIsRefused)
{
    // The datalogging trigger watches channel 3, which the user then switches off; event-driven sampling is off.
    startModel(28, kFirmware822,
               {{12, 0b101}, {6, 100}, {8, 3}, {10, 1}, {14, 3}, {72, 105}, {262, 0x7400}, {330, 0}, {120, k18F67K90}});
    auto dialog = open();
    // The refusal is to bring index 3 forward, which needs at least four tabs.
    ASSERT_GE(dialog->m_tabs->count(), 4);
    dialog->m_channelEnabled[2]->click();
    // The trigger's channel leaves the list together with the channel, and no other one is picked
    // in its place: -1 means that nothing is selected.
    ASSERT_EQ(-1, dialog->m_triggerChannel->currentIndex());
    // Starts from the first tab, so that finding the fourth one in front later can only come from
    // the refusal.
    dialog->m_tabs->setCurrentIndex(0);
    m_prompt.expect("You need to select a channel for sensor driven triggering.  Please set this before continuing.",
                    PromptAnswer::Ok);
    dialog->m_ok->click();
    ASSERT_EQ(1u, m_prompt.asked().size());
    EXPECT_EQ("Error", m_prompt.asked()[0].title);
    EXPECT_EQ(3, dialog->m_tabs->currentIndex()) << "the fourth tab, whichever page the model shows there";
    EXPECT_TRUE(dialog->isVisible());
    // The check comes before any setting is sent: a refused OK leaves the node as it was and the
    // window open.
    EXPECT_TRUE(settingWrites().empty());
}

TEST_F(ConfigWindow, TheTenKilohertzModelsLowDutyCycleRateFallsBackToOneHertzInBursts)
{
    // Bursts, with a rate code the low duty cycle list does not hold.
    startModel(30, kFirmware822, {{12, 1}, {72, 0xFFFF}, {262, 0xF600}});
    auto dialog = open();
    ASSERT_TRUE(tabTitles(*dialog).contains("Low Duty Cycle"));
    // Position and text are both checked: "1 Hz" is the tenth entry of this model's list, and a
    // code that is not in the list must not leave the box empty.
    EXPECT_EQ(9, dialog->m_ldcRate->currentIndex());
    EXPECT_EQ("1 Hz", dialog->m_ldcRate->currentText());
}

// "Reset Battery Counter" asks first; Yes clears the node's counter at once and says so, No leaves it, and a node
// that does not answer is reported as a failed reset.
TEST_F(ConfigWindow, ResetBatteryCounterAsksClearsTheCounterAndSaysHowItWent)
{
    const char* question = "Are you sure you wish to reset the battery counter on the node?\nThis cannot be undone.\n";
    // The rows cover the three ways out. `counter` is what the node holds afterwards, so a failed
    // or declined reset has to leave the 1234 it started with.
    const struct
    {
        const char* name;
        PromptAnswer answer;
        bool silent;
        const char* told; // nullptr: nothing after the question
        halvane::PromptIcon icon;
        std::uint16_t counter;
    } cases[] = {
        {"yes", PromptAnswer::Yes, false, "Successfully reset the battery counter.", halvane::PromptIcon::Information, 0},
        {"no", PromptAnswer::No, false, nullptr, halvane::PromptIcon::None, 1234},
        {"a node that does not answer", PromptAnswer::Yes, true, "Failed to reset the battery counter!",
         halvane::PromptIcon::Error, 1234},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startModel(29, kFirmware822, {{12, 1}, {470, 1234}});
        auto dialog = open();
        showTab(*dialog, "Power");
        ASSERT_TRUE(dialog->m_resetBattery->isVisible());
        ASSERT_TRUE(dialog->m_batteryNote->isVisible());
        EXPECT_EQ("Reset battery counter when fully charged.\n\nThe Node will estimate battery life remaining based on "
                  "usage. To accurately estimate remaining life, the battery counter must be reset when the battery "
                  "is fully charged.",
                  dialog->m_batteryNote->text().toStdString());
        simNode->clearEepromWrites();
        // asked() still holds the questions of the earlier rows, so this count marks where the
        // ones of this row begin.
        const size_t before = m_prompt.asked().size();
        // The answers are queued in the order the click will need them: the question, for a silent
        // node whether to go on trying, and then the outcome.
        m_prompt.expect(question, c.answer);
        if (c.silent)
            m_prompt.expect("Continue trying?", PromptAnswer::No); // the write's own retry question
        if (c.told)
            m_prompt.expect(c.told, PromptAnswer::Ok);
        // Silenced only after the window is open, since opening needs the node's answers, and made
        // to answer again right after the click.
        simNode->setSilent(c.silent);
        QTest::mouseClick(dialog->m_resetBattery, Qt::LeftButton);
        simNode->setSilent(false);
        // An answer left over would mean a message that never came, and it would also be waiting
        // for the next row's questions.
        EXPECT_EQ(0u, m_prompt.pending());
        const auto& asked = m_prompt.asked();
        ASSERT_GT(asked.size(), before);
        EXPECT_EQ(question, asked[before].text);
        EXPECT_EQ("Reset Battery Counter", asked[before].title);
        EXPECT_EQ(halvane::PromptIcon::Question, asked[before].icon);
        EXPECT_EQ(halvane::PromptButtons::YesNo, asked[before].buttons);
        if (c.told)
        {
            EXPECT_EQ(c.told, asked.back().text);
            EXPECT_EQ("Reset Battery Counter", asked.back().title);
            EXPECT_EQ(c.icon, asked.back().icon);
        }
        else
        {
            // The question itself is the one entry added, hence before + 1.
            EXPECT_EQ(before + 1, asked.size()) << "No tells nothing more";
            EXPECT_TRUE(simNode->eepromWrites().empty());
        }
        // Read from the simulated node's own memory, not from the window, so it shows what the
        // reset really did.
        EXPECT_EQ(c.counter, simNode->eepromWord(470));
    }
    // A node that keeps no battery counter offers no reset.
    startModel(28, kFirmware822, {{12, 1}, {72, 105}, {262, 0x7400}});
    auto dialog = open();
    showTab(*dialog, "Power");
    // The "Power" tab is in front here, and isHidden() tells that the button itself was hidden
    // rather than its page being behind another.
    EXPECT_TRUE(dialog->m_resetBattery->isHidden());
    EXPECT_TRUE(dialog->m_batteryNote->isHidden());
}

// The synchronized tab's rate list is the node's list for its mode: from "512 Hz" down when continuous, the burst
// rates of the model when bursting.
TEST_F(ConfigWindow, TheSynchronizedRateListIsTheModelsListForItsMode)
{
    // The same model can have quite different lists: model 28 has 20 rates when continuous and 8
    // in bursts, model 29 has 5 and 15. The mode in word 262 selects between them, and for model
    // 30 all eight channels are on.
    const struct
    {
        const char* name;
        int type;
        std::uint16_t firmware;
        std::uint16_t mask;
        std::uint16_t mode;
        std::uint16_t rate;
        int count;
        const char* first;
        const char* last;
    } cases[] = {
        {"continuous with sampling actions", 28, kFirmware822, 1, 0x7400, 105, 20, "512 Hz", "1 sample per 60 min"},
        {"continuous, second generation accelerometer", 29, kFirmware822, 1, 0x7400, 105, 5, "512 Hz", "32 Hz"},
        {"burst", 28, kFirmware822, 1, 0xF600, 101, 8, "4096 Hz", "32 Hz"},
        {"burst, model 39", 39, kFirmware822, 1, 0xF600, 49, 8, "3200 Hz", nullptr},
        {"burst, second generation accelerometer", 29, kFirmware822, 1, 0xF600, 106, 15, "10 kHz", "32 Hz"},
        {"burst, model 30 with eight channels", 30, kFirmware822, 0xFF, 0xF600, 64, 8, "3 kHz", "32 Hz"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startModel(c.type, c.firmware, {{12, c.mask}, {14, 3}, {16, 10}, {72, c.rate}, {262, c.mode}, {100, 0}});
        auto dialog = open();
        ASSERT_TRUE(tabTitles(*dialog).contains("Synchronized Sampling"));
        const QStringList rates = items(dialog->m_syncRate);
        // The message prints the complete list, as a wrong count alone would not tell which rate
        // is missing or extra.
        EXPECT_EQ(c.count, rates.size()) << rates.join(", ").toStdString();
        ASSERT_FALSE(rates.isEmpty());
        EXPECT_EQ(c.first, rates.front());
        // A row without a last rate is checked by its length and its fastest rate alone.
        if (c.last)
        {
            EXPECT_EQ(c.last, rates.back());
        }
    }
}

// Back from bursting, a second generation accelerometer keeps its rate where the continuous list has it, on both
// sampling tabs.
TEST_F(ConfigWindow, BackFromBurstingTheAccelerometerKeepsItsRateOnBothTabs)
{
    startModel(29, kFirmware822, {{12, 1}, {14, 3}, {16, 10}, {72, 106}, {262, 0xF600}, {100, 0}});
    auto dialog = open();
    showTab(*dialog, "Synchronized Sampling");
    // The burst list has 15 rates down to "32 Hz", so "128 Hz" is its third from the end, index
    // 12.
    ASSERT_EQ(12, dialog->m_syncRate->currentIndex());
    ASSERT_EQ("128 Hz", dialog->m_syncRate->currentText());
    ASSERT_TRUE(dialog->m_burst->isChecked());
    QTest::mouseClick(dialog->m_burst, Qt::LeftButton, {}, QPoint(4, dialog->m_burst->height() / 2));
    ASSERT_FALSE(dialog->m_burst->isChecked());
    // The continuous list has five rates from "512 Hz" down, which puts "128 Hz" at index 2. The
    // rate must be looked up by what it is: the old index 12 lies beyond the end of the new list.
    EXPECT_EQ(2, dialog->m_syncRate->currentIndex());
    EXPECT_EQ("128 Hz", dialog->m_syncRate->currentText());
    EXPECT_EQ(2, dialog->m_ldcRate->currentIndex());
    EXPECT_EQ("128 Hz", dialog->m_ldcRate->currentText());
}

// The low duty cycle tab's action and packet format are the synchronized tab's too.
TEST_F(ConfigWindow, TheLowDutyCycleActionAndFormatAreTheSynchronizedTabs)
{
    startModel(28, kFirmware822, {{12, 1}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}, {100, 0}, {38, 2}, {76, 1}});
    auto dialog = open();
    showTab(*dialog, "Low Duty Cycle");
    // Index 1 is the low duty cycle tab's own box; index 0 is the synchronized tab's. The action
    // stays out of sight until it is checked.
    QTest::mouseClick(dialog->m_advanced[1], Qt::LeftButton, {}, QPoint(4, dialog->m_advanced[1]->height() / 2));
    ASSERT_TRUE(dialog->m_action->isVisible());
    ASSERT_EQ(3, dialog->m_syncAction->count());
    // The node starts with "Transmit only", so that one comes last: setting a combo box to the
    // entry it already has signals no change, and the step would prove nothing.
    for (const char* action : {"Log only", "Log and Transmit", "Transmit only"})
    {
        SCOPED_TRACE(action);
        const int index = dialog->m_action->findText(action);
        ASSERT_GE(index, 0);
        dialog->m_action->setCurrentIndex(index);
        EXPECT_EQ(action, dialog->m_syncAction->currentText().toStdString());
    }
    for (const char* format : {"Floating point mode", "Standard bits mode"})
    {
        SCOPED_TRACE(format);
        const int index = dialog->m_packetFormat->findText(format);
        ASSERT_GE(index, 0);
        dialog->m_packetFormat->setCurrentIndex(index);
        EXPECT_EQ(format, dialog->m_syncPacketFormat->currentText().toStdString());
    }
}

// "Unlimited Sample Duration" on the low duty cycle tab is the streaming tab's "Continuous Streaming" and the
// synchronized tab's box; a synchronized tab the node cannot use keeps its duration locked either way.
TEST_F(ConfigWindow, UnlimitedOnTheLowDutyCycleTabLeavesADisabledSynchronizedTabLocked)
{
    startModel(28, kFirmware6, {{12, 1}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}, {100, 0}});
    auto dialog = open();
    showTab(*dialog, "Low Duty Cycle");
    // The tab's duration is locked from the start because of the firmware, before any box has been
    // touched. This is the state that the clicks below must not undo.
    ASSERT_FALSE(dialog->m_syncDuration->isEnabled()) << "no synchronized sampling before 7.0";
    ASSERT_TRUE(dialog->m_ldcDuration->isEnabled());
    // The box starts unchecked, as word 100 is 0, and a click toggles it, so the order of the two
    // values matters.
    for (const bool unlimited : {true, false})
    {
        SCOPED_TRACE(unlimited ? "checked" : "unchecked");
        QTest::mouseClick(dialog->m_ldcUnlimited, Qt::LeftButton, {}, QPoint(4, dialog->m_ldcUnlimited->height() / 2));
        ASSERT_EQ(unlimited, dialog->m_ldcUnlimited->isChecked());
        EXPECT_EQ(unlimited, dialog->m_continuousStreaming->isChecked());
        EXPECT_EQ(unlimited, dialog->m_syncUnlimited->isChecked());
        EXPECT_EQ(!unlimited, dialog->m_ldcDuration->isEnabled());
        EXPECT_EQ(!unlimited, dialog->m_streamDuration->isEnabled());
        // The pass that unchecks the box is the telling one: it unlocks the other two durations,
        // and this one must not be unlocked along with them.
        EXPECT_FALSE(dialog->m_syncDuration->isEnabled());
    }
}

// The window names the node it configures.
TEST_F(ConfigWindow, TheCaptionNamesTheNodesAddress)
{
    startModel(28, kFirmware822, {{12, 1}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}});
    auto dialog = open();
    EXPECT_EQ("Configuration - Node " + std::to_string(kAddress), dialog->windowTitle().toStdString());
    EXPECT_EQ("OK", dialog->m_ok->text().toStdString());
    EXPECT_EQ("Apply", dialog->m_apply->text().toStdString());
    EXPECT_EQ("Cancel", dialog->m_cancel->text().toStdString());
}

// What the window shows of the words it read, at their edges: erased retransmit words, the three forms of the time
// between bursts, check radio intervals, user inactivity and beacon lost time-outs outside their ranges.
TEST_F(ConfigWindow, WhatTheWindowShowsOfTheNodesWords)
{
    using Shown = std::function<std::string(CConfigContainer&)>;
    // Makes a reader for any combo box member: it takes a pointer to the member and returns a
    // function that gives the box's current text in the window handed to it.
    auto current = [](auto member) -> Shown
    { return [member](CConfigContainer& d) { return (d.*member)->currentText().toStdString(); }; };
    const Shown attempts = [](CConfigContainer& d) { return d.m_retransmitAttempts[1]->text().toStdString(); };
    const Shown delay = [](CConfigContainer& d) { return d.m_retransmitDelay[1]->text().toStdString(); };
    // Word 268 has its highest bit set for minutes and clear for seconds. 0x0078 is 120 seconds,
    // 0x8005 is 5 minutes, and 0x8078 is 120 minutes, shown as whole hours: "2 hours".
    const Shown between = [](CConfigContainer& d)
    { return d.m_timeBetween->text().toStdString() + " " + d.m_timeBetweenUnit->currentText().toStdString(); };
    // The field shows 7200 when the word is out of range, both for 5 and for 8000. 0xFFFF means
    // switched off, and the field then still shows 7200 next to the checked box.
    const Shown inactivity = [](CConfigContainer& d)
    { return d.m_inactivity->text().toStdString() + (d.m_inactivityOff->isChecked() ? " disabled" : ""); };
    const Shown buffered = [](CConfigContainer& d)
    { return d.m_bufferedPackets[0]->text().toStdString() + " " + d.m_bufferedPackets[1]->text().toStdString(); };
    // The low byte of word 90 is the channel: 0x1A0C gives 0x0C, which is 12, whatever the high
    // byte holds. 0x1B is 27, which is no channel the window knows, so it says "Unknown".
    const Shown controlChannel = [](CConfigContainer& d) { return d.m_infoValues[5]->text().toStdString(); };
    // Joins the three things that change together into one text. A word of 1 is raised to 2 and
    // stays on, while 0 and 61 switch the time-out off, show 2 and lock the field.
    const Shown beacon = [](CConfigContainer& d)
    {
        return d.m_beaconMinutes->text().toStdString() + (d.m_beaconEnable->isChecked() ? " on" : " off") +
               (d.m_beaconMinutes->isEnabled() ? "" : " greyed");
    };
    const struct
    {
        const char* name;
        // Laid over the common words set below, so a row names just what it is about; an empty
        // list shows the common values themselves.
        Words words;
        Shown shown;
        const char* expected;
    } cases[] = {
        {"erased retransmit attempts", {{44, 0xAAAA}}, attempts, "0"},
        {"erased retransmit delay", {{44, 0xAAAA}}, delay, "0"},
        {"ten buffered packets", {}, buffered, "10 10"},
        {"erased buffered packets", {{40, 0xAAAA}}, buffered, "0 0"},
        {"control channel 15", {{90, 0x000F}}, controlChannel, "15 (2.425 Ghz)"},
        {"control channel 12 in the low byte", {{90, 0x1A0C}}, controlChannel, "12 (2.410 Ghz)"},
        {"no control channel", {{90, 0x001B}}, controlChannel, "Unknown"},
        {"two hours between bursts", {{262, 0xF600}, {72, 101}, {268, 0x8078}}, between, "2 hours"},
        {"120 seconds between bursts", {{262, 0xF600}, {72, 101}, {268, 0x0078}}, between, "120 sec"},
        {"5 minutes between bursts", {{262, 0xF600}, {72, 101}, {268, 0x8005}}, between, "5 min"},
        {"check radio every 4 s", {{66, 1920}}, current(&CConfigContainer::m_checkRadio), "4 s"},
        {"check radio word 0", {{66, 0}}, current(&CConfigContainer::m_checkRadio), "1 s"},
        {"inactivity below its range", {{70, 5}}, inactivity, "7200"},
        {"inactivity above its range", {{70, 8000}}, inactivity, "7200"},
        {"inactivity off", {{70, 0xFFFF}}, inactivity, "7200 disabled"},
        {"beacon lost after 30 minutes", {{260, 30}}, beacon, "30 on"},
        {"beacon lost after 1 minute", {{260, 1}}, beacon, "2 on"},
        {"beacon lost off", {{260, 0}}, beacon, "2 off greyed"},
        {"beacon lost beyond its range", {{260, 61}}, beacon, "2 off greyed"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startModel(28, kFirmware822,
                   {{12, 1}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}, {100, 0}, {44, 0x0A03}, {40, 10},
                    {66, 1920}, {70, 600}, {260, 5}, {268, 60}});
        // The words go straight into the simulated node's memory, behind the back of the node
        // object that startModel() set up. The reopen() that follows comes before the window, so
        // that it shows the new ones.
        for (const auto& [location, value] : c.words)
            simNode->setEepromWord(location, value);
        reopen();
        auto dialog = open();
        EXPECT_EQ(c.expected, c.shown(*dialog));
    }
}

// Bursting at a rate the model's burst list lacks, the window offers "32 Hz" and the next save writes it.
TEST_F(ConfigWindow, ABurstRateTheListLacksBecomes32HzAndIsWrittenWithTheNextSave)
{
    // Code 110 is the one the burst list does not have; 108, expected below, is 32 Hz.
    startModel(28, kFirmware822, {{12, 1}, {14, 3}, {16, 10}, {72, 110}, {262, 0xF600}, {100, 0}, {268, 60}});
    auto dialog = open();
    EXPECT_EQ("32 Hz", dialog->m_syncRate->currentText().toStdString());
    // Nothing is edited before the save: the rate that the window fell back to counts as a change
    // by itself and replaces the 110 in the node.
    ASSERT_EQ(0, dialog->OnApply());
    EXPECT_EQ(108, simNode->eepromWord(72));
}

// The rate, boot and trigger lists as the model and its firmware decide them, each compared with the table or the
// texts the window is to offer.
TEST_F(ConfigWindow, TheListsFollowTheModelAndItsFirmware)
{
    // Gives the texts of the rows `from` to `to`, both included. The index is raised between the
    // two comparisons, hence the + 1: with 7 and 7, row 7 passes as 7 >= 7 and then 8 <= 8, while
    // row 8 fails as 9 <= 8.
    auto texts = [](const auto& table, std::size_t from, std::size_t to)
    {
        QStringList out;
        std::size_t i = 0;
        for (const auto& row : table)
            if (i++ >= from && i <= to + 1)
                out << QString::fromStdString(row.text);
        return out;
    };
    using List = std::function<QComboBox*(CConfigContainer&)>;
    const List sync = [](CConfigContainer& d) { return d.m_syncRate; };
    const List datalog = [](CConfigContainer& d) { return d.m_datalogRate; };
    const List boot = [](CConfigContainer& d) { return d.m_bootMode; };
    const List trigger = [](CConfigContainer& d) { return d.m_triggerType; };
    constexpr std::uint16_t continuous = 0x7400, burst = 0xF600;
    const struct
    {
        const char* name;
        int type;
        // The high byte is the major version and the low byte the minor one, in binary: 0x070B is
        // 7.11, 0x070C is 7.12 and 0x071D is 7.29. Rows in pairs stand on either side of the
        // version where a list changes.
        std::uint16_t firmware;
        std::uint16_t mode;
        List list;
        QStringList expected;
        const char* selected; // nullptr: not asserted
    } cases[] = {
        {"continuous before 7.12", 28, 0x070B, continuous, sync, texts(SAMPLE_RATES_4096HZ, 3, 12), nullptr},
        {"continuous from 7.12", 28, 0x070C, continuous, sync, texts(SAMPLE_RATES_4096HZ, 3, 22), nullptr},
        {"continuous, model 50", 50, kFirmware822, continuous, sync, texts(SAMPLE_RATES_4096HZ, 3, 4), nullptr},
        {"continuous, model 26", 26, kFirmware822, continuous, sync, texts(SAMPLE_RATES_4096HZ, 7, 7), nullptr},
        {"burst, model 50", 50, kFirmware822, burst, sync, texts(SAMPLE_RATES_104170HZ, 0, 7), nullptr},
        {"burst, model 53 from 7.29", 53, 0x071D, burst, sync, texts(SAMPLE_RATES_100KHZ, 0, 18), nullptr},
        {"burst, model 53 before 7.29", 53, 0x071C, burst, sync, texts(SAMPLE_RATES_100KHZ, 0, 0), nullptr},
        {"datalogging before 7.23", 28, 0x0716, continuous, datalog,
         {"2048 Hz", "1024 Hz", "512 Hz", "256 Hz", "128 Hz", "64 Hz", "32 Hz"}, "512 Hz"},
        {"datalogging from 7.23", 28, 0x0717, continuous, datalog,
         {"4096 Hz", "2048 Hz", "1024 Hz", "512 Hz", "256 Hz", "128 Hz", "64 Hz", "32 Hz"}, "512 Hz"},
        {"datalogging, model 53", 53, kFirmware822, continuous, datalog, texts(RATE_TABLE, 8, 26), nullptr},
        {"boot before 7.15", 28, 0x070E, continuous, boot, texts(BOOT_MODE_OPTIONS_STREAM, 0, 5), nullptr},
        {"boot from 7.15", 28, 0x070F, continuous, boot, texts(BOOT_MODE_OPTIONS_SYNC_STREAM, 0, 5), nullptr},
        {"boot from 7.15, model 53", 53, 0x070F, continuous, boot, texts(BOOT_MODE_OPTIONS_SYNC, 0, 2), nullptr},
        {"trigger", 28, kFirmware822, continuous, trigger, {"Ceiling Trigger", "Floor Trigger"}, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startModel(c.type, c.firmware, {{12, 1}, {14, 3}, {16, 10}, {72, 105}, {262, c.mode}, {100, 0}, {268, 60}});
        auto dialog = open();
        const QComboBox* list = c.list(*dialog);
        EXPECT_EQ(c.expected, items(list)) << items(list).join(", ").toStdString();
        // The selected rate is checked for the datalogging lists that gain "4096 Hz" at the top:
        // "512 Hz" moves from index 2 to index 3 there, and the same stored word must still select
        // it.
        if (c.selected)
        {
            EXPECT_EQ(c.selected, list->currentText().toStdString());
        }
    }
    // The expected list above is cut from the table by position, so it would shift along with a
    // change to the table. These two checks tie the positions to the rates they are meant to be.
    EXPECT_EQ("100 kHz", RATE_TABLE[8].text) << "the fast models' datalogging list runs from 100 kHz";
    EXPECT_EQ("1 kHz", RATE_TABLE[26].text) << "to 1 kHz";
}

// "Burst Sampling" is offered as the model allows, and model 50's synchronized tab has no "Show Advanced Options".
TEST_F(ConfigWindow, BurstSamplingAndTheAdvancedOptionsWhereTheModelHasThem)
{
    // The mode counts as well as the model: model 18 can use the box only when the node is already
    // bursting, model 50 only when it is not. Model 53 gets it with firmware 7.29, 0x071D, and not
    // with 7.28.
    const struct
    {
        int type;
        std::uint16_t firmware;
        std::uint16_t mode;
        bool burstOffered;
        bool advancedShown;
    } cases[] = {
        {28, kFirmware822, 0x7400, true, true},  {28, kFirmware822, 0xF600, true, true},
        {50, kFirmware822, 0x7400, true, false}, {50, kFirmware822, 0xF600, false, false},
        {18, kFirmware822, 0x7400, false, true}, {19, kFirmware822, 0x7400, false, true},
        {18, kFirmware822, 0xF600, true, true},  {53, 0x071C, 0xF600, false, true},
        {53, 0x071D, 0xF600, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.type) + (c.mode == 0x7400 ? " continuous" : " burst") + " firmware " +
                     std::to_string(c.firmware));
        startModel(c.type, c.firmware, {{12, 1}, {14, 3}, {16, 10}, {72, 105}, {262, c.mode}, {100, 0}, {268, 60}});
        auto dialog = open();
        ASSERT_TRUE(tabTitles(*dialog).contains("Synchronized Sampling"));
        showTab(*dialog, "Synchronized Sampling");
        EXPECT_EQ(c.burstOffered, dialog->m_burst->isEnabled());
        QWidget* page = dialog->m_tabs->currentWidget();
        // Counts the boxes by their text, since other check boxes share the page. A box that
        // exists but is hidden adds nothing, and two visible ones would fail the row just as none
        // would.
        int shown = 0;
        for (const QCheckBox* box : page->findChildren<QCheckBox*>())
            shown += box->text() == "Show Advanced Options" && box->isVisible();
        EXPECT_EQ(c.advancedShown ? 1 : 0, shown);
    }
}

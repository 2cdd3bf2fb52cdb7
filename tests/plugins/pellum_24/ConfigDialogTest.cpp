// The node configuration window over a simulated node: the tabs its model shows, OK that keeps the window and
// the change when the save failed, and how Cancel, Apply and Esc end it.
#include <QApplication>
#include <algorithm>
#include <filesystem>
#include <QCheckBox>
#include <QComboBox>
#include <QSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "BaseStationDescription.h"
#include "PausesInView.h"
#include "PellumStationFixture.h"
#include "PellumHost.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "config/CConfigContainer.h"
#include "db/ShippedDatabases.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"
#include "tables/NodeModelTables.h"

using namespace pellumtest;
using halvane::PromptAnswer;

namespace
{
// Ground shared by the window's tests: a simulated station and node, and a node object to open the
// window on. Each test builds its own CConfigContainer. A test that wants other EEPROM words sets
// them in simNode and makes the node again before it builds the window.
class ConfigDialog : public PellumStationFixture
{
  protected:
    void SetUp() override
    {
        // The base fixture is set up before anything else, and the station is started before words
        // go into simNode. Words 46 and 48 are left erased at 0xFFFF so that word 112 names the
        // model; the tests for models 29 and 30 fill those two and leave 112 as it is, and the
        // node then loads as 29 or 30.
        PellumStationFixture::SetUp();
        startWithStation();
        // Model type 28 (eight channels), continuous synchronized sampling at 256 Hz.
        for (const auto& [location, value] : std::initializer_list<std::pair<std::uint16_t, std::uint16_t>>{
                 {112, 2128}, {46, 0xFFFF}, {48, 0xFFFF}, {12, 1}, {14, 3}, {16, 10}, {72, 105}, {262, 0x7400}})
            simNode->setEepromWord(location, value);
        node = makeNode(kAddress);
    }

    static QStringList tabTitles(const CConfigContainer& dialog)
    {
        QStringList titles;
        for (int i = 0; i < dialog.m_tabs->count(); ++i)
            titles << dialog.m_tabs->tabText(i);
        return titles;
    }

    // Chooses an entry by its shown text, so a test does not hang on its index. A failed assert
    // returns from this helper only: the failure is recorded, the list keeps its old choice and
    // the calling test runs on.
    static void pick(QComboBox* combo, const QString& text)
    {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0) << text.toStdString();
        combo->setCurrentIndex(index);
    }

    // Brings forward the tab that holds the widget.
    static void showTabOf(CConfigContainer& dialog, QWidget* widget)
    {
        for (int tab = 0; tab < dialog.m_tabs->count(); ++tab)
            if (dialog.m_tabs->widget(tab)->isAncestorOf(widget))
                dialog.m_tabs->setCurrentIndex(tab);
    }

    halvane::test::ScopedScriptedProgress m_progress;
};
} // namespace

TEST_F(ConfigDialog, OpensWithTheModelsTabsAndTheNodesValues)
{
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    EXPECT_EQ((QStringList{"Channels", "Streaming", "Synchronized Sampling", "Low Duty Cycle", "Datalogging", "Power",
                           "RF", "Info"}),
              tabTitles(dialog));
    EXPECT_EQ("Configuration - Node 291", dialog.windowTitle());
    EXPECT_EQ("256 Hz", dialog.m_syncRate->currentText());
    EXPECT_EQ("512 Hz", dialog.m_datalogRate->currentText());
    // Initialize opens the link for the load and has to shut it again before it returns, so no
    // handle is held while the window waits for the user.
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

TEST_F(ConfigDialog, OkAfterAFailedSaveKeepsTheWindowAndTheChange)
{
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    pick(dialog.m_syncRate, "64 Hz");
    simNode->writesDoNotStick(1000);
    {
        halvane::test::ScriptedPrompt prompts;
        prompts.answerOthersWith(PromptAnswer::No);
        dialog.accept();
    }
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ("64 Hz", dialog.m_syncRate->currentText());
    EXPECT_EQ(105, simNode->eepromWord(72));

    simNode->writesDoNotStick(0);
    // The rate is not picked again. Word 72 can become 107 here only if the failed save left the
    // change marked as still to be written.
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    EXPECT_EQ(107, simNode->eepromWord(72));
}

// Cancel or Esc gives Accepted if an Apply has written something before, and Rejected otherwise.
// Each case has a window of its own, so no Apply carries over into the next.
TEST_F(ConfigDialog, CancelEscAndApply)
{
    {
        CConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        dialog.reject();
        EXPECT_EQ(QDialog::Rejected, dialog.result()) << "Cancel without Apply";
    }
    {
        CConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        // The user typing: only edits are changes.
        for (QChar c : QString("Pier 4"))
        {
            // The event has no key code, just the character as its text, which is what a line edit
            // inserts. sendEvent hands it straight to the field and returns when it is handled, so
            // the event can live on the stack and the field needs no focus.
            QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(dialog.m_label, &key);
        }
        EXPECT_EQ(0, dialog.OnApply());
        EXPECT_EQ("Pier 4", node->GetLabel());
        dialog.reject();
        EXPECT_EQ(QDialog::Accepted, dialog.result()) << "Cancel after Apply";
    }
    {
        CConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        // OnApply returns 0 here too, so 0 means that nothing failed, not that something was
        // written. The Rejected result below shows that an empty Apply does not count.
        EXPECT_EQ(0, dialog.OnApply()) << "nothing to write";
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        // The key goes to the dialog itself, past the pages. A plain QDialog would press its
        // default button on Enter, so the window has to treat that key in its own way, while Esc
        // still closes it.
        dialog.keyPressEvent(&enter);
        EXPECT_TRUE(dialog.isVisible()) << "Enter never presses OK";
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        dialog.keyPressEvent(&esc);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(QDialog::Rejected, dialog.result()) << "Esc after Apply";
    }
}

// Typed into a page's fields, Enter and Esc do nothing: the window stays open with its edits and the focus stays.
TEST_F(ConfigDialog, EnterAndEscInsideAPageDoNothing)
{
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    // focusWidget answers for the active window, so without this the focus checks in the loop
    // could not hold.
    QApplication::setActiveWindow(&dialog);
    QWidget* fields[] = {dialog.m_label, dialog.m_syncRate, dialog.m_inactivity, dialog.m_channelEnabled[0]};
    QTest::keyClicks(dialog.m_label, "Pier 4");
    showTabOf(dialog, dialog.m_inactivityOff);
    // A disabled widget cannot take the focus, and m_inactivity has to take it in the loop. The
    // box is clicked only if it is set, since a click on a clear box would set it.
    if (dialog.m_inactivityOff->isChecked())
        dialog.m_inactivityOff->click();
    for (QWidget* field : fields)
    {
        showTabOf(dialog, field);
        ASSERT_TRUE(field->isVisible()) << field->objectName().toStdString();
        field->setFocus();
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape})
        {
            // A key press the field ignores travels up through its parents to the dialog, where
            // CancelEscAndApply shows Esc closing the window. Here the window has to stay open.
            QTest::keyClick(field, key);
            EXPECT_TRUE(dialog.isVisible()) << field->objectName().toStdString() << " key " << key;
            EXPECT_EQ(field, QApplication::focusWidget()) << field->metaObject()->className() << " key " << key;
        }
    }
    EXPECT_EQ("Pier 4", dialog.m_label->text());
    dialog.accept();
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    EXPECT_EQ("Pier 4", node->GetLabel());
}

// The load's and the save's last texts stay up a moment; the page path stands at 41 once page 0 is in.
TEST_F(ConfigDialog, CompletionTextsStayUp)
{
    // The watcher has to be there before Initialize, because the load shows its last text inside
    // that call. The position starts as -1 below, so a text that was never seen cannot pass for
    // one at 50.
    PausesInView shown(m_progress);
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    int at = -1;
    EXPECT_EQ(250, shown.msShowing("Configuration Loaded!", &at));
    EXPECT_EQ(50, at);
    const std::vector<int>& load = m_progress.windows().front()->positions;
    EXPECT_NE(std::find(load.begin(), load.end(), 41), load.end());
    dialog.show();
    QTest::keyClicks(dialog.m_label, "Pier 4");
    dialog.m_ok->click();
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    EXPECT_EQ(250, shown.msShowing("Configuration Saved!", &at));
    EXPECT_EQ(m_progress.windows().back()->upper, at);
}

// "Check Radio Interval" takes a typed interval when the list has it; the RF tab keeps its range estimate hidden.
TEST_F(ConfigDialog, TheCheckRadioIntervalCanBeTypedAndTheRangeStaysHidden)
{
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    showTabOf(dialog, dialog.m_checkRadio);
    QLineEdit* typed = dialog.m_checkRadio->lineEdit();
    ASSERT_NE(nullptr, typed) << "an editable list";
    EXPECT_EQ("1 s", dialog.m_checkRadio->currentText());
    typed->selectAll();
    QTest::keyClicks(typed, "20 s");
    QTest::keyClick(typed, Qt::Key_Return);
    EXPECT_EQ("1 s", dialog.m_checkRadio->currentText()) << "an interval the list lacks gives way to the chosen one";
    typed->selectAll();
    QTest::keyClicks(typed, "4 s");
    QTest::keyClick(typed, Qt::Key_Return);
    // On an editable list currentText is whatever stands in the field, so the index is checked to
    // prove that the entry itself was chosen.
    EXPECT_EQ(3, dialog.m_checkRadio->currentIndex());

    showTabOf(dialog, dialog.m_txPower);
    // A widget on a tab that is not in front is never visible, so this assert has to hold before
    // the hidden range can mean anything.
    ASSERT_TRUE(dialog.m_txPower->isVisible());
    EXPECT_FALSE(dialog.m_range->isVisible());

    dialog.m_ok->click();
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    EXPECT_EQ(1920, simNode->eepromWord(66));
}

TEST_F(ConfigDialog, AdvancedOptionsShowTheSamplingDelayOnce)
{
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    // isHidden asks for the row's own flag and works with its tab in the back; isVisible would be
    // false there with or without the options.
    EXPECT_TRUE(dialog.m_delayRow[0]->isHidden());
    dialog.m_advanced[0]->setChecked(true);
    EXPECT_FALSE(dialog.m_delayRow[0]->isHidden());
    EXPECT_FALSE(dialog.m_advanced[0]->isEnabled());
    // The erased word reads as a sensor always on.
    EXPECT_TRUE(dialog.m_alwaysOn[0]->isChecked());
    EXPECT_FALSE(dialog.m_delay[0]->isEnabled());
    dialog.m_alwaysOn[0]->setChecked(false);
    pick(dialog.m_delayUnit[0], "sec");
    dialog.m_delay[0]->setValue(5);
    dialog.accept();
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    // Seconds go into word 34 with the top bit set: 0x8000 + 5 = 0x8005. Minutes take the same
    // form, so 10 min in the next test becomes 10 * 60 = 600 and the word 0x8000 + 600 = 33368.
    EXPECT_EQ(0x8005, simNode->eepromWord(34));
}

TEST_F(ConfigDialog, LowDutyCycleAdvancedOptionsShareTheSamplingDelayWithTheSynchronizedTab)
{
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    // This works because the rate list sits directly on its page. For a widget deeper down indexOf
    // would give -1 and the tab would not change, which the assert on the next line catches;
    // showTabOf has no such limit.
    dialog.m_tabs->setCurrentIndex(dialog.m_tabs->indexOf(dialog.m_ldcRate->parentWidget()));
    ASSERT_TRUE(dialog.m_ldcRate->isVisible());
    EXPECT_TRUE(dialog.m_advanced[1]->isVisible());
    EXPECT_TRUE(dialog.m_advanced[1]->isEnabled());
    for (QWidget* hidden : std::initializer_list<QWidget*>{dialog.m_action, dialog.m_packetFormat, dialog.m_delay[1],
                                                            dialog.m_bufferedPackets[1]})
        EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();

    // Index 0 of these paired controls is the synchronized tab and index 1 the low duty cycle tab.
    // Setting one box has to set and lock both and bring out the options on both tabs.
    dialog.m_advanced[1]->click();
    EXPECT_TRUE(dialog.m_advanced[1]->isChecked());
    EXPECT_FALSE(dialog.m_advanced[1]->isEnabled());
    EXPECT_TRUE(dialog.m_advanced[0]->isChecked()) << "the synchronized tab's box goes with it";
    EXPECT_FALSE(dialog.m_advanced[0]->isEnabled());
    EXPECT_TRUE(dialog.m_action->isVisible());
    EXPECT_TRUE(dialog.m_packetFormat->isVisible());
    EXPECT_TRUE(dialog.m_delay[1]->isVisible());
    EXPECT_FALSE(dialog.m_delayRow[0]->isHidden());
    EXPECT_FALSE(dialog.m_bufferedPackets[1]->isVisible()) << "a synchronized node keeps them out of view";

    // The erased word is a sensor always on, on both tabs.
    EXPECT_TRUE(dialog.m_alwaysOn[1]->isChecked());
    EXPECT_TRUE(dialog.m_alwaysOn[0]->isChecked());
    dialog.m_alwaysOn[1]->click();
    EXPECT_FALSE(dialog.m_alwaysOn[0]->isChecked());
    EXPECT_TRUE(dialog.m_delay[0]->isEnabled());
    pick(dialog.m_delayUnit[1], "min");
    // The number may stand at 12 until the field is left. setValue does not send editingFinished,
    // so the test sends it, and only then do both tabs have to show 10.
    dialog.m_delay[1]->setValue(12);
    emit dialog.m_delay[1]->editingFinished(); // the field is left
    EXPECT_EQ(10, dialog.m_delay[1]->value()) << "minutes stop at 10";
    EXPECT_EQ(10, dialog.m_delay[0]->value());
    EXPECT_EQ("min", dialog.m_delayUnit[0]->currentText());
    dialog.m_alwaysOn[0]->click();
    EXPECT_TRUE(dialog.m_alwaysOn[1]->isChecked());
    EXPECT_FALSE(dialog.m_delay[1]->isEnabled());
    dialog.m_alwaysOn[0]->click();
    EXPECT_TRUE(dialog.m_delay[1]->isEnabled());

    dialog.accept();
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    EXPECT_EQ(0x8000 + 600, simNode->eepromWord(34));
}

TEST_F(ConfigDialog, F1OnTheSynchronizedTabShowsItsAdvancedOptions)
{
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    // F1 acts with the synchronized tab in front. With this one in front it must set nothing,
    // though this tab has an options box too.
    dialog.m_tabs->setCurrentIndex(dialog.m_tabs->indexOf(dialog.m_ldcRate->parentWidget()));
    QKeyEvent elsewhere(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    dialog.keyPressEvent(&elsewhere);
    EXPECT_FALSE(dialog.m_advanced[0]->isChecked()) << "F1 on another tab";

    dialog.m_tabs->setCurrentIndex(dialog.m_tabs->indexOf(dialog.m_syncRate->parentWidget()));
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    dialog.keyPressEvent(&f1);
    EXPECT_TRUE(dialog.m_advanced[0]->isChecked());
    EXPECT_FALSE(dialog.m_advanced[0]->isEnabled());
    EXPECT_TRUE(dialog.m_advanced[1]->isChecked());
    EXPECT_TRUE(dialog.m_delayRow[0]->isVisible());
    // Model type 28 is an extended-range node: its beacon lost timeout comes with the options.
    EXPECT_TRUE(dialog.m_beaconRow->isVisible());
}

// The synchronized tab's "Unlimited Sample Duration" is the low duty cycle tab's flag: either box sets both, it
// shows in continuous mode only, and the node's word 100 follows it.
TEST_F(ConfigDialog, UnlimitedSampleDurationIsOneFlagOnBothTabs)
{
    simNode->setEepromWord(100, 0);
    node = makeNode(kAddress);
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    dialog.m_tabs->setCurrentIndex(dialog.m_tabs->indexOf(dialog.m_syncRate->parentWidget()));
    ASSERT_TRUE(dialog.m_syncUnlimited->isVisible());
    EXPECT_TRUE(dialog.m_syncUnlimited->isEnabled());
    EXPECT_FALSE(dialog.m_syncUnlimited->isChecked());
    EXPECT_TRUE(dialog.m_syncDuration->isEnabled());

    dialog.m_syncUnlimited->click();
    EXPECT_TRUE(dialog.m_ldcUnlimited->isChecked());
    EXPECT_FALSE(dialog.m_ldcDuration->isEnabled());
    EXPECT_FALSE(dialog.m_syncDuration->isEnabled());
    // Apply saves without closing, so the same window can go on to clear the flag from the other
    // tab.
    ASSERT_EQ(0, dialog.OnApply());
    EXPECT_EQ(1, simNode->eepromWord(100));

    dialog.m_tabs->setCurrentIndex(dialog.m_tabs->indexOf(dialog.m_ldcRate->parentWidget()));
    dialog.m_ldcUnlimited->click();
    dialog.m_tabs->setCurrentIndex(dialog.m_tabs->indexOf(dialog.m_syncRate->parentWidget()));
    EXPECT_FALSE(dialog.m_syncUnlimited->isChecked());
    ASSERT_EQ(0, dialog.OnApply());
    EXPECT_EQ(0, simNode->eepromWord(100));

    dialog.m_burst->click();
    EXPECT_FALSE(dialog.m_syncUnlimited->isVisible()) << "bursts have a duration of their own";
}

TEST_F(ConfigDialog, BeaconLostTimeoutIsWrittenInMinutesOrZero)
{
    simNode->setEepromWord(260, 0);
    node = makeNode(kAddress);
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    dialog.m_advanced[0]->click();
    EXPECT_FALSE(dialog.m_beaconEnable->isChecked());
    EXPECT_FALSE(dialog.m_beaconMinutes->isEnabled());
    dialog.m_beaconEnable->click();
    EXPECT_TRUE(dialog.m_beaconMinutes->isEnabled());
    // The arrows stop at 60 minutes.
    dialog.m_beaconMinutes->setValue(59);
    // From 59 the first press gives 60 and the second has to leave it there. Word 260 then holds
    // the minutes as they are, and unticking the box writes 0 rather than the last 60.
    QTest::keyClick(dialog.m_beaconMinutes, Qt::Key_Up);
    QTest::keyClick(dialog.m_beaconMinutes, Qt::Key_Up);
    EXPECT_EQ(60, dialog.m_beaconMinutes->value());
    ASSERT_EQ(0, dialog.OnApply());
    EXPECT_EQ(60, simNode->eepromWord(260));
    dialog.m_beaconEnable->click();
    ASSERT_EQ(0, dialog.OnApply());
    EXPECT_EQ(0, simNode->eepromWord(260));
}

TEST_F(ConfigDialog, Model58LowDutyCycleTabShowsItsBufferedPacketsAndFixesThemAwayFromOneHertz)
{
    // These words go over the ones from SetUp, with 46 and 48 still erased, so word 112 makes this
    // a model 58. Word 14 holds 12 for 1 Hz and goes down by one as the rate doubles: 8 Hz is
    // three doublings, so the save writes 9.
    for (const auto& [location, value] : std::initializer_list<std::pair<std::uint16_t, std::uint16_t>>{
             {112, 2158}, {12, 1}, {14, 12}, {16, 10}, {40, 6}, {262, 0x7400}})
        simNode->setEepromWord(location, value);
    node = makeNode(kAddress);
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    EXPECT_EQ((QStringList{"Channels", "Streaming", "Low Duty Cycle", "Info"}), tabTitles(dialog));
    dialog.m_tabs->setCurrentIndex(dialog.m_tabs->indexOf(dialog.m_ldcRate->parentWidget()));
    EXPECT_FALSE(dialog.m_advanced[1]->isVisible());
    EXPECT_TRUE(dialog.m_bufferedPackets[1]->isVisible());
    EXPECT_FALSE(dialog.m_retransmitAttempts[1]->isVisible()) << "only the buffered packets leave their group";
    EXPECT_TRUE(dialog.m_bufferedPackets[1]->isEnabled());
    EXPECT_EQ(6, dialog.m_bufferedPackets[1]->value());
    EXPECT_EQ("1 Hz", dialog.m_ldcRate->currentText());

    pick(dialog.m_ldcRate, "4 Hz");
    // Away from 1 Hz the count is fixed at 48 and locked, whatever the node held. The last pick
    // leaves 8 Hz, so the 6 in word 40 is replaced by 48 on saving.
    EXPECT_EQ(48, dialog.m_bufferedPackets[1]->value());
    EXPECT_FALSE(dialog.m_bufferedPackets[1]->isEnabled());
    pick(dialog.m_ldcRate, "1 Hz");
    EXPECT_TRUE(dialog.m_bufferedPackets[1]->isEnabled());
    pick(dialog.m_ldcRate, "8 Hz");
    dialog.accept();
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    EXPECT_EQ(9, simNode->eepromWord(14));
    EXPECT_EQ(48, simNode->eepromWord(40));
}

TEST_F(ConfigDialog, Model30ChannelsRefillTheBurstRates)
{
    for (const auto& [location, value] : std::initializer_list<std::pair<std::uint16_t, std::uint16_t>>{
             {46, GetModelFamily(30)}, {48, GetModelOptions(30).front().option}, {12, 1}, {72, 66},
             {262, 0xF600}})
        simNode->setEepromWord(location, value);
    node = makeNode(kAddress);
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    ASSERT_EQ(30, node->m_modelType) << lineReport();
    dialog.show();
    EXPECT_EQ("10 kHz", dialog.m_syncRate->itemText(0));
    EXPECT_EQ("5 kHz", dialog.m_syncRate->currentText());
    // Channel 0 is on already from word 12 = 1, and a click would turn it off, so the loop starts
    // at 1. With eight channels the lists start at 3 kHz, and the chosen 5 kHz, no longer offered,
    // gives way to it.
    for (int c = 1; c < 8; ++c)
        dialog.m_channelEnabled[c]->click();
    EXPECT_EQ("3 kHz", dialog.m_syncRate->itemText(0));
    EXPECT_EQ("3 kHz", dialog.m_syncRate->currentText());
    EXPECT_EQ("3 kHz", dialog.m_datalogRate->itemText(0));
}

TEST_F(ConfigDialog, WithoutSynchronizedSamplingTheLowDutyCycleTabHoldsTheAdvancedOptions)
{
    // The high byte is the major version and the low byte the minor, so 0x0605 is 6.5, too old for
    // synchronized sampling and for a sampling delay.
    simNode->setEepromWord(108, 0x0605);
    node = makeNode(kAddress);
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    dialog.m_tabs->setCurrentIndex(dialog.m_tabs->indexOf(dialog.m_syncRate->parentWidget()));
    for (QWidget* off : std::initializer_list<QWidget*>{dialog.m_syncRate, dialog.m_burst, dialog.m_syncDuration,
                                                         dialog.m_advanced[0]})
        EXPECT_FALSE(off->isEnabled()) << off->metaObject()->className();
    EXPECT_FALSE(dialog.m_bandwidth->isVisible());
    QKeyEvent f1(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier);
    dialog.keyPressEvent(&f1);
    EXPECT_FALSE(dialog.m_advanced[0]->isChecked()) << "F1 asks no more than the disabled box";

    dialog.m_tabs->setCurrentIndex(dialog.m_tabs->indexOf(dialog.m_ldcRate->parentWidget()));
    dialog.m_advanced[1]->click();
    EXPECT_TRUE(dialog.m_action->isVisible());
    EXPECT_TRUE(dialog.m_packetFormat->isVisible());
    EXPECT_TRUE(dialog.m_retransmitAttempts[1]->isVisible());
    EXPECT_TRUE(dialog.m_bufferedPackets[1]->isVisible());
    EXPECT_FALSE(dialog.m_delay[1]->isVisible()) << "a node before 7.0 has no sampling delay";
    EXPECT_FALSE(dialog.m_advanced[0]->isChecked());

    dialog.m_retransmitAttempts[1]->setValue(7);
    dialog.m_bufferedPackets[1]->setValue(20);
    pick(dialog.m_ldcRate, "10 Hz");
    dialog.accept();
    EXPECT_EQ(QDialog::Accepted, dialog.result());
    // The attempts are compared in the low byte of word 44; the mask leaves the high byte out of
    // the check. The 10 Hz goes to word 72, where on model 58 the same list is saved to word 14.
    EXPECT_EQ(7, simNode->eepromWord(44) & 0xFF);
    EXPECT_EQ(20, simNode->eepromWord(40));
    EXPECT_EQ(10, simNode->eepromWord(72));
}

TEST_F(ConfigDialog, SecondGenerationAccelerometersHaveNoDurationToSet)
{
    for (const auto& [location, value] : std::initializer_list<std::pair<std::uint16_t, std::uint16_t>>{
             {46, GetModelFamily(29)}, {48, GetModelOptions(29).front().option}})
        simNode->setEepromWord(location, value);
    node = makeNode(kAddress);
    CConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    ASSERT_EQ(29, node->m_modelType);
    dialog.show();
    dialog.m_tabs->setCurrentIndex(dialog.m_tabs->indexOf(dialog.m_ldcRate->parentWidget()));
    // A visible rate list proves that the tab is in front, without which the hidden duration
    // controls would prove nothing.
    EXPECT_TRUE(dialog.m_ldcRate->isVisible());
    EXPECT_FALSE(dialog.m_ldcUnlimited->isVisible());
    EXPECT_FALSE(dialog.m_ldcDuration->isVisible());
    dialog.m_tabs->setCurrentIndex(dialog.m_tabs->indexOf(dialog.m_syncRate->parentWidget()));
    EXPECT_TRUE(dialog.m_syncRate->isVisible());
    EXPECT_FALSE(dialog.m_syncDuration->isVisible());
    EXPECT_FALSE(dialog.m_syncUnlimited->isVisible());
}

namespace
{
// A node as the shipped simulator descriptions hold it, behind its base station on its own channel.
class ShippedNode : public PellumStationFixture
{
  protected:
    // Replaces the running simulator with one that holds a single node of a shipped description.
    // As in pick, a failed assert ends this function only. The station takes the node's channel if
    // the description names one and keeps its own if not, so the two share a channel.
    void startShipped(const char* file, std::uint16_t address)
    {
        stopAll();
        sim::BaseStationDescription d =
            sim::loadDescription(std::filesystem::path(HALVANE_SOURCE_DIR) / "tools/simulator" / file);
        const auto it = std::find_if(d.nodes.begin(), d.nodes.end(),
                                     [&](const sim::NodeDescription& n) { return n.address == address; });
        ASSERT_NE(it, d.nodes.end()) << file << " node " << address;
        // Copied before the list is cleared, since clear() ends the life of what the iterator
        // points at. The node is then added by itself, which gives the fixture its simNode.
        const sim::NodeDescription described = *it;
        d.nodes.clear();
        d.comNumber.reset();
        d.channel = static_cast<std::uint8_t>(described.channel.value_or(d.channel));
        simulator = std::make_unique<sim::Simulator>(d);
        simulator->start();
        simNode = sim::SimNode::addDescribed(*simulator, {described}).front();
        bindStation();
        node = makeNode(address);
    }

    halvane::test::ScopedScriptedProgress m_progress;
};
} // namespace

// Node 4 of the shipped default description takes a change as it is, and shows it again when opened anew.
TEST_F(ShippedNode, TheStrainNodeOfTheDefaultDescriptionTakesAChange)
{
    startShipped("default.xml", 4);
    halvane::test::ScriptedPrompt prompts; // any question fails the test
    {
        CConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        const int rate = dialog.m_syncRate->findText("64 Hz");
        ASSERT_GE(rate, 0);
        dialog.m_syncRate->setCurrentIndex(rate);
        EXPECT_EQ(0, dialog.OnApply());
        dialog.reject();
        EXPECT_EQ(QDialog::Accepted, dialog.result());
    }
    // The text after << is built only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(prompts.asked().empty()) << prompts.asked().front().text;
    // A second window loads anew, so 64 Hz here cannot come from the first window's controls. The
    // datalogging rate, which was not touched, must still be 512 Hz.
    CConfigContainer again(node.get());
    ASSERT_TRUE(again.Initialize());
    EXPECT_EQ("64 Hz", again.m_syncRate->currentText());
    EXPECT_EQ("512 Hz", again.m_datalogRate->currentText());
}

// The analog base station's configuration dialogs against the simulated analog base station: what loading shows,
// that a save writes only the words the user changed (each read back) and then restarts the base station, that a
// cancelled dialog leaves nothing to write, and the end-of-stream word.
#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <gtest/gtest.h>

#include <set>

#include "AnalogFixture.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "config/AnalogConfigContainer.h"
#include "ui/CEditNumericFloat.h"

using namespace halvane::test;
using halvane::sim::Bytes;
namespace analog = halvane::analog;

namespace
{
// Drives the configuration dialogs against a simulated base station whose memory starts with the
// words SetUp fills in. A test opens a dialog, which loads the words into its pages, edits the
// widgets as a user would, and applies. The outcome is then judged from the words now in the
// simulator, the bytes in its transcript and the windows recorded by progress. The transcript
// keeps growing, so it is cleared before a step whose traffic is to be checked alone. Dialogs
// opened in turn within one test share base and the simulator, so saved words carry over.
class AnalogConfig : public AnalogFixture
{
  protected:
    void SetUp() override
    {
        AnalogFixture::SetUp();
        auto d = analogDescription();
        // Words 100 and 104 are the addresses of buttons 1 and 3, and 128 is the paired node. Word
        // 102, button 2, is left out on purpose: LoadingShowsTheMap expects it to read as an
        // erased 65535.
        d.words[100] = 2;
        d.words[104] = 7;
        d.words[128] = 2;
        // A temperature is a float spread over two words, the maximum at 146 and 148. The minimum
        // at 142 and 144 is not set here, so it loads as NaN.
        auto [maxFirst, maxSecond] = halvane::sim::analogFloatWords(80.5f);
        d.words[146] = maxFirst;
        d.words[148] = maxSecond;
        // Zero means the output is enabled; the switch reads off for the value 1 alone.
        d.words[126] = 0;
        startSim(d);
        base = makeAnalogBase();
        // The helpers below recognise the legacy commands by their length and first letter, so the
        // protocol is fixed here before a dialog uses the base station.
        base->m_eepromProtocol = BASESTATION_EEPROM_PROTOCOL_LEGACY;
    }
    void TearDown() override
    {
        // Released before the parent's teardown, the reverse of the order in SetUp.
        base.reset();
        AnalogFixture::TearDown();
    }
    // The addresses of the legacy writes the base station received, in order.
    std::vector<int> writtenAddresses()
    {
        std::vector<int> out;
        // A legacy write is four bytes: 'w', the address, then the value. Other traffic, such as
        // pings and reads, is skipped. Repeated writes to one address would show up twice, so
        // comparing the whole list also catches a word written more than once.
        for (const Bytes& b : WritesToBase(*sim))
            if (b.size() == 4 && b[0] == 'w')
                out.push_back(b[1]);
        return out;
    }
    std::unique_ptr<analog::CConfigContainer> openDialog()
    {
        // The load runs with an EXPECT, so a failed load is reported but the dialog is still
        // returned. Its traffic is then dropped from the transcript, which leaves the caller with
        // just what follows the load. Tests that look at the load itself, or expect it to fail,
        // build the dialog directly.
        auto dialog = std::make_unique<analog::CConfigContainer>(base.get());
        EXPECT_TRUE(dialog->Initialize()) << "the load";
        sim->clearTranscript();
        return dialog;
    }
    static void leave(QWidget* field)
    {
        // sendEvent delivers the event before it returns and does not take ownership, so the event
        // can live on the stack. The field needs neither a visible window nor the real keyboard
        // focus.
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(field, &out);
    }

    ScopedScriptedProgress progress;
    std::unique_ptr<CBasestation> base;
};
} // namespace

TEST_F(AnalogConfig, LoadingShowsTheMap)
{
    auto dialog = openDialog();
    EXPECT_EQ(dialog->m_buttons->m_button[0]->value(), 2);
    EXPECT_EQ(dialog->m_buttons->m_button[1]->value(), 65535) << "an erased word";
    EXPECT_EQ(dialog->m_buttons->m_button[2]->value(), 7);
    EXPECT_EQ(dialog->m_quorin->m_pairing->text(), "2");
    EXPECT_FLOAT_EQ(static_cast<float>(dialog->m_quorin->m_tempMax->GetValue()), 80.5f);
    // With all 32 bits set, the exponent is all ones and the fraction is not zero, which is a NaN
    // in IEEE 754. An erased temperature is therefore shown as text and not as a number.
    EXPECT_EQ(dialog->m_quorin->m_tempMin->text(), "NaN") << "0xFFFF 0xFFFF";
    EXPECT_TRUE(dialog->m_quorin->m_outputEnabled->isChecked());
    EXPECT_EQ(dialog->m_info->m_firmware->text(), "1.10");
    EXPECT_EQ(dialog->m_info->m_txPower->text(), "0 dBm");
    EXPECT_EQ(dialog->m_info->m_serial->text(), "2203-1234");
    // The channel is shown with its frequency: in the 2.4 GHz band of IEEE 802.15.4, channel 15 is
    // 2405 + 5 * (15 - 11) = 2425 MHz.
    EXPECT_EQ(dialog->m_info->m_frequency->text(), "15 (2.425 Ghz)");
    EXPECT_EQ(dialog->m_info->m_radioType->text(), "CC2420 2.4 GHz Band");
    EXPECT_EQ(dialog->m_info->m_com->text(), QString::number(sim->comNumber()));
    EXPECT_EQ(dialog->m_tabs->tabText(0), "Buttons");
    EXPECT_EQ(dialog->m_tabs->tabText(1), "Information");
    EXPECT_EQ(dialog->m_tabs->tabText(2), "Quorin Options");
    // Setting a widget's value from code emits the same Qt change signals as a user's edit, and
    // the other tests rely on that to make their edits. Filling the pages must leave no marks
    // behind, or a plain OK would write the map back.
    EXPECT_FALSE(dialog->Logic().AnyChanged()) << "filling the pages marks nothing";
    EXPECT_TRUE(writtenAddresses().empty());
}

TEST_F(AnalogConfig, TheOutputSwitchReadsOffOnlyForOne)
{
    // 0xFFFF is an erased word and 2 is neither of the two usual values; both must count as
    // enabled, like 0.
    for (std::uint16_t word : {0, 2, 0xFFFF, 1})
    {
        // The word has to be set before the dialog opens, because the load is what reads it.
        sim->setEepromWord(126, word);
        auto dialog = openDialog();
        EXPECT_EQ(dialog->m_quorin->m_outputEnabled->isChecked(), word != 1) << word;
    }
}

TEST_F(AnalogConfig, EachEditWritesOnlyItsWordsThenThePowerCycle)
{
    // One edit to one field. The cases run in order on the same simulator, so each starts from the
    // words the earlier ones saved; they stay independent because no two of them edit the same
    // field.
    struct Case
    {
        const char* what;
        std::function<void(analog::CConfigContainer&)> edit;
        // A temperature lists two addresses, since both halves of the float are written even when
        // one field changed.
        std::vector<int> written; // then 250
        std::function<void()> check;
    } cases[] = {
        {"output port off",
         [](auto& d) { d.m_quorin->m_outputEnabled->click(); },
         {126},
         [&] { EXPECT_EQ(sim->eepromWord(126), 1); }},
        {"paired node",
         [](auto& d) { d.m_quorin->m_pairing->setText("300"); },
         {128},
         [&] { EXPECT_EQ(sim->eepromWord(128), 300); }},
        {"minimum temperature",
         [](auto& d) { d.m_quorin->m_tempMin->setText("-20"); },
         {142, 144},
         [&]
         {
             // The maximum is checked as well, to show that saving one temperature leaves the
             // other's words alone.
             EXPECT_EQ(halvane::sim::analogFloatFromWords(sim->eepromWord(142), sim->eepromWord(144)), -20.0f);
             EXPECT_EQ(halvane::sim::analogFloatFromWords(sim->eepromWord(146), sim->eepromWord(148)), 80.5f);
         }},
        {"button 2",
         [](auto& d) { d.m_buttons->m_button[1]->setValue(9); },
         {102},
         [&] { EXPECT_EQ(sim->eepromWord(102), 9); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto dialog = openDialog();
        // The counter runs on over all the cases, so the check is on the difference and not on the
        // total.
        const auto cyclesBefore = sim->counters().powerCycles;
        c.edit(*dialog);
        // Without this the message of an earlier case could satisfy the check below.
        LogCollector::instance().clear();
        EXPECT_EQ(dialog->OnApply(), analog::SaveOutcome::Saved);
        EXPECT_TRUE(LogCollector::instance().contains("Base station configuration saved to Base Station Com " +
                                                      std::to_string(base->m_comPort)))
            << LogCollector::instance().text();
        std::vector<int> expected = c.written;
        // Word 250 is the write that restarts the base station. It must come last, after the
        // changed words are stored.
        expected.push_back(250);
        EXPECT_EQ(writtenAddresses(), expected);
        EXPECT_EQ(sim->counters().powerCycles, cyclesBefore + 1);
        c.check();
        // A second Apply has nothing left to write.
        sim->clearTranscript();
        // A successful save clears the marks. The check after it covers all traffic, not just 'w'
        // commands, so the second Apply may not even ping.
        EXPECT_EQ(dialog->OnApply(), analog::SaveOutcome::NothingChanged);
        EXPECT_TRUE(WritesToBase(*sim).empty());
    }
}

TEST_F(AnalogConfig, ACancelledDialogLeavesNothingForTheNextOne)
{
    {
        // The inner scope destroys the first dialog before the next one opens, so an edit could
        // survive only in something the two share.
        auto dialog = openDialog();
        dialog->m_quorin->m_outputEnabled->click();
        dialog->m_buttons->m_button[0]->setValue(40);
        dialog->reject();
    }
    auto next = openDialog();
    EXPECT_FALSE(next->Logic().AnyChanged());
    next->accept();
    // The transcript was cleared when the second dialog opened, so this speaks for the second
    // dialog alone. The two word checks below cover the first: 126 and 100 still hold the values
    // from SetUp.
    EXPECT_TRUE(writtenAddresses().empty()) << "OK without an edit writes nothing";
    EXPECT_EQ(sim->eepromWord(126), 0);
    EXPECT_EQ(sim->eepromWord(100), 2);
}

TEST_F(AnalogConfig, OnlyTheLabelChangedTouchesNoPort)
{
    auto dialog = openDialog();
    dialog->m_info->m_label->setText("North pier");
    // The label lives in the CBasestation object and not in the base station's memory. Apply
    // stores it there and still reports NothingChanged, because that outcome is about words to
    // write.
    EXPECT_EQ(dialog->OnApply(), analog::SaveOutcome::NothingChanged);
    EXPECT_EQ(base->GetLabel(), "North pier");
    EXPECT_TRUE(WritesToBase(*sim).empty());
}

TEST_F(AnalogConfig, LeavingButtonOneOrThreeMarksItAndClampsTheEntry)
{
    auto dialog = openDialog();
    leave(dialog->m_buttons->m_button[1]);
    EXPECT_FALSE(dialog->Logic().AnyChanged()) << "Button 2 is not marked by leaving it";
    // Leaving button 1 marks it although its value is still the loaded 2, so the save below writes
    // word 100 again with the same value.
    leave(dialog->m_buttons->m_button[0]);
    EXPECT_TRUE(dialog->Logic().Changed(analog::FIELD_BUTTON_1));
    // The entry is limited to 1..65535 when the field is left: 70000 becomes 65535, and 0 becomes
    // 1.
    dialog->m_buttons->m_button[2]->setValue(70000);
    leave(dialog->m_buttons->m_button[2]);
    EXPECT_EQ(dialog->m_buttons->m_button[2]->value(), 65535);
    dialog->m_buttons->m_button[2]->setValue(0);
    leave(dialog->m_buttons->m_button[2]);
    EXPECT_EQ(dialog->m_buttons->m_button[2]->value(), 1);
    EXPECT_EQ(dialog->OnApply(), analog::SaveOutcome::Saved);
    // Word 102 is missing since button 2 was left without an edit.
    EXPECT_EQ(writtenAddresses(), (std::vector<int>{100, 104, 250}));
    EXPECT_EQ(sim->eepromWord(104), 1);

    // Empty text and text that is no number end at the lower limit, but a negative number ends at
    // the upper one. Both limits belong to the range, as 65535 shows.
    const std::pair<const char*, int> clamps[] = {{"0", 1},      {"abc", 1}, {"", 1},         {"70000", 65535},
                                                  {"-5", 65535}, {"42", 42}, {"65535", 65535}};
    for (const auto& [text, value] : clamps)
        EXPECT_EQ(analog::AnalogConfiguration::ClampButtonAddress(text), value) << text;
}

TEST_F(AnalogConfig, ABaseStationThatDoesNotAnswerClosesTheDialogWithItsError)
{
    ScriptedPrompt prompts;
    prompts.expect("", halvane::PromptAnswer::Ok);
    // The fault drops the ping's reply for good, so retrying cannot get the load past the link
    // test.
    sim->faults().dropNextReply(halvane::sim::Match::ping(), halvane::sim::Faults::kAlways);
    analog::CConfigContainer dialog(base.get());
    EXPECT_FALSE(dialog.Initialize());
    // Stops the test here if no box was shown, since the next line indexes the first one.
    ASSERT_EQ(prompts.asked().size(), 1u);
    EXPECT_EQ(prompts.asked()[0].title, "Error");
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the port is closed again";
}

// The load's window and its steps, in their order, each reading its words: the window says which step it is on.
TEST_F(AnalogConfig, LoadingReadsTheMapInItsOrderUnderItsWindow)
{
    // The load's own traffic is the subject, so the transcript is cleared before it and
    // openDialog, which clears it afterwards, is not used.
    sim->clearTranscript();
    analog::CConfigContainer dialog(base.get());
    ASSERT_TRUE(dialog.Initialize());
    std::vector<int> read;
    // A legacy read is two bytes, 'r' and the address.
    for (const Bytes& b : WritesToBase(*sim))
        if (b.size() == 2 && b[0] == 'r')
            read.push_back(b[1]);
    // Fifteen reads serve the twelve steps from "Loading B1 button" on, because the serial number,
    // the maximum and the minimum take two words each. The maximum is read before the minimum
    // although its addresses are higher.
    EXPECT_EQ(read, (std::vector<int>{100, 102, 104, 108, 118, 120, 90, 112, 114, 128, 146, 148, 142, 144, 126}));
    ASSERT_FALSE(progress.windows().empty());
    const ProgressRecord& w = *progress.windows().back();
    EXPECT_EQ(w.options.title, "Loading base station information");
    EXPECT_EQ(w.lower, 0);
    EXPECT_EQ(w.upper, 30);
    EXPECT_TRUE(w.modal);
    const std::vector<std::string> steps = {"Loading...",
                                            "Opening connection",
                                            "Testing link",
                                            "Loading B1 button",
                                            "Loading B2 button",
                                            "Loading B3 button",
                                            "Loading firmware version",
                                            "Loading radio type",
                                            "Loading microcontroller type",
                                            "Loading master frequency",
                                            "Loading serial number",
                                            "Loading Node Pairing",
                                            "Loading Max Output Temperature",
                                            "Loading Min Output Temperature",
                                            "Loading Analog Output Enabled"};
    EXPECT_EQ(w.texts, steps);
}

// A word that cannot be read is tried 21 times, then the user is asked whether to go on: Yes tries 21 more, No
// ends the load with the port closed.
TEST_F(AnalogConfig, AWordThatCannotBeReadAsksAfterTwentyOneTries)
{
    ScriptedPrompt prompts;
    // The answers are used up in this order: Yes starts the second round of tries, No ends the
    // load.
    prompts.expect("\nWould you like to continue trying?", halvane::PromptAnswer::Yes);
    prompts.expect("\nWould you like to continue trying?", halvane::PromptAnswer::No);
    sim->faults().dropNextReply(halvane::sim::Match::read(102), halvane::sim::Faults::kAlways);
    // A short timeout, since the test has to sit through 42 reads that get no reply.
    base->m_comm.SetReadTimeout(20);
    sim->clearTranscript();
    analog::CConfigContainer dialog(base.get());
    EXPECT_FALSE(dialog.Initialize());
    EXPECT_EQ(prompts.pending(), 0u);
    ASSERT_EQ(prompts.asked().size(), 2u);
    EXPECT_EQ(prompts.asked()[0].title, "Error");
    EXPECT_EQ(prompts.asked()[0].icon, halvane::PromptIcon::Error);
    EXPECT_EQ(prompts.asked()[0].buttons, halvane::PromptButtons::YesNo);
    int reads = 0;
    for (const Bytes& b : WritesToBase(*sim))
        if (b.size() == 2 && b[0] == 'r' && b[1] == 102)
            ++reads;
    // Two rounds of 21 tries. The filter on 102 leaves out word 100, which is read successfully
    // before it.
    EXPECT_EQ(reads, 42);
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
}

// A close that fails is tried once more, and the load has failed even when that second close goes through.
TEST_F(AnalogConfig, LoadWhoseCloseFailsHasFailed)
{
    // Makes the first close fail and lets the second through, so two closes in all mean exactly
    // one retry.
    FailingCloses failing(base.get(), 1);
    analog::CConfigContainer dialog(base.get());
    EXPECT_FALSE(dialog.Initialize());
    EXPECT_EQ(failing.closes(), 2);
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the second close went through";
}

// A save of every field: the words in their order, each under its text in the window, then the power cycle. A base
// station that does not answer at the save ends it with nothing written, no box, and every field still marked.
TEST_F(AnalogConfig, ASaveWritesTheMarkedFieldsInTheirOrderUnderItsWindow)
{
    auto dialog = openDialog();
    // The new values all differ from the loaded ones, which marks all seven fields.
    dialog->m_buttons->m_button[0]->setValue(11);
    dialog->m_buttons->m_button[1]->setValue(12);
    dialog->m_buttons->m_button[2]->setValue(13);
    dialog->m_quorin->m_pairing->setText("300");
    dialog->m_quorin->m_tempMax->setText("90");
    dialog->m_quorin->m_tempMin->setText("-10");
    dialog->m_quorin->m_outputEnabled->click();
    // The load has already recorded its window, so the count taken here is the index of the window
    // the save will open.
    const std::size_t mark = progress.windows().size();
    EXPECT_EQ(dialog->OnApply(), analog::SaveOutcome::Saved);
    // The order is that of the fields and not of the edits or the addresses: the maximum's words
    // 146 and 148 come before the minimum's 142 and 144, as in the load.
    EXPECT_EQ(writtenAddresses(), (std::vector<int>{100, 102, 104, 128, 146, 148, 142, 144, 126, 250}));
    EXPECT_EQ(sim->eepromWord(128), 300);
    EXPECT_EQ(halvane::sim::analogFloatFromWords(sim->eepromWord(146), sim->eepromWord(148)), 90.0f);
    EXPECT_EQ(halvane::sim::analogFloatFromWords(sim->eepromWord(142), sim->eepromWord(144)), -10.0f);
    EXPECT_EQ(sim->eepromWord(126), 1);
    ASSERT_EQ(progress.windows().size(), mark + 1);
    const ProgressRecord& w = *progress.windows()[mark];
    EXPECT_EQ(w.options.title, "Loading base station information");
    EXPECT_EQ(w.upper, 30);
    // The write to 250 adds no text of its own; the last one shown is that of the output word.
    EXPECT_EQ(w.texts, (std::vector<std::string>{"Loading...", "Opening connection", "Testing link",
                                                 "Setting B1 address", "Setting B2 address", "Setting B3 address",
                                                 "Setting Node Pairing", "Setting Max Output Temperature",
                                                 "Setting Min Output Temperature", "Setting Analog Output"}));
    EXPECT_TRUE(w.destroyed);

    ScriptedPrompt prompts;
    // The save above cleared the marks, so just these two fields are marked when the next one
    // fails. They must stay marked, or a later Apply would lose the edits.
    dialog->m_buttons->m_button[0]->setValue(21);
    dialog->m_quorin->m_pairing->setText("301");
    sim->faults().dropNextReply(halvane::sim::Match::ping(), halvane::sim::Faults::kAlways);
    sim->clearTranscript();
    EXPECT_EQ(dialog->OnApply(), analog::SaveOutcome::Failed);
    EXPECT_TRUE(writtenAddresses().empty());
    EXPECT_TRUE(prompts.asked().empty()) << "a save that cannot reach the base station ends silently";
    EXPECT_TRUE(dialog->Logic().Changed(analog::FIELD_BUTTON_1));
    EXPECT_TRUE(dialog->Logic().Changed(analog::FIELD_PAIRED_NODE));
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
}

// After a save a close that fails is tried once more and the save stands: the words are written and nothing is left
// to write. The end-of-stream dialog, whose OK needs the port closed, stays open instead.
TEST_F(AnalogConfig, ASaveWhoseCloseFailsClosesOnceMore)
{
    {
        auto dialog = openDialog();
        dialog->m_buttons->m_button[1]->setValue(9);
        // Installed after the load, so that the load's own close is not the one that fails.
        FailingCloses failing(base.get(), 1);
        dialog->OnApply();
        EXPECT_EQ(failing.closes(), 2);
        EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the second close went through";
        EXPECT_EQ(sim->eepromWord(102), 9);
        EXPECT_EQ(writtenAddresses(), (std::vector<int>{102, 250}));
        sim->clearTranscript();
        // The marks are gone in spite of the failed close, because the words had already been
        // written.
        EXPECT_EQ(dialog->OnApply(), analog::SaveOutcome::NothingChanged);
        EXPECT_TRUE(WritesToBase(*sim).empty());
    }
    analog::CConfigEndOfStream endOfStream(base.get());
    endOfStream.Initialize();
    endOfStream.m_cancelButton->setChecked(true);
    // Again created after Initialize, so the failure falls on the close made by accept.
    FailingCloses failing(base.get(), 1);
    endOfStream.accept();
    // A QDialog's result stays 0, which is Rejected, until the dialog is finished, so this shows
    // that accept did not go through.
    EXPECT_NE(endOfStream.result(), QDialog::Accepted) << "a close that failed keeps the dialog open";
    EXPECT_GE(failing.closes(), 1);
}

TEST_F(AnalogConfig, EndOfStreamTakesTheLowFourBits)
{
    // The low four bits of 0xF5 are 0101, so two of the four boxes are set. The upper F belongs to
    // no box.
    sim->setEepromWord(106, 0x00F5);
    analog::CConfigEndOfStream dialog(base.get());
    dialog.Initialize();
    EXPECT_TRUE(dialog.m_endOfStream->isChecked());
    EXPECT_FALSE(dialog.m_cancelButton->isChecked());
    EXPECT_TRUE(dialog.m_pcCom->isChecked());
    EXPECT_FALSE(dialog.m_dropout->isChecked());
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The word is rebuilt from the boxes alone: 0x00F5 goes back as 0x0005, and the upper bits are
    // not kept.
    EXPECT_EQ(sim->eepromWord(106), 0x0005);

    // A base station that does not answer leaves the boxes clear and the dialog open.
    sim->faults().dropNextReply(halvane::sim::Match::ping(), halvane::sim::Faults::kAlways);
    analog::CConfigEndOfStream silent(base.get());
    silent.Initialize();
    // The memory still holds 5, so zero here shows that the boxes are not filled from a word that
    // was never read.
    EXPECT_EQ(silent.Bits(), 0);
    silent.m_pcCom->setChecked(true);
    silent.accept();
    EXPECT_NE(silent.result(), QDialog::Accepted);
    EXPECT_EQ(sim->eepromWord(106), 0x0005);
}

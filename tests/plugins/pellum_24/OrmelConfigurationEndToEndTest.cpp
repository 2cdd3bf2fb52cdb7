// The energy-meter node's configuration against a simulated Cobrin node and the Modbus meter behind it: one
// phase's current-transformer change is one Modbus write of all three phases, a channel's new type writes its
// register number, nothing changed sends nothing, and a failed save keeps its changes for the retry; angles are the
// thousandths typed, and a channel switched on has a register.
#include "ModelConfigFixture.h"
#include "PausesInView.h"
#include "ScriptedPrompt.h"
#include "config/models/OrmelConfigContainer.h"
#include "tables/OptionTables.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QTabWidget>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QSpinBox>
#include <algorithm>
#include <functional>
#include <map>
#include <set>

using namespace pellumtest;
using namespace pellum::config;
using halvane::PromptAnswer;
using sim::SimWrite;

namespace
{
class OrmelEndToEnd : public ModelConfigFixture
{
  protected:
    // Gives the node mask 0x0003, so channels 1 and 2 are on, with channel 1's register in word
    // 400. Called again inside a test, it sets a fresh starting state for the next case.
    void startMeter(std::uint16_t channelOneRegister = 1001)
    {
        startModel(4, 0x0710, {{12, 0x0003}, {72, 113}, {18, 0}, {400, channelOneRegister}});
        // Registers 1604 to 1619 in order: three current ratings, one unused here, averaging at
        // 1608, gains at 1612 to 1614 in hundredths of a percent (10000 is 100 %), angles at 1615
        // to 1617 in thousandths of a degree (0xFE0C is -500), and the phase offset at 1619.
        const std::uint16_t meter[16] = {100, 200, 300, 0, 1, 0, 0, 0, 10000, 10000, 10000, 500, 0xFE0C, 0, 0, 120};
        for (int i = 0; i < 16; ++i)
            simNode->setModbusRegister(1, static_cast<std::uint16_t>(1604 + i), meter[i]);
        reopen();
    }

    // Returns the writes in the order they were sent, including those from earlier in the test. A
    // test that needs just the latest ones notes the size beforehand and skips that many.
    std::vector<sim::ModbusRequest> meterWrites() const
    {
        std::vector<sim::ModbusRequest> writes;
        for (const auto& r : simNode->modbusRequests())
            if (r.write)
                writes.push_back(r);
        return writes;
    }
};
} // namespace

TEST_F(OrmelEndToEnd, WhatTheLoadShows)
{
    // Register 9999 belongs to no category, so channel 1 must load as enabled but without a type.
    startMeter(9999);
    OrmelConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    const OrmelForm& f = config.Form();
    EXPECT_TRUE(f.channels[0].enabled);
    EXPECT_FALSE(f.channels[2].enabled);
    EXPECT_EQ(-1, f.channels[0].category) << "a register in no table";
    EXPECT_EQ((std::array<int, 3>{100, 200, 300}), f.ct);
    EXPECT_EQ(100, f.gain[0]);
    EXPECT_EQ(500, f.angle[0]);
    EXPECT_EQ(-500, f.angle[1]);
    // The form keeps the row's index in the option table, not the meter's code, so the text and
    // value are looked up through it.
    EXPECT_EQ("5 seconds (Fast [Default])", AVERAGING_OPTIONS[static_cast<std::size_t>(f.averaging)].text);
    EXPECT_EQ(120, PHASE_ANGLE_OPTIONS[static_cast<std::size_t>(f.phaseOffset)].value);
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
    // Counted after the load, so that an unchanged save is shown to send no frame at all, not even
    // one to test the connection.
    const auto frames = simNode->counters().frames;
    EXPECT_EQ(0, config.Save(nullptr)) << "Apply without a change";
    EXPECT_EQ(frames, simNode->counters().frames);
}

TEST_F(OrmelEndToEnd, OnePhasesCurrentTransformerIsOneWriteOfAllThree)
{
    startMeter();
    OrmelConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    const auto cycles = powerCycles();
    dialog.m_ct[1]->setValue(250);
    {
        // Set up before the save, since it has to observe the progress window while OnApply runs.
        // msShowing also hands back the bar's position during that pause.
        PausesInView shown(m_progress);
        EXPECT_EQ(0, dialog.OnApply());
        int at = -1;
        EXPECT_EQ(250, shown.msShowing("Configuration Saved!", &at)) << "the completion stays up";
        EXPECT_EQ(m_progress.windows().back()->upper, at);
    }
    const auto writes = meterWrites();
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(1604, writes[0].reg);
    // The untouched phases go out with the values loaded, 100 and 300, because the three ratings
    // share one request starting at 1604.
    EXPECT_EQ((std::vector<std::uint16_t>{100, 250, 300}), writes[0].registers);
    EXPECT_TRUE(settingWrites().empty()) << "no node word changed";
    // The power is cycled even though the save changed the meter alone.
    EXPECT_EQ(cycles + 1, powerCycles());

    // A new dialog loads from the simulated meter again, so the 250 below is not left over from
    // the first dialog's form.
    reopen();
    OrmelConfigContainer again(node.get());
    ASSERT_TRUE(again.Initialize());
    EXPECT_EQ(250, again.m_ct[1]->value());
}

// Typed into a phase's field, a value beyond its range stands until the field is left, which brings it into the
// range; the fields take four (current) and three (gain) characters, and each has its unit beside it.
TEST_F(OrmelEndToEnd, ATypedPhaseValueComesIntoRangeWhenTheFieldIsLeft)
{
    startMeter();
    OrmelConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    struct Case
    {
        QSpinBox* field;
        const char* typed;
        // What the character limit lets through, before the range applies: "60001" loses its fifth
        // character and reads 6000, and "2500" in a three-character field reads 250.
        int shownWhileTyping;
        // The value after the range is applied: ratings stop at 6000 and gains lie within 50 to
        // 200, so 250 falls to 200 and 10 rises to 50.
        int left;
    } cases[] = {{dialog.m_ct[0], "7000", 7000, 6000},
                 {dialog.m_ct[1], "60001", 6000, 6000},
                 {dialog.m_gain[1], "2500", 250, 200},
                 {dialog.m_gain[2], "10", 10, 50}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.typed);
        c.field->selectAll();
        QTest::keyClicks(c.field, c.typed);
        EXPECT_EQ(c.shownWhileTyping, c.field->value());
        // Emitted by hand to stand for leaving the field, as the focus does not move in this loop.
        emit c.field->editingFinished();
        EXPECT_EQ(std::to_string(c.left), c.field->text().toStdString());
    }
    // The form must hold the corrected value too, since the save takes its values from there and
    // not from the text in the field.
    EXPECT_EQ(6000, dialog.Logic().Form().ct[0]);
    EXPECT_EQ(200, dialog.Logic().Form().gain[1]);
    for (const char* unit : {"amps", "%", "°"})
    {
        int labels = 0;
        // Adds one for each label whose whole text is the unit, so the three phases must give
        // exactly three.
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            labels += label->text() == QString::fromUtf8(unit);
        EXPECT_EQ(3, labels) << unit << " beside each phase";
    }
}

TEST_F(OrmelEndToEnd, ANewTypeWritesItsFirstRegisterForThatChannel)
{
    startMeter();
    OrmelConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    // Channels are numbered from 1 here but from 0 in the form: channel 2 is channels[1] below,
    // and its register is in word 400 + 2 * 1 = 402.
    config.SetCategory(2, 2);
    const std::uint16_t first = GetMeterRegisters(2).front().lowerBlockRegister;
    ASSERT_EQ(0, config.Save(nullptr));
    EXPECT_EQ((std::vector<SimWrite>{{402, first}}), settingWrites());
    EXPECT_TRUE(meterWrites().empty());

    reopen();
    OrmelConfiguration again(node.get());
    ASSERT_EQ(0, again.Load(nullptr));
    EXPECT_EQ(2, again.Form().channels[1].category);
    // The load finds category and measurement by looking the stored register up again, so the
    // first register of type 2 must come back as measurement 0.
    EXPECT_EQ(0, again.Form().channels[1].measurement);
}

TEST_F(OrmelEndToEnd, AFailedSaveKeepsTheWindowAndEveryChange)
{
    startMeter();
    OrmelConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    dialog.m_gain[2]->setValue(150);
    // The node goes silent after the load, so the dialog has good values and it is the save that
    // fails.
    simNode->setSilent(true);
    {
        halvane::test::ScriptedPrompt prompts;
        // Answering No to the retry questions lets the save give up. A Yes to a silent node would
        // just start another round.
        prompts.answerOthersWith(PromptAnswer::No);
        dialog.accept();
    }
    EXPECT_TRUE(dialog.isVisible());
    // The keys run in threes by phase: rating, gain, angle. The third phase's gain is therefore 2
    // * 3 + 1 = 7 places after phase A's rating.
    EXPECT_TRUE(dialog.Logic().Changes().Has(METER_CT_A + 7));
    EXPECT_EQ(10000, simNode->modbusRegister(1, 1614));
    simNode->setSilent(false);
    // No field is touched again: the kept change alone must carry the 150 %, which the meter
    // stores as 15000.
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(15000, simNode->modbusRegister(1, 1614));
}

TEST_F(OrmelEndToEnd, CancelAfterApplyIsTheAppliedResult)
{
    startMeter();
    for (bool applied : {false, true})
    {
        SCOPED_TRACE(applied ? "applied" : "not applied");
        OrmelConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        if (applied)
        {
            // Nothing was edited, so this apply sends nothing. It still counts as applied and
            // turns the later cancel into Accepted.
            EXPECT_EQ(0, dialog.OnApply());
        }
        dialog.reject();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(applied ? QDialog::Accepted : QDialog::Rejected, dialog.result());
    }
}

// An angle is kept as the meter keeps it, in thousandths of a degree, taken from the decimal text typed (digits
// beyond the third decimal dropped, the range -8..8 held when the field is left); a phase the user did not touch is
// written back as the meter gave it. Each pass opens the window again over what the last one wrote.
TEST_F(OrmelEndToEnd, AnglesAreWrittenInTheThousandthsTypedAndAnUntouchedOneAsItWasRead)
{
    startMeter();
    const struct
    {
        const char* name;
        std::array<const char*, 3> typed; // nullptr: left as loaded
        // Digits past the third are cut, not rounded: "7.9995" shows 7.999 and "0.0005" shows 0.
        // "-9.5" stops at -8. An untouched phase shows what the pass before wrote.
        std::array<const char*, 3> shown;
        // In thousandths, so -4.095 is -4095. The second pass expects the same number for phase B,
        // though nobody types it there.
        std::array<std::int16_t, 3> written;
    } passes[] = {
        {"typed", {"1.001", "-4.095", "-9.5"}, {"1.001", "-4.095", "-8"}, {1001, -4095, -8000}},
        {"phase B as read", {"7.9995", nullptr, "8"}, {"7.999", "-4.095", "8"}, {7999, -4095, 8000}},
        {"phases A and C as read", {nullptr, "0.0005", nullptr}, {"7.999", "0", "8"}, {7999, 0, 8000}},
    };
    for (const auto& pass : passes)
    {
        SCOPED_TRACE(pass.name);
        reopen();
        OrmelConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        dialog.activateWindow();
        // Without an active window the fields get no focus, and the Tab below would not end the
        // editing.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        // The angle fields are on the second page, and a field on a hidden page cannot take the
        // focus.
        dialog.m_tabs->setCurrentIndex(1);
        for (int p = 0; p < 3; ++p)
            if (pass.typed[p])
            {
                QLineEdit* edit = dialog.m_angle[p];
                edit->setFocus();
                edit->selectAll();
                QTest::keyClicks(edit, pass.typed[p]);
                // Leaving the field by Tab triggers the cut to three decimals and the range, as it
                // would for a user.
                QTest::keyClick(edit, Qt::Key_Tab);
            }
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(pass.shown[p], dialog.m_angle[p]->text().toStdString()) << "phase " << p;
        // The meter keeps its list of requests over the passes, so the writes of this pass are
        // those past this count.
        const std::size_t before = meterWrites().size();
        ASSERT_EQ(0, dialog.OnApply());
        const auto all = meterWrites();
        const std::vector<sim::ModbusRequest> writes(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        ASSERT_EQ(1u, writes.size());
        EXPECT_EQ(1615, writes[0].reg);
        std::vector<std::uint16_t> words;
        // The meter's registers are unsigned, so negative angles are compared in two's complement:
        // -4095 is 0xF001.
        for (std::int16_t w : pass.written)
            words.push_back(static_cast<std::uint16_t>(w));
        EXPECT_EQ(words, writes[0].registers);
    }
}

// Every angle the meter can hold survives being shown and its text being taken again, and so does the text a user
// types for it with three decimals.
TEST_F(OrmelEndToEnd, EveryAngleOfTheRangeSurvivesItsText)
{
    startMeter();
    OrmelConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    QLineEdit* edit = dialog.m_angle[0];
    std::vector<int> lost;
    // Walks all 16001 values. Turning decimal text into a double and cutting it to an integer can
    // lose a thousandth for some of them, which a few samples might miss.
    for (int thousandths = -8000; thousandths <= 8000; ++thousandths)
    {
        edit->setText(QString::asprintf("%.3f", thousandths / 1000.0));
        emit edit->editingFinished();
        const int typed = dialog.Logic().Form().angle[0];
        // The first signal may have rewritten the text, so this one takes the field's own output
        // as input. A value must survive both steps to stay off the list.
        emit edit->editingFinished(); // the text shown, taken again
        if (typed != thousandths || dialog.Logic().Form().angle[0] != thousandths)
            lost.push_back(thousandths);
    }
    // The message is built just when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(lost.empty()) << lost.size() << " lost, the first " << lost.front();
}

// A channel switched on shows a type and a measurement, the first of the first type, and the save writes that
// register with the mask, so the node never reports a channel with no register.
TEST_F(OrmelEndToEnd, AChannelSwitchedOnHasATypeAndAMeasurementAndTheSaveWritesThem)
{
    startMeter();
    OrmelConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    ASSERT_FALSE(dialog.m_enabled[2]->isChecked());
    EXPECT_EQ(-1, dialog.m_types[2]->currentIndex()) << "register 0 is in no table";
    // click() raises the signals of a user's click, which setChecked() would not do in full.
    dialog.m_enabled[2]->click();
    ASSERT_TRUE(dialog.m_enabled[2]->isChecked());
    const SMeterRegister first = GetMeterRegisters(0).front();
    EXPECT_EQ(QString::fromStdString(METER_CATEGORIES[0].name), dialog.m_types[2]->currentText());
    EXPECT_EQ(QString::fromStdString(first.name), dialog.m_measurements[2]->currentText());
    EXPECT_TRUE(dialog.m_types[2]->isEnabled());
    ASSERT_EQ(0, dialog.OnApply());
    // Bit 2 joins the loaded mask: 0x0003 | 0x0004 is 0x0007. The register of channel 3 goes to
    // word 400 + 2 * 2 = 404.
    EXPECT_EQ(std::optional<std::uint16_t>(0x0007), written(12));
    EXPECT_EQ(std::optional<std::uint16_t>(first.lowerBlockRegister), written(404));

    reopen();
    OrmelConfigContainer again(node.get());
    ASSERT_TRUE(again.Initialize());
    EXPECT_TRUE(again.m_enabled[2]->isChecked());
    EXPECT_EQ(QString::fromStdString(first.name), again.m_measurements[2]->currentText());
}

// A channel switched off keeps its register: only the mask is written, and the row's boxes are disabled.
TEST_F(OrmelEndToEnd, AChannelSwitchedOffWritesOnlyTheMask)
{
    startMeter();
    OrmelConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    ASSERT_TRUE(dialog.m_enabled[0]->isChecked());
    dialog.m_enabled[0]->click();
    EXPECT_FALSE(dialog.m_types[0]->isEnabled());
    EXPECT_FALSE(dialog.m_measurements[0]->isEnabled());
    // The type and measurement must not count as changed, or the save would write word 400 as
    // well.
    EXPECT_EQ((std::set<int>{METER_CHANNEL_MASK}), dialog.Logic().Changes().Keys());
    ASSERT_EQ(0, dialog.OnApply());
    // Clearing bit 0 of 0x0003 leaves 0x0002, with channel 2 still on.
    EXPECT_EQ((std::vector<SimWrite>{{12, 0x0002}}), settingWrites());
}

// "Zero Energy" and "Zero Demand" ask first and act at once: No sends nothing, Yes writes the meter's own command
// register and says how it went, and a meter that does not answer is reported as a failure. Neither is a setting
// that Apply writes.
TEST_F(OrmelEndToEnd, ZeroingAsksFirstActsAtOnceAndSaysHowItWent)
{
    const struct
    {
        const char* button;
        std::uint16_t reg, value;
        // question and questionTitle belong to the first box; success or failure, with its title,
        // to the last one.
        const char *question, *questionTitle, *success, *successTitle, *failure, *failureTitle;
    } buttons[] = {
        {"energy", 1620, 1,
         "This will zero all resettable energy registers on the device.\nAre you sure you wish to continue?",
         "Zero Energy, Continue?", "Successfully zeroed all resettable energy registers", "Zero Energy Success",
         "Failed to zero the energy registers!", "Zero Energy Failed"},
        {"demand", 1621, 3, "This will zero all demand registers on the device.\nAre you sure you wish to continue?",
         "Zero Demand, Continue?", "Successfully zeroed all demand registers", "Zero Demand Success",
         "Failed to zero the demand registers!", "Zero Demand Failed"},
    };
    enum Outcome
    {
        Declined,
        Zeroed,
        Unanswered
    };
    for (const auto& b : buttons)
        for (Outcome outcome : {Declined, Zeroed, Unanswered})
        {
            SCOPED_TRACE(std::string(b.button) + " outcome " + std::to_string(outcome));
            startMeter();
            // Starting from 0 makes the outcome visible in the register itself: 0 after a refusal
            // or silence, the command value after success.
            simNode->setModbusRegister(1, b.reg, 0);
            OrmelConfigContainer dialog(node.get());
            ASSERT_TRUE(dialog.Initialize());
            dialog.show();
            dialog.m_tabs->setCurrentIndex(1);
            QPushButton* button = std::string(b.button) == "energy" ? dialog.m_zeroEnergy : dialog.m_zeroDemand;
            ASSERT_TRUE(button->isVisible());
            const std::size_t before = meterWrites().size();
            // Set after the dialog has loaded, so that the command goes unanswered and not the
            // load.
            simNode->setSilent(outcome == Unanswered);
            halvane::test::ScriptedPrompt prompts;
            prompts.expect(b.question, outcome == Declined ? PromptAnswer::No : PromptAnswer::Yes);
            // Covers the boxes other than the first question: the closing message and, from a
            // silent node, any retry question, where No ends the attempt.
            prompts.answerOthersWith(PromptAnswer::No);
            QTest::mouseClick(button, Qt::LeftButton);
            simNode->setSilent(false);
            ASSERT_FALSE(prompts.asked().empty());
            EXPECT_EQ(b.question, prompts.asked().front().text);
            EXPECT_EQ(b.questionTitle, prompts.asked().front().title);
            EXPECT_EQ(halvane::PromptButtons::YesNo, prompts.asked().front().buttons);
            const auto all = meterWrites();
            const std::vector<sim::ModbusRequest> writes(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
            if (outcome == Declined)
            {
                // A refusal must end the matter: no second box, not even a message that nothing
                // was done.
                EXPECT_EQ(1u, prompts.asked().size());
                EXPECT_TRUE(writes.empty());
                EXPECT_EQ(std::optional<std::uint16_t>(0), simNode->modbusRegister(1, b.reg));
                continue;
            }
            // The last box is taken because retry questions may stand between the first question
            // and the result.
            const halvane::PromptRequest& told = prompts.asked().back();
            if (outcome == Zeroed)
            {
                ASSERT_EQ(1u, writes.size());
                EXPECT_EQ(b.reg, writes[0].reg);
                EXPECT_EQ((std::vector<std::uint16_t>{b.value}), writes[0].registers);
                EXPECT_EQ(std::optional<std::uint16_t>(b.value), simNode->modbusRegister(1, b.reg));
                EXPECT_EQ(b.success, told.text);
                EXPECT_EQ(b.successTitle, told.title);
                EXPECT_EQ(halvane::PromptIcon::Information, told.icon);
            }
            else
            {
                EXPECT_EQ(std::optional<std::uint16_t>(0), simNode->modbusRegister(1, b.reg));
                EXPECT_EQ(b.failure, told.text);
                EXPECT_EQ(b.failureTitle, told.title);
                EXPECT_EQ(halvane::PromptIcon::Error, told.icon);
            }
            EXPECT_EQ(nullptr, base->m_comm.m_handle) << "the link is closed afterwards";
            EXPECT_TRUE(dialog.Logic().Changes().Empty()) << "not a setting for Apply";
        }
}

// Each of the four lists is written where the node or the meter keeps it, only when it was changed.
namespace
{
// Finds the code for a text as the dialog shows it. Some tables name the number code and others
// value, and the branch that does not fit is dropped at compile time. A text in no row gives -1,
// which the callers check for.
template <class Table> int codeOf(const Table& table, const std::string& text)
{
    for (const auto& row : table)
        if (row.text == text)
        {
            if constexpr (requires { row.code; })
                return row.code;
            else
                return row.value;
        }
    return -1;
}
} // namespace

TEST_F(OrmelEndToEnd, EachOptionListIsWrittenWhereItIsKept)
{
    const struct
    {
        const char* list;
        // A pointer to member, because the dialog it applies to is created anew inside the loop.
        QComboBox* OrmelConfigContainer::*box;
        bool meter; // a Modbus register, else a node word
        std::uint16_t where;
        // Going from the shown text to the code ties the written number to what the user reads,
        // not to the row's position in the box.
        std::function<int(const std::string&)> code; // of the text shown
    } cases[] = {
        {"sample rate", &OrmelConfigContainer::m_rate, false, 72,
         [](const std::string& t) { return codeOf(SAMPLE_RATES_2HZ, t); }},
        {"averaging", &OrmelConfigContainer::m_averaging, true, 1608,
         [](const std::string& t) { return codeOf(AVERAGING_OPTIONS, t); }},
        {"phase offset", &OrmelConfigContainer::m_phaseOffset, true, 1619,
         [](const std::string& t) { return codeOf(PHASE_ANGLE_OPTIONS, t); }},
        {"boot mode", &OrmelConfigContainer::m_bootMode, false, 18,
         [](const std::string& t) { return codeOf(BOOT_MODE_OPTIONS_LDC_SYNC, t); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.list);
        startMeter();
        OrmelConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        dialog.m_tabs->setCurrentIndex(1);
        QComboBox* box = dialog.*c.box;
        ASSERT_GT(box->count(), 1);
        // Picks a row that differs from the current one, so there is a real change: row 0 when row
        // 1 is selected, otherwise row 1.
        const int pick = box->currentIndex() == 1 ? 0 : 1;
        box->setCurrentIndex(pick);
        // setCurrentIndex() does not emit activated, which Qt sends just for a choice made by the
        // user, so the test sends it.
        emit box->activated(pick);
        const int shown = c.code(box->itemText(pick).toStdString());
        ASSERT_GE(shown, 0) << "a text of the list's table";
        const auto code = static_cast<std::uint16_t>(shown);
        const std::size_t before = meterWrites().size();
        ASSERT_EQ(0, dialog.OnApply());
        const auto all = meterWrites();
        const std::vector<sim::ModbusRequest> writes(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        // A list kept by the meter must leave the node's words alone, and the other way round, so
        // both sides are checked in either case.
        if (c.meter)
        {
            ASSERT_EQ(1u, writes.size());
            EXPECT_EQ(c.where, writes[0].reg);
            EXPECT_EQ((std::vector<std::uint16_t>{code}), writes[0].registers);
            EXPECT_TRUE(settingWrites().empty());
        }
        else
        {
            EXPECT_TRUE(writes.empty());
            EXPECT_EQ((std::vector<SimWrite>{{c.where, code}}), settingWrites());
        }
    }
}

// The load takes page 0 and page 1 whole, each tried five times, and falls back to single words for whichever page
// does not come; the settings shown, the node's identity and the one sixteen-register read of the meter are the
// same on every path, and the last text stays up a quarter of a second at the bar's end.
TEST_F(OrmelEndToEnd, TheLoadTakesTheSamePagesOrWordsAndTheNodesIdentity)
{
    const std::vector<std::string> whole = {"Loading Configuration", "Opening connection", "Testing connection",
                                            "Attempting page download.", "Loading Modbus options",
                                            "Closing Connection", "Configuration Loaded!"};
    const std::vector<std::string> words = {"Attempting page download.", "Loading Model Number",
                                            "Loading Serial Number", "Loading Channel Mask",
                                            "Loading firmware verison", "Loading sample rate", "Loading boot mode",
                                            "Loading Modbus options"};
    const struct
    {
        const char* name;
        // With five tries per page, 4 bad downloads still let the last one through, while 5 use
        // them up and force the single words.
        int badPage0, badPage1; // downloads of the page that come with a wrong sum
        // Words 20 and 22 make an expanded serial, high word first: 0x0001 and 0x86A0 are 100000.
        // The pairs of 0xFFFF, 0xAAAA and 0x0000 count as not set, and the serial is then 4321.
        std::uint16_t msw, lsw;
        std::uint32_t serial;
        std::map<std::uint16_t, int> pages;
        const std::vector<std::string>* texts;
        bool channelWords; // the eight channel words read one by one
    } cases[] = {
        {"pages", 0, 0, 0xFFFF, 0xFFFF, 4321, {{0, 1}, {1, 1}}, &whole, false},
        {"page 0 at the fifth try", 4, 0, 0x0001, 0x86A0, 100000, {{0, 5}, {1, 1}}, &whole, false},
        {"page 0 never", 5, 0, 0x0001, 0x86A0, 100000, {{0, 5}, {1, 1}}, &words, false},
        {"page 0 never, no expanded serial", 5, 0, 0xAAAA, 0xAAAA, 4321, {{0, 5}, {1, 1}}, &words, false},
        {"page 1 never", 0, 5, 0x0000, 0x0000, 4321, {{0, 1}, {1, 5}}, &whole, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startMeter();
        simNode->setEepromWord(20, c.msw);
        simNode->setEepromWord(22, c.lsw);
        simNode->setEepromWord(108, 0x0712);
        // The identity and the mask are cleared first, so the values checked at the end must come
        // from this load.
        node->SetSerialNumber(0);
        node->SetFirmwareVersion(0, 0);
        node->m_channelMask = 0;
        simNode->corruptPage(0, c.badPage0);
        simNode->corruptPage(1, c.badPage1);
        const auto pagesBefore = simNode->pageRequests();
        const std::size_t readsBefore = simNode->eepromReads().size();
        const std::size_t meterBefore = simNode->modbusRequests().size();
        const std::size_t windowsBefore = m_progress.windows().size();
        OrmelConfigContainer dialog(node.get());
        {
            PausesInView shown(m_progress);
            ASSERT_TRUE(dialog.Initialize());
            int at = -1;
            EXPECT_EQ(250, shown.msShowing("Configuration Loaded!", &at));
            EXPECT_EQ(50, at);
        }
        ASSERT_EQ(windowsBefore + 1, m_progress.windows().size());
        const auto& window = *m_progress.windows().back();
        EXPECT_EQ("Loading Configuration", window.options.title);
        EXPECT_EQ(0, window.lower);
        EXPECT_EQ(50, window.upper);
        EXPECT_TRUE(window.modal);
        EXPECT_TRUE(halvane::test::ShownInOrder(window.texts, *c.texts));
        const bool single = c.texts == &words;
        // The two sides are compared as booleans, so the text must appear once when page 0 failed
        // and must not do so otherwise.
        EXPECT_EQ(single, std::count(window.texts.begin(), window.texts.end(), "Loading Serial Number") == 1);
        EXPECT_EQ(c.channelWords,
                  std::count(window.texts.begin(), window.texts.end(), "Loading channel measurements") == 1);

        // The simulator's counts run on from case to case, so the earlier ones are taken off
        // before comparing.
        auto pages = simNode->pageRequests();
        for (const auto& [page, n] : pagesBefore)
            pages[page] -= n;
        EXPECT_EQ(c.pages.at(0), pages[0]);
        EXPECT_EQ(c.pages.at(1), pages[1]);
        const auto reads = simNode->eepromReads();
        const std::vector<std::uint16_t> readNow(reads.begin() + static_cast<std::ptrdiff_t>(readsBefore),
                                                 reads.end());
        // The eight channel words, two addresses apart. They are read singly when page 1 did not
        // come, and not at all when it did.
        for (std::uint16_t at = 400; at <= 414; at += 2)
            EXPECT_EQ(c.channelWords ? 1 : 0, std::count(readNow.begin(), readNow.end(), at)) << "word " << at;
        // These words are read singly when page 0 did not come. A failure of page 1 must not cause
        // that, so its row expects 0 here.
        for (std::uint16_t at : {12, 18, 72, 108, 114})
            EXPECT_EQ(single ? 1 : 0, std::count(readNow.begin(), readNow.end(), at)) << "word " << at;

        const auto meter = simNode->modbusRequests();
        ASSERT_EQ(meterBefore + 1, meter.size()) << "the meter is read once";
        const sim::ModbusRequest& read = meter.back();
        EXPECT_FALSE(read.write);
        EXPECT_EQ(1, read.slave);
        EXPECT_EQ(3, read.function);
        EXPECT_EQ(1604, read.reg);
        // Sixteen registers from 1604 reach 1619, which covers the ratings, averaging, gains,
        // angles and phase offset in one request.
        EXPECT_EQ(16, read.count);

        EXPECT_EQ(c.serial, node->GetSerialNumber());
        int major = 0, minor = 0;
        node->GetFirmwareVersion(&major, &minor);
        // Word 108 holds the version with the major number in the high byte: 0x0712 is 7 and 0x12,
        // which is 18 and not twelve.
        EXPECT_EQ(7, major);
        EXPECT_EQ(0x12, minor);
        EXPECT_EQ(0x0003, node->m_channelMask) << "the node keeps the mask it read";
        EXPECT_TRUE(dialog.m_enabled[0]->isChecked());
        EXPECT_TRUE(dialog.m_enabled[1]->isChecked());
        EXPECT_FALSE(dialog.m_enabled[2]->isChecked());
        EXPECT_EQ(QString::fromStdString(GetMeterRegisters(0).front().name), dialog.m_measurements[0]->currentText());
        EXPECT_EQ(300, dialog.m_ct[2]->value());
        // The meter's 500 thousandths are shown without trailing zeros.
        EXPECT_EQ("0.5", dialog.m_angle[0]->text().toStdString());
        EXPECT_EQ(nullptr, base->m_comm.m_handle) << "the link is closed";
        EXPECT_TRUE(dialog.Logic().Changes().Empty()) << "filling the pages is no change";
    }
}

// A load that cannot finish opens no window and says nothing of its own: the node services' retry questions are
// the only boxes, and the link is closed behind it. The base station's check is tried four times, each of its
// five pings.
TEST_F(OrmelEndToEnd, ALoadThatCannotFinishOpensNoWindow)
{
    const struct
    {
        const char* name;
        // Four tries of five pings make 20. With 19 replies dropped the last ping still gets
        // through and the window opens; with 20 dropped none does.
        std::function<void()> fault;
        halvane::test::ProgressScript script;
        bool opens;
        const char* question; // the only question asked; null: none
    } cases[] = {
        {"the base station answers the last ping of the fourth try",
         [this] { simulator->faults().dropNextReply(sim::Match::ping(), 19); },
         {},
         true,
         nullptr},
        {"the base station answers none of the four tries",
         [this] { simulator->faults().dropNextReply(sim::Match::ping(), 20); },
         {},
         false,
         nullptr},
        {"the base station never answers",
         [this] { simulator->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways); },
         {},
         false,
         nullptr},
        {"cancelled once the link is open", [] {}, {.cancelWhenText = "Opening connection"}, false,
         nullptr},
        {"cancelled while the meter is read", [] {}, {.cancelWhenText = "Loading Modbus options"},
         false, nullptr},
        {"a word read alone does not answer",
         [this]
         {
             // Five bad downloads use up the tries for page 0. The load then falls back to single
             // words and so comes upon the unanswered word 114.
             simNode->corruptPage(0, 5);
             simNode->leaveReadsUnanswered(114, -1);
         },
         {},
         false,
         "Failed to read from the node.  Continue trying?"},
        {"the meter does not answer", [this] { simNode->declareModbusRegister(2, 1, sim::ModbusRegister::Unsigned(0)); },
         {}, false,
         "Failed to read register.  Continue Trying?"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startMeter();
        // The fault is set after the node is started and before the dialog exists, so the load is
        // the first thing to meet it.
        c.fault();
        m_progress.setScript(c.script);
        halvane::test::ScriptedPrompt prompts;
        prompts.answerOthersWith(PromptAnswer::No);
        OrmelConfigContainer dialog(node.get());
        EXPECT_EQ(c.opens, dialog.Initialize());
        // Script and faults outlive the dialog, so both are taken back before the checks and the
        // next case.
        m_progress.setScript({});
        simulator->faults().clear();
        if (c.question)
        {
            ASSERT_FALSE(prompts.asked().empty());
            // How often the question comes is left open, but no other text may appear.
            for (const auto& asked : prompts.asked())
                EXPECT_EQ(c.question, asked.text);
        }
        else
        {
            EXPECT_TRUE(prompts.asked().empty()) << prompts.asked().front().text;
        }
        EXPECT_EQ(nullptr, base->m_comm.m_handle) << "the link is closed";
        // A load that breaks off must leave the node as it was: it reads and writes nothing.
        EXPECT_TRUE(simNode->eepromWrites().empty());
        if (std::string(c.name) == "cancelled once the link is open")
        {
            EXPECT_TRUE(simNode->modbusRequests().empty()) << "nothing is read after the cancel";
        }
    }
}

// Every kind of setting changed at once: the node's words and the meter's registers are written in their fixed
// order under their own texts, the power is cycled, and the node keeps the mask and rate it was given.
TEST_F(OrmelEndToEnd, ASaveOfEverythingWritesInItsOrderUnderItsTexts)
{
    startMeter();
    OrmelConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    dialog.m_enabled[2]->click();
    dialog.m_types[1]->setCurrentIndex(2);
    // The signal is sent by hand, as setCurrentIndex() alone does not count as the user's choice.
    emit dialog.m_types[1]->activated(2);
    dialog.m_ct[0]->setValue(150);
    dialog.m_gain[1]->setValue(120);
    dialog.m_angle[2]->setText("-1.25");
    emit dialog.m_angle[2]->editingFinished();
    std::vector<int> codes;
    const struct
    {
        QComboBox* box;
        std::function<int(const std::string&)> code;
    } lists[] = {
        {dialog.m_rate, [](const std::string& t) { return codeOf(SAMPLE_RATES_2HZ, t); }},
        {dialog.m_averaging, [](const std::string& t) { return codeOf(AVERAGING_OPTIONS, t); }},
        {dialog.m_phaseOffset, [](const std::string& t) { return codeOf(PHASE_ANGLE_OPTIONS, t); }},
        {dialog.m_bootMode, [](const std::string& t) { return codeOf(BOOT_MODE_OPTIONS_LDC_SYNC, t); }},
    };
    for (const auto& l : lists)
    {
        const int pick = l.box->currentIndex() == 1 ? 0 : 1;
        l.box->setCurrentIndex(pick);
        emit l.box->activated(pick);
        // Gathered in the order of the lists above: 0 is the sample rate, 1 averaging, 2 the phase
        // offset and 3 the boot mode. The checks below use these positions.
        codes.push_back(l.code(l.box->itemText(pick).toStdString()));
        ASSERT_GE(codes.back(), 0);
    }
    // 0 is the mask, 2 and 3 are channels 2 and 3. From 9 on each phase has three keys, so phase
    // A's rating is 9, phase B's gain 13 and phase C's angle 17. The last four are the option
    // lists.
    const std::set<int> ids = {0, 2, 3, 9, 13, 17, 18, 20, 21, 22};
    EXPECT_EQ(ids, dialog.Logic().Changes().Keys());
    const auto cycles = powerCycles();
    const std::size_t windowsBefore = m_progress.windows().size();
    {
        PausesInView shown(m_progress);
        ASSERT_EQ(0, dialog.OnApply());
        int at = -1;
        EXPECT_EQ(250, shown.msShowing("Configuration Saved!", &at));
        // The bar has one step for each change and ten more, so ten changes end it at 20.
        EXPECT_EQ(static_cast<int>(ids.size()) + 10, at);
        EXPECT_EQ(1000, shown.msShowing("Cycling power on the node"));
    }
    ASSERT_EQ(windowsBefore + 1, m_progress.windows().size());
    const auto& window = *m_progress.windows().back();
    EXPECT_EQ("Saving Configuration", window.options.title);
    EXPECT_EQ(0, window.lower);
    EXPECT_EQ(static_cast<int>(ids.size()) + 10, window.upper);
    EXPECT_TRUE(window.modal);
    EXPECT_TRUE(halvane::test::ShownInOrder(
        window.texts, {"Saving configuration", "Opening connection", "Testing connection", "Saving channel mask",
                       "Saving channel measurements", "Saving Phase Currents", "Saving Phase Gain Adjustments",
                       "Saving Phase Angle Adjustments", "Saving sample rate", "Saving Averaging",
                       "Saving Phase Offset", "Saving Boot Mode", "Cycling power on the node", "Closing connection",
                       "Configuration Saved!"}));

    const std::uint16_t voltage = GetMeterRegisters(2).front().lowerBlockRegister;
    const std::uint16_t energy = GetMeterRegisters(0).front().lowerBlockRegister;
    // The node's words are compared in the order written: the mask, then the channels' registers,
    // the sample rate, and the boot mode last. The meter's writes fall between them but are listed
    // apart.
    EXPECT_EQ((std::vector<SimWrite>{{12, 0x0007},
                                     {402, voltage},
                                     {404, energy},
                                     {72, static_cast<std::uint16_t>(codes[0])},
                                     {18, static_cast<std::uint16_t>(codes[3])}}),
              settingWrites());
    const auto writes = meterWrites();
    ASSERT_EQ(5u, writes.size());
    // Each group is written whole, with the loaded values for the phases not changed: 120 %
    // becomes 12000 between two 10000s, and -1.25 degrees becomes -1250, or 0xFB1E.
    const std::vector<std::pair<std::uint16_t, std::vector<std::uint16_t>>> expected = {
        {1604, {150, 200, 300}},
        {1612, {10000, 12000, 10000}},
        {1615, {500, 0xFE0C, static_cast<std::uint16_t>(-1250)}},
        {1608, {static_cast<std::uint16_t>(codes[1])}},
        {1619, {static_cast<std::uint16_t>(codes[2])}}};
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(expected[i].first, writes[i].reg);
        EXPECT_EQ(expected[i].second, writes[i].registers);
        // Function 16, the write of multiple registers, is used even where a single register is
        // sent.
        EXPECT_EQ(16, writes[i].function);
        EXPECT_EQ(1, writes[i].slave);
    }
    EXPECT_EQ(cycles + 1, powerCycles());
    EXPECT_EQ(0x0007, node->m_channelMask);
    // The node object takes the sample rate's code, not the row index, so that it matches what was
    // written to word 72.
    EXPECT_EQ(codes[0], node->m_sampleRate);
    EXPECT_TRUE(dialog.Logic().Changes().Empty());
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

// A save that cannot reach the node, or is cancelled half-way, fails: what was written stays written, nothing
// after it is sent, the link is closed and every change is kept for the next try.
TEST_F(OrmelEndToEnd, ASaveThatCannotFinishKeepsEveryChange)
{
    const struct
    {
        const char* name;
        std::function<void()> fault;
        halvane::test::ProgressScript script;
        // The mask goes out before the phase currents, so the cancelled save leaves 0x0003 without
        // bit 1, which is 0x0001, in the node.
        std::vector<SimWrite> written;
    } cases[] = {
        {"the base station never answers",
         [this] { simulator->faults().dropNextReply(sim::Match::ping(), sim::Faults::kAlways); },
         {},
         {}},
        {"cancelled at the phase currents", [] {}, {.cancelWhenText = "Saving Phase Currents"},
         {{12, 0x0001}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        startMeter();
        OrmelConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        dialog.m_enabled[1]->click();
        dialog.m_ct[2]->setValue(350);
        // Noted before the failing save. Comparing with it afterwards shows that even the mask,
        // already written in the cancelled case, stays on the list and is sent again next time.
        const std::set<int> ids = dialog.Logic().Changes().Keys();
        c.fault();
        m_progress.setScript(c.script);
        const auto cycles = powerCycles();
        {
            halvane::test::ScriptedPrompt prompts;
            prompts.answerOthersWith(PromptAnswer::No);
            EXPECT_EQ(-1, dialog.OnApply());
        }
        m_progress.setScript({});
        simulator->faults().clear();
        EXPECT_EQ(c.written, settingWrites());
        EXPECT_TRUE(meterWrites().empty());
        // A save that breaks off must not restart the node with half of its settings written.
        EXPECT_EQ(cycles, powerCycles());
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
        EXPECT_EQ(ids, dialog.Logic().Changes().Keys());
        EXPECT_TRUE(dialog.isVisible());
    }
}

// The window's own words: its caption and pages, the channel rows and their columns, the phase group and the
// lists' labels; the phase fields step by one within their ranges.
TEST_F(OrmelEndToEnd, TheWindowsTextsAndTheFieldsSteps)
{
    startMeter();
    OrmelConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    EXPECT_EQ("Cobrin Configuration", dialog.windowTitle().toStdString());
    ASSERT_EQ(2, dialog.m_tabs->count());
    EXPECT_EQ("Channels", dialog.m_tabs->tabText(0).toStdString());
    EXPECT_EQ("Options", dialog.m_tabs->tabText(1).toStdString());
    // Counts whole-text matches among the labels, buttons and group titles of one page. Expecting
    // exactly 1 finds a missing text as well as a doubled one, and "Channel" does not match
    // "Channel 1".
    auto shown = [&dialog](QWidget* page, const QString& text)
    {
        int n = 0;
        for (const QLabel* label : page->findChildren<QLabel*>())
            n += label->text() == text;
        // Check boxes are abstract buttons too, so the captions of the channel rows are searched
        // along with the push buttons.
        for (const QAbstractButton* button : page->findChildren<QAbstractButton*>())
            n += button->text() == text;
        for (const QGroupBox* group : page->findChildren<QGroupBox*>())
            n += group->title() == text;
        return n;
    };
    for (const char* text : {"Channel", "Type", "Measurement"})
        EXPECT_EQ(1, shown(dialog.m_tabs->widget(0), text)) << text;
    for (int ch = 0; ch < 8; ++ch)
    {
        EXPECT_EQ(QString("Channel %1").arg(ch + 1), dialog.m_enabled[ch]->text());
        ASSERT_EQ(6, dialog.m_types[ch]->count());
        std::vector<std::string> types;
        for (int i = 0; i < 6; ++i)
            types.push_back(dialog.m_types[ch]->itemText(i).toStdString());
        EXPECT_EQ((std::vector<std::string>{"Energy", "Power", "Voltage", "Current", "Demand", "Frequency"}), types);
    }
    for (const char* text : {"Phases", "CT Rated Current", "Gain Adjust", "Angle Adjust", "Sample Rate:",
                             "Averaging:", "Phase Offset:", "Boot Mode:", "Zero Energy", "Zero Demand"})
        EXPECT_EQ(1, shown(dialog.m_tabs->widget(1), text)) << text;

    // The fields must be on the visible page, or they could not take the focus the key presses
    // need.
    dialog.m_tabs->setCurrentIndex(1);
    const struct
    {
        QSpinBox* field;
        int from;
        Qt::Key key;
        // At the end of a range the key must change nothing: 6000 stays on Up, 0 and 50 stay on
        // Down, with no wrap to the other end.
        int to;
    } steps[] = {{dialog.m_ct[0], 100, Qt::Key_Up, 101},   {dialog.m_ct[1], 6000, Qt::Key_Up, 6000},
                 {dialog.m_ct[2], 0, Qt::Key_Down, 0},     {dialog.m_gain[0], 100, Qt::Key_Down, 99},
                 {dialog.m_gain[1], 200, Qt::Key_Up, 200}, {dialog.m_gain[2], 50, Qt::Key_Down, 50}};
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.from);
        s.field->setValue(s.from);
        s.field->setFocus();
        QTest::keyClick(s.field, s.key);
        EXPECT_EQ(s.to, s.field->value());
    }
}
// The power cycle that ends a save is tried eleven times: a node that takes the eleventh finishes the save; one
// that takes none fails it, with the meter's write kept and every change kept for the next try.
TEST_F(OrmelEndToEnd, ThePowerCycleIsTriedElevenTimes)
{
    // Ten lost writes leave the eleventh try to succeed; eleven leave none.
    for (const int lost : {10, 11})
    {
        SCOPED_TRACE(lost);
        startMeter();
        OrmelConfigContainer dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.m_ct[1]->setValue(250);
        // The 250 here is the node's word that takes the power cycle command, not the rating set
        // just above.
        simNode->leaveWritesUnanswered(250, lost);
        const auto cycles = powerCycles();
        halvane::test::ScriptedPrompt prompts;
        prompts.answerOthersWith(PromptAnswer::No);
        const bool saved = lost <= 10;
        EXPECT_EQ(saved ? 0 : -1, dialog.OnApply());
        // Lifted before the checks, so that no lost writes carry over into the next pass.
        simNode->leaveWritesUnanswered(250, 0);
        EXPECT_EQ(cycles + (saved ? 1 : 0), powerCycles());
        // Holds in both passes: the meter was written before the power cycle, and a failed cycle
        // does not undo it.
        EXPECT_EQ(std::optional<std::uint16_t>(250), simNode->modbusRegister(1, 1605));
        EXPECT_EQ(saved, dialog.Logic().Changes().Empty());
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
    }
}

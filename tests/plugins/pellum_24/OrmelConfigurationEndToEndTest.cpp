// The energy-meter node's configuration against a simulated Cobrin node and the Modbus meter behind it: one
// phase's current-transformer change is one Modbus write of all three phases, a channel's new type writes its
// register number, nothing changed sends nothing, and a failed save keeps its changes for the retry; angles are the
// thousandths typed, and a channel switched on has a register.
#include "ModelConfigFixture.h"
#include "PausesInView.h"
#include "ScriptedPrompt.h"
#include "config/models/OrmelConfigContainer.h"
#include "tables/OptionTables.h"

#include <QComboBox>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QSpinBox>
#include <functional>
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
    void startMeter(std::uint16_t channelOneRegister = 1001)
    {
        startModel(4, 0x0710, {{12, 0x0003}, {72, 113}, {18, 0}, {400, channelOneRegister}});
        const std::uint16_t meter[16] = {100, 200, 300, 0, 1, 0, 0, 0, 10000, 10000, 10000, 500, 0xFE0C, 0, 0, 120};
        for (int i = 0; i < 16; ++i)
            simNode->setModbusRegister(1, static_cast<std::uint16_t>(1604 + i), meter[i]);
        reopen();
    }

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
    EXPECT_EQ("5 seconds (Fast [Default])", AVERAGING_OPTIONS[static_cast<std::size_t>(f.averaging)].text);
    EXPECT_EQ(120, PHASE_ANGLE_OPTIONS[static_cast<std::size_t>(f.phaseOffset)].value);
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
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
        PausesInView shown(m_progress);
        EXPECT_EQ(0, dialog.OnApply());
        int at = -1;
        EXPECT_EQ(250, shown.msShowing("Configuration Saved!", &at)) << "the completion stays up";
        EXPECT_EQ(m_progress.windows().back()->upper, at);
    }
    const auto writes = meterWrites();
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(1604, writes[0].reg);
    EXPECT_EQ((std::vector<std::uint16_t>{100, 250, 300}), writes[0].registers);
    EXPECT_TRUE(settingWrites().empty()) << "no node word changed";
    EXPECT_EQ(cycles + 1, powerCycles());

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
        int shownWhileTyping;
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
        emit c.field->editingFinished();
        EXPECT_EQ(std::to_string(c.left), c.field->text().toStdString());
    }
    EXPECT_EQ(6000, dialog.Logic().Form().ct[0]);
    EXPECT_EQ(200, dialog.Logic().Form().gain[1]);
    for (const char* unit : {"amps", "%", "°"})
    {
        int labels = 0;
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
    config.SetCategory(2, 2);
    const std::uint16_t first = GetMeterRegisters(2).front().lowerBlockRegister;
    ASSERT_EQ(0, config.Save(nullptr));
    EXPECT_EQ((std::vector<SimWrite>{{402, first}}), settingWrites());
    EXPECT_TRUE(meterWrites().empty());

    reopen();
    OrmelConfiguration again(node.get());
    ASSERT_EQ(0, again.Load(nullptr));
    EXPECT_EQ(2, again.Form().channels[1].category);
    EXPECT_EQ(0, again.Form().channels[1].measurement);
}

TEST_F(OrmelEndToEnd, AFailedSaveKeepsTheWindowAndEveryChange)
{
    startMeter();
    OrmelConfigContainer dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    dialog.show();
    dialog.m_gain[2]->setValue(150);
    simNode->setSilent(true);
    {
        halvane::test::ScriptedPrompt prompts;
        prompts.answerOthersWith(PromptAnswer::No);
        dialog.accept();
    }
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.Logic().Changes().Has(METER_CT_A + 7));
    EXPECT_EQ(10000, simNode->modbusRegister(1, 1614));
    simNode->setSilent(false);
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
        std::array<const char*, 3> shown;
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
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        dialog.m_tabs->setCurrentIndex(1);
        for (int p = 0; p < 3; ++p)
            if (pass.typed[p])
            {
                QLineEdit* edit = dialog.m_angle[p];
                edit->setFocus();
                edit->selectAll();
                QTest::keyClicks(edit, pass.typed[p]);
                QTest::keyClick(edit, Qt::Key_Tab);
            }
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(pass.shown[p], dialog.m_angle[p]->text().toStdString()) << "phase " << p;
        const std::size_t before = meterWrites().size();
        ASSERT_EQ(0, dialog.OnApply());
        const auto all = meterWrites();
        const std::vector<sim::ModbusRequest> writes(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        ASSERT_EQ(1u, writes.size());
        EXPECT_EQ(1615, writes[0].reg);
        std::vector<std::uint16_t> words;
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
    for (int thousandths = -8000; thousandths <= 8000; ++thousandths)
    {
        edit->setText(QString::asprintf("%.3f", thousandths / 1000.0));
        emit edit->editingFinished();
        const int typed = dialog.Logic().Form().angle[0];
        emit edit->editingFinished(); // the text shown, taken again
        if (typed != thousandths || dialog.Logic().Form().angle[0] != thousandths)
            lost.push_back(thousandths);
    }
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
    dialog.m_enabled[2]->click();
    ASSERT_TRUE(dialog.m_enabled[2]->isChecked());
    const SMeterRegister first = GetMeterRegisters(0).front();
    EXPECT_EQ(QString::fromStdString(METER_CATEGORIES[0].name), dialog.m_types[2]->currentText());
    EXPECT_EQ(QString::fromStdString(first.name), dialog.m_measurements[2]->currentText());
    EXPECT_TRUE(dialog.m_types[2]->isEnabled());
    ASSERT_EQ(0, dialog.OnApply());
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
    EXPECT_EQ((std::set<int>{METER_CHANNEL_MASK}), dialog.Logic().Changes().Keys());
    ASSERT_EQ(0, dialog.OnApply());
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
            simNode->setModbusRegister(1, b.reg, 0);
            OrmelConfigContainer dialog(node.get());
            ASSERT_TRUE(dialog.Initialize());
            dialog.show();
            dialog.m_tabs->setCurrentIndex(1);
            QPushButton* button = std::string(b.button) == "energy" ? dialog.m_zeroEnergy : dialog.m_zeroDemand;
            ASSERT_TRUE(button->isVisible());
            const std::size_t before = meterWrites().size();
            simNode->setSilent(outcome == Unanswered);
            halvane::test::ScriptedPrompt prompts;
            prompts.expect(b.question, outcome == Declined ? PromptAnswer::No : PromptAnswer::Yes);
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
                EXPECT_EQ(1u, prompts.asked().size());
                EXPECT_TRUE(writes.empty());
                EXPECT_EQ(std::optional<std::uint16_t>(0), simNode->modbusRegister(1, b.reg));
                continue;
            }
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
        QComboBox* OrmelConfigContainer::*box;
        bool meter; // a Modbus register, else a node word
        std::uint16_t where;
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
        const int pick = box->currentIndex() == 1 ? 0 : 1;
        box->setCurrentIndex(pick);
        emit box->activated(pick);
        const int shown = c.code(box->itemText(pick).toStdString());
        ASSERT_GE(shown, 0) << "a text of the list's table";
        const auto code = static_cast<std::uint16_t>(shown);
        const std::size_t before = meterWrites().size();
        ASSERT_EQ(0, dialog.OnApply());
        const auto all = meterWrites();
        const std::vector<sim::ModbusRequest> writes(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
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

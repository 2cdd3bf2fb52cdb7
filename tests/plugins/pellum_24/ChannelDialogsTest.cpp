// The channel dialogs over simulated nodes: a unit and conversion set in the channel dialog reach the node through
// the configuration's save, which rewrites no other channel; the "Tensora..." button takes the wizard's slope and
// offset through the "NodePlugin" table; the calibration coefficients window writes only the rows that changed; a
// group configuration reaches every reachable node and marks the unreachable one failed; unit changes there and
// back give the first conversion.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QLineEdit>
#include <QTest>
#include <cstring>
#include <vector>

#include "UnitCodes.h"
#include "PellumStationFixture.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "config/channel/CChannelActionsDlg.h"
#include "config/channel/CEditUnitsDlg.h"
#include "config/channel/CMvPerVCalculator.h"
#include "config/groupsync/CMultiSyncConfig.h"
#include "config/NodeConfiguration.h"
#include "model/ToolPluginOps.h"
#include "models/NodeToolDialogs.h"
#include "plugin/PluginLoader.h"
#include "ui/CEditNumericFloat.h"
#include "ui/CStaticColor.h"
#include "tables/NodeModelTables.h"

using namespace pellumtest;
using namespace pellum::config;
using halvane::PromptAnswer;
using Row = CChannelActionsDlg::ChannelControls;

namespace
{

// Writes the float with its lowest byte first, two bytes to a word, and the first byte of each
// pair in the word's high half. 1.0f is 0x3F800000, so the word at address becomes 0x0000 and the
// one at address + 2 becomes 0x803F. A float takes four addresses.
void setNodeFloat(halvane::sim::SimNode& sim, int address, float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    sim.setEepromWord(address, static_cast<std::uint16_t>((bits & 0xFF) << 8 | (bits >> 8 & 0xFF)));
    sim.setEepromWord(address + 2, static_cast<std::uint16_t>((bits >> 16 & 0xFF) << 8 | (bits >> 24 & 0xFF)));
}

// Selects by text without the list's activated signal, which Qt sends for a user's choice and not
// for setCurrentIndex. Tests that use this call the dialog's handler themselves. The assertion
// leaves this helper only, so after a miss the test goes on with the old selection.
void pick(QComboBox* combo, const QString& text)
{
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
}

// The strain wizard as a test gives it: finished, with a slope and offset of its own.
int g_wizardCalls = 0;
int fakeRunCalibration(CNode*, int, int, int, int, float* slope, float* offset)
{
    // The count runs on from test to test, so a test that reads it sets it to 0 first.
    ++g_wizardCalls;
    *slope = 0.25f;
    *offset = -12.5f;
    return 1;
}
// The calibration function sits in the third slot. The others are null because the dialog's
// "Tensora..." button is expected to call nothing else.
const SToolPluginOps kFakeStrainOps{nullptr, nullptr, &fakeRunCalibration, nullptr};
PXChPlugin kFakeStrain{"Strain", "NodePlugin", 1, 0, "", "", "", "", &kFakeStrainOps};

// Each test starts with a simulated node whose memory is filled by hand and a node object made
// over it. The tests drive the dialogs through their public controls and then read the simulated
// memory to see what was written.
class ChannelDialogs : public PellumStationFixture
{
  protected:
    // The order matters: the base set-up and the station must exist before simNode can be written
    // to, and the node object is made last, once the memory it describes is complete.
    void SetUp() override
    {
        PellumStationFixture::SetUp();
        startWithStation();
        // A two-channel strain node (model type 10): channel 1 in bits, channel 2 with an equation no list has.
        simNode->setEepromWord(112, 2110);
        // A bit mask of channels: 3 is bits 0 and 1, that is channels 1 and 2.
        simNode->setEepromWord(12, 3);
        simNode->setEepromWord(14, 3);
        simNode->setEepromWord(72, 105);
        // The word holds the amplifier's code for a gain, not the gain itself, so the 100 goes
        // through HardwareGainToCode for model type 10. Tests that compare this word must use the
        // code as well.
        simNode->setEepromWord(128, static_cast<std::uint16_t>(HardwareGainToCode(10, 100)));
        simNode->setEepromWord(26, 400);
        // Start of channel 1's conversion block: equation 4 in the high byte and unit 1, bits, in
        // the low byte. The slope follows at 152 and the offset at 156, two words each. Blocks are
        // ten addresses apart, so channel 2's starts at 160.
        simNode->setEepromWord(150, 0x0401);
        setNodeFloat(*simNode, 152, 1.0f);
        setNodeFloat(*simNode, 156, 0.0f);
        simNode->setEepromWord(160, 0x0307);
        setNodeFloat(*simNode, 162, 3.5f);
        setNodeFloat(*simNode, 166, 7.0f);
        node = makeNode(kAddress);
    }

    // These stand in for the progress windows and message boxes, so no test waits for a user. They
    // also record what was shown and asked.
    halvane::test::ScopedScriptedProgress m_progress;
    halvane::test::ScriptedPrompt m_prompt;
};
} // namespace

TEST_F(ChannelDialogs, UnitAndConversionReachTheNodeAndNoOtherChannelIsRewritten)
{
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    ASSERT_EQ(2u, config.ChannelSettings().size());
    EXPECT_EQ(3, config.ChannelSettings()[0].channelClass);

    // The dialog is given channel 1's settings as loaded. The configuration learns of the edits
    // only when the result is passed to ApplyChannelDialog.
    CEditUnitsDlg dialog(node.get(), 0, config.ChannelSettings()[0]);
    EXPECT_EQ("Configuration (Channel 1)", dialog.windowTitle().toStdString());
    EXPECT_EQ("Output set to bits.\r\nNo conversion will be applied.", dialog.m_status->text().toStdString());
    pick(dialog.m_class, "Volts");
    // pick sends no signal, so the handler is run by hand. The class comes first because choosing
    // it fills the list the unit is then picked from.
    dialog.OnCbnSelchangeClass();
    pick(dialog.m_units, "mV");
    dialog.OnCbnSelchangeUnits();
    EXPECT_EQ(UnitCode("mV"), dialog.CurrentUnit());
    // One button enters and leaves modify mode, and its text names what the next click does. OK is
    // disabled in between, so the numbers have to be locked before the dialog can close.
    dialog.OnBnClickedModify();
    EXPECT_EQ("lock", dialog.m_modify->text().toStdString());
    EXPECT_FALSE(dialog.m_ok->isEnabled()) << "modify mode keeps the dialog open";
    dialog.m_slopeEdit->setText("0.5");
    dialog.m_offsetEdit->setText("-20");
    dialog.OnBnClickedModify();
    // Count 0 gives the offset, -20. Count 4095 gives 0.5 * 4095 - 20 = 2027.5, which four
    // significant digits show as 2028.
    EXPECT_EQ("-20 to 2028 mV", dialog.m_range->text().toStdString());
    // A change of unit within the kind converts: mV to V divides both by 1000.
    pick(dialog.m_units, "V");
    dialog.OnCbnSelchangeUnits();
    EXPECT_FLOAT_EQ(0.0005f, static_cast<float>(dialog.m_slopeEdit->GetValue()));
    EXPECT_FLOAT_EQ(-0.02f, static_cast<float>(dialog.m_offsetEdit->GetValue()));
    dialog.m_label->setText("north span");
    dialog.accept();
    ASSERT_EQ(QDialog::Accepted, dialog.result());
    const SChannelSettings result = dialog.GetSettings();
    EXPECT_EQ(4, result.calibration.equation);
    EXPECT_EQ(UnitCode("V"), result.calibration.unit);

    config.ApplyChannelDialog(0, result);
    // Only what differs from the loaded settings is marked as changed. The conversion is marked,
    // while the amplifier's offset, which was not touched, is not and so is not written by the
    // save.
    EXPECT_TRUE(config.IsSettingChanged(KEY_CHANNEL_DIALOG));
    EXPECT_FALSE(config.IsSettingChanged(KEY_OFFSET_FIRST));
    ASSERT_EQ(0, config.Save(nullptr));
    // The action word is packed again with the equation in the high byte and the unit in the low
    // one.
    EXPECT_EQ(4 * 256 + UnitCode("V"), simNode->eepromWord(150));
    EXPECT_FLOAT_EQ(0.0005f, nodeFloat(152));
    EXPECT_FLOAT_EQ(-0.02f, nodeFloat(156));
    // Channel 2's equation 3 is in no list: its block is as it was.
    EXPECT_EQ(0x0307, simNode->eepromWord(160));
    EXPECT_FLOAT_EQ(3.5f, nodeFloat(162));
    EXPECT_FLOAT_EQ(7.0f, nodeFloat(166));
    // The label is checked on the node object, in the entry of the 0-based channel.
    EXPECT_EQ("north span", node->m_channels.m_labels[0]);
}

// A stored conversion that eight digits cannot show: OK without an edit hands it back whole, so nothing is
// rewritten with rounded coefficients.
TEST_F(ChannelDialogs, OkWithoutAnEditKeepsAConversionTheEditsCannotShowExactly)
{
    // Near 1000 neighbouring floats are about 0.00006 apart, so this is the first one above 1000.
    // Eight digits show it as 1000.0001, which reads back as the second one above. Taking the
    // values from the edits would therefore change them.
    setNodeFloat(*simNode, 152, 1000.00006f);
    setNodeFloat(*simNode, 156, -1000.00006f);
    simNode->setEepromWord(150, 0x0400 + UnitCode("mV"));
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    CEditUnitsDlg dialog(node.get(), 0, config.ChannelSettings()[0]);
    dialog.accept();
    ASSERT_EQ(QDialog::Accepted, dialog.result());
    const SChannelSettings result = dialog.GetSettings();
    // An exact comparison is needed. EXPECT_FLOAT_EQ accepts values up to four steps apart and
    // would miss the one-step error this test is about.
    EXPECT_EQ(1000.00006f, result.calibration.slope);
    EXPECT_EQ(-1000.00006f, result.calibration.offset);
    config.ApplyChannelDialog(0, result);
    ASSERT_EQ(0, config.Save(nullptr));
    EXPECT_EQ(1000.00006f, nodeFloat(152));
    EXPECT_EQ(-1000.00006f, nodeFloat(156));
}

// "other" is the unit "Custom Units" offers first: chosen and confirmed, it is the channel's unit like any other.
TEST_F(ChannelDialogs, CustomUnitsOtherIsAUnitOkTakesAndTheSaveWrites)
{
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    CEditUnitsDlg dialog(node.get(), 0, config.ChannelSettings()[0]);
    const int custom = dialog.m_class->findText("Custom Units");
    ASSERT_GE(custom, 0);
    dialog.m_class->setCurrentIndex(custom);
    // Sent by hand after the index is set, so the dialog's own connection runs its handler as it
    // does for a user's choice.
    emit dialog.m_class->activated(custom);
    EXPECT_EQ("other", dialog.m_units->currentText().toStdString());
    // Code 0 is a real unit here, so a missing choice cannot be recognised by a unit of 0.
    EXPECT_EQ(0, dialog.CurrentUnit());
    EXPECT_EQ("Bits to other", dialog.m_convertLabel->text().toStdString());
    // A click goes through the button's connection and does nothing on a disabled button, so this
    // also shows that OK was enabled.
    dialog.m_ok->click();
    EXPECT_EQ(0u, m_prompt.asked().size()) << "no \"A specific Unit must be selected.\"";
    ASSERT_EQ(QDialog::Accepted, dialog.result());
    const SChannelSettings result = dialog.GetSettings();
    EXPECT_EQ(4, result.calibration.equation);
    EXPECT_EQ(0, result.calibration.unit);
    config.ApplyChannelDialog(0, result);
    ASSERT_EQ(0, config.Save(nullptr));
    // Equation 4 with unit code 0 in the low byte.
    EXPECT_EQ(0x0400, simNode->eepromWord(150));
}

namespace
{
// A unit chosen from the list as the user chooses it: the list's own signal runs the dialog's handler.
void choose(QComboBox* combo, const QString& text)
{
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
    // The index is set before the signal, because the handler reads the list's current entry.
    emit combo->activated(index);
}

// One unit to choose and the coefficients the edits must show once it has been chosen.
struct UnitStep
{
    const char* unit;
    float slope;
    float offset;
};

// The start is written into the node's memory and the steps are then chosen in order in a single
// dialog. The last step is also what OK must return.
struct UnitWalk
{
    const char* name;
    UnitStep start;
    std::vector<UnitStep> steps;
};
} // namespace

// Every unit chosen shows the channel's conversion in that unit, however many were chosen before it, so a walk that
// comes back to the first unit shows, takes and writes the first coefficients.
TEST_F(ChannelDialogs, UnitChangesConvertTheConversionAndComingBackGivesTheFirstOne)
{
    // From °C to °F, 0.1 * 1.8 = 0.18 and -50 * 1.8 + 32 = -58. From °C to °K only the offset
    // moves, to 223.15. The repeated steps choose the unit already shown: converting a second time
    // would turn a slope of 0.18 into 0.324.
    const std::vector<UnitWalk> walks = {
        {"volts there and back", {"V", 0.001f, 0.5f}, {{"mV", 1.0f, 500.0f}, {"V", 0.001f, 0.5f}}},
        {"the unit already chosen changes nothing",
         {"V", 0.001f, 0.5f},
         {{"mV", 1.0f, 500.0f}, {"mV", 1.0f, 500.0f}, {"µV", 1000.0f, 500000.0f}, {"V", 0.001f, 0.5f}}},
        {"temperature there and back", {"°C", 0.1f, -50.0f}, {{"°F", 0.18f, -58.0f}, {"°C", 0.1f, -50.0f}}},
        {"temperature round three units",
         {"°C", 0.1f, -50.0f},
         {{"°K", 0.1f, 223.15f}, {"°F", 0.18f, -58.0f}, {"°F", 0.18f, -58.0f}, {"°K", 0.1f, 223.15f},
          {"°C", 0.1f, -50.0f}}},
    };
    for (const UnitWalk& walk : walks)
    {
        SCOPED_TRACE(walk.name);
        // The start values go into memory before Load reads them, and each walk has its own
        // configuration and dialog, so nothing carries over from the walk before.
        simNode->setEepromWord(150, static_cast<std::uint16_t>(0x0400 + UnitCode(walk.start.unit)));
        setNodeFloat(*simNode, 152, walk.start.slope);
        setNodeFloat(*simNode, 156, walk.start.offset);
        NodeConfiguration config(node.get());
        ASSERT_EQ(0, config.Load(nullptr));
        CEditUnitsDlg dialog(node.get(), 0, config.ChannelSettings()[0]);
        ASSERT_EQ(walk.start.unit, dialog.m_units->currentText().toStdString());
        for (const UnitStep& step : walk.steps)
        {
            SCOPED_TRACE(step.unit);
            choose(dialog.m_units, QString::fromUtf8(step.unit));
            EXPECT_FLOAT_EQ(step.slope, static_cast<float>(dialog.m_slopeEdit->GetValue()));
            EXPECT_FLOAT_EQ(step.offset, static_cast<float>(dialog.m_offsetEdit->GetValue()));
        }
        dialog.m_ok->click();
        ASSERT_EQ(QDialog::Accepted, dialog.result());
        const SChannelCalibration cal = dialog.GetSettings().calibration;
        EXPECT_EQ(UnitCode(walk.steps.back().unit), cal.unit);
        // The result must match the last step after up to five choices, so rounding must not pile
        // up from one change to the next.
        EXPECT_FLOAT_EQ(walk.steps.back().slope, cal.slope);
        EXPECT_FLOAT_EQ(walk.steps.back().offset, cal.offset);
    }
}

// A legacy strain calibration opens as one; a change to a class the channel has no defaults for says the
// coefficients could not be converted and resets them; "bits" and OK keep the stored conversion for later.
TEST_F(ChannelDialogs, LegacyCalibrationUnconvertibleClassAndBits)
{
    {
        SCOPED_TRACE("equation 1");
        // Equation 1 in the high byte marks the legacy form. No class is chosen in the dialog, so
        // it must recognise the class from this byte alone.
        simNode->setEepromWord(150, static_cast<std::uint16_t>(0x0100 + UnitCode("µStrain")));
        setNodeFloat(*simNode, 152, 0.25f);
        setNodeFloat(*simNode, 156, -12.0f);
        NodeConfiguration config(node.get());
        ASSERT_EQ(0, config.Load(nullptr));
        CEditUnitsDlg dialog(node.get(), 0, config.ChannelSettings()[0]);
        EXPECT_EQ("Legacy Strain Cal", dialog.m_class->currentText().toStdString());
        // A legacy calibration offers just the one unit, so it cannot be moved into another unit
        // while it keeps its equation.
        ASSERT_EQ(1, dialog.m_units->count());
        EXPECT_EQ("µStrain", dialog.m_units->itemText(0).toStdString());
        EXPECT_EQ("output=gain*(bits+offset)", dialog.m_formula->text().toStdString());
        EXPECT_FLOAT_EQ(0.25f, static_cast<float>(dialog.m_slopeEdit->GetValue()));
        dialog.m_ok->click();
        EXPECT_EQ(1, dialog.GetSettings().calibration.equation) << "the legacy equation stays";
    }
    // The two blocks below share this stored conversion. Neither saves, so the second one finds
    // the same memory as the first.
    simNode->setEepromWord(150, static_cast<std::uint16_t>(0x0400 + UnitCode("V")));
    setNodeFloat(*simNode, 152, 0.001f);
    setNodeFloat(*simNode, 156, 0.5f);
    {
        SCOPED_TRACE("volts to temperature on a bridge channel");
        NodeConfiguration config(node.get());
        ASSERT_EQ(0, config.Load(nullptr));
        CEditUnitsDlg dialog(node.get(), 0, config.ChannelSettings()[0]);
        choose(dialog.m_class, "Temperature");
        EXPECT_EQ("°C", dialog.m_units->currentText().toStdString());
        EXPECT_EQ("Unable to convert from Volts to Temperature.\r\nThe coefficients have been reset.",
                  dialog.m_status->text().toStdString());
        // Slope 1 and offset 0 leave the count unchanged. The stored 0.001 and 0.5 would be
        // meaningless as temperatures.
        EXPECT_FLOAT_EQ(1.0f, static_cast<float>(dialog.m_slopeEdit->GetValue()));
        EXPECT_FLOAT_EQ(0.0f, static_cast<float>(dialog.m_offsetEdit->GetValue()));
    }
    {
        SCOPED_TRACE("bits and OK");
        NodeConfiguration config(node.get());
        ASSERT_EQ(0, config.Load(nullptr));
        CEditUnitsDlg dialog(node.get(), 0, config.ChannelSettings()[0]);
        choose(dialog.m_class, "A/D Value");
        EXPECT_EQ("Output set to bits.\r\nNo conversion will be applied.", dialog.m_status->text().toStdString());
        EXPECT_FALSE(dialog.m_slopeEdit->isEnabled());
        EXPECT_FALSE(dialog.m_modify->isEnabled());
        dialog.m_ok->click();
        ASSERT_EQ(QDialog::Accepted, dialog.result());
        const SChannelCalibration cal = dialog.GetSettings().calibration;
        // Equation 0 alone turns the conversion off. The unit, slope and offset come back as
        // stored, so the choice can be undone later without typing them again.
        EXPECT_EQ(0, cal.equation);
        EXPECT_EQ(UnitCode("V"), cal.unit);
        EXPECT_FLOAT_EQ(0.001f, cal.slope);
        EXPECT_FLOAT_EQ(0.5f, cal.offset);
    }
}

// Coefficients typed in modify mode are the conversion the next unit changes start from: two changes bring them
// back, and the save writes them in the unit shown.
TEST_F(ChannelDialogs, CoefficientsTypedInModifyModeComeBackAfterTwoUnitChangesAndAreWritten)
{
    simNode->setEepromWord(150, static_cast<std::uint16_t>(0x0400 + UnitCode("V")));
    setNodeFloat(*simNode, 152, 0.001f);
    setNodeFloat(*simNode, 156, 0.5f);
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    CEditUnitsDlg dialog(node.get(), 0, config.ChannelSettings()[0]);
    // Shows 1 and 500 in mV. The numbers typed below are therefore mV coefficients and have to
    // replace a conversion that was already changed once.
    choose(dialog.m_units, "mV");
    dialog.m_modify->click();
    ASSERT_EQ("lock", dialog.m_modify->text().toStdString());
    // Selecting everything first makes the typed keys replace the old number. Unlike setText,
    // keyClicks passes through the edit's own key handling.
    dialog.m_slopeEdit->selectAll();
    QTest::keyClicks(dialog.m_slopeEdit, "2.5");
    dialog.m_offsetEdit->selectAll();
    QTest::keyClicks(dialog.m_offsetEdit, "-40");
    // Leaving modify mode is the moment the typed 2.5 and -40 become the base for later changes.
    // The next unit choice divides both by 1000, giving 0.0025 and -0.04.
    dialog.m_modify->click();
    ASSERT_EQ("modify", dialog.m_modify->text().toStdString());
    choose(dialog.m_units, "V");
    EXPECT_FLOAT_EQ(0.0025f, static_cast<float>(dialog.m_slopeEdit->GetValue()));
    EXPECT_FLOAT_EQ(-0.04f, static_cast<float>(dialog.m_offsetEdit->GetValue()));
    choose(dialog.m_units, "mV");
    EXPECT_FLOAT_EQ(2.5f, static_cast<float>(dialog.m_slopeEdit->GetValue()));
    EXPECT_FLOAT_EQ(-40.0f, static_cast<float>(dialog.m_offsetEdit->GetValue()));
    dialog.m_ok->click();
    ASSERT_EQ(QDialog::Accepted, dialog.result());
    config.ApplyChannelDialog(0, dialog.GetSettings());
    ASSERT_EQ(0, config.Save(nullptr));
    // The unit and both numbers must be written together in mV. A V unit word beside 2.5 and -40
    // would make every reading wrong by a factor of 1000.
    EXPECT_EQ(0x0400 + UnitCode("mV"), simNode->eepromWord(150));
    EXPECT_FLOAT_EQ(2.5f, nodeFloat(152));
    EXPECT_FLOAT_EQ(-40.0f, nodeFloat(156));
}

// The coefficients cannot be typed in until Modify, and they look it: drawn on the window's colour as read-only
// fields are, and on the field colour again while they can be typed in.
TEST_F(ChannelDialogs, TheCoefficientsLookEditableOnlyInModifyMode)
{
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    CEditUnitsDlg dialog(node.get(), 0, config.ChannelSettings()[0]);
    // A class with a conversion is needed first, since the coefficients and the modify button are
    // disabled while the output is bits.
    choose(dialog.m_class, "Volts");
    // The normal field colour is taken from the application's palette for this kind of widget,
    // because the edit's own base colour is what the dialog changes.
    const QColor field = QApplication::palette(dialog.m_slopeEdit).color(QPalette::Base);
    const QColor window = dialog.m_slopeEdit->palette().color(QPalette::Window);
    ASSERT_NE(field, window) << "the style must tell the two apart for this test to mean anything";
    for (CEditNumericFloat* edit : {dialog.m_slopeEdit, dialog.m_offsetEdit, dialog.m_sensitivity})
    {
        // Behaviour and look are checked together for all three edits, so that one cannot be
        // unlocked or recoloured without the other.
        EXPECT_TRUE(edit->isReadOnly());
        EXPECT_EQ(edit->palette().color(QPalette::Base), window) << edit->objectName().toStdString();
    }
    dialog.m_modify->click();
    ASSERT_EQ("lock", dialog.m_modify->text().toStdString());
    for (CEditNumericFloat* edit : {dialog.m_slopeEdit, dialog.m_offsetEdit, dialog.m_sensitivity})
    {
        EXPECT_FALSE(edit->isReadOnly());
        EXPECT_EQ(edit->palette().color(QPalette::Base), field) << edit->objectName().toStdString();
    }
    dialog.m_modify->click();
    EXPECT_EQ(dialog.m_slopeEdit->palette().color(QPalette::Base), window) << "locked again";
}

// An erased conversion block (every word 0xFFFF) holds no numbers: closed in bits and saved, the block's action
// word says "no conversion" and the slope and offset the user never set are left as the node holds them.
TEST_F(ChannelDialogs, AnErasedConversionClosedInBitsIsSavedWithoutWritingNoNumbers)
{
    // Covers the action word at 150, the slope at 152 and 154 and the offset at 156 and 158. With
    // every bit set, the slope and offset read as NaN.
    for (int w = 150; w <= 158; w += 2)
        simNode->setEepromWord(w, 0xFFFF);
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    CEditUnitsDlg dialog(node.get(), 0, config.ChannelSettings()[0]);
    EXPECT_EQ("bits", dialog.m_units->currentText().toStdString());
    dialog.m_ok->click();
    ASSERT_EQ(QDialog::Accepted, dialog.result());
    config.ApplyChannelDialog(0, dialog.GetSettings());
    // Clears the record just before the save, so the list examined below holds the save's writes
    // alone.
    simNode->clearEepromWrites();
    EXPECT_EQ(0, config.Save(nullptr));
    EXPECT_TRUE(m_prompt.asked().empty());
    // The high byte alone is checked, as the equation is what makes the block mean no conversion.
    EXPECT_EQ(0, simNode->eepromWord(150) >> 8) << "equation 0, no conversion";
    // Looks at the writes and not just at the final values: writing 0xFFFF over 0xFFFF would leave
    // the memory the same and still be a write to words the user never set.
    for (const halvane::sim::SimWrite& w : simNode->eepromWrites())
        EXPECT_TRUE(w.address < 152 || w.address > 158) << "word " << w.address << " written " << w.value;
    for (int w = 152; w <= 158; w += 2)
        EXPECT_EQ(0xFFFF, simNode->eepromWord(w)) << w;
}

// A gain typed beyond the amplifier's range stands while it is typed; leaving the field brings it to the largest
// gain the amplifier can set, which OK takes.
TEST_F(ChannelDialogs, AGainTypedAboveTheRangeBecomesTheLargestSettableWhenLeft)
{
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    CEditUnitsDlg dialog(node.get(), 0, config.ChannelSettings()[0]);
    // isVisible is true only once the window itself is shown, and the gain field has to be visible
    // before keys are sent to it.
    dialog.show();
    ASSERT_TRUE(dialog.m_gain->isVisible());
    int low = 0, high = 0;
    GetHardwareGainRange(10, &low, &high);
    // One more than twice the top of the range, so it is out of range whatever the limits for
    // model type 10 are.
    const int typed = high * 2 + 1;
    dialog.m_gain->selectAll();
    QTest::keyClicks(dialog.m_gain, QString::number(typed));
    EXPECT_EQ(typed, dialog.m_gain->value()) << "refused at the last digit";
    // Stands for leaving the field, without depending on where the keyboard focus is. Up to this
    // point the value must stay as typed.
    emit dialog.m_gain->editingFinished();
    // The amplifier has settable gains rather than a continuous range, so the largest one may lie
    // below the top of the range. It must not lie above it.
    const int largest = NearestHardwareGain(10, high);
    EXPECT_LE(largest, high);
    EXPECT_EQ(std::to_string(largest), dialog.m_gain->text().toStdString());
    dialog.m_ok->click();
    ASSERT_EQ(QDialog::Accepted, dialog.result());
    EXPECT_EQ(largest, dialog.GetSettings().hardwareGain);
}

TEST_F(ChannelDialogs, ChangedGainAndOffsetAreWrittenUnchangedOnesAreNot)
{
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    // A copy of the loaded settings with a single field changed, so any other change the
    // configuration reports comes from its own comparison.
    SChannelSettings edited = config.ChannelSettings()[0];
    EXPECT_EQ(400, edited.hardwareOffset);
    edited.hardwareOffset = 512;
    config.ApplyChannelDialog(0, edited);
    EXPECT_TRUE(config.IsSettingChanged(KEY_OFFSET_FIRST));
    EXPECT_FALSE(config.IsSettingChanged(KEY_GAIN_FIRST));
    ASSERT_EQ(0, config.Save(nullptr));
    EXPECT_EQ(512, simNode->eepromWord(26));
    // The gain word still holds the code that SetUp stored. Together with the unmarked gain key,
    // this shows that an unchanged gain was left alone.
    EXPECT_EQ(HardwareGainToCode(10, 100), simNode->eepromWord(128));
    EXPECT_EQ(0x0401, simNode->eepromWord(150)) << "an unchanged conversion is not written";
}

TEST_F(ChannelDialogs, TensoraButtonTakesTheWizardsSlopeAndOffset)
{
    // The button looks for its tool in this table by name, so the table and its "Strain" entry are
    // in place before the click.
    _VEXAInterface* tools = AddPluginInterface(&m_registry, "NodePlugin", 0);
    tools->plugins.emplace("Strain", &kFakeStrain);
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    CEditUnitsDlg dialog(node.get(), 0, config.ChannelSettings()[0]);
    pick(dialog.m_class, "Strain");
    dialog.OnCbnSelchangeClass();
    // Asks whether the button would show if the dialog were shown. isVisible would be false here
    // because the dialog is not on screen.
    EXPECT_TRUE(dialog.m_calibrate->isVisibleTo(&dialog));
    EXPECT_EQ("Tensora...", dialog.m_calibrate->text().toStdString());
    g_wizardCalls = 0;
    dialog.OnBnClickedCalibrate();
    EXPECT_EQ(1, g_wizardCalls);
    EXPECT_FLOAT_EQ(0.25f, static_cast<float>(dialog.m_slopeEdit->GetValue()));
    EXPECT_FLOAT_EQ(-12.5f, static_cast<float>(dialog.m_offsetEdit->GetValue()));
    dialog.accept();
    EXPECT_FLOAT_EQ(0.25f, dialog.GetSettings().calibration.slope);
    // No unit is picked in this test, so 3 is the one the Strain class brings with it, and the
    // wizard's numbers are taken as they are.
    EXPECT_EQ(3, dialog.GetSettings().calibration.unit);
}

TEST_F(ChannelDialogs, TensoraButtonWithoutTheToolSaysWhatIsMissing)
{
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    CEditUnitsDlg dialog(node.get(), 0, config.ChannelSettings()[0]);
    pick(dialog.m_class, "Strain");
    dialog.OnCbnSelchangeClass();
    // The expected prompt is queued before the click that raises it. The first click finds no
    // "NodePlugin" table, the second finds the table without a "Strain" entry, and each case has
    // its own message.
    m_prompt.expect("Unable to load the Tensora.\nPlugin interface not found.", PromptAnswer::Ok);
    dialog.OnBnClickedCalibrate();
    _VEXAInterface* tools = AddPluginInterface(&m_registry, "NodePlugin", 0);
    (void)tools;
    m_prompt.expect("Unable to load the Tensora.\nStrain plugin not found.", PromptAnswer::Ok);
    dialog.OnBnClickedCalibrate();
    // Nothing pending means that both messages were really shown.
    EXPECT_EQ(0u, m_prompt.pending());
}

namespace
{
// The wizard as a test gives it: what it was handed, and how it ends.
struct WizardCall
{
    int calls = 0;
    int channel = -1, gain = -1, offset = -1, flag = -1;
    float slopeIn = -1, offsetIn = -1;
    int result = 1;
};
WizardCall g_wizard;
int recordingRunCalibration(CNode*, int channel, int gain, int offset, int flag, float* slope, float* off)
{
    ++g_wizard.calls;
    g_wizard.channel = channel;
    g_wizard.gain = gain;
    g_wizard.offset = offset;
    g_wizard.flag = flag;
    // The incoming values are read before the same two pointers are written.
    g_wizard.slopeIn = *slope;
    g_wizard.offsetIn = *off;
    *slope = 0.25f;
    *off = -12.5f;
    // The coefficients have been written by now even when the result is 0, so a cancelled case
    // shows that the dialog goes by the result and not by the outputs.
    return g_wizard.result;
}
const SToolPluginOps kRecordingStrainOps{nullptr, nullptr, &recordingRunCalibration, nullptr};
PXChPlugin kRecordingStrain{"Strain", "NodePlugin", 1, 0, "", "", "", "", &kRecordingStrainOps};
// A tool that can be found but has a null calibration slot, unlike the table without any tool used
// in an earlier test.
const SToolPluginOps kNoCalibrationOps{nullptr, nullptr, nullptr, nullptr};
PXChPlugin kStrainWithoutCalibration{"Strain", "NodePlugin", 1, 0, "", "", "", "", &kNoCalibrationOps};
} // namespace

// "Tensora..." hands the wizard the channel, its gain and offset; only a finished wizard changes the coefficients,
// which are given in µStrain and shown in the unit chosen.
TEST_F(ChannelDialogs, TensoraWizardIsHandedTheChannelAndOnlyAFinishedOneChangesTheCoefficients)
{
    _VEXAInterface* tools = AddPluginInterface(&m_registry, "NodePlugin", 0);
    tools->plugins.emplace("Strain", &kRecordingStrain);
    // The wizard gives the same 0.25 and -12.5 each time. With strain chosen, the dialog divides
    // both by 1000000 before it shows them.
    const struct
    {
        const char* name;
        const char* unit;
        int result;
        float slope;
        float offset;
    } cases[] = {
        {"finished, in µStrain", "µStrain", 1, 0.25f, -12.5f},
        {"finished, in strain", "strain", 1, 0.25e-6f, -12.5e-6f},
        {"cancelled", "µStrain", 0, 1.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        NodeConfiguration config(node.get());
        ASSERT_EQ(0, config.Load(nullptr));
        CEditUnitsDlg dialog(node.get(), 0, config.ChannelSettings()[0]);
        dialog.show();
        choose(dialog.m_class, "Strain");
        choose(dialog.m_units, QString::fromUtf8(c.unit));
        ASSERT_TRUE(dialog.m_calibrate->isVisible());
        int low = 0, high = 0;
        GetHardwareGainRange(10, &low, &high);
        const int gain = NearestHardwareGain(10, high);
        // If the typed gain matched the stored one, the check on what the wizard received could
        // not tell the two apart.
        ASSERT_NE(gain, config.ChannelSettings()[0].hardwareGain);
        dialog.m_gain->selectAll();
        QTest::keyClicks(dialog.m_gain, QString::number(gain));
        emit dialog.m_gain->editingFinished();
        const float slopeBefore = static_cast<float>(dialog.m_slopeEdit->GetValue());
        const float offsetBefore = static_cast<float>(dialog.m_offsetEdit->GetValue());
        // The reset clears the call count but also puts the result back to 1, so the case's own
        // result has to be set after it.
        g_wizard = {};
        g_wizard.result = c.result;
        dialog.m_calibrate->click();
        ASSERT_EQ(1, g_wizard.calls);
        EXPECT_EQ(0, g_wizard.channel) << "the 0-based channel";
        EXPECT_EQ(gain, g_wizard.gain) << "the gain shown, not the one stored";
        // This is the offset SetUp stored in word 26. The test changes the gain but leaves the
        // offset as it was loaded.
        EXPECT_EQ(400, g_wizard.offset);
        EXPECT_EQ(1, g_wizard.flag);
        EXPECT_EQ(0.0f, g_wizard.slopeIn);
        EXPECT_EQ(0.0f, g_wizard.offsetIn);
        if (c.result != 1)
        {
            // The exact values from before the click are expected, not just near ones, as nothing
            // should have been set or converted.
            EXPECT_EQ(slopeBefore, static_cast<float>(dialog.m_slopeEdit->GetValue()));
            EXPECT_EQ(offsetBefore, static_cast<float>(dialog.m_offsetEdit->GetValue()));
            continue;
        }
        EXPECT_FLOAT_EQ(c.slope, static_cast<float>(dialog.m_slopeEdit->GetValue()));
        EXPECT_FLOAT_EQ(c.offset, static_cast<float>(dialog.m_offsetEdit->GetValue()));
        // The wizard's coefficients are those the next unit change starts from.
        choose(dialog.m_units, c.unit == std::string("strain") ? "µStrain" : "strain");
        // Moves to the other unit and back. If the dialog still started from the conversion it had
        // before the wizard, that one would return here in place of 0.25 or 0.00000025.
        choose(dialog.m_units, QString::fromUtf8(c.unit));
        EXPECT_FLOAT_EQ(c.slope, static_cast<float>(dialog.m_slopeEdit->GetValue()));
        dialog.m_ok->click();
        EXPECT_FLOAT_EQ(c.slope, dialog.GetSettings().calibration.slope);
        EXPECT_EQ(UnitCode(c.unit), dialog.GetSettings().calibration.unit);
    }
}

TEST_F(ChannelDialogs, TensoraButtonWithAStrainToolThatCannotCalibrateSaysItIsNotValid)
{
    _VEXAInterface* tools = AddPluginInterface(&m_registry, "NodePlugin", 0);
    tools->plugins.emplace("Strain", &kStrainWithoutCalibration);
    NodeConfiguration config(node.get());
    ASSERT_EQ(0, config.Load(nullptr));
    CEditUnitsDlg dialog(node.get(), 0, config.ChannelSettings()[0]);
    dialog.show();
    choose(dialog.m_class, "Strain");
    const double slope = dialog.m_slopeEdit->GetValue();
    // The entry is found, so this message can come only from looking at the calibration slot.
    // Calling through the null pointer would crash the program.
    m_prompt.expect("Unable to load the Tensora.\nStrain plugin is not valid.", PromptAnswer::Ok);
    dialog.m_calibrate->click();
    EXPECT_EQ(0u, m_prompt.pending());
    EXPECT_EQ(slope, dialog.m_slopeEdit->GetValue());
}

TEST_F(ChannelDialogs, CalibrationCoefficientsWriteOnlyChangedRows)
{
    CChannelActionsDlg dialog(node.get());
    // Initialize reads every channel's block into the rows. What it read is what Apply later
    // compares with to find the changed rows.
    ASSERT_TRUE(dialog.Initialize());
    ASSERT_EQ(2, dialog.ChannelCount());
    // The window has more rows than this node has channels, and the spare ones are hidden.
    EXPECT_FALSE(dialog.m_rows[2].slope->isVisibleTo(&dialog));
    EXPECT_EQ("y=mx+b", dialog.m_rows[0].equationText->text().toStdString());
    EXPECT_EQ(-1, dialog.m_rows[1].equation->currentIndex()) << "equation 3 is in no list";
    EXPECT_EQ("y=x", dialog.m_rows[1].equationText->text().toStdString());

    // Apply without a change writes no block, but asks for a restore point.
    const auto writesBefore = simNode->counters().eepromWrites;
    EXPECT_EQ(0, dialog.OnBnClickedApply());
    EXPECT_EQ(writesBefore, simNode->counters().eepromWrites);

    pick(dialog.m_rows[0].unit, "V");
    dialog.m_rows[0].slope->setText("0.000732");
    EXPECT_EQ(0, dialog.OnBnClickedApply());
    // The unit was picked without a signal, so Apply has to read the lists themselves to build the
    // action word: equation 4 times 256 plus the code for V.
    EXPECT_EQ(4 * 256 + UnitCode("V"), simNode->eepromWord(150));
    EXPECT_FLOAT_EQ(0.000732f, nodeFloat(152));
    EXPECT_EQ(0x0307, simNode->eepromWord(160)) << "the second row was not changed";

    // A row edited only in its slope keeps the equation and unit that no list holds.
    dialog.m_rows[1].slope->setText("4.5");
    EXPECT_EQ(0, dialog.OnBnClickedApply());
    // The equation list shows no entry for this row, so 0x0307 can come only from the word as it
    // was read. A word built from the lists would lose the 3.
    EXPECT_EQ(0x0307, simNode->eepromWord(160));
    EXPECT_FLOAT_EQ(4.5f, nodeFloat(162));
}

// An erased block (0xFFFF words) shown in the coefficients window and applied untouched stays erased: the numbers
// the edits show for it are not the user's.
TEST_F(ChannelDialogs, CalibrationCoefficientsLeaveAnErasedBlockTheUserDidNotTouch)
{
    for (int w = 150; w <= 158; w += 2)
        simNode->setEepromWord(w, 0xFFFF);
    CChannelActionsDlg dialog(node.get());
    ASSERT_TRUE(dialog.Initialize());
    // Cleared after Initialize and before Apply, so the list holds what Apply writes.
    simNode->clearEepromWrites();
    EXPECT_EQ(0, dialog.OnBnClickedApply());
    EXPECT_TRUE(m_prompt.asked().empty());
    // Here the action word at 150 must stay erased too. The channel dialog's save differs, as it
    // puts equation 0 into that word.
    for (const halvane::sim::SimWrite& w : simNode->eepromWrites())
        EXPECT_TRUE(w.address < 150 || w.address > 158) << "word " << w.address << " written " << w.value;
}

namespace
{
// Returns the entries in the order shown, which the sorting checks rely on.
QStringList itemsOf(const QComboBox* combo)
{
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}
} // namespace

// The coefficients window's lists and rows: sorted lists of the four equations and of every unit but "bits" and
// "m"; a legacy acceleration word shows its equation in G whatever its low byte; and a node whose memory page cannot
// be downloaded is read word by word, one line for each channel, with the same rows shown.
TEST_F(ChannelDialogs, CalibrationCoefficientsListsLegacyRowsAndTheWordByWordRead)
{
    // Equation 2 with 7 in the low byte. The row must show G all the same, so the unit has to
    // follow from the equation.
    simNode->setEepromWord(160, 0x0207);
    setNodeFloat(*simNode, 162, 2.0f);
    setNodeFloat(*simNode, 166, -3.0f);
    for (const bool pages : {true, false})
    {
        SCOPED_TRACE(pages ? "page download" : "word by word");
        // Set before the dialog reads the node and taken back right after Initialize, so the
        // refusal of page downloads covers just this one read.
        simNode->setPagesUnanswered(!pages);
        // Progress windows collect over the whole test. Counting from here keeps the first pass's
        // texts out of the second pass, where they would blur what each way of reading shows.
        const std::size_t windows = m_progress.windows().size();
        CChannelActionsDlg dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        simNode->setPagesUnanswered(false);
        EXPECT_EQ("Calibration Coefficients", dialog.windowTitle().toStdString());
        std::vector<std::string> texts;
        for (std::size_t w = windows; w < m_progress.windows().size(); ++w)
            texts.insert(texts.end(), m_progress.windows()[w]->texts.begin(), m_progress.windows()[w]->texts.end());
        auto shown = [&](const std::string& text)
        { return std::find(texts.begin(), texts.end(), text) != texts.end(); };
        // These lines belong to the word by word read, so each must be present exactly when page
        // downloads are refused. The third channel's line must be missing either way.
        EXPECT_EQ(!pages, shown("Loading model number"));
        EXPECT_EQ(!pages, shown("Loading Calibration Coefficients on channel 1."));
        EXPECT_EQ(!pages, shown("Loading Calibration Coefficients on channel 2."));
        EXPECT_FALSE(shown("Loading Calibration Coefficients on channel 3.")) << "two channels";
        EXPECT_TRUE(shown("Closing connection"));

        const Row& first = dialog.m_rows[0];
        EXPECT_EQ((QStringList{"Legacy Acceleration", "Legacy Strain", "None", "Standard"}), itemsOf(first.equation));
        // The lists are sorted by name, so an entry's position says nothing about its equation.
        // The code is kept as the entry's data: 2, 1, 0 and 4 in this order.
        EXPECT_EQ((QVariantList{2, 1, 0, 4}),
                  (QVariantList{first.equation->itemData(0), first.equation->itemData(1), first.equation->itemData(2),
                                first.equation->itemData(3)}));
        const QStringList units = itemsOf(first.unit);
        // Codes run from 0 to kLastUnitCode, which makes kLastUnitCode + 1 units, less the two
        // that are left out.
        EXPECT_EQ(kLastUnitCode + 1 - 2, units.size());
        EXPECT_FALSE(units.contains("bits"));
        EXPECT_FALSE(units.contains("m"));
        EXPECT_TRUE(units.contains("mV"));
        // Compares each pair of neighbours without regard to case, which is enough to prove the
        // order of the whole list.
        for (int i = 1; i < units.size(); ++i)
            EXPECT_LE(units[i - 1].compare(units[i], Qt::CaseInsensitive), 0) << units[i - 1].toStdString() << " / "
                                                                              << units[i].toStdString();

        EXPECT_EQ("Standard", first.equation->currentText().toStdString());
        EXPECT_EQ("y=mx+b", first.equationText->text().toStdString());
        const Row& second = dialog.m_rows[1];
        EXPECT_EQ("Legacy Acceleration", second.equation->currentText().toStdString());
        EXPECT_EQ("G", second.unit->currentText().toStdString()) << "whatever the low byte holds";
        EXPECT_EQ("y=(x+b)/m", second.equationText->text().toStdString());
        EXPECT_FLOAT_EQ(2.0f, static_cast<float>(second.slope->GetValue()));
        EXPECT_FLOAT_EQ(-3.0f, static_cast<float>(second.offset->GetValue()));
        // The equation text follows the list.
        pick(second.equation, "Legacy Strain");
        // pick changes the list silently. The equation text is renewed by this signal, so it is
        // sent by hand. Nothing is applied afterwards, so the second pass reads the same memory as
        // the first.
        emit second.equation->activated(second.equation->currentIndex());
        EXPECT_EQ("y=m(x+b)", second.equationText->text().toStdString());
        pick(second.equation, "None");
        emit second.equation->activated(second.equation->currentIndex());
        EXPECT_EQ("y=x", second.equationText->text().toStdString());
    }
}

// OK writes the rows that changed and closes, and closes after a failed write too; Apply that fails keeps the
// window open with what the user typed.
TEST_F(ChannelDialogs, CalibrationCoefficientsOkClosesAfterItsWriteWhateverItsResult)
{
    // Answers any question the test did not queue, such as the offer of a restore point, with No.
    m_prompt.answerOthersWith(PromptAnswer::No);
    // The answering node has to come first. It leaves 0.125 in memory, and the silent pass then
    // types 0.5, so a write that got through would show in the final check.
    for (const bool silent : {false, true})
    {
        SCOPED_TRACE(silent ? "a node that stops answering" : "a node that answers");
        CChannelActionsDlg dialog(node.get());
        ASSERT_TRUE(dialog.Initialize());
        dialog.show();
        const char* typed = silent ? "0.5" : "0.125";
        dialog.m_rows[0].slope->setText(typed);
        // The node goes silent only after Initialize, which needs its answers to fill the rows.
        simNode->setSilent(silent);
        if (silent)
        {
            dialog.m_apply->click();
            EXPECT_TRUE(dialog.isVisible()) << "Apply that failed keeps the window";
            EXPECT_EQ(typed, dialog.m_rows[0].slope->text().toStdString());
        }
        dialog.m_ok->click();
        // Answers are switched on again before the checks, so a failed one cannot leave the node
        // silent.
        simNode->setSilent(false);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(QDialog::Accepted, dialog.result());
        EXPECT_FLOAT_EQ(0.125f, nodeFloat(152)) << "the answering node took 0.125, the silent one nothing";
    }
}

TEST_F(ChannelDialogs, GraphPropertiesKeepLowBelowHigh)
{
    CNodeGraphProperties_H dialog(node.get());
    EXPECT_EQ("0", dialog.m_low->text().toStdString());
    EXPECT_EQ("65535", dialog.m_high->text().toStdString());
    dialog.m_high->setText("4000");
    dialog.m_low->setText("5000");
    // setText moves no focus, so the handler for leaving the field is called directly. A Low of
    // 5000 is pulled down to the High of 4000, and further on a High of 3000 is raised to the Low
    // of 4000. The field being left is the one that changes, and equal values are allowed.
    dialog.OnEnKillfocusLow();
    EXPECT_EQ("4000", dialog.m_low->text().toStdString());
    dialog.m_high->setText("3000");
    dialog.OnEnKillfocusHigh();
    EXPECT_EQ("4000", dialog.m_high->text().toStdString());
    dialog.accept();
    EXPECT_EQ(4000, node->m_graphSettings.m_lowBit);
    EXPECT_EQ(4000, node->m_graphSettings.m_highBit);
}

// The arrows beside the integer edits of the two small node windows: a click moves the edit's number by one and
// stops at the arrows' range.
// Numbers typed as a user types them: one beyond the range is brought into it when its field is left, and Enter
// with the focus still in a field never stores a Low above the High.
TEST_F(ChannelDialogs, GraphPropertiesBringTypedNumbersIntoRangeWhenAFieldIsLeft)
{
    // In the first two cases the number is held at the top count, 65535. In the third, 3000 is a
    // valid count but lies below the Low of 5000, so the High is raised to it.
    const struct
    {
        const char* name;
        const char* low;  // typed first, then the field is left
        const char* high; // typed next; Enter closes while it has the focus
        const char* lowShown;
        int lowBit;
        int highBit;
    } cases[] = {
        {"a high beyond the range", "100", "99999", "100", 100, 65535},
        {"a low beyond the range", "70000", "65535", "65535", 65535, 65535},
        {"a high below the low", "5000", "3000", "5000", 5000, 5000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Earlier cases store their result in the node when Enter closes the dialog, so the full
        // range is put back before each one.
        node->m_graphSettings.m_lowBit = 0;
        node->m_graphSettings.m_highBit = 0xFFFF;
        CNodeGraphProperties_H dialog(node.get());
        dialog.show();
        dialog.activateWindow();
        // Keyboard focus works only in an active window, and leaving a field is what is being
        // tested.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        dialog.m_low->setFocus();
        dialog.m_low->selectAll();
        QTest::keyClicks(dialog.m_low, c.low);
        // Tab takes the focus away, and the number just typed is brought into range at that
        // moment.
        QTest::keyClick(dialog.m_low, Qt::Key_Tab);
        EXPECT_EQ(c.lowShown, dialog.m_low->text().toStdString()) << "the low field left";
        dialog.m_high->setFocus();
        dialog.m_high->selectAll();
        QTest::keyClicks(dialog.m_high, c.high);
        // Enter closes the dialog while this field still has the focus, so the High must be
        // corrected as part of closing and not only when the field is left.
        QTest::keyClick(dialog.m_high, Qt::Key_Return);
        EXPECT_EQ(QDialog::Accepted, dialog.result());
        EXPECT_EQ(c.lowBit, node->m_graphSettings.m_lowBit);
        EXPECT_EQ(c.highBit, node->m_graphSettings.m_highBit);
    }
    // Esc leaves the node's range as it was, whatever was typed.
    CNodeGraphProperties_H dialog(node.get());
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // The last case stored 5000 for both ends, and a new dialog starts from the node's values.
    EXPECT_EQ("5000", dialog.m_low->text().toStdString());
    dialog.m_low->setFocus();
    dialog.m_low->selectAll();
    QTest::keyClicks(dialog.m_low, "70000");
    // 70000 is out of range and still in the field. Closing this way must store neither it nor its
    // corrected form.
    QTest::keyClick(dialog.m_low, Qt::Key_Escape);
    EXPECT_EQ(QDialog::Rejected, dialog.result());
    EXPECT_EQ(5000, node->m_graphSettings.m_lowBit);
    EXPECT_EQ(5000, node->m_graphSettings.m_highBit);
}

TEST_F(ChannelDialogs, ToolWindowArrowsStepTheirEditWithinTheirRange)
{
    CAutoBalance_h balance(node.get());
    CNodeGraphProperties_H graph(node.get());
    // Ties each pair of arrows to the edit beside it. The arrows are found by object name, and the
    // range is the one its edit accepts.
    struct Case
    {
        QDialog* dialog;
        const char* arrows;
        QLineEdit* edit;
        int high;
    } cases[] = {{&balance, "11157", balance.m_target, 4096},
                 {&graph, "11227", graph.m_low, 65535},
                 {&graph, "11229", graph.m_high, 65535}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.arrows);
        auto* spin = c.dialog->findChild<QSpinBox*>(c.arrows);
        ASSERT_NE(nullptr, spin);
        EXPECT_EQ(0, spin->minimum());
        EXPECT_EQ(c.high, spin->maximum());
        c.edit->setText("100");
        // The edit was set to 100 behind the arrows' back, so a result of 101 shows that a step
        // starts from the number in the edit and not from one the arrows kept.
        spin->stepUp();
        EXPECT_EQ("101", c.edit->text().toStdString());
        c.edit->setText(QString::number(c.high));
        spin->stepUp();
        EXPECT_EQ(std::to_string(c.high), c.edit->text().toStdString());
        c.edit->setText("0");
        spin->stepDown();
        EXPECT_EQ("0", c.edit->text().toStdString());
    }
}

TEST_F(ChannelDialogs, GroupConfigurationWritesEachReachableNodeAndMarksTheUnreachableOne)
{
    // A second simulated node at address 292. Together with the fixture's node at 291 it gives two
    // that answer, while 293 has none.
    auto second = halvane::sim::SimNode::addTo(*simulator, 0x0124, 3);
    for (auto* sim : {simNode.get(), second.get()})
    {
        sim->setEepromWord(112, 2110);
        sim->setEepromWord(72, 105);
        sim->setEepromWord(262, 0xF600);
    }
    auto reached = makeNode(0x0124);
    auto unreachable = makeNode(0x0125); // no simulated node answers at this address
    // The unreachable node is in the middle, so the one after it shows that a failure does not end
    // the run.
    std::vector<CNode*> nodes{node.get(), unreachable.get(), reached.get()};
    for (CNode* n : nodes)
    {
        // Model and firmware are set by hand, as the unreachable node cannot be asked for them.
        // The feature set is renewed after both are in place.
        n->m_modelType = 10;
        n->SetFirmwareVersion(8, 22);
        n->RefreshFeatureSet();
    }
    m_prompt.answerOthersWith(PromptAnswer::No);
    CMultiSyncConfig dialog(&nodes);
    EXPECT_EQ(dialog.m_nodeList->topLevelItemCount(), 3);
    pick(dialog.m_rate, "32 Hz");
    // pick sends no signal, so the chosen rate is handed to the logic directly.
    dialog.Logic().SetRateIndex(dialog.m_rate->currentIndex());
    dialog.Logic().SetChannel(1, true);
    dialog.OnBnClickedApplyConfiguration();

    // Status is looked up by address, while the rows of the list follow the order of the nodes
    // vector. Row 1 is therefore node 293 and row 2 is node 292.
    EXPECT_EQ(GROUP_APPLIED, dialog.Logic().Status(0x0123));
    EXPECT_EQ(GROUP_FAILED, dialog.Logic().Status(0x0125));
    EXPECT_EQ(GROUP_APPLIED, dialog.Logic().Status(0x0124));
    EXPECT_EQ("Failed to Configure!", dialog.m_nodeList->topLevelItem(1)->text(1).toStdString());
    EXPECT_EQ(QColor(255, 0, 0), dialog.m_nodeList->topLevelItem(1)->foreground(1).color());
    EXPECT_EQ("Configuration Applied!", dialog.m_nodeList->topLevelItem(2)->text(1).toStdString());
    for (auto* sim : {simNode.get(), second.get()})
    {
        // The word held 105 before, so 108 is evidence of a write. The loop checks both answering
        // nodes because each must receive the whole configuration.
        EXPECT_EQ(108, sim->eepromWord(72)) << "32 Hz";
        EXPECT_EQ(0x7400, sim->eepromWord(262));
        EXPECT_EQ(3, sim->eepromWord(12)) << "channels 1 and 2, both on the model";
        EXPECT_EQ(1, sim->eepromWord(100)) << "unlimited";
    }
    // The flag is set on the nodes that took the configuration and stays off on the failed one.
    EXPECT_TRUE(node->m_groupConfigured);
    EXPECT_TRUE(reached->m_groupConfigured);
    EXPECT_FALSE(unreachable->m_groupConfigured);
    const auto texts = m_progress.allTexts();
    // 0x0124 is 292 and 0x0125 is 293. The failure of one node is reported in the text shown while
    // the next one is being written.
    EXPECT_NE(texts.end(), std::find_if(texts.begin(), texts.end(),
                                        [](const std::string& t)
                                        { return t == "Writing to Node 292: \n\nFailed to write to Node 293"; }));
    dialog.OnBnClickedClose();
    EXPECT_EQ(QDialog::Accepted, dialog.result());
}

TEST_F(ChannelDialogs, GroupPowerCycleStopsAtItsLimit)
{
    node->m_modelType = 10;
    node->SetFirmwareVersion(8, 22);
    node->RefreshFeatureSet();
    std::vector<CNode*> nodes{node.get()};
    m_prompt.answerOthersWith(PromptAnswer::No);
    // The node takes every setting but never its power cycle (location 250).
    simNode->leaveWritesUnanswered(250, -1);
    const auto cyclesBefore = simNode->counters().powerCycles;
    GroupSyncConfiguration group(&nodes);
    // Apply returns true although the node fails, so its result does not tell how each node fared.
    // That has to be read from Status.
    ASSERT_TRUE(group.Apply(nullptr));
    EXPECT_EQ(GROUP_FAILED, group.Status(kAddress));
    EXPECT_EQ(cyclesBefore, simNode->counters().powerCycles);
    EXPECT_EQ(0x7400, simNode->eepromWord(262)) << "the settings were written before the power cycle";
    // Twelve calls and no more: the thirteenth would count as failed whatever it answered.
    int cycleWrites = 0;
    // Counts the packets sent to the base that write to location 250, whose address stands in
    // bytes 8 and 9 with the high byte first. The size is tested before the bytes are read, since
    // shorter packets are in the transcript too.
    for (const auto& t : simulator->transcript())
        if (t.direction == halvane::sim::Direction::ToBase && t.bytes.size() >= 10 && t.bytes[0] == 0xAA &&
            t.bytes[7] == 0x08 && t.bytes[8] == 0x00 && t.bytes[9] == 250)
            ++cycleWrites;
    EXPECT_EQ(12, cycleWrites);
}

// "Auto-Balance" over the simulated node: the target as the node gets it, the channel it names, and the sample it
// shows, halved for a node without full-resolution data.
TEST_F(ChannelDialogs, AutoBalanceSendsTheTargetItShowsAndSamplesTheChosenChannel)
{
    // Stream channel 7 counts from 0, so it is the one the dialog lists as 8. A constant wave
    // makes the sample independent of when it is taken.
    simNode->setStreamWave(7, {halvane::sim::StreamWaveform::Constant, 4000, 0, 100});
    const struct
    {
        int major, minor;
        const char* shown;
    } firmware[] = {{8, 22, "4000"}, {2, 0, "2000"}};
    for (const auto& f : firmware)
    {
        SCOPED_TRACE(f.major);
        node->SetFirmwareVersion(f.major, f.minor);
        // The dialog's halving depends on a feature of the firmware, so the feature set must be
        // renewed after the version changes and before the dialog is made. The same 4000 is then
        // shown as 2000 for version 2.0.
        node->RefreshFeatureSet();
        CAutoBalance_h dialog(node.get());
        EXPECT_EQ("Auto-Balance - Node 291", dialog.windowTitle().toStdString());
        ASSERT_EQ(8, dialog.m_channel->count());
        EXPECT_EQ("1", dialog.m_channel->currentText().toStdString());
        EXPECT_EQ("8", dialog.m_channel->itemText(7).toStdString());
        EXPECT_EQ("2048", dialog.m_target->text().toStdString());
        dialog.m_channel->setCurrentIndex(7);

        // The target is held between 0 and 4096, both included. What the field shows after it is
        // left and what the node receives must be the same number.
        const struct
        {
            const char* typed;
            const char* shown;
            std::uint16_t sent;
        } targets[] = {{"5000", "4096", 4096}, {"-3", "0", 0}, {"1234", "1234", 1234}};
        for (const auto& t : targets)
        {
            SCOPED_TRACE(t.typed);
            dialog.m_target->setText(t.typed);
            dialog.OnEnKillfocusTarget();
            EXPECT_EQ(t.shown, dialog.m_target->text().toStdString());
            dialog.OnBnClickedBalance();
            // Calling back on an empty list would be undefined, so the test stops here if the node
            // received nothing.
            ASSERT_FALSE(simNode->autoBalances().empty());
            const auto sent = simNode->autoBalances().back();
            EXPECT_EQ(8, sent[0]) << "channel 8 of the list";
            // The target travels in two bytes, the high one first: 4096 is 16 and 0, and 1234 is 4
            // and 210.
            EXPECT_EQ(t.sent, sent[1] << 8 | sent[2]);
            // The base's handle must be closed again after each command, and after the sample
            // below.
            EXPECT_EQ(nullptr, base->m_comm.m_handle);
        }
        dialog.OnBnClickedSample();
        EXPECT_EQ(f.shown, dialog.m_sample->text().toStdString());
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
    }
}

TEST_F(ChannelDialogs, MvPerVCalculatorGivesTheSlopeOnOkOnly)
{
    // The top count enters the formula plus one, giving the 65536 seen in the expected slopes.
    node->m_adcMax = 65535;
    // A range of 0 is accepted and gives a slope of 0. An mV/V of 0 would be a division by zero,
    // and text that is not a number is treated the same way: the prompt appears, the dialog stays
    // open and the caller's value is left alone.
    const struct
    {
        int model;
        const char* mvPerV;
        const char* range;
        bool closes;
        float slope;
    } cases[] = {
        {10, "2", "1000", true, 0.0762939453125f},
        {22, "2", "1000", true, static_cast<float>(1000.0 * 3000 / (2 * 65536.0 * 100 * 2.7))},
        {10, "2", "0", true, 0.0f},
        {10, "0", "1000", false, -1.0f},
        {10, "abc", "1000", false, -1.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.model) + " " + c.mvPerV + " " + c.range);
        node->m_modelType = c.model;
        // -1 is a slope none of the accepted cases gives, so finding it afterwards shows that
        // nothing was stored.
        float result = -1.0f;
        CMvPerVCalculator dialog(node.get(), 100, &result);
        EXPECT_EQ("mV/V Calculator", dialog.windowTitle().toStdString());
        EXPECT_EQ("100", dialog.m_gainText->text().toStdString());
        dialog.m_mvPerV->setText(c.mvPerV);
        dialog.m_range->setText(c.range);
        // A prompt script for this case alone, so one case's expectation cannot be met by the
        // next.
        halvane::test::ScriptedPrompt prompts;
        if (!c.closes)
            prompts.expect("Please enter a non-zero value for mV/V", PromptAnswer::Ok);
        dialog.accept();
        EXPECT_EQ(0u, prompts.pending());
        // A dialog that has not been closed still has the result Rejected, the value QDialog
        // starts with.
        EXPECT_EQ(c.closes ? QDialog::Accepted : QDialog::Rejected, dialog.result());
        EXPECT_EQ(c.slope, result);
    }
    float untouched = -1.0f;
    CMvPerVCalculator cancelled(node.get(), 100, &untouched);
    cancelled.m_mvPerV->setText("2");
    cancelled.m_range->setText("1000");
    // Both fields hold usable numbers here, so only the way of closing keeps the slope from being
    // stored.
    cancelled.reject();
    EXPECT_EQ(-1.0f, untouched);
}

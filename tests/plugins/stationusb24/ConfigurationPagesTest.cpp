// The analog-output base station's "Analog Pairing" and "Buttons" pages against the simulator: what the load
// shows, that the load itself marks nothing, what a change writes, and the voltage checks that stop a save.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTimer>
#include <QTest>
#include <QFocusEvent>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>
#include <optional>

#include "DeliveredLine.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "SimTranscript.h"
#include "StationFixture.h"
#include "WaitUntil.h"
#include "tables/OptionTables.h"
#include "config/CBaseTabs.h"
#include "config/CConfigContainer.h"
#include "ui/CEditNumericFloat.h"

using namespace halvane::station;
using namespace std::chrono_literals;

namespace halvane::test
{
namespace
{

// The analog-output base station (6316-0101) with pairing, two ports and four button functions stored.
sim::BaseStationDescription analogStation(std::uint8_t firmwareMinor = 3)
{
    sim::BaseStationDescription d = stationDescription();
    // The same three numbers are set on the program's side in analogBase(); the two places have to
    // agree.
    d.model = 0xFFFF;
    d.model6xxx = 6316;
    d.modelClass = 101;
    d.firmwareMinor = firmwareMinor;
    // EEPROM address and stored word. A float takes two words, low half first, with the bytes of
    // each word swapped: 0x0000 and 0x2040 read as 0x40200000, which is 2.5. The unset pair 0xFFFF
    // and 0xFF7F reads as 0x7FFFFFFF, a NaN. The last two rows hold an action and a node address
    // for each of the four button functions; 0x1234 is deliberately no known action.
    d.words = {
        {224, 1},      {226, 30},     {228, 0x0000}, {230, 0x2040}, {356, 1},                     // 2.5 V after 30 s
        {128, 5},      {130, 2},      {136, 0x0000}, {138, 0x003F}, {132, 0x0000}, {134, 0xC842}, // port 1: 0.5 / 100
        {140, 0xFFFF}, {142, 0xFFFF}, {148, 0xFFFF}, {150, 0xFF7F}, {144, 0xFFFF}, {146, 0xFF7F}, // port 2 unset
        {236, 4},      {256, 0xFFFF}, {232, 2},      {234, 7},      {262, 8},      {264, 12},
        {258, 0x1234}, {260, 3},
    };
    // Ports 3 to 8 are unset like port 2. A port's words lie 12 apart from the next port's: node
    // address at 116 + 12 * port, channel at 118, the 3 V value at 120 and the 0 V value at 124.
    // For port 3 that gives 152, 154, 156 and 160.
    for (int port = 3; port <= 8; ++port)
        for (int k : {116, 118, 120, 124})
        {
            d.words[static_cast<std::uint16_t>(k + 12 * port)] = 0xFFFF;
            if (k == 120 || k == 124)
                d.words[static_cast<std::uint16_t>(k + 2 + 12 * port)] = 0xFF7F;
        }
    return d;
}
} // namespace

// Adds to the station fixture what the dialogs need to run unattended: scripted progress and
// prompts, and a line that delivers each write to the simulator in time. Tests start the simulator
// first, then make the base, then the dialog on it.
class ConfigurationPagesTest : public StationFixture
{
  protected:
    std::unique_ptr<CBasestation> analogBase()
    {
        // A write the simulator reads only after the echo's time-out would be written again: these tests count
        // the words written, so each write reaches the base station before the program waits for its echo.
        if (!line)
            line.emplace(registry, [this](int com) { return sim && sim->comNumber() == com ? sim.get() : nullptr; });
        // The model numbers are set by hand to those of analogStation(), so that the dialog treats
        // this base as the analog-output model.
        auto base = makeBase();
        base->m_modelNumber = 0xFFFF;
        base->m_modelNumber6xxx = 6316;
        base->m_modelClass = 101;
        return base;
    }
    ScopedScriptedProgress progress;
    ScriptedPrompt prompt;
    // Empty until analogBase() is first called, so tests that use makeBase() directly run without
    // it.
    std::optional<DeliveredLine> line;
};

TEST_F(ConfigurationPagesTest, LoadShowsBothPagesAndMarksNothing)
{
    startSim(analogStation());
    auto base = analogBase();
    CConfigContainer dialog(base.get());
    ASSERT_TRUE(dialog.Initialize());
    // The information page comes first, the two pages of this model after it.
    ASSERT_EQ(dialog.m_tabs->count(), 3);
    EXPECT_EQ(dialog.m_tabs->tabText(1), "Analog Pairing");
    EXPECT_EQ(dialog.m_tabs->tabText(2), "Buttons");

    CBaseAnalogPairingTab& a = *dialog.m_analog;
    EXPECT_TRUE(a.m_enable->isChecked());
    EXPECT_TRUE(a.m_timeoutOn->isChecked());
    EXPECT_EQ(a.m_timeout->text(), "30");
    EXPECT_FLOAT_EQ(static_cast<float>(a.m_voltage->GetValue()), 2.5f);
    EXPECT_TRUE(a.m_exceedance->isChecked());
    EXPECT_EQ(a.m_address[0]->text(), "5");
    EXPECT_EQ(a.m_channel[0]->text(), "2");
    // The box has no word of its own here: it is ticked because port 1 holds real numbers, and
    // cleared below for port 2, whose words are NaN.
    EXPECT_TRUE(a.m_float[0]->isChecked());
    EXPECT_TRUE(a.m_zero[0]->isEnabled());
    EXPECT_FLOAT_EQ(static_cast<float>(a.m_zero[0]->GetValue()), 0.5f);
    EXPECT_FLOAT_EQ(static_cast<float>(a.m_three[0]->GetValue()), 100.0f);
    // A port without values: empty fields, 0 and 4096 in disabled float fields.
    EXPECT_EQ(a.m_address[1]->text(), "");
    EXPECT_FALSE(a.m_float[1]->isChecked());
    EXPECT_EQ(a.m_zero[1]->GetValue(), 0);
    EXPECT_EQ(a.m_three[1]->GetValue(), 4096);
    EXPECT_FALSE(a.m_zero[1]->isEnabled());
    // One ticked port out of eight is not enough to tick the row's box.
    EXPECT_FALSE(a.m_applyFloat->isChecked());

    CBaseButtonsTab& b = *dialog.m_buttons;
    // Ten entries because the default firmware offers streaming; the test with firmware 2.40
    // expects nine.
    ASSERT_EQ(b.m_action[0]->count(), 10);
    EXPECT_EQ(b.m_action[0]->currentText(), "Start Low Duty Cycle");
    EXPECT_TRUE(b.m_broadcast[0]->isChecked());
    // Word 256 holds 0xFFFF, which as a button's node address means broadcast.
    EXPECT_EQ(b.m_node[0]->text(), "All");
    EXPECT_FALSE(b.m_node[0]->isEnabled());
    EXPECT_EQ(b.m_action[1]->currentText(), "Enable Beacon");
    // Word 234 stores node 7, but the beacon action takes no node, so the field shows N/A instead.
    EXPECT_EQ(b.m_node[1]->text(), "N/A");
    EXPECT_EQ(b.m_action[2]->currentText(), "Start Streaming");
    EXPECT_FALSE(b.m_broadcast[2]->isEnabled());
    EXPECT_EQ(b.m_node[2]->text(), "12");
    EXPECT_TRUE(b.m_node[2]->isEnabled());
    EXPECT_EQ(b.m_action[3]->currentText(), "Disabled") << "a code not in the list";

    // Nothing the load showed counts as changed: Apply writes nothing, not even the power cycle.
    sim->clearTranscript();
    EXPECT_TRUE(dialog.OnApply());
    EXPECT_TRUE(WrittenEepromWords(*sim).empty());
    EXPECT_TRUE(sim->receivedBytes().empty());
}

TEST_F(ConfigurationPagesTest, ChangedPortsAndButtonsWriteOnlyTheirWords)
{
    // The stored values from analogStation() are the baseline: what is edited below has to reach
    // the EEPROM, what is left alone must not be written.
    startSim(analogStation());
    auto base = analogBase();
    CConfigContainer dialog(base.get());
    ASSERT_TRUE(dialog.Initialize());
    CBaseAnalogPairingTab& a = *dialog.m_analog;
    // Out-of-range values are corrected when the field is left.
    a.m_address[2]->setText("70000");
    // setText() does not move the focus, so the handler for leaving the field is called directly.
    // 70000 is cut to 65534 because 65535, or 0xFFFF, stands for no node.
    a.OnAddressLeft(a.m_address[2]);
    EXPECT_EQ(a.m_address[2]->text(), "65534");
    a.m_channel[2]->setText("9");
    a.OnChannelLeft(a.m_channel[2]);
    EXPECT_EQ(a.m_channel[2]->text(), "8");
    a.m_address[3]->setText("0");
    a.OnAddressLeft(a.m_address[3]);
    EXPECT_EQ(a.m_address[3]->text(), "1");
    a.m_address[3]->clear(); // left empty: written as no node
    // No leave handler is called for this field: the edit alone marks it changed, and 1.5 is
    // written to words 136 and 138.
    a.m_zero[0]->setText("1.5");
    a.m_voltage->setText("4.2");
    // 4.2 lies above the 3 V the output can give and is cut to 3.0.
    a.OnFloatLeft(a.m_voltage, 0);
    EXPECT_FLOAT_EQ(static_cast<float>(a.m_voltage->GetValue()), 3.0f);
    CBaseButtonsTab& b = *dialog.m_buttons;
    // In Qt setCurrentIndex() does not emit activated(), which is sent for a user's choice, so the
    // signal is emitted by hand to run the page's handler.
    b.m_action[0]->setCurrentIndex(7);
    emit b.m_action[0]->activated(7); // "Cycle Base Station Power"
    EXPECT_EQ(b.m_node[0]->text(), "N/A");

    // Drops the reads of the load, so that the transcript holds only what Apply sends.
    sim->clearTranscript();
    EXPECT_TRUE(dialog.OnApply());
    // The simulator may still be working when OnApply() returns; waiting for the power cycle makes
    // sure the writes before it are in the transcript.
    ASSERT_TRUE(sim->waitUntil([&] { return sim->counters().powerCycles == 1; }, 2s));
    // 228 and 230 are the time-out voltage, 136 and 138 the 0 V value of port 1, 152 and 154 the
    // address and channel of port 3, 164 the address of port 4 and 236 the first button's action.
    // The 3 V value of port 1, at 132 and 134, was not touched and is missing from the list.
    EXPECT_EQ(WrittenEepromWords(*sim), (std::vector<std::uint16_t>{228, 230, 136, 138, 152, 154, 164, 236, 250}))
        << transcriptText(*sim);
    EXPECT_EQ(sim->eepromWord(152), 65534);
    EXPECT_EQ(sim->eepromWord(154), 8);
    EXPECT_EQ(sim->eepromWord(164), 0xFFFF);
    EXPECT_EQ(BaseConfiguration::EepromWordsToFloat(sim->eepromWord(136), sim->eepromWord(138)), 1.5f);
    EXPECT_EQ(BaseConfiguration::EepromWordsToFloat(sim->eepromWord(228), sim->eepromWord(230)), 3.0f);
    EXPECT_EQ(sim->eepromWord(236), 7);
    EXPECT_EQ(sim->eepromWord(256), 0xFFFF) << "a node address shown as N/A is not written";
}

TEST_F(ConfigurationPagesTest, VoltageChecksStopTheSaveAndKeepTheDialogOpen)
{
    startSim(analogStation());
    auto base = analogBase();
    CConfigContainer dialog(base.get());
    ASSERT_TRUE(dialog.Initialize());
    CBaseAnalogPairingTab& a = *dialog.m_analog;
    // Gives port 1 a 0 V value of 2.5 above its 3 V value of 1, the pair the first check refuses.
    a.m_zero[0]->setText("2.5");
    a.m_three[0]->setText("1");
    sim->clearTranscript();
    // The answer is queued before accept(), because the prompt comes up and is answered inside
    // that call.
    prompt.expect("You cannot enter a minimum voltage greater than the\nmaximum voltage.", PromptAnswer::Ok);
    dialog.accept();
    // Zero pending shows that the prompt really came up; without this a save stopped for another
    // reason would pass too.
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_NE(dialog.result(), QDialog::Accepted);

    // The 0 V value stays at 2.5, so the blank field is now the reason for stopping.
    a.m_three[0]->setText("");
    prompt.expect("One or more of the  voltage fields has been left blank.", PromptAnswer::Ok);
    dialog.accept();
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // The transcript was cleared once before the first attempt, so this covers both refused saves.
    EXPECT_TRUE(WrittenEepromWords(*sim).empty());
}

TEST_F(ConfigurationPagesTest, PairingSwitchAndFloatBoxesEnableTheirFields)
{
    startSim(analogStation());
    auto base = analogBase();
    CConfigContainer dialog(base.get());
    ASSERT_TRUE(dialog.Initialize());
    CBaseAnalogPairingTab& a = *dialog.m_analog;
    // A port whose values were NaN: ticking its box empties and enables both fields.
    a.m_float[1]->click();
    EXPECT_TRUE(a.m_zero[1]->isEnabled());
    EXPECT_EQ(a.m_zero[1]->text(), "");
    EXPECT_EQ(a.m_three[1]->text(), "");
    // Ticks port 8, so that its fields have a state to return to when pairing is switched off and
    // on below.
    a.m_float[7]->click();

    // Clearing the pairing switch disables the page's other inputs but not the switch itself, or
    // it could not be turned on again.
    a.m_enable->click();
    EXPECT_FALSE(a.m_enable->isChecked());
    EXPECT_TRUE(a.m_enable->isEnabled());
    // The element type is spelled out because the fields are of different widget classes, from
    // which no common type can be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{a.m_address[0], a.m_channel[7], a.m_float[3], a.m_zero[0],
                                                      a.m_zero[7], a.m_timeoutOn, a.m_timeout, a.m_voltage,
                                                      a.m_exceedance, a.m_help, a.m_applyAddress})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    // Switching back on does not enable everything: each pair of float fields follows its own box
    // again, so ports 1 and 8 come back and port 3 stays disabled.
    a.m_enable->click();
    EXPECT_TRUE(a.m_zero[0]->isEnabled());
    EXPECT_TRUE(a.m_three[7]->isEnabled()) << "port 8 too";
    EXPECT_FALSE(a.m_zero[2]->isEnabled()) << "its box is not ticked";
    EXPECT_TRUE(a.m_timeout->isEnabled());
    // Two clicks brought the switch back to its stored state, yet it still counts as changed: a
    // flag records that the user touched the field, not that the value differs.
    EXPECT_TRUE(dialog.Logic().Changed(FLAG_PAIRING_ENABLE));
    // Port flags count from 0, so + 1 is port 2. Ticking its box marked the value as changed
    // although nothing was typed.
    EXPECT_TRUE(dialog.Logic().Changed(FLAG_PORT_ZERO_V + 1));
}

TEST_F(ConfigurationPagesTest, FirmwareBefore241OffersNoStreamingAndDisabledKeepsTheNodeField)
{
    startSim(analogStation());
    // The high byte is the major and the low byte the minor version: 0x02 and 0x28, which is 40.
    // It must be set before Initialize() reads it.
    sim->setEepromWord(108, 0x0228); // 2.40
    auto base = analogBase();
    CConfigContainer dialog(base.get());
    ASSERT_TRUE(dialog.Initialize());
    CBaseButtonsTab& b = *dialog.m_buttons;
    ASSERT_EQ(b.m_action[0]->count(), 9);
    EXPECT_EQ(b.m_action[0]->findText("Start Streaming"), -1);
    // With streaming left out, "Disabled" moves up from position 9 to 8. The stored code 8 must
    // therefore not be taken as a position: it finds no entry and falls back to "Disabled".
    EXPECT_EQ(b.m_action[2]->currentText(), "Disabled") << "the stored streaming action is not offered";
    EXPECT_TRUE(b.m_node[2]->isEnabled()) << "position 8 is not one of the N/A positions";

    // Broadcast: "All" and the node field disabled; cleared, the node field holds a node again.
    b.m_action[1]->setCurrentIndex(0);
    emit b.m_action[1]->activated(0);
    // Position 0 is "Sleep", an action that takes a node, so the broadcast box can be used where
    // "Enable Beacon" had shown N/A.
    b.m_broadcast[1]->click();
    EXPECT_EQ(b.m_node[1]->text(), "All");
    EXPECT_FALSE(b.m_node[1]->isEnabled());
    b.m_broadcast[1]->click();
    // The field starts again at 1, the lowest node address, not at the 7 stored in word 234.
    EXPECT_EQ(b.m_node[1]->text(), "1");
    EXPECT_TRUE(b.m_node[1]->isEnabled());
}

// The "Apply All:" row fills all eight ports; the time-out is kept within 1..65535 when left; the label takes at
// most 25 characters.
TEST_F(ConfigurationPagesTest, ApplyAllFillsEveryPortAndTheTimeoutKeepsItsRange)
{
    startSim(analogStation());
    auto base = analogBase();
    CConfigContainer dialog(base.get());
    ASSERT_TRUE(dialog.Initialize());
    CBaseAnalogPairingTab& a = *dialog.m_analog;
    // Setting the text is enough: the row copies its value to the ports as it changes, without
    // waiting for the field to be left.
    a.m_applyAddress->setText("321");
    a.m_applyChannel->setText("4");
    for (int port = 0; port < 8; ++port)
    {
        SCOPED_TRACE(port + 1);
        EXPECT_EQ(a.m_address[port]->text(), "321");
        EXPECT_EQ(a.m_channel[port]->text(), "4");
        // The flags of one kind are consecutive, one for each port, so the base flag plus the
        // index from 0 names the port. A copied value has to be marked like a typed one, or Apply
        // would not write it.
        EXPECT_TRUE(dialog.Logic().Changed(FLAG_PORT_ADDRESS + port));
        EXPECT_TRUE(dialog.Logic().Changed(FLAG_PORT_CHANNEL + port));
    }
    // Typed text and what remains after leaving: empty and 0 rise to 1, 99999 falls to 65535, and
    // 12 is in range and stays.
    const std::pair<const char*, const char*> timeouts[] = {{"", "1"}, {"0", "1"}, {"99999", "65535"}, {"12", "12"}};
    for (const auto& [typed, kept] : timeouts)
    {
        SCOPED_TRACE(typed);
        a.m_timeout->setText(typed);
        a.OnTimeoutLeft();
        EXPECT_EQ(a.m_timeout->text().toStdString(), kept);
    }
    EXPECT_EQ(dialog.m_info->m_label->maxLength(), 25);
}

// Changing the baud rate of the RS-232 base station warns that the computer may not reach it at the new rate.
TEST_F(ConfigurationPagesTest, ChangingTheBaudRateWarnsFirst)
{
    // The same 6316 family as the analog station but class 102, with the stored baud rate
    // selection in word 240 set to 0, so that choosing index 1 below is a real change.
    auto d = stationDescription();
    d.model = 0xFFFF;
    d.model6xxx = 6316;
    d.modelClass = 102;
    d.words[240] = 0;
    startSim(d);
    auto base = makeBase();
    CConfigContainer dialog(base.get());
    ASSERT_TRUE(dialog.Initialize());
    ASSERT_FALSE(dialog.m_info->m_baud->isHidden());
    prompt.expect("Warning: Changing the baud rate of the base station can\r\nresult in complete loss of communication if "
                  "the new\r\nbaud rate is not supported by your computer.\r\n\r\nPlease verify that your computer "
                  "supports this new baud rate\r\nbefore applying the changes to the base station.",
                  PromptAnswer::Ok);
    // Here setCurrentIndex() alone triggers the warning, unlike the button lists, where
    // activated() has to be emitted as well.
    dialog.m_info->m_baud->setCurrentIndex(1);
    EXPECT_EQ(prompt.pending(), 0u);
    // Guards the back() calls below, which need at least one recorded prompt.
    ASSERT_FALSE(prompt.asked().empty());
    EXPECT_EQ(prompt.asked().back().title, "Warning");
    EXPECT_EQ(prompt.asked().back().icon, PromptIcon::Warning);
    // The warning only informs: once answered with Ok, the new rate stays marked for writing.
    EXPECT_TRUE(dialog.Logic().Changed(FLAG_BAUD_RATE));
}

TEST_F(ConfigurationPagesTest, OtherModelsHaveTheInformationPageOnly)
{
    startSim();
    auto base = makeBase();
    CConfigContainer dialog(base.get());
    ASSERT_TRUE(dialog.Initialize());
    EXPECT_EQ(dialog.m_tabs->count(), 1);
    // The page is not created at all, so code using m_analog has to expect a null pointer on other
    // models.
    EXPECT_EQ(dialog.m_analog, nullptr);
    // Looks through what the load sent for the words of the two absent pages: 224 is the pairing
    // switch and 236 the first button's action.
    for (const auto& e : sim->transcript())
        if (e.direction == sim::Direction::ToBase && e.bytes.size() == 5 && e.bytes[0] == 's')
        {
            // The address follows the command byte, high byte first: 0x00 and 0xE0 give 224.
            const int address = e.bytes[1] << 8 | e.bytes[2];
            EXPECT_TRUE(address != 224 && address != 236) << address;
        }
}

// What the pages offer: the button actions in their order with their codes, the pairing page's column labels and
// note, and fields that take digits only, as many as their values can have.
TEST_F(ConfigurationPagesTest, ActionListsLabelsAndFieldLimits)
{
    startSim(analogStation());
    auto base = analogBase();
    CConfigContainer dialog(base.get());
    ASSERT_TRUE(dialog.Initialize());
    // Position and code agree for the first nine entries but not for "Disabled", which sits at
    // position 9 with code 0xFFFF. Code that stores a choice must therefore use the item's data,
    // not its index.
    const std::pair<const char*, int> actions[] = {
        {"Sleep", 0},
        {"Wake/Stop Node", 1},
        {"Enable Beacon", 2},
        {"Disable Beacon", 3},
        {"Start Low Duty Cycle", 4},
        {"Start Synchronized Sampling", 5},
        {"Arm and Trigger Datalogging", 6},
        {"Cycle Base Station Power", 7},
        {"Start Streaming", 8},
        {"Disabled", 0xFFFF},
    };
    for (QComboBox* list : dialog.m_buttons->m_action)
    {
        ASSERT_EQ(list->count(), 10);
        for (int i = 0; i < 10; ++i)
        {
            EXPECT_EQ(list->itemText(i).toStdString(), actions[i].first) << i;
            EXPECT_EQ(list->itemData(i).toInt(), actions[i].second) << i;
        }
    }

    CBaseAnalogPairingTab& a = *dialog.m_analog;
    std::vector<std::string> labels;
    // findChildren() also finds labels nested in inner widgets. Their order is no part of the
    // test, so each expected text is searched for.
    for (QLabel* label : a.findChildren<QLabel*>())
        labels.push_back(label->text().toStdString());
    for (const char* text : {"Analog Port", "Node Address", "Node Channel", "Float", "0V Output*", "3V Output*",
                             "*Min and Max Float values are only required for channels transmitting floating point "
                             "values."})
        EXPECT_NE(std::find(labels.begin(), labels.end(), text), labels.end()) << text;

    // Keys typed into a field and what it keeps. "12a34567" loses the letter and stops at five
    // digits, giving 12345; a channel takes one digit, so "x72" keeps 7. 65535 can be typed
    // although it is above the highest node address, because the range is applied on leaving.
    struct Field
    {
        QLineEdit* edit;
        const char* typed;
        const char* kept;
    } fields[] = {
        {a.m_applyAddress, "12a34567", "12345"}, {a.m_address[0], "6x5535", "65535"}, {a.m_address[7], "-3", "3"},
        {a.m_applyChannel, "x72", "7"},          {a.m_channel[0], "45", "4"},         {a.m_channel[7], "a", ""},
        {a.m_timeout, "1234567", "12345"},       {dialog.m_buttons->m_node[2], "4b2", "42"},
    };
    for (const Field& f : fields)
    {
        SCOPED_TRACE(f.typed);
        // Key events have no effect on a disabled widget, so a disabled field would fail for the
        // wrong reason.
        ASSERT_TRUE(f.edit->isEnabled());
        // Needed beyond the loaded values: the "Apply All:" fields come early in the table and
        // have already copied their text into the ports' fields, leaving no room for more digits.
        f.edit->clear();
        // Real key events are used because setText() bypasses an input validator and would not
        // show which characters are refused.
        QTest::keyClicks(f.edit, f.typed);
        EXPECT_EQ(f.edit->text().toStdString(), f.kept);
    }
}

// The "Apply All:" float row: its box ticks or clears every port's box and enables the floats with it; its two
// values go to every port and are written; the box follows the ports' boxes when all or none are ticked.
TEST_F(ConfigurationPagesTest, ApplyAllFloatRowFollowsAndFillsEveryPort)
{
    startSim(analogStation());
    auto base = analogBase();
    CConfigContainer dialog(base.get());
    ASSERT_TRUE(dialog.Initialize());
    CBaseAnalogPairingTab& a = *dialog.m_analog;
    ASSERT_FALSE(a.m_applyFloat->isChecked()) << "port 1 ticked, the others not";
    EXPECT_TRUE(a.m_applyZero->isEnabled()) << "one port box ticked";

    // The ports' boxes one by one: all ticked tick the row's box, none clears it and disables its values.
    for (int port = 1; port < 8; ++port)
        a.m_float[port]->click();
    // Port 1 was ticked by the load, so the seven clicks on ports 2 to 8 complete the set.
    EXPECT_TRUE(a.m_applyFloat->isChecked());
    for (int port = 0; port < 8; ++port)
        a.m_float[port]->click();
    // The row's box follows the ports here without passing its own change back to them; the next
    // clicks test the other direction.
    EXPECT_FALSE(a.m_applyFloat->isChecked());
    EXPECT_FALSE(a.m_applyZero->isEnabled());
    EXPECT_FALSE(a.m_applyThree->isEnabled());

    // The row's box itself.
    a.m_applyFloat->click();
    for (int port = 0; port < 8; ++port)
    {
        SCOPED_TRACE(port + 1);
        EXPECT_TRUE(a.m_float[port]->isChecked());
        EXPECT_TRUE(a.m_zero[port]->isEnabled());
        EXPECT_TRUE(a.m_three[port]->isEnabled());
    }
    EXPECT_TRUE(a.m_applyZero->isEnabled());
    EXPECT_TRUE(a.m_applyThree->isEnabled());
    a.m_applyZero->setText("0.25");
    a.m_applyThree->setText("2.75");
    for (int port = 0; port < 8; ++port)
    {
        SCOPED_TRACE(port + 1);
        EXPECT_EQ(a.m_zero[port]->text(), "0.25");
        EXPECT_EQ(a.m_three[port]->text(), "2.75");
        // A value has arrived from the row, so the port no longer counts as blank and the voltage
        // check lets Apply go on.
        EXPECT_FALSE(a.m_missing[port]);
    }
    sim->clearTranscript();
    EXPECT_TRUE(dialog.OnApply());
    for (int port = 1; port <= 8; ++port)
    {
        SCOPED_TRACE(port);
        // Here the port counts from 1, as in the EEPROM layout: the 0 V value of port 1 is at 136
        // and that of port 8 at 220, each with its second word 2 further on.
        const auto zero = static_cast<std::uint16_t>(124 + 12 * port);
        const auto three = static_cast<std::uint16_t>(120 + 12 * port);
        // 0.25 and 2.75 are exact in binary, so the floats can be compared for equality.
        EXPECT_EQ(BaseConfiguration::EepromWordsToFloat(sim->eepromWord(zero), sim->eepromWord(zero + 2)), 0.25f);
        EXPECT_EQ(BaseConfiguration::EepromWordsToFloat(sim->eepromWord(three), sim->eepromWord(three + 2)), 2.75f);
    }

    // The row's box was ticked, so this click clears it and takes the ports' boxes with it.
    a.m_applyFloat->click();
    for (int port = 0; port < 8; ++port)
    {
        EXPECT_FALSE(a.m_float[port]->isChecked());
        EXPECT_FALSE(a.m_zero[port]->isEnabled());
    }
    EXPECT_FALSE(a.m_applyZero->isEnabled());
}

// A button's node field, when left, is kept within 1..65534; "?" shows what exceedance is.
TEST_F(ConfigurationPagesTest, ButtonNodeFieldKeptInRangeWhenLeftAndTheExceedanceHelp)
{
    startSim(analogStation());
    auto base = analogBase();
    CConfigContainer dialog(base.get());
    ASSERT_TRUE(dialog.Initialize());
    CBaseButtonsTab& b = *dialog.m_buttons;
    // Function 2 streams to node 12, so its field is open for input; a field showing "All" or
    // "N/A" would be disabled.
    ASSERT_TRUE(b.m_node[2]->isEnabled());
    const std::pair<const char*, const char*> rows[] = {{"0", "1"}, {"70000", "65534"}, {"", "1"}, {"300", "300"}};
    for (const auto& [typed, kept] : rows)
    {
        SCOPED_TRACE(typed);
        b.m_node[2]->setText(typed);
        // The dialog is never shown and its fields have no real focus to lose, so the event is
        // built and sent directly. This also tests that the field reacts to the event, which
        // calling a handler would not.
        QFocusEvent left(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(b.m_node[2], &left);
        EXPECT_EQ(b.m_node[2]->text().toStdString(), kept);
    }
    sim->clearTranscript();
    EXPECT_TRUE(dialog.OnApply());
    // The last row left 300 in the field, and that is the value Apply writes.
    EXPECT_EQ(sim->eepromWord(264), 300) << "function 2's node address";

    std::string shown;
    // Set up before the click, because the help window is modal and click() does not return until
    // it is closed. The timer fires inside the window's own event loop, notes the title and closes
    // it.
    QTimer::singleShot(0,
                       [&]
                       {
                           if (QWidget* modal = QApplication::activeModalWidget())
                           {
                               shown = modal->windowTitle().toStdString();
                               modal->close();
                           }
                       });
    dialog.m_analog->m_help->click();
    EXPECT_EQ(shown, "Exceedance");
}

// The power choices arrive with the load, after the window is up: the box grows to show the longest whole.
TEST(BaseInfoTabTest, APowerChoiceLoadedAfterTheWindowShowsIsWhole)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* tab = new CBaseInfoTab(&window);
    layout->addWidget(tab);
    window.show();
    // Lets the window be laid out while the power list is still empty, which is the state the test
    // starts from.
    QCoreApplication::processEvents();
    BaseInfoPage page;
    page.showTxPower = true;
    page.txPowers.assign(TX_POWER_OPTIONS.begin(), TX_POWER_OPTIONS.end());
    page.txPowerSelection = 0;
    tab->Show(page);
    int longest = 0;
    // Measured in the list's own font, so the result holds for whatever font the platform
    // supplies.
    for (const SCodedOption& o : TX_POWER_OPTIONS)
        longest = std::max(longest, tab->m_txPower->fontMetrics().horizontalAdvance(QString::fromStdString(o.text)));
    EXPECT_TRUE(halvane::test::WaitUntil(
        [&]
        {
            // The new size comes from layout events, which are handled only when the event loop
            // runs, so they are processed before each look at the width.
            QCoreApplication::processEvents();
            // Strictly wider than the text, since the box also has to fit its frame and arrow.
            return tab->m_txPower->width() > longest;
        },
        std::chrono::seconds(5)))
        << tab->m_txPower->width() << " for a text of " << longest;
}

TEST(WhatIsExceedanceTest, ItsTexts)
{
    WhatIsExceedance help;
    EXPECT_EQ(help.windowTitle(), "Exceedance");
    // The label is found by its object name, "1260"; renaming it would break this lookup.
    auto* text = help.findChild<QLabel*>("1260");
    ASSERT_NE(text, nullptr);
    // The space after the full stop is part of the text and is compared too.
    EXPECT_TRUE(text->text().endsWith("will stay the same. "));
}
} // namespace halvane::test

// "Initialize Node" on a simulated node through the loaded serial, USB base-station and node plug-ins: the words a
// model's defaults and the new identity leave, the one restart at the end, and the sequences that stop early.
#include <QComboBox>
#include <functional>
#include <map>
#include <QPushButton>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>

#include "PellumStationFixture.h"
#include "EepromRetry.h"
#include "NodeDispatch.h"
#include "ScriptedPrompt.h"
#include "maintenance/MaintenanceWindows.h"
#include "plugin/CommandIds.h"
#include "ScriptedProgress.h"
#include <QTest>

#include "maintenance/CNodeInitialize.h"
#include "maintenance/NodeInitialization.h"
#include "model/NodeLink.h"
#include "tables/ModelFamilies.h"
#include "tables/NodeModelTables.h"
#include "tables/OptionTables.h"

using namespace pellumtest;
using pellum::InitializationChoice;

namespace
{
class NodeInitialization : public PellumStationFixture
{
  protected:
    void SetUp() override
    {
        PellumStationFixture::SetUp();
        startWithStation();
        // The node object gets the version the simulated node holds in word 108, so both agree on
        // which steps the firmware supports.
        const std::uint16_t version = simNode->eepromWord(108);
        node->SetFirmwareVersion(version >> 8, version & 0xFF);
        node->RefreshFeatureSet();
        // These four words are not cleared by the sequence. A recognisable value is put in them so
        // that one which was skipped shows as 0x0777.
        for (std::uint16_t location : {50, 90, 94, 96})
            simNode->setEepromWord(location, 0x0777);
    }

    // Runs the sequence without the dialog but within the same frame: an open link, a progress
    // window with the model's range, and a status callback. A link that does not open is reported
    // as a test failure but does not stop the run, and the outcome is left to the caller to judge.
    pellum::InitializationOutcome run(const InitializationChoice& choice)
    {
        NodeLinkScope link(node.get());
        EXPECT_EQ(link.Open(kDialogVerifyRetries), 0);
        pellum::InitializationRates rates;
        auto window = pellum::OpenNodeProgress(nullptr, "Initializing node",
                                               pellum::InitializationProgressRange(choice.modelType));
        auto outcome = pellum::RunInitialization(node.get(), choice, rates, window.get(),
                                                 [this](const std::string& s)
                                                 {
                                                     // The status is stored before the hook runs. The
                                                     // hook is called from inside the sequence, so a test
                                                     // can set a fault or look at the EEPROM at the
                                                     // moment a given step begins.
                                                     m_statuses.push_back(s);
                                                     if (m_onStatus)
                                                         m_onStatus(s);
                                                 });
        link.Close();
        return outcome;
    }

    // Counts the writes in the simulator's log, whatever their value. The log goes on from one run
    // to the next, so a test with several runs clears it or counts both.
    int writesTo(std::uint16_t location)
    {
        int n = 0;
        for (const sim::SimWrite& w : simNode->eepromWrites())
            n += w.address == location;
        return n;
    }

    // Replaces the real progress windows for the length of a test and keeps a record of each one
    // shown. The record grows with every run, so tests with several runs look at the last window.
    halvane::test::ScopedScriptedProgress m_progress;
    std::vector<std::string> m_statuses;
    std::function<void(const std::string&)> m_onStatus; // called as each status is shown
};
} // namespace

TEST(NodeInitializationRules, AddressFromSerialAndProgressRange)
{
    // A serial up to 65533 is its own address. Above that the address is serial % 65534 + 1: 70000
    // leaves 4466 and gives 4467, while 65534 and 131068 leave 0 and give 1. An address of 0 or
    // above 65534 therefore cannot come out of a larger serial.
    const std::pair<std::uint32_t, std::uint16_t> cases[] = {
        {65533, 65533}, {65534, 1}, {131068, 1}, {70000, 4467}, {1, 1}, {999999, 16990}};
    for (const auto& [serial, address] : cases)
        EXPECT_EQ(pellum::AddressForSerial(serial), address) << serial;
    EXPECT_EQ(pellum::InitializationProgressRange(48), 336);
    EXPECT_EQ(pellum::InitializationProgressRange(10), 300);
}

TEST_F(NodeInitialization, ALegacyModelGetsItsDefaultsAndItsIdentity)
{
    InitializationChoice choice;
    choice.modelType = 10;
    // For a legacy model the entry is the legacy model number itself. Newer models combine family
    // and option in it, as the next test does.
    choice.modelEntry = GetLegacyModelNumber(10);
    choice.regionCode = 1; // Europe: its first allowed power
    choice.channel = 18;
    choice.serial = 70000;
    choice.address = pellum::AddressForSerial(70000);
    const auto outcome = run(choice);
    ASSERT_TRUE(outcome.complete) << outcome.failure;
    EXPECT_EQ(m_statuses.back(), "Initialization Complete!");

    // The serial 70000 is split into a high word of 1 at 20 and a low word of 4464 at 22. Words
    // 152 and 154 together are the float 1.0, stored as 0x0000 and 0x803F. An expected 0xAAAA is a
    // word that was cleared and then given no value, such as family and option at 46 and 48, which
    // a legacy model does not have.
    const struct
    {
        std::uint16_t location;
        std::uint16_t value;
    } words[] = {
        {96, 0x1234}, {18, 0}, {118, 31}, {0, 1}, {2, 0}, {4, 0}, {6, 0xAAAA}, {12, 1}, {14, 3}, {26, 512}, {32, 512},
        {128, 0}, {66, 1536}, {70, 7200}, {16, 30}, {38, 2}, {76, 1}, {34, 10}, {56, 0}, {102, 0}, {100, 1},
        {280, 1}, {94, TX_POWER_OPTIONS[1].code}, {90, 18}, {112, 2110}, {46, 0xAAAA}, {48, 0xAAAA}, {20, 1},
        {22, 70000 & 0xFFFF}, {50, 4467}, {150, 0xAAAA}, {154, 0x803F}, {152, 0}, {156, 0}, {200, 0xAAAA},
    };
    for (const auto& w : words)
        EXPECT_EQ(simNode->eepromWord(w.location), w.value) << "location " << w.location;
    // Address, channel, power and return address are written once, never cleared first; 250 is cleared like every
    // other word and then restarts the node, once, as the last write.
    for (std::uint16_t location : {50, 90, 94, 96})
        EXPECT_EQ(writesTo(location), 1) << location;
    EXPECT_EQ(simNode->counters().powerCycles, 1u);
    EXPECT_EQ(simNode->eepromWrites().back().address, 250);
    EXPECT_EQ(writesTo(250), 2);
    // The node object must follow the node: after the run it has the new model and channel without
    // being read again.
    EXPECT_EQ(node->m_modelType, 10);
    EXPECT_EQ(node->m_radioChannel, 18);
    ASSERT_EQ(m_progress.windows().size(), 1u);
    EXPECT_EQ(m_progress.windows().front()->upper, 300);
}

TEST_F(NodeInitialization, AModelOfTheNewNumberingWritesFamilyAndOption)
{
    const std::uint16_t family = GetModelFamily(11);
    // A family of 2 or more marks the new numbering, and the entry below is built on that. If the
    // tables changed this, the test would stop here rather than fail on the words.
    ASSERT_GE(family, 2);
    InitializationChoice choice;
    choice.modelType = 11;
    // Family and option travel in one number, family * scale + option. The sequence takes them
    // apart again and writes them to 46 and 48.
    choice.modelEntry = family * pellum::kModelEntryFamilyScale + GetModelOptions(11).front().option;
    choice.serial = 12;
    choice.address = 12;
    ASSERT_TRUE(run(choice).complete);
    EXPECT_EQ(simNode->eepromWord(46), family);
    EXPECT_EQ(simNode->eepromWord(48), GetModelOptions(11).front().option);
    EXPECT_EQ(simNode->eepromWord(112), 0xAAAA); // no legacy number
    EXPECT_EQ(simNode->eepromWord(128), 14);     // the model's hardware gain
}

TEST_F(NodeInitialization, SequencesThatStopLeaveTheNodeRunning)
{
    // A family and option no catalogue model has: stopped at the model number.
    InitializationChoice unknown;
    unknown.modelType = 11;
    // The entry and not the model type decides here: type 11 is a real model, but no model has
    // family 21 with option 4321. The refusal comes late, after the clearing, yet before the
    // address, so word 50 gets no write.
    unknown.modelEntry = 21 * pellum::kModelEntryFamilyScale + 4321;
    unknown.address = 3;
    auto outcome = run(unknown);
    EXPECT_FALSE(outcome.complete);
    EXPECT_EQ(outcome.failure, "Set model number failed");
    // With no power cycle the node keeps running as it was configured. The restart belongs to the
    // end of a complete sequence.
    EXPECT_EQ(simNode->counters().powerCycles, 0u);
    EXPECT_EQ(simNode->eepromWord(46), 0xAAAA); // cleared, never given the unknown family
    EXPECT_EQ(writesTo(50), 0);
    EXPECT_NE(std::find(m_progress.allTexts().begin(), m_progress.allTexts().end(),
                        std::string("Set model number failed")),
              m_progress.allTexts().end());

    // Cancel ends after the step in progress.
    simNode->clearEepromWrites();
    // The log was cleared above, so writesTo(90) further down counts this run alone. The script
    // presses Cancel when the clock text appears.
    m_progress.setScript({.cancelWhenText = "Writing clock frequency"});
    InitializationChoice choice;
    choice.modelType = 10;
    choice.modelEntry = GetLegacyModelNumber(10);
    outcome = run(choice);
    EXPECT_FALSE(outcome.complete);
    // An empty failure text is how a cancelled run differs from one in which a step failed; both
    // report complete as false.
    EXPECT_TRUE(outcome.failure.empty());
    EXPECT_EQ(simNode->counters().powerCycles, 0u);
    EXPECT_EQ(simNode->eepromWord(26), 0xAAAA); // cleared; the offsets after the clock were not reached
    EXPECT_EQ(writesTo(90), 0);
}

// Each group of models leaves its own defaults: the energy meter's polled registers, the gateway and sensor
// words, the cleared identity of type 58, and the gains, calibrations, rates and delays of the ordinary models.
TEST_F(NodeInitialization, EachModelLeavesItsOwnDefaults)
{
    ASSERT_TRUE(node->GetFeatureSet()->SupportsAdvancedOptions()) << "the cases expect firmware 7.0 or later";
    // The value a cleared word holds. Expecting it means that the word was cleared and the model
    // then wrote nothing to it.
    constexpr std::uint16_t kBlank = 0xAAAA;
    // Equation times 256 plus unit, so these are equation 4 with unit 4 and equation 4 with unit
    // 9.
    const std::uint16_t action44 = 4 * 256 + 4, action49 = 4 * 256 + 9;
    struct Case
    {
        int type;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> words;
        // Compared for exact equality, as the float is expected to come back bit for bit as it was
        // written.
        std::vector<std::pair<std::uint16_t, float>> floats;
        // Written with this value, though the event-driven defaults that follow take the same locations.
        std::vector<std::pair<std::uint16_t, std::uint16_t>> sent = {};
    } cases[] = {
        {4,
         {{118, 31}, {12, 0}, {18, 0}, {72, 113}, {76, 2}, {400, 1019}, {402, 1021}, {404, 1023}, {406, 1011},
          {408, 1013}, {410, 1015}, {412, 1001}, {414, 1003}, {416, 1}, {422, 1}, {430, 1}, {432, 2}, {434, 1},
          {436, 0}, {438, 0}, {100, 1}, {90, 15}, {50, 21}},
         {}},
        {52,
         {{118, 31}, {300, 100}, {302, 64}, {312, 10}, {324, 0xFFB0}, {326, 20}, {100, 1}, {50, 21}},
         {},
         {{328, 5}, {330, 95}}},
        {51, {{118, 31}, {304, 66}, {306, 129}, {308, 193}, {50, 21}}, {}, {{332, 0}}},
        {58, {{114, kBlank}, {50, 21}}, {}},
        // 0x0777: the word as it was, never written.
        {47,
         {{114, kBlank}, {72, 112}, {16, 30}, {66, 1536}, {70, 7200}, {306, 0}, {128, 0}, {130, 3}, {134, 0x0777},
          {38, 2}, {76, 2}, {34, 10}, {150, 4 * 256 + 7}},
         {{152, 1.0f}, {226, 0.0f}},
         {{94, TX_POWER_OPTIONS[0].code}, {280, 0xFFFF}}},
        {55,
         {{72, 0x0777}, {16, 0x0777}, {128, 5}, {130, 1}, {134, 1}, {12, 1}, {38, 2}, {76, 2}, {34, 10},
          {150, action49}},
         {{212, 1.0f}},
         {{212, 1}}}, // the thermocouple type, then taken by a channel's slope
        {15, {{12, 8}, {14, 3}, {128, 14}, {134, 14}, {34, 5}, {76, 1}, {262, 0x7400}}, {{152, 1.0f}, {156, 0.0f}}},
        {16, {{12, 1}, {128, 12}, {130, kBlank}, {34, 55}}, {}},
        {24, {{128, 184}, {130, 184}, {132, kBlank}, {34, 10}}, {}},
        {30, {{128, 184}, {134, 184}, {72, 113}, {34, 10}}, {}},
        {18,
         {{150, kBlank}, {170, action49}, {76, 2}, {34, 5}},
         {{152, 1.0f}, {172, -0.0039159f}, {176, 159.649f}}},
        {39, {{150, action44}, {34, 0}}, {{152, 0.0004882813f}, {176, -16.0f}, {182, 1.0f}}},
        {40,
         {{150, action44}, {170, action44}, {180, kBlank}, {34, 0}},
         {{152, 0.0060975612f}, {176, -199.8049f}, {182, 1.0f}}},
        {25,
         {{12, 7}, {128, 12}, {76, 2}, {72, 108}, {34, 200}, {100, 1}, {190, action44}, {210, action44},
          {220, action49}, {676, 45}, {680, 45}, {682, 25}, {686, 0}, {688, 50}},
         {{192, 0.00048828125f}, {216, -16.0f}, {222, 0.117188f}, {226, -67.84f}, {700, 11.5662f}, {704, 3.0f},
          {708, 15.076f}, {712, 5.0f}}},
        {50,
         {{14, 80}, {150, action44}, {160, kBlank}, {76, 2}, {262, 0xF600}, {16, 100}, {268, 30}, {72, 71},
          {34, 0x800F}, {418, 0}, {420, 0}},
         {{152, 1.22770525e-05f}, {226, -51.49369f}}},
        {53, {{14, 80}, {262, 0xF600}, {16, 100}, {268, 60}, {72, 80}, {34, 10}}, {}},
    };
    // One simulated node is used for the whole table, so each model starts from whatever the one
    // before it left. The listed words are therefore marked anew for every case.
    for (const Case& c : cases)
    {
        SCOPED_TRACE("model type " + std::to_string(c.type));
        // Three results can be told apart afterwards: 0x0777 was not touched, 0xAAAA was cleared
        // only, and anything else was written. Word 134 of type 47 is expected to stay 0x0777, so
        // it must not even be cleared.
        for (const auto& w : c.words)
            simNode->setEepromWord(w.first, 0x0777);
        // The search for sent values goes through the log, so writes of an earlier model must not
        // be in it.
        simNode->clearEepromWrites();
        InitializationChoice choice;
        choice.modelType = c.type;
        const std::uint16_t family = GetModelFamily(c.type);
        // With a family of 2 or more the entry is family and first option, otherwise the legacy
        // number. The table can so mix models of both kinds.
        choice.modelEntry = family >= 2 ? family * pellum::kModelEntryFamilyScale + GetModelOptions(c.type).front().option
                                        : GetLegacyModelNumber(c.type);
        choice.address = 21;
        choice.channel = 15;
        const auto outcome = run(choice);
        ASSERT_TRUE(outcome.complete) << outcome.failure;
        for (const auto& [location, value] : c.words)
            EXPECT_EQ(simNode->eepromWord(location), value) << "location " << location;
        for (const auto& [location, value] : c.floats)
            EXPECT_EQ(nodeFloat(location), value) << "float at " << location;
        const auto writes = simNode->eepromWrites();
        // The final word cannot show these writes because a later step replaces it. Type 55, for
        // example, sends 1 to word 212, and channel 7's slope of 1.0 then takes the same place.
        // The write log still has the pair of location and value.
        for (const auto& [location, value] : c.sent)
            EXPECT_NE(std::find(writes.begin(), writes.end(), sim::SimWrite{location, value}), writes.end())
                << "location " << location << " written with " << value;
        const bool filter = node->GetFeatureSet()->SupportsLowPassFilter();
        if (filter)
        {
            // The filter word is checked for the nodes that have it: type 50 gets 33000 and the
            // others 500.
            EXPECT_EQ(simNode->eepromWord(440), c.type == 50 ? 33000 : 500);
        }
    }
}

TEST_F(NodeInitialization, TheSixtyModelWritesNoRegionNorPower)
{
    InitializationChoice choice;
    choice.modelType = 60;
    choice.modelEntry = GetModelFamily(60) * pellum::kModelEntryFamilyScale + GetModelOptions(60).front().option;
    choice.address = 9;
    ASSERT_TRUE(run(choice).complete);
    // A count of 0 covers the clearing as well: for this model the region, the transmit power and
    // word 100 are left entirely alone.
    EXPECT_EQ(writesTo(280), 0);
    EXPECT_EQ(writesTo(94), 0);
    EXPECT_EQ(writesTo(100), 0);
    EXPECT_EQ(simNode->eepromWord(18), 6);
    EXPECT_EQ(simNode->eepromWord(72), 114);
    EXPECT_EQ(simNode->eepromWord(50), 9);
}

TEST_F(NodeInitialization, TheWindowFollowsTheSerialAndTheModel)
{
    CNodeInitialize dialog(node.get());
    EXPECT_EQ(dialog.windowTitle(), "Initialize Node 291");
    EXPECT_EQ(dialog.m_status->text(), "Waiting...");
    EXPECT_EQ(dialog.m_frequency->currentData().toInt(), 15);
    EXPECT_EQ(dialog.m_region->itemText(4), "Other");
    EXPECT_EQ(dialog.m_address->value(), 291);
    // The address follows the serial by the rule of AddressForSerial: 65534 wraps to 1, and 65533
    // is the last serial taken over unchanged.
    dialog.m_serial->setValue(65534);
    EXPECT_EQ(dialog.m_address->value(), 1);
    dialog.m_serial->setValue(65533);
    EXPECT_EQ(dialog.m_address->value(), 65533);
    EXPECT_EQ(dialog.SelectedModelType(), 15); // a node that names no model

    // A node whose words name a family and option has that model chosen.
    node->m_eepromSnapshot[46 / 2] = GetModelFamily(11);
    node->m_eepromSnapshot[48 / 2] = GetModelOptions(11).front().option;
    // The snapshot is indexed by word, so location 46 is entry 23. It counts once it is marked
    // valid, and the window looks at it when it is constructed, which is why a second dialog is
    // created after this.
    node->m_snapshotValid = true;
    CNodeInitialize named(node.get());
    EXPECT_EQ(named.SelectedModelType(), 11);
    EXPECT_TRUE(named.m_current->isChecked());
}

namespace
{
// The entry a model of `type` has in the window's model list.
int modelEntryOf(int type)
{
    // The same number is the item data in the window's model list and the modelEntry of a choice.
    // That lets pickModel search the list for it and the other tests fill in a choice without the
    // window.
    const std::uint16_t family = GetModelFamily(type);
    return family >= 2 ? family * pellum::kModelEntryFamilyScale + GetModelOptions(type).front().option
                       : GetLegacyModelNumber(type);
}

// A choice in a list as the user makes it.
void choose(QComboBox* combo, int index)
{
    // QComboBox does not emit activated when the index is set by code, so the signal is sent by
    // hand for whatever listens to the user's choice. The index comes first, so a slot that reads
    // the combo box sees the new entry.
    combo->setCurrentIndex(index);
    emit combo->activated(index);
}

// Picks the model as a user does: its catalogue, then each family until the model is listed.
bool pickModel(CNodeInitialize& dialog, int type)
{
    (IsLegacyModelType(type) ? dialog.m_legacy : dialog.m_current)->click();
    // The counts are asked for again on every pass because the catalogue click and the choice of a
    // family refill the lists. A count kept from before would belong to another list.
    for (int f = 0; f < dialog.m_family->count(); ++f)
    {
        choose(dialog.m_family, f);
        for (int m = 0; m < dialog.m_model->count(); ++m)
            if (dialog.m_model->itemData(m).toInt() == modelEntryOf(type))
            {
                choose(dialog.m_model, m);
                // Finding the entry is not enough: the window must also translate it back to the
                // same model type.
                return dialog.SelectedModelType() == type;
            }
    }
    // Reached when no family of the catalogue lists the model. Callers assert the result, so a
    // test does not go on with the wrong model.
    return false;
}
} // namespace

// The lists a user chooses from, and the sample rate a heat-sensing or meter model leaves for the model chosen
// after it in the same window.
TEST_F(NodeInitialization, TheWindowsListsAndTheRateTheLastModelsLeave)
{
    {
        CNodeInitialize dialog(node.get());
        QStringList regions;
        for (int i = 0; i < dialog.m_region->count(); ++i)
            regions << dialog.m_region->itemText(i);
        EXPECT_EQ(regions.join("|").toStdString(), "USA|Europe|Japan|Brazil|Other");
        EXPECT_EQ(dialog.m_region->currentText(), "USA");
        ASSERT_EQ(dialog.m_frequency->count(), 14);
        // The item data is the channel number, from 11 to 24, independent of the text shown.
        for (int i = 0; i < 14; ++i)
            EXPECT_EQ(dialog.m_frequency->itemData(i).toInt(), 11 + i);
        EXPECT_EQ(dialog.m_band->currentIndex(), 0);
        EXPECT_TRUE(dialog.m_current->isChecked());

        ASSERT_TRUE(pickModel(dialog, 10));
        const QString legacy = QString::asprintf("(%04d)          %s", GetLegacyModelNumber(10),
                                                 GetModelDescription(10).c_str());
        EXPECT_EQ(dialog.m_model->currentText(), legacy);
        ASSERT_TRUE(pickModel(dialog, 11));
        // Only the beginning is compared, so more text may follow the description.
        EXPECT_TRUE(dialog.m_model->currentText().startsWith(
            QString::asprintf("(%04d-%04d) %s", GetModelFamily(11), GetModelOptions(11).front().option,
                              GetModelDescription(11).c_str())))
            << dialog.m_model->currentText().toStdString();
        // With the legacy catalogue, only families that have legacy models are offered.
        dialog.m_legacy->click();
        for (int f = 0; f < dialog.m_family->count(); ++f)
            EXPECT_FALSE(GetLegacyFamilyModels(dialog.m_family->itemData(f).toInt()).empty())
                << dialog.m_family->itemText(f).toStdString();
    }

    // Type 23 leaves the rate 112 and type 4 leaves 113, and type 10 writes what it finds. So 23
    // then 10 gives 112, but with 4 in between the later one wins and it is 113. With 10 alone it
    // is the window's own 113.
    const struct
    {
        std::vector<int> picked; // in order; the last is written
        std::uint16_t rate;
    } cases[] = {
        {{10}, 113},
        {{23, 10}, 112},
        {{23, 4, 10}, 113},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.picked.front()) + " first of " + std::to_string(c.picked.size()));
        simNode->setEepromWord(72, 0x0777);
        // A new window for each case, because the rate is remembered within one window and would
        // carry over from the case before.
        CNodeInitialize dialog(node.get());
        dialog.show();
        for (int type : c.picked)
            ASSERT_TRUE(pickModel(dialog, type)) << type;
        // The button is found by its text and clicked with a real mouse event, for which the
        // dialog has been shown above.
        QPushButton* write = nullptr;
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text() == "Write")
                write = b;
        ASSERT_NE(write, nullptr);
        QTest::mouseClick(write, Qt::LeftButton);
        EXPECT_EQ(dialog.m_status->text(), "Initialization Complete!");
        EXPECT_TRUE(dialog.isEnabled());
        ASSERT_FALSE(m_progress.windows().empty());
        EXPECT_EQ(m_progress.windows().back()->options.title, "Initializing node");
        EXPECT_EQ(m_progress.windows().back()->upper, 300);
        EXPECT_EQ(simNode->eepromWord(72), c.rate);
        // The model picked last is the one written; the earlier picks leave their mark in the rate
        // only.
        EXPECT_EQ(simNode->eepromWord(112), GetLegacyModelNumber(10));
    }
}

// Enter moves to the next field and writes nothing; Esc and a close request close the window without a write.
TEST_F(NodeInitialization, EnterMovesOnAndEscOrACloseRequestCloseWithoutAWrite)
{
    for (int way = 0; way < 2; ++way)
    {
        SCOPED_TRACE(way == 0 ? "Esc" : "close request");
        CNodeInitialize dialog(node.get());
        dialog.show();
        dialog.activateWindow();
        // Keyboard focus needs an active window, so the test waits for that before it sets the
        // focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        dialog.m_serial->setFocus();
        ASSERT_TRUE(dialog.m_serial->hasFocus());
        // Return in a dialog would normally press a default button. Here the focus must go on to
        // the address field and the window stay open, so that a serial ended with Enter does not
        // start a write.
        QTest::keyClick(dialog.m_serial, Qt::Key_Return);
        EXPECT_TRUE(dialog.m_address->hasFocus()) << "Enter moves on";
        EXPECT_TRUE(dialog.isVisible());
        if (way == 0)
            QTest::keyClick(dialog.m_address, Qt::Key_Escape);
        else
            dialog.close();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_TRUE(simNode->eepromWrites().empty());
        EXPECT_TRUE(m_progress.windows().empty()) << "no write began";
    }
}

TEST_F(NodeInitialization, TheCommandOpensTheWindowOnlyForANodeThatAnswers)
{
    // Static so that the runner's lambda can count without capturing anything. It is set to 0
    // separately because the initializer runs once per process, even when the test is repeated.
    static int opened = 0;
    opened = 0;
    // The runner is shared by the whole process. The previous one is kept and put back at the end,
    // so later tests do not end up in this lambda.
    const pellum::MaintenanceRunner previous = pellum::SetMaintenanceRunner(
        [](CNode*, pellum::MaintenanceWindow window)
        {
            // Adds 1 for the initialize window and 0 for any other, so a command that opened the
            // wrong window would leave the count too low.
            opened += window == pellum::MaintenanceWindow::Initialize;
            return 0;
        });
    simNode->setSilent(true);
    {
        // The scripted answer is limited to this block. The dispatch after it, with the node
        // answering again, is expected to open the window without a question.
        halvane::test::ScriptedPrompt prompt;
        prompt.expect("Failed to communicate with the node.", halvane::PromptAnswer::Ok);
        pellum::NodeCommandDispatch(nullptr, node.get(), halvane::commands::ID_NODE_INITIALIZE, 0, 0, 0, nullptr);
        ASSERT_EQ(prompt.asked().size(), 1u);
        EXPECT_EQ(prompt.asked().front().title, "Poor Communication");
    }
    EXPECT_EQ(opened, 0);
    simNode->setSilent(false);
    pellum::NodeCommandDispatch(nullptr, node.get(), halvane::commands::ID_NODE_INITIALIZE, 0, 0, 0, nullptr);
    EXPECT_EQ(opened, 1);
    pellum::SetMaintenanceRunner(previous);
}

TEST_F(NodeInitialization, TemperatureModelsGetTheirInputDefaults)
{
    struct Case
    {
        // A 0 means that the type is not checked at a location of its own, as for type 42.
        int type;
        // Where the thermocouple type goes; the older models' word 212 is then taken by channel 7's slope.
        std::uint16_t typeLocation;
        std::uint16_t thermocouple, range, filter, action;
    } cases[] = {
        {42, 0, 0, 5, 1, 4 * 256 + 9},
        {47, 306, 0, 0, 3, 4 * 256 + 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        InitializationChoice choice;
        choice.modelType = c.type;
        const std::uint16_t family = GetModelFamily(c.type);
        choice.modelEntry = family >= 2 ? family * pellum::kModelEntryFamilyScale + GetModelOptions(c.type).front().option
                                        : GetLegacyModelNumber(c.type);
        choice.address = 11;
        const auto outcome = run(choice);
        ASSERT_TRUE(outcome.complete) << outcome.failure;
        if (c.typeLocation)
        {
            EXPECT_EQ(simNode->eepromWord(c.typeLocation), c.thermocouple);
        }
        EXPECT_EQ(simNode->eepromWord(128), c.range);
        EXPECT_EQ(simNode->eepromWord(130), c.filter);
        EXPECT_EQ(simNode->eepromWord(150), c.action);
        // Location 220 is the action word of the eighth channel, 150 + 10 * 7. First and last
        // channel having the same value shows that the default reaches across the blocks.
        EXPECT_EQ(simNode->eepromWord(220), c.action);
        EXPECT_EQ(simNode->eepromWord(154), 0x803F); // slope 1.0, high half
        EXPECT_EQ(simNode->eepromWord(12), 1);
        EXPECT_EQ(simNode->eepromWord(280), 0);      // the region, also where 0xFFFF went first
        EXPECT_EQ(simNode->eepromWord(100), 1);
    }
}

// The write of Initialize Node retries on its own terms: a question after 21 failed tries in a row (not before),
// 100 ms before every read back, and a float that comes back a little off is written again.
TEST_F(NodeInitialization, WordsAreVerifiedWithTheWindowsOwnRetries)
{
    // The three faults fail at different points of a verified write: at the write, at the read
    // back, and at the comparison of the two.
    enum Fault
    {
        Writes,    // go unanswered
        Reads,     // go unanswered
        WrongKept, // are answered but the node keeps another value
    };
    struct Case
    {
        Fault fault;
        // The pairs of 20 and 21 sit on either side of the limit. Twenty failures are overcome
        // silently, and the twenty-first brings the question.
        int times;
        const char* question; // nullptr: none may be asked
        halvane::PromptAnswer answer;
        bool complete;
    } cases[] = {
        {Writes, 20, nullptr, halvane::PromptAnswer::No, true},
        {Writes, 21, "Write error.  Continue?", halvane::PromptAnswer::Yes, true},
        {Reads, 20, nullptr, halvane::PromptAnswer::No, true},
        {Reads, 21, "Read error.  Continue?", halvane::PromptAnswer::No, false},
        // A word that does not take is written again, and asked about like a write that failed.
        {WrongKept, 20, nullptr, halvane::PromptAnswer::No, true},
        {WrongKept, 21, "Write error.  Continue?", halvane::PromptAnswer::Yes, true},
    };
    // The region word is written once, late, and names its failure.
    constexpr std::uint16_t kRegion = 280;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.times) + " times fault " + std::to_string(c.fault));
        // The starting value 7 is neither the region written, 2, nor a cleared word. It is also
        // the value the node keeps in the third fault, so a wrong word is always seen as
        // different.
        simNode->setEepromWord(kRegion, 7);
        if (c.fault == Reads)
            simNode->leaveReadsUnanswered(kRegion, c.times);
        else if (c.fault == Writes)
            simNode->leaveWritesUnanswered(kRegion, c.times);
        else
            simNode->keepWritesWrongly(kRegion, 7, c.times);
        InitializationChoice choice;
        choice.modelType = 10;
        choice.modelEntry = GetLegacyModelNumber(10);
        choice.regionCode = 2;
        choice.address = 5;
        halvane::test::ScriptedPrompt prompt;
        if (c.question)
            prompt.expect(c.question, c.answer);
        // The counter runs on through all the cases, so the failing one is compared with its value
        // from before the run and not with 0.
        const auto cycles = simNode->counters().powerCycles;
        const auto outcome = run(choice);
        // Nothing pending means that the expected question did come. The count below it rules out
        // a second one, and in the rows of 20 any question at all.
        EXPECT_EQ(prompt.pending(), 0u);
        ASSERT_EQ(prompt.asked().size(), c.question ? 1u : 0u);
        if (c.question)
        {
            EXPECT_EQ(prompt.asked().front().title, "Error");
        }
        EXPECT_EQ(outcome.complete, c.complete);
        if (c.complete)
        {
            EXPECT_EQ(simNode->eepromWord(kRegion), 2);
        }
        else
        {
            EXPECT_EQ(outcome.failure, "Setting Region Code failed.");
            EXPECT_EQ(simNode->counters().powerCycles, cycles);
        }
        // The faults are withdrawn after each case, so that unused ones cannot reach the next
        // case, which counts its own failures exactly.
        simNode->leaveReadsUnanswered(kRegion, 0);
        simNode->leaveWritesUnanswered(kRegion, 0);
        simNode->keepWritesWrongly(kRegion, 7, 0);
    }
}

TEST_F(NodeInitialization, EveryReadBackWaitsAndFloatsMustComeBackExactly)
{
    std::vector<std::chrono::milliseconds> pauses;
    // The hook notes each pause, so the test can count them by length instead of measuring time.
    const auto previous = halvane::SetModelPauseHook([&](std::chrono::milliseconds d) { pauses.push_back(d); });
    // Type 60 writes ten words and nothing else: ten read backs, two of them tried again.
    simNode->leaveReadsUnanswered(72, 2);
    InitializationChoice choice;
    choice.modelType = 60;
    choice.modelEntry = GetModelFamily(60) * pellum::kModelEntryFamilyScale + GetModelOptions(60).front().option;
    choice.address = 9;
    ASSERT_TRUE(run(choice).complete);
    // Ten words read back once each make 10 pauses, and the two unanswered reads of word 72 add
    // one each, which gives 12.
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), std::chrono::milliseconds(100)), 12);
    EXPECT_EQ(std::count_if(pauses.begin(), pauses.end(),
                            [](std::chrono::milliseconds d) { return d != std::chrono::milliseconds(100); }),
              0);
    // The hook's lambda refers to the local list of pauses, so it has to be replaced before the
    // test returns.
    halvane::SetModelPauseHook(previous);

    // The first word of channel 1's slope keeps 0x0100: the node then holds 1.0000001 instead of 1.0, which only
    // an exact comparison sees.
    simNode->keepWritesWrongly(152, 0x0100, 1);
    choice.modelType = 42;
    choice.modelEntry = GetLegacyModelNumber(42);
    ASSERT_TRUE(run(choice).complete);
    EXPECT_EQ(nodeFloat(152), 1.0f);
    EXPECT_EQ(writesTo(152), 2);
}

TEST_F(NodeInitialization, GivingUpInTheWindowShowsTheStepsFailureAsItsCaption)
{
    CNodeInitialize dialog(node.get());
    // The node names no model, so the window offers type 15, and the write below uses that choice
    // unchanged.
    ASSERT_EQ(dialog.SelectedModelType(), 15);
    // Twenty-one unanswered writes are just enough for one question. The No ends the sequence at
    // the region, before the restart.
    simNode->leaveWritesUnanswered(280, 21);
    halvane::test::ScriptedPrompt prompt;
    prompt.expect("Write error.  Continue?", halvane::PromptAnswer::No);
    QPushButton* write = nullptr;
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == "Write")
            write = b;
    ASSERT_NE(write, nullptr);
    write->click();
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_EQ(dialog.windowTitle(), "Setting Region Code failed.");
    EXPECT_EQ(simNode->counters().powerCycles, 0u);
    EXPECT_EQ(nullptr, base->m_comm.m_handle);
}

// Each step shows its progress text and, before its word is written, its status; the firmware, the model and the
// node's microcontroller decide which steps there are.
TEST_F(NodeInitialization, EachStepShowsItsTextsBeforeItsWordIsWritten)
{
    using Texts = std::vector<std::string>;
    // The rows vary what decides on the steps: firmware 6.5 drops the sampling mode and
    // event-driven steps and gives a rate word of 1 instead of 113, microcontroller 4 adds the
    // diagnostic packet and sleep mode steps, and type 48 adds the polynomials and has the wider
    // range of 336.
    const struct
    {
        const char* name;
        int modelType;
        int major, minor;
        int microcontroller;
        // The first two lists are to be found in this order in the progress window and in the
        // status line. The third holds progress texts that must not appear, because the step does
        // not exist for the node.
        Texts progress, statuses, absent;
        std::vector<std::pair<std::uint16_t, std::uint16_t>> words;
        int range;
    } cases[] = {
        {"type 10 on 8.22", 10, 8, 22, 0,
         {"Writing trigger level", "Writing trigger type", "Writing trigger channel", "Writing channel mask",
          "Writing check radio interval", "Writing user inactivity timeout", "Writing TDMA frame repeat",
          "Writing samples per data set", "Writing auto balance interval", "Writing Sampling Mode",
          "Writing Sync Sampling / LDC sample rate", "Writing Region Code", "Writing transmit power",
          "Writing Event Driven Sampling settings", "Setting number of sweeps", "Writing master frequency",
          "Writing model number", "Writing Model Number", "Writing serial number", "Writing node address"},
         {"Setting trigger level", "Setting trigger type", "Setting trigger channel", "Setting TDMA frame repeat",
          "Setting samples per data set", "Setting auto balance interval", "Setting Sampling Mode",
          "Setting Sync Sampling / LDC sample rate", "Setting Event Driven Sampling settings",
          "Setting model number", "Setting node address", "Initialization Complete!"},
         {"Writing diagnostic packet", "Writing Polynomials"},
         {{72, 113}, {262, 0x7400}},
         300},
        {"type 10 before firmware 7.0", 10, 6, 5, 0,
         {"Writing auto balance interval", "Writing Sync Sampling / LDC sample rate", "Writing Region Code",
          "Setting number of sweeps"},
         {"Setting Sync Sampling / LDC sample rate", "Initialization Complete!"},
         {"Writing Sampling Mode", "Writing Event Driven Sampling settings"},
         {{72, 1}},
         300},
        {"an 18F67K90 node", 10, 8, 22, 4,
         {"Writing diagnostic packet", "Writing sleep mode 2 timeout", "Writing Region Code"},
         {"Setting diagnostic packet", "Setting sleep mode 2 timeout", "Initialization Complete!"},
         {},
         {{310, 0}, {260, 0}},
         300},
        {"type 48", 48, 8, 22, 0,
         {"Writing Region Code", "Writing Event Driven Sampling settings", "Writing Polynomials",
          "Setting number of sweeps"},
         {"Setting Event Driven Sampling settings", "Setting Polynomials", "Initialization Complete!"},
         {},
         {},
         336},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The version goes into the simulated node as well as into the node object below, packed
        // as in the EEPROM: 8.22 is 0x0816.
        simNode->setEepromWord(108, static_cast<std::uint16_t>(c.major << 8 | c.minor));
        for (std::uint16_t at : {50, 260, 262, 310})
            simNode->setEepromWord(at, 0x0777);
        node->SetFirmwareVersion(c.major, c.minor);
        node->m_microcontroller = c.microcontroller;
        // Comes after firmware and microcontroller are set, since the feature set is what the
        // sequence asks for the steps a node supports.
        node->RefreshFeatureSet();
        // The statuses add up over the runs. Without this, a text from an earlier row could
        // satisfy the check of a later one.
        m_statuses.clear();
        std::map<std::string, std::uint16_t> seenAtStatus;
        // Reads the EEPROM while the status is being shown. The value found is the one from before
        // the step's own write, which the comparison after the run depends on.
        m_onStatus = [&](const std::string& s)
        {
            if (s == "Setting samples per data set")
                seenAtStatus[s] = simNode->eepromWord(16);
            if (s == "Setting node address")
                seenAtStatus[s] = simNode->eepromWord(50);
        };
        const std::size_t windowsBefore = m_progress.windows().size();
        InitializationChoice choice;
        choice.modelType = c.modelType;
        choice.modelEntry = modelEntryOf(c.modelType);
        choice.address = 7;
        const auto outcome = run(choice);
        // The hook holds a reference to seenAtStatus, which ends with this pass of the loop, so it
        // is removed before the map goes away.
        m_onStatus = nullptr;
        ASSERT_TRUE(outcome.complete) << outcome.failure;
        ASSERT_EQ(windowsBefore + 1, m_progress.windows().size());
        const auto& window = *m_progress.windows().back();
        EXPECT_EQ(c.range, window.upper);
        EXPECT_TRUE(halvane::test::ShownInOrder(window.texts, c.progress));
        EXPECT_TRUE(halvane::test::ShownInOrder(m_statuses, c.statuses));
        for (const std::string& a : c.absent)
            EXPECT_EQ(window.texts.end(), std::find(window.texts.begin(), window.texts.end(), a)) << a;
        for (const auto& [at, value] : c.words)
            EXPECT_EQ(value, simNode->eepromWord(at)) << "location " << at;
        if (c.modelType == 10 && c.major == 8)
        {
            // Word 16 was cleared at the start of the sequence and so reads 0xAAAA here. The
            // address in word 50 is not cleared first and still has its mark, 0x0777.
            EXPECT_EQ(0xAAAA, seenAtStatus["Setting samples per data set"]) << "the status comes before the word";
            EXPECT_EQ(0x0777, seenAtStatus["Setting node address"]);
        }
    }
    node->m_microcontroller = 0;
}

// A calibration that is not taken names its step; a late failure leaves the node object with the model and the
// radio channel the words before it gave the node.
TEST_F(NodeInitialization, AFailedStepNamesItselfAndKeepsWhatWasWrittenBefore)
{
    // Each fault is set when its step begins: the words are cleared first like every other.
    {
        // Set before the run, the fault would be met by the clearing of word 152 rather than by
        // the calibration. The status marks the moment after the clearing.
        m_onStatus = [this](const std::string& s)
        {
            if (s == "Setting default calibration coefficients")
                simNode->leaveWritesUnanswered(152, 21);
        };
        halvane::test::ScriptedPrompt prompt;
        prompt.expect("Write error.  Continue?", halvane::PromptAnswer::No);
        InitializationChoice choice;
        choice.modelType = 10;
        choice.modelEntry = modelEntryOf(10);
        const auto outcome = run(choice);
        simNode->leaveWritesUnanswered(152, 0);
        m_onStatus = nullptr;
        EXPECT_FALSE(outcome.complete);
        EXPECT_EQ("Setting Calibration Coefficients failed.", outcome.failure);
        EXPECT_EQ(0u, simNode->counters().powerCycles);
    }
    {
        // The node object starts with another model and another channel than the choice, so the 11
        // and the 20 found after the failure must come from the sequence.
        node->m_modelType = 10;
        node->m_radioChannel = 15;
        m_onStatus = [this](const std::string& s)
        {
            // Word 46 takes the family, and channel 20 has been written to word 90 before it. The
            // failure is therefore late enough to leave a node on its new channel, which the node
            // object has to know in order to reach it again.
            if (s == "Setting model number")
                simNode->leaveWritesUnanswered(46, 21);
        };
        halvane::test::ScriptedPrompt prompt;
        prompt.expect("Write error.  Continue?", halvane::PromptAnswer::No);
        InitializationChoice choice;
        choice.modelType = 11;
        choice.modelEntry = modelEntryOf(11);
        choice.channel = 20;
        const auto outcome = run(choice);
        simNode->leaveWritesUnanswered(46, 0);
        m_onStatus = nullptr;
        EXPECT_FALSE(outcome.complete);
        EXPECT_EQ("Set model number failed", outcome.failure);
        EXPECT_EQ(11, node->m_modelType);
        EXPECT_EQ(20, node->m_radioChannel);
        EXPECT_EQ(20, simNode->eepromWord(90));
        EXPECT_EQ(0u, simNode->counters().powerCycles);
    }
}

namespace
{
// Answers No and notes whether the window could be used while the question was up.
class EnabledWatchingPrompt : public halvane::IPromptService
{
  public:
    // Installs itself as the prompt service on construction and puts the previous one back on
    // destruction, so the replacement lasts exactly as long as the object. The window must outlive
    // it, as only a pointer is kept.
    explicit EnabledWatchingPrompt(const QWidget* window)
        : m_window(window), m_previous(halvane::SetPromptService(this))
    {
    }
    ~EnabledWatchingPrompt() override { halvane::SetPromptService(m_previous); }
    halvane::PromptReply ask(const halvane::PromptRequest& request) override
    {
        // Text and window state are stored together, so entries with the same index belong to the
        // same question.
        asked.push_back(request.text);
        enabled.push_back(m_window->isEnabled());
        return {halvane::PromptAnswer::No};
    }
    std::vector<std::string> asked;
    std::vector<bool> enabled;

  private:
    const QWidget* m_window;
    // Declared last because its initializer installs the service: by then the two lists that ask()
    // fills have been constructed.
    halvane::IPromptService* m_previous;
};

// Returns the first button with this exact text, or nullptr when the window has none.
QPushButton* buttonNamed(QWidget& window, const char* text)
{
    for (QPushButton* b : window.findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}
} // namespace

// While a write runs the window cannot be used; a port or a base station that fails is said in the status line
// only, nothing reaches the node, and the window can be used again; "Close" ends it without a write.
TEST_F(NodeInitialization, TheWindowIsHeldDuringAWriteAndSaysALinkFailureInItsStatusLine)
{
    {
        CNodeInitialize dialog(node.get());
        dialog.show();
        // A question is needed to look at the window in the middle of a write, and 21 failed
        // writes of the region word bring one about.
        simNode->leaveWritesUnanswered(280, 21);
        EnabledWatchingPrompt prompt(&dialog);
        ASSERT_NE(nullptr, buttonNamed(dialog, "Write"));
        buttonNamed(dialog, "Write")->click();
        simNode->leaveWritesUnanswered(280, 0);
        ASSERT_EQ(1u, prompt.asked.size());
        EXPECT_EQ("Write error.  Continue?", prompt.asked.front());
        EXPECT_FALSE(prompt.enabled.front()) << "held while the write runs";
        // The answer was No, so the window has to be released after a failed write too, not just
        // after a complete one.
        EXPECT_TRUE(dialog.isEnabled());
    }
    const struct
    {
        const char* name;
        std::function<void()> fault;
        const char* status;
    } cases[] = {
        {"port", [this] { base->m_comPort = static_cast<std::uint16_t>(simulator->comNumber() + 40); },
         "Com Port open failed"},
        {"base station", [this] { simulator->stopAnsweringFor(std::chrono::seconds(20)); }, "Base station link failed"},
    };
    // The first fault changes the base station's port number. It is kept here and put back after
    // each case, so that the second one fails at the base station and not at the port.
    const std::uint16_t port = base->m_comPort;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        simNode->clearEepromWrites();
        CNodeInitialize dialog(node.get());
        dialog.show();
        // The fault is set once the window is up, so it is the write and not the opening of the
        // window that meets it.
        c.fault();
        halvane::test::ScriptedPrompt prompt; // no box
        buttonNamed(dialog, "Write")->click();
        base->m_comPort = port;
        EXPECT_EQ(c.status, dialog.m_status->text().toStdString());
        // A link failure leaves the caption alone, unlike a failed step, whose text becomes the
        // caption.
        EXPECT_EQ("Initialize Node 291", dialog.windowTitle().toStdString());
        EXPECT_TRUE(prompt.asked().empty());
        EXPECT_TRUE(dialog.isEnabled());
        // The log was cleared at the start of the case, so an empty one means that not even the
        // clearing of the words began.
        EXPECT_TRUE(simNode->eepromWrites().empty());
        EXPECT_EQ(nullptr, base->m_comm.m_handle);
    }

    simNode->clearEepromWrites();
    CNodeInitialize dialog(node.get());
    dialog.show();
    ASSERT_NE(nullptr, buttonNamed(dialog, "Close"));
    buttonNamed(dialog, "Close")->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(simNode->eepromWrites().empty());
}

// A click on the other catalogue keeps the family chosen when that catalogue has models in it; otherwise the
// window goes to the first family that has current models.
TEST_F(NodeInitialization, AClickOnTheOtherCatalogueKeepsTheFamilyWhereItCan)
{
    // The families are looked up in the tables instead of being fixed numbers, so the test follows
    // changes in the catalogue. A 0 means that none has been found yet, which works because the
    // families tried start at 1.
    int shared = 0, currentOnly = 0, firstCurrent = 0;
    for (int family = 1; family <= 22; ++family)
    {
        const bool current = !GetCurrentFamilyModels(family).empty();
        const bool legacy = !GetLegacyFamilyModels(family).empty();
        // The test for 0 keeps the first match, so firstCurrent is the lowest family with current
        // models.
        if (current && !firstCurrent)
            firstCurrent = family;
        if (current && legacy && !shared)
            shared = family;
        if (current && !legacy && !currentOnly)
            currentOnly = family;
    }
    ASSERT_NE(0, shared) << "the catalogues share a family";
    ASSERT_NE(0, currentOnly) << "a family has current models only";
    // The second case expects the window to end on this family with the legacy list shown, which
    // is possible only if it has legacy models as well.
    ASSERT_FALSE(GetLegacyFamilyModels(firstCurrent).empty()) << "the case below expects the legacy list to show it";

    // A shared family stays selected. One with current models only is not in the legacy list, so
    // the window falls back to firstCurrent.
    const struct
    {
        int family;   // of the current model picked
        int expected; // the family shown after "Legacy Nodes"
    } cases[] = {{shared, shared}, {currentOnly, firstCurrent}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.family);
        CNodeInitialize dialog(node.get());
        // Picking a model through the lists puts the window on the wanted family in the current
        // catalogue, which is the starting point for the click on the legacy one.
        ASSERT_TRUE(pickModel(dialog, GetCurrentFamilyModels(c.family).front()));
        dialog.m_legacy->click();
        ASSERT_TRUE(dialog.m_legacy->isChecked());
        EXPECT_EQ(c.expected, dialog.m_family->currentData().toInt());
    }
}

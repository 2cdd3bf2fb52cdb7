// "USB Base Station Initializer": the bridge chip's strings through a fake bridge, and the factory settings
// written into the simulated base station's EEPROM.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QSpinBox>
#include <algorithm>
#include <map>

#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "StationFixture.h"
#include "bridge/Cinit_cp2101Dlg.h"
#include "FakeUsbBridge.h"
#include "bridge/UsbBridge.h"
#include "config/BaseConfiguration.h"
#include "model/Pause.h"

using namespace halvane::station;
using namespace std::chrono_literals;

namespace halvane::test
{
// Calls the initializer dialog's handlers directly and judges them by the dialog's panes, the
// strings held by a fake bridge and the words in a simulated base station's EEPROM. The usual
// order is to start the simulator, make the base, construct the dialog and call Initialize, which
// already reads the bridge and the station. Faults meant for opening are therefore set before
// Initialize, and faults meant for a write after it. Fake bridge, pause hook, progress windows and
// prompts are swapped in for each test, and the bridge and hook are put back in TearDown.
class BridgeInitializerTest : public StationFixture
{
  protected:
    void SetUp() override
    {
        StationFixture::SetUp();
        SetUsbBridge(&bridge);
        // The empty hook makes pauses taken through it cost no time. The call hands back the hook
        // that was set before, and that one must be kept so TearDown can restore it.
        m_pause = SetModelPauseHook([](std::chrono::milliseconds) {});
    }
    void TearDown() override
    {
        // Undone before the base fixture is torn down. The bridge was registered by address and is
        // a member of this fixture, so the pointer has to be withdrawn while the object still
        // exists.
        SetModelPauseHook(m_pause);
        SetUsbBridge(nullptr);
        StationFixture::TearDown();
    }
    std::function<void(std::chrono::milliseconds)> m_pause;
    FakeBridge bridge;
    ScopedScriptedProgress progress;
    ScriptedPrompt prompt;
};

TEST_F(BridgeInitializerTest, OpeningShowsTheListsTheBridgeAndTheSerialNumber)
{
    startSim();
    auto base = makeBase();
    Cinit_cp2101Dlg dialog(base.get());
    dialog.Initialize();
    ASSERT_EQ(dialog.m_frequency->count(), 14);
    // Index 13 is the last of the 14 entries. The tests choose by item data rather than by
    // position, so the order of the list can matter only here.
    EXPECT_EQ(dialog.m_frequency->itemData(13).toInt(), 24);
    EXPECT_EQ(dialog.m_frequency->currentData().toInt(), 15);
    ASSERT_EQ(dialog.m_model->count(), 11);
    EXPECT_EQ(dialog.m_model->currentData().toInt(), 8);
    EXPECT_EQ(dialog.m_modelNumber->text(), "Model Number: 6316-0104");
    EXPECT_EQ(dialog.m_beacon->currentText(), "Internal PPS");
    EXPECT_EQ(dialog.m_region->itemText(4), "Other");
    EXPECT_EQ(dialog.m_product->text(), "Base Station Bridge");
    EXPECT_EQ(dialog.m_devicesPane->text(), "Devices: 1");
    // 74565 is 0x12345, which does not fit one 16-bit word: it takes 0x0001 in the high word and
    // 0x2345 in the low one, 65536 + 9029.
    EXPECT_EQ(dialog.m_serial->value(), 74565);
    EXPECT_EQ(dialog.m_serialText->text(), "74565");
    // The return address stays locked until OnRadioIdChanged has run, which is why the tests that
    // type one call that handler first.
    EXPECT_FALSE(dialog.m_returnAddr->isEnabled());
    // Zero here means that each handle opened while reading the strings was closed again. The
    // failing paths below are held to the same rule.
    EXPECT_EQ(bridge.opened, 0);
}

TEST_F(BridgeInitializerTest, AnUnreadableProductStringShowsTheDefault)
{
    startSim();
    auto base = makeBase();
    // Set before the dialog is initialized, because the product string is read while it opens.
    bridge.productUnreadable = true;
    Cinit_cp2101Dlg dialog(base.get());
    dialog.Initialize();
    EXPECT_EQ(dialog.m_statusPane->text(), "Error: Couldn't get product string");
    EXPECT_EQ(dialog.m_product->text(), "USB Base Station");
    EXPECT_EQ(bridge.opened, 0);
}

TEST_F(BridgeInitializerTest, ChipWriteSetsAndConfirmsBothStrings)
{
    startSim();
    auto base = makeBase();
    Cinit_cp2101Dlg dialog(base.get());
    dialog.Initialize();
    dialog.m_product->setText("Halvane Base");
    dialog.m_serial->setValue(4242);
    EXPECT_EQ(dialog.OnWriteBridge(), 0);
    EXPECT_EQ(bridge.product, "Halvane Base");
    // The chip holds the serial number as decimal text, so the number 4242 becomes the string
    // "4242".
    EXPECT_EQ(bridge.serial, "4242");
    EXPECT_EQ(dialog.m_statusPane->text(), "Status: CP2101 Initialization Successful");
    EXPECT_EQ(bridge.opened, 0);

    // A string read back otherwise: the chip is closed and the write reported failed.
    bridge.readBackDiffers = true;
    EXPECT_EQ(dialog.OnWriteBridge(), -1);
    EXPECT_EQ(dialog.m_statusPane->text(), "Error: Product strings didn't match");
    EXPECT_EQ(bridge.opened, 0);

    // Two bridges plugged in: nothing is written.
    bridge.readBackDiffers = false;
    bridge.devices = 2;
    // A marker that differs from the text in the dialog, so even a write of the unchanged product
    // name would show up.
    bridge.product = "untouched";
    prompt.expect("Please unplug all other CP2101 devices before chip initalization", PromptAnswer::Ok);
    EXPECT_EQ(dialog.OnWriteBridge(), -1);
    // No pending entry means the expected question really was asked; without this check a missing
    // prompt would go unnoticed.
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_EQ(bridge.product, "untouched");
}

TEST_F(BridgeInitializerTest, BaseStationWriteClearsTheEepromAndWritesTheFactorySettings)
{
    startSim();
    // Any value other than 0xFFFF will do: the cleared location must read 0xFFFF afterwards, which
    // proves that the clearing reached it.
    sim->setEepromWord(60, 0x1234);
    auto base = makeBase();
    // Firmware 3.03: the region decides the transmit power.
    base->m_firmwareMajor = 3;
    base->m_firmwareMinor = 3;
    Cinit_cp2101Dlg dialog(base.get());
    dialog.Initialize();
    dialog.m_frequency->setCurrentIndex(dialog.m_frequency->findData(18));
    dialog.m_model->setCurrentIndex(dialog.m_model->findData(6)); // RS-232
    dialog.OnModelChanged();
    dialog.OnRadioIdChanged(); // enables the return address, and puts frequency and model back
    // The handler above has undone both choices, so they are made again. The expected values 18 in
    // word 90 and 102 in word 48 depend on these two lines.
    dialog.m_frequency->setCurrentIndex(dialog.m_frequency->findData(18));
    dialog.m_model->setCurrentIndex(dialog.m_model->findData(6));
    dialog.m_returnAddr->setText("77");
    dialog.m_serial->setValue(123456);
    dialog.m_region->setCurrentIndex(1); // Europe
    dialog.OnWriteBasestation();
    EXPECT_EQ(dialog.m_statusPane->text(), "Status: Base Station Initialized Successfully");
    // The simulator restarts on its own time after the handler has returned, so the restart is
    // waited for before the EEPROM is compared.
    ASSERT_TRUE(sim->waitUntil([&] { return sim->counters().powerCycles == 1; }, 2s));
    // The serial number 123456 is 0x1E240 and is split into 0x0001 in word 20 and 0xE240 in word
    // 22. Model 6316-0102 goes to words 46 and 48 and leaves 112 at 0xFFFF. Word 108 keeps the
    // firmware version, 0x0303 for 3.03, because the clearing passes it over.
    const std::map<int, std::uint16_t> expected = {
        {60, 0xFFFF}, {108, 0x0303}, {254, 1},   {90, 18},   {96, 2},     {40, 0},      {238, 6},      {240, 0},
        {50, 77},     {112, 0xFFFF}, {46, 6316}, {48, 102},  {20, 0x0001}, {22, 0xE240}, {118, 31},    {94, 0x640F},
        {280, 1},
    };
    for (const auto& [location, value] : expected)
        EXPECT_EQ(sim->eepromWord(static_cast<std::uint16_t>(location)), value) << location;
    // The write also updates the base object in memory, so later code sees the new model without
    // reading the EEPROM again.
    EXPECT_EQ(base->m_modelNumber6xxx, 6316);
    EXPECT_EQ(base->m_modelClass, 102);
}

// COM 0 names no port: the base-station write says so in the status pane and writes nothing.
TEST_F(BridgeInitializerTest, ABaseStationWriteOnAPortThatWillNotOpenSaysSo)
{
    startSim();
    auto base = makeBase();
    Cinit_cp2101Dlg dialog(base.get());
    dialog.Initialize();
    const std::uint16_t com = base->m_comPort;
    base->m_comPort = 0;
    // Opening the dialog has already talked to the station. The transcript is emptied here so that
    // the check below sees only what the write sends.
    sim->clearTranscript();
    dialog.OnWriteBasestation();
    EXPECT_EQ(dialog.m_statusPane->text(), "Status: Error opening com");
    EXPECT_TRUE(sim->receivedBytes().empty());
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
    EXPECT_TRUE(prompt.asked().empty());
    base->m_comPort = com;
}

TEST_F(BridgeInitializerTest, AnalogOutputBaseStationGetsItsPortsAndButtons)
{
    startSim();
    // Filled with a value that is neither 0 nor the cleared 0xFFFF, so the zeros expected below
    // can only come from the factory settings.
    for (std::uint16_t location : {226, 228, 230})
        sim->setEepromWord(location, 0x1234);
    auto base = makeBase();
    Cinit_cp2101Dlg dialog(base.get());
    dialog.Initialize();
    dialog.m_model->setCurrentIndex(dialog.m_model->findData(5));
    dialog.OnModelChanged();
    dialog.OnWriteBasestation();
    ASSERT_TRUE(sim->waitUntil([&] { return sim->counters().powerCycles == 1; }, 2s));
    // The default model's write has an upper limit of 142, checked further down; the ports and
    // buttons of this model lengthen the bar to 200.
    EXPECT_EQ(progress.windows().back()->upper, 200);
    // Each port's block is 12 locations long. Port 1 uses 128, 134 and 138, port 8 uses 212, 218
    // and 222, and word 224 follows directly. The 0xFF7F words prove a write after the clearing,
    // since clearing leaves 0xFFFF.
    for (int p = 1; p <= 8; ++p)
    {
        EXPECT_EQ(sim->eepromWord(static_cast<std::uint16_t>(116 + 12 * p)), 0xFFFF) << p;
        EXPECT_EQ(sim->eepromWord(static_cast<std::uint16_t>(122 + 12 * p)), 0xFF7F) << p;
        EXPECT_EQ(sim->eepromWord(static_cast<std::uint16_t>(126 + 12 * p)), 0xFF7F) << p;
    }
    EXPECT_EQ(sim->eepromWord(224), 1);
    for (std::uint16_t location : {226, 228, 230})
        EXPECT_EQ(sim->eepromWord(location), 0) << location;
    // A float fills two neighbouring words. Had the pair only been cleared, all its bits would be
    // set, which is a NaN and equals nothing, so these comparisons also show that the values were
    // written.
    EXPECT_EQ(BaseConfiguration::EepromWordsToFloat(sim->eepromWord(348), sim->eepromWord(350)), 3.0f);
    EXPECT_EQ(BaseConfiguration::EepromWordsToFloat(sim->eepromWord(352), sim->eepromWord(354)), 0.0f);
    EXPECT_EQ(sim->eepromWord(356), 0);
    for (int location : {232, 234, 236, 256, 258, 260, 262, 264})
        EXPECT_EQ(sim->eepromWord(static_cast<std::uint16_t>(location)), 0xFFFF) << location;
}

TEST_F(BridgeInitializerTest, ModelsWithoutABeaconGetNoBeaconWords)
{
    startSim();
    // Both words start with values of their own, so the check for 0xFFFF below cannot pass unless
    // the clearing took place.
    sim->setEepromWord(96, 3);
    sim->setEepromWord(238, 5);
    auto base = makeBase();
    Cinit_cp2101Dlg dialog(base.get());
    dialog.Initialize();
    dialog.m_model->setCurrentIndex(dialog.m_model->findData(1));
    dialog.OnModelChanged();
    EXPECT_FALSE(dialog.m_beacon->isEnabled());
    EXPECT_EQ(dialog.m_modelNumber->text(), "Model Number: 2201");
    dialog.OnWriteBasestation();
    ASSERT_TRUE(sim->waitUntil([&] { return sim->counters().powerCycles == 1; }, 2s));
    // The values alone cannot tell a skipped setting from one written as 0xFFFF, so the writes are
    // counted: one for the clearing and no second one for a beacon setting.
    const auto written = WrittenEepromWords(*sim);
    for (int location : {96, 40, 238})
        EXPECT_EQ(std::count(written.begin(), written.end(), location), 1) << location << ": cleared only";
    EXPECT_EQ(sim->eepromWord(96), 0xFFFF);
    // This model's number goes into word 112, whereas a 6316 model uses words 46 and 48 and leaves
    // 112 unset.
    EXPECT_EQ(sim->eepromWord(112), 2201);
    EXPECT_EQ(sim->eepromWord(94), 0x640B) << "firmware not known to be 2.31 or later: position 2";
}

// The model chosen decides whether a beacon clock source can be chosen, and which one is proposed.
TEST_F(BridgeInitializerTest, TheModelProposesItsBeaconSource)
{
    startSim();
    auto base = makeBase();
    Cinit_cp2101Dlg dialog(base.get());
    dialog.Initialize();
    // The order of the rows matters, because one dialog runs through them all and a null row
    // expects whatever the row before left. Model 7 comes after 10 and again after 11, both of
    // which propose External PPS, so it must still show External PPS each time.
    struct Row
    {
        int index;
        bool enabled;
        const char* proposed; // nullptr: what was shown stays
    } rows[] = {{1, false, nullptr}, {2, false, nullptr},  {3, false, nullptr},         {5, true, "Internal PPS"},
                {6, true, "Internal PPS"}, {10, true, "External PPS"}, {7, true, nullptr}, {8, true, "Internal PPS"},
                {9, true, "Internal PPS"}, {11, true, "External PPS"}, {7, true, nullptr}, {12, true, "External PPS"}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.index);
        // Must be read before the model is changed, since the handler may replace the text at
        // once.
        const QString before = dialog.m_beacon->currentText();
        dialog.m_model->setCurrentIndex(dialog.m_model->findData(row.index));
        dialog.OnModelChanged();
        EXPECT_EQ(dialog.m_beacon->isEnabled(), row.enabled);
        EXPECT_EQ(dialog.m_beaconLabel->isEnabled(), row.enabled);
        EXPECT_EQ(dialog.m_beacon->currentText().toStdString(),
                  row.proposed ? std::string(row.proposed) : before.toStdString());
    }
}

// A serial number typed on its own is kept within 1..999999 once the field is left, and shown in the chip group.
TEST_F(BridgeInitializerTest, ASerialNumberIsKeptWithinItsRange)
{
    startSim();
    auto base = makeBase();
    Cinit_cp2101Dlg dialog(base.get());
    dialog.Initialize();
    // The range is applied when the field loses focus, and focus moves properly only in a shown,
    // active window.
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    const std::pair<const char*, const char*> rows[] = {{"0", "1"}, {"9999999", "999999"}, {"42", "42"}};
    for (const auto& [typed, kept] : rows)
    {
        SCOPED_TRACE(typed);
        QLineEdit* edit = dialog.m_serial->findChild<QLineEdit*>();
        dialog.m_serial->setFocus();
        // Selecting the old text makes the typed digits replace it. Otherwise "42" would be added
        // to the number already there.
        edit->selectAll();
        QTest::keyClicks(dialog.m_serial, typed);
        dialog.m_product->setFocus(); // the user leaves the field
        QApplication::processEvents();
        EXPECT_EQ(dialog.m_serial->text().toStdString(), kept);
        // The chip group's text has to show the corrected number, not the typed one: 9999999
        // becomes 999999 in both places.
        EXPECT_EQ(dialog.m_serialText->text().toStdString(), kept);
    }
}

// Serial words that hold no serial number: the 16-bit serial identifier is shown instead.
TEST_F(BridgeInitializerTest, UnsetSerialWordsShowTheSerialIdentifier)
{
    // Each value goes into both serial words on a freshly started simulator, so nothing carries
    // over from the round before.
    for (std::uint16_t unset : {std::uint16_t{0xFFFF}, std::uint16_t{0xAAAA}, std::uint16_t{0}})
    {
        SCOPED_TRACE(unset);
        startSim();
        sim->setEepromWord(20, unset);
        sim->setEepromWord(22, unset);
        sim->setEepromWord(114, 4321);
        auto base = makeBase();
        Cinit_cp2101Dlg dialog(base.get());
        dialog.Initialize();
        EXPECT_EQ(dialog.m_serial->value(), 4321);
    }
}

// "Write All" writes the base station only after the chip was written.
TEST_F(BridgeInitializerTest, WriteAllStopsAtAChipThatFails)
{
    startSim();
    auto base = makeBase();
    Cinit_cp2101Dlg dialog(base.get());
    dialog.Initialize();
    bridge.readBackDiffers = true;
    // Emptied after Initialize, so any EEPROM write found below must come from OnWriteAll.
    sim->clearTranscript();
    dialog.OnWriteAll();
    EXPECT_EQ(dialog.m_statusPane->text(), "Error: Product strings didn't match");
    EXPECT_TRUE(WrittenEepromWords(*sim).empty()) << "the base station is not written";

    bridge.readBackDiffers = false;
    // The same dialog is used again, which shows that a failed chip write leaves nothing behind
    // that blocks the next attempt.
    dialog.OnWriteAll();
    EXPECT_EQ(dialog.m_statusPane->text(), "Status: Base Station Initialized Successfully");
    EXPECT_TRUE(sim->waitUntil([&] { return sim->counters().powerCycles == 1; }, 2s));
}

TEST_F(BridgeInitializerTest, AReturnAddressThatIsNoNumberIsRefusedBeforeAnythingIsWritten)
{
    startSim();
    auto base = makeBase();
    Cinit_cp2101Dlg dialog(base.get());
    dialog.Initialize();
    dialog.OnRadioIdChanged();
    // The text begins with digits, so a conversion that stopped at the first bad character would
    // accept it as 12. The whole text has to be a number.
    dialog.m_returnAddr->setText("12x");
    sim->clearTranscript();
    prompt.expect("Please enter an integer.", PromptAnswer::Ok);
    dialog.OnWriteBasestation();
    EXPECT_EQ(prompt.pending(), 0u);
    // Not one byte arrived and no progress window was opened, so the check comes before the port
    // is used at all.
    EXPECT_TRUE(sim->receivedBytes().empty());
    EXPECT_TRUE(progress.windows().empty());
}

// The bridge as the dialog finds it: a count that cannot be had, a device that will not open, a count that changes
// while the dialog is open; and the one radio identifier there is.
TEST_F(BridgeInitializerTest, OpeningShowsWhatTheBridgeAnswersAndTheCountKeepsUp)
{
    startSim();
    auto base = makeBase();
    // In the first row only the count fails: the pane shows -1, yet the product string is still
    // read and the status stays at waiting. In the second there is nothing to open, so the product
    // stays empty and the status names the error.
    struct Row
    {
        const char* what;
        int devices;
        bool countFails;
        const char* devicesPane;
        const char* statusPane;
        const char* product;
    } rows[] = {
        {"count fails", 1, true, "Devices: -1", "Status: Waiting...", "Base Station Bridge"},
        {"no device to open", 0, false, "Devices: 0", "Error: Couldn't open device com port", ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        bridge.devices = row.devices;
        bridge.countFails = row.countFails;
        if (row.countFails)
            bridge.devices = 1;
        Cinit_cp2101Dlg dialog(base.get());
        dialog.Initialize();
        EXPECT_EQ(dialog.m_devicesPane->text().toStdString(), row.devicesPane);
        EXPECT_EQ(dialog.m_statusPane->text().toStdString(), row.statusPane);
        EXPECT_EQ(dialog.m_product->text().toStdString(), row.product);
        EXPECT_EQ(bridge.opened, 0);
        // Not exactly one device: the chip is not written.
        prompt.expect("Please unplug all other CP2101 devices before chip initalization", PromptAnswer::Ok);
        // Both -1 and 0 differ from the one device required, so a count that failed is refused
        // just like a wrong count.
        EXPECT_EQ(dialog.OnWriteBridge(), -1);
        EXPECT_EQ(prompt.pending(), 0u);
        EXPECT_EQ(prompt.asked().back().title, "Error");
        EXPECT_EQ(prompt.asked().back().icon, PromptIcon::Error);
    }
    bridge.countFails = false;
    bridge.devices = 1;
    Cinit_cp2101Dlg dialog(base.get());
    dialog.Initialize();
    ASSERT_EQ(dialog.m_radio->count(), 1);
    EXPECT_EQ(dialog.m_radio->currentText(), "CC2420 2.4 GHz Band");
    EXPECT_EQ(dialog.m_radio->currentData().toInt(), 1);
    EXPECT_EQ(dialog.m_devicesPane->text(), "Devices: 1");
    // Changed with no call to the dialog, so only its own repeated look at the bridge can bring
    // the new number into the pane.
    bridge.devices = 3;
    // qWaitFor keeps the event loop running, which the dialog's timer needs in order to fire.
    // Three seconds leave room for more than one round.
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.m_devicesPane->text() == "Devices: 3"; }, 3000))
        << "the count is looked at again every second";
}

// The product string is written at most 254 characters long.
TEST_F(BridgeInitializerTest, AProductStringIsWrittenAtMost254CharactersLong)
{
    startSim();
    auto base = makeBase();
    Cinit_cp2101Dlg dialog(base.get());
    dialog.Initialize();
    const std::string typed(300, 'p');
    dialog.m_product->setText(QString::fromStdString(typed));
    // The result is 0, so a string that was cut counts as written and does not end in the mismatch
    // error.
    EXPECT_EQ(dialog.OnWriteBridge(), 0) << dialog.m_statusPane->text().toStdString();
    EXPECT_EQ(bridge.product, typed.substr(0, 254));
}

// A serial location that does not read after five attempts leaves the following ones unread.
TEST_F(BridgeInitializerTest, ASerialLocationThatDoesNotReadIsTriedFiveTimes)
{
    startSim();
    auto base = makeBase();
    // The refusal never runs out, so the number of attempts counted below is the dialog's own
    // limit and not the end of the fault.
    sim->faults().refuseNext(sim::Match::read(114), sim::Faults::kAlways);
    sim->clearTranscript();
    Cinit_cp2101Dlg dialog(base.get());
    dialog.Initialize();
    sim->faults().clear();
    // Counts read requests by location. A request is the letter s, the location in two bytes with
    // the high one first, then two bytes that repeat its value: for 114 that is 's', 0, 114, 0,
    // 114. With both high bytes required to be 0, only locations below 256 are counted.
    std::map<int, int> reads;
    for (const auto& e : sim->transcript())
        if (e.direction == sim::Direction::ToBase)
            for (std::size_t i = 0; i + 5 <= e.bytes.size(); ++i)
                if (e.bytes[i] == 's' && e.bytes[i + 1] == 0 && e.bytes[i + 3] == 0 && e.bytes[i + 2] == e.bytes[i + 4])
                    ++reads[e.bytes[i + 2]];
    EXPECT_EQ(reads[114], 5);
    // Location 114 is read first, so when it fails the two serial words are never asked for. A
    // location missing from the map counts as 0.
    EXPECT_EQ(reads[20], 0);
    EXPECT_EQ(reads[22], 0);
    // The port is closed even though the reading was given up.
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
}

// The base-station write step by step: the progress texts in their order, each stepping the bar; a cancel at the
// start, in the factory settings, or a cleared location the user gives up on ends it with the port closed, the
// status pane as it was and no restart; a close that fails is said and tried again.
TEST_F(BridgeInitializerTest, BaseStationWriteStepsAndTheWaysItEnds)
{
    enum class End
    {
        Done,
        CancelAtOpening,
        CancelInFactorySettings,
        ClearingDeclined,
        CloseFails
    };
    struct Row
    {
        const char* what;
        End end;
        const char* cancelAt;
        const char* statusPane; // nullptr: unchanged
        bool restarted;
    } rows[] = {
        {"done", End::Done, "", "Status: Base Station Initialized Successfully", true},
        {"cancel at opening", End::CancelAtOpening, "Opening com", nullptr, false},
        {"cancel in the factory settings", End::CancelInFactorySettings, "Writing return address", nullptr, false},
        {"clearing declined", End::ClearingDeclined, "", nullptr, false},
        {"close fails", End::CloseFails, "", "Status: Error closing com with given handle", true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // A new simulator for each row starts the power cycle count at 0 and gives back the words
        // that an earlier row cleared.
        startSim();
        auto base = makeBase();
        Cinit_cp2101Dlg dialog(base.get());
        dialog.Initialize();
        const QString paneBefore = dialog.m_statusPane->text();
        sim->clearTranscript();
        progress.setScript(ProgressScript{.cancelWhenText = row.cancelAt});
        if (row.end == End::ClearingDeclined)
        {
            // Every write to 60 is refused, so the clearing cannot get past it by trying again and
            // must ask the user, who says no.
            sim->faults().refuseNext(sim::Match::write(60), sim::Faults::kAlways);
            prompt.expect("Write error.  Continue?", PromptAnswer::No);
        }
        // Held by pointer so that closes fail in one row only, and so that it can be removed
        // before base is destroyed.
        std::unique_ptr<FailingCloses> failing;
        if (row.end == End::CloseFails)
            failing = std::make_unique<FailingCloses>(base.get(), 1);
        // Progress records pile up over the rows, so this count is the index of the first window
        // that the coming write opens.
        const std::size_t windowsBefore = progress.windows().size();
        dialog.OnWriteBasestation();
        progress.setScript({});
        sim->faults().clear();
        EXPECT_EQ(prompt.pending(), 0u);
        if (failing)
        {
            // The first close is made to fail and the second goes through, which is why the handle
            // is null below although the status pane reports the error.
            EXPECT_EQ(failing->closes(), 2) << "closed once more after the failure";
            failing.reset();
        }
        EXPECT_EQ(base->m_comm.m_handle, nullptr);
        EXPECT_EQ(dialog.m_statusPane->text(), row.statusPane ? QString(row.statusPane) : paneBefore);
        const auto written = WrittenEepromWords(*sim);
        if (row.restarted)
            EXPECT_TRUE(sim->waitUntil([&] { return sim->counters().powerCycles == 1; }, 2s));
        else
        {
            // The clearing writes 250 and 112 once each; a restart or a model would write them again.
            EXPECT_LE(std::count(written.begin(), written.end(), 250), 1) << "no restart asked for";
            // At most one, not exactly one: a cancel while opening ends before the clearing, so
            // the location may not be written at all.
            EXPECT_LE(std::count(written.begin(), written.end(), 112), 1) << "no model written";
            EXPECT_EQ(sim->counters().powerCycles, 0u);
        }
        if (row.end == End::CancelAtOpening)
        {
            EXPECT_TRUE(sim->receivedBytes().empty());
        }
        // Asserted rather than expected, because the next line would index past the end if no
        // window had been opened.
        ASSERT_GT(progress.windows().size(), windowsBefore);
        const ProgressRecord& w = *progress.windows()[windowsBefore];
        if (row.end == End::Done)
        {
            EXPECT_EQ(w.options.title, "Initializing Base Station");
            EXPECT_TRUE(w.options.smooth);
            EXPECT_EQ(w.upper, 142);
            const std::vector<std::string> steps = {
                "Loading...", "Opening com", "Clearing EEPROM location 0", "Clearing EEPROM location 106",
                "Clearing EEPROM location 110", "Clearing EEPROM location 254", "Preventing bootloader mode",
                "Writing master frequency", "Writing beacon source", "Writing beacon config", "Writing return address",
                "Writing model number", "Writing model number", "Writing model number", "Writing serial number",
                "Writing radio id", "Writing power level", "Writing advanced options", "Closing com"};
            // The list holds only some of the clearing texts, so it is the order that is compared,
            // not the whole sequence. Going from 106 to 110 and the count of 0 below together show
            // that 108, the firmware version, is left out.
            EXPECT_TRUE(ShownInOrder(w.texts, steps)) << ::testing::PrintToString(w.texts);
            EXPECT_EQ(std::count(w.texts.begin(), w.texts.end(), "Clearing EEPROM location 108"), 0);
        }
        if (row.end == End::CancelInFactorySettings)
        {
            // The return address comes before the radio id, so the cancel leaves 118 with its
            // single clearing write, while the frequency in word 90 was already set to the default
            // 15.
            EXPECT_EQ(std::count(written.begin(), written.end(), 118), 1) << "radio id only cleared, not written";
            EXPECT_EQ(sim->eepromWord(90), 15) << "written before the cancel";
        }
    }
}

TEST(LibusbBridgeTest, NeverClaimsToHaveWrittenTheStrings)
{
    auto bridge = MakeLibusbBridge();
    // This runs against whatever is plugged into the machine, so no fixed count is expected. The
    // test opens no real device, and each call must then report failure with a result other than
    // 0.
    int count = 0;
    const int counted = bridge->DeviceCount(&count);
    IUsbBridge::Handle handle = 0;
    if (counted == 0)
    {
        // Devices are numbered from 0, so the count itself is the first index with no device: with
        // two plugged in, 0 and 1 exist and 2 does not.
        EXPECT_NE(bridge->Open(count, &handle), 0) << "there is no device past the last";
    }
    EXPECT_NE(bridge->SetProductString(handle, "x"), 0);
    EXPECT_NE(bridge->SetSerialNumber(handle, "1"), 0);
    std::string text;
    // No Open ever gave out this handle, so both reading through it and closing it must fail.
    EXPECT_NE(bridge->GetProductString(12345, &text), 0);
    EXPECT_NE(bridge->Close(12345), 0);
}
} // namespace halvane::test

// The factory set-up of the analog base station against the simulator: the EEPROM map it leaves, and that a
// cancelled run or an identity word the base station never takes is not reported as a success.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include <cmath>

#include "AnalogFixture.h"
#include "PauseRecorder.h"
#include "ScriptedProgress.h"
#include "FakeUsbBridge.h"
#include "ScriptedPrompt.h"
#include "bridge/AnalogInitializer.h"
#include "bridge/AnalogInitializerDialog.h"
#include "config/AnalogConfiguration.h"

using namespace halvane::test;
using halvane::sim::Match;
namespace analog = halvane::analog;

namespace
{
// Each test gets a simulated base station with leftovers in its EEPROM and a CBasestation on its
// port.
class AnalogInitializer : public AnalogFixture
{
  protected:
    void SetUp() override
    {
        AnalogFixture::SetUp();
        // The words are set before startSim because the simulator is started from this
        // description. None of the three is 0xFFFF, so a word the set-up failed to clear shows up
        // in the map check.
        auto d = analogDescription();
        d.words[100] = 5; // what an earlier life left
        d.words[126] = 0;
        d.words[142] = 0x1234;
        startSim(d);
        base = makeAnalogBase();
    }
    // The base station object goes first, while the simulator and registry it was made from are
    // still there.
    void TearDown() override
    {
        base.reset();
        AnalogFixture::TearDown();
    }
    // The script has to be in place before CreateProgress, so that the window made here follows
    // it. An empty script lets the set-up run to its end.
    analog::InitializeOutcome run(ProgressScript script = {})
    {
        ScopedScriptedProgress progress(script);
        auto window = halvane::CreateProgress({});
        return analog::InitializeBaseStation(base.get(), identity, *window);
    }

    PauseRecorder pauses;
    // These values are expected in words 90, 50, 112, 114, 118 and 120, in that order.
    analog::AnalogIdentity identity{18, 4660, 2203, 321, 31, 31};
    std::unique_ptr<CBasestation> base;
};
} // namespace

TEST_F(AnalogInitializer, LeavesTheFactoryMap)
{
    EXPECT_EQ(run(), analog::InitializeOutcome::Initialized);
    EXPECT_EQ(analog::InitializeStatusText(analog::InitializeOutcome::Initialized),
              "Status: Base Station Initialized Successfully");
    // Word 254 is the one entry here that does not come from the identity: the set-up writes the 1
    // itself.
    const std::map<int, std::uint16_t> identityWords = {{254, 1},   {90, 18},  {50, 4660}, {112, 2203},
                                                        {114, 321}, {118, 31}, {120, 31}};
    // Words are two bytes wide, so even addresses 0 to 254 cover 128 words. Any word not in the
    // map must read as erased, 0xFFFF, which includes the seeded 100, 126 and 142.
    for (int address = 0; address <= 254; address += 2)
    {
        auto it = identityWords.find(address);
        EXPECT_EQ(sim->eepromWord(static_cast<std::uint16_t>(address)), it == identityWords.end() ? 0xFFFF : it->second)
            << "word " << address;
    }
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the port is closed";

    // What the configuration then shows of a fresh base station.
    ScopedScriptedProgress progress;
    analog::AnalogConfiguration config(base.get());
    ASSERT_TRUE(config.Load(nullptr));
    // 65535 is the erased word 0xFFFF, passed on unchanged.
    for (std::uint16_t button : config.Values().buttons)
        EXPECT_EQ(button, 65535);
    // NaN compares unequal even to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(config.Values().tempMax));
    EXPECT_TRUE(std::isnan(config.Values().tempMin));
    EXPECT_TRUE(config.Values().outputEnabled);
    // Model and serial number joined by a dash, the serial padded to four digits: 321 becomes
    // 0321.
    EXPECT_EQ(config.Info().serial, "2203-0321");
}

TEST_F(AnalogInitializer, ACancelIsNoSuccess)
{
    // modelAfter shows how far the run got. A cancel at location 40 comes before word 112 is
    // cleared, so 2203 stays; a cancel at the model number comes after the clearing but before the
    // write, so the word is 0xFFFF.
    struct Case
    {
        const char* what;
        ProgressScript script;
        std::uint16_t modelAfter;
    } cases[] = {
        {"while clearing", {.cancelWhenText = "Clearing EEPROM location 40"}, 2203},
        {"in the identity", {.cancelWhenText = "Writing model number"}, 0xFFFF},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Put back for each case, since an earlier run may have cleared it.
        sim->setEepromWord(112, 2203);
        const auto outcome = run(c.script);
        EXPECT_EQ(outcome, analog::InitializeOutcome::Cancelled);
        EXPECT_NE(analog::InitializeStatusText(outcome), "Status: Base Station Initialized Successfully");
        EXPECT_EQ(sim->eepromWord(112), c.modelAfter);
        EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the port is closed";
    }
}

TEST_F(AnalogInitializer, AnIdentityWordNeverTakenRetriesUntilCancelled)
{
    // A start value other than 2203, so that the model number could only get there by a write that
    // was taken.
    sim->setEepromWord(112, 0);
    // WriteBaseIdentity is called directly here and needs an open port. It closes the port itself
    // when it gives up, as the last check shows.
    ASSERT_EQ(base->OpenPort(), 0);
    // The base station refuses every write of the model number.
    sim->faults().refuseNext(Match::write(112), halvane::sim::Faults::kAlways);
    // The refusal never lifts, so the cancel after 200 pumps is what ends the retries.
    ScopedScriptedProgress progress({.cancelAfterPumps = 200});
    auto window = halvane::CreateProgress({});
    EXPECT_EQ(analog::WriteBaseIdentity(base.get(), identity, *window), -1);
    EXPECT_EQ(sim->eepromWord(90), 18) << "the words before it were written";
    EXPECT_NE(sim->eepromWord(112), 2203);
    // 1234 is the serial number from the simulator's description. Had the write gone on past the
    // model number, this would be 321.
    EXPECT_EQ(sim->eepromWord(114), 1234) << "nothing after it";
    EXPECT_GT(sim->counters().refusals, 100u) << "it kept trying until the cancel";
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the port is closed";
}

// The dialog as it opens: its lists and what they preselect, a USB serial number of 1 to 9998, and Esc that makes a
// new one instead of closing. The chosen entries reach the EEPROM as their stored codes.
TEST_F(AnalogInitializer, TheDialogsListsAndEsc)
{
    // Declared before the dialog, so the bridge outlives it. The pointer set here is global and is
    // taken back at the end of the test.
    FakeBridge bridge;
    halvane::station::SetUsbBridge(&bridge);
    analog::Cinit_cp2101Dlg dialog(base.get());
    dialog.Initialize();
    EXPECT_EQ(dialog.m_devicesPane->text(), "Devices: 1");
    // Channels 11 to 24, 5 MHz apart: entry i is channel 11 + i at 2405 + 5i MHz. Channel 15 is
    // therefore entry 4, at 2425 MHz.
    ASSERT_EQ(dialog.m_frequency->count(), 14);
    EXPECT_EQ(dialog.m_frequency->itemText(0), "11 (2.405 Ghz)");
    EXPECT_EQ(dialog.m_frequency->itemText(13), "24 (2.470 Ghz)");
    EXPECT_EQ(dialog.m_frequency->currentText(), "15 (2.425 Ghz)");
    ASSERT_EQ(dialog.m_radio->count(), 2);
    EXPECT_EQ(dialog.m_radio->itemText(0), "Invalid");
    EXPECT_EQ(dialog.m_radio->itemText(1), "CC2420 2.4 GHz Band");
    EXPECT_EQ(dialog.m_radio->currentIndex(), 0);
    EXPECT_EQ(dialog.m_model->count(), 11) << "indices 1 to 12 without 4";
    EXPECT_EQ(dialog.m_model->currentIndex(), 0);
    EXPECT_EQ(dialog.m_microcontroller->count(), 6);
    EXPECT_EQ(dialog.m_microcontroller->currentText(), "18F46K20, 40 MHz");
    EXPECT_EQ(dialog.m_serial->minimum(), 1);
    EXPECT_EQ(dialog.m_serial->maximum(), 9999);
    // Text that is not a number leaves ok false and fails as well, so an empty field does not
    // pass.
    const auto serialOk = [](const QString& text)
    {
        bool ok = false;
        const int n = text.toInt(&ok);
        return ok && n >= 1 && n <= 9998;
    };
    EXPECT_TRUE(serialOk(dialog.m_usbSerial->text())) << dialog.m_usbSerial->text().toStdString();

    // Esc: a new number, the dialog still open. (Twenty tries: two equal draws in a row are possible once.)
    dialog.show();
    // The loop stops at the first new number, but every number drawn on the way must be in range
    // too.
    bool changed = false;
    for (int i = 0; i < 20 && !changed; ++i)
    {
        const QString before = dialog.m_usbSerial->text();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        changed = dialog.m_usbSerial->text() != before;
        EXPECT_TRUE(serialOk(dialog.m_usbSerial->text()));
    }
    EXPECT_TRUE(changed);
    EXPECT_TRUE(dialog.isVisible()) << "Esc does not close the dialog";

    // A radio id chosen: channel 15 and the first model and microcontroller again.
    dialog.m_frequency->setCurrentIndex(3);
    // Both lists are moved off their defaults first, frequency to channel 14 and microcontroller
    // to entry 2, or the reset by the radio choice could not be seen.
    dialog.m_microcontroller->setCurrentIndex(2);
    // QComboBox emits activated for a user's choice but not for setCurrentIndex, hence the key
    // press.
    QTest::keyClick(dialog.m_radio, Qt::Key_Down); // as the user chooses it
    ASSERT_EQ(dialog.m_radio->currentIndex(), 1);
    EXPECT_EQ(dialog.m_frequency->currentText(), "15 (2.425 Ghz)");
    EXPECT_EQ(dialog.m_microcontroller->currentIndex(), 0);
    EXPECT_EQ(dialog.m_model->currentIndex(), 0);
    // Chosen after the radio, because choosing a radio puts this list back to entry 0. It is found
    // by text, so the test does not depend on its position.
    dialog.m_microcontroller->setCurrentIndex(dialog.m_microcontroller->findText("18F452, 20 MHz"));
    const analog::AnalogIdentity chosen = dialog.Identity();
    // The code stored for the CC2420 entry, not its list index of 1.
    EXPECT_EQ(chosen.radioCode, 31);
    EXPECT_EQ(chosen.microcontrollerCode, 31);
    dialog.hide();
    halvane::station::SetUsbBridge(nullptr);
}

// The bridge's strings are written only when it is the one CP2101 attached.
TEST_F(AnalogInitializer, TwoBridgesAttachedGetTheErrorBoxAndNothingIsWritten)
{
    FakeBridge bridge;
    bridge.devices = 2;
    halvane::station::SetUsbBridge(&bridge);
    ScriptedPrompt prompts;
    // Queued before the call that raises the box, so the answer is ready when it is asked for.
    prompts.expect("Please unplug all other CP2101 devices before initalization", halvane::PromptAnswer::Ok);
    analog::Cinit_cp2101Dlg dialog(base.get());
    dialog.Initialize();
    // Copied after Initialize, so the comparison below covers InitializeUsbBridge alone.
    const std::string productBefore = bridge.product, serialBefore = bridge.serial;
    EXPECT_EQ(dialog.InitializeUsbBridge(), -1);
    // Nothing pending means the expected box did appear; one question asked means no other box
    // followed. The size is asserted because the next line indexes the first entry.
    EXPECT_EQ(prompts.pending(), 0u);
    ASSERT_EQ(prompts.asked().size(), 1u);
    EXPECT_EQ(prompts.asked()[0].title, "Error");
    EXPECT_EQ(bridge.product, productBefore);
    EXPECT_EQ(bridge.serial, serialBefore);
    EXPECT_EQ(bridge.opened, 0);

    // The same dialog now succeeds, so the number of devices is asked for again on each call and
    // not kept from Initialize.
    bridge.devices = 1;
    // Read before the call, so the bridge must receive the number the dialog was showing at that
    // moment.
    const std::string usbSerial = dialog.m_usbSerial->text().toStdString();
    EXPECT_EQ(dialog.InitializeUsbBridge(), 0);
    EXPECT_EQ(bridge.serial, usbSerial);
    EXPECT_EQ(bridge.product, dialog.m_product->text().toStdString());
    EXPECT_EQ(dialog.m_statusPane->text(), "Status: CP2101 Initialization Successful");
    EXPECT_EQ(bridge.opened, 0) << "closed again";
    halvane::station::SetUsbBridge(nullptr);
}

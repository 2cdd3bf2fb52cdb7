// The analog dispatcher's answers that need no line, and the menus it builds for each state.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

#include "AnalogDispatch.h"
#include "AnalogFixture.h"
#include "MenuText.h"
#include "NodeAnnouncement.h"
#include "StationCommandIds.h"
#include "StationDispatch.h"
#include "config/CConfigContainer.h"
#include "model/CMonitorRule.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "SimNode.h"
#include "model/STreeCallbacks.h"
#include "settings/RegistryAccess.h"
#include "ui/KeyState.h"

using namespace halvane::test;
using namespace std::chrono_literals;
namespace analog = halvane::analog;

namespace
{
// Builds the flattened text of the Frequency submenu for channels 11 to 24, with a star after the
// checked one. A checked channel outside that range, such as 26, leaves every entry without a
// star.
std::string channelsTo24(int checked)
{
    std::string out;
    for (int c = 11; c <= 24; ++c)
    {
        // The channels lie 5 MHz apart from 2405 at channel 11: channel 15 gives 2405 + 5 * 4 =
        // 2425, shown as "2.425 Ghz", and channel 24 gives 2470.
        const int megahertz = 2405 + 5 * (c - 11);
        // Taking the remainder by 1000 drops the leading 2. What is left runs from 405 to 470,
        // three digits in each case, so no zero padding is needed. The command id follows the
        // channel: 25400 for channel 11, 25413 for channel 24.
        out += (c > 11 ? "|" : "") + std::to_string(c) + " (2." + std::to_string(megahertz % 1000) + " Ghz)#" +
               std::to_string(25389 + c) + (c == checked ? "*" : "");
    }
    return "Frequency{" + out + "}";
}

// The part of the menu that the rows for an available base station share. It ends in a separator
// and a "|", so a caller must append the entries that follow: the removal entry, or the debug
// popup and then the removal entry.
std::string availableMenu(int channel)
{
    return "Monitor Mode#23012|Reverify Base Station#33020|-|Add Nodes{Add Single Node#23011|Node "
           "Discovery#23014|Scan Network#33021|Scan Frequencies#23009}|Configure{Configure Base Station#23004|" +
           channelsTo24(channel) +
           "}|-|Network Broadcast{Sample{Low Duty Cycle Start#32436|Armed Datalogging#32401|Trigger Datalogging "
           "Session#32405|Erase#32406}|Communicate{Ping#23400|Stop Node#32454|Wake Node#32404|Sleep#32403|Cycle "
           "Power#32410}|Configure{Read/Write EEPROM#32407}}|-|";
}

class AnalogMenus : public AnalogFixture
{
  protected:
    void TearDown() override
    {
        // The key state is one shared instance. A key left down here would change the menus that
        // later tests build.
        halvane::KeyState::instance().clear();
        AnalogFixture::TearDown();
    }
    // Builds the menu for the given state and returns its flattened text. The QMenu lives on this
    // function's stack, so only the text may leave it. The state is passed apart from the base
    // station, and the caller has to keep the two equal.
    std::string menuFor(CBasestation& base, int state)
    {
        QMenu menu;
        hostMenu(menu);
        EXPECT_EQ(analog::BuildContextMenu(&base, &menu, state), 0);
        return flatten(&menu);
    }
};
} // namespace

TEST_F(AnalogMenus, EachStateGetsItsMenu)
{
    // With the access code these commands sit together in a popup. The F1 and Ctrl+F2 rows show
    // the same commands without it, split in two: the firmware upgrade alone for F1, the other
    // three for Ctrl+F2.
    const std::string debugPopup = "Debug Commands{Initialize#23003|Configure End Of Stream#23017|Debug "
                                   "Commands#23001|Upgrade Firmware#23010}|-|";
    // One row sets up the base station, the keys held, the low-duty-cycle preference and the debug
    // value, and gives the whole flattened menu. Comparing the whole text also catches an entry
    // that is added, moved or renumbered.
    struct Case
    {
        const char* name;
        int state;
        int channel;
        std::vector<int> keys;
        bool ldcBroadcast;
        bool debug;
        std::string expected;
    } cases[] = {
        {"available", 1, 15, {}, true, false, availableMenu(15) + "Remove Base Station#32801"},
        {"channel 26 is not offered", 1, 26, {}, true, false, availableMenu(26) + "Remove Base Station#32801"},
        {"debug access code", 1, 15, {}, true, true, availableMenu(15) + debugPopup + "Remove Base Station#32801"},
        {"F1 without the code", 1, 15, {Qt::Key_F1}, true, false, "Upgrade Firmware#23010"},
        {"Ctrl+F2",
         1,
         15,
         {Qt::Key_F2, Qt::Key_Control},
         true,
         false,
         "Initialize#23003|Configure End Of Stream#23017|Debug Commands#23001"},
        {"monitor mode",
         2,
         15,
         {},
         true,
         false,
         "Base Station in Monitor Mode#1|-|Broadcast Low Duty Cycle Start#32436|Exit Monitoring - Stop "
         "Nodes#23016|Exit Monitoring - Nodes continue sampling#23015"},
        {"monitor mode, no broadcast start",
         2,
         15,
         {},
         false,
         false,
         "Base Station in Monitor Mode#1|-|Exit Monitoring - Stop Nodes#23016|Exit Monitoring - Nodes continue "
         "sampling#23015"},
        {"sampling network", 3, 15, {}, true, false, ""},
        {"unverified", 0, 15, {}, true, false, "Host Item#40000|-|Remove Base Station#32801"},
        {"unverified with F1", 0, 15, {Qt::Key_F1}, true, false, "Upgrade Firmware#23010"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new base station for each row, so that nothing a menu build may have changed reaches
        // the next row.
        CBasestation base(7, c.state, kNoTreeItem);
        base.m_radioChannel = static_cast<std::uint16_t>(c.channel);
        base.m_modelNumber = 2203;
        // The two monitor mode rows differ in this preference alone: with it the menu offers
        // "Broadcast Low Duty Cycle Start", without it that entry is gone and the rest stays.
        prefs.m_enableRF = c.ldcBroadcast;
        // Written in each round, also for the rows without the code, so that the value from the
        // debug row does not carry over into the rows after it.
        WriteRegistryString(HKEY_CURRENT_USER, halvane::station::kRegistryKey, "Debug",
                            c.debug ? "{5A1F7E20-9B6C-4F81-A3D5-617C0E9F4B2A}" : "");
        // The keys of the row before are released first. Otherwise F1 from one row would still be
        // held in the Ctrl+F2 row.
        halvane::KeyState::instance().clear();
        for (int key : c.keys)
            halvane::KeyState::instance().setKeyDown(key, true);
        EXPECT_EQ(menuFor(base, c.state), c.expected);
    }
}

// The number in the request picks the menu: 1 gives the broadcast submenu and the removal entry, 2
// the removal entry alone.
TEST_F(AnalogMenus, GroupMenusByKind)
{
    CBasestation base(7, 1, kNoTreeItem);
    for (bool ldc : {true, false})
    {
        prefs.m_enableRF = ldc;
        // A request with a null menu asks for a new one, which the call stores back into the
        // request.
        SGroupMenuRequest first{nullptr, 1};
        analog::BuildGroupMenu(&base, &first);
        ASSERT_NE(first.menu, nullptr);
        // Of the entries in this menu, the low-duty-cycle start is the one that follows the
        // preference, so the two rounds differ in nothing else.
        EXPECT_EQ(flatten(first.menu), std::string("Network Broadcast{Trigger Datalogging Session#32405") +
                                           (ldc ? "|Low Duty Cycle Start#32436" : "") + "}|-|Remove#32445");
        // The menu made for a request is the caller's to delete.
        delete first.menu;
    }
    SGroupMenuRequest second{nullptr, 2};
    analog::BuildGroupMenu(&base, &second);
    EXPECT_EQ(flatten(second.menu), "Remove#32445");
    delete second.menu;
    QMenu given;
    // The kind is 1, which filled a menu in the rounds above. That the actions stay empty is
    // therefore due to the menu handed in, not to a kind that has no entries.
    SGroupMenuRequest existing{&given, 1};
    analog::BuildGroupMenu(&base, &existing);
    EXPECT_TRUE(given.actions().isEmpty()) << "a menu handed in is left alone";
}

// No simulator is started here. The commands are answered from the base station's fields and from
// the object passed by pointer as the last argument, whose type depends on the command.
TEST_F(AnalogFixture, DispatcherAnswersWithoutTheLine)
{
    CBasestation base(7, 1, kNoTreeItem);
    std::uint16_t model = 2203;
    // For this command 0 means that the model is supported and -1 that it is not.
    EXPECT_EQ(analog::RunCommand(&base, ID_BASE_IS_SUPPORTED_MODEL, 0, 0, 0, &model), 0);
    // The two numbers just below the supported one, and both ends of the 16-bit range.
    for (std::uint16_t other : {2201, 2202, 0, 0xFFFF})
    {
        model = other;
        EXPECT_EQ(analog::RunCommand(&base, ID_BASE_IS_SUPPORTED_MODEL, 0, 0, 0, &model), -1) << other;
    }
    // A non-zero flag does nothing, whatever the command.
    model = 2203;
    EXPECT_EQ(analog::RunCommand(&base, ID_BASE_IS_SUPPORTED_MODEL, 1, 0, 0, &model), 0);
    STreeCallbacks tree{};
    // The flagged call answers 0 just as a real attach does, so the answer cannot tell them apart.
    // The pointer that is still null shows that nothing was attached.
    EXPECT_EQ(analog::RunCommand(&base, ID_ATTACH_OWNER, 1, 0, 0, &tree), 0);
    EXPECT_EQ(base.m_treeCallbacks, nullptr);
    EXPECT_EQ(analog::RunCommand(&base, ID_ATTACH_OWNER, 0, 0, 0, &tree), 0);
    // The base station keeps the address of the caller's record and not a copy, so the record has
    // to outlive its use.
    EXPECT_EQ(base.m_treeCallbacks, &tree);
    // The long announcement is not this base station's: nothing is made of it.
    SNodeDiscoveryInfo info{};
    info.nodeAddress = 9;
    EXPECT_EQ(analog::RunCommand(&base, ID_BASE_NODE_DISCOVERED, 0, 0, 0, &info), 0);
    EXPECT_EQ(base.FindNode(9), nullptr);
    // The status lines.
    std::string text;
    base.m_radioChannel = 15;
    EXPECT_EQ(analog::RunCommand(&base, ID_GET_STATUS_TEXT, 0, 0, 0, &text), 0);
    // Channel 15 is 2405 + 5 * 4 = 2425 MHz, the same sum the menu texts use. The text begins with
    // a line break.
    EXPECT_EQ(text, "\nStatus: Available\nFrequency: 15 (2.425 Ghz)");
    // Broadcasts need the default node plug-in; without it they do nothing.
    EXPECT_EQ(analog::RunCommand(&base, ID_PING, 0, 0, 0, nullptr), 0);
}

TEST_F(AnalogFixture, ExitingMonitoringMakesTheBaseStationAvailable)
{
    CBasestation base(7, BASESTATION_STATE_MONITORING, kNoTreeItem);
    // State and flag are set by hand, so the test sees the command reset both without a monitoring
    // run before it.
    base.m_monitoringStarted = true;
    EXPECT_EQ(analog::RunCommand(&base, ID_BASE_EXIT_MONITOR_CONTINUE, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(base.m_state, BASESTATION_STATE_AVAILABLE);
    EXPECT_FALSE(base.m_monitoringStarted);
}

// The dialog is modal and runs inside RunCommand, so a timer plays the user. It tries both ways of
// dismissing the dialog, checks that each one ran the test instead, and then presses OK so that
// RunCommand can return.
TEST_F(AnalogFixture, EscapeAndTheCloseBoxOfTheDebugDialogRunTheTransmitterTestAndOnlyOkCloses)
{
    startSim(analogDescription());
    auto base = makeAnalogBase();
    // The log is shared by the whole process. It is emptied here, and again between Esc and the
    // close box, so that a test line found belongs to the action just taken.
    LogCollector::instance().clear();
    const std::string testLine = "------- Basestation Transmitter Test -------";
    bool acted = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout,
                     [&]
                     {
                         auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                         // The timer keeps ticking. The flag is set before the events are sent, so
                         // a tick that arrives while they are being handled does not act a second
                         // time.
                         if (!dialog || acted)
                             return;
                         acted = true;
                         // The buttons are found by object name: "2" is the transmitter test and
                         // "1" is OK.
                         auto* test = dialog->findChild<QPushButton*>("2");
                         EXPECT_TRUE(test && test->text() == "Test Trasmitter")
                             << "the transmitter test is the dialog's cancel button";
                         // sendEvent returns after the dialog has handled the key, so the checks
                         // that follow see the result of the test and need no waiting.
                         QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                         QCoreApplication::sendEvent(dialog, &escape);
                         EXPECT_TRUE(dialog->isVisible()) << "Esc closed the dialog";
                         EXPECT_TRUE(LogCollector::instance().contains(testLine));
                         EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the test closes the port it opened";
                         LogCollector::instance().clear();
                         dialog->close();
                         EXPECT_TRUE(dialog->isVisible()) << "the close box closed the dialog";
                         EXPECT_TRUE(LogCollector::instance().contains(testLine));
                         auto* ok = dialog->findChild<QPushButton*>("1");
                         // An expectation and not an assertion: an assertion would leave the
                         // handler with the dialog still open, and with the flag set no later tick
                         // would close it. For the same reason a missing OK button falls back to
                         // accept().
                         EXPECT_NE(ok, nullptr);
                         if (ok)
                             ok->click();
                         else
                             dialog->accept();
                     });
    user.start(10);
    EXPECT_EQ(analog::RunCommand(base.get(), ID_BASE_DEBUG_COMMANDS, 0, 0, 0, nullptr), 0);
    user.stop();
    // Without this the test would also pass if no dialog had come up, since the other checks sit
    // in the handler.
    EXPECT_TRUE(acted);
}

namespace
{
// Starts a simulated base station on channel 18 and the object that talks to it, for commands that
// use the line.
class AnalogLineCommands : public AnalogFixture
{
  protected:
    void SetUp() override
    {
        AnalogFixture::SetUp();
        startSim(analogDescription(18));
        base = makeAnalogBase();
    }
    void TearDown() override
    {
        // Released before the fixture beneath is torn down, the reverse of the order in SetUp.
        base.reset();
        AnalogFixture::TearDown();
    }
    // Commands the base station was given for every node (address 0xFFFF): framed, or in the short form of a
    // command byte and the address.
    int broadcastFrames() const
    {
        int frames = 0;
        // A framed write starts with 0xAA and has the address in bytes 3 and 4, so five bytes are
        // needed; the short form has it in bytes 1 and 2 and needs three. The size is tested
        // first, so a shorter write is not read past its end.
        for (const auto& bytes : WritesToBase(*sim))
            if ((bytes.size() >= 5 && bytes[0] == 0xAA && bytes[3] == 0xFF && bytes[4] == 0xFF) ||
                (bytes.size() >= 3 && bytes[0] != 0xAA && bytes[1] == 0xFF && bytes[2] == 0xFF))
                ++frames;
        return frames;
    }
    std::unique_ptr<CBasestation> base;
};

// The tree's remove callback is a plain function pointer and carries no object, so the record is
// kept in static members. They outlive a test, which has to reset them.
struct RemovedItems
{
    static inline std::vector<TreeItemId> removed;
    static inline bool throws = false;
    static void Remove(TreeItemId item)
    {
        // Noted before the throw, so the throwing round can check the call as well.
        removed.push_back(item);
        if (throws)
            throw std::runtime_error("the tree is gone");
    }
};
} // namespace

// Ids the analog dispatcher does not handle answer 0 and send nothing.
TEST_F(AnalogLineCommands, CommandsItDoesNotHandleSendNothing)
{
    // Making the base station may already have sent something, so the count is compared with this
    // mark and not with zero.
    const std::size_t sent = sim->receivedBytes().size();
    for (int id : {23020, 23021, 23023, 23025, 23110, 23111, 23999, 31000, 0})
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(analog::RunCommand(base.get(), id, 0, 0, 0, nullptr), 0);
    }
    EXPECT_EQ(sim->receivedBytes().size(), sent);
    EXPECT_EQ(base->m_state, BASESTATION_STATE_AVAILABLE);
}

// Reading the base station's information takes its channel and firmware version from its EEPROM; a base station
// that does not answer gives -1 and its port is closed again.
TEST_F(AnalogLineCommands, ReadInfoTakesTheChannelAndFirmwareOrFails)
{
    // Word 108 holds the version with the major number in the high byte and the minor in the low
    // one: 0x020B reads as 2 and 11.
    sim->setEepromWord(108, 0x020B);
    // Set to a channel other than the simulator's 18, so that 18 afterwards must have come from
    // the read.
    base->m_radioChannel = 11;
    ASSERT_EQ(base->OpenPort(), 0) << "the caller opens it";
    EXPECT_EQ(analog::RunCommand(base.get(), ID_BASE_READ_INFO, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(base->m_radioChannel, 18);
    EXPECT_EQ(base->m_firmwareMajor, 2);
    EXPECT_EQ(base->m_firmwareMinor, 11);

    sim->stopAnsweringFor(30s);
    ASSERT_EQ(base->OpenPort(), 0);
    EXPECT_EQ(analog::RunCommand(base.get(), ID_BASE_READ_INFO, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the port is closed";
}

// "Remove" hands the base station's tree item to the tree's remove callback; a callback that throws is let be.
TEST_F(AnalogLineCommands, RemoveCallsTheTreesCallbackAndSurvivesItsException)
{
    EXPECT_EQ(analog::RunCommand(base.get(), ID_REMOVE, 0, 0, 0, nullptr), 0) << "no record: nothing";
    STreeCallbacks tree{};
    tree.RemoveItem = &RemovedItems::Remove;
    ASSERT_EQ(analog::RunCommand(base.get(), ID_ATTACH_OWNER, 0, 0, 0, &tree), 0);
    base->m_treeItem = 42;
    // Both rounds expect the answer 0 and one call with item 42, so the exception must end inside
    // RunCommand.
    for (bool throws : {false, true})
    {
        SCOPED_TRACE(throws ? "throwing" : "returning");
        RemovedItems::removed.clear();
        RemovedItems::throws = throws;
        EXPECT_EQ(analog::RunCommand(base.get(), ID_REMOVE, 0, 0, 0, nullptr), 0);
        EXPECT_EQ(RemovedItems::removed, std::vector<TreeItemId>{42});
    }
    RemovedItems::throws = false;
    // The record is a local of this test, while the base station lives until TearDown. The pointer
    // is taken back before the record goes out of scope.
    base->m_treeCallbacks = nullptr;
}

// The node commands of the "Network Broadcast" menu go to every node (address 0xFFFF) through the node plug-in.
TEST_F(AnalogLineCommands, NodeCommandsAreBroadcastThroughTheNodePlugIn)
{
    loadNodePlugin();
    // Sleep and cycle power: the two that open no window of the node plug-in's.
    for (int id : {32403, 32410})
    {
        SCOPED_TRACE(id);
        // A broadcast without the node plug-in answers 0 too, so the answer proves little. The
        // growing number of broadcast frames does.
        const int before = broadcastFrames();
        EXPECT_EQ(analog::RunCommand(base.get(), id, 0, 0, 0, nullptr), 0);
        EXPECT_TRUE(sim->waitUntil([&] { return broadcastFrames() > before; }, 5s))
            << ::testing::PrintToString(WritesToBase(*sim));
    }
}

// Without a sampled-data view, and a host that cannot make one, the listener (-1), monitor mode and the
// low-duty-cycle broadcast that needs it fail without effect.
TEST_F(AnalogLineCommands, WithoutASampledDataViewMonitoringFailsWithoutEffect)
{
    // The plug-in is loaded so that the low-duty-cycle command cannot stop for want of it. What is
    // lacking here is the view alone.
    loadNodePlugin();
    const std::size_t sent = sim->receivedBytes().size();
    EXPECT_EQ(analog::RunCommand(base.get(), ID_BASE_ATTACH_LISTENER, 0, 0, 0, nullptr), -1);
    for (int id : {int(ID_BASE_ATTACH_LISTENER), int(ID_BASE_MONITOR_MODE), 23019, int(ID_LDC_START)})
    {
        SCOPED_TRACE(id);
        // The answer is not checked for these commands, only their effect: the state stays, no
        // listener is left behind and, after the loop, no byte was sent.
        analog::RunCommand(base.get(), id, 0, 0, 0, nullptr);
        EXPECT_EQ(base->m_state, BASESTATION_STATE_AVAILABLE);
        EXPECT_TRUE(base->m_comm.m_listeners.empty());
    }
    EXPECT_EQ(sim->receivedBytes().size(), sent) << "nothing was sent";
    EXPECT_EQ(broadcastFrames(), 0);
}

// The radio configuration command shows the radio dialog modally, read from this base station.
TEST_F(AnalogLineCommands, RadioConfigurationShowsTheRadioDialogForThisBaseStation)
{
    base->m_eepromProtocol = BASESTATION_EEPROM_PROTOCOL_LEGACY;
    int shown = 0;
    int channel = 0;
    bool modal = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout,
                     [&]
                     {
                         // The search goes through the top-level widgets and does not ask for the
                         // active modal one, so a dialog shown without being modal would be found
                         // too and fail the check for it.
                         for (QWidget* top : QApplication::topLevelWidgets())
                             if (auto* dialog = dynamic_cast<CConfigRadio*>(top); dialog && dialog->isVisible())
                             {
                                 ++shown;
                                 modal = dialog->isModal();
                                 channel = dialog->m_frequency->currentData().toInt();
                                 // Stopped before the dialog is dismissed, so that it is counted
                                 // once. Dismissing it lets RunCommand return.
                                 look.stop();
                                 dialog->reject();
                             }
                     });
    look.start(20);
    EXPECT_EQ(analog::RunCommand(base.get(), ID_RADIO_CONFIGURE, 0, 0, 0, nullptr), 0);
    look.stop();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(modal);
    EXPECT_EQ(channel, 18) << "the base station's own channel";
}

// Stopping the discovery listener removes it and leaves the base station's other listeners, and its port, as they
// were; with none left the port closes.
TEST_F(AnalogLineCommands, StoppingDiscoveryRemovesOnlyItsListener)
{
    // A listener that takes no packet. The test needs nothing of it but its key.
    struct Rule final : CMonitorRule
    {
        using CMonitorRule::CMonitorRule;
        bool OfferPacket(const std::uint8_t*, int) override { return false; }
    };
    ASSERT_TRUE(base->m_comm.OpenWithReader(base->m_comPort, base->m_baudRate));
    base->m_comm.AddListener(new Rule(RULE_KEY_NODE_DISCOVERY));
    base->m_comm.AddListener(new Rule(RULE_KEY_LOW_DUTY_CYCLE));
    EXPECT_EQ(analog::RunCommand(base.get(), ID_BASE_STOP_MONITORING, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(base->m_comm.m_listeners.size(), 1u);
    EXPECT_EQ(base->m_comm.m_listeners.front()->m_nKey, RULE_KEY_LOW_DUTY_CYCLE);
    EXPECT_NE(base->m_comm.m_handle, nullptr);

    base->m_comm.RemoveListener(RULE_KEY_LOW_DUTY_CYCLE);
    base->m_comm.AddListener(new Rule(RULE_KEY_NODE_DISCOVERY));
    // Opened once more, so that the port is known to be open before the command that has to close
    // it.
    ASSERT_TRUE(base->m_comm.OpenWithReader(base->m_comPort, base->m_baudRate));
    EXPECT_EQ(analog::RunCommand(base.get(), ID_BASE_STOP_MONITORING, 0, 0, 0, nullptr), 0);
    EXPECT_TRUE(base->m_comm.m_listeners.empty());
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "no listener left: the port closes";
}

// "Scan Frequencies" moves the analog base station through the channels, names the one its node answered on, and
// puts the base station back on its own channel.
TEST_F(AnalogLineCommands, ScanFrequenciesNamesTheChannelANodeAnsweredOn)
{
    loadNodePlugin();
    base->m_eepromProtocol = BASESTATION_EEPROM_PROTOCOL_LEGACY;
    auto node = halvane::sim::SimNode::addTo(*sim, 0x0021, 3);
    // The base station is on 18 and the node on 20, so the node can answer only while the scan has
    // moved the base station there.
    node->setChannel(20);
    ScopedScriptedProgress progress;
    ScriptedPrompt prompt;
    // Channel 20 is 2405 + 5 * 9 = 2450 MHz. The answer is laid ready beforehand because the
    // message comes up inside RunCommand.
    prompt.expect("Nodes were found on the following frequencies:\n20 (2.450 Ghz)", halvane::PromptAnswer::Ok);
    EXPECT_EQ(analog::RunCommand(base.get(), ID_BASE_SCAN_FREQUENCIES, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(prompt.pending(), 0u);
    ASSERT_FALSE(prompt.asked().empty());
    EXPECT_EQ(prompt.asked().back().title, "Information");
    EXPECT_EQ(base->m_radioChannel, 18) << "back on its own channel";
    // The field above is the program's own record; this is the channel the simulated device is
    // really on. The device may follow a little later, hence the wait.
    EXPECT_TRUE(sim->waitUntil([&] { return sim->channel() == 18; }, 3s));
    ASSERT_FALSE(progress.windows().empty());
    EXPECT_EQ(progress.windows().front()->options.title, "Scanning Frequencies");
}

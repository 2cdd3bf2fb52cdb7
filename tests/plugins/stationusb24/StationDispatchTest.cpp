/*
 * Drives a base station's command table against a scripted transport, so that each command's
 * return value, state change, listeners, log lines and bytes can be checked without a device. The
 * fixture registers the fake transport and the station's own descriptor, binds a base station to
 * both and hands the plug-in its host. Replies are queued before a command runs and are read back
 * in that order. Node broadcasts end in a recording node plug-in, which a test registers when it
 * needs one. The broadcast list and the log lines outlive a single test, so setup empties them.
 */
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>

#include "BaseCommands.h"
#include "CNS24LowDutyCycleRule.h"
#include "FakeTransport.h"
#include "NodeDiscovery.h"
#include "RecordingTreeCallbacks.h"
#include "RecordingView.h"
#include "StationCommandIds.h"
#include "StationDispatch.h"
#include "StationHost.h"
#include "StationTable.h"
#include "model/CBasestation.h"
#include "maintenance/CStopLDCNodes.h"
#include "model/CNode.h"
#include "plugin/PluginLoader.h"
#include "prefs/CPreferences.h"
#include "tables/BasestationModelTables.h"

namespace
{
// What a broadcast looked like while it ran. The values are copied, since the broadcast node is
// temporary and a kept pointer could not be read after the command.
struct Broadcast
{
    int command;
    std::uint16_t address;
    std::uint16_t channel;
    bool infoCached;
};
// Lives outside the fixture because the node table takes a plain function, which has no way to
// reach a test object.
std::vector<Broadcast> g_broadcasts;

int recordBroadcast(QWidget*, CNode* node, int command, int, int, int, void*)
{
    g_broadcasts.push_back({command, node->m_address, node->m_radioChannel, node->m_infoCached});
    return 0;
}

// The table is zeroed first, so RunCommand is its one filled entry.
const SNodePluginOps kNodeOps = []
{
    SNodePluginOps ops{};
    ops.RunCommand = &recordBroadcast;
    return ops;
}();
PXChPlugin kNodeDescriptor = {"Pellum 2.4 Ghz", "Node", 1, 0, "", "", "", "", &kNodeOps};

// Builds a five-byte reply: the command, the value high byte first, then the 16-bit sum of the
// value's two bytes, also high byte first. The command byte is not part of the sum. For example,
// echo(0x73, 0x0305) gives 73 03 05 00 08, because 3 + 5 = 8.
std::vector<std::uint8_t> echo(std::uint8_t command, std::uint16_t value)
{
    const std::uint16_t sum = std::uint16_t((value >> 8) + (value & 0xFF));
    return {command, std::uint8_t(value >> 8), std::uint8_t(value), std::uint8_t(sum >> 8), std::uint8_t(sum)};
}

class StationDispatch : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The descriptor points at the fixture's own operations instead of a copy, so a test can
        // still change an entry after the base station is bound, as the failing-close test does
        // with ClosePort.
        transportDescriptor = {"Serial", "Communications", 1, 0, "", "", "", "", &transport.ops};
        AddPluginInterface(&registry, "Communications", 0)->plugins["Serial"] = &transportDescriptor;
        AddPluginInterface(&registry, "Basestation", 0)->plugins["MasterSlave 2.4 Ghz"] =
            halvane::station::StationDescriptor();
        host.prefs = &prefs;
        host.registry = &registry;
        host.formViews = &views;
        host.log = &log;
        halvane::station::SetHost(&host);
        // Binding looks the plug-ins up by interface and name, so both must be in the registry by
        // now.
        ASSERT_TRUE(base.BindPlugin("Basestation", "MasterSlave 2.4 Ghz", &registry));
        ASSERT_TRUE(base.BindTransportPlugin("Communications", "Serial", &registry));
        base.m_eepromProtocol = BASESTATION_EEPROM_PROTOCOL_CHECKSUMMED;
        // The tests lean on this starting channel: broadcasts must carry it, the status text must
        // show it, and a failed frequency change must leave it at 15.
        base.m_radioChannel = 15;
        g_broadcasts.clear();
        lines().clear();
    }
    // Runs after a failed assertion too, so it removes the listeners whether or not the test left
    // monitor mode. The dialog hook is cleared because it may capture a local of the test, and the
    // host because it is a member of the fixture about to go.
    void TearDown() override
    {
        base.m_comm.RemoveListener(RULE_KEY_LOW_DUTY_CYCLE);
        base.m_comm.RemoveListener(RULE_KEY_NODE_DISCOVERY);
        halvane::station::SetStopNodesDialog({});
        halvane::station::SetHost(nullptr);
    }
    // Kept out of the setup, because some tests need the registry without a default node plug-in
    // to see a broadcast refused.
    void withDefaultNodePlugin()
    {
        AddPluginInterface(&registry, "Node", 0)->plugins["Pellum 2.4 Ghz"] = &kNodeDescriptor;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    static void log(int, int, std::string text) { lines().push_back(text); }
    static bool logged(const std::string& part)
    {
        for (const auto& l : lines())
            if (l.find(part) != std::string::npos)
                return true;
        return false;
    }
    bool hasListener(int key) const
    {
        for (CMonitorRule* rule : base.m_comm.m_listeners)
            if (rule->m_nKey == key)
                return true;
        return false;
    }

    // Members are destroyed in reverse order. The base station is declared last, so it goes first,
    // while the transport, registry and view it works with still exist.
    halvane::test::FakeTransport transport;
    PXChPlugin transportDescriptor{};
    PluginRegistry registry;
    CPreferences prefs;
    CPXFormViewList views;
    SPluginHost host{};
    halvane::test::RecordingView view;
    CBasestation base{6, BASESTATION_STATE_AVAILABLE, kNoTreeItem};
};

TEST_F(StationDispatch, NonZeroFlagDoesNothing)
{
    views.Add(&view);
    // 25400 stands for the channel commands, whose number is 25389 plus the channel: here 25400 -
    // 25389 = channel 11.
    for (int command :
         {int(ID_BASE_MONITOR_MODE), int(ID_BASE_READ_INFO), 25400, int(ID_LDC_START), int(ID_ATTACH_OWNER)})
    {
        EXPECT_EQ(base.RunCommand(command, 1, 0, 0, nullptr), 0);
        EXPECT_EQ(base.m_state, BASESTATION_STATE_AVAILABLE);
        EXPECT_TRUE(base.m_comm.m_listeners.empty());
        EXPECT_EQ(transport.writes, 0);
    }
    // The flag is 0 here, so an answer of 0 does not prove that a command did anything. That is
    // why the other tests look at state, listeners and broadcasts as well.
    EXPECT_EQ(base.RunCommand(12345, 0, 0, 0, nullptr), 0) << "unknown ids answer 0";
}

TEST_F(StationDispatch, MonitorModeNeedsTheSampledDataView)
{
    EXPECT_EQ(EnterMonitorMode(&base), -1);
    EXPECT_EQ(base.m_state, BASESTATION_STATE_AVAILABLE);
    EXPECT_TRUE(base.m_comm.m_listeners.empty());
    // With a node plug-in registered, an empty broadcast list can only come from the missing view.
    withDefaultNodePlugin();
    // The command still answers 0 although monitor mode was refused, so the refusal shows in the
    // broadcast list alone.
    EXPECT_EQ(base.RunCommand(ID_LDC_START, 0, 0, 0, nullptr), 0);
    EXPECT_TRUE(g_broadcasts.empty()) << "no broadcast without monitor mode";
}

TEST_F(StationDispatch, MonitorModeKeepsOneListenerAndTheSavedState)
{
    views.Add(&view);
    withDefaultNodePlugin();
    EXPECT_EQ(base.RunCommand(ID_LDC_START, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(base.m_state, BASESTATION_STATE_MONITORING);
    EXPECT_EQ(base.m_savedState, BASESTATION_STATE_AVAILABLE);
    EXPECT_TRUE(hasListener(RULE_KEY_LOW_DUTY_CYCLE));
    ASSERT_EQ(g_broadcasts.size(), 1u);
    EXPECT_EQ(g_broadcasts[0].command, ID_LDC_START);

    // Starting again must not save MONITORING as the state to return to, or leaving would never
    // get back to AVAILABLE. The view is told a second time, hence two attach events, but the
    // listener is not doubled.
    EXPECT_EQ(base.RunCommand(ID_LDC_START, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(base.m_savedState, BASESTATION_STATE_AVAILABLE) << "already monitoring: the saved state stays";
    EXPECT_EQ(base.m_comm.m_listeners.size(), 1u);
    EXPECT_EQ(view.attached().size(), 2u);

    // A second listener with another key shows that stopping removes by key and leaves the
    // stream's listener running.
    base.AttachListener(new CBS24NodeDiscoveryRule(&base));
    EXPECT_EQ(base.RunCommand(ID_BASE_STOP_MONITORING, 0, 0, 0, nullptr), 0);
    EXPECT_FALSE(hasListener(RULE_KEY_NODE_DISCOVERY));
    EXPECT_TRUE(hasListener(RULE_KEY_LOW_DUTY_CYCLE)) << "only the discovery listener goes";

    // Set by hand, so that the exit has a flag to clear.
    base.m_monitoringStarted = true;
    lines().clear();
    EXPECT_EQ(base.RunCommand(ID_BASE_EXIT_MONITOR_CONTINUE, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(base.m_state, BASESTATION_STATE_AVAILABLE);
    EXPECT_FALSE(base.m_monitoringStarted);
    EXPECT_TRUE(base.m_comm.m_listeners.empty());
    // Compares the whole log, so one further line would fail the test as well.
    EXPECT_EQ(lines(), std::vector<std::string>{"Base Station Com 6 left monitor mode"});
    // Not monitoring: there is nothing to leave, and nothing is said.
    lines().clear();
    EXPECT_EQ(base.RunCommand(ID_BASE_EXIT_MONITOR_CONTINUE, 0, 0, 0, nullptr), 0);
    EXPECT_FALSE(logged("left monitor mode"));
}

// The monitor view alone shows the base station in the sampled-data view and marks it monitoring without a
// listener; the listener alone attaches to the view without telling it or changing the state.
TEST_F(StationDispatch, MonitorViewAndListenerEachDoTheirOwnPart)
{
    views.Add(&view);
    EXPECT_EQ(base.RunCommand(ID_BASE_MONITOR_VIEW, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(base.m_state, BASESTATION_STATE_MONITORING);
    EXPECT_EQ(view.attached().size(), 1u);
    EXPECT_TRUE(base.m_comm.m_listeners.empty());

    // The view command left the state at MONITORING. It is put back so that a state change made by
    // the listener command would show.
    base.m_state = BASESTATION_STATE_AVAILABLE;
    EXPECT_EQ(base.RunCommand(ID_BASE_ATTACH_LISTENER, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(base.m_state, BASESTATION_STATE_AVAILABLE);
    EXPECT_EQ(view.attached().size(), 1u) << "no attach event for the listener alone";
    EXPECT_TRUE(hasListener(RULE_KEY_LOW_DUTY_CYCLE));
}

// Two nodes are attached and one of them has its low-duty-cycle flag set. The stop dialog must be
// offered a map holding just that one, keyed by its address 3.
TEST_F(StationDispatch, ExitAndStopOffersTheSamplingNodes)
{
    views.Add(&view);
    auto* sampling = new CNode(3, &base, &base, kNoTreeItem);
    auto* idle = new CNode(4, &base, &base, kNoTreeItem);
    sampling->m_lowDutyCycle = true;
    base.AddNode(sampling);
    base.AddNode(idle);
    std::map<std::uint16_t, CNode*> offered;
    // Stands in for the dialog and copies the map it is given, so the test can compare it after
    // the command has returned.
    halvane::station::SetStopNodesDialog([&](CBasestation*, const std::map<std::uint16_t, CNode*>& nodes)
                                         { offered = nodes; });
    EnterMonitorMode(&base);
    base.m_monitoringStarted = true;
    EXPECT_EQ(base.RunCommand(ID_BASE_EXIT_MONITOR_STOP, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(offered, (std::map<std::uint16_t, CNode*>{{3, sampling}}));
    EXPECT_FALSE(base.m_monitoringStarted);
    EXPECT_TRUE(logged("Base Station Com 6 left monitor mode"));
}

TEST_F(StationDispatch, BroadcastsGoThroughATemporaryBroadcastNode)
{
    // Must come before the node plug-in is registered, as the refusal depends on its absence.
    EXPECT_EQ(BroadcastNodeCommand(&base, ID_PING), -1) << "no default node plug-in";
    withDefaultNodePlugin();
    const int ids[] = {ID_SYNC_SAMPLING_START, ID_PING,        ID_SLEEP,    ID_WAKE, ID_TRIGGER_SESSION, ID_ERASE,
                       ID_READ_WRITE_EEPROM,   ID_CYCLE_POWER, ID_STOP_NODE};
    for (int id : ids)
        EXPECT_EQ(base.RunCommand(id, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(g_broadcasts.size(), std::size(ids));
    // The list was cleared in the setup and each command adds one entry, so entry i belongs to
    // ids[i].
    for (std::size_t i = 0; i < std::size(ids); ++i)
    {
        EXPECT_EQ(g_broadcasts[i].command, ids[i]);
        // 0xFFFF is the address the temporary node carries, while its channel is taken from the
        // base station, 15 here.
        EXPECT_EQ(g_broadcasts[i].address, 0xFFFF);
        EXPECT_EQ(g_broadcasts[i].channel, 15);
        EXPECT_TRUE(g_broadcasts[i].infoCached);
    }
    EXPECT_TRUE(base.m_nodes.empty()) << "the broadcast node never joins the map";
}

TEST_F(StationDispatch, StatusTextByState)
{
    // Channel 15 reads as 2.425 GHz because the IEEE 802.15.4 channels start at 11 with 2405 MHz
    // and lie 5 MHz apart: 2405 + 4 * 5 = 2425. States 2 and 3 add no text.
    const std::pair<int, std::string> rows[] = {
        {0, "\nStatus: Unverified"}, {1, "\nStatus: Available\nFrequency: 15 (2.425 Ghz)"}, {2, ""}, {3, ""}};
    for (const auto& [state, text] : rows)
    {
        base.m_state = state;
        // The command appends to the string it is handed and must keep what is already there, so
        // the text starts non-empty.
        std::string status = "COM6";
        EXPECT_EQ(base.RunCommand(ID_GET_STATUS_TEXT, 0, 0, 0, &status), 0);
        EXPECT_EQ(status, "COM6" + text) << state;
    }
}

// Thirteen legacy numbers are supported, those of the models this plug-in drives: indices 1, 2, 5 to 10 and 12,
// each of them by at least one number; the analog base station and every other number are not.
TEST_F(StationDispatch, SupportedModels)
{
    std::set<int> indices;
    int supported = 0;
    // The counter is an int on purpose: a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would never end.
    for (int model = 0; model <= 0xFFFF; ++model)
    {
        std::uint16_t number = static_cast<std::uint16_t>(model);
        if (base.RunCommand(ID_BASE_IS_SUPPORTED_MODEL, 0, 0, 0, &number) != 0)
            continue;
        ++supported;
        int index = 0;
        GetBasestationModelIndex(number, &index);
        // Several numbers can share an index, so the set comes out smaller than the count: 13
        // numbers fall on 9 indices.
        indices.insert(index);
    }
    EXPECT_EQ(supported, 13);
    EXPECT_EQ(indices, (std::set<int>{1, 2, 5, 6, 7, 8, 9, 10, 12}));
    for (std::uint16_t refused : {std::uint16_t{2203}, std::uint16_t{0}, std::uint16_t{0xFFFF}})
        EXPECT_EQ(base.RunCommand(ID_BASE_IS_SUPPORTED_MODEL, 0, 0, 0, &refused), -1) << refused;
}

TEST_F(StationDispatch, ReadInfoAndItsFailure)
{
    ASSERT_EQ(OpenPort(&base), 0);
    // The replies are used in the order they are queued: the first is the channel, 22, the second
    // the firmware, where 0x0305 splits into major 3 and minor 5.
    transport.QueueIncoming(echo(0x73, 22));
    transport.QueueIncoming(echo(0x73, 0x0305));
    EXPECT_EQ(base.RunCommand(ID_BASE_READ_INFO, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(base.m_radioChannel, 22);
    EXPECT_EQ(base.m_firmwareMajor, 3);
    EXPECT_EQ(base.m_firmwareMinor, 5);
    EXPECT_EQ(base.RunCommand(ID_BASE_READ_INFO, 0, 0, 0, nullptr), -1) << "nothing answers";
    // The failed read leaves the port closed, even though the test opened it itself before the
    // first command.
    EXPECT_FALSE(transport.PortOpen());
}

TEST_F(StationDispatch, RemoveGoesThroughTheTree)
{
    // Without tree callbacks there is nothing to remove from, and the command still answers 0.
    EXPECT_EQ(base.RunCommand(ID_REMOVE, 0, 0, 0, nullptr), 0);
    halvane::test::RecordingTreeCallbacks tree;
    // The callbacks travel through the untyped data argument. The base station keeps the pointer,
    // so the record has to outlive its use.
    base.RunCommand(ID_ATTACH_OWNER, 0, 0, 0, &tree.record);
    EXPECT_EQ(base.m_treeCallbacks, &tree.record);
    base.m_treeItem = 77;
    EXPECT_EQ(base.RunCommand(ID_REMOVE, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(tree.Count("RemoveItem", 77), 1);
}

TEST_F(StationDispatch, FrequencyChangeWhoseCloseFailsIsAFailure)
{
    // The node shares channel 15 with the base station, so it is left behind when the base station
    // moves to 20.
    auto* node = new CNode(3, &base, &base, kNoTreeItem);
    node->m_infoCached = true;
    node->m_radioChannel = 15;
    base.AddNode(node);
    transport.QueueIncoming(echo(0x78, 20)); // write of word 90
    transport.QueueIncoming(echo(0x73, 20)); // read-back
    transport.QueueIncoming(echo(0x78, 2));  // word 250
    transport.ops.ClosePort = nullptr;       // every close fails
    const int stateBefore = node->m_state;
    // 25409 - 25389 = channel 20. A result of -1 therefore does not mean that the base station
    // stayed where it was: the new channel is already recorded when the close fails.
    EXPECT_EQ(base.RunCommand(25409, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(base.m_radioChannel, 20) << "the base station did move";
    EXPECT_EQ(node->m_state, stateBefore) << "node states change only on success";
    EXPECT_TRUE(logged("is on frequency 20 but its port did not close"));
}

TEST_F(StationDispatch, FrequencyChangeWithThePortHeldOpenByTheCaller)
{
    ASSERT_EQ(OpenPort(&base), 0);
    const int opens = transport.opens;
    transport.QueueIncoming(echo(0x78, 12));
    transport.QueueIncoming(echo(0x73, 12));
    transport.QueueIncoming(echo(0x78, 2));
    // A non-zero int behind the data pointer tells the command that the caller holds the port. It
    // must then neither open nor close it, which the unchanged count of opens and the open port
    // show.
    int held = 1;
    EXPECT_EQ(base.RunCommand(25401, 0, 0, 0, &held), 0);
    EXPECT_EQ(transport.opens, opens);
    EXPECT_TRUE(transport.PortOpen()) << "the caller's port stays open";
    EXPECT_EQ(base.m_radioChannel, 12);
}

// A channel command of a channel no radio has (a node whose channel is 0 asks for 25389) is not done, and says so.
TEST_F(StationDispatch, AChannelCommandOutsideTheRadioChannelsFails)
{
    // Radio channels run from 11 to 26, so commands 25400 to 25415 are valid. These three stand
    // for channels 0, 10 and 27, the last two just outside either end.
    for (int command : {25389, 25399, 25416})
        EXPECT_EQ(base.RunCommand(command, 0, 0, 0, nullptr), -1) << command;
    EXPECT_EQ(transport.opens, 0) << "nothing was sent";
}

TEST_F(StationDispatch, FrequencyNeverReadBackIsMinusTwo)
{
    // Each write is confirmed with channel 21, but the value read back is still 15. The change
    // must be judged by the read-back, and its own result, -2, sets this apart from a port
    // failure, -1.
    for (int i = 0; i < 20; ++i)
    {
        transport.QueueIncoming(echo(0x78, 21));
        transport.QueueIncoming(echo(0x73, 15));
    }
    EXPECT_EQ(base.RunCommand(25410, 0, 0, 0, nullptr), -2);
    EXPECT_EQ(base.m_radioChannel, 15);
    EXPECT_FALSE(transport.PortOpen());
    EXPECT_TRUE(logged("Failed to change the base station's frequency!"));
}
} // namespace

namespace
{
// The stop probe's answer among what the base station relays: a stop answer (0x90) that arrives late, after the
// purge, is not the probe's answer.
TEST_F(StationDispatch, StopProbeTakesOnlyItsOwnAnswer)
{
    // Each queued reply is a single byte, so leftOver is the number of bytes the probe did not
    // read.
    struct Case
    {
        const char* what;
        std::vector<std::vector<std::uint8_t>> incoming;
        bool stopped;
        std::size_t leftOver;
    };
    // The counts left over fix how far a probe reads. Of nine foreign bytes one remains, so it
    // gives up after eight. Of the twenty bytes of sampled data nineteen remain, so it stops at
    // the leading 0xAA. Reading on would reach the 0x02 in seventh place, within the eight, and
    // take it for the answer.
    const std::vector<Case> cases = {
        {"the answer", {{0x02}}, true, 0},
        {"nothing", {}, false, 0},
        {"a late stop answer, then the answer", {{0x90}, {0x02}}, true, 0},
        {"a late stop answer alone", {{0x90}}, false, 0},
        {"the answer, then another's", {{0x02}, {0x02}}, true, 1},
        {"more noise than a probe reads past", std::vector<std::vector<std::uint8_t>>(9, {0x90}), false, 1},
        // Sampled data of a node still sampling holds the answer byte (its header byte 2) among its first bytes.
        {"another node's sampled data",
         {{0xAA}, {0x07}, {0x04}, {0x00}, {0x05}, {0x0A}, {0x02}, {0x01}, {0x00}, {0x03},
          {0x00}, {0x10}, {0x00}, {0x22}, {0x00}, {0x33}, {0xC4}, {0xC0}, {0x00}, {0xCD}},
         false,
         19},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(base.OpenPort(), 0);
        for (const auto& bytes : c.incoming)
            transport.QueueIncoming(bytes);
        // Opening the port or an earlier case may have written something, so the list is emptied
        // to make its first entry the probe's own.
        transport.written.clear();
        EXPECT_EQ(ProbeNodeStopped(&base, 0x0109), c.stopped);
        ASSERT_FALSE(transport.written.empty());
        // The probe is the command byte 2 followed by the node address, high byte first: 0x0109
        // becomes 01 09.
        EXPECT_EQ(transport.written.front(), (std::vector<std::uint8_t>{0x02, 0x01, 0x09}));
        EXPECT_EQ(transport.PendingIncoming(), c.leftOver);
        // Drains what the probe left, so that the next case does not start with old bytes. This
        // reads through the base station and therefore comes before its port is closed.
        while (transport.PendingIncoming() > 0)
        {
            std::uint8_t b;
            std::uint32_t got = 0;
            base.m_comm.Read(&b, 1, &got);
        }
        base.ClosePort();
    }
}
} // namespace

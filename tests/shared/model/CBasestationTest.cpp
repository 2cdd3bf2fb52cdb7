/*
 * Checks CBasestation and its close companions CNode, CTreeItem and the EEPROM helper functions by
 * pointing their function tables at fakes that count and record calls. A test typically builds a
 * base station, binds it to FakeBasestationPlugin and FakeTransport, calls one wrapper, and then
 * compares the return code, the calls that reached the fakes and the fields left behind. Case
 * tables hold the expected results, with a trace label naming the case in most loops. Process-wide
 * hooks (main window poster, wait pump, host record) are swapped in and put back within the test,
 * because later tests share them. Nodes and base stations point at each other, so the order in
 * which locals are declared matters for their destruction.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "FakeBasestationPlugin.h"
#include "FakeTransport.h"
#include "PauseRecorder.h"
#include "RecordingTreeCallbacks.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "TestRegistry.h"
#include "model/CBasestation.h"
#include "model/Pause.h"
#include "model/CNode.h"
#include "model/NodeLink.h"
#include "model/CTreeItem.h"
#include "messages/QtMessageTarget.h"
#include "model/MainWindowMessages.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"

using halvane::test::FakeBasestationPlugin;
using halvane::test::PauseRecorder;

namespace
{
// One posted message cut down to two values. The defaulted equality lets EXPECT_EQ compare whole
// vectors, so a missing, extra or reordered post fails the test.
struct Post
{
    MessageId id;
    std::uintptr_t wParam;
    bool operator==(const Post&) const = default;
};

// Collects what the base stations post to the main window.
class PostRecorder
{
  public:
    PostRecorder()
    {
        // The lambda holds this, so the recorder has to stay at its address until the destructor
        // takes the hook out again. Nested recorders would have to end in reverse order, since
        // each one puts back the poster it found.
        m_previous = halvane::SetMainWindowPoster(
            [this](MessageId id, std::uintptr_t w, std::intptr_t l) {
                // The third argument is folded into the second so that a single number covers
                // both: w = 1, l = 0 is stored as 1, but w = 1, l = 2 as 2001. An unexpected
                // non-zero l therefore breaks the comparison.
                posts.push_back({id, w + std::uintptr_t(l) * 1000});
            });
    }
    ~PostRecorder() { halvane::SetMainWindowPoster(m_previous); }
    std::vector<Post> posts;

  private:
    halvane::MainWindowPoster m_previous;
};

// A node that counts its destruction.
class CountedNode : public CNode
{
  public:
    // The address also serves as the last CNode argument, the number by which the tree callbacks
    // tell items apart.
    CountedNode(std::uint16_t address, CBasestation* first, CBasestation* second, int* destroyed)
        : CNode(address, first, second, address), m_destroyed(destroyed)
    {
    }
    // The counter lives outside the node, so a test can still read it once the node is gone.
    ~CountedNode() override { ++*m_destroyed; }

  private:
    int* m_destroyed;
};

// A base station wired to both fakes. The fakes are declared before the base station and so are
// destroyed after it, which matters because its CComm still calls the transport table while
// closing a port in its destructor.
struct BoundBase
{
    FakeBasestationPlugin plugin;
    halvane::test::FakeTransport transport;
    CBasestation base{4, BASESTATION_STATE_UNAVAILABLE, 900};
    BoundBase()
    {
        // The tables are set directly, without a registry. The pointers refer to the live tables
        // inside the fakes, so a test may empty or replace a slot after construction and the base
        // station sees the change.
        base.m_pluginOps = &plugin.ops;
        base.m_comm.m_pluginOps = &transport.ops;
    }
};
} // namespace

// The new state decides the posts: going to 1 enables menu and tab bar, going to 2 or 3 disables
// both, going to 0 posts nothing. Setting the state it already has does nothing at all. Node marks
// are cleared on every real change in the table except the one to 2.
TEST(CBasestationState, ChangesPostTheirMessagesAndClearNodeMarks)
{
    const std::vector<Post> enable = {{WMU_ENABLE_MAIN_MENU, 1}, {WMU_ENABLE_TAB_BAR, 1}};
    const std::vector<Post> disable = {{WMU_ENABLE_MAIN_MENU, 0}, {WMU_ENABLE_TAB_BAR, 0}};
    struct Case
    {
        int from, to;
        std::vector<Post> posts;
        int refreshes;
        bool nodesCleared;
    };
    // Read {1, 2, disable, 1, false} as: from 1 to 2, two posts with 0, one refresh of the base
    // station's item, and the node left as it was. The row {1, 1} is the no-change case, with
    // neither posts nor refreshes.
    const Case cases[] = {
        {0, 1, enable, 1, true},  {1, 1, {}, 0, false}, {1, 2, disable, 1, false},
        {1, 3, disable, 1, true}, {2, 0, {}, 1, true},  {3, 1, enable, 1, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        halvane::test::RecordingTreeCallbacks tree;
        PostRecorder recorder;
        // 900 and, further down, 910 identify the two tree items, so refreshes of the base station
        // and of its node can be counted separately.
        CBasestation base(4, c.from, 900);
        base.m_treeCallbacks = &tree.record;
        base.m_broadcastStarted = true;
        CNode node(10, &base, &base, 910);
        // SetState finds its nodes through the map, so without this step the node checks below
        // would say nothing about it.
        ASSERT_TRUE(base.AddNode(&node));
        node.m_treeCallbacks = &tree.record;
        // Both marks start as true, so that a clear is visible; had they started false, the
        // cleared cases would pass without any work being done.
        node.m_new = node.m_changed = true;

        base.SetState(c.to);
        EXPECT_EQ(c.to, base.GetState());
        EXPECT_EQ(c.posts, recorder.posts);
        EXPECT_EQ(c.refreshes, tree.Count("RefreshItem", 900));
        EXPECT_EQ(c.nodesCleared, !node.m_new);
        EXPECT_EQ(c.nodesCleared, !node.m_changed);
        EXPECT_EQ(c.nodesCleared ? NODE_STATE_UNAVAILABLE : NODE_STATE_AVAILABLE, node.m_state);
        // Clearing a node refreshes its tree item three times. A change that merges or adds
        // refreshes there has to adjust this number.
        EXPECT_EQ(c.nodesCleared ? 3 : 0, tree.Count("RefreshItem", 910));
        // The broadcast flag follows the same rule as the node marks: it survives 1 -> 1 and 1 ->
        // 2 and is dropped by the other changes.
        EXPECT_EQ(c.nodesCleared, !base.m_broadcastStarted);
    }
}

// m_treeCallbacks is not set here, so SetState has to skip the refresh yet still store the state
// and post both messages.
TEST(CBasestationState, WithoutATreeTheStateAndPostsStillHappen)
{
    PostRecorder recorder;
    CBasestation base(4, 0, 900);
    base.SetState(1);
    EXPECT_EQ(1, base.GetState());
    EXPECT_EQ(2u, recorder.posts.size());
}

// No PostRecorder is installed, so the posts take the ordinary route: from the base station to the
// window in the host record, and from there through the Qt event queue to the target's handler.
TEST(CBasestationState, PostsReachTheMainWindowOfTheHostRecord)
{
    QWidget window;
    std::vector<Post> received;
    auto* target = new halvane::QtMessageTarget(&window,
                                                [&](halvane::Message& message)
                                                {
                                                    received.push_back({message.id, message.wParam});
                                                    return std::intptr_t(0);
                                                });
    (void)target;
    SPluginHost* host = ThePluginHost();
    QWidget* previous = host->mainWnd;
    host->mainWnd = &window;
    CBasestation base(4, 0, 1);
    base.SetState(BASESTATION_STATE_SAMPLING_NETWORK);
    // The old window goes back before the events are processed. The messages still arrive, which
    // shows that the receiving window is picked when a message is posted and not when it is
    // delivered.
    host->mainWnd = previous;
    // Posted messages wait in the queue until events are processed; without this call the received
    // list would still be empty.
    QCoreApplication::processEvents();
    EXPECT_EQ((std::vector<Post>{{WMU_ENABLE_MAIN_MENU, 0}, {WMU_ENABLE_TAB_BAR, 0}}), received);
}

// Verify makes one attempt plus up to the given number of retries, with a recorded pause of 30
// between attempts. A good answer moves the state to 1, except from 3, which is kept; a failure
// leaves the state alone.
TEST(CBasestationVerify, RetriesPausesPurgeAndState)
{
    struct Case
    {
        const char* what;
        std::vector<int> results;
        int retries;
        int initialState;
        int result;
        int calls;
        std::vector<int> pauses;
        int state;
        int windowCancelledAtPump = 0; // 0: no progress window shown
    };
    // With {530} and 4 retries the fake keeps giving its last result, so there are 1 + 4 = 5 calls
    // and 4 pauses. With {530, 530, 0} the third call succeeds, so 2 pauses are recorded and the
    // unused retries are dropped.
    const Case cases[] = {
        {"silent, no retries", {530}, 0, 0, 530, 1, {}, 0},
        {"silent, 4 retries", {530}, 4, 0, 530, 5, {30, 30, 30, 30}, 0},
        {"silent, the shown window cancelled during the retries", {530}, 4, 0, 530, 2, {30}, 0, 2},
        {"silent, a shown window not cancelled", {530}, 4, 0, 530, 5, {30, 30, 30, 30}, 0, 99},
        {"answers on the third", {530, 530, 0}, 4, 0, 0, 3, {30, 30}, 1},
        {"answers while sampling", {0}, 4, 3, 0, 1, {}, 3},
        {"answers while monitoring", {0}, 4, 2, 0, 1, {}, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        PauseRecorder pauses;
        int pumps = 0;
        std::function<bool()> previousPump;
        // The pump returns false once its count reaches the limit. For 2, the first pump says go
        // on and the second says stop, giving two calls and one pause. For 99 the limit is not
        // reached and the retries run to their end.
        if (c.windowCancelledAtPump)
            previousPump = halvane::SetWaitPump([&] { return ++pumps < c.windowCancelledAtPump; });
        BoundBase b;
        // The field is written directly, because SetState would also post messages and touch
        // nodes.
        b.base.m_state = c.initialState;
        b.plugin.verifyResults = c.results;
        ASSERT_EQ(0, b.base.m_comm.OpenPort("\\\\.\\COM4", 921600));
        std::uint8_t reply[4] = {};
        EXPECT_EQ(c.result, b.base.Verify(reply, c.retries));
        EXPECT_EQ(c.calls, b.plugin.Calls("Verify"));
        EXPECT_EQ(c.pauses, pauses.Pauses());
        // The line is purged once per Verify and not once per attempt: the silent case with five
        // calls still counts one purge.
        EXPECT_EQ(1, b.transport.purges);
        EXPECT_EQ(c.state, b.base.m_state);
        // The saved state follows only when a successful Verify ends in state 1. A base station
        // that answers while in state 3 keeps a saved state of 0.
        EXPECT_EQ(c.state == 1 && c.result == 0 ? 1 : 0, b.base.m_savedState);
        // The pump refers to locals of this iteration, so it has to be taken out before they go
        // out of scope.
        if (c.windowCancelledAtPump)
            halvane::SetWaitPump(std::move(previousPump));
    }
}

// Two kinds of missing binding are told apart. Without a table each wrapper here answers -1; with
// a table whose slot is null the answer depends on the wrapper, -2 for OpenPort, InvokeSlot14 and
// WriteEeprom32 and -1 for the others. Callers may rely on the difference, so the codes are listed
// one by one.
TEST(CBasestationWrappers, MissingTableOrSlot)
{
    struct Case
    {
        const char* slot;
        void (*empty)(SBasestationPluginOps&);
        int (*call)(CBasestation&);
        int emptyCode;
    };
    // These are static because the lambdas below have to convert to plain function pointers. Such
    // a lambda cannot capture, but it can use static locals.
    static std::uint8_t reply[4];
    static float value;
    const Case cases[] = {
        {"RunCommand", [](SBasestationPluginOps& o) { o.RunCommand = nullptr; },
         [](CBasestation& b) { return b.RunCommand(23025, 0, 0, 0, nullptr); }, -1},
        {"BuildContextMenu", [](SBasestationPluginOps& o) { o.BuildContextMenu = nullptr; },
         [](CBasestation& b) { return b.BuildContextMenu(nullptr); }, -1},
        {"OpenPort", [](SBasestationPluginOps& o) { o.OpenPort = nullptr; },
         [](CBasestation& b) { return b.OpenPort(); }, -2},
        {"ClosePort", [](SBasestationPluginOps& o) { o.ClosePort = nullptr; },
         [](CBasestation& b) { return b.ClosePort(); }, -1},
        {"Verify", [](SBasestationPluginOps& o) { o.Verify = nullptr; },
         [](CBasestation& b) { return b.Verify(reply, 2); }, -1},
        {"TestTransmitter", [](SBasestationPluginOps& o) { o.TestTransmitter = nullptr; },
         [](CBasestation& b) { return b.TestTransmitter(); }, -1},
        {"SetBeacon", [](SBasestationPluginOps& o) { o.SetBeacon = nullptr; },
         [](CBasestation& b) { return b.SetBeacon(1, 1); }, -1},
        {"Reserved14", [](SBasestationPluginOps& o) { o.Reserved14 = nullptr; },
         [](CBasestation& b) { return b.InvokeSlot14(); }, -2},
        {"WriteEeprom32", [](SBasestationPluginOps& o) { o.WriteEeprom32 = nullptr; },
         [](CBasestation& b) { return b.WriteEeprom32(300, 1.5f, 0); }, -2},
        {"ReadEeprom32", [](SBasestationPluginOps& o) { o.ReadEeprom32 = nullptr; },
         [](CBasestation& b) { return b.ReadEeprom32(300, &value); }, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.slot);
        CBasestation unbound(4, 0, 1);
        EXPECT_EQ(-1, c.call(unbound));
        BoundBase b;
        c.empty(b.plugin.ops);
        EXPECT_EQ(c.emptyCode, c.call(b.base));
        // A wrapper with an empty slot must not fall back on another plug-in call or write to the
        // port itself.
        EXPECT_TRUE(b.plugin.CallOrder().empty());
        EXPECT_EQ(0, b.transport.writes);
    }
}

namespace
{
// A plug-in slot is a plain function pointer with no room for a context, so the recorded values
// have to be globals. -99 is none of the states, so it shows when the slot was not called.
int g_menuState = -99;
QMenu* g_menu = nullptr;
int recordMenu(CBasestation*, QMenu* menu, int state)
{
    g_menu = menu;
    g_menuState = state;
    // An otherwise unused number, so the test can tell that the wrapper hands the slot's own
    // result back unchanged.
    return 6;
}
} // namespace

// The plug-in builds the menu for what the base station is doing now, so the wrapper hands it the current state.
TEST(CBasestationWrappers, ContextMenuSlotIsToldTheCurrentState)
{
    for (int state : {int(BASESTATION_STATE_UNAVAILABLE), 1, 2, 3})
    {
        SCOPED_TRACE(state);
        BoundBase b;
        b.plugin.ops.BuildContextMenu = &recordMenu;
        b.base.m_state = state;
        // An invented address is enough, since recordMenu only stores the pointer and the test
        // only compares it. Nothing may dereference it.
        auto* menu = reinterpret_cast<QMenu*>(0x1234);
        g_menuState = -99;
        EXPECT_EQ(6, b.base.BuildContextMenu(menu));
        EXPECT_EQ(state, g_menuState);
        EXPECT_EQ(menu, g_menu);
    }
}

// The float travels as its 32 raw bits and not as a converted number, which would lose the
// fraction. For -2.75 = -1.375 * 2^1 the sign bit is 1, the exponent field is 128 and the fraction
// bits start with 011, which gives 0xC0300000.
TEST(CBasestationWrappers, ThirtyTwoBitValuesPassTheirBitPattern)
{
    BoundBase b;
    // Setting the EEPROM generation by hand bypasses the detection, so the plug-in sees no probing
    // reads in this test.
    b.base.m_eepromProtocol = 2;
    ASSERT_EQ(0, b.base.WriteEeprom32(300, -2.75f, 0));
    float back = 0;
    ASSERT_EQ(0, b.base.ReadEeprom32(300, &back));
    EXPECT_EQ(-2.75f, back);
    EXPECT_EQ(0xC0300000u, b.plugin.eeprom[300]);
}

TEST(CBasestationCapabilities, FirmwareThresholds)
{
    struct Case
    {
        int major, minor;
        bool baseRssi, txPower, firmware3;
    };
    // The thresholds lie at 2.25, 2.31 and 3.0, each tested with its neighbour where one exists.
    // The major number is compared first: 3.0 has all three abilities despite its minor 0, and
    // 1.99 has none despite a minor above 31.
    const Case cases[] = {{2, 24, false, false, false}, {2, 25, true, false, false}, {2, 30, true, false, false},
                          {2, 31, true, true, false},   {3, 0, true, true, true},    {1, 99, false, false, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        CBasestation base(4, 0, 1);
        base.m_firmwareMajor = c.major;
        base.m_firmwareMinor = c.minor;
        EXPECT_EQ(c.baseRssi, base.HasBaseRssi());
        EXPECT_EQ(c.txPower, base.SupportsTxPowerRegion());
        EXPECT_EQ(c.firmware3, base.HasFirmware3());
    }
}

TEST(CBasestationCapabilities, ModelDrivenQueries)
{
    struct Case
    {
        std::uint16_t legacy, first, second;
        int baud;
        bool twoPart, sync, beacon;
    };
    // The beacon answer goes with the two-part model in each row. Sync sampling also looks at the
    // speed, but not for every model: 6316/102 loses it at 115200, while 6317/2000 keeps it there.
    // A filled-in pair is not enough for a two-part model, as 1/5 and 6316/0xAAAA show.
    const Case cases[] = {
        {2201, 0xFFFF, 0xFFFF, 921600, false, false, false},
        {0, 6316, 101, 921600, true, true, true},
        {0, 6316, 102, 921600, true, true, true},
        {0, 6316, 102, 115200, true, false, true},
        {0, 6317, 2000, 115200, true, true, true},
        {0, 1, 5, 921600, false, false, false},
        {0, 6316, 0xAAAA, 921600, false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.first) + "/" + std::to_string(c.second));
        CBasestation base(4, 0, 1);
        base.m_modelNumber = c.legacy;
        base.m_modelNumber6xxx = c.first;
        base.m_modelClass = c.second;
        base.m_baudRate = c.baud;
        EXPECT_EQ(c.twoPart, base.HasTwoPartModel());
        EXPECT_EQ(c.sync, base.SupportsSyncSampling());
        EXPECT_EQ(c.beacon, base.SupportsBeacon());
    }
}

// The long time-out needs a non-zero preference and a model other than 2201. A model number of 0
// counts as another model, so it gets the long time-out.
TEST(CBasestationCapabilities, LongReadTimeoutFollowsThePreferenceAtTheTimeOfTheCall)
{
    CPreferences prefs;
    SPluginHost* host = ThePluginHost();
    CPreferences* previous = host->prefs;
    host->prefs = &prefs;
    struct Case
    {
        int preference;
        std::uint16_t model;
        bool expected;
    };
    const Case cases[] = {{0, 2202, false}, {1, 2201, false}, {1, 2202, true}, {1, 0, true}};
    for (const auto& c : cases)
    {
        CBasestation base(4, 0, 1);
        base.m_modelNumber = c.model;
        // The preference is changed after the object was built. A query answered from the copy
        // made at construction would be one case behind.
        prefs.m_useModelTimeouts = c.preference;
        EXPECT_EQ(c.expected, base.NeedsLongReadTimeout()) << c.preference << " " << c.model;
    }
    prefs.m_useModelTimeouts = 1;
    // The constructor also stores the preference it finds in m_longTimeoutPreference, so the value
    // in the host record has to be set before the object is created.
    CBasestation copied(4, 0, 1);
    EXPECT_EQ(1, copied.m_longTimeoutPreference);
    // prefs is a local of this test; leaving its address in the host record would give later tests
    // a dangling pointer.
    host->prefs = previous;
}

// Detection settles on generation 2 when the checksummed read answers. If only the legacy read
// answers, the firmware version decides: 2.29 gives 2, and 2.28 or 1.40 gives 1. If neither
// answers the generation stays 0. Later reads go to the slot that belongs to the generation found.
TEST(CBasestationEeprom, GenerationDetectionAndRouting)
{
    struct Case
    {
        const char* what;
        bool checksummed, legacy, slot6;
        int major, minor;
        int generation;
        std::string readSlot; // slot a later read goes to; empty: refused with -1
    };
    const Case cases[] = {
        {"checksummed answers", true, true, true, 2, 10, 2, "ReadEeprom"},
        {"legacy 2.29", false, true, true, 2, 29, 2, "ReadEeprom"},
        {"legacy 2.28", false, true, true, 2, 28, 1, "ReadEepromLegacy"},
        {"legacy 1.40", false, true, true, 1, 40, 1, "ReadEepromLegacy"},
        {"silent", false, false, true, 2, 10, 0, ""},
        {"no slot 6: the legacy commands are all there is", true, true, false, 2, 10, 1, "ReadEepromLegacy"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        BoundBase b;
        b.plugin.SetFirmware(c.major, c.minor);
        b.plugin.answersChecksummed = c.checksummed;
        b.plugin.answersLegacy = c.legacy;
        // Without the ReadEeprom slot there is no choice to make: generation 1 is taken at once,
        // even though the fake would answer checksummed reads.
        if (!c.slot6)
            b.plugin.ops.ReadEeprom = nullptr;
        b.base.DetectEepromProtocol();
        EXPECT_EQ(c.generation, b.base.m_eepromProtocol);
        if (!c.slot6)
        {
            EXPECT_EQ(0, b.plugin.Calls("ReadEepromLegacy")) << "nothing to probe for";
        }
        // Each of the two read commands is tried three times before detection gives up. Comparing
        // with a std::string compares the text and not the pointers.
        if (c.what == std::string("silent"))
        {
            EXPECT_EQ(3, b.plugin.Calls("ReadEeprom"));
            EXPECT_EQ(3, b.plugin.Calls("ReadEepromLegacy"));
        }
        // From here on the fake answers both commands, so which slot the next read takes depends
        // on the stored generation alone.
        b.plugin.answersChecksummed = b.plugin.answersLegacy = true;
        b.plugin.eeprom[114] = 777;
        // Detection has already used these slots, so the check further down works with the
        // difference and not with the totals.
        int checksummedBefore = b.plugin.Calls("ReadEeprom");
        int legacyBefore = b.plugin.Calls("ReadEepromLegacy");
        std::uint16_t value = 0;
        int result = b.base.ReadEeprom(114, &value);
        if (c.readSlot.empty() && c.generation == 0 && c.slot6)
            continue; // detection reruns and now finds the base station
        if (c.readSlot.empty())
        {
            EXPECT_EQ(-1, result);
            EXPECT_EQ(-1, b.base.WriteEeprom(114, 1, 0));
            continue;
        }
        EXPECT_EQ(0, result);
        EXPECT_EQ(777, value);
        // Exactly one call on the chosen slot and none on the other: a read that tried both ways
        // would still return 777 but fail here.
        EXPECT_EQ(c.readSlot == "ReadEeprom" ? 1 : 0, b.plugin.Calls("ReadEeprom") - checksummedBefore);
        EXPECT_EQ(c.readSlot == "ReadEepromLegacy" ? 1 : 0, b.plugin.Calls("ReadEepromLegacy") - legacyBefore);
    }
}

TEST(CBasestationEeprom, LocationNames)
{
    // Names have to match whole and in the same case. MODEL_NUMBER_6 is the beginning of a real
    // name and model_class differs only in case, yet both give -1, the answer for an unknown name.
    const std::pair<const char*, int> cases[] = {
        {"FIRMWARE_VERSION", 108},
        {"MODEL_CLASS", 48},
        {"MODEL_NUMBER", 112},
        {"MODEL_NUMBER_6XXX", 46},
        {"SERIAL_ID", 114},
        {"SERIAL_LSW", 22},
        {"SERIAL_MSW", 20},
        {"MODEL_NUMBER_6", -1},
        {"model_class", -1},
        {"", -1},
        {"ZZZ", -1},
    };
    for (const auto& [name, address] : cases)
        EXPECT_EQ(address, FindBasestationEepromAddress(name)) << name;

    BoundBase b;
    std::uint16_t value = 0;
    // An unknown name is refused before anything is sent, so not even a detection probe shows up
    // in the call list.
    EXPECT_EQ(-1, b.base.ReadEepromByName("CYCLE_POWER", &value));
    EXPECT_TRUE(b.plugin.CallOrder().empty());
    b.plugin.eeprom[22] = 0x4321;
    EXPECT_EQ(0, b.base.ReadEepromByName("SERIAL_LSW", &value));
    EXPECT_EQ(0x4321, value);
}

TEST(CBasestationEeprom, VerifiedWriteEndsWhenTheValueNeverReadsBack)
{
    PauseRecorder pauses;
    halvane::test::ScriptedPrompt prompt;
    BoundBase b;
    b.base.m_eepromProtocol = 2;
    // Location 94 accepts the write but reads back something else, so each attempt fails at the
    // comparison and not at the write itself.
    b.plugin.readsBackWrong = {94};
    EXPECT_EQ(-1, WriteBasestationEepromVerified(&b.base, 94, 0x6413, nullptr));
    // The number of attempts is bounded even with no progress window to cancel from, and this way
    // of failing does not ask the user.
    EXPECT_EQ(kVerifiedWriteAttempts, b.plugin.Calls("WriteEeprom"));
    EXPECT_TRUE(prompt.asked().empty());
}

TEST(CBasestationEeprom, VerifiedWrite)
{
    struct Case
    {
        const char* what;
        int writeFailures;
        std::vector<halvane::PromptAnswer> answers;
        int cancelAfterPumps;
        int result;
        int writes;
    };
    using A = halvane::PromptAnswer;
    // After 31 failed writes in a row the user is asked. With 33 failures and a Yes, the remaining
    // 2 failures stay below the next question, so one prompt is enough and the 34th write
    // succeeds. In the last row the progress window is cancelled after three pumps, which ends the
    // loop after three writes; -1 in that column means no cancelling.
    const Case cases[] = {
        {"first try", 0, {}, -1, 0, 1},
        {"after some failures", 5, {}, -1, 0, 6},
        {"31 failures, user stops", 31, {A::No}, -1, -1, 31},
        {"31 failures, user goes on", 33, {A::Yes}, -1, 0, 34},
        {"cancelled", 10, {}, 3, -1, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        PauseRecorder pauses;
        halvane::test::ScriptedPrompt prompt;
        for (auto answer : c.answers)
            prompt.expect("Write error.  Continue?", answer);
        auto record = std::make_shared<halvane::test::ProgressRecord>();
        halvane::test::ProgressScript script;
        script.cancelAfterPumps = c.cancelAfterPumps;
        halvane::test::ScriptedProgress progress(record, script);
        BoundBase b;
        b.base.m_eepromProtocol = 2;
        b.plugin.writeFailures = c.writeFailures;
        EXPECT_EQ(c.result, WriteBasestationEepromVerified(&b.base, 94, 0x640F, &progress));
        EXPECT_EQ(c.writes, b.plugin.Calls("WriteEeprom"));
        // A scripted answer that was not used up means the question was not asked, so this checks
        // that the prompt did appear in the two 31-failure cases.
        EXPECT_EQ(0u, prompt.pending());
        if (c.result == 0)
        {
            EXPECT_EQ(0x640Fu, b.plugin.eeprom[94]);
        }
    }
}

TEST(CBasestationEeprom, VerifiedFloatWriteNeedsAProgressWindow)
{
    PauseRecorder pauses;
    BoundBase b;
    b.base.m_eepromProtocol = 2;
    // The float version insists on a progress window and returns -1 for null before it touches the
    // plug-in, unlike the 16-bit version above, which still does its attempts without one.
    EXPECT_EQ(-1, WriteBasestationEepromFloatVerified(&b.base, 300, 0.5f, nullptr));
    EXPECT_TRUE(b.plugin.CallOrder().empty());
    auto record = std::make_shared<halvane::test::ProgressRecord>();
    halvane::test::ScriptedProgress progress(record, {});
    EXPECT_EQ(0, WriteBasestationEepromFloatVerified(&b.base, 300, 0.5f, &progress));
    EXPECT_EQ(0, CycleBasestationPower(&b.base));
    // Cycling the power is carried out through the EEPROM: it leaves a 1 at location 250.
    EXPECT_EQ(1u, b.plugin.eeprom[250]);
}

TEST(CBasestationNodes, MapRefusesZeroAndDuplicates)
{
    // The base station is declared before the nodes, so the nodes go first and can still take
    // themselves out of its map.
    CBasestation base(4, 1, 1);
    CNode first(10, &base, &base, 2);
    // Same address as the first node but another object. Adding it must fail, and removing it must
    // not take out the node that is really in the map.
    CNode sameAddress(10, &base, &base, 3);
    CNode zero(0, &base, &base, 4);
    EXPECT_TRUE(base.AddNode(&first));
    EXPECT_FALSE(base.AddNode(&sameAddress));
    EXPECT_FALSE(base.AddNode(&zero));
    EXPECT_EQ(1, base.m_nodeCount);
    EXPECT_EQ(&first, base.FindNode(10));
    EXPECT_EQ(nullptr, base.FindNode(11));
    EXPECT_FALSE(base.RemoveNode(&sameAddress)); // the map holds another node under that address
    EXPECT_EQ(&first, base.FindNode(10));
    EXPECT_TRUE(base.RemoveNode(&first));
    EXPECT_EQ(0, base.m_nodeCount);
    EXPECT_FALSE(base.RemoveNode(&first));
}

TEST(CBasestationNodes, DeletingANodeRemovesItFromBothMaps)
{
    CBasestation a(4, 1, 1);
    CBasestation b(5, 1, 2);
    // The node is told about both base stations in its constructor, but it enters a map only
    // through AddNode, so both calls are needed.
    auto* node = new CNode(10, &a, &b, 3);
    ASSERT_TRUE(a.AddNode(node));
    ASSERT_TRUE(b.AddNode(node));
    // The node's destructor removes it from each base station it points to and keeps the node
    // counts in step with the maps. Otherwise both maps would hold a dangling pointer.
    delete node;
    EXPECT_TRUE(a.m_nodes.empty());
    EXPECT_TRUE(b.m_nodes.empty());
    EXPECT_EQ(0, a.m_nodeCount);
    EXPECT_EQ(0, b.m_nodeCount);
}

TEST(CBasestationNodes, DeletingABaseStationDeletesOnlyTheNodesItAloneReaches)
{
    int destroyed = 0;
    auto* a = new CBasestation(4, 1, 1);
    CBasestation b(5, 1, 2);
    // Enough nodes that the map rehashes while they go: each destructor erases from the map being walked.
    std::vector<CNode*> own;
    // Addresses 100 to 159 give 60 nodes that have the first base station in both places. These
    // are the ones its destructor has to delete.
    for (std::uint16_t address = 100; address < 160; ++address)
    {
        own.push_back(new CountedNode(address, a, a, &destroyed));
        ASSERT_TRUE(a->AddNode(own.back()));
    }
    // The shared nodes live on the stack, so the dying base station must not delete them. It has
    // to put the other base station in its own place, whether it was the node's first or its
    // second.
    CountedNode firstHere(10, a, &b, &destroyed);
    CountedNode secondHere(11, &b, a, &destroyed);
    for (CNode* shared : {static_cast<CNode*>(&firstHere), static_cast<CNode*>(&secondHere)})
    {
        ASSERT_TRUE(a->AddNode(shared));
        ASSERT_TRUE(b.AddNode(shared));
    }
    delete a;
    // The count is still 60 here: the two shared nodes use the same counter and would raise it to
    // 62 if they had been destroyed as well.
    EXPECT_EQ(60, destroyed);
    EXPECT_EQ(&b, firstHere.m_pBasestation);
    EXPECT_EQ(&b, firstHere.m_pSecondBasestation);
    EXPECT_EQ(&b, secondHere.m_pBasestation);
    EXPECT_EQ(&b, secondHere.m_pSecondBasestation);
    EXPECT_EQ(&firstHere, b.FindNode(10));
    EXPECT_EQ(&secondHere, b.FindNode(11));
}

TEST(CBasestationNodes, TreeItemsOwnBaseStationsButNotNodes)
{
    int destroyed = 0;
    auto* base = new CBasestation(4, 1, 1);
    auto* node = new CountedNode(10, base, base, &destroyed);
    ASSERT_TRUE(base->AddNode(node));
    // Deleting an item made for a node leaves the node alive and still in the map, since the base
    // station is its owner.
    delete new CTreeItem(node);
    EXPECT_EQ(0, destroyed);
    EXPECT_EQ(node, base->FindNode(10));
    auto* item = new CTreeItem(base);
    EXPECT_EQ(base, item->GetBasestation());
    EXPECT_EQ(nullptr, item->GetNode());
    // Deleting the base station's item deletes the base station, whose destructor then deletes its
    // node; that is how the counter gets to 1.
    delete item;
    EXPECT_EQ(1, destroyed);
}

TEST(CBasestationNodes, NodePortsGoThroughBothBaseStationsOnlyWhenTheyDiffer)
{
    FakeBasestationPlugin plugin;
    halvane::test::FakeTransport transport;
    struct Case
    {
        const char* what;
        int secondPort; // 0: the same object
        std::vector<std::string> open, close, closeOther;
    };
    // What counts is the port number and not the object: two base stations that both use port 4
    // are treated as one. With ports 4 and 5 opening goes A, B and closing goes back B, A, while
    // LinkClose::Each closes in the order A, B.
    const Case cases[] = {
        {"one base station", 0, {"A"}, {"A"}, {"A"}},
        {"two on one port", 4, {"A"}, {"A"}, {"A"}},
        {"two ports", 5, {"A", "B"}, {"B", "A"}, {"A", "B"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        CBasestation a(4, 1, 1);
        CBasestation b(static_cast<std::uint16_t>(c.secondPort), 1, 2);
        a.m_pluginOps = b.m_pluginOps = &plugin.ops;
        CNode node(10, &a, c.secondPort ? &b : &a, 3);
        // Lists which base station made each call to a slot, starting from a given position in the
        // call list. Both share one fake plug-in, so the recorded caller is what tells them apart.
        auto names = [&](const char* slot, std::size_t from)
        {
            std::vector<std::string> out;
            auto calls = plugin.Callers();
            for (std::size_t i = from; i < calls.size(); ++i)
                if (calls[i].first == slot)
                    out.push_back(calls[i].second == &a ? "A" : "B");
            return out;
        };
        std::size_t mark = plugin.Callers().size();
        EXPECT_EQ(0, node.OpenPorts());
        EXPECT_EQ(c.open, names("OpenPort", mark));
        mark = plugin.Callers().size();
        EXPECT_EQ(0, node.ClosePorts());
        EXPECT_EQ(c.close, names("ClosePort", mark));
        mark = plugin.Callers().size();
        // The ports were closed a moment ago, yet the close calls go out again, so the slot has to
        // put up with a repeated close.
        EXPECT_EQ(0, CloseNodeLink(&node, LinkClose::Each));
        EXPECT_EQ(c.closeOther, names("ClosePort", mark));
        mark = plugin.Callers().size();
        EXPECT_EQ(0, node.VerifyBasestations(2));
        EXPECT_EQ(c.open, names("Verify", mark));
    }
}

TEST(CBasestationLabels, TreeLabels)
{
    struct Case
    {
        const char* label;
        bool zuph;
        int state;
        std::uint16_t baseChannel;
        std::vector<std::uint16_t> nodeChannels;
        const char* expected;
    };
    // The frequency appears when the base station's channel is within 11 to 26 and some node has a
    // different channel in that band. Channel 20 with nodes on 0 and 27 therefore shows nothing,
    // and with a node on 15 shows 20. State 2 adds the monitoring note, state 3 adds none. A label
    // goes in front and puts the default name in brackets.
    const Case cases[] = {
        {"", false, 1, 15, {15, 15}, "Base Station Com 4"},
        {"", false, 1, 20, {15}, "Base Station Com 4 (Freq: 20)"},
        {"", false, 2, 15, {}, "Base Station Com 4 (Monitoring)"},
        {"", false, 2, 20, {15}, "Base Station Com 4 (Monitoring) (Freq: 20)"},
        {"", false, 1, 0, {15}, "Base Station Com 4"},
        {"", false, 1, 20, {0, 27}, "Base Station Com 4"},
        {"Lab", false, 1, 15, {}, "Lab (Base Station Com 4)"},
        {"", true, 1, 15, {}, "ZUPH Com 4"},
        {"Roof", true, 3, 15, {}, "Roof (ZUPH Com 4)"},
        // Only a channel of the band is shown.
        {"", false, 1, 11, {15}, "Base Station Com 4 (Freq: 11)"},
        {"", false, 1, 26, {15}, "Base Station Com 4 (Freq: 26)"},
        {"", false, 1, 10, {15}, "Base Station Com 4"},
        {"", false, 1, 27, {15}, "Base Station Com 4"},
        {"Lab", false, 2, 12, {15}, "Lab (Base Station Com 4) (Monitoring) (Freq: 12)"},
        {"Roof", true, 2, 25, {15}, "Roof (ZUPH Com 4) (Monitoring) (Freq: 25)"},
    };
    for (const auto& c : cases)
    {
        CBasestation base(4, c.state, 1);
        base.SetLabel(c.label);
        base.m_isZuph = c.zuph;
        base.m_radioChannel = c.baseChannel;
        std::vector<std::unique_ptr<CNode>> nodes;
        // Addresses start at 1, because AddNode refuses 0 and the node would then have no
        // influence on the label.
        std::uint16_t address = 1;
        for (std::uint16_t channel : c.nodeChannels)
        {
            nodes.push_back(std::make_unique<CNode>(address++, &base, &base, 2));
            nodes.back()->m_radioChannel = channel;
            base.AddNode(nodes.back().get());
        }
        EXPECT_EQ(c.expected, base.GetTreeLabel()) << c.expected;
        nodes.clear();
    }
}

TEST(CBasestationBinding, BindingByCategoryAndName)
{
    FakeBasestationPlugin plugin;
    halvane::test::FakeTransport transport;
    halvane::test::TestRegistry plugins;
    PXChPlugin* usb = plugins.Add("Basestation", "MasterSlave 2.4 Ghz", &plugin.ops);
    plugins.Add("Communications", "Serial", &transport.ops);
    CBasestation base(4, 0, 1);
    ASSERT_TRUE(base.BindPlugin("Basestation", "MasterSlave 2.4 Ghz", &plugins.registry));
    EXPECT_EQ(usb, base.m_pluginDescriptor);
    EXPECT_EQ("Basestation", base.GetPluginCategory());
    ASSERT_TRUE(base.BindTransportPlugin("Communications", "Serial", &plugins.registry));
    EXPECT_EQ(&transport.ops, base.m_comm.m_pluginOps);
    // A failed binding does not keep the earlier one: the table is cleared, so OpenPort answers -1
    // for no table and not -2 for an empty slot.
    EXPECT_FALSE(base.BindPlugin("Basestation", "Analog 2.4 Ghz", &plugins.registry));
    EXPECT_EQ(nullptr, base.m_pluginOps);
    EXPECT_EQ(-1, base.OpenPort());
}

// AttachListener takes over the rule in either case. If the port opens, the rule lives in the
// listener list and dies with the base station; if not, it is destroyed before the call returns
// -1.
TEST(CBasestationBinding, AttachListenerKeepsTheRuleOnlyWhenThePortOpens)
{
    struct Rule : CMonitorRule
    {
        explicit Rule(int* destroyed) : CMonitorRule(RULE_KEY_LOW_DUTY_CYCLE), m_destroyed(destroyed) {}
        ~Rule() override { ++*m_destroyed; }
        bool OfferPacket(const std::uint8_t*, int) override { return false; }
        int* m_destroyed;
    };
    int destroyed = 0;
    {
        BoundBase b;
        // The port number is changed after construction, so the name COM9 shows that it is read
        // from the field when the port is opened.
        b.base.m_comPort = 9;
        EXPECT_EQ(0, b.base.AttachListener(new Rule(&destroyed)));
        EXPECT_EQ(1u, b.base.m_comm.m_listeners.size());
        EXPECT_EQ(std::vector<std::string>{"\\\\.\\COM9"}, b.transport.OpenedNames());
    }
    EXPECT_EQ(1, destroyed);
    BoundBase failing;
    failing.transport.openResult = 513;
    EXPECT_EQ(-1, failing.base.AttachListener(new Rule(&destroyed)));
    EXPECT_EQ(2, destroyed);
    EXPECT_TRUE(failing.base.m_comm.m_listeners.empty());
}

TEST(CBasestationNodes, AllNodesOnBaseFrequency)
{
    struct Case
    {
        std::uint16_t base;
        std::vector<std::uint16_t> nodes;
        bool expected;
    };
    // Channels outside 11 to 26 are left out of the comparison: nodes on 0 and 30 do not disagree
    // with 15, and a base station on 0 or 27 agrees with anything. Both ends belong to the band,
    // so 26 against a node on 11 gives false.
    const Case cases[] = {{15, {}, true},  {15, {15, 15}, true}, {15, {15, 16}, false}, {15, {0, 30}, true},
                          {0, {16}, true}, {27, {16}, true},     {26, {11, 26}, false}};
    for (const auto& c : cases)
    {
        CBasestation base(4, 1, 1);
        base.m_radioChannel = c.base;
        // Declared after the base station, so the nodes are destroyed while the map they leave
        // still exists.
        std::vector<std::unique_ptr<CNode>> nodes;
        std::uint16_t address = 1;
        for (auto channel : c.nodes)
        {
            nodes.push_back(std::make_unique<CNode>(address++, &base, &base, 2));
            nodes.back()->m_radioChannel = channel;
            base.AddNode(nodes.back().get());
        }
        EXPECT_EQ(c.expected, base.AllNodesOnBaseFrequency()) << c.base;
    }
}

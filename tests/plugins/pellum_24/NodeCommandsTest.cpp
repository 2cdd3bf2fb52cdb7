// The single-node command flows and the dispatcher against scripted tables: what goes to the base station and the
// node, in which order, and what the node, the tree and the log show afterwards.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "FakeRadio.h"
#include "DatalogDownload.h"
#include "NodeCommands.h"
#include "NodeDispatch.h"
#include "config/ConfigureCommand.h"
#include "maintenance/MaintenanceWindows.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"

using namespace pellumtest;
using halvane::test::ProgressScript;
using halvane::test::ScopedScriptedProgress;

namespace
{
// Each test drives one node and its base station through scripted doubles. state.calls lists the
// base-station and radio calls in the order they were made, so a test clears it before the step it
// measures and then compares the whole list.
class NodeCommands : public FakeRadioTest
{
  protected:
    // The arguments change order on the way: the dispatcher takes the flag straight after the
    // command and the data pointer last. With the defaults a command runs with flag 0 and no data.
    int dispatch(int command, void* data = nullptr, int flag = 0)
    {
        return pellum::NodeCommandDispatch(nullptr, node.get(), command, flag, 0, 0, data);
    }
};

// One row of the alignment table: where the node stands, what the base station answers to a
// channel command, and what must be seen afterwards.
struct AlignCase
{
    const char* name;
    int nodeChannel;
    int state;
    // Used only when a channel command is really sent; a row whose channels already agree never
    // reaches it.
    int channelResult;
    int expected;
    // The complete list of recorded calls, so an empty list also proves that nothing was sent.
    std::vector<std::string> baseCommands;
    int stateAfter;
    // Counted from zero for each row. A state that changes costs one refresh of the tree, a state
    // that stays costs none.
    int refreshes;
    bool failureLogged;
};

// A channel command is 25389 plus the channel, so moving to 18 is 25407. When the channels already
// agree, an unavailable node is still set to available without a command; when the move fails, the
// node keeps its state and the command's own result comes back.
TEST_F(NodeCommands, AlignmentMovesTheBaseStationOnlyWhenNeeded)
{
    const std::vector<AlignCase> cases = {
        {"same channel, available", 15, NODE_STATE_AVAILABLE, 0, 0, {}, NODE_STATE_AVAILABLE, 0, false},
        {"same channel, unavailable", 15, NODE_STATE_UNAVAILABLE, 0, 0, {}, NODE_STATE_AVAILABLE, 1, false},
        {"other channel",
         18,
         NODE_STATE_OTHER_FREQUENCY,
         0,
         0,
         {"base.RunCommand 25407"},
         NODE_STATE_AVAILABLE,
         1,
         false},
        {"channel command fails",
         18,
         NODE_STATE_OTHER_FREQUENCY,
         -2,
         -2,
         {"base.RunCommand 25407"},
         NODE_STATE_OTHER_FREQUENCY,
         0,
         true},
        // A node of unknown channel is tried where the base station is: no channel command of channel 0.
        {"unknown channel", 0, NODE_STATE_UNKNOWN, 0, 0, {}, NODE_STATE_UNKNOWN, 0, false},
    };
    for (const AlignCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so the recorders are emptied here; otherwise calls,
        // refreshes and log lines of earlier rows would count in this one.
        state.calls.clear();
        tree.Clear();
        log.lines.clear();
        // Put back for each row, because a successful move leaves the base station on the node's
        // channel and the next row would then have nothing to align.
        base->m_radioChannel = 15;
        node->m_radioChannel = static_cast<std::uint16_t>(c.nodeChannel);
        node->m_state = c.state;
        state.channelCommandResult = c.channelResult;

        EXPECT_EQ(pellum::AlignBaseStationToNode(node.get()), c.expected);
        EXPECT_EQ(state.calls, c.baseCommands); // nothing else: no radio traffic
        EXPECT_EQ(node->m_state, c.stateAfter);
        EXPECT_EQ(refreshes(), c.refreshes);
        EXPECT_EQ(log.contains("Frequency change failed.  Please manually change to the node's frequency to continue "
                               "communications",
                               0, 1),
                  c.failureLogged);
    }
}

// Reading the node's channel takes only a radio channel: another word leaves the channel as it was, and fails.
TEST_F(NodeCommands, ReadingTheChannelTakesOnlyARadioChannel)
{
    // The words 10 and 27 lie just outside the 2.4 GHz channels 11 to 26; 0 and 0xFFFF are far
    // outside. Each of them must fail with -1.
    struct Case
    {
        std::uint16_t word;
        int result;
        int channelAfter;
    } cases[] = {{21, 0, 21}, {0, -1, 15}, {10, -1, 15}, {27, -1, 15}, {0xFFFF, -1, 15}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.word);
        // Starting each row from 15 undoes the 21 stored by the first one. No word in the table is
        // 15, so a rejected word that was stored after all would show.
        node->m_radioChannel = 15;
        fakeNode.eeprom[90] = c.word;
        EXPECT_EQ(pellum::NodeCommandDispatch(nullptr, node.get(), ::halvane::commands::ID_NODE_READ_CHANNEL, 0, 0, 0,
                                              nullptr),
                  c.result);
        EXPECT_EQ(node->m_radioChannel, c.channelAfter);
    }
}

// This plug-in's quiet stretches and a host worker's keep the one flag at once: the first to end leaves the other's.
TEST_F(NodeCommands, AQuietStretchsEndLeavesAHostWorkersHold)
{
    auto flag = [&] { return LoadShared(prefs.m_suppressActionLog); };
    // The host's hold comes first and outlasts the block below, so the flag must read 1 from here
    // until ReleaseQuietLog.
    HoldQuietLog(&prefs); // a download worker of the host
    {
        // Constructing the object already raises the flag, as the last block shows, so the Raise
        // below is a second one by the same holder.
        pellum::SuppressLog command;
        command.Raise(); // raised again by a later step of the same command
        pellum::QuietActionLog download(&prefs);
        EXPECT_EQ(1, flag());
        // Two releases, followed by the destructors of both objects, must give back no more than
        // these objects took. One release too many would lift the host worker's hold.
        command.Release();
        command.Release();
    }
    EXPECT_EQ(1, flag()) << "lifted under the host worker";
    ReleaseQuietLog(&prefs);
    EXPECT_EQ(0, flag());
    {
        pellum::SuppressLog alone;
        EXPECT_EQ(1, flag());
    }
    EXPECT_EQ(0, flag()) << "held on after its last holder";
}

// The flag is looked at before the command: with flag 1 even the unknown 12345 and 0 answer 0, and
// nothing is sent. With flag 0 an unknown command answers -1.
TEST_F(NodeCommands, NonzeroFlagAndUnknownCommands)
{
    for (int command : {23400, 32454, 25405, 12345, 0})
    {
        EXPECT_EQ(dispatch(command, nullptr, 1), 0) << command;
    }
    EXPECT_TRUE(state.calls.empty());
    // Two of these are edges: 23399 is one below the ping command, and 25416 is 25389 + 27, one
    // past the command for channel 26.
    for (int command : {12345, 23399, 25416, 32401})
        EXPECT_EQ(dispatch(command), -1) << command;
    EXPECT_TRUE(state.calls.empty());
}

// Pairs a command with what the dispatcher returns when the base station cannot be moved to the
// node's channel.
struct FailedAlignmentCase
{
    int command;
    int expected;
};

// The result depends on the command: some report the skipped work as 0, others as -1. In neither
// case does the base station's -2 come through.
TEST_F(NodeCommands, FailedAlignmentSkipsTheCommandWithTheRowsResult)
{
    // The refused move leaves the two on different channels, so each row has to try the alignment
    // again.
    node->m_radioChannel = 18;
    state.channelCommandResult = -2;
    const std::vector<FailedAlignmentCase> cases = {
        {23400, 0},
        {23401, 0},
        {32402, 0},
        {32403, 0},
        {32404, 0},
        {32405, 0},
        {32406, 0},
        {32410, 0},
        {23024, 0},
        {23235, -1},
        {23239, -1},
        {32436, -1},
        {33019, -1},
        {32454, 0},
        {33073, 0},
    };
    for (const FailedAlignmentCase& c : cases)
    {
        SCOPED_TRACE(c.command);
        state.calls.clear();
        EXPECT_EQ(dispatch(c.command), c.expected);
        // Comparing the whole list shows that the command itself did nothing: no port was opened
        // and no radio call followed the refused move.
        EXPECT_EQ(state.calls, std::vector<std::string>{"base.RunCommand 25407"});
    }
}

TEST_F(NodeCommands, ASynchronizedStartWhoseAlignmentFailsGoesOnAsTheEndOfAGroupStart)
{
    node->m_radioChannel = 18;
    state.channelCommandResult = -2;
    // Cleared first, so that finding it set afterwards can only be the work of this dispatch.
    node->m_pBasestation->m_monitoringStarted = false;
    EXPECT_EQ(dispatch(32457), 1);
    // Not started, but the base station is made ready for the network as 32458 does.
    EXPECT_TRUE(node->m_pBasestation->m_monitoringStarted);
    // Only the first call is fixed, because making the base station ready may add others after it.
    EXPECT_EQ(state.calls.front(), "base.RunCommand 25407");
}

TEST_F(NodeCommands, RestorePointRequestsWithoutTheirDataFailQuietly)
{
    // The restore-point requests without their data, or without an image to save, fail without a line each.
    log.lines.clear();
    // The helper passes a null data pointer here, so -1 is the whole answer to each request.
    for (int command : {32447, 32448, 32449, 32450, 32451})
        EXPECT_EQ(dispatch(command), -1) << command;
    EXPECT_TRUE(log.snapshot().empty());
}

TEST_F(NodeCommands, TheServiceToolsOpenOnTheNodesChannel)
{
    // Static, so that the runner below can reach it without a capture. It outlives the test body
    // and is therefore cleared before use.
    static std::vector<pellum::MaintenanceWindow> opened;
    opened.clear();
    // The replacement records which window was asked for instead of showing it. It stays in force
    // until set again, so the previous runner is put back at the end.
    const pellum::MaintenanceRunner previous = pellum::SetMaintenanceRunner(
        [](CNode*, pellum::MaintenanceWindow window)
        {
            opened.push_back(window);
            return 0;
        });
    using W = pellum::MaintenanceWindow;
    // Two different commands, 32407 and 32917, lead to the same window.
    const std::vector<std::pair<int, W>> cases = {
        {32407, W::EepromWords}, {32917, W::EepromWords}, {26234, W::EepromFloats}, {32400, W::Modbus}};
    // The grid needs no channel: it reads nothing until asked.
    state.calls.clear();
    node->m_state = NODE_STATE_OTHER_FREQUENCY;
    EXPECT_EQ(dispatch(32413), 0);
    EXPECT_EQ(opened, std::vector<W>{W::StateGrid});
    EXPECT_TRUE(state.calls.empty());
    for (const auto& [command, window] : cases)
    {
        SCOPED_TRACE(command);
        opened.clear();
        base->m_radioChannel = 15;
        node->m_radioChannel = 18;
        node->m_state = NODE_STATE_OTHER_FREQUENCY;
        state.calls.clear();
        state.channelCommandResult = 0;
        EXPECT_EQ(dispatch(command), 0);
        EXPECT_EQ(opened, std::vector<W>{window});
        EXPECT_EQ(state.calls, std::vector<std::string>{"base.RunCommand 25407"});
        // Nothing opens when the base station cannot follow the node.
        opened.clear();
        // The first dispatch moved the base station to 18. Without this reset the channels would
        // agree, no move would be needed, and the refusal set below would never be met.
        base->m_radioChannel = 15;
        node->m_state = NODE_STATE_OTHER_FREQUENCY;
        state.channelCommandResult = -2;
        // The dispatcher answers 0 whether or not the window opened, so the list of opened windows
        // is what tells the two apart.
        EXPECT_EQ(dispatch(command), 0);
        EXPECT_TRUE(opened.empty());
    }
    pellum::SetMaintenanceRunner(previous);
}

TEST_F(NodeCommands, ConfigureRefusesNodesThatCannotBeConfigured)
{
    // A null text marks a node that can be configured: no box may appear and a window opens
    // instead.
    struct Case
    {
        std::uint16_t legacyNumber; // 0: the model words cannot be read
        const char* text;
        int expected;
    };
    // 2103 is model type 3, 2101 type 1, 2142 type 42 (a window of its own).
    static int windows = 0;
    static int modelWindows = 0;
    windows = 0;
    modelWindows = 0;
    // The comma expression counts the opening and then returns 1, which stands for the window's
    // result and is looked for again at the end of the test.
    const pellum::DialogRunner previous = pellum::SetNodeConfigurationRunner([](CNode*, QWidget*)
                                                                             { return ++windows, 1; });
    // Returning the node's model type shows that the type had already been read and stored when
    // the window opened.
    const pellum::DialogRunner previousModel =
        pellum::SetModelConfigurationRunner([](CNode* n, QWidget*) { return ++modelWindows, int(n->m_modelType); });
    const std::vector<Case> cases = {
        {0, "Unable to communicate with the node.", -3},
        {2103, "This node cannot be configured.", -3},
        {2142, nullptr, 0},
        {2101, nullptr, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.legacyNumber);
        halvane::test::ScriptedPrompt prompt;
        if (c.text)
            prompt.expect(c.text, halvane::PromptAnswer::Ok);
        // The first row makes address 46 fail; left in place, that would make the later rows fail
        // to read their model too.
        fakeNode.failingAddresses.clear();
        // With 0xFFFF at 46 and 48 the legacy number at 112 decides the model.
        fakeNode.eeprom = {{46, 0xFFFF}, {48, 0xFFFF}, {112, c.legacyNumber}, {82, 0}};
        if (c.legacyNumber == 0)
            fakeNode.failingAddresses = {46};
        node->m_state = NODE_STATE_AVAILABLE;
        EXPECT_EQ(dispatch(23235), c.expected);
        EXPECT_EQ(prompt.pending(), 0u);
        EXPECT_EQ(node->m_state, c.legacyNumber == 0 ? NODE_STATE_UNAVAILABLE : NODE_STATE_AVAILABLE);
    }
    EXPECT_EQ(1, windows) << "only the ordinary node opens the tabbed configuration";
    EXPECT_EQ(1, modelWindows) << "the thermocouple node opens its own";
    // The window's result goes back through the last argument.
    int result = 0;
    // The dispatcher's return value stays 0 for an opened window, while the runner's value arrives
    // through the pointer: 1 from the tabbed window, then 42 from the window for legacy number
    // 2142.
    fakeNode.eeprom = {{46, 0xFFFF}, {48, 0xFFFF}, {112, 2101}, {82, 0}};
    EXPECT_EQ(0, dispatch(23235, &result));
    EXPECT_EQ(1, result);
    fakeNode.eeprom = {{46, 0xFFFF}, {48, 0xFFFF}, {112, 2142}, {82, 0}};
    EXPECT_EQ(0, dispatch(32904, &result));
    EXPECT_EQ(42, result);
    pellum::SetModelConfigurationRunner(previousModel);
    pellum::SetNodeConfigurationRunner(previous);
}

// An answered ping also ends what the node was shown to be doing, so the three sampling flags are
// set first and must all be down afterwards.
TEST_F(NodeCommands, PingStoresRssiAndEndsSampling)
{
    node->m_lowDutyCycle = true;
    node->m_samplingStarted = true;
    node->m_syncSampling = true;
    EXPECT_EQ(dispatch(23400), 0);
    EXPECT_TRUE(log.contains("------ Node Ping ------", 0, 0));
    // The order matters: the port is opened and the base station verified before the node is
    // pinged, and the port is closed last.
    EXPECT_EQ(state.calls, (std::vector<std::string>{"base.OpenPort", "base.Verify", "node.Ping", "base.ClosePort"}));
    EXPECT_EQ(node->m_nodeRssi, -42);
    EXPECT_EQ(node->m_rssi, -47);
    EXPECT_TRUE(node->m_identified);
    EXPECT_TRUE(node->m_infoCached);
    EXPECT_FALSE(node->m_lowDutyCycle);
    EXPECT_FALSE(node->m_samplingStarted);
    EXPECT_FALSE(node->m_syncSampling);
    EXPECT_GE(refreshes(), 1);

    // Unanswered (the wrapper tries twice): unavailable, ports closed.
    state.calls.clear();
    // One entry is used up by each attempt, so a ping that is to fail needs two. With no entries
    // left, as in the first half of this test, the ping succeeds.
    state.pingResults = {770, 770};
    EXPECT_EQ(dispatch(32442), 0);
    EXPECT_EQ(node->m_state, NODE_STATE_UNAVAILABLE);
    EXPECT_EQ(state.count("node.Ping"), 2);
    EXPECT_EQ(state.calls.back(), "base.ClosePort");
}

// The port is closed even though it did not open, and neither the base station nor the node is
// addressed in between. The dispatcher still answers 0.
TEST_F(NodeCommands, PortOpenFailureEndsACommandBeforeTheRadio)
{
    state.openResult = 513;
    for (int command : {23400, 32403, 32410, 32402})
    {
        SCOPED_TRACE(command);
        state.calls.clear();
        EXPECT_EQ(dispatch(command), 0);
        EXPECT_EQ(state.calls, (std::vector<std::string>{"base.OpenPort", "base.ClosePort"}));
    }
}

TEST_F(NodeCommands, ShortPacketTestShowsCountsBeforeTheFirstPingAndEveryTenth)
{
    // The cancel comes at the twelfth pump of the window, which leaves room for eleven pings.
    ScopedScriptedProgress windows(ProgressScript{12, "", -1});
    // Pings 1..11: every third fails, its one retry too.
    for (int i = 1; i <= 11; ++i)
    {
        // A failed ping puts two results in the queue, one for the attempt and one for its retry;
        // with a single one the retry would take the next ping's result and shift the pattern.
        state.pingResults.push_back(i % 3 == 0 ? 770 : 0);
        if (i % 3 == 0)
            state.pingResults.push_back(770);
    }
    node->m_rssi = -50;
    node->m_nodeRssi = -60;
    EXPECT_EQ(dispatch(23401), 0);

    ASSERT_EQ(windows.windows().size(), 1u);
    const auto& w = *windows.windows()[0];
    EXPECT_EQ(w.options.title, "Short Packet Range Test - Node 291");
    EXPECT_FALSE(w.options.showBar);
    EXPECT_TRUE(w.modal);
    // Ten pings: 3, 6 and 9 failed; the 11th ran after the update.
    const std::vector<std::string> expected = {
        "Good Pings: 0\t\tBad Pings: 0",
        "Good Pings: 0\t  Bad Pings: 0\tSuccess Rate: 0.00 %\n",
        "Good Pings: 7\t  Bad Pings: 3\tSuccess Rate: 70.00 %\n",
    };
    EXPECT_EQ(w.texts, expected);
    // Eleven pings plus one retry each for the 3rd, 6th and 9th make 14 attempts. The pauses below
    // number 11 because a retry adds none.
    EXPECT_EQ(state.count("node.Ping"), 14);
    EXPECT_EQ(clock.Pauses(), std::vector<int>(11, 10));
    EXPECT_EQ(prefs.m_suppressActionLog, 0);
    EXPECT_EQ(state.calls.back(), "base.ClosePort");
}

// In the real window the RSSI lines are whole: the widest values still show their Max.
TEST_F(NodeCommands, RangeTestLinesFitTheirWindow)
{
    base->m_firmwareMajor = 3;
    base->m_firmwareMinor = 0;
    node->m_rssi = -95;
    node->m_nodeRssi = -95;
    // The byte is a signed value: 0xA1 is 161, and 161 - 256 = -95.
    state.baseRssi = 0xA1; // -95
    state.nodeRssi = 0xA1;
    std::vector<QLabel*> lines;
    QWidget* window = nullptr;
    // The dispatch below blocks in the window's own event loop, so the checks are queued
    // beforehand and run once that loop turns.
    QTimer::singleShot(0,
                       [&]
                       {
                           for (QWidget* top : QApplication::topLevelWidgets())
                               if (top->objectName() == "progressWindow" && top->isVisible())
                                   window = top;
                           if (!window)
                               return;
                           for (QLabel* label : window->findChildren<QLabel*>())
                               if (label->text().contains("Max:"))
                                   lines.push_back(label);
                           for (QLabel* label : lines)
                           {
                               // Measured in a very wide rectangle so that nothing limits the
                               // result, and with tabs expanded because the lines are spaced with
                               // tabs.
                               const QRect needed = label->fontMetrics().boundingRect(
                                   QRect(0, 0, 10000, 100), Qt::AlignLeft | Qt::TextExpandTabs, label->text());
                               EXPECT_GE(label->width(), needed.width()) << label->text().toStdString();
                               EXPECT_LE(label->geometry().right(), window->width()) << label->text().toStdString();
                           }
                           // The test runs until it is cancelled; this click is what lets the
                           // dispatch return.
                           window->findChild<QPushButton*>("progressCancel")->click();
                       });
    EXPECT_EQ(dispatch(23401), 0);
    ASSERT_NE(window, nullptr);
    // Without this, a window with no matching label would pass, since the width checks would have
    // nothing to check.
    EXPECT_FALSE(lines.empty());
}

// The first lines are drawn from what the node holds before any ping; a node nobody has reached holds no figure,
// so the first answer is both the minimum and the maximum.
TEST_F(NodeCommands, RangeTestOfANodeNeverReachedStartsWithoutFigures)
{
    // Built here instead of using the fixture's node, so that its RSSI values are the ones a node
    // starts with.
    const CNode fresh(7, base.get(), base.get(), static_cast<TreeItemId>(107));
    pellum::RangeTestStatistics stats;
    stats.Update(fresh.m_rssi, fresh.m_nodeRssi);
    EXPECT_EQ(stats.BaseLine(), "Base  RSSI: -\t\tMin: - dBm\tMax: - dBm");
    EXPECT_EQ(stats.NodeLine(), "Node RSSI: -\t\tMin: - dBm\tMax: - dBm");
    stats.Update(-47, -42);
    EXPECT_EQ(stats.BaseLine(), "Base  RSSI: -47 dBm\t\tMin: -47 dBm\tMax: -47 dBm");
    EXPECT_EQ(stats.NodeLine(), "Node RSSI: -42 dBm\t\tMin: -42 dBm\tMax: -42 dBm");
}

TEST_F(NodeCommands, RangeTestStatisticsLines)
{
    // The rows are consecutive updates of one object, so their order matters: minimum and maximum
    // carry over from row to row.
    struct Step
    {
        int base;
        int node;
        std::string baseLine;
        std::string nodeLine;
    };
    // -95 is the weakest value that counts; -96 and -100 show a dash and leave minimum and maximum
    // alone. The base goes -60, -40, -70, so the maximum rises to -40 and then the minimum falls
    // to -70.
    const std::vector<Step> steps = {
        {-100, -96, "Base  RSSI: -\t\tMin: - dBm\tMax: - dBm", "Node RSSI: -\t\tMin: - dBm\tMax: - dBm"},
        {-60, -95, "Base  RSSI: -60 dBm\t\tMin: -60 dBm\tMax: -60 dBm",
         "Node RSSI: -95 dBm\t\tMin: -95 dBm\tMax: -95 dBm"},
        {-40, -100, "Base  RSSI: -40 dBm\t\tMin: -60 dBm\tMax: -40 dBm", "Node RSSI: -\t\tMin: -95 dBm\tMax: -95 dBm"},
        {-70, -30, "Base  RSSI: -70 dBm\t\tMin: -70 dBm\tMax: -40 dBm",
         "Node RSSI: -30 dBm\t\tMin: -95 dBm\tMax: -30 dBm"},
    };
    pellum::RangeTestStatistics stats;
    for (const Step& s : steps)
    {
        stats.Update(s.base, s.node);
        EXPECT_EQ(stats.BaseLine(), s.baseLine);
        EXPECT_EQ(stats.NodeLine(), s.nodeLine);
    }
    // One ping does not make an update due. Nine bad ones bring the total to ten, which does, and
    // 1 good of 10 gives the 10.0 checked below.
    stats.CountGood();
    EXPECT_FALSE(stats.UpdateDue());
    for (int i = 0; i < 9; ++i)
        stats.CountBad();
    EXPECT_TRUE(stats.UpdateDue());
    stats.Update(-50, -50);
    EXPECT_DOUBLE_EQ(stats.SuccessRate(), 10.0);
}

TEST_F(NodeCommands, LongPacketTestCountsDownloads)
{
    // The third pump cancels before a third download starts, so two are counted.
    ScopedScriptedProgress windows(ProgressScript{3, "", -1});
    state.downloadResult = 0;
    EXPECT_EQ(dispatch(32402), 0);
    ASSERT_EQ(windows.windows().size(), 1u);
    const auto& w = *windows.windows()[0];
    EXPECT_EQ(w.options.title, "Long Packet Range Test - Node 291");
    EXPECT_EQ(w.texts.back(), "Good Downloads: 2\t\tBad Downloads: 0");
    EXPECT_EQ(state.count("node.DownloadPage"), 2);
}

TEST_F(NodeCommands, SleepAndCyclePowerCloseDirectlyOnFailure)
{
    struct Case
    {
        int command;
        const char* header;
        // Null where the command works by writing an EEPROM word, which has no radio call of its
        // own to count.
        const char* radioCall;
    };
    for (const Case& c : {Case{32403, "------ Node Sleep ------", "node.Sleep"},
                          Case{32410, "------ Node Cycle Power ------", nullptr}})
    {
        SCOPED_TRACE(c.command);
        state.calls.clear();
        EXPECT_EQ(dispatch(c.command), 0);
        EXPECT_TRUE(log.contains(c.header, 0, 0));
        if (c.radioCall)
        {
            EXPECT_EQ(state.count(c.radioCall), 1);
        }
        EXPECT_EQ(state.calls.back(), "base.ClosePort");
    }
    // The power cycle is location 250 = 1.
    EXPECT_EQ(fakeNode.eeprom[250], 1);
}

TEST_F(NodeCommands, SmallChannelRequests)
{
    fakeNode.eeprom[90] = 21;
    EXPECT_EQ(dispatch(32421), 0);
    EXPECT_EQ(node->m_radioChannel, 21);
    // This request takes the node's channel, just read as 21, and moves the base station there.
    EXPECT_EQ(dispatch(32432), 0);
    EXPECT_EQ(base->m_radioChannel, 21);
    EXPECT_EQ(pellum::MoveBaseToChannel(node.get(), 27), -1);
    EXPECT_EQ(pellum::MoveBaseToChannel(node.get(), 10), -1);
    state.calls.clear();
    // The base station is already on 21, so the request succeeds without a command. The move to 12
    // that follows does need one: 25389 + 12 = 25401.
    EXPECT_EQ(pellum::MoveBaseToChannel(node.get(), 21), 0);
    EXPECT_TRUE(state.calls.empty());
    EXPECT_EQ(pellum::MoveBaseToChannel(node.get(), 12), 0);
    EXPECT_EQ(state.calls, std::vector<std::string>{"base.RunCommand 25401"});

    fakeNode.failingAddresses = {90};
    state.calls.clear();
    EXPECT_EQ(dispatch(32421), -1);
    // A failed read answers -1 and still closes the port.
    EXPECT_EQ(state.calls, std::vector<std::string>{"base.ClosePort"});
}

// "Check frequency" is the alignment itself: its answer is the alignment's, and no other command follows it.
TEST_F(NodeCommands, CheckFrequencyAnswersWithTheAlignment)
{
    // The second row shows that the base station's -2 is returned as it is, unlike in the commands
    // that only align first, and that its channel stays 15.
    struct Case
    {
        const char* what;
        int channelResult;
        int result;
        int baseChannel;
    } cases[] = {{"the base station moves", 0, 0, 18}, {"the base station refuses", -2, -2, 15}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        state.calls.clear();
        base->m_radioChannel = 15;
        node->m_radioChannel = 18;
        state.channelCommandResult = c.channelResult;
        EXPECT_EQ(dispatch(32453), c.result);
        EXPECT_EQ(base->m_radioChannel, c.baseChannel);
        EXPECT_EQ(state.calls, std::vector<std::string>{"base.RunCommand 25407"});
    }
}

TEST_F(NodeCommands, OwnerRecordModelAndRemove)
{
    // A copy with the same callbacks at another address, so comparing addresses shows which record
    // the node refers to.
    STreeCallbacks other = tree.record;
    EXPECT_EQ(dispatch(23500, &other), 0);
    EXPECT_EQ(node->m_treeCallbacks, &other);
    // The copy is local to this test while the node belongs to the fixture, so the original goes
    // back before the copy ends. The removal below is also counted through it.
    EXPECT_EQ(dispatch(23500, &tree.record), 0);
    EXPECT_EQ(dispatch(32445), 0);
    EXPECT_EQ(tree.Count("RemoveItem", node->m_treeItem), 1);

    std::uint16_t legacy = 2101;
    EXPECT_EQ(dispatch(32411, &legacy), 0);
    EXPECT_EQ(node->m_modelType, 1);
    // 0xFFFF stands for no legacy number, so the request succeeds and the type found from 2101 is
    // kept.
    legacy = 0xFFFF;
    EXPECT_EQ(dispatch(32411, &legacy), 0);
    EXPECT_EQ(node->m_modelType, 1);

    node->m_state = NODE_STATE_UNAVAILABLE;
    EXPECT_EQ(dispatch(32433), 0);
    EXPECT_EQ(node->m_state, NODE_STATE_AVAILABLE);
    EXPECT_EQ(dispatch(23501), 0);
}
} // namespace

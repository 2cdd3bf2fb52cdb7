/*
 * Runs plug-in commands against a fake node and base station held in memory. SetUp publishes the
 * fixture's RadioState through radio(), and the captureless functions in the two operation tables
 * record their calls there and take their results from it. Channel commands change the base
 * station's m_radioChannel, a successful power cycle sets nodeChannel from EEPROM word 90, and the
 * pings compare the two. Tests set the script fields after SetUp and before the command they run.
 * PluginLog catches log lines through a similar current pointer, and TearDown clears these
 * pointers again.
 */
#pragma once
// A node and its base station whose tables are scripted in memory: the command flows of the node plug-in run
// against them without a port, and every call lands in one ordered list. The base station follows the channel
// commands it is sent; the node answers pings only while the base station is on its channel.
#include <cstdint>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeModelClock.h"
#include "FakeNodePlugin.h"
#include "PellumHost.h"
#include "plugin/PluginHost.h"
#include "RecordingTreeCallbacks.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "prefs/CPreferences.h"
#include "strings/StringTable.h"

namespace pellumtest
{
// The script and the record of one test. With the defaults the operations succeed and the node
// listens on 15, the channel SetUp gives the base station, so a test sets just what should differ.
struct RadioState
{
    // Calls in order: "base.RunCommand 25404", "node.Ping", ...
    std::vector<std::string> calls;
    int nodeChannel = 15; // the channel the node listens on; 0: never answers
    int channelCommandResult = 0;
    int openResult = 0;
    int closeResult = 0;
    int verifyResult = 0;
    std::deque<int> pingResults;  // taken one per framed ping; when empty: answer while on the node's channel
    std::uint8_t nodeRssi = 0xD6; // -42
    std::uint8_t baseRssi = 0xD1; // -47
    std::deque<int> pollStates;   // successive states of the stop poll; the last repeats
    int pollResult = 0;
    int stopResult = 0;
    int triggerResult = 0;
    int eraseResult = 0;
    int sleepResult = 0;
    int cyclePowerResult = 0;
    int downloadResult = 0;
    bool pingShortAnswers = true;      // while on the node's channel
    // The stops are counted in calls, so clearing that list starts the count again.
    int pingShortAfterStops = 0;       // and only once this many stops were sent
    std::deque<int> cyclePowerResults; // taken one per power cycle; when empty: cyclePowerResult
    CBasestation* base = nullptr;

    // Matches the whole entry: "base.RunCommand 25404" does not count "base.RunCommand 25404
    // held".
    int count(const std::string& call) const
    {
        int n = 0;
        for (const std::string& c : calls)
            n += c == call;
        return n;
    }
    // Keeps the order and the held suffix, so a test can compare the full sequence.
    std::vector<std::string> baseCommands() const
    {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind("base.RunCommand", 0) == 0)
                out.push_back(c);
        return out;
    }
};

// Returned by reference so that SetUp and TearDown can assign it. It is null outside a test, so
// the table functions below must run between those two.
inline RadioState*& radio()
{
    static RadioState* state = nullptr;
    return state;
}

// Compares with the fixture's own base station, even when the pinged node belongs to another one.
inline bool onNodeChannel()
{
    return radio()->nodeChannel != 0 && radio()->base && radio()->base->m_radioChannel == radio()->nodeChannel;
}

struct LogLine
{
    int level;
    int kind;
    std::string text;
};

// Log lines as the host keeps them: dropped while the suppress flag is up.
class PluginLog
{
  public:
    static PluginLog*& current()
    {
        static PluginLog* log = nullptr;
        return log;
    }
    // A line is also dropped when no log is current. It is added under the mutex that contains and
    // snapshot take too, so lines may come from another thread.
    static void Log(int level, int kind, std::string text)
    {
        PluginLog* log = current();
        // LoggingUnsuppressed overrides the flag, and without prefs nothing is suppressed.
        if (!log || (log->prefs && LoadShared(log->prefs->m_suppressActionLog) && !LoggingUnsuppressed()))
            return;
        std::lock_guard lock(log->mutex);
        log->lines.push_back({level, kind, std::move(text)});
    }
    // -1 for level or kind matches any value; the text has to match in full.
    bool contains(const std::string& text, int level = -1, int kind = -1) const
    {
        std::lock_guard lock(mutex);
        for (const LogLine& l : lines)
            if (l.text == text && (level < 0 || l.level == level) && (kind < 0 || l.kind == kind))
                return true;
        return false;
    }
    // Returns a copy, so the caller can walk it without holding the lock.
    std::vector<LogLine> snapshot() const
    {
        std::lock_guard lock(mutex);
        return lines;
    }
    CPreferences* prefs = nullptr;
    mutable std::mutex mutex;
    std::vector<LogLine> lines;
};

// Owns the objects as well as the tables they point into. A derived fixture with its own SetUp has
// to call this one, since base and node are created there.
class FakeRadioTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        radio() = &state;
        prefs.m_resourceModule = &halvane::HostStringTable();
        log.prefs = &prefs;
        PluginLog::current() = &log;
        host = SPluginHost{&prefs, &PluginLog::Log, nullptr, nullptr, nullptr, nullptr};
        pellum::SetHost(&host);

        baseOps = SBasestationPluginOps{};
        baseOps.RunCommand = [](CBasestation* b, int command, int, int, int, void* data) -> int
        {
            // The suffix records that data was passed, which tells the channel commands of a scan
            // from those of a plain channel change.
            radio()->calls.push_back("base.RunCommand " + std::to_string(command) + (data ? " held" : ""));
            // 25400 to 25415 stand for channels 11 to 26, for example 25404 - 25389 = 15. The
            // station passed in is the one that moves, and it stays where it was when a failure is
            // scripted.
            if (command >= 25400 && command <= 25415)
            {
                if (radio()->channelCommandResult != 0)
                    return radio()->channelCommandResult;
                b->m_radioChannel = static_cast<std::uint16_t>(command - 25389);
            }
            return 0;
        };
        // The comma operator records the call first and then yields the scripted result.
        baseOps.OpenPort = [](CBasestation*) { return radio()->calls.push_back("base.OpenPort"), radio()->openResult; };
        baseOps.ClosePort = [](CBasestation*)
        { return radio()->calls.push_back("base.ClosePort"), radio()->closeResult; };
        baseOps.Verify = [](CBasestation*, std::uint8_t*)
        { return radio()->calls.push_back("base.Verify"), radio()->verifyResult; };

        // Start from the fake plug-in's table, so that operations not replaced below keep working
        // on its EEPROM words.
        nodeOps = fakeNode.ops;
        nodeOps.Ping = [](CNode*, std::uint8_t* reply, int) -> int
        {
            radio()->calls.push_back("node.Ping");
            int result = onNodeChannel() ? 0 : 770;
            // A scripted result wins over the channel comparison: a 0 here answers even off the
            // channel, and then the two signal bytes are filled in as well.
            if (!radio()->pingResults.empty())
            {
                result = radio()->pingResults.front();
                radio()->pingResults.pop_front();
            }
            if (result == 0)
            {
                reply[9] = radio()->nodeRssi;
                reply[10] = radio()->baseRssi;
            }
            return result;
        };
        nodeOps.PingShort = [](CNode*) -> int
        {
            radio()->calls.push_back("node.PingShort");
            // 1 is an answer, 0 is none. With pingShortAfterStops at 2 the node stays silent until
            // two node.StopNode entries are recorded.
            return radio()->pingShortAnswers && onNodeChannel() &&
                           radio()->count("node.StopNode") >= radio()->pingShortAfterStops
                       ? 1
                       : 0;
        };
        nodeOps.StopNode = [](CNode*) { return radio()->calls.push_back("node.StopNode"), radio()->stopResult; };
        nodeOps.CancelStop = [](CNode*) { return radio()->calls.push_back("node.CancelStop"), 0; };
        nodeOps.PollStopStatus = [](CNode*, int* s) -> int
        {
            radio()->calls.push_back("node.PollStopStatus");
            auto& states = radio()->pollStates;
            *s = states.empty() ? 3 : states.front();
            // States 1, 2 are read as 1, 2, 2 and so on; with no states at all the poll reports 3.
            if (states.size() > 1)
                states.pop_front();
            return radio()->pollResult;
        };
        nodeOps.TriggerNode = [](CNode*, int, std::uint8_t*)
        { return radio()->calls.push_back("node.TriggerNode"), radio()->triggerResult; };
        nodeOps.Erase = [](CNode*) { return radio()->calls.push_back("node.Erase"), radio()->eraseResult; };
        nodeOps.Sleep = [](CNode*) { return radio()->calls.push_back("node.Sleep"), radio()->sleepResult; };
        // A power cycle that works moves the node to the channel of its word 90.
        nodeOps.CyclePower = [](CNode*) -> int
        {
            radio()->calls.push_back("node.CyclePower");
            int result = radio()->cyclePowerResult;
            if (!radio()->cyclePowerResults.empty())
            {
                result = radio()->cyclePowerResults.front();
                radio()->cyclePowerResults.pop_front();
            }
            auto& words = halvane::test::FakeNodePlugin::Current().eeprom;
            // Asks count first, because indexing a missing word would insert 0, and channel 0
            // means a node that never answers. After a failed cycle the node stays on its old
            // channel even if word 90 already holds a new one.
            if (result == 0 && words.count(90))
                radio()->nodeChannel = words[90];
            return result;
        };
        nodeOps.DownloadPage = [](CNode*, std::uint16_t, std::uint16_t*)
        { return radio()->calls.push_back("node.DownloadPage"), radio()->downloadResult; };

        base = std::make_unique<CBasestation>(7, BASESTATION_STATE_AVAILABLE, 1);
        base->m_pluginOps = &baseOps;
        base->m_radioChannel = 15;
        state.base = base.get();
        // 0x0123 is 291, the number that appears in prompts and log lines.
        node = makeNode(0x0123);
        node->m_treeCallbacks = &tree.record;
        // EEPROM words through the newest generation.
        fakeNode.answersV1 = fakeNode.answersV2 = false;
        node->m_eepromProtocol = NODE_EEPROM_PROTOCOL_V3;
    }

    // Needs base to exist already. The new node shares the operation table but gets no tree
    // callbacks; SetUp adds those to its own node.
    std::unique_ptr<CNode> makeNode(std::uint16_t address)
    {
        auto n = std::make_unique<CNode>(address, base.get(), base.get(), static_cast<TreeItemId>(address + 100));
        n->m_pluginOps = &nodeOps;
        n->m_radioChannel = 15;
        return n;
    }

    void TearDown() override
    {
        // The node goes before the base station it was given a pointer to, and both go while
        // radio() and the host are still set.
        node.reset();
        base.reset();
        pellum::SetHost(nullptr);
        PluginLog::current() = nullptr;
        radio() = nullptr;
    }

    // Counts refreshes of this node's own tree item, so node must still exist.
    int refreshes() const { return tree.Count("RefreshItem", node->m_treeItem); }

    RadioState state;
    CPreferences prefs;
    PluginLog log;
    SPluginHost host{};
    halvane::test::FakeModelClock clock;
    halvane::test::FakeNodePlugin fakeNode;
    halvane::test::RecordingTreeCallbacks tree;
    // Nodes and base stations keep the address of these tables, so the tables are declared before
    // base and node and outlive them.
    SNodePluginOps nodeOps{};
    SBasestationPluginOps baseOps{};
    std::unique_ptr<CBasestation> base;
    std::unique_ptr<CNode> node;
};
} // namespace pellumtest

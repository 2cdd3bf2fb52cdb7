/*
 * Runs a real CServerPage against fake plug-ins whose operation tables point at the free functions
 * below. Those functions get no pointer to the test, so they report into the one Recorder that
 * g_recorder names from SetUp to TearDown. A command travels from the page through a table into
 * nodeCommand, baseRun or toolRun, which note it and return 0 or a result the test has stored
 * beforehand. SetUp fills the tables and registers them before it builds the page, and TearDown
 * lets the page go before the recorder.
 */
#pragma once
// The device tree over in-memory plug-ins that record every command they get: a base station on COM3 whose plug-in,
// two node plug-ins and a tool plug-in note each call (plug-in, id, flag, address, data), and the node windows
// replaceable per test.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <fstream>
#include <set>

#include "FakeBasestationPlugin.h"
#include "FakeNodePlugin.h"
#include "TestEnv.h"
#include "WaitUntil.h"
#include "TestRegistry.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/ToolPluginOps.h"
#include "plugin/PluginHost.h"
#include "tree/CServerPage.h"
#include "commands/NodeWindows.h"

using namespace halvane;

namespace
{
// The data pointer is noted as it was passed and nothing behind it is copied, so it is good for
// comparing; what it points to may be gone when a test looks.
struct Call
{
    std::string plugin; // "node", "other", "tool", "base"
    int id;
    int flag;
    int address; // the node's, or the base station's COM number
    void* data;
};

struct Recorder
{
    std::vector<Call> calls;
    std::map<std::pair<int, int>, int> nodeResults; // (address, id) -> result
    std::set<int> answering;                        // addresses whose pings are answered
    std::vector<int> pinged;
    std::function<void(CNode*, int)> onNodeCommand;
    std::function<void(CNode*)> onAttach; // a node plug-in is handed its tree
    std::vector<std::string> log;

    // Returns copies in the order the calls came in.
    std::vector<Call> of(const std::string& plugin) const
    {
        std::vector<Call> out;
        for (const Call& call : calls)
            if (call.plugin == plugin)
                out.push_back(call);
        return out;
    }
    // Matches a whole log line, not a part of one.
    bool logged(const std::string& text) const { return std::find(log.begin(), log.end(), text) != log.end(); }
};
// Null outside a running test. Only recordLog checks for that; the command and ping functions
// dereference it straight away.
Recorder* g_recorder = nullptr;

int nodeCommand(const char* plugin, CNode* node, int id, int flag, void* data)
{
    // Handing over the tree is kept out of the recorded calls, so a test's list starts with real
    // commands.
    if (id == ID_ATTACH_OWNER)
    {
        if (g_recorder->onAttach)
            g_recorder->onAttach(node);
        return 0;
    }
    g_recorder->calls.push_back({plugin, id, flag, node->m_address, data});
    // The hook runs after the call is noted and before the result is looked up, so it can still
    // set the answer to this very command.
    if (g_recorder->onNodeCommand)
        g_recorder->onNodeCommand(node, id);
    // With nodeResults[{7, 12}] = 5, command 12 to address 7 returns 5 and a pair without an entry
    // returns 0.
    auto found = g_recorder->nodeResults.find({node->m_address, id});
    return found == g_recorder->nodeResults.end() ? 0 : found->second;
}
int nodeRun(QWidget*, CNode* node, int id, int flag, int, int, void* data)
{
    return nodeCommand("node", node, id, flag, data);
}
int otherRun(QWidget*, CNode* node, int id, int flag, int, int, void* data)
{
    return nodeCommand("other", node, id, flag, data);
}
int nodePing(CNode* node, std::uint8_t*, int)
{
    // Noted whether or not the node answers. Pings go into this list and do not appear among the
    // calls.
    g_recorder->pinged.push_back(node->m_address);
    return g_recorder->answering.count(node->m_address) ? 0 : 530;
}
int baseRun(CBasestation* base, int id, int flag, int, int, void* data)
{
    // These ids are answered with 0 like the others but left out of the record.
    if (id != ID_ATTACH_OWNER && id != 23007 && id != 23008)
        g_recorder->calls.push_back({"base", id, flag, base->m_comPort, data});
    return 0;
}
int toolRun(CNode* node, int id, int flag, int, int, std::uint8_t*)
{
    // The data argument is dropped, so a tool call is always recorded with a null pointer.
    g_recorder->calls.push_back({"tool", id, flag, node->m_address, nullptr});
    return 0;
}
void recordLog(int, int, std::string text)
{
    if (g_recorder)
        g_recorder->log.push_back(std::move(text));
}

class NodeRouterTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Set before the log function and the page, since both can report into it.
        g_recorder = &recorder;
        previousLog = ThePluginHost()->log;
        ThePluginHost()->log = &recordLog;
        baseFake.eeprom[112] = 2201;
        baseFake.eeprom[108] = 0x020A;
        baseFake.ops.RunCommand = &baseRun;
        registry.Add("Basestation", kDefaultBasestationPlugin, &baseFake.ops);
        nodeFake.ops.RunCommand = &nodeRun;
        nodeFake.ops.Ping = &nodePing;
        registry.Add("Node", kDefaultNodePlugin, &nodeFake.ops);
        // Copied after RunCommand and Ping were replaced, so the second node plug-in shares
        // nodePing and differs only in the name it records.
        otherOps = nodeFake.ops;
        otherOps.RunCommand = &otherRun;
        registry.Add("Node", "Other", &otherOps);
        toolOps.RunCommand = &toolRun;
        registry.Add("NodePlugin", "Tool", &toolOps);

        CServerPage::Options options;
        options.registry = &registry.registry;
        options.dataFolder = dirs.data();
        // Pauses the page asks for take no time.
        options.sleep = [](std::chrono::milliseconds) {};
        page = std::make_unique<CServerPage>(options);
        page->AddBasestation(3);
        base = page->FindBasestationByPort(3);
        ASSERT_NE(base, nullptr);
        base->m_radioChannel = 15;
        // Installs the windows as they are at this point. A test that changes them afterwards
        // calls install().
        previousWindows = SetNodeWindows(windows);
    }
    void TearDown() override
    {
        SetNodeWindows(previousWindows);
        // The page is destroyed while the log function and the recorder are still in place, so
        // anything reported on the way out has somewhere to go.
        page.reset();
        ThePluginHost()->log = previousLog;
        g_recorder = nullptr;
    }
    void install() { SetNodeWindows(windows); }

    // Returns null when the page has no node for the new item. The default channel equals the one
    // SetUp gives the base station.
    CNode* addNode(int address, int channel = 15)
    {
        const TreeItemId item = page->AddNodeToBasestation(base, static_cast<std::uint16_t>(address));
        CNode* node = page->NodeOf(item);
        if (node)
            node->m_radioChannel = static_cast<std::uint16_t>(channel);
        return node;
    }
    std::vector<int> childAddresses()
    {
        std::vector<int> out;
        const auto view = page->Item(base->m_treeItem);
        // A child without a node shows up as -1, so the list keeps the tree's length and order.
        for (TreeItemId child : view->children)
            out.push_back(page->NodeOf(child) ? page->NodeOf(child)->m_address : -1);
        return out;
    }
    // The profile once the page's coalesced save has run.
    std::string profileText()
    {
        // Events are processed inside the condition so that the pending save can run. After five
        // seconds the failure is noted and the file is read as it stands.
        EXPECT_TRUE(test::WaitUntil(
            [&]
            {
                QCoreApplication::processEvents();
                return !page->ProfileChangePending();
            },
            std::chrono::seconds(5)));
        std::ifstream in(page->ProfilePath());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    test::IsolatedDirs dirs;
    Recorder recorder;
    test::FakeBasestationPlugin baseFake;
    test::FakeNodePlugin nodeFake;
    SNodePluginOps otherOps{};
    SToolPluginOps toolOps{};
    test::TestRegistry registry;
    std::unique_ptr<CServerPage> page;
    CBasestation* base = nullptr;
    LogMessageFn previousLog = nullptr;
    NodeWindows windows;
    NodeWindows previousWindows;
};
} // namespace

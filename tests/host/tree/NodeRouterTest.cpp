// Node management and command routing of the device tree over in-memory plug-ins: which plug-in gets which command
// with which flag and data, the walk over several nodes, the protocol switch, the scan, removal with open windows,
// and the add-node dialog's path.
#include <thread>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>
#include <fstream>
#include <set>

#include "FakeBasestationPlugin.h"
#include "FakeNodePlugin.h"
#include "ScriptedProgress.h"
#include "ScriptedPrompt.h"
#include "TestEnv.h"
#include "TestRegistry.h"
#include "app/LogMessage.h"
#include "errors/ErrorText.h"
#include "messages/QtMessageTarget.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/CPXFormViewList.h"
#include "model/ToolPluginOps.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "tree/CServerPage.h"
#include "commands/NodeOperationCommands.h"
#include "commands/NodeWindows.h"
#include "../RouterFixture.h"

using namespace halvane;

// ---- items -------------------------------------------------------------------------------------------------------

TEST_F(NodeRouterTest, NodesGoInAddressOrderAndDuplicatesAreRefused)
{
    // 3 and 8 leave room for an insertion between them, before them and after them. The cases
    // build on each other: each expected list holds the nodes added by the cases before it.
    addNode(3);
    addNode(8);
    struct Case
    {
        int address;
        std::vector<int> after;
    } cases[] = {{5, {3, 5, 8}}, {1, {1, 3, 5, 8}}, {9, {1, 3, 5, 8, 9}}};
    for (const Case& c : cases)
    {
        EXPECT_NE(addNode(c.address), nullptr) << c.address;
        EXPECT_EQ(childAddresses(), c.after) << c.address;
    }
    recorder.log.clear();
    // The refusal comes back as kNoTreeItem and a line in the log. The checks after it look at the
    // tree and at the base station's own node map, since the two have to keep holding the same
    // nodes.
    EXPECT_EQ(page->AddNodeToBasestation(base, 5), kNoTreeItem);
    EXPECT_TRUE(recorder.logged("Error: Cannot add two nodes with the same address."));
    EXPECT_EQ(childAddresses(), (std::vector<int>{1, 3, 5, 8, 9}));
    EXPECT_EQ(base->m_nodes.size(), 5u);
}

TEST_F(NodeRouterTest, ANewNodeCarriesItsPlaceholderAndIsGreyUnderAnUnavailableBaseStation)
{
    CNode* available = addNode(4);
    auto view = page->Item(available->m_treeItem);
    ASSERT_EQ(view->children.size(), 1u);
    auto line = page->Item(view->children[0]);
    EXPECT_EQ(line->text, "Node info not acquired");
    EXPECT_EQ(line->image, 20);
    EXPECT_EQ(view->text, "Node 4");
    EXPECT_EQ(view->colour, 0u);
    EXPECT_EQ(available->GetPluginName(), kDefaultNodePlugin);
    EXPECT_EQ(available->m_radioChannel, 15);
    EXPECT_NE(profileText().find("4"), std::string::npos);

    // A node's colour follows the state its base station has when the node goes in: 0 for the one
    // added before this line, grey for the one added after it.
    base->m_state = BASESTATION_STATE_UNAVAILABLE;
    CNode* grey = addNode(6);
    EXPECT_EQ(page->Item(grey->m_treeItem)->colour, kGreyItemColour);
}

TEST_F(NodeRouterTest, AnAllocationFailureWhileAddingANodeIsAWarningBoxAndNoItem)
{
    test::ScriptedPrompt prompt;
    prompt.expect("\nFile: .\\ServerPage\nLine: ", PromptAnswer::Ok);
    // The exception is thrown from the plug-in's hook in the middle of AddNodeToBasestation(). It
    // must not leave that call: the caller gets kNoTreeItem, and the user gets the box scripted
    // above.
    recorder.onAttach = [](CNode*) { throw std::bad_alloc(); };
    EXPECT_EQ(page->AddNodeToBasestation(base, 5), kNoTreeItem);
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked()[0].title, "Critical Error");
    EXPECT_EQ(prompt.asked()[0].icon, PromptIcon::Warning);
    EXPECT_EQ(prompt.pending(), 0u);
}

// ---- routing -----------------------------------------------------------------------------------------------------

TEST_F(NodeRouterTest, ASingleItemsCommandReachesOnlyItsPlugIns)
{
    CNode* node = addNode(5);
    struct Case
    {
        const char* name;
        bool onBase;
        int id;
        int code;
        std::vector<std::string> reached; // plug-ins in call order
        // The base station's plug-in gets the code of OnCmdMsg() as its flag, 7 in the second
        // case. For a node a code other than 0 ends the routing, so neither its plug-in nor the
        // tools hear of it.
        int flag;
    } cases[] = {
        {"base command", true, 23010, 0, {"base"}, 0},
        {"base update request carries the code", true, 23010, 7, {"base"}, 7},
        {"node command goes to the node, then the tools", false, 32403, 0, {"node", "tool"}, 0},
        {"node update request reaches nobody", false, 32403, 1, {}, 0},
    };
    for (const Case& c : cases)
    {
        recorder.calls.clear();
        page->SetSelection({c.onBase ? base->m_treeItem : node->m_treeItem});
        page->OnCmdMsg(c.id, c.code, 0, nullptr);
        std::vector<std::string> reached;
        // The calls are kept in the order they were made, so comparing the whole list checks both
        // who was reached and that the tools came after the node.
        for (const Call& call : recorder.calls)
        {
            reached.push_back(call.plugin);
            EXPECT_EQ(call.id, c.id) << c.name;
            EXPECT_EQ(call.flag, c.flag) << c.name;
        }
        EXPECT_EQ(reached, c.reached) << c.name;
    }
}

// "Node Discovery" of the tool bar goes to the base station of the first selected item and to nothing when that
// item is not a base station; "Armed Datalogging" on a base station without nodes opens nothing.
TEST_F(NodeRouterTest, NodeDiscoveryGoesToTheSelectedBaseStationAndArmedDataloggingNeedsNodes)
{
    int opened = 0;
    windows.armedDatalogging = [&](const ArmedNodeMap&, CServerPage*)
    {
        ++opened;
        return 0;
    };
    // Follows the filling of the hooks, the order that each test here which replaces a window
    // keeps.
    install();
    page->SetSelection({base->m_treeItem});
    page->OnCmdMsg(commands::ID_ARMED_DATALOGGING, 0, 0, nullptr);
    EXPECT_EQ(opened, 0) << "a base station without nodes";

    CNode* node = addNode(5);
    struct Case
    {
        const char* name;
        TreeItemId selected;
        std::vector<std::string> reached;
    } cases[] = {{"base station", base->m_treeItem, {"base"}}, {"node", node->m_treeItem, {}}};
    for (const Case& c : cases)
    {
        recorder.calls.clear();
        page->SetSelection({c.selected});
        page->OnToolbarCommand(commands::ID_TOOLBAR_NODE_DISCOVERY);
        std::vector<std::string> reached;
        for (const Call& call : recorder.calls)
        {
            reached.push_back(call.plugin);
            // The tool bar's id is translated on the way: the plug-in is called with
            // ID_BASE_NODE_DISCOVERY, not with the id of the button that was pressed.
            EXPECT_EQ(call.id, commands::ID_BASE_NODE_DISCOVERY) << c.name;
            EXPECT_EQ(call.flag, 0) << c.name;
        }
        EXPECT_EQ(reached, c.reached) << c.name;
    }
}

TEST_F(NodeRouterTest, TheGenericNodePathSavesTheProfileAndRefreshesLabels)
{
    CNode* node = addNode(5);
    // With the old file gone, whatever profileText() finds below was written after this point, and
    // the label "tank" in it must come from a save made after SetLabel().
    std::filesystem::remove(page->ProfilePath());
    node->SetLabel("tank");
    page->SetSelection({node->m_treeItem});
    page->OnCmdMsg(32403, 0, 0, nullptr);
    EXPECT_NE(profileText().find("tank"), std::string::npos);
    EXPECT_EQ(page->Item(node->m_treeItem)->text, "tank (Node 5)");
}

TEST_F(NodeRouterTest, TheWalkOverSeveralNodesStopsOnlyAt825)
{
    CNode* a = addNode(1);
    CNode* b = addNode(2);
    CNode* c = addNode(3);
    struct Case
    {
        int secondResult;
        std::vector<int> reached;
    } cases[] = {{825, {1, 2}}, {530, {1, 2, 3}}, {0, {1, 2, 3}}};
    for (const Case& k : cases)
    {
        recorder.calls.clear();
        // Results are scripted by address and command, so only node 2 answers with the case's
        // number. With 825 the walk ends there and node 3 is not called; with 530, a failure, it
        // goes on just as with 0.
        recorder.nodeResults[{2, 32403}] = k.secondResult;
        page->SetSelection({a->m_treeItem, b->m_treeItem, c->m_treeItem});
        page->OnCmdMsg(32403, 0, 0, nullptr);
        std::vector<int> reached;
        for (const Call& call : recorder.of("node"))
            reached.push_back(call.address);
        EXPECT_EQ(reached, k.reached) << k.secondResult;
        EXPECT_TRUE(recorder.of("tool").empty()) << "the walk offers nothing to the tools";
    }
}

TEST_F(NodeRouterTest, AProtocolSwitchRebindsTheNodeAndReissuesTheCommand)
{
    CNode* node = addNode(5);
    // The plug-in only leaves its wish in m_pendingSwitch. The page then binds the node to
    // "Other", clears the pending mark and sends 32408 to the new plug-in. The hook reacts to
    // 32403 alone, so the reissued command does not ask for another switch.
    recorder.onNodeCommand = [](CNode* n, int id)
    {
        if (id == 32403)
            n->m_pendingSwitch = SNodePendingSwitch{true, "Node", "Other", true, 32408};
    };
    page->SetSelection({node->m_treeItem});
    page->OnCmdMsg(32403, 0, 0, nullptr);
    EXPECT_EQ(node->GetPluginName(), "Other");
    EXPECT_FALSE(node->m_pendingSwitch.m_pending);
    auto other = recorder.of("other");
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].id, 32408);
    EXPECT_TRUE(recorder.logged("----------- Attempting protocol switch -----------"));
    EXPECT_TRUE(recorder.logged("----------- Reissuing command -----------"));

    // A switch to a plug-in that is not loaded leaves the node where it was; the command is still reissued.
    recorder.calls.clear();
    recorder.onNodeCommand = [](CNode* n, int id)
    {
        if (id == 32403)
            n->m_pendingSwitch = SNodePendingSwitch{true, "Node", "Missing", true, 32408};
    };
    page->OnCmdMsg(32403, 0, 0, nullptr);
    EXPECT_EQ(node->GetPluginName(), "Other");
    // "Other" is still bound, so it gets the original 32403 as its first call and the reissued
    // 32408 as its second.
    ASSERT_EQ(recorder.of("other").size(), 2u);
    EXPECT_EQ(recorder.of("other")[1].id, 32408);
}

TEST_F(NodeRouterTest, AProtocolSwitchDuringAToolbarCommandPressesTheSameButtonAgain)
{
    CNode* node = addNode(5);
    // The old plug-in defers another command than the button's: the button is what the new one gets.
    recorder.onNodeCommand = [](CNode* n, int id)
    {
        if (id == 32914)
            n->m_pendingSwitch = SNodePendingSwitch{true, "Node", "Other", true, 32408};
    };
    page->SetSelection({node->m_treeItem});
    page->OnToolbarCommand(32914);
    EXPECT_EQ(node->GetPluginName(), "Other");
    auto other = recorder.of("other");
    ASSERT_EQ(other.size(), 1u);
    // 32914, the button, and not the 32408 that the old plug-in had put into the pending switch.
    // In the menu path of the test above the deferred command is the one that counts.
    EXPECT_EQ(other[0].id, 32914);
    EXPECT_EQ(other[0].flag, 0);
    EXPECT_TRUE(recorder.logged("----------- Reissuing command -----------"));
}

TEST_F(NodeRouterTest, ThePlaceholderLineAsksItsNodeForInformation)
{
    CNode* node = addNode(5);
    // The placeholder is an item of its own below the node. A command on it is routed by its
    // parent: the node's plug-in first and then the tools, as if the node were selected.
    const TreeItemId line = page->Item(node->m_treeItem)->children[0];
    page->SetSelection({line});
    page->OnCmdMsg(ID_NODE_LOAD_INFO, 0, 0, nullptr);
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].plugin, "node");
    EXPECT_EQ(recorder.calls[0].id, ID_NODE_LOAD_INFO);
    EXPECT_EQ(recorder.calls[1].plugin, "tool");
}

TEST_F(NodeRouterTest, GroupCommandsGoToTheFirstNodeWithTheNodeMap)
{
    CNode* a = addNode(2);
    CNode* b = addNode(7);
    // Selected against the order of addresses on purpose. The command goes to node 7 because it
    // was selected first, while the map that comes with it is sorted by address.
    page->SetSelection({b->m_treeItem, a->m_treeItem});
    page->OnCmdMsg(32460, 0, 0, nullptr);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].address, 7) << "the first selected node";
    // The map lives only for the command; its contents were checked while it lived.
    recorder.calls.clear();
    NodeMap seen;
    // The recorder has noted the call before it runs this hook, so back() is the call being
    // served. The map is copied by value here, since the pointer is of no use once OnCmdMsg() has
    // returned.
    recorder.onNodeCommand = [&](CNode*, int) { seen = *static_cast<NodeMap*>(recorder.calls.back().data); };
    page->OnCmdMsg(32464, 0, 0, nullptr);
    EXPECT_EQ(seen, (NodeMap{{2, a}, {7, b}}));
}

TEST_F(NodeRouterTest, LowDutyCycleOnTwoChannelsAsksForOneChannelFirst)
{
    // The second argument is the radio channel. 15 and 20 differ, which is what brings up the
    // question about a common frequency.
    CNode* a = addNode(2, 15);
    CNode* b = addNode(7, 20);
    std::vector<std::string> asked;
    bool answer = false;
    windows.frequencyHelper = [&](const std::string& action, const NodeMap& nodes, QWidget*)
    {
        asked.push_back(action);
        EXPECT_EQ(nodes.size(), 2u);
        // Taken by reference, so setting answer below changes the reply of the hook that is
        // already installed.
        return answer;
    };
    install();
    page->SetSelection({a->m_treeItem, b->m_treeItem});
    page->OnCmdMsg(32440, 0, 0, nullptr);
    EXPECT_EQ(asked, std::vector<std::string>{"Low Duty Cycle"});
    EXPECT_TRUE(recorder.calls.empty()) << "cancelled: nothing sent";
    answer = true;
    page->OnCmdMsg(32440, 0, 0, nullptr);
    // After a yes the group command is sent once, not once for each node.
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].id, 32440);

    // One channel: straight to the plug-in.
    asked.clear();
    recorder.calls.clear();
    // Both nodes are now on 15. The question has no reason left, and the command goes out without
    // it.
    b->m_radioChannel = 15;
    page->OnCmdMsg(32440, 0, 0, nullptr);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(recorder.calls.size(), 1u);
}

TEST_F(NodeRouterTest, MultiNodeOperationsOpenTheirWindowsWithTheSelectedNodes)
{
    CNode* a = addNode(2, 15);
    CNode* b = addNode(7, 15);
    std::vector<std::pair<std::string, std::size_t>> opened;
    windows.synchronizedSampling = [&](const NodeMap& n, CServerPage*)
    {
        opened.push_back({"sync", n.size()});
        return 0;
    };
    windows.multiDownloader = [&](const NodeMap& n)
    {
        opened.push_back({"download", n.size()});
        return 0;
    };
    // The flag has to arrive as true: with false the name would become "upgrade unchecked" and not
    // match the table.
    windows.firmwareUpgrade = [&](const NodeMap& n, CServerPage*, bool check)
    {
        opened.push_back({check ? "upgrade" : "upgrade unchecked", n.size()});
        return 0;
    };
    windows.armedDatalogging = [&](const ArmedNodeMap& n, CServerPage*)
    {
        opened.push_back({"datalogging", n.size()});
        return 0;
    };
    windows.multiFrequencyChange = [&](const NodeMap& n, int channel)
    {
        opened.push_back({"channel " + std::to_string(channel), n.size()});
        return 0;
    };
    install();
    // The frequency commands carry the channel in their number, counted from 25389: 25402 gives
    // channel 13 and 25415 gives 26. The two cases are there to catch an offset that is wrong by
    // one.
    struct Case
    {
        int id;
        std::string window;
    } cases[] = {{32456, "sync"},        {32463, "download"},   {32462, "upgrade"},
                 {32455, "datalogging"}, {25402, "channel 13"}, {25415, "channel 26"}};
    page->SetSelection({a->m_treeItem, b->m_treeItem});
    for (const Case& c : cases)
    {
        opened.clear();
        page->OnCmdMsg(c.id, 0, 0, nullptr);
        ASSERT_EQ(opened.size(), 1u) << c.id;
        EXPECT_EQ(opened[0].first, c.window) << c.id;
        EXPECT_EQ(opened[0].second, 2u) << c.id;
        // With two nodes selected these commands belong to the window alone. None of them may also
        // run through the plug-in of each node.
        EXPECT_TRUE(recorder.of("node").empty()) << c.id;
    }
}

// Each operation on several nodes starts its own part of the action log with its header; the data download has none.
TEST_F(NodeRouterTest, NodeOperationsHeadTheirPartOfTheLog)
{
    CNode* a = addNode(2, 15);
    CNode* b = addNode(7, 15);
    // The hooks return at once, so what is in the log afterwards comes from the page and not from
    // a window.
    windows.synchronizedSampling = [](const NodeMap&, CServerPage*) { return 0; };
    windows.multiDownloader = [](const NodeMap&) { return 0; };
    windows.firmwareUpgrade = [](const NodeMap&, CServerPage*, bool) { return 0; };
    windows.armedDatalogging = [](const ArmedNodeMap&, CServerPage*) { return 0; };
    install();
    const char* const headers[] = {"------- Node Synchronized Sampling -------", "------- Node Firmware Upgrade -------",
                                   "------- Node Datalogging -------", "------- Stop Nodes -------"};
    const struct
    {
        int id;
        const char* header; // nullptr: none of the headers
    } cases[] = {{32456, headers[0]}, {32462, headers[1]}, {32455, headers[2]}, {32461, headers[3]}, {32463, nullptr}};
    page->SetSelection({a->m_treeItem, b->m_treeItem});
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        recorder.log.clear();
        page->OnCmdMsg(c.id, 0, 0, nullptr);
        for (const std::string h : headers)
            EXPECT_EQ(std::count(recorder.log.begin(), recorder.log.end(), h), c.header && h == c.header ? 1 : 0)
                << h << "\n" << testing::PrintToString(recorder.log);
    }
}

TEST_F(NodeRouterTest, DifferentChannelsCancelledOpenNothingAndLeaveTheLogOn)
{
    CPreferences prefs;
    CPreferences* previous = ThePluginHost()->prefs;
    // The host gets preferences that belong to this test, and the old pointer is put back as soon
    // as the command has run, because prefs is a local and must not be reachable after the test.
    ThePluginHost()->prefs = &prefs;
    CNode* a = addNode(2, 15);
    CNode* b = addNode(3, 15);
    CNode* c = addNode(4, 20);
    std::string action;
    // Neither 0 nor 1, so a dialog that never came up is told apart from one that saw the log
    // switched on or off.
    int suppressedDuringDialog = -1;
    windows.frequencyHelper = [&](const std::string& name, const NodeMap&, QWidget*)
    {
        action = name;
        // The action log is held back while the question is open. Reading the value here is the
        // way to see that, since it is 0 again once the command has returned, also when the answer
        // was to cancel.
        suppressedDuringDialog = prefs.m_suppressActionLog;
        return false;
    };
    bool opened = false;
    windows.synchronizedSampling = [&](const NodeMap&, CServerPage*)
    {
        opened = true;
        return 0;
    };
    install();
    page->SetSelection({a->m_treeItem, b->m_treeItem, c->m_treeItem});
    page->OnCmdMsg(32456, 0, 0, nullptr);
    ThePluginHost()->prefs = previous;
    EXPECT_EQ(action, "Synchronized Sampling");
    EXPECT_EQ(suppressedDuringDialog, 1);
    EXPECT_EQ(prefs.m_suppressActionLog, 0);
    EXPECT_FALSE(opened);
    // Moving to another channel is a command to the base station's plug-in, so an empty list means
    // that the cancel came before anything was sent.
    EXPECT_TRUE(recorder.of("base").empty()) << "nothing tuned";
}

TEST_F(NodeRouterTest, DownloadOfANodeOnAnotherChannelTunesItsBaseStationFirst)
{
    CNode* node = addNode(5, 20);
    std::vector<std::string> order;
    windows.multiDownloader = [&](const NodeMap&)
    {
        order.push_back("download");
        return 0;
    };
    install();
    recorder.onNodeCommand = [&](CNode*, int id) { order.push_back("node " + std::to_string(id)); };
    page->SetSelection({node->m_treeItem});
    page->OnCmdMsg(32463, 0, 0, nullptr);
    auto tuned = recorder.of("base");
    ASSERT_FALSE(tuned.empty());
    // The command number is made from the node's channel: 20 + 25389 = 25409. It is the same
    // series as the frequency commands above, where 25402 stands for channel 13.
    EXPECT_EQ(tuned[0].id, 20 + 25389);
    EXPECT_EQ(order, (std::vector<std::string>{"download", "node 32463"})) << "then the generic node path";
}

TEST_F(NodeRouterTest, StopGoesToTheBaseStationOfTheLowestAddress)
{
    CNode* a = addNode(9);
    CNode* b = addNode(4);
    NodeMap sent;
    // The operations are plain function pointers, so the lambda may not capture and reaches the
    // recorder through g_recorder. The map is copied because the data is lent for the length of
    // the call, and the copy is owned by whoever takes the call from the recorder.
    baseFake.ops.RunCommand = [](CBasestation* bs, int id, int flag, int, int, void* data)
    {
        if (id == ID_BASE_STOP_NODES)
            g_recorder->calls.push_back({"base", id, flag, bs->m_comPort, new NodeMap(*static_cast<NodeMap*>(data))});
        return 0;
    };
    page->SetSelection({a->m_treeItem, b->m_treeItem});
    page->OnCmdMsg(32461, 0, 0, nullptr);
    auto stops = recorder.of("base");
    ASSERT_EQ(stops.size(), 1u);
    // Takes over the copy that the replaced RunCommand made with new.
    std::unique_ptr<NodeMap> map(static_cast<NodeMap*>(stops[0].data));
    EXPECT_EQ(*map, (NodeMap{{4, b}, {9, a}}));
    EXPECT_TRUE(recorder.logged("------- Stop Nodes -------"));
}

TEST_F(NodeRouterTest, StopSendsEachBaseStationItsOwnNodes)
{
    CNode* a = addNode(9);
    page->AddBasestation(4);
    CBasestation* second = page->FindBasestationByPort(4);
    ASSERT_NE(second, nullptr);
    // Node 4 hangs on the base station at port 4, nodes 9 and 12 on the one at port 3. The
    // selection below mixes them, so the page has to sort the nodes by their base station before
    // it sends anything.
    CNode* b = page->NodeOf(page->AddNodeToBasestation(second, 4));
    CNode* c = addNode(12);
    ASSERT_NE(b, nullptr);
    baseFake.ops.RunCommand = [](CBasestation* bs, int id, int flag, int, int, void* data)
    {
        if (id == ID_BASE_STOP_NODES)
            g_recorder->calls.push_back({"base", id, flag, bs->m_comPort, new NodeMap(*static_cast<NodeMap*>(data))});
        return 0;
    };
    page->SetSelection({a->m_treeItem, b->m_treeItem, c->m_treeItem});
    page->OnCmdMsg(32461, 0, 0, nullptr);
    auto stops = recorder.of("base");
    ASSERT_EQ(stops.size(), 2u);
    std::unique_ptr<NodeMap> first(static_cast<NodeMap*>(stops[0].data));
    std::unique_ptr<NodeMap> next(static_cast<NodeMap*>(stops[1].data));
    // The lowest address's base station first, then the other, neither with a node of the other.
    EXPECT_EQ(stops[0].address, 4);
    EXPECT_EQ(*first, (NodeMap{{4, b}}));
    EXPECT_EQ(stops[1].address, 3);
    EXPECT_EQ(*next, (NodeMap{{9, a}, {12, c}}));
}

TEST_F(NodeRouterTest, BroadcastWithoutToolsCallsNothing)
{
    test::TestRegistry bare;
    CNode* node = addNode(5);
    // A registry without tools gives -1, which a caller can tell from the 0 of a tool that handled
    // the command. The node's own plug-in is not part of a broadcast in either case.
    EXPECT_EQ(BroadcastNodePluginCommand(node, 32403, 0, 0, 0, &bare.registry), -1);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(BroadcastNodePluginCommand(node, 32403, 0, 0, 0, &registry.registry), 0);
    EXPECT_EQ(recorder.of("tool").size(), 1u);
}

namespace
{
std::vector<std::string> g_toolsAsked;
// An operation is a plain function pointer without state, so the template argument gives each tool
// a function and an answer of its own. Its entry in the list joins the address and the answer:
// "5:0" is node 5 answered with 0.
template <int Answer>
int askedTool(CNode* node, int, int, int, int, std::uint8_t*)
{
    g_toolsAsked.push_back(std::to_string(node->m_address) + ":" + std::to_string(Answer));
    return Answer;
}
} // namespace

// Tools are asked in the registry's order of names, whatever order they were found in, and the first that handles
// the command ends the broadcast.
TEST_F(NodeRouterTest, BroadcastAsksToolsInNameOrderUntilOneHandlesIt)
{
    // The braces leave the other operations null. 0 means that the tool has handled the command,
    // any other answer passes it on: Alpha says 5, Beta says 0, and Gamma with its 7 is not asked,
    // although it was registered first.
    SToolPluginOps refuses{}, handles{}, later{};
    refuses.RunCommand = &askedTool<5>;
    handles.RunCommand = &askedTool<0>;
    later.RunCommand = &askedTool<7>;
    test::TestRegistry tools;
    tools.Add("NodePlugin", "Gamma", &later);
    tools.Add("NodePlugin", "Alpha", &refuses);
    tools.Add("NodePlugin", "Beta", &handles);
    CNode* node = addNode(5);
    // The list is a global that outlives a test, so it is emptied before it is used.
    g_toolsAsked.clear();
    EXPECT_EQ(BroadcastNodePluginCommand(node, 32403, 0, 0, 0, &tools.registry), 0);
    EXPECT_EQ(g_toolsAsked, (std::vector<std::string>{"5:5", "5:0"}));
}

// The commands that decide by the node's firmware read its version from the node first; the others leave the
// version the tree holds.
TEST_F(NodeRouterTest, TriggerSessionAndSynchronizedSamplingReadTheFirmwareVersionFirst)
{
    struct Case
    {
        const char* name;
        int id;
        bool toolbar;
        bool reads;
    };
    // 32906 is there twice because it can come in by two ways, OnCmdMsg() and OnToolbarCommand(),
    // and both have to read the version. The last case is the counter-check with a command that
    // must leave it alone.
    const Case cases[] = {
        {"Trigger Session", 32405, false, true},
        {"Trigger Session of the tool bar id", 32906, false, true},
        {"Synchronized Sampling", 32422, false, true},
        {"the tool bar's Trigger Session", 32906, true, true},
        {"a command of the plug-in's own", 32403, false, false},
    };
    // The windows the commands go on to open stay shut.
    windows.armedDatalogging = [](const ArmedNodeMap&, CServerPage*) { return 0; };
    windows.synchronizedSampling = [](const NodeMap&, CServerPage*) { return 0; };
    install();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The position in the table gives each case an address of its own, 40 to 44. The nodes of
        // earlier cases stay in the tree, and a repeated address would be refused.
        CNode* node = addNode(40 + int(&c - cases));
        recorder.answering = {node->m_address};
        // The tree holds 1.2 and the device 10.7. Both parts differ, so the pair found after the
        // command tells whether the version was read from the node.
        node->m_firmwareMajor = 1;
        node->m_firmwareMinor = 2;
        nodeFake.SetFirmware(10, 7);
        page->SetSelection({node->m_treeItem});
        if (c.toolbar)
            page->OnToolbarCommand(c.id);
        else
            page->OnCmdMsg(c.id, 0, 0, nullptr);
        EXPECT_EQ(int(node->m_firmwareMajor), c.reads ? 10 : 1);
        EXPECT_EQ(int(node->m_firmwareMinor), c.reads ? 7 : 2);
    }
}

// A plug-in that fails with an exception under a tool-bar button: a box says so, with the stage a node button had
// reached, and the program goes on.
TEST_F(NodeRouterTest, AToolbarCommandWhosePlugInThrowsEndsInABox)
{
    struct Case
    {
        const char* name;
        bool onNode;
        int id;
        const char* box;
    };
    const Case cases[] = {
        {"a node button", true, 32903, "Error dispatching toolbar message! Error code: A20"},
        {"Node Discovery of the base station", false, 32930, "Error passing message! Error code: A"},
    };
    CNode* node = addNode(60);
    // Both plug-in functions are kept and put back after the loop, so that the last part of the
    // test reaches the recording ones again.
    const auto nodeRun = nodeFake.ops.RunCommand;
    const auto baseRun = baseFake.ops.RunCommand;
    nodeFake.ops.RunCommand = [](QWidget*, CNode*, int, int, int, int, void*) -> int
    { throw std::runtime_error("node plug-in failed"); };
    baseFake.ops.RunCommand = [](CBasestation*, int, int, int, int, void*) -> int
    { throw std::runtime_error("base station plug-in failed"); };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::ScriptedPrompt prompt;
        prompt.expect(c.box, PromptAnswer::Ok);
        // The node button needs a node as the selection and Node Discovery a base station; with
        // the wrong one the command would not get as far as the plug-in that throws.
        page->SetSelection({c.onNode ? node->m_treeItem : base->m_treeItem});
        page->OnToolbarCommand(c.id);
        EXPECT_EQ(prompt.pending(), 0u);
        EXPECT_EQ(prompt.asked().size(), 1u);
    }
    nodeFake.ops.RunCommand = nodeRun;
    baseFake.ops.RunCommand = baseRun;
    // The page goes on.
    recorder.calls.clear();
    page->SetSelection({node->m_treeItem});
    // Repeats a button that failed before. The exception must not have left anything behind that
    // keeps the page from sending the next command.
    page->OnToolbarCommand(32903);
    ASSERT_EQ(recorder.of("node").size(), 1u);
    EXPECT_EQ(recorder.of("node")[0].id, 32903);
}

TEST_F(NodeRouterTest, ToolbarTriggerSessionOnANodeWithoutDataloggingSendsNothing)
{
    test::ScriptedPrompt prompt;
    prompt.expect("This node does not support Datalogging.", PromptAnswer::Ok);
    CNode* node = addNode(5);
    // Model 26 is one that the page refuses Datalogging for. The refusal comes from the page
    // itself, before the plug-in is called, which the empty list of node calls shows.
    node->m_modelType = 26;
    page->SetSelection({node->m_treeItem});
    page->OnToolbarCommand(32906);
    EXPECT_EQ(prompt.pending(), 0u);
    EXPECT_TRUE(recorder.of("node").empty());
    // The node's information line stands for the node.
    node->m_modelType = 0;
    // The first child of the node is its information line. Selecting it instead of the node must
    // lead the button to the same plug-in.
    page->SetSelection({page->Item(node->m_treeItem)->children[0]});
    page->OnToolbarCommand(32903);
    ASSERT_EQ(recorder.of("node").size(), 1u);
    EXPECT_EQ(recorder.of("node")[0].id, 32903);
}

TEST_F(NodeRouterTest, StreamingRefusesASelectionWithANodeThatCannotStream)
{
    test::ScriptedPrompt prompt;
    prompt.expect("This node does not support Streaming.", PromptAnswer::Ok);
    CNode* a = addNode(2);
    CNode* b = addNode(3);
    b->m_modelType = 26;
    int windowsShown = 0;
    int graphs = 0;
    // The window is handed a function that chooses the nodes, not the nodes themselves, so it can
    // be up before the selection is judged. The hook does as a window would: it calls choose() and
    // ends with -1 when it is refused.
    windows.streamingGraphs = [&](const NodeWindows::NodeChooser& choose, CServerPage*)
    {
        ++windowsShown;
        EXPECT_EQ(prompt.pending(), 1u) << "the window is up before the selection is looked at";
        // The comma counts the graph and then yields 0 as the result of the branch.
        return choose() ? ++graphs, 0 : -1;
    };
    install();
    page->SetSelection({a->m_treeItem, b->m_treeItem});
    page->OnCmdMsg(32439, 0, 0, nullptr);
    EXPECT_EQ(windowsShown, 1);
    EXPECT_EQ(graphs, 0);
    EXPECT_EQ(prompt.pending(), 0u);
}

TEST_F(NodeRouterTest, StreamingWithoutAWindowToStreamInEndsBeforeTheSelectionIsLookedAt)
{
    // No main window: the program's own streaming window cannot be opened, which is told before any node is asked.
    test::ScriptedPrompt prompt;
    CNode* node = addNode(2);
    // A model that cannot stream: if the selection were looked at first, the box about Streaming
    // would come up, and the empty list of boxes below would fail.
    node->m_modelType = 26;
    page->SetSelection({node->m_treeItem});
    recorder.log.clear();
    page->OnCmdMsg(32878, 0, 0, nullptr); // the node menu's "Stream"
    // The text after << is evaluated only when the check fails, which is when there is a first box
    // to show.
    EXPECT_TRUE(prompt.asked().empty()) << prompt.asked().front().text;
    EXPECT_TRUE(recorder.logged("Error: Streaming graph window creation failed."));
}

TEST_F(NodeRouterTest, RemoveGreyedComPortsKeepsVerifiedBaseStations)
{
    page->AddBasestation(5);
    CBasestation* greyed = page->FindBasestationByPort(5);
    // The state alone decides who goes: port 5 is unavailable and is removed, while the fixture's
    // base station at port 3 stays.
    greyed->SetState(BASESTATION_STATE_UNAVAILABLE);
    page->OnCmdMsg(33016, 0, 0, nullptr);
    EXPECT_EQ(page->FindBasestationByPort(5), nullptr);
    EXPECT_EQ(page->FindBasestationByPort(3), base);
}

// ---- identification, scan, removal -------------------------------------------------------------------------------

TEST_F(NodeRouterTest, IdentificationBindsThePlugInThatClaimsTheModel)
{
    test::ScopedScriptedProgress progress;
    CNode* node = addNode(5);
    // The model word that the identification reads from the node and then offers to the plug-ins
    // one after the other.
    nodeFake.eeprom[112] = 2141;
    recorder.answering = {5};
    // The node's present plug-in says 1, meaning that the model is not its own. In this command 0
    // is the claim, so a plug-in that answered 0 to whatever it is asked would take over each
    // node.
    recorder.nodeResults[{5, ID_NODE_MATCH_MODEL}] = 1;
    // Only "Other" claims the model word it is given.
    otherOps.RunCommand = [](QWidget*, CNode* n, int id, int, int, int, void* data)
    {
        if (id != ID_NODE_MATCH_MODEL)
            return 0;
        g_recorder->calls.push_back({"other", id, 0, n->m_address, nullptr});
        return *static_cast<std::uint16_t*>(data) == 2141 ? 0 : 1;
    };
    EXPECT_EQ(page->IdentifyNode(node), 0);
    EXPECT_EQ(node->GetPluginName(), "Other");
    EXPECT_TRUE(node->m_identified);

    nodeFake.eeprom[112] = 2100;
    // The first part left the node with "Other". It goes back to the default plug-in, so that the
    // check after the failed identification can show that the binding was not changed.
    node->BindPlugin("Node", kDefaultNodePlugin, &registry.registry);
    profileText(); // the first identification's save is written before the file goes
    std::filesystem::remove(page->ProfilePath());
    // A save copies the tree a batch at a time between events and writes it on a thread of its own: the plug-in
    // lets whatever save was asked for end before it changes the node, so that a save asked before the plug-ins
    // cannot hold the change, and one asked after them must.
    otherOps.RunCommand = [](QWidget*, CNode* n, int id, int, int, int, void*)
    {
        if (id != ID_NODE_MATCH_MODEL)
            return 1;
        EXPECT_TRUE(test::WaitUntil(
            []
            {
                // The copying goes on between events, so this wait has to serve them itself. A
                // wait that only slept would keep the save from ending and run into the five
                // seconds.
                QCoreApplication::processEvents();
                return !CServerPage::Instance()->ProfileChangePending();
            },
            std::chrono::seconds(5)));
        // A mark for the order of the two steps: the text "asked" in the saved profile would mean
        // that the tree was copied after the plug-ins had been called.
        n->m_label = "asked";
        return 1;
    };
    // -1 stands for a node that answered but whose model nobody claimed, and -2 further down for a
    // node that did not answer.
    EXPECT_EQ(page->IdentifyNode(node), -1);
    EXPECT_EQ(node->GetPluginName(), kDefaultNodePlugin);
    const std::string saved = profileText();
    EXPECT_NE(saved.find("<Address>5</Address>"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("asked"), std::string::npos) << "saved before the plug-ins are asked";

    recorder.answering.clear();
    recorder.pinged.clear();
    EXPECT_EQ(page->IdentifyNode(node), -2);
    EXPECT_EQ(recorder.pinged.size(), 4u * 2u) << "four pings, each tried twice by the node wrapper";
}

// What the user watches: identification's window and its steps, for a node that answers and one that does not,
// and the headers the action log gets for an added node and a scan, with the scan's counter of addresses.
TEST_F(NodeRouterTest, IdentificationAndScanSayWhatTheyAreDoing)
{
    recorder.log.clear();
    CNode* node = addNode(5);
    EXPECT_EQ(std::count(recorder.log.begin(), recorder.log.end(), "------- Node Add -------"), 1);
    nodeFake.eeprom[112] = 2141;
    // The silent node gets the same window, but its texts end with the pinging. In both cases the
    // window has to be gone when IdentifyNode() returns.
    const struct
    {
        std::set<int> answering;
        int result;
        std::vector<std::string> texts;
    } cases[] = {
        {{5}, 0, {"Identifying node 5", "Opening connection", "Pinging node", "Loading model", "Closing connection"}},
        {{}, -2, {"Identifying node 5", "Opening connection", "Pinging node"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.result);
        test::ScopedScriptedProgress progress;
        recorder.answering = c.answering;
        EXPECT_EQ(page->IdentifyNode(node), c.result);
        ASSERT_EQ(progress.windows().size(), 1u);
        const auto& window = *progress.windows()[0];
        EXPECT_EQ(window.options.title, "Identifying Node");
        EXPECT_TRUE(test::ShownInOrder(window.texts, c.texts)) << testing::PrintToString(window.texts);
        EXPECT_TRUE(window.destroyed);
        if (c.result == -2)
        {
            // The ordered comparison names texts that must appear, so a text that must not appear
            // is counted on its own.
            EXPECT_EQ(std::count(window.texts.begin(), window.texts.end(), "Loading model"), 0);
        }
    }

    test::ScopedScriptedProgress progress;
    recorder.answering.clear();
    recorder.log.clear();
    page->SetSelection({base->m_treeItem});
    // Both ends belong to the scan, and the counter shows the address itself and not how many were
    // done: from 6 to 8 it starts with "6 of 8".
    page->ScanNetwork(6, 8, false);
    EXPECT_TRUE(recorder.logged("------- Basestation Scan Network -------"));
    ASSERT_FALSE(progress.windows().empty());
    const std::string waiting = "Waiting for network scan to complete\nNode: ";
    EXPECT_TRUE(
        test::ShownInOrder(progress.windows()[0]->texts, {waiting + "6 of 8", waiting + "7 of 8", waiting + "8 of 8"}))
        << testing::PrintToString(progress.windows()[0]->texts);
}

// Cancelling identification while a silent node is pinged stops the pings and ends it as a failed identification.
TEST_F(NodeRouterTest, ACancelledIdentificationStopsPingingAndFails)
{
    CNode* node = addNode(5);
    recorder.answering.clear();
    // Presses Cancel as soon as the window shows this text, so the cancel falls between the pings
    // and not before the first one.
    test::ScopedScriptedProgress progress(test::ProgressScript{.cancelWhenText = "Pinging node"});
    EXPECT_EQ(page->IdentifyNode(node), -2);
    // An uncancelled run makes four pings of two tries, eight in all. Fewer shows that the cancel
    // was heard, and the check below that at least one was sent before it.
    EXPECT_LT(recorder.pinged.size(), 4u * 2u) << "the pings went on after the cancel";
    EXPECT_FALSE(recorder.pinged.empty());
    EXPECT_EQ(node->GetPluginName(), kDefaultNodePlugin);
    EXPECT_FALSE(node->m_identified);
    ASSERT_EQ(progress.windows().size(), 1u);
    EXPECT_TRUE(progress.windows()[0]->destroyed);
}

TEST_F(NodeRouterTest, AScanProbesOnlyTheMissingAddressesAndLoadsTheNewNodes)
{
    test::ScopedScriptedProgress progress;
    addNode(2);
    addNode(3);
    recorder.answering = {4};
    recorder.calls.clear();
    page->SetSelection({base->m_treeItem});
    page->ScanNetwork(1, 5, false);
    std::vector<int> probed(recorder.pinged.begin(), recorder.pinged.end());
    // A silent address is tried more than once and stands in the list several times in a row.
    // Dropping neighbouring repeats is enough, because the scan goes through the addresses in
    // order. 2 and 3 are missing from the result since they are in the tree already.
    probed.erase(std::unique(probed.begin(), probed.end()), probed.end());
    EXPECT_EQ(probed, (std::vector<int>{1, 4, 5}));
    EXPECT_EQ(childAddresses(), (std::vector<int>{2, 3, 4}));
    ASSERT_FALSE(progress.windows().empty());
    EXPECT_EQ(progress.windows()[0]->options.title, "Scanning network");
    // Nodes 2 and 3 and the new node 4. A scan that kept a node object for each silent address
    // would leave 1 and 5 in the map as well.
    EXPECT_EQ(base->m_nodes.size(), 3u) << "no probe left in the node map";
    std::vector<int> loaded;
    for (const Call& call : recorder.of("base"))
        if (call.id == ID_BASE_LOAD_NODE_INFO)
            loaded.push_back(static_cast<CNode*>(call.data)->m_address);
    EXPECT_EQ(loaded, std::vector<int>{4});
    EXPECT_TRUE(base->FindNode(4)->m_new);
    // The log names what the scan found, not only that a node was added.
    EXPECT_TRUE(recorder.logged("Node 4 found"));
    EXPECT_TRUE(recorder.logged("Scan network complete: 1 node found"));
}

TEST_F(NodeRouterTest, ACancelledScanSaysItWasCancelledNotComplete)
{
    // The cancel comes after three rounds of the window's event handling, early in a range of
    // fifty addresses. Address 1 answers before that, so the closing line has one node to count.
    test::ScopedScriptedProgress progress(test::ProgressScript{.cancelAfterPumps = 3});
    recorder.answering = {1};
    page->SetSelection({base->m_treeItem});
    page->ScanNetwork(1, 50, false);
    EXPECT_LT(recorder.pinged.back(), 50) << "the cancel ended the probing";
    // Both forms of the line are ruled out, with the node counted and without it, so a scan that
    // said "complete" before "cancelled" is caught too.
    EXPECT_FALSE(recorder.logged("Scan network complete: 1 node found"));
    EXPECT_FALSE(recorder.logged("Scan network complete: 0 nodes found"));
    EXPECT_TRUE(recorder.logged("Scan network cancelled: 1 node found"));
}

TEST_F(NodeRouterTest, AScanEndsAtTheTopAddress)
{
    test::ScopedScriptedProgress progress;
    recorder.answering = {65535};
    page->SetSelection({base->m_treeItem});
    // 65535 is the largest 16-bit number. A counter of that width which steps on after the last
    // address would start again at 0 and go on probing, so the last ping must be the one to 65535.
    page->ScanNetwork(65534, 65535, false);
    EXPECT_EQ(recorder.pinged.back(), 65535);
    EXPECT_EQ(childAddresses(), std::vector<int>{65535});
}

namespace
{
// A document window that uses one node.
class AssociatedView : public CPXFormView
{
  public:
    // Answers the page as an open document would: 1 to the question whether it uses the item, and
    // a note in removed when that item is taken away. Other messages get 0, so a node this view
    // does not use can go without a question.
    explicit AssociatedView(TreeItemId item)
        : CPXFormView(FORM_VIEW_STREAMING_GRAPH), target(&window,
                                                         [this, item](Message& m) -> std::intptr_t
                                                         {
                                                             if (m.id == WMU_DOCUMENTS_NODE_ASSOCIATION_TEST)
                                                                 return m.wParam == item ? 1 : 0;
                                                             if (m.id == WMU_SERVERPAGE_NODE_REMOVE)
                                                                 removed.push_back(m.wParam);
                                                             return 0;
                                                         })
    {
    }
    QWidget* GetViewWindow() const override { return const_cast<QWidget*>(&window); }
    // Declared before target, which is given its address: members are built in the order of their
    // declaration.
    QWidget window;
    QtMessageTarget target;
    std::vector<TreeItemId> removed;
};
} // namespace

TEST_F(NodeRouterTest, RemovingANodeAnOpenWindowUsesAsksFirst)
{
    CNode* used = addNode(5);
    CNode* free = addNode(6);
    // The id is copied because removal destroys the node, and used must not be read after the
    // second command below. The comparison with what the view was told needs the id afterwards.
    const TreeItemId usedItem = used->m_treeItem;
    AssociatedView view(usedItem);
    CPXFormViewList list;
    list.Add(&view);
    CPXFormViewList* previous = ThePluginHost()->formViews;
    // The list and the view are locals, so at the end of the test the view is taken out of the
    // list and the host gets its former list back.
    ThePluginHost()->formViews = &list;

    test::ScriptedPrompt prompt;
    prompt.expect("associated with node 5", PromptAnswer::No);
    page->SetSelection({usedItem});
    page->OnCmdMsg(32788, 0, 0, nullptr);
    EXPECT_EQ(childAddresses(), (std::vector<int>{5, 6})) << "No leaves everything";
    // With No the window must not hear of a removal either; it would let go of a node that stays
    // in the tree.
    EXPECT_TRUE(view.removed.empty());

    prompt.expect("associated with node 5", PromptAnswer::Yes);
    page->OnCmdMsg(32788, 0, 0, nullptr);
    EXPECT_EQ(childAddresses(), std::vector<int>{6});
    EXPECT_EQ(view.removed, std::vector<TreeItemId>{usedItem});
    EXPECT_EQ(base->FindNode(5), nullptr);
    EXPECT_EQ(prompt.asked().size(), 2u);

    page->SetSelection({free->m_treeItem});
    page->OnCmdMsg(32788, 0, 0, nullptr);
    EXPECT_TRUE(childAddresses().empty());
    EXPECT_EQ(prompt.asked().size(), 2u) << "a node no window uses goes without a question";
    list.Remove(&view);
    ThePluginHost()->formViews = previous;
}

// A node that never answers its pings: the identification gives up after its tries and logs the failure's text
// once, not once a try.
TEST_F(NodeRouterTest, AnIdentificationThatGetsNoAnswerLogsItsErrorOnce)
{
    test::ScopedScriptedProgress progress;
    CNode* node = addNode(9);
    recorder.answering.clear();
    recorder.log.clear();
    EXPECT_EQ(page->IdentifyNode(node), -2);
    EXPECT_FALSE(recorder.pinged.empty());
    const std::string text = GetErrorText(530);
    // An empty text would make the count below say nothing about the error.
    ASSERT_FALSE(text.empty());
    // One line for the whole identification, although the silent node was pinged several times:
    // the tries themselves must not log.
    EXPECT_EQ(std::count(recorder.log.begin(), recorder.log.end(), text), 1)
        << "the log: " << ::testing::PrintToString(recorder.log);
    EXPECT_FALSE(node->m_identified);
}

TEST_F(NodeRouterTest, AddNodeAsksForTheAddressAndReportsAFailedIdentification)
{
    test::ScopedScriptedProgress progress;
    int askedPort = 0;
    windows.addNode = [&](QWidget*, int port) -> std::optional<int>
    {
        askedPort = port;
        // The dialog gives back an optional address: here the user enters 12. The port it is told,
        // 3, is that of the selected base station.
        return 12;
    };
    install();
    page->SetSelection({base->m_treeItem});
    page->OnCmdMsg(32799, 0, 0, nullptr);
    EXPECT_EQ(askedPort, 3);
    // The node stays in the tree although nothing answered at its address. The failure is a line
    // in the log, and the node goes on with the default plug-in.
    EXPECT_EQ(childAddresses(), std::vector<int>{12});
    EXPECT_TRUE(recorder.logged("Communicating with the node failed.  The default node protocol will be used."));
}

// Adding many nodes writes the profile once shortly after, not once per node; a node a reader thread adds is saved
// on the user-interface thread; a page that goes saves what is still marked.
TEST_F(NodeRouterTest, NodeChangesAreSavedTogetherShortlyAfter)
{
    std::filesystem::remove(page->ProfilePath());
    // Fifty nodes, 10 to 59, added without a return to the event loop. The save is therefore still
    // pending after the loop, and no file may be there.
    for (int address = 10; address < 60; ++address)
        ASSERT_NE(addNode(address), nullptr);
    EXPECT_TRUE(page->ProfileChangePending());
    EXPECT_FALSE(std::filesystem::exists(page->ProfilePath())) << "no save for each node";
    const std::string text = profileText();
    for (int address : {10, 35, 59})
        EXPECT_NE(text.find("<Address>" + std::to_string(address) + "</Address>"), std::string::npos) << address;

    std::filesystem::remove(page->ProfilePath());
    auto node = std::make_unique<CNode>(77, base, base, kNoTreeItem);
    // Adding from another thread may mark the profile as changed but not write it. The join before
    // the checks makes the mark visible here, and only then does the unique_ptr let go of the
    // node.
    std::thread reader([&] { page->TreeCallbacks()->AddNode(node.get()); });
    reader.join();
    node.release(); // the tree owns it now
    EXPECT_TRUE(page->ProfileChangePending());
    EXPECT_NE(profileText().find("<Address>77</Address>"), std::string::npos);

    std::filesystem::remove(page->ProfilePath());
    addNode(78);
    // Copied first, since the page is gone after the next line.
    const auto path = page->ProfilePath();
    // No event is served between this and the reading of the file, so the page's destructor has to
    // write the pending change itself and finish the write before it returns.
    page.reset();
    std::ifstream in(path);
    const std::string last(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(last.find("<Address>78</Address>"), std::string::npos) << "saved as the page goes";
}

// A refresh relabels the node's siblings only when its channel changed whether they all share the base station's.
TEST_F(NodeRouterTest, ANodesRefreshRelabelsItsSiblingsWhenTheSharedFrequencyChanges)
{
    CNode* a = addNode(4);
    CNode* b = addNode(5);
    ASSERT_TRUE(a && b);
    // The base station and both nodes are on one channel, which is when the labels leave the
    // frequency out.
    base->m_radioChannel = 15;
    QCoreApplication::processEvents();
    EXPECT_EQ(b->GetTreeLabel(false), page->Item(b->m_treeItem)->text);

    a->m_radioChannel = 18;
    // Only a is refreshed. Its move to 18 ends the shared channel, so the page has to renew the
    // text of b as well, although nothing about b has changed.
    page->RefreshItemLabel(a->m_treeItem);
    EXPECT_EQ(a->GetTreeLabel(true), page->Item(a->m_treeItem)->text);
    EXPECT_EQ(b->GetTreeLabel(true), page->Item(b->m_treeItem)->text) << "the sibling shows its frequency too";
    // If the two forms of the label were the same text, the comparisons before and after this one
    // would hold whatever the page did.
    EXPECT_NE(b->GetTreeLabel(true), b->GetTreeLabel(false));

    // Back to the shared channel: the refresh of a has to take the frequency off the sibling's
    // label again.
    a->m_radioChannel = 15;
    page->RefreshItemLabel(a->m_treeItem);
    EXPECT_EQ(b->GetTreeLabel(false), page->Item(b->m_treeItem)->text);
}

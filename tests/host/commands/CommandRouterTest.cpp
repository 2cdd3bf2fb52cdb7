// The router's tables: for each shape of selection (one base station, one node, a group, an information line) and
// each command, which plug-in was called with what, and which operation's window opened with how many nodes.
#include "../RouterFixture.h"
#include "ScriptedPrompt.h"
#include "ui/KeyState.h"

namespace
{
class CommandRouterTest : public NodeRouterTest
{
  protected:
    // Every call and every window, in order: "base 23010", "node 2 32403", "tool 2 32403", "sync 2".
    std::vector<std::string> reached;

    void recordWindows()
    {
        auto opened = [this](const std::string& name, std::size_t nodes)
        {
            reached.push_back(name + " " + std::to_string(nodes));
            return 0;
        };
        windows.synchronizedSampling = [=](const NodeMap& n, CServerPage*) { return opened("sync", n.size()); };
        windows.multiDownloader = [=](const NodeMap& n) { return opened("download", n.size()); };
        windows.firmwareUpgrade = [=](const NodeMap& n, CServerPage*, bool) { return opened("upgrade", n.size()); };
        windows.armedDatalogging = [=](const ArmedNodeMap& n, CServerPage*) { return opened("datalog", n.size()); };
        windows.multiFrequencyChange = [=](const NodeMap& n, int channel)
        { return opened("channel " + std::to_string(channel), n.size()); };
        windows.streamingGraphs = [=](const NodeWindows::NodeChooser& choose, CServerPage*)
        {
            const auto n = choose();
            return n && !n->empty() ? opened("stream", n->size()) : -1;
        };
        windows.scanNetwork = [this](QWidget*)
        {
            reached.push_back("scan dialog");
            return std::optional<ScanNetworkRequest>();
        };
        windows.addNode = [this](QWidget*, int)
        {
            reached.push_back("address dialog");
            return std::optional<int>();
        };
        install();
    }
    std::vector<std::string> callsAndWindows()
    {
        std::vector<std::string> all;
        for (const Call& call : recorder.calls)
            all.push_back(call.plugin + (call.plugin == "base" ? "" : " " + std::to_string(call.address)) + " " +
                          std::to_string(call.id));
        // Windows open from within the calls' sequence; plug-in calls and windows are compared as two lists.
        all.insert(all.end(), reached.begin(), reached.end());
        return all;
    }
};

enum class Shape
{
    Basestation,
    Node,
    Group,
    InformationLine,
};
} // namespace

TEST_F(CommandRouterTest, EachSelectionShapeHasItsTable)
{
    CNode* two = addNode(2);
    CNode* seven = addNode(7);
    recordWindows();
    struct Case
    {
        Shape shape;
        int id;
        int code;
        std::vector<std::string> expected; // plug-in calls in order, then the windows
    } cases[] = {
        // One base station: its nodes' operations, everything else to its plug-in, update requests included.
        {Shape::Basestation, 32401, 0, {"datalog 2"}},
        {Shape::Basestation, 32422, 0, {"sync 2"}},
        {Shape::Basestation, 32401, 1, {}},
        {Shape::Basestation, 23010, 0, {"base 23010"}},
        {Shape::Basestation, 23010, 3, {"base 23010"}},
        {Shape::Basestation, 32799, 0, {"base 32799", "address dialog"}},
        // One node: its operations, everything else to its plug-in and then the tools; no update reaches it.
        {Shape::Node, 32422, 0, {"sync 1"}},
        {Shape::Node, 32463, 0, {"node 2 32463", "tool 2 32463", "download 1"}},
        {Shape::Node, 23233, 0, {"upgrade 1"}},
        {Shape::Node, 32403, 0, {"node 2 32403", "tool 2 32403"}},
        {Shape::Node, 32408, 0, {"node 2 32408", "tool 2 32408"}},
        {Shape::Node, 32403, 1, {}},
        {Shape::Node, 32422, 1, {}},
        // A group: the multi-node operations, the scan and low duty cycle through the first node with the node map,
        // the channel range, and a walk over every selected item for the rest. Two nodes of one base station are
        // refused a stream, with a box.
        {Shape::Group, 32439, 0, {}},
        {Shape::Group, 32456, 0, {"sync 2"}},
        {Shape::Group, 32463, 0, {"download 2"}},
        {Shape::Group, 32462, 0, {"upgrade 2"}},
        {Shape::Group, 32461, 0, {"base 23022"}},
        {Shape::Group, 32455, 0, {"datalog 2"}},
        {Shape::Group, 32460, 0, {"node 2 32460"}},
        {Shape::Group, 32440, 0, {"node 2 32440"}},
        {Shape::Group, 32464, 0, {"node 2 32464"}},
        {Shape::Group, 25400, 0, {"channel 11 2"}},
        {Shape::Group, 25415, 0, {"channel 26 2"}},
        {Shape::Group, 32403, 0, {"node 2 32403", "node 7 32403"}},
        {Shape::Group, 32456, 1, {}},
        {Shape::Group, 32403, 1, {}},
        // An information line: only the request for its node's information, and the page's own commands.
        {Shape::InformationLine, 32408, 0, {"node 2 32408", "tool 2 32408"}},
        {Shape::InformationLine, 32408, 5, {"node 2 32408", "tool 2 32408"}},
        {Shape::InformationLine, 32403, 0, {}},
        {Shape::InformationLine, 32800, 0, {"scan dialog"}},
    };
    test::ScriptedPrompt prompt;
    prompt.expect("A base station streams one node at a time: select one node of each base station.",
                  halvane::PromptAnswer::Ok);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "shape " << static_cast<int>(c.shape) << ", command " << c.id
                                          << ", code " << c.code);
        switch (c.shape)
        {
        case Shape::Basestation:
            page->SetSelection({base->m_treeItem});
            break;
        case Shape::Node:
            page->SetSelection({two->m_treeItem});
            break;
        case Shape::Group:
            page->SetSelection({two->m_treeItem, seven->m_treeItem});
            break;
        case Shape::InformationLine:
            page->SetSelection({page->Item(two->m_treeItem)->children.at(0)});
            break;
        }
        recorder.calls.clear();
        reached.clear();
        page->OnCmdMsg(c.id, c.code, 0, nullptr);
        EXPECT_EQ(callsAndWindows(), c.expected);
    }
    EXPECT_EQ(prompt.pending(), 0u);
}

TEST_F(CommandRouterTest, ThePagesOwnCommandsAnswerTrueOnlyOnAPick)
{
    addNode(2);
    recordWindows();
    page->SetSelection({base->m_treeItem});
    struct Case
    {
        int id;
        int code;
        bool handled;
        std::vector<std::string> windows;
    } cases[] = {
        {32799, 0, true, {"address dialog"}}, // add node
        {32800, 0, true, {"scan dialog"}},    // scan network
        {33021, 0, true, {"scan dialog"}},    // its second id
        {32800, 1, false, {}},                // an update request runs nothing of the page's
        {23010, 0, false, {}},                // a plug-in's command
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        reached.clear();
        EXPECT_EQ(page->OnCmdMsg(c.id, c.code, 0, nullptr), c.handled);
        EXPECT_EQ(reached, c.windows);
    }
}

TEST_F(CommandRouterTest, ToolBarButtonsReachTheSelectedNodeOrThePage)
{
    CNode* two = addNode(2);
    recordWindows();
    struct Case
    {
        bool onNode;
        int id;
        std::vector<std::string> expected;
    } cases[] = {
        {true, 32903, {"node 2 32903"}},
        {true, 33073, {"node 2 33073"}},  // stop node
        {true, 32908, {"download 1"}},    // a model that downloads through the window
        {true, 32905, {"stream 1"}},      // stream
        {false, 32903, {}},               // a node button with a base station selected
        {false, 32930, {"base 23014"}},   // node discovery
        {false, 32000, {}},               // no button of the tool bars
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        page->SetSelection({c.onNode ? two->m_treeItem : base->m_treeItem});
        recorder.calls.clear();
        reached.clear();
        page->OnToolbarCommand(c.id);
        EXPECT_EQ(callsAndWindows(), c.expected);
    }
}

// The upgrade enforces boot loaders unless F3 is held as the command is chosen, for one node and for a group.
TEST_F(CommandRouterTest, F3HeldAtTheUpgradeCommandLeavesBootLoadersUnenforced)
{
    CNode* two = addNode(2);
    CNode* seven = addNode(7);
    recordWindows();
    std::vector<bool> enforced;
    windows.firmwareUpgrade = [&](const NodeMap&, CServerPage*, bool enforce)
    {
        enforced.push_back(enforce);
        return 0;
    };
    install();
    const struct
    {
        const char* what;
        std::vector<TreeItemId> selection;
        int id;
    } commands[] = {
        {"one node", {two->m_treeItem}, 23233},
        {"a group", {two->m_treeItem, seven->m_treeItem}, 32462},
    };
    for (const auto& c : commands)
        for (bool f3 : {false, true})
        {
            SCOPED_TRACE(::testing::Message() << c.what << (f3 ? ", F3 held" : ""));
            page->SetSelection(c.selection);
            enforced.clear();
            halvane::KeyState::instance().setKeyDown(Qt::Key_F3, f3);
            page->OnCmdMsg(c.id, 0, 0, nullptr);
            halvane::KeyState::instance().clear();
            EXPECT_EQ(enforced, std::vector<bool>{!f3});
        }
}

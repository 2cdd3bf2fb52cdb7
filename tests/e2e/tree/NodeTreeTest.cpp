// Nodes in the device tree through the real serial, base-station and node plug-ins and the simulator: a network
// scan, and the user's round of adding nodes, pinging them, reading their information, changing a channel, finding
// a node on another channel and stopping a sampling node, each command chosen as from a context menu; and a
// walk over three nodes that ends at a cancelled stop but not at an ordinary failure.
#include "TreeFixture.h"

#include "FakeModelClock.h"

#include "SimNode.h"
#include "app/LogMessage.h"
#include "model/CNode.h"

using namespace halvane;
using namespace halvane::test;

namespace
{
constexpr int kPing = 23400;
constexpr int kLoadInfo = 32408;
constexpr int kScanForNode = 32435;
constexpr int kStopNode = 32454;
constexpr int kSetFrequencyBase = 25389;
constexpr int kRangeTest = 23401;
constexpr int kWake = 32404;
constexpr int kCyclePower = 32410;
constexpr int kScanFrequencies = 23009;

class NodeTree : public NodeTreeEndToEnd
{
  protected:
    std::vector<CNode*> nodesUnder(CBasestation* base)
    {
        std::vector<CNode*> nodes;
        const auto view = page->Item(base->m_treeItem);
        for (TreeItemId child : view->children)
            if (CNode* node = page->NodeOf(child))
                nodes.push_back(node);
        return nodes;
    }

    // Lines the user sees at the default logging level (4) that hold the part.
    static int countLines(const std::string& part)
    {
        int count = 0;
        for (const auto& line : TreeLog::instance().lines())
            if (line.level <= 4 && line.text.find(part) != std::string::npos)
                ++count;
        return count;
    }

    static bool hasLineStarting(const std::vector<std::string>& lines, const std::string& start)
    {
        for (const auto& line : lines)
            if (line.rfind(start, 0) == 0)
                return true;
        return false;
    }

    // As a context-menu choice on the one selected item.
    void choose(TreeItemId item, int command)
    {
        page->SetSelection({item});
        page->OnCmdMsg(command, 0, 0, nullptr);
        QCoreApplication::processEvents();
    }
};
} // namespace

TEST_F(NodeTree, ScanningAddressesOneToFiveFindsTheTwoNodesWithTheirInformation)
{
    auto& sim = startSim(usbBasestation());
    auto two = addSimNode(sim, 2, 17);
    auto four = addSimNode(sim, 4, 17);
    two->setEepromWord(108, 0x0A05);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(base->m_state, 1) << TreeLog::instance().text();

    page->SetSelection({base->m_treeItem});
    page->ScanNetwork(1, 5, false);
    ASSERT_TRUE(pumpUntil([&] { return nodesUnder(base).size() == 2; })) << TreeLog::instance().text();
    const auto nodes = nodesUnder(base);
    EXPECT_EQ(nodes[0]->m_address, 2);
    EXPECT_EQ(nodes[1]->m_address, 4);
    int major = 0, minor = 0;
    nodes[0]->GetFirmwareVersion(&major, &minor);
    EXPECT_EQ(major, 0x0A) << "the base station loaded the found node's information";
    EXPECT_EQ(minor, 0x05);
    EXPECT_NE(profileText().find("4"), std::string::npos);
    // The window says in its caption that the probing is over and the information of the found nodes is read.
    const ProgressRecord* scanWindow = nullptr;
    for (const auto& w : progress.windows())
        if (w->options.title == "Scanning network")
            scanWindow = w.get();
    ASSERT_NE(scanWindow, nullptr);
    EXPECT_EQ(scanWindow->titles, std::vector<std::string>{"Loading Node Information"});
    EXPECT_EQ(std::count(scanWindow->texts.begin(), scanWindow->texts.end(), "Loading Node Information"), 0);
    // Its bar then counts the found nodes, each named while its information is read, and ends full.
    EXPECT_EQ(scanWindow->lower, 0);
    EXPECT_EQ(scanWindow->upper, 2);
    for (int address : {2, 4})
        EXPECT_EQ(std::count(scanWindow->texts.begin(), scanWindow->texts.end(),
                             "Loading node information from node " + std::to_string(address)),
                  1)
            << address;
    ASSERT_FALSE(scanWindow->positions.empty());
    EXPECT_EQ(scanWindow->positions.back(), 2);
    for (int address : {2, 4})
        EXPECT_TRUE(TreeLog::instance().contains("Node " + std::to_string(address) + " added to Base Station Com " +
                                                 std::to_string(base->m_comPort)))
            << TreeLog::instance().text();
}

TEST_F(NodeTree, TheUsersRoundOfNodeCommands)
{
    auto& sim = startSim(usbBasestation()); // channel 17
    auto near = addSimNode(sim, 2, 17);
    auto far = addSimNode(sim, 4, 20);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(base->m_state, 1) << TreeLog::instance().text();
    EXPECT_TRUE(TreeLog::instance().contains("Base Station Com " + std::to_string(base->m_comPort) + " verified"))
        << TreeLog::instance().text();

    // Add Node with identification.
    const TreeItemId nearItem = page->AddNodeToBasestation(base, 2);
    ASSERT_NE(nearItem, kNoTreeItem);
    CNode* node = page->NodeOf(nearItem);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(page->IdentifyNode(node), 0) << TreeLog::instance().text();
    EXPECT_EQ(node->GetPluginName(), "Pellum 2.4 Ghz");

    // Ping.
    const auto pingsBefore = near->counters().shortCommands + near->counters().frames;
    choose(nearItem, kPing);
    EXPECT_GT(near->counters().shortCommands + near->counters().frames, pingsBefore);
    EXPECT_EQ(node->m_state, 1);

    // Node information into the tree.
    choose(nearItem, kLoadInfo);
    ASSERT_TRUE(pumpUntil([&] { return hasLineStarting(linesUnder(nearItem), "S/N: "); }))
        << TreeLog::instance().text();
    EXPECT_TRUE(hasLineStarting(linesUnder(nearItem), "Model: "));
    EXPECT_TRUE(hasLineStarting(linesUnder(nearItem), "Firmware: "));
    EXPECT_TRUE(TreeLog::instance().contains("Node 2 information loaded")) << TreeLog::instance().text();

    // Channel change from the Frequency menu: node and base station move together.
    choose(nearItem, kSetFrequencyBase + 21);
    EXPECT_EQ(near->channel(), 21) << TreeLog::instance().text();
    EXPECT_EQ(node->m_radioChannel, 21);
    EXPECT_EQ(base->m_radioChannel, 21);

    // A node on a channel the tree does not know: added, not reachable, then found by scanning.
    const TreeItemId farItem = page->AddNodeToBasestation(base, 4);
    ASSERT_NE(farItem, kNoTreeItem);
    CNode* farNode = page->NodeOf(farItem);
    choose(farItem, kScanForNode);
    EXPECT_EQ(farNode->m_radioChannel, 20) << TreeLog::instance().text();
    choose(farItem, kPing);
    EXPECT_EQ(farNode->m_state, 1) << TreeLog::instance().text();

    // The channels the node was not on were silent, as they should be: no error for each of them.
    for (const auto& line : TreeLog::instance().lines())
        EXPECT_FALSE(line.level == 0 && line.kind == 1) << line.text;

    // Stop a sampling node: one line says it stopped.
    near->setSampling(true);
    TreeLog::instance().clear();
    choose(nearItem, kStopNode);
    EXPECT_FALSE(near->sampling()) << TreeLog::instance().text();
    EXPECT_EQ(base->m_radioChannel, 21) << "the base station followed the node back to its channel";
    EXPECT_EQ(countLines("Successfully stopped"), 1) << TreeLog::instance().text();
    EXPECT_TRUE(TreeLog::instance().contains("Node 2: Successfully stopped the node.")) << TreeLog::instance().text();

    // A wake uses the stop's machinery, but it is no stop to the user.
    near->setSampling(true);
    TreeLog::instance().clear();
    choose(nearItem, kWake);
    EXPECT_EQ(countLines("Successfully woke the node."), 1) << TreeLog::instance().text();
    EXPECT_TRUE(TreeLog::instance().contains("Node 2: Successfully woke the node.")) << TreeLog::instance().text();
    EXPECT_EQ(countLines("stopped"), 0) << TreeLog::instance().text();

    // The range test runs until the user ends it; the log keeps what it counted.
    TreeLog::instance().clear();
    progress.setScript({.cancelAfterPumps = 12});
    choose(nearItem, kRangeTest);
    progress.setScript({});
    EXPECT_EQ(countLines("Short Packet Range Test - Node 2: Good Pings: "), 1) << TreeLog::instance().text();

    // Scan Frequencies walks sixteen channels: it says what it found, not each channel it passed.
    TreeLog::instance().clear();
    choose(base->m_treeItem, kScanFrequencies);
    int frequencyLines = 0;
    for (const auto& line : TreeLog::instance().lines())
        if (line.level <= 4 && line.text.find("is now on frequency") != std::string::npos)
            ++frequencyLines;
    EXPECT_LE(frequencyLines, 1) << TreeLog::instance().text();
    EXPECT_EQ(countLines("Nodes were found on the following frequencies: "), 1) << TreeLog::instance().text();
    EXPECT_EQ(base->m_radioChannel, 21) << "back on the channel it started on";

    // Cycle Power says what came of it, and for which node, in its colour.
    TreeLog::instance().clear();
    choose(nearItem, kCyclePower);
    bool cycled = false;
    for (const auto& line : TreeLog::instance().lines())
        cycled = cycled || (line.text == "Node 2: power cycled" && line.kind == LOG_KIND_SUCCESS);
    EXPECT_TRUE(cycled) << TreeLog::instance().text();
}

// A sleeping node that looks at its radio only now and then hears none of the first wakes: Wake goes on, round
// after round, until it answers, and the user is told once that it woke. The rounds' 33 s run on the model clock.
TEST_F(NodeTree, WakeGoesOnUntilASleepingNodeHearsIt)
{
    auto& sim = startSim(usbBasestation());
    auto sleeper = addSimNode(sim, 2, 17);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    const TreeItemId item = page->AddNodeToBasestation(base, 2);
    ASSERT_NE(item, kNoTreeItem);
    ASSERT_EQ(page->IdentifyNode(page->NodeOf(item)), 0) << TreeLog::instance().text();

    FakeModelClock clock(std::chrono::seconds(4));
    sleeper->sleepHearingWakeAfter(std::chrono::seconds(3));
    TreeLog::instance().clear();
    choose(item, kWake);
    EXPECT_FALSE(sleeper->asleep());
    EXPECT_GT(sleeper->counters().unheard, 0u) << "a wake went out while it slept";
    EXPECT_EQ(countLines("Successfully woke the node."), 1) << TreeLog::instance().text();
    EXPECT_EQ(countLines("Wake node failed."), 0) << TreeLog::instance().text();
    const ProgressRecord& window = *progress.windows().back();
    EXPECT_EQ(window.options.title, "Waking Node 2");
    EXPECT_EQ(window.texts.back(), "Successfully woke the node.");
}

TEST_F(NodeTree, AWalkOverThreeNodesStopsAtACancelledStopButNotAtAFailedOne)
{
    auto& sim = startSim(usbBasestation());
    std::map<std::uint16_t, std::shared_ptr<sim::SimNode>> simNodes;
    for (std::uint16_t address : {2, 4, 7})
        simNodes[address] = addSimNode(sim, address, 17);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(base->m_state, 1) << TreeLog::instance().text();
    std::map<std::uint16_t, TreeItemId> items;
    for (std::uint16_t address : {2, 4, 7})
        items[address] = page->AddNodeToBasestation(base, address);
    auto heard = [&](std::uint16_t address)
    { return simNodes[address]->counters().frames + simNodes[address]->counters().shortCommands; };

    // The stop window of node 4 is cancelled at once: its stop answers 825.
    auto previous = SetProgressFactory(
        [](const ProgressOptions& options) -> std::unique_ptr<IProgress>
        {
            ProgressScript script;
            if (options.title.find("Stopping Node 4") != std::string::npos)
                script.cancelAfterPumps = 1;
            return std::make_unique<ScriptedProgress>(std::make_shared<ProgressRecord>(), script);
        });
    const auto twoBefore = heard(2), sevenBefore = heard(7);
    page->SetSelection({items[2], items[4], items[7]});
    page->OnCmdMsg(kStopNode, 0, 0, nullptr);
    EXPECT_GT(heard(2), twoBefore) << TreeLog::instance().text();
    EXPECT_EQ(heard(7), sevenBefore) << "the walk ended at the cancelled stop";
    SetProgressFactory(previous);

    // Node 4 lost its plug-in: its command fails in the ordinary way, and the walk goes on to node 7.
    page->NodeOf(items[4])->m_pluginOps = nullptr;
    EXPECT_EQ(page->NodeOf(items[4])->RunCommand(nullptr, kStopNode, 0, 0, 0, nullptr), -1);
    page->OnCmdMsg(kStopNode, 0, 0, nullptr);
    EXPECT_GT(heard(7), sevenBefore) << TreeLog::instance().text();
}

// The demo nodes that scripts/run starts hold a factory's EEPROM: their information reads as a new node's would, and
// their calibrations are saved as numbers.
TEST_F(NodeTree, TheDemoNodesShowWhatANewNodeShows)
{
    const sim::BaseStationDescription description = sim::loadDescription(HALVANE_RUN_SIMULATION);
    auto& sim = startSim(description);
    sim::SimNode::addDescribed(sim, description.nodes);
    CBasestation* base = addBasestation(sim);
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(base->m_state, 1) << TreeLog::instance().text();
    const TreeItemId item = page->AddNodeToBasestation(base, 2); // the node on the base station's channel
    ASSERT_NE(item, kNoTreeItem);
    CNode* node = page->NodeOf(item);
    ASSERT_EQ(page->IdentifyNode(node), 0) << TreeLog::instance().text();
    choose(item, kLoadInfo);
    ASSERT_TRUE(pumpUntil([&] { return hasLineStarting(linesUnder(item), "S/N: "); })) << TreeLog::instance().text();
    const std::vector<std::string> lines = linesUnder(item);
    std::string all;
    for (const auto& line : lines)
        all += line + "\n";
    // Node 2 holds the three triggers of the demo's datalog memory, a small part of its 8192 pages.
    for (const char* expected : {"S/N: 2101-31002", "Memory Full: 0%", "Num Triggers: 3"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << " in\n" << all;
    for (const auto& calibration : node->m_channels.m_calibrations)
    {
        EXPECT_EQ(calibration.slope, 1.0f);
        EXPECT_EQ(calibration.offset, 0.0f);
    }
    page.reset();
    const std::string text = profileText();
    EXPECT_NE(text.find("<Slope>1</Slope>"), std::string::npos) << text;
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
}

// Another device took the COM number between two runs (a second simulator here, a bridge for a user): the base
// station the profile held and its nodes are not what answers there now. The user is told, its nodes stay grey,
// and nothing goes to them; the same base station coming back restores them as they were.
TEST_F(NodeTree, ARestartOnAnotherBaseStationOfTheSameComNumberSaysSoAndLeavesItsNodesAlone)
{
    struct Case
    {
        const char* name;
        std::uint32_t serialThen;
        std::uint32_t serialNow;
        bool told;
    } cases[] = {
        {"the same base station", 0x00012345, 0x00012345, false},
        {"another base station", 0x00012345, 0x00012399, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dirs.data() / "profiles");
        auto then = usbBasestation();
        then.serial = c.serialThen;
        auto& first = startSim(then);
        const int com = first.comNumber();
        addSimNode(first, 21, 17);
        CBasestation* base = addBasestation(first);
        ASSERT_NE(base, nullptr);
        ASSERT_FALSE(addAndIdentify(base, {21}).empty()) << TreeLog::instance().text();
        page.reset(); // the program ends: the profile is written
        ASSERT_NE(profileText().find("<SerialNumber>" + std::to_string(c.serialThen) + "</SerialNumber>"),
                  std::string::npos)
            << profileText();
        first.stop();
        sims.clear();

        auto now = usbBasestation();
        now.serial = c.serialNow;
        now.comNumber = com;
        auto& second = startSim(now);
        if (!c.told)
            addSimNode(second, 21, 17);
        ASSERT_EQ(second.comNumber(), com);
        const std::string says = "Base Station Com " + std::to_string(com) + " answered with serial number " +
                                 std::to_string(c.serialNow) + ", not the base station of serial number " +
                                 std::to_string(c.serialThen) + " that its nodes were saved with";
        // Each start on the other base station says so again: the profile keeps the serial number its nodes were
        // saved with while they are shown as not there.
        for (int start = 1; start <= 2; ++start)
        {
            SCOPED_TRACE("start " + std::to_string(start));
            TreeLog::instance().clear();
            makePage(true, false);
            ASSERT_TRUE(pumpUntil([&] { return !page->LoadPending(); }));
            base = page->FindBasestationByPort(com);
            ASSERT_NE(base, nullptr);
            EXPECT_TRUE(base->m_verified) << TreeLog::instance().text();
            EXPECT_EQ(base->m_serialNumber, c.serialNow);
            const auto nodes = nodesUnder(base);
            ASSERT_EQ(nodes.size(), 1u);
            EXPECT_EQ(page->Item(nodes[0]->m_treeItem)->grey, c.told);
            std::optional<TreeLog::Line> told;
            for (const auto& line : TreeLog::instance().lines())
                if (line.text.find(says) != std::string::npos)
                    told = line;
            EXPECT_EQ(told.has_value(), c.told) << TreeLog::instance().text();
            if (told)
            {
                // The start tries its first rate as a probe, whose failures are detail; this is no failure of it.
                EXPECT_TRUE(ShouldShowLogLine(told->level, 4)) << "shown at the default logging level";
                EXPECT_EQ(told->kind, LOG_KIND_ERROR);
            }
            EXPECT_EQ(second.counters().framesRelayed, 0u) << "nothing was sent to the nodes" << simLines();
            page.reset();
            EXPECT_NE(profileText().find("<SerialNumber>" + std::to_string(c.serialThen) + "</SerialNumber>"),
                      std::string::npos)
                << profileText();
        }
        second.stop();
        sims.clear();
    }
}

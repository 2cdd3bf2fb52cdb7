// Node information from a simulated node through the loaded serial, USB base-station and node plug-ins: the lines
// under the node's item, the page read with its location-by-location fallback, and the channel kept when known.
#include <QMenu>
#include <algorithm>

#include "NodeInformation.h"
#include "NodeSimFixture.h"
#include "PellumHost.h"
#include "RecordingTreeCallbacks.h"
#include "model/SGroupMenuRequest.h"
#include "ui/MenuCommand.h"

using namespace pellumtest;

namespace
{
// The node's own dispatcher requests seen while the information loads.
std::vector<int>& dispatched()
{
    // The list is a function-local static because recordCommand is a plain function in the ops
    // table and has no fixture to write to. It outlives a single test, so SetUp empties it.
    static std::vector<int> commands;
    return commands;
}

// Takes the place of RunCommand in the copied ops table. Calls with a non-zero flag are answered
// but not recorded, so dispatched() holds the flag-0 commands in the order they came. The answer
// is 0 for any command, and the work behind the request is not done.
int recordCommand(QWidget*, CNode*, int command, int flag, int, int, void*)
{
    if (flag == 0)
        dispatched().push_back(command);
    return 0;
}

class NodeInformationEndToEnd : public NodeSimFixture
{
  protected:
    void SetUp() override
    {
        NodeSimFixture::SetUp();
        loadStationPlugin();
        // The host is set once the base fixture and the station plug-in are up. TearDown takes it
        // back first, so no pointer to m_host is held while the fixture is dismantled.
        pellum::SetHost(&m_host);
        dispatched().clear();
    }
    void TearDown() override
    {
        pellum::SetHost(nullptr);
        NodeSimFixture::TearDown();
    }

    // A node of model type 5 (Ulvin-T) with serial 4321, firmware 8.22, 7 of 70 half pages used and 2 triggers.
    void startNode()
    {
        startWithStation();
        simNode->setEepromWord(112, 2105);
        simNode->setEepromWord(82, 0);
        simNode->setEepromWord(114, 4321);
        // Words 0 and 2 are the log pointer: page 3 counts as 2 * 3 half pages and offset 264 adds
        // one, which makes 7. Against the 70 in word 116 that is the 10% in kLines.
        simNode->setEepromWord(0, 3);
        simNode->setEepromWord(2, 264);
        simNode->setEepromWord(4, 2);
        simNode->setEepromWord(116, 70);
        simNode->setEepromWord(90, 15);
        node->m_treeCallbacks = &tree.record;
        node->m_treeItem = 77;
        // The real table, with a recorder in the dispatcher's slot.
        ops = *node->m_pluginOps;
        // The plug-in's table is const, so it is copied into the fixture's ops and the copy is
        // changed. The other entries stay the plug-in's own, and the copy lives as long as the
        // fixture.
        ops.RunCommand = &recordCommand;
        node->m_pluginOps = &ops;
    }

    // Gives the lines of the first SetInfoLines call for item 77, each joined with its image
    // number so that one comparison covers both. Later calls are not looked at, so a test that
    // loads several times must clear the tree in between. An empty result means that no lines were
    // set.
    std::vector<std::string> infoLines()
    {
        for (const auto& call : tree.Calls())
            if (call.entry == "SetInfoLines" && call.item == 77)
            {
                std::vector<std::string> out;
                for (const auto& line : call.lines)
                    out.push_back(line.text + " @" + std::to_string(line.image));
                return out;
            }
        return {};
    }

    // Searches the simulator's read log as it stands at the call. A check that a location was not
    // read has to come before a load that does read it.
    bool read(std::uint16_t location)
    {
        const auto reads = simNode->eepromReads();
        return std::find(reads.begin(), reads.end(), location) != reads.end();
    }

    static std::string failedLine()
    {
        return "Failed to load the information of node " + std::to_string(kAddress);
    }

    halvane::test::RecordingTreeCallbacks tree;
    SNodePluginOps ops{};
};

const std::vector<std::string> kLines = {"Model: Ulvin-T @2", "Options: ZQWJ @5",    "S/N: 2105-4321 @3",
                                         "Firmware: 8.22 @4", "Memory Full: 10% @6", "Num Triggers: 2 @7"};

TEST_F(NodeInformationEndToEnd, PageReadGivesTheLinesAndARestorePoint)
{
    startNode();
    ASSERT_EQ(pellum::LoadNodeInformation(node.get()), 0);
    EXPECT_EQ(infoLines(), kLines);
    EXPECT_EQ(node->m_modelType, 5);
    EXPECT_EQ(node->m_serialNumber, 4321u);
    // The two signal strengths differ, so swapped fields would show. The -47 of m_rssi is the one
    // the status text prints.
    EXPECT_EQ(node->m_nodeRssi, -42);
    EXPECT_EQ(node->m_rssi, -47);
    // The recorder sees these requests because they go through the node's own dispatcher. They
    // belong to the restore point, which comes with a page read; the next test, with pages
    // unanswered, expects none.
    EXPECT_EQ(dispatched(), (std::vector<int>{32450, 32447, 32448, 32449}));
    EXPECT_TRUE(LogCapture::instance().contains("------ Node Load Information ------"));
    EXPECT_TRUE(LogCapture::instance().contains("Node " + std::to_string(kAddress) + " information loaded"));
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "ports closed";
}

TEST_F(NodeInformationEndToEnd, NodeThatAnswersPingButNotThePageIsReadLocationByLocation)
{
    startNode();
    simNode->setPagesUnanswered(true);
    ASSERT_EQ(pellum::LoadNodeInformation(node.get()), 0);
    EXPECT_EQ(infoLines(), kLines);
    EXPECT_TRUE(dispatched().empty()) << "no restore point from single locations";
    // The identity words in their order, then the first channel's calibration block.
    const std::vector<std::uint16_t> expected = {114, 20, 22, 108, 120, 0, 2, 116, 4, 150, 152, 154, 156, 158};
    const auto reads = simNode->eepromReads();
    // std::search wants the fourteen locations as one unbroken run. A changed order or an extra
    // read in between fails, while reads before and after the run are allowed.
    auto from = std::search(reads.begin(), reads.end(), expected.begin(), expected.end());
    EXPECT_NE(from, reads.end()) << "reads: " << ::testing::PrintToString(reads);
    // The blocks lie ten bytes apart, so the last word of channel c is at 158 + 10 * c: 158 for
    // the first channel, 228 for the eighth. Seeing it read shows that the block was followed to
    // its end.
    for (int c = 0; c < 8; ++c)
        EXPECT_TRUE(read(static_cast<std::uint16_t>(158 + 10 * c))) << c;
}

TEST_F(NodeInformationEndToEnd, ErasedWordsAreShownAsNotSet)
{
    // An erased word reads 0xFFFF (0xAAAA on some nodes): no serial, log pointer, memory size or trigger count.
    struct Case
    {
        const char* name;
        std::uint16_t serial, logPage, memory, triggers;
        std::vector<std::string> lines;
    };
    // Each row erases different words, and the remaining ones must still give their normal text.
    // With the memory size erased, for example, serial and trigger count are still shown.
    const Case cases[] = {
        {"all erased", 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF,
         {"S/N: 2105-Not Set @3", "Memory Full: Not Set @6", "Num Triggers: Not Set @7"}},
        {"memory size erased", 4321, 3, 0xAAAA, 2,
         {"S/N: 2105-4321 @3", "Memory Full: Not Set @6", "Num Triggers: 2 @7"}},
        {"count erased", 0xAAAA, 3, 70, 0xFFFF,
         {"S/N: 2105-Not Set @3", "Memory Full: 10% @6", "Num Triggers: Not Set @7"}},
    };
    startNode();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // infoLines() takes the first matching call, so without this the second row would be
        // compared with the lines of the first.
        tree.Clear();
        simNode->setEepromWord(114, c.serial);
        simNode->setEepromWord(0, c.logPage);
        simNode->setEepromWord(116, c.memory);
        simNode->setEepromWord(4, c.triggers);
        ASSERT_EQ(pellum::LoadNodeInformation(node.get()), 0);
        const auto lines = infoLines();
        for (const std::string& line : c.lines)
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
                << line << " in " << ::testing::PrintToString(lines);
    }
}

TEST_F(NodeInformationEndToEnd, LocationThatFailsThreeTimesEndsTheCommand)
{
    startNode();
    simNode->setPagesUnanswered(true);
    // The node falls silent where the single-location path begins, after its pause.
    halvane::SetModelPauseHook(
        [&](std::chrono::milliseconds wait)
        {
            // The silence has to begin at this 200 ms pause and not sooner. A node that is silent
            // from the start fails at the ping and takes the path of the next test.
            if (wait == std::chrono::milliseconds(200))
                simNode->setSilent(true);
        });
    EXPECT_EQ(pellum::LoadNodeInformation(node.get()), -1);
    EXPECT_TRUE(infoLines().empty());
    EXPECT_TRUE(dispatched().empty());
    EXPECT_TRUE(LogCapture::instance().contains(failedLine()));
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "ports closed";
}

TEST_F(NodeInformationEndToEnd, NodeThatDoesNotAnswerThePingIsMarkedUnknown)
{
    startNode();
    simNode->setSilent(true);
    // The starting state is asserted so that the unknown state further down is a change made by
    // the load. The failed ping ends the load before any EEPROM read.
    ASSERT_EQ(node->m_state, NODE_STATE_AVAILABLE);
    EXPECT_EQ(pellum::LoadNodeInformation(node.get()), -1);
    EXPECT_TRUE(infoLines().empty());
    EXPECT_EQ(node->m_state, NODE_STATE_UNKNOWN);
    EXPECT_EQ(tree.Count("RefreshItem", 77), 1);
    EXPECT_EQ(node->m_rssi, -100);
    EXPECT_EQ(node->m_nodeRssi, 0);
    EXPECT_TRUE(simNode->eepromReads().empty());
    EXPECT_TRUE(LogCapture::instance().contains(failedLine()));
    EXPECT_FALSE(LogCapture::instance().contains("information loaded"));
    EXPECT_EQ(base->m_comm.m_handle, nullptr) << "ports closed";
}

TEST_F(NodeInformationEndToEnd, KnownChannelIsKeptAndUnknownOneIsRead)
{
    startNode();
    // Word 90 holds 20 while the node object is given 15, so m_radioChannel tells afterwards
    // whether the word was used. With m_infoCached and m_identified both set the 15 stays;
    // clearing m_infoCached alone brings the read back.
    simNode->setEepromWord(90, 20);
    node->m_infoCached = true;
    node->m_identified = true;
    node->m_radioChannel = 15;
    ASSERT_EQ(pellum::LoadNodeInformation(node.get()), 0);
    EXPECT_EQ(node->m_radioChannel, 15);
    EXPECT_FALSE(read(90));

    node->m_infoCached = false;
    ASSERT_EQ(pellum::LoadNodeInformation(node.get()), 0);
    EXPECT_TRUE(read(90));
    EXPECT_EQ(node->m_radioChannel, 20);
    EXPECT_TRUE(node->m_infoCached);

    // A word that is no radio channel is not taken: the channel stays unknown.
    for (std::uint16_t word : {std::uint16_t{0}, std::uint16_t{27}, std::uint16_t{0xFFFF}})
    {
        SCOPED_TRACE(word);
        simNode->setEepromWord(90, word);
        node->m_infoCached = false;
        node->m_radioChannel = 15;
        ASSERT_EQ(pellum::LoadNodeInformation(node.get()), 0);
        EXPECT_EQ(node->m_radioChannel, 15);
        // A refused word does not fail the load, but the flag stays false, so the next load reads
        // word 90 again.
        EXPECT_FALSE(node->m_infoCached);
    }
}
// Through the node plug-in's own dispatcher, as the device tree sends it: the base station goes to the node's
// channel first, then the lines come; the status text and the group menu come the same way.
class NodeInformationThroughTheDispatcher : public NodeInformationEndToEnd
{
};

TEST_F(NodeInformationThroughTheDispatcher, LoadOnAnotherChannelStatusTextAndGroupMenu)
{
    startNode();
    // The loaded table as it is, dispatcher included.
    PXChPlugin* plugin = m_registry.FindPlugin("Node", "Pellum 2.4 Ghz");
    ASSERT_NE(plugin, nullptr);
    // startNode put the recorder into the node's table. The plug-in's own table goes back here, so
    // RunCommand below reaches the real dispatcher.
    node->m_pluginOps = static_cast<const SNodePluginOps*>(plugin->functions);
    // The node sits on channel 20 and the base station on 15, and the two flags make 20 the node's
    // known channel. The load can succeed only after the base station has been moved.
    simNode->setChannel(20);
    node->m_radioChannel = 20;
    node->m_infoCached = true;
    node->m_identified = true;
    base->m_radioChannel = 15;

    ASSERT_EQ(node->RunCommand(nullptr, 32903, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(infoLines(), kLines);
    EXPECT_EQ(base->m_radioChannel, 20) << "the base station followed the node";
    EXPECT_EQ(node->m_state, NODE_STATE_AVAILABLE);

    std::string status = "Node 291";
    node->RunCommand(nullptr, 32502, 0, 0, 0, &status);
    // The text is appended to what the string already held. Channel 20 gives 2405 + 5 * (20 - 11)
    // = 2450 MHz.
    EXPECT_EQ(status, "Node 291\nModel: Ulvin-T\nOptions: Lossless, Extended Range, Synchronized\nStatus: "
                      "Available\nFrequency: 20 (2.450 Ghz)\r\nRSSI: -47 dBm");

    SGroupMenuRequest request{nullptr, 6, 0};
    node->m_lowDutyCycle = true;
    EXPECT_EQ(node->RunCommand(nullptr, 23601, 0, 0, 0, &request), 0);
    // The menu comes back as a raw pointer in the request. The test takes ownership here, so it is
    // deleted even when a later assertion ends the test.
    std::unique_ptr<QMenu> menu(request.menu);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(request.level, 2);
    ASSERT_EQ(menu->actions().size(), 4);
    EXPECT_EQ(halvane::MenuCommandId(menu->actions().front()), 32454);
}

} // namespace

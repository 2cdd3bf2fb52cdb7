// The device tree's display and its widget: labels with hidden-node counts and frequencies, greying with its image
// mappings, item colours, the context menu of each case, the group menu the plug-ins build, tool tips with a
// plug-in's status lines, the paint hook, expansion asking for node information, and the tool bars the selection
// sets.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <QToolTip>
#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "SanitizerReport.h"
#include "FakeBasestationPlugin.h"
#include "FakeNodePlugin.h"
#include "TestEnv.h"
#include "TestRegistry.h"
#include "frame/CControlBarRegistry.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/SGroupMenuRequest.h"
#include "model/SNodePaintRecord.h"
#include "tree/CServerPage.h"
#include "tree/CServerPageView.h"
#include "tree/TreeContextMenus.h"
#include "tree/TreeImageList.h"
#include "tree/TreeItemDelegate.h"
#include "tree/WindowTurns.h"
#include "ui/MenuCommand.h"

using namespace halvane;

namespace
{
constexpr char kNodePlugin[] = "Pellum 2.4 Ghz";

// What the plug-ins' slot 0 saw, for the commands the tree sends.
struct PluginCalls
{
    struct Call
    {
        std::string who; // "base 4", "node 7"
        int command;
        int a;
        QWidget* owner;
    };
    std::vector<Call> calls;
    std::vector<std::pair<CNode*, SNodePaintRecord>> paints;
    std::vector<int> groupKinds;

    std::vector<std::string> Callers(int command) const
    {
        std::vector<std::string> out;
        for (const Call& call : calls)
            if (call.command == command)
                out.push_back(call.who);
        return out;
    }
};
PluginCalls* g_calls = nullptr;

int baseRunCommand(CBasestation* base, int command, int, int a, int, void* data)
{
    const std::string who = "base " + std::to_string(base->m_comPort);
    g_calls->calls.push_back({who, command, a, nullptr});
    if (command == commands::ID_GET_STATUS_TEXT)
        *static_cast<std::string*>(data) += "\nStatus: Available";
    if (command == commands::ID_BUILD_GROUP_MENU)
    {
        auto* request = static_cast<SGroupMenuRequest*>(data);
        g_calls->groupKinds.push_back(request->kind);
        if (!request->menu)
            request->menu = new QMenu();
        request->menu->addAction(MakeMenuCommand(request->menu, QString::fromStdString(who), 40000 + request->level));
        ++request->level;
    }
    return 0;
}

int nodeRunCommand(QWidget* owner, CNode* node, int command, int, int a, int, void* data)
{
    const std::string who = "node " + std::to_string(node->m_address);
    g_calls->calls.push_back({who, command, a, owner});
    if (command == commands::ID_GET_STATUS_TEXT)
        *static_cast<std::string*>(data) += "\nLast RSSI: -40 dBm";
    if (command == commands::ID_NODE_PAINT_NOTIFY)
        g_calls->paints.emplace_back(node, *static_cast<SNodePaintRecord*>(data));
    if (command == commands::ID_BUILD_GROUP_MENU)
    {
        auto* request = static_cast<SGroupMenuRequest*>(data);
        g_calls->groupKinds.push_back(request->kind);
        if (!request->menu)
            request->menu = new QMenu();
        request->menu->addAction(MakeMenuCommand(request->menu, QString::fromStdString(who), 40000 + request->level));
        ++request->level;
    }
    return 0;
}

std::vector<std::pair<QString, int>> entries(const QMenu* menu)
{
    std::vector<std::pair<QString, int>> out;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            out.emplace_back(action->text(), MenuCommandId(action));
    return out;
}

class TreeViewTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        registry.Add("Basestation", kDefaultBasestationPlugin, &baseFake.ops);
        registry.Add("Node", kNodePlugin, &nodeFake.ops);
        baseFake.eeprom[112] = 2201;
        baseFake.eeprom[108] = 0x020A;
        for (auto* entry : {&comBar, &nodeBar, &streamBar})
            bars.Add(entry);
        SetControlBarRegistry(&bars);
        g_calls = &calls;
    }
    void TearDown() override
    {
        SetControlBarRegistry(nullptr);
        g_calls = nullptr;
    }
    std::unique_ptr<CServerPage> makePage(bool loadProfile = false)
    {
        CServerPage::Options options;
        options.registry = &registry.registry;
        options.dataFolder = dirs.data();
        options.loadProfile = loadProfile;
        options.sleep = [](std::chrono::milliseconds) {};
        auto page = std::make_unique<CServerPage>(options);
        // The page asks for tool-bar states; the frame applies them, here the test's bars.
        QObject::connect(page.get(), &CServerPage::toolbarStatesChanged,
                         [this](const ToolbarStates& states) { bars.Apply(states); });
        return page;
    }
    // A verified base station; from here on the plug-ins' slot 0 is the recorder.
    CBasestation* addBase(CServerPage& page, int port)
    {
        page.AddBasestation(port);
        CBasestation* base = page.FindBasestationByPort(port);
        baseFake.ops.RunCommand = &baseRunCommand;
        nodeFake.ops.RunCommand = &nodeRunCommand;
        return base;
    }
    CNode* addNode(CServerPage& page, CBasestation* base, int address)
    {
        auto* node = new CNode(static_cast<std::uint16_t>(address), base, base, kNoTreeItem);
        node->BindPlugin("Node", kNodePlugin, &registry.registry);
        base->AddNode(node);
        page.TreeCallbacks()->AddNode(node);
        return node;
    }
    void pump()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    std::map<std::string, int> barStates() const
    {
        return {{"com", comBar.state}, {"node", nodeBar.state}, {"stream", streamBar.state}};
    }
    void setBars(int value) { comBar.state = nodeBar.state = streamBar.state = value; }

    test::IsolatedDirs dirs;
    test::FakeBasestationPlugin baseFake;
    test::FakeNodePlugin nodeFake;
    test::TestRegistry registry;
    SControlBarEntry comBar{kComPortBarKey};
    SControlBarEntry nodeBar{kNodeBarKey};
    SControlBarEntry streamBar{kStreamingBarKey};
    CControlBarRegistry bars;
    PluginCalls calls;
};
} // namespace

// ---- labels ------------------------------------------------------------------------------------------------------

TEST_F(TreeViewTest, CollapsedBasestationCountsHiddenNodes)
{
    struct Case
    {
        int nodes;
        bool expanded;
        std::string label;
    };
    const Case cases[] = {
        {0, false, "Base Station Com 4"},
        {1, false, "Base Station Com 4 (1 node hidden)"},
        {3, false, "Base Station Com 4 (3 nodes hidden)"},
        {3, true, "Base Station Com 4"},
    };
    for (const Case& c : cases)
    {
        auto page = makePage();
        CBasestation* base = addBase(*page, 4);
        for (int i = 1; i <= c.nodes; ++i)
            addNode(*page, base, i);
        page->SetItemExpanded(base->m_treeItem, c.expanded);
        page->RefreshItemLabel(base->m_treeItem);
        EXPECT_EQ(page->Item(base->m_treeItem)->text, c.label) << c.nodes << " nodes, expanded " << c.expanded;
    }
}

TEST_F(TreeViewTest, NodeRefreshKeepsTheHiddenCountOfItsBasestation)
{
    auto page = makePage();
    CBasestation* base = addBase(*page, 4);
    CNode* node = addNode(*page, base, 1);
    addNode(*page, base, 2);
    page->SetItemExpanded(base->m_treeItem, false);
    page->RefreshItemLabel(base->m_treeItem);
    page->RefreshItemLabel(node->m_treeItem);
    EXPECT_EQ(page->Item(base->m_treeItem)->text, "Base Station Com 4 (2 nodes hidden)");
}

TEST_F(TreeViewTest, VerifyingABasestationAgainKeepsItsHiddenCount)
{
    auto page = makePage();
    CBasestation* base = addBase(*page, 4);
    addNode(*page, base, 1);
    addNode(*page, base, 2);
    page->SetItemExpanded(base->m_treeItem, false);
    page->RefreshItemLabel(base->m_treeItem);
    ASSERT_TRUE(page->VerifyBasestation(base, base->m_treeItem, 1, nullptr));
    EXPECT_EQ(page->Item(base->m_treeItem)->text, "Base Station Com 4 (2 nodes hidden)");
}

TEST_F(TreeViewTest, NodeLabelShowsFrequencyOnlyOffTheBaseChannelAndIsBoldWhileMarked)
{
    struct Case
    {
        int baseChannel;
        int nodeChannel;
        int otherChannel;
        bool isNew;
        std::string label;
        bool bold;
    };
    const Case cases[] = {
        {20, 20, 20, false, "Node 5", false},     {20, 15, 20, false, "Node 5 (Freq: 15)", false},
        {0, 15, 20, false, "Node 5", false},      {20, 27, 20, false, "Node 5", false},
        {20, 20, 20, true, "Node 5 (NEW)", true},
    };
    for (const Case& c : cases)
    {
        auto page = makePage();
        CBasestation* base = addBase(*page, 4);
        CNode* node = addNode(*page, base, 5);
        CNode* other = addNode(*page, base, 6);
        base->m_radioChannel = static_cast<std::uint16_t>(c.baseChannel);
        node->m_radioChannel = static_cast<std::uint16_t>(c.nodeChannel);
        other->m_radioChannel = static_cast<std::uint16_t>(c.otherChannel);
        node->m_new = c.isNew;
        page->RefreshItemLabel(node->m_treeItem);
        auto view = page->Item(node->m_treeItem);
        EXPECT_EQ(view->text, c.label);
        EXPECT_EQ(view->bold, c.bold) << c.label;
    }
}

// Nodes a port's reader hands over, on the base station's channel or another, and nodes that go: every node shows
// a frequency exactly while one of them is off the base station's channel, as it would after labelling the tree anew.
TEST_F(TreeViewTest, NodesThatComeOrGoOnAnotherChannelShowFrequenciesBesideTheirSiblings)
{
    auto page = makePage();
    CBasestation* base = addBase(*page, 4);
    base->m_radioChannel = 15;
    for (int address = 1; address <= 3; ++address)
        addNode(*page, base, address)->m_radioChannel = 15;
    page->RefreshLabels();
    pump();
    ASSERT_EQ(page->Item(base->m_nodes.at(1)->m_treeItem)->text, "Node 1");

    struct Step
    {
        int address;
        int channel; // 0: the node goes
        bool fromReader;
        std::string firstLabel; // node 1's label after the step
    };
    const Step steps[] = {
        {4, 15, true, "Node 1"},
        {5, 18, true, "Node 1 (Freq: 15)"},
        {6, 18, false, "Node 1 (Freq: 15)"},
        {5, 0, false, "Node 1 (Freq: 15)"},
        {7, 15, true, "Node 1 (Freq: 15)"},
        {6, 0, false, "Node 1"},
    };
    for (const Step& step : steps)
    {
        if (step.channel == 0)
            page->RemoveNodeItem(base->m_nodes.at(static_cast<std::uint16_t>(step.address))->m_treeItem);
        else
        {
            auto* node = new CNode(static_cast<std::uint16_t>(step.address), base, base, kNoTreeItem);
            node->m_radioChannel = static_cast<std::uint16_t>(step.channel);
            base->AddNode(node);
            if (step.fromReader)
                std::thread([&] { page->TreeCallbacks()->AddNode(node); }).join();
            else
                page->TreeCallbacks()->AddNode(node);
        }
        pump();
        const std::string context = "after node " + std::to_string(step.address);
        EXPECT_EQ(page->Item(base->m_nodes.at(1)->m_treeItem)->text, step.firstLabel) << context;
        if (step.channel != 0)
        {
            const std::string own = "Node " + std::to_string(step.address);
            const bool frequencies = step.firstLabel != "Node 1";
            EXPECT_EQ(page->Item(base->m_nodes.at(static_cast<std::uint16_t>(step.address))->m_treeItem)->text,
                      frequencies ? own + " (Freq: " + std::to_string(step.channel) + ")" : own)
                << context;
        }
    }
    page->FlushProfile();
}

TEST_F(TreeViewTest, NodesShowTheirFrequenciesAsSoonAsTheProfileIsRead)
{
    {
        auto page = makePage();
        CBasestation* base = addBase(*page, 4);
        base->m_radioChannel = 15;
        addNode(*page, base, 5)->m_radioChannel = 15;
        addNode(*page, base, 6)->m_radioChannel = 18;
        page->SaveProfile();
    }
    // The program starts again: the verification reads the base station's channel, as the plug-in does.
    baseFake.ops.RunCommand = [](CBasestation* base, int command, int, int, int, void*)
    {
        if (command == 23008)
            base->m_radioChannel = 15;
        return 0;
    };
    auto page = makePage(true);
    CBasestation* base = page->FindBasestationByPort(4);
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(base->m_nodes.size(), 2u);
    EXPECT_EQ(page->Item(base->m_nodes.at(5)->m_treeItem)->text, "Node 5 (Freq: 15)");
    EXPECT_EQ(page->Item(base->m_nodes.at(6)->m_treeItem)->text, "Node 6 (Freq: 18)");
    EXPECT_EQ(page->Item(base->m_treeItem)->text, "Base Station Com 4 (Freq: 15)") << "its nodes opened it";
    EXPECT_TRUE(page->Item(base->m_treeItem)->expanded);
}

TEST_F(TreeViewTest, QueuedRefreshFromAnotherThreadRelabels)
{
    auto page = makePage();
    CBasestation* base = addBase(*page, 4);
    CNode* node = addNode(*page, base, 5);
    node->SetLabel("Bridge A");
    std::thread([&] { page->TreeCallbacks()->RefreshItem(node->m_treeItem); }).join();
    pump();
    EXPECT_EQ(page->Item(node->m_treeItem)->text, "Bridge A (Node 5)");
}

// ---- images and colours ------------------------------------------------------------------------------------------

TEST_F(TreeViewTest, GreyingABasestationGreysNodesAndInformationLinesAndRestoringReverses)
{
    auto page = makePage();
    CBasestation* base = addBase(*page, 4);
    CNode* first = addNode(*page, base, 1);
    CNode* second = addNode(*page, base, 2);
    std::vector<STreeInfoLine> lines;
    for (int image = 2; image <= 7; ++image)
        lines.push_back({"line " + std::to_string(image), image});
    page->SetInfoLines(first->m_treeItem, lines);
    const auto lineItems = page->Item(first->m_treeItem)->children;
    ASSERT_EQ(lineItems.size(), 6u);

    page->ApplyItemImage(base->m_treeItem, TREE_IMAGE_BASESTATION, true);
    EXPECT_EQ(page->Item(base->m_treeItem)->image, 14);
    for (CNode* node : {first, second})
    {
        EXPECT_EQ(page->Item(node->m_treeItem)->image, 13);
        EXPECT_EQ(page->Item(node->m_treeItem)->colour, kGreyItemColour);
    }
    const int greyed[] = {15, 16, 17, 21, 18, 19};
    for (std::size_t i = 0; i < lineItems.size(); ++i)
    {
        EXPECT_EQ(page->Item(lineItems[i])->image, greyed[i]) << "line of image " << i + 2;
        EXPECT_EQ(page->Item(lineItems[i])->colour, kGreyItemColour);
    }
    // Greyed again, as a try at the second rate does: what is under it is as it was, and is not shown anew.
    std::set<TreeItemId> shownAnew;
    pump();
    QObject::connect(page.get(), &CServerPage::itemChanged, page.get(), [&](quint64 item) { shownAnew.insert(item); });
    page->ApplyItemImage(base->m_treeItem, TREE_IMAGE_BASESTATION, true);
    pump();
    EXPECT_EQ(shownAnew, std::set<TreeItemId>{base->m_treeItem});
    shownAnew.clear();

    page->ApplyItemImage(base->m_treeItem, TREE_IMAGE_BASESTATION, false);
    pump();
    std::set<TreeItemId> restored{base->m_treeItem, first->m_treeItem, second->m_treeItem};
    restored.insert(lineItems.begin(), lineItems.end());
    const auto placeholder = page->Item(second->m_treeItem)->children;
    restored.insert(placeholder.begin(), placeholder.end());
    EXPECT_EQ(shownAnew, restored);
    EXPECT_EQ(page->Item(base->m_treeItem)->image, 8);
    EXPECT_EQ(page->Item(base->m_treeItem)->colour, 0u);
    for (CNode* node : {first, second})
        EXPECT_EQ(page->Item(node->m_treeItem)->image, 1);
    for (std::size_t i = 0; i < lineItems.size(); ++i)
    {
        EXPECT_EQ(page->Item(lineItems[i])->image, static_cast<int>(i) + 2);
        EXPECT_EQ(page->Item(lineItems[i])->colour, 0u);
    }
}

TEST_F(TreeViewTest, ImageKindsAndWhatTheyTouch)
{
    struct Case
    {
        const char* name;
        bool onNode;
        int kind;
        bool grey;
        int image;      // of the item
        int childImage; // of the node's first line, or the base's first node
    };
    const Case cases[] = {
        {"node greyed", true, 1, true, 13, 15},
        {"node restored", true, 1, false, 1, 2},
        {"model image restored", false, 10, false, 10, 1},
        {"model image greyed keeps its picture", false, 11, true, 9, 1}, // verified as model 2201: image 9
        {"base station greyed", false, 8, true, 14, 13},
    };
    for (const Case& c : cases)
    {
        auto page = makePage();
        CBasestation* base = addBase(*page, 4);
        CNode* node = addNode(*page, base, 1);
        page->SetInfoLines(node->m_treeItem, {{"first", 2}});
        const TreeItemId item = c.onNode ? node->m_treeItem : base->m_treeItem;
        page->ApplyItemImage(item, c.kind, c.grey);
        auto view = page->Item(item);
        EXPECT_EQ(view->image, c.image) << c.name;
        EXPECT_EQ(view->colour, c.grey ? kGreyItemColour : 0u) << c.name;
        EXPECT_EQ(page->Item(view->children.front())->image, c.childImage) << c.name;
    }
}

// A base station of thousands of nodes greyed (as a start finds its port gone) and restored: the rows follow in the
// window's slices, not in one event that holds the window, each told once however often its item changed before
// its turn, and they end showing what the items show. Changes from another thread get there the same way.
TEST_F(TreeViewTest, ABaseStationsThousandsOfNodesReachTheirRowsInSlicesEachOnce)
{
    auto page = makePage();
    CBasestation* base = addBase(*page, 4);
    constexpr int kNodes = 5000;
    std::vector<CNode*> nodes;
    for (int address = 1; address <= kNodes; ++address)
        nodes.push_back(addNode(*page, base, address));
    page->TreeCallbacks()->ExpandItem(base->m_treeItem, true);
    CServerPageView view(page.get());
    view.resize(300, 400);
    view.show();
    QTreeWidgetItem* baseRow = view.ItemOf(base->m_treeItem);
    const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((!baseRow || baseRow->childCount() < kNodes) && std::chrono::steady_clock::now() < due)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        baseRow = view.ItemOf(base->m_treeItem);
    }
    ASSERT_NE(baseRow, nullptr);
    ASSERT_EQ(baseRow->childCount(), kNodes);
    pump();

    std::set<quint64> nodeItems;
    for (CNode* node : nodes)
        nodeItems.insert(node->m_treeItem);
    std::map<quint64, int> told; // of the nodes' items and their lines
    QObject::connect(page.get(), &CServerPage::itemChanged, &view, [&](quint64 item) { ++told[item]; });
    auto nodesTold = [&] {
        return std::count_if(told.begin(), told.end(), [&](const auto& entry) { return nodeItems.count(entry.first); });
    };
    auto shows = [&](CNode* node, int image)
    { return view.ItemOf(node->m_treeItem)->icon(0).cacheKey() == halvane::TreeImage(image).cacheKey(); };
    struct Case
    {
        const char* name;
        bool fromAnotherThread;
        std::vector<bool> greyings; // in a row, before the window's next turn
        int nodeImage;
    };
    const Case cases[] = {
        {"greyed, restored and greyed again", false, {true, false, true}, TREE_IMAGE_NODE_GREY},
        {"restored twice", false, {false, false}, TREE_IMAGE_NODE},
        {"greyed from another thread", true, {true}, TREE_IMAGE_NODE_GREY},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        told.clear();
        auto change = [&]
        {
            for (bool grey : c.greyings)
                page->SetChildrenGreyed(base->m_treeItem, grey);
        };
        if (c.fromAnotherThread)
            std::thread(change).join();
        else
            change();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_LT(nodesTold(), kNodes) << "every row was told in one turn";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (nodesTold() < kNodes && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents();
        pump();
        ASSERT_EQ(nodesTold(), kNodes);
        EXPECT_EQ(std::count_if(told.begin(), told.end(), [](const auto& entry) { return entry.second != 1; }), 0)
            << "a row told more than once";
        for (CNode* node : {nodes.front(), nodes[kNodes / 2], nodes.back()})
        {
            EXPECT_EQ(page->Item(node->m_treeItem)->image, c.nodeImage);
            EXPECT_TRUE(shows(node, c.nodeImage)) << "node " << node->m_address;
        }
    }
    page->FlushProfile();
}

TEST(TreeItemColours, DisabledTreeDrawsColouredItemsGreyOnItsBackground)
{
    QPalette palette;
    const QColor base = palette.color(QPalette::Active, QPalette::Base);
    const QColor disabled = palette.color(QPalette::Disabled, QPalette::Text);
    struct Case
    {
        const char* name;
        std::optional<std::uint32_t> entry;
        bool selected;
        bool enabled;
        std::optional<QColor> text;
        std::optional<QColor> background;
    };
    const Case cases[] = {
        {"no entry", std::nullopt, false, true, std::nullopt, std::nullopt},
        {"grey entry", kGreyItemColour, false, true, QColor(0xB2, 0xB2, 0xB2), base},
        {"red entry is 0x0000FF", 0x0000FFu, false, true, QColor(0xFF, 0, 0), base},
        {"unchanged entry", kUnchangedItemColour, false, true, std::nullopt, base},
        {"selected", kGreyItemColour, true, true, std::nullopt, std::nullopt},
        {"disabled", kGreyItemColour, false, false, disabled, QColor(0xEC, 0xE9, 0xD8)},
        {"disabled default colour", 0u, false, false, disabled, QColor(0xEC, 0xE9, 0xD8)},
    };
    for (const Case& c : cases)
    {
        auto colours = ColoursForItem(c.entry, c.selected, c.enabled, palette);
        EXPECT_EQ(colours.text, c.text) << c.name;
        EXPECT_EQ(colours.background, c.background) << c.name;
    }
}

// ---- context menus -----------------------------------------------------------------------------------------------

TEST_F(TreeViewTest, EmptySpaceGetsTheServerMenuEvenWithASelection)
{
    auto page = makePage();
    CBasestation* base = addBase(*page, 4);
    CNode* node = addNode(*page, base, 1);
    auto menu = BuildTreeContextMenu(*page, {}, {base->m_treeItem, node->m_treeItem}, nullptr);
    ASSERT_EQ(menu.resource, kServerMenu);
    EXPECT_EQ(menu.menu->title(), "Server");
    EXPECT_EQ(entries(menu.menu.get()),
              (std::vector<std::pair<QString, int>>{
                  {"Add Com Port", 32792}, {"Scan Com Ports", 32793}, {"Remove Greyed Com Ports", 33016}}));
    EXPECT_TRUE(calls.Callers(commands::ID_BUILD_GROUP_MENU).empty());
}

TEST_F(TreeViewTest, SingleItemMenus)
{
    auto page = makePage();
    CBasestation* verified = addBase(*page, 4);
    CBasestation* unverified = addBase(*page, 6);
    unverified->SetState(BASESTATION_STATE_UNAVAILABLE);
    CNode* node = addNode(*page, verified, 7);
    CNode* stranded = addNode(*page, unverified, 8);
    page->SetInfoLines(node->m_treeItem, {{treeview::kNodeInfoPlaceholder, TREE_IMAGE_PLACEHOLDER}});
    const TreeItemId placeholder = page->Item(node->m_treeItem)->children.front();
    page->SetInfoLines(stranded->m_treeItem, {{"Firmware: 5.0", 2}});
    const TreeItemId infoLine = page->Item(stranded->m_treeItem)->children.front();

    struct Case
    {
        const char* name;
        TreeItemId item;
        int resource;
        std::vector<std::pair<QString, int>> entries;
    };
    const Case cases[] = {
        {"verified base station",
         verified->m_treeItem,
         kBasestationMenu,
         {{"Add Node", 32799},
          {"Scan Network", 32800},
          {"Reverify Base Station", 32988},
          {"Remove Base Station", 32801}}},
        {"unverified base station",
         unverified->m_treeItem,
         kBasestationUnverifiedMenu,
         {{"Verify Base Station", 32794}, {"Configure Timeout", 33089}, {"Remove Base Station", 32801}}},
        {"node", node->m_treeItem, kNodeMenu, {{"Node 7", 32989}, {"Remove Node", 32788}}},
        {"node under an unverified base station", stranded->m_treeItem, 0, {}},
        {"placeholder line", placeholder, kNodeInfoMenu, {{"Aquire Node Info", 32408}}},
        {"information line", infoLine, 0, {}},
    };
    for (const Case& c : cases)
    {
        auto menu = BuildTreeContextMenu(*page, {c.item, true}, {c.item}, nullptr);
        EXPECT_EQ(menu.resource, c.resource) << c.name;
        if (c.resource == 0)
        {
            EXPECT_EQ(menu.menu, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(menu.menu, nullptr) << c.name;
        EXPECT_EQ(entries(menu.menu.get()), c.entries) << c.name;
    }
    // Beside the label, on the row only: nothing.
    EXPECT_EQ(BuildTreeContextMenu(*page, {node->m_treeItem, false}, {node->m_treeItem}, nullptr).resource, 0);
}

TEST_F(TreeViewTest, PluginsFillTheSingleItemMenus)
{
    auto page = makePage();
    CBasestation* base = addBase(*page, 4);
    CNode* node = addNode(*page, base, 7);
    const int baseFills = baseFake.Calls("BuildContextMenu");
    const int nodeFills = nodeFake.Calls("BuildContextMenu");
    BuildTreeContextMenu(*page, {base->m_treeItem, true}, {base->m_treeItem}, nullptr);
    BuildTreeContextMenu(*page, {node->m_treeItem, true}, {node->m_treeItem}, nullptr);
    EXPECT_EQ(baseFake.Calls("BuildContextMenu"), baseFills + 1);
    EXPECT_EQ(nodeFake.Calls("BuildContextMenu"), nodeFills + 1);
}

TEST_F(TreeViewTest, RightClickOnNodeClearsItsMarksWithOrWithoutAMenu)
{
    auto page = makePage();
    CBasestation* verified = addBase(*page, 4);
    CBasestation* unverified = addBase(*page, 6);
    unverified->SetState(BASESTATION_STATE_UNAVAILABLE);
    for (CBasestation* base : {verified, unverified})
    {
        CNode* node = addNode(*page, base, 9);
        node->m_new = true;
        node->m_changed = true;
        BuildTreeContextMenu(*page, {node->m_treeItem, true}, {node->m_treeItem}, nullptr);
        EXPECT_FALSE(node->m_new);
        EXPECT_FALSE(node->m_changed);
    }
}

TEST_F(TreeViewTest, RightClickSetsTheToolBarsForTheItem)
{
    auto page = makePage();
    CBasestation* base = addBase(*page, 4);
    CNode* node = addNode(*page, base, 9);
    setBars(5);
    BuildTreeContextMenu(*page, {base->m_treeItem, true}, {base->m_treeItem}, nullptr);
    EXPECT_EQ(barStates(), (std::map<std::string, int>{{"com", 0xFFFF}, {"node", 0}, {"stream", 0}}));
    setBars(5);
    BuildTreeContextMenu(*page, {node->m_treeItem, true}, {node->m_treeItem}, nullptr);
    EXPECT_EQ(barStates(), (std::map<std::string, int>{{"com", 3}, {"node", 0xFFFF}, {"stream", 0}}));
}

TEST(GroupMenuKind, FromTheSelectedItems)
{
    const GroupMenuEntry base{TREE_ITEM_BASESTATION, 0};
    const GroupMenuEntry onFour{TREE_ITEM_NODE, 4};
    const GroupMenuEntry onSix{TREE_ITEM_NODE, 6};
    const GroupMenuEntry line{0, 0};
    struct Case
    {
        const char* name;
        std::vector<GroupMenuEntry> selection;
        int kind;
    };
    const Case cases[] = {
        {"base stations only", {base, base}, 1},
        {"base station then node", {base, onFour}, 2},
        {"node then base station", {onFour, base}, 2},
        {"nodes on one base station", {onFour, onFour, onFour}, 6},
        {"nodes on different base stations", {onFour, onSix}, 5},
        {"one then different", {onFour, onFour, onSix}, 7},
        {"different then one", {onFour, onSix, onSix}, 7},
        {"different stays different", {onFour, onSix, onFour}, 5},
        {"nodes then base station", {onFour, onSix, base}, 2},
        {"a line without record", {onFour, line, onFour}, -1},
        {"nothing", {}, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GroupMenuKind(c.selection), c.kind) << c.name;
}

TEST_F(TreeViewTest, GroupMenuIsBuiltByEverySelectedItemsPluginInOrder)
{
    auto page = makePage();
    CBasestation* four = addBase(*page, 4);
    CBasestation* six = addBase(*page, 6);
    CNode* a = addNode(*page, four, 1);
    CNode* b = addNode(*page, four, 2);
    CNode* c = addNode(*page, six, 3);
    struct Case
    {
        const char* name;
        std::vector<TreeItemId> selection;
        int kind;
        std::vector<std::string> builders;
    };
    const Case cases[] = {
        {"base stations", {four->m_treeItem, six->m_treeItem}, 1, {"base 4", "base 6"}},
        {"mixed", {four->m_treeItem, a->m_treeItem}, 2, {"base 4", "node 1"}},
        {"one base station's nodes", {a->m_treeItem, b->m_treeItem}, 6, {"node 1", "node 2"}},
        {"several base stations' nodes", {b->m_treeItem, c->m_treeItem}, 5, {"node 2", "node 3"}},
        {"both", {a->m_treeItem, b->m_treeItem, c->m_treeItem}, 7, {"node 1", "node 2", "node 3"}},
    };
    for (const Case& item : cases)
    {
        calls = {};
        auto menu = BuildTreeContextMenu(*page, {item.selection.front(), true}, item.selection, nullptr);
        ASSERT_EQ(menu.resource, kGroupMenu) << item.name;
        EXPECT_EQ(calls.Callers(commands::ID_BUILD_GROUP_MENU), item.builders) << item.name;
        EXPECT_EQ(calls.groupKinds, std::vector<int>(item.builders.size(), item.kind)) << item.name;
        // One popup, each plug-in adding to it with the level the one before left.
        std::vector<std::pair<QString, int>> expected;
        for (std::size_t i = 0; i < item.builders.size(); ++i)
            expected.emplace_back(QString::fromStdString(item.builders[i]), 40000 + static_cast<int>(i));
        EXPECT_EQ(entries(menu.menu.get()), expected) << item.name;
    }
}

TEST_F(TreeViewTest, GroupWithALineWithoutRecordShowsNoMenuAndAsksNoPlugin)
{
    auto page = makePage();
    CBasestation* base = addBase(*page, 4);
    CNode* node = addNode(*page, base, 1);
    page->SetInfoLines(node->m_treeItem, {{"Firmware: 5.0", 2}});
    const TreeItemId line = page->Item(node->m_treeItem)->children.front();
    auto menu = BuildTreeContextMenu(*page, {node->m_treeItem, true}, {node->m_treeItem, line}, nullptr);
    EXPECT_EQ(menu.resource, 0);
    EXPECT_TRUE(calls.Callers(commands::ID_BUILD_GROUP_MENU).empty());
}

TEST_F(TreeViewTest, ChosenMenuEntryReachesThePageCommands)
{
    auto page = makePage();
    addBase(*page, 4);
    CBasestation* greyed = addBase(*page, 6);
    greyed->SetState(BASESTATION_STATE_UNAVAILABLE);
    CServerPageView view(page.get());
    view.resize(300, 300);
    view.show();
    pump();
    auto menu = view.ContextMenuAt(QPoint(150, 290)); // below the rows
    ASSERT_EQ(menu.resource, kServerMenu);
    QMenu* popup = menu.menu.get();
    QTimer::singleShot(0, popup,
                       [popup]
                       {
                           popup->setActiveAction(FindMenuCommand(popup, 33016));
                           QTest::keyClick(popup, Qt::Key_Return);
                       });
    view.ShowContextMenu(menu, view.viewport()->mapToGlobal(QPoint(150, 290)));
    EXPECT_EQ(page->FindBasestationByPort(6), nullptr);
    EXPECT_NE(page->FindBasestationByPort(4), nullptr);
}

// ---- tool tips ---------------------------------------------------------------------------------------------------

TEST_F(TreeViewTest, ToolTipIsTheLabelAndThePluginsStatusLines)
{
    auto page = makePage();
    CBasestation* base = addBase(*page, 4);
    CNode* node = addNode(*page, base, 5);
    page->SetInfoLines(node->m_treeItem, {{"Firmware: 5.0", 2}});
    const TreeItemId line = page->Item(node->m_treeItem)->children.front();
    page->SetItemExpanded(base->m_treeItem, false);
    page->RefreshItemLabel(base->m_treeItem);
    EXPECT_EQ(page->ToolTipText(base->m_treeItem, nullptr), "Base Station Com 4 (1 node hidden)\nStatus: Available");
    EXPECT_EQ(page->ToolTipText(node->m_treeItem, nullptr), "Node 5\nLast RSSI: -40 dBm");
    EXPECT_EQ(page->ToolTipText(line, nullptr), "Firmware: 5.0");
    EXPECT_EQ(calls.Callers(commands::ID_GET_STATUS_TEXT), (std::vector<std::string>{"base 4", "node 5"}));
}

TEST_F(TreeViewTest, ToolTipOverALabelInTheWidget)
{
    auto page = makePage();
    CBasestation* base = addBase(*page, 4);
    CServerPageView view(page.get());
    view.resize(300, 300);
    view.show();
    pump();
    QTreeWidgetItem* row = view.ItemOf(base->m_treeItem);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(view.ToolTipAt(view.LabelRect(row).center()), "Base Station Com 4\nStatus: Available");
    EXPECT_TRUE(view.ToolTipAt(QPoint(view.LabelRect(row).right() + 40, view.LabelRect(row).center().y())).isEmpty());
    EXPECT_TRUE(view.ToolTipAt(QPoint(10, 290)).isEmpty());
}

TEST(ToolTipWrap, NoLineWiderThanTheLimit)
{
    const QFontMetrics metrics(QToolTip::font());
    QString longLine;
    for (int i = 0; i < 60; ++i)
        longLine += QString("word%1 ").arg(i);
    const QString wrapped = WrapToolTip("Title\n" + longLine.trimmed(), metrics, CServerPageView::kToolTipMaxWidth);
    const QStringList lines = wrapped.split('\n');
    ASSERT_GT(lines.size(), 2);
    EXPECT_EQ(lines.front(), "Title");
    for (const QString& line : lines)
        EXPECT_LE(metrics.horizontalAdvance(line), CServerPageView::kToolTipMaxWidth) << line.toStdString();
    EXPECT_EQ(QString(wrapped).replace('\n', ' '), "Title " + longLine.trimmed());
}

// ---- painting ----------------------------------------------------------------------------------------------------

// The rows' delegate keeps each label laid out between paints; drawn by the style itself, laying every label out
// each time, the rows must look the same pixel for pixel: chosen, grey, bold, current with the focus, and disabled.
class StyleDrawnRows : public halvane::TreeItemDelegate
{
  public:
    using TreeItemDelegate::TreeItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(painter, option, index);
    }
};

TEST_F(TreeViewTest, KeptLabelsPaintAsTheStyleDrawsThem)
{
    auto page = makePage();
    CBasestation* base = addBase(*page, 4);
    std::vector<CNode*> nodes;
    for (int address = 1; address <= 8; ++address)
        nodes.push_back(addNode(*page, base, address * 111));
    page->TreeCallbacks()->ExpandItem(base->m_treeItem, true);
    page->ApplyItemImage(nodes[2]->m_treeItem, TREE_IMAGE_NODE, true);
    CServerPageView view(page.get());
    view.resize(320, 260);
    view.show();
    pump();
    QTreeWidgetItem* third = view.ItemOf(nodes[3]->m_treeItem);
    ASSERT_NE(third, nullptr);
    QFont bold = third->font(0);
    bold.setBold(true);
    third->setFont(0, bold);
    ASSERT_TRUE(view.SelectItems(nodes[4]->m_treeItem, nodes[5]->m_treeItem));
    view.setFocus();
    view.setCurrentItem(view.ItemOf(nodes[6]->m_treeItem));
    pump();
    auto picture = [&](QAbstractItemDelegate* rows)
    {
        view.setItemDelegate(rows);
        return view.viewport()->grab().toImage();
    };
    for (bool enabled : {true, false})
    {
        view.setEnabled(enabled);
        pump();
        halvane::TreeItemDelegate kept(&view);
        StyleDrawnRows drawn(&view);
        const QImage fast = picture(&kept);
        const QImage style = picture(&drawn);
        view.setItemDelegate(new halvane::TreeItemDelegate(&view));
        ASSERT_EQ(fast.size(), style.size());
        int differ = 0;
        for (int y = 0; y < fast.height(); ++y)
            for (int x = 0; x < fast.width(); ++x)
                differ += fast.pixel(x, y) != style.pixel(x, y);
        if (differ)
        {
            fast.save(QString(HALVANE_TEST_OUTPUT_DIR) + "/kept-labels.png");
            style.save(QString(HALVANE_TEST_OUTPUT_DIR) + "/style-labels.png");
        }
        EXPECT_EQ(differ, 0) << (enabled ? "enabled" : "disabled") << " tree: pictures saved in "
                             << HALVANE_TEST_OUTPUT_DIR;
    }
    page->FlushProfile();
}

TEST_F(TreeViewTest, PaintHookIsOfferedToEveryShownNodeBesideItsLabel)
{
    auto page = makePage();
    CBasestation* base = addBase(*page, 4);
    CNode* first = addNode(*page, base, 1);
    CNode* second = addNode(*page, base, 2);
    page->TreeCallbacks()->ExpandItem(base->m_treeItem, true);
    CServerPageView view(page.get());
    view.resize(300, 300);
    view.show();
    pump();
    ASSERT_TRUE(view.ItemOf(first->m_treeItem)->parent()->isExpanded());
    calls = {};
    view.grab();
    std::set<CNode*> painted;
    for (const auto& [node, record] : calls.paints)
    {
        painted.insert(node);
        QTreeWidgetItem* row = view.ItemOf(node->m_treeItem);
        EXPECT_NE(record.painter, nullptr);
        EXPECT_EQ(record.right - record.left, view.iconSize().width());
        EXPECT_EQ(record.bottom - record.top, view.iconSize().height());
        EXPECT_GT(record.left, view.GetItemIconRect(row).right() + view.LabelWidth(row));
        EXPECT_EQ(record.top, view.GetItemIconRect(row).top());
        EXPECT_EQ(record.background, ToColorRef(view.viewport()->palette().color(QPalette::Base)));
    }
    EXPECT_EQ(painted, (std::set<CNode*>{first, second}));
    EXPECT_EQ(calls.Callers(commands::ID_NODE_PAINT_NOTIFY).size(), calls.paints.size());
    for (const auto& call : calls.calls)
    {
        if (call.command == commands::ID_NODE_PAINT_NOTIFY)
        {
            EXPECT_EQ(call.owner, &view);
        }
    }
}

// ---- expansion ---------------------------------------------------------------------------------------------------

TEST_F(TreeViewTest, OpeningANodeAsksForItsInformation)
{
    struct Case
    {
        const char* name;
        int lines;
        int baseState;
        bool asks;
    };
    const Case cases[] = {
        {"no lines", 0, BASESTATION_STATE_AVAILABLE, true},
        {"the placeholder only", 1, BASESTATION_STATE_AVAILABLE, true},
        {"information shown", 2, BASESTATION_STATE_AVAILABLE, false},
        {"monitoring", 0, BASESTATION_STATE_MONITORING, false},
        {"sampling network", 1, BASESTATION_STATE_SAMPLING_NETWORK, false},
        {"unverified", 0, BASESTATION_STATE_UNAVAILABLE, true},
    };
    for (const Case& c : cases)
    {
        calls = {};
        auto page = makePage();
        CBasestation* base = addBase(*page, 4);
        CNode* node = addNode(*page, base, 5);
        std::vector<STreeInfoLine> lines(static_cast<std::size_t>(c.lines), STreeInfoLine{"line", 2});
        page->SetInfoLines(node->m_treeItem, lines);
        base->m_state = c.baseState;
        node->m_new = true;
        EXPECT_EQ(page->OnItemExpanding(node->m_treeItem, nullptr), c.asks) << c.name;
        const auto callers = calls.Callers(commands::ID_NODE_LOAD_INFO);
        EXPECT_EQ(callers.size(), c.asks ? 1u : 0u) << c.name;
        EXPECT_EQ(node->m_new, !c.asks) << c.name;
        for (const auto& call : calls.calls)
        {
            if (call.command == commands::ID_NODE_LOAD_INFO)
            {
                EXPECT_EQ(static_cast<TreeItemId>(call.a), node->m_treeItem) << c.name;
            }
        }
    }
    auto page = makePage();
    CBasestation* base = addBase(*page, 4);
    EXPECT_FALSE(page->OnItemExpanding(base->m_treeItem, nullptr));
}

TEST_F(TreeViewTest, ExpandingANodeRowInTheWidgetAsksOnceAndShowsTheLines)
{
    auto page = makePage();
    CBasestation* base = addBase(*page, 4);
    CNode* node = addNode(*page, base, 5);
    page->TreeCallbacks()->ExpandItem(base->m_treeItem, true);
    CServerPageView view(page.get());
    view.show();
    pump();
    QTreeWidgetItem* row = view.ItemOf(node->m_treeItem);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    row->setExpanded(true);
    EXPECT_EQ(calls.Callers(commands::ID_NODE_LOAD_INFO), (std::vector<std::string>{"node 5"}));
    // The plug-in answers through the callback record, from any thread.
    std::thread([&] { page->TreeCallbacks()->SetInfoLines(node->m_treeItem, {{"Model: 6", 2}}); }).join();
    // The placeholder line is there from the start; the plug-in's line takes its place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->childCount() == 1 && row->child(0)->text(0) == "Model: 6"; }, 5000));
    EXPECT_TRUE(row->isExpanded());
    EXPECT_EQ(calls.Callers(commands::ID_NODE_LOAD_INFO).size(), 1u);
}

TEST_F(TreeViewTest, CollapsingABasestationRowShowsItsHiddenCount)
{
    auto page = makePage();
    CBasestation* base = addBase(*page, 4);
    addNode(*page, base, 1);
    addNode(*page, base, 2);
    page->TreeCallbacks()->ExpandItem(base->m_treeItem, true);
    CServerPageView view(page.get());
    view.show();
    pump();
    QTreeWidgetItem* row = view.ItemOf(base->m_treeItem);
    ASSERT_TRUE(row->isExpanded());
    row->setExpanded(false);
    pump();
    EXPECT_EQ(row->text(0), "Base Station Com 4 (2 nodes hidden)");
    row->setExpanded(true);
    pump();
    EXPECT_EQ(row->text(0), "Base Station Com 4");
}

// ---- tool bars and the widget's selection ------------------------------------------------------------------------

TEST_F(TreeViewTest, ToolBarStatesForOneItem)
{
    struct Case
    {
        const char* name;
        bool node;
        int baseState;
        bool lowDutyCycle;
        std::map<std::string, int> bars;
    };
    const Case cases[] = {
        {"node, base available",
         true,
         BASESTATION_STATE_AVAILABLE,
         false,
         {{"com", 3}, {"node", 0xFFFF}, {"stream", 0}}},
        {"node sampling at low duty",
         true,
         BASESTATION_STATE_AVAILABLE,
         true,
         {{"com", 3}, {"node", 0}, {"stream", 0}}},
        {"node, base unverified", true, BASESTATION_STATE_UNAVAILABLE, false, {{"com", 0}, {"node", 0}, {"stream", 0}}},
        {"node, base monitoring", true, BASESTATION_STATE_MONITORING, false, {{"com", 0}, {"node", 0}, {"stream", 0}}},
        {"base available", false, BASESTATION_STATE_AVAILABLE, false, {{"com", 0xFFFF}, {"node", 0}, {"stream", 0}}},
        {"base unverified", false, BASESTATION_STATE_UNAVAILABLE, false, {{"com", 0xFFFF}, {"node", 0}, {"stream", 0}}},
        {"base monitoring keeps its bar",
         false,
         BASESTATION_STATE_MONITORING,
         false,
         {{"com", 7}, {"node", 0}, {"stream", 0}}},
        {"base sampling keeps its bar",
         false,
         BASESTATION_STATE_SAMPLING_NETWORK,
         false,
         {{"com", 7}, {"node", 0}, {"stream", 0}}},
    };
    auto page = makePage();
    CBasestation* base = addBase(*page, 4);
    CNode* node = addNode(*page, base, 5);
    for (const Case& c : cases)
    {
        setBars(7);
        base->m_state = c.baseState;
        node->m_lowDutyCycle = c.lowDutyCycle;
        if (c.node)
            page->SetToolbarsForNode(node);
        else
            page->SetToolbarsForBasestation(base);
        EXPECT_EQ(barStates(), c.bars) << c.name;
    }
}

class TreeWidgetTest : public TreeViewTest
{
  protected:
    void build(int nodes)
    {
        page = makePage();
        base = addBase(*page, 4);
        for (int i = 1; i <= nodes; ++i)
            this->nodes.push_back(addNode(*page, base, i));
        page->TreeCallbacks()->ExpandItem(base->m_treeItem, true);
        view = std::make_unique<CServerPageView>(page.get());
        view->resize(300, 400);
        view->show();
        pump();
    }
    void clickLabel(TreeItemId item, Qt::KeyboardModifiers modifiers = {})
    {
        QTreeWidgetItem* row = view->ItemOf(item);
        ASSERT_NE(row, nullptr);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, view->LabelRect(row).center());
    }
    std::vector<TreeItemId> items(std::initializer_list<int> indexes)
    {
        std::vector<TreeItemId> out;
        for (int i : indexes)
            out.push_back(nodes[static_cast<std::size_t>(i - 1)]->m_treeItem);
        return out;
    }

    std::unique_ptr<CServerPage> page;
    CBasestation* base = nullptr;
    std::vector<CNode*> nodes;
    std::unique_ptr<CServerPageView> view;
};

// Several nodes keep the node button that acts on each of them, Load Node Information (Stream node too when each is
// on a base station of its own, which these are not); a selection with a base station in it turns every bar off.
TEST_F(TreeWidgetTest, ShiftClickFromNodeOneToFourSelectsThemAndLeavesOnlyTheButtonsForSeveralNodes)
{
    build(5);
    clickLabel(nodes[0]->m_treeItem);
    EXPECT_EQ(page->SelectedItems(), items({1}));
    EXPECT_EQ(barStates(), (std::map<std::string, int>{{"com", 3}, {"node", 0xFFFF}, {"stream", 0}}));
    clickLabel(nodes[3]->m_treeItem, Qt::ShiftModifier);
    EXPECT_EQ(page->SelectedItems(), items({1, 2, 3, 4}));
    EXPECT_EQ(page->SelectedCount(), 4u);
    EXPECT_EQ(barStates(), (std::map<std::string, int>{{"com", 0}, {"node", 1}, {"stream", 0}}));
    clickLabel(base->m_treeItem, Qt::ControlModifier);
    EXPECT_EQ(page->SelectedCount(), 5u);
    EXPECT_EQ(barStates(), (std::map<std::string, int>{{"com", 0}, {"node", 0}, {"stream", 0}}));
}

TEST_F(TreeWidgetTest, RemovingTheSelectedBasestationLeavesOnlyTheComBarsFirstButtons)
{
    build(1);
    clickLabel(base->m_treeItem);
    ASSERT_EQ(barStates(), (std::map<std::string, int>{{"com", 0xFFFF}, {"node", 0}, {"stream", 0}}));
    EXPECT_TRUE(page->OnCmdMsg(halvane::commands::ID_REMOVE_BASE_STATION, 0, 0, nullptr));
    EXPECT_EQ(page->FindBasestationByPort(4), nullptr);
    EXPECT_EQ(barStates(), (std::map<std::string, int>{{"com", 3}, {"node", 0}, {"stream", 0}}));
}

TEST_F(TreeWidgetTest, CtrlClickOnASelectedNodeDeselectsItAndKeepsTheCaret)
{
    build(4);
    clickLabel(nodes[1]->m_treeItem);
    clickLabel(nodes[3]->m_treeItem, Qt::ControlModifier);
    EXPECT_EQ(page->SelectedItems(), items({2, 4}));
    clickLabel(nodes[3]->m_treeItem, Qt::ControlModifier);
    EXPECT_EQ(page->SelectedItems(), items({2}));
    EXPECT_EQ(view->currentItem(), view->ItemOf(nodes[1]->m_treeItem));
}

TEST_F(TreeWidgetTest, ShiftArrowsExtendFromTheAnchor)
{
    build(5);
    clickLabel(nodes[1]->m_treeItem);
    QTest::keyClick(view.get(), Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(view.get(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(page->SelectedItems(), items({2, 3, 4}));
    EXPECT_EQ(barStates(), (std::map<std::string, int>{{"com", 0}, {"node", 1}, {"stream", 0}}));
    QTest::keyClick(view.get(), Qt::Key_Up);
    EXPECT_EQ(page->SelectedItems(), items({3}));
    EXPECT_EQ(barStates(), (std::map<std::string, int>{{"com", 3}, {"node", 0xFFFF}, {"stream", 0}}));
}

// The in-place editor of the tree once it has opened, or null after the double-click time and a little more.
QLineEdit* openedEditor(CServerPageView& view)
{
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(QApplication::doubleClickInterval() + 500);
    while (std::chrono::steady_clock::now() < until)
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (auto* edit = view.viewport()->findChild<QLineEdit*>(); edit && edit->isVisible())
            return edit;
    }
    return nullptr;
}

TEST_F(TreeWidgetTest, ASecondClickOnTheSelectedLabelRenamesItAndTheProfileKeepsTheName)
{
    build(2);
    base->SetLabel("roof");
    page->RefreshItemLabel(base->m_treeItem);
    pump();
    auto secondClick = [&](TreeItemId item)
    {
        clickLabel(item);
        // Past the double-click time, so that the next click is a click of its own.
        QTest::qWait(QApplication::doubleClickInterval() + 50);
        clickLabel(item);
    };
    struct Case
    {
        const char* name;
        TreeItemId item;
        std::function<std::string()> label;
        const char* opensWith;
        const char* typed;
        const char* shown;
    } cases[] = {
        {"node", nodes[0]->m_treeItem, [&] { return nodes[0]->GetLabel(); }, "Node 1", "tank", "tank (Node 1)"},
        {"base station", base->m_treeItem, [&] { return base->GetLabel(); }, "roof", "mast",
         "mast (Base Station Com 4)"},
    };
    for (const Case& c : cases)
    {
        secondClick(c.item);
        QLineEdit* edit = openedEditor(*view);
        ASSERT_NE(edit, nullptr) << c.name;
        EXPECT_EQ(edit->text().toStdString(), c.opensWith) << c.name << ": the row's name, without what follows it";
        edit->selectAll();
        QTest::keyClicks(edit, c.typed);
        QTest::keyClick(edit, Qt::Key_Return);
        pump();
        EXPECT_EQ(c.label(), c.typed) << c.name;
        EXPECT_EQ(view->ItemOf(c.item)->text(0).toStdString(), c.shown) << c.name;
    }

    // Esc leaves the label as it was, and so do an entry left as it opened and an emptied one: no label is cleared
    // or replaced by the row's own name unseen.
    struct Keep
    {
        const char* name;
        CNode* node;
        std::function<void(QLineEdit*)> entry;
        const char* label;
        const char* shown;
    } keeps[] = {
        {"Esc", nodes[1],
         [](QLineEdit* e)
         {
             QTest::keyClicks(e, "gone");
             QTest::keyClick(e, Qt::Key_Escape);
         },
         "", "Node 2"},
        {"left as it opened", nodes[1], [](QLineEdit* e) { QTest::keyClick(e, Qt::Key_Return); }, "", "Node 2"},
        {"emptied", nodes[0],
         [](QLineEdit* e)
         {
             e->selectAll();
             QTest::keyClick(e, Qt::Key_Delete);
             QTest::keyClick(e, Qt::Key_Return);
         },
         "tank", "tank (Node 1)"},
    };
    for (const Keep& k : keeps)
    {
        secondClick(k.node->m_treeItem);
        QLineEdit* edit = openedEditor(*view);
        ASSERT_NE(edit, nullptr) << k.name;
        k.entry(edit);
        pump();
        EXPECT_EQ(k.node->GetLabel(), k.label) << k.name;
        EXPECT_EQ(view->ItemOf(k.node->m_treeItem)->text(0).toStdString(), k.shown) << k.name;
    }
    QTreeWidgetItem* second = view->ItemOf(nodes[1]->m_treeItem);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->LabelRect(second).center());
    EXPECT_EQ(openedEditor(*view), nullptr) << "a double click cancels the edit";
    const TreeItemId line = page->Item(nodes[0]->m_treeItem)->children.at(0);
    page->TreeCallbacks()->ExpandItem(nodes[0]->m_treeItem, true);
    pump();
    ASSERT_NE(view->ItemOf(line), nullptr);
    secondClick(line);
    EXPECT_EQ(openedEditor(*view), nullptr);

    // The program ends and starts again: the names come back from the profile.
    view.reset();
    nodes.clear();
    page.reset();
    page = makePage(true);
    CBasestation* again = page->FindBasestationByPort(4);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetLabel(), "mast");
    ASSERT_NE(again->FindNode(1), nullptr);
    EXPECT_EQ(again->FindNode(1)->GetLabel(), "tank");
    EXPECT_EQ(page->Item(again->FindNode(1)->m_treeItem)->text, "tank (Node 1)");
}

// A right-click on a row outside the selection shows that row's menu, and its commands act on that row; one inside a
// selection of several shows the group's.
TEST_F(TreeWidgetTest, ARightClickShowsTheClickedRowsMenu)
{
    build(3);
    const auto rightClick = [&](TreeItemId item)
    {
        const QPoint point = view->LabelRect(view->ItemOf(item)).center();
        QTest::mousePress(view->viewport(), Qt::RightButton, {}, point);
        QTest::mouseRelease(view->viewport(), Qt::RightButton, {}, point);
        return view->ContextMenuAt(point);
    };
    clickLabel(nodes[0]->m_treeItem);
    clickLabel(nodes[1]->m_treeItem, Qt::ControlModifier);
    ASSERT_EQ(page->SelectedItems(), items({1, 2}));

    auto menu = rightClick(base->m_treeItem);
    EXPECT_EQ(menu.resource, kBasestationMenu);
    EXPECT_EQ(page->SelectedItems(), std::vector<TreeItemId>{base->m_treeItem}) << "its commands act on it";

    clickLabel(nodes[0]->m_treeItem);
    clickLabel(nodes[2]->m_treeItem, Qt::ControlModifier);
    menu = rightClick(nodes[1]->m_treeItem);
    EXPECT_EQ(menu.resource, kNodeMenu);
    EXPECT_EQ(page->SelectedItems(), items({2}));

    clickLabel(nodes[0]->m_treeItem);
    clickLabel(nodes[2]->m_treeItem, Qt::ControlModifier);
    rightClick(nodes[2]->m_treeItem);
    EXPECT_EQ(page->SelectedItems(), items({1, 3})) << "a row of the selection keeps the group";
}

TEST_F(TreeWidgetTest, CollapsingWithTwoSelectedNodesLeavesNoHiddenItemSelected)
{
    build(3);
    clickLabel(nodes[0]->m_treeItem);
    clickLabel(nodes[2]->m_treeItem, Qt::ControlModifier);
    ASSERT_EQ(page->SelectedCount(), 2u);
    view->ItemOf(base->m_treeItem)->setExpanded(false);
    for (CNode* node : nodes)
        EXPECT_FALSE(view->Selection().IsSelected(node->m_treeItem));
    for (TreeItemId item : page->SelectedItems())
        EXPECT_EQ(item, base->m_treeItem);
}

TEST_F(TreeWidgetTest, ClickingANewNodeClearsItsMarkAndItsBoldLabel)
{
    build(2);
    nodes[1]->SetNew(true);
    pump();
    QTreeWidgetItem* row = view->ItemOf(nodes[1]->m_treeItem);
    ASSERT_TRUE(QTest::qWaitFor([&] { return row->font(0).bold(); }, 5000));
    EXPECT_EQ(row->text(0), "Node 2 (NEW)");
    clickLabel(nodes[1]->m_treeItem);
    EXPECT_FALSE(nodes[1]->m_new);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !row->font(0).bold(); }, 5000));
    EXPECT_EQ(row->text(0), "Node 2");
}

TEST_F(TreeWidgetTest, RowsFollowThePageAsItemsComeAndGo)
{
    build(2);
    CNode* third = addNode(*page, base, 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->ItemOf(third->m_treeItem) != nullptr; }, 5000));
    QTreeWidgetItem* baseRow = view->ItemOf(base->m_treeItem);
    ASSERT_EQ(baseRow->childCount(), 3);
    EXPECT_EQ(baseRow->child(2)->text(0), "Node 3");
    clickLabel(third->m_treeItem);
    page->RemoveBasestation(base->m_treeItem);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->topLevelItemCount() == 0; }, 5000));
    EXPECT_EQ(view->ItemOf(third->m_treeItem), nullptr);
    EXPECT_EQ(page->SelectedCount(), 0u);
    EXPECT_EQ(view->GetSelectedCount(), 0u);
}

TEST_F(TreeViewTest, NodesThePlugInsFindOpenTheirCollapsedBasestation)
{
    auto page = makePage();
    CBasestation* base = addBase(*page, 4);
    CServerPageView view(page.get());
    view.show();
    pump();
    struct Case
    {
        const char* door;
        bool fromReader;
    } cases[] = {{"a port's reader thread", true}, {"the user-interface thread", false}};
    int address = 0;
    for (const Case& c : cases)
    {
        if (QTreeWidgetItem* row = view.ItemOf(base->m_treeItem); row && row->isExpanded())
        {
            row->setExpanded(false); // the user closes it
            pump();
        }
        ++address;
        if (c.fromReader)
            std::thread([&] { addNode(*page, base, address); }).join();
        else
            addNode(*page, base, address);
        QTreeWidgetItem* row = view.ItemOf(base->m_treeItem);
        ASSERT_TRUE(QTest::qWaitFor([&] { return row->childCount() == address && row->isExpanded(); }, 5000)) << c.door;
        EXPECT_EQ(row->text(0), "Base Station Com 4") << c.door;
    }
    view.ItemOf(base->m_treeItem)->setExpanded(false);
    pump();
    EXPECT_EQ(view.ItemOf(base->m_treeItem)->text(0), "Base Station Com 4 (2 nodes hidden)");
}

// ---- large trees -------------------------------------------------------------------------------------------------

namespace
{
// A row that counts how often its item number is asked for: each question is a look at the row.
class CountingRow : public QTreeWidgetItem
{
  public:
    explicit CountingRow(int* asked) : m_asked(asked) {}
    QVariant data(int column, int role) const override
    {
        if (role == CTreeCtrlEx::kItemIdRole)
            ++*m_asked;
        return QTreeWidgetItem::data(column, role);
    }

  private:
    int* m_asked;
};

class RowsWidget : public CTreeCtrlEx
{
  public:
    using CTreeCtrlEx::registerItem;
};

// The view, noting each time Qt lays out all its rows: when it began and ended, and the processor time it took.
class LayoutCountingView : public CServerPageView
{
  public:
    using CServerPageView::CServerPageView;
    struct Layout
    {
        std::chrono::steady_clock::time_point begin, end;
        std::chrono::nanoseconds cpu;
    };
    void doItemsLayout() override
    {
        Layout layout{std::chrono::steady_clock::now(), {}, {}};
        const auto cpuBefore = halvane::WindowTurns::ThreadProcessorTime();
        CServerPageView::doItemsLayout();
        layout.cpu = halvane::WindowTurns::ThreadProcessorTime() - cpuBefore;
        layout.end = std::chrono::steady_clock::now();
        layouts.push_back(layout);
    }
    std::vector<Layout> layouts;
};
} // namespace

TEST(TreeWidgetPaint, PaintingAfterTheRowsChangedLooksAtTheShownRowsOnly)
{
    RowsWidget tree;
    tree.resize(200, 120);
    tree.show();
    int asked = 0;
    auto* top = new CountingRow(&asked);
    tree.registerItem(1, top);
    tree.addTopLevelItem(top);
    QList<QTreeWidgetItem*> rows;
    for (TreeItemId id = 2; id < 2002; ++id)
    {
        auto* row = new CountingRow(&asked);
        row->setText(0, QString("Node %1").arg(id));
        tree.registerItem(id, row);
        rows.append(row);
    }
    top->addChildren(rows);
    top->setExpanded(true);
    ASSERT_TRUE(tree.SelectItems(3, 3));
    QCoreApplication::processEvents();
    tree.viewport()->repaint();

    // Rows came: the selection's order of rows is stale until something asks for it.
    tree.RefreshVisibleItems();
    asked = 0;
    tree.viewport()->repaint();
    // A few shown rows, each painted once or twice: not the two thousand behind them.
    EXPECT_LT(asked, 100);
    EXPECT_TRUE(tree.Selection().IsSelected(3));
}

// A label longer than the dock is wide scrolls into view rather than ending in "...", and a short one's row still
// reaches across the whole view, so a click right of its text is on it.
TEST(TreeWidgetPaint, LabelsAreShownWholeAndRowsSpanTheView)
{
    RowsWidget tree;
    tree.resize(160, 120);
    tree.show();
    auto* longRow = new QTreeWidgetItem(QStringList{"Base Station Com 5 (1 node hidden)"});
    auto* shortRow = new QTreeWidgetItem(QStringList{"Com 6"});
    tree.registerItem(1, longRow);
    tree.registerItem(2, shortRow);
    tree.addTopLevelItems({longRow, shortRow});
    longRow->setIcon(0, halvane::TreeImage(0));
    QFont bold = shortRow->font(0);
    bold.setBold(true);
    shortRow->setFont(0, bold);
    ASSERT_GT(tree.fontMetrics().horizontalAdvance(longRow->text(0)), tree.viewport()->width());
    // Whole means as wide as the row's own delegate asks for it, icon and margins included; the tree view hides
    // its measure, the item view's is the same call.
    const QAbstractItemView& rows = tree;
    const auto whole = [&] { return tree.columnWidth(0) >= rows.sizeHintForColumn(0); };
    EXPECT_TRUE(QTest::qWaitFor(whole, 5000)) << tree.columnWidth(0) << " of " << rows.sizeHintForColumn(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tree.horizontalScrollBar()->maximum() > 0; }, 5000));

    longRow->setText(0, "Com 5");
    EXPECT_TRUE(QTest::qWaitFor([&] { return tree.horizontalScrollBar()->maximum() == 0; }, 5000));
    // A label that grows later, as a base station's does when it starts monitoring.
    shortRow->setText(0, "Base Station Com 6 (Monitoring)");
    EXPECT_TRUE(QTest::qWaitFor([&] { return tree.horizontalScrollBar()->maximum() > 0 && whole(); }, 5000))
        << tree.columnWidth(0) << " of " << rows.sizeHintForColumn(0);
    shortRow->setText(0, "Com 6");
    EXPECT_TRUE(QTest::qWaitFor([&] { return tree.horizontalScrollBar()->maximum() == 0; }, 5000));
    const QRect row = tree.visualItemRect(shortRow);
    EXPECT_EQ(tree.itemAt(tree.viewport()->width() - 2, row.center().y()), shortRow);
    tree.resize(400, 120);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tree.columnWidth(0) >= tree.viewport()->width(); }, 5000));
}

// Only a row that may be the widest has its label laid out by the style; the others are told apart by the sum of
// their characters' advances. Labels of letters that kern (AV, To, Wa), some outside ASCII, some bold, come in two
// batches, in an order of their own: the column ends exactly as wide as the widest of them as the view measures
// each row itself (the view is tall enough to show them all, since it measures the rows in view only).
TEST(TreeWidgetPaint, TheWidestOfManyLabelsSetsTheColumn)
{
    const QString letters = QString::fromUtf8("AVTWYoaeilmrw.,'-1 \u00e4\u00df");
    std::mt19937 random(52);
    for (int round = 0; round < 4; ++round)
    {
        RowsWidget tree;
        tree.show();
        auto* base = new QTreeWidgetItem(QStringList{"Com 5"});
        tree.registerItem(1, base);
        tree.addTopLevelItem(base);
        QList<QTreeWidgetItem*> nodes;
        for (int i = 0; i < 200; ++i)
        {
            QString label = "Node ";
            const int length = 6 + static_cast<int>(random() % 6);
            for (int k = 0; k < length; ++k)
            {
                // Outside ASCII in one label of ten.
                const int span = i % 10 == 0 ? letters.size() : letters.size() - 2;
                label += letters[static_cast<int>(random() % span)];
            }
            auto* node = new QTreeWidgetItem(QStringList{label});
            node->setIcon(0, halvane::TreeImage(0));
            if (random() % 7 == 0)
            {
                QFont bold = node->font(0);
                bold.setBold(true);
                node->setFont(0, bold);
            }
            tree.registerItem(static_cast<TreeItemId>(i + 2), node);
            nodes.append(node);
        }
        base->addChildren(nodes.mid(0, 100));
        base->setExpanded(true);
        base->addChildren(nodes.mid(100));
        tree.resize(60, tree.visualItemRect(base).height() * 203);
        QCoreApplication::processEvents();
        const QAbstractItemView& rows = tree;
        ASSERT_GT(rows.sizeHintForColumn(0), tree.viewport()->width());
        EXPECT_TRUE(QTest::qWaitFor([&] { return tree.columnWidth(0) == rows.sizeHintForColumn(0); }, 5000))
            << "round " << round << ": " << tree.columnWidth(0) << " of " << rows.sizeHintForColumn(0);
    }
}

// A burst of thousands of nodes handed in at once comes into the shown rows over several turns, so the window
// paints and answers meanwhile; whatever is shown is in order all along.
TEST_F(TreeViewTest, ABurstOfNodesIsShownOverSeveralTurnsInOrder)
{
    auto page = makePage();
    CBasestation* base = addBase(*page, 1);
    constexpr int kBurst = 5000;
    addNode(*page, base, kBurst);
    page->TreeCallbacks()->ExpandItem(base->m_treeItem, true);
    CServerPageView view(page.get());
    view.resize(300, 400);
    view.show();
    pump();
    QTreeWidgetItem* row = view.ItemOf(base->m_treeItem);
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->isExpanded());

    for (int address = kBurst - 1; address >= 1; --address)
    {
        auto* node = new CNode(static_cast<std::uint16_t>(address), base, base, kNoTreeItem);
        base->AddNode(node);
        page->TreeCallbacks()->AddNode(node);
    }
    // In order all along, checked where the rows change: rows that come in stand between a lower address and a
    // higher one, which keeps rows in order that were, and a reordering of rows there already is looked at whole.
    // Each row is so looked at about once, where a look at every row on each turn would grow with the square.
    const auto addressAt = [&](int i)
    {
        const CNode* node = page->NodeOf(CTreeCtrlEx::IdOf(row->child(i)));
        return node ? int(node->m_address) : -1;
    };
    std::vector<std::string> disorder;
    const auto inOrder = [&](int first, int last, const char* how)
    {
        for (int i = std::max(first, 1); i <= std::min(last, row->childCount() - 1) && disorder.empty(); ++i)
            if (addressAt(i - 1) < 0 || addressAt(i) <= addressAt(i - 1))
                disorder.push_back(std::string(how) + ": row " + std::to_string(i) + " of " +
                                   std::to_string(row->childCount()));
    };
    const QModelIndex parentIndex = view.indexFromItem(row);
    QAbstractItemModel* model = view.model();
    const QMetaObject::Connection inserted = QObject::connect(model, &QAbstractItemModel::rowsInserted,
                                                              [&](const QModelIndex& parent, int first, int last)
                                                              {
                                                                  if (parent == parentIndex)
                                                                      inOrder(first, last + 1, "rows came in");
                                                              });
    const QMetaObject::Connection moved = QObject::connect(
        model, &QAbstractItemModel::rowsMoved, [&] { inOrder(1, row->childCount() - 1, "rows were moved"); });
    const QMetaObject::Connection laidOut =
        QObject::connect(model, &QAbstractItemModel::layoutChanged,
                         [&] { inOrder(1, row->childCount() - 1, "the rows were laid out anew"); });
    std::set<int> partial;
    const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (row->childCount() < kBurst && std::chrono::steady_clock::now() < due && disorder.empty())
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (row->childCount() > 0 && row->childCount() < kBurst)
            partial.insert(row->childCount());
    }
    for (const auto& connection : {inserted, moved, laidOut})
        QObject::disconnect(connection);
    EXPECT_EQ(disorder, std::vector<std::string>{});
    ASSERT_EQ(row->childCount(), kBurst);
    inOrder(1, kBurst - 1, "at the end");
    EXPECT_EQ(disorder, std::vector<std::string>{});
    EXPECT_FALSE(partial.empty()) << "all the rows came in one turn";
    EXPECT_TRUE(row->isExpanded());
    page->FlushProfile();
}

// Nodes that come under many base stations at once come into their rows a slice at a time, and a slice that is
// spent starts no other base station's rows: each would cost it a walk of that base station's rows and Qt's layout
// of them for a single row. All end with every row, in order.
TEST_F(TreeViewTest, ASpentSliceStartsNoOtherBaseStationsRows)
{
    auto page = makePage();
    constexpr int kBases = 20;
    std::vector<CBasestation*> bases;
    for (int port = 1; port <= kBases; ++port)
        bases.push_back(addBase(*page, port));
    for (CBasestation* base : bases)
    {
        addNode(*page, base, 1);
        page->TreeCallbacks()->ExpandItem(base->m_treeItem, true);
    }
    CServerPageView view(page.get());
    view.resize(300, 400);
    view.show();
    pump();
    std::vector<QTreeWidgetItem*> rows;
    for (CBasestation* base : bases)
    {
        rows.push_back(view.ItemOf(base->m_treeItem));
        ASSERT_NE(rows.back(), nullptr);
        ASSERT_EQ(rows.back()->childCount(), 1);
    }
    // Far more than a slice makes rows for.
    constexpr int kPerBase = 400;
    for (CBasestation* base : bases)
        for (int address = 2; address <= kPerBase; ++address)
            addNode(*page, base, address);
    const auto counts = [&]
    {
        std::vector<int> out;
        for (QTreeWidgetItem* row : rows)
            out.push_back(row->childCount());
        return out;
    };
    // The base stations whose rows the next slice that makes rows changes; the first slice's guess of what putting
    // a row in takes may leave it time, the next knows.
    const auto nextSlice = [&]
    {
        const std::vector<int> before = counts();
        const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (counts() == before && std::chrono::steady_clock::now() < due)
            QCoreApplication::processEvents();
        const std::vector<int> after = counts();
        int changed = 0;
        for (std::size_t i = 0; i < after.size(); ++i)
            changed += after[i] != before[i] ? 1 : 0;
        return changed;
    };
    EXPECT_GT(nextSlice(), 0);
    EXPECT_LT(nextSlice(), kBases / 2) << "base stations whose rows one slice made";

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(rows.begin(), rows.end(),
                               [](QTreeWidgetItem* row) { return row->childCount() == kPerBase; });
        },
        60000));
    for (CBasestation* base : bases)
    {
        const auto item = page->Item(base->m_treeItem);
        ASSERT_TRUE(item.has_value());
        QTreeWidgetItem* row = view.ItemOf(base->m_treeItem);
        ASSERT_EQ(item->children.size(), static_cast<std::size_t>(row->childCount()));
        EXPECT_TRUE(row->isExpanded());
        for (int i = 0; i < row->childCount(); ++i)
        {
            ASSERT_EQ(CTreeCtrlEx::IdOf(row->child(i)), item->children[static_cast<std::size_t>(i)])
                << "row " << i << " of port " << base->m_comPort;
            ASSERT_EQ(page->NodeOf(item->children[static_cast<std::size_t>(i)])->m_address, i + 1);
            ASSERT_EQ(row->child(i)->text(0).toStdString(), page->Item(CTreeCtrlEx::IdOf(row->child(i)))->text);
        }
    }
    page->FlushProfile();
}

// Rows that come under an open row make Qt lay out every shown row of the tree again; nodes that arrive one by one
// into a tree of ten thousand must cost what they bring instead. While they come, the user's view stays: the rows
// shown, the selection, the open base station.
TEST_F(TreeViewTest, NodesArrivingIntoALargeShownTreeNeverLayOutTheWholeTree)
{
    auto page = makePage();
    std::vector<CBasestation*> bases;
    for (int port = 1; port <= 5; ++port)
        bases.push_back(addBase(*page, port));
    auto add = [&](CBasestation* base, int address)
    {
        auto* node = new CNode(static_cast<std::uint16_t>(address), base, base, kNoTreeItem);
        base->AddNode(node);
        return page->TreeCallbacks()->AddNode(node);
    };
    for (CBasestation* base : bases)
    {
        // Every other address, so that later ones can come between.
        for (int address = 2; address <= 4000; address += 2)
            add(base, address);
        page->TreeCallbacks()->ExpandItem(base->m_treeItem, true);
    }
    LayoutCountingView view(page.get());
    view.resize(300, 400);
    view.show();
    QTreeWidgetItem* last = view.ItemOf(bases.back()->m_treeItem);
    ASSERT_NE(last, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return last->childCount() == 2000; }, 30000));
    pump();
    // The user looks at the middle of the last base station, one of whose nodes is selected.
    view.scrollToItem(last->child(1000), QAbstractItemView::PositionAtTop);
    const TreeItemId selected = CTreeCtrlEx::IdOf(last->child(1005));
    ASSERT_TRUE(view.SelectItems(selected, selected));
    pump();
    QTreeWidgetItem* top = view.itemAt(1, 1);
    ASSERT_NE(top, nullptr);
    const int topIndex = last->indexOfChild(top);
    ASSERT_GE(topIndex, 990);

    // One node a turn of the event loop, as a discovery brings them: after the last row, and between rows above
    // and below the ones shown.
    view.layouts.clear();
    std::vector<TreeItemId> arrived;
    for (int address : {4001, 3, 3999, 4003, 1, 2101, 4005})
    {
        arrived.push_back(add(bases.back(), address));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return last->childCount() == 2007; }, 30000));
    pump();
    EXPECT_TRUE(view.layouts.empty()) << view.layouts.size() << " layouts of the whole tree";

    const auto item = page->Item(bases.back()->m_treeItem);
    ASSERT_TRUE(item.has_value());
    ASSERT_EQ(item->children.size(), 2007u);
    int previous = 0;
    for (int i = 0; i < last->childCount(); ++i)
    {
        const QTreeWidgetItem* row = last->child(i);
        ASSERT_EQ(CTreeCtrlEx::IdOf(row), item->children[static_cast<std::size_t>(i)]) << "row " << i;
        const CNode* node = page->NodeOf(CTreeCtrlEx::IdOf(row));
        ASSERT_NE(node, nullptr);
        EXPECT_GT(node->m_address, previous);
        previous = node->m_address;
        EXPECT_EQ(row->text(0).toStdString(), page->Item(CTreeCtrlEx::IdOf(row))->text);
    }
    for (TreeItemId id : arrived)
        EXPECT_NE(view.ItemOf(id), nullptr);
    // The base station stayed open for the user and the page, without a count of hidden nodes.
    EXPECT_TRUE(last->isExpanded());
    EXPECT_TRUE(item->expanded);
    EXPECT_EQ(item->text.find("hidden"), std::string::npos) << item->text;
    EXPECT_EQ(view.GetSelectedCount(), 1u);
    EXPECT_EQ(view.GetFirstSelectedItem(), selected);
    // Rows came above the first one shown (addresses 1 and 3): as after Qt's own layout, the view keeps its place
    // counted in rows, so the row shown first is the one now at that place.
    EXPECT_EQ(view.itemAt(1, 1), last->child(topIndex)) << "the view moved";
    page->FlushProfile();
}

// Thousands of nodes come under a base station the user has open. Qt lays out all of an open row's rows again each
// time rows go in under it, so they go in in ever larger runs, not a run a slice: with a run a slice, the base
// station's rows were laid out again for every few nodes and the tree took time that grew with the square of its
// nodes. They end in the page's order, each with its label, and the column fits the widest.
TEST_F(TreeViewTest, NodesComingUnderAnOpenBaseStationGoInAFewTimesInAll)
{
    // A sanitizer's runs are many times slower: fewer nodes still show rows laid out a few times, not once a slice.
    constexpr int kNodes = halvane::test::kUnderSanitizer ? 2000 : 10000;
    auto page = makePage();
    CBasestation* base = addBase(*page, 1);
    addNode(*page, base, 1);
    page->TreeCallbacks()->ExpandItem(base->m_treeItem, true);
    CServerPageView view(page.get());
    view.resize(60, 400); // narrower than the labels: the column is as wide as the widest
    view.show();
    QTreeWidgetItem* baseRow = view.ItemOf(base->m_treeItem);
    ASSERT_NE(baseRow, nullptr);
    ASSERT_TRUE(baseRow->isExpanded());
    // The rows laid out again: all of the base station's, each time rows go in under it.
    std::int64_t laidOut = 0;
    QObject::connect(view.model(), &QAbstractItemModel::rowsInserted, &view,
                     [&](const QModelIndex& parent, int, int)
                     {
                         if (parent.isValid() && !parent.parent().isValid() && parent.row() == 0)
                             laidOut += view.model()->rowCount(parent);
                     });
    // As a large profile's nodes are placed: a few hundred a turn of the window's event loop.
    for (int address = 2; address <= kNodes; ++address)
    {
        addNode(*page, base, address);
        if (address % 250 == 0)
            QCoreApplication::processEvents();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return baseRow->childCount() == kNodes; }, 60000)) << baseRow->childCount();
    pump();
    // Runs that grow by half each time lay out three times the rows; a run a slice, seven to ten times.
    EXPECT_LE(laidOut, 5 * kNodes) << "rows laid out again";
    EXPECT_TRUE(baseRow->isExpanded());
    const auto item = page->Item(base->m_treeItem);
    ASSERT_TRUE(item.has_value());
    ASSERT_EQ(item->children.size(), static_cast<std::size_t>(kNodes));
    const QModelIndex baseIndex = view.model()->index(0, 0);
    int widest = 0; // as Qt sizes a row of the column: the delegate's width after the indentation of a node's row
    for (int i = 0; i < kNodes; ++i)
    {
        const QTreeWidgetItem* row = baseRow->child(i);
        ASSERT_EQ(CTreeCtrlEx::IdOf(row), item->children[static_cast<std::size_t>(i)]) << "row " << i;
        ASSERT_EQ(view.ItemOf(CTreeCtrlEx::IdOf(row)), row);
        ASSERT_EQ(row->text(0).toStdString(), page->Item(CTreeCtrlEx::IdOf(row))->text) << "row " << i;
        widest = std::max(widest,
                          view.sizeHintForIndex(view.model()->index(i, 0, baseIndex)).width() + 2 * view.indentation());
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.columnWidth(0) >= widest; }, 5000))
        << view.columnWidth(0) << " for labels " << widest << " wide";
    page->FlushProfile();
}

// A profile read anew replaces the page's tree whole: the rows there were go, and the new ones come in slices, a
// base station's row first and its nodes after it, where one rebuild made every row in a single turn. They end as
// the page has them, in order.
TEST_F(TreeViewTest, ATreeReadAnewComesIntoTheRowsInSlices)
{
    constexpr int kNodes = 3000;
    {
        auto page = makePage();
        CBasestation* base = addBase(*page, 3);
        for (int address = 1; address <= kNodes; ++address)
            addNode(*page, base, address);
        page->TreeCallbacks()->ExpandItem(base->m_treeItem, true);
        page->FlushProfile();
    }
    auto page = makePage();
    CBasestation* before = addBase(*page, 9);
    CServerPageView view(page.get());
    view.resize(300, 400);
    view.show();
    pump();
    ASSERT_NE(view.ItemOf(before->m_treeItem), nullptr);
    page->LoadProfile(CServerPage::LoadMode::AtOnce);
    CBasestation* base = page->FindBasestationByPort(3);
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(base->m_nodes.size(), static_cast<std::size_t>(kNodes));
    QTreeWidgetItem* row = nullptr;
    const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(row = view.ItemOf(base->m_treeItem)) && std::chrono::steady_clock::now() < due)
        QCoreApplication::processEvents();
    ASSERT_NE(row, nullptr);
    EXPECT_LT(row->childCount(), kNodes) << "every row came in the turn that made the base station's";
    EXPECT_EQ(view.topLevelItemCount(), 1) << "a row of the tree before stayed";

    ASSERT_TRUE(QTest::qWaitFor([&] { return row->childCount() == kNodes && row->isExpanded(); }, 30000));
    const auto item = page->Item(base->m_treeItem);
    ASSERT_TRUE(item.has_value());
    for (int i = 0; i < row->childCount(); ++i)
    {
        ASSERT_EQ(CTreeCtrlEx::IdOf(row->child(i)), item->children[static_cast<std::size_t>(i)]) << "row " << i;
        ASSERT_EQ(row->child(i)->text(0).toStdString(), page->Item(item->children[static_cast<std::size_t>(i)])->text);
        ASSERT_EQ(row->child(i)->childCount(), 1) << "the line of node row " << i;
    }
    EXPECT_EQ(row->text(0).toStdString(), item->text);
    page->FlushProfile();
}

// A large profile comes into the shown tree a slice at a time, and a pass of the event loop runs one slice of the
// work, never a slice of placing nodes and one of making rows after it: the window paints between them. The rows
// end as the page has them, in its order and with its texts.
TEST_F(TreeViewTest, AProfileComesIntoTheTreeWithOneSliceOfWorkAPass)
{
    constexpr int kPerBase = 3000;
    const std::vector<int> ports{2, 5};
    {
        auto page = makePage();
        for (int port : ports)
        {
            CBasestation* base = addBase(*page, port);
            for (int address = 1; address <= kPerBase; ++address)
                addNode(*page, base, address);
            page->TreeCallbacks()->ExpandItem(base->m_treeItem, true);
        }
        page->FlushProfile();
    }
    auto page = makePage();
    CServerPageView view(page.get());
    view.resize(300, 400);
    view.show();
    page->LoadProfile(CServerPage::LoadMode::InBatches);
    auto placed = [&]
    {
        std::size_t nodes = 0;
        for (int port : ports)
            if (CBasestation* base = page->FindBasestationByPort(port))
                nodes += base->m_nodes.size();
        return nodes;
    };
    auto rows = [&]
    {
        std::size_t made = 0;
        for (int port : ports)
            if (CBasestation* base = page->FindBasestationByPort(port))
                if (QTreeWidgetItem* row = view.ItemOf(base->m_treeItem))
                    made += static_cast<std::size_t>(row->childCount());
        return made;
    };
    constexpr std::size_t kAll = 2 * kPerBase;
    int passes = 0, both = 0;
    const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((page->LoadPending() || rows() < kAll) && std::chrono::steady_clock::now() < due)
    {
        const std::size_t placedBefore = placed(), rowsBefore = rows();
        QCoreApplication::processEvents();
        ++passes;
        // The pass in which the last nodes are placed may hand what is left of its slice to the rows, and one whose
        // rows caught up with the nodes placed may hand it to the placing.
        if (placed() > placedBefore && placed() < kAll && rows() > rowsBefore && rows() < placedBefore)
            ++both;
    }
    ASSERT_EQ(placed(), kAll);
    ASSERT_EQ(rows(), kAll);
    EXPECT_EQ(both, 0) << "of " << passes << " passes placed nodes and made rows";
    for (int port : ports)
    {
        CBasestation* base = page->FindBasestationByPort(port);
        const auto item = page->Item(base->m_treeItem);
        ASSERT_TRUE(item.has_value());
        QTreeWidgetItem* row = view.ItemOf(base->m_treeItem);
        ASSERT_EQ(item->children.size(), static_cast<std::size_t>(row->childCount()));
        EXPECT_TRUE(row->isExpanded());
        EXPECT_EQ(row->text(0).toStdString(), item->text);
        int previous = 0;
        for (int i = 0; i < row->childCount(); ++i)
        {
            const TreeItemId id = CTreeCtrlEx::IdOf(row->child(i));
            ASSERT_EQ(id, item->children[static_cast<std::size_t>(i)]) << "row " << i << " of port " << port;
            const CNode* node = page->NodeOf(id);
            ASSERT_NE(node, nullptr);
            EXPECT_GT(node->m_address, previous);
            previous = node->m_address;
            ASSERT_EQ(row->child(i)->text(0).toStdString(), page->Item(id)->text) << "row " << i;
        }
    }
    page->FlushProfile();
}

/*
 * Checks the small model helpers, the form view list, the XML number writers and the device tree
 * callbacks, largely through tables of inputs and expected results. The tests build their own
 * nodes, base stations and lists on the stack, while the key state and the plugin host are
 * process-wide objects reached through accessors. In the tree tests a RecordingTreeCallbacks
 * supplies the callback record that is called, the item table that maps ids back to nodes, and a
 * count of the calls made.
 */
#include <gtest/gtest.h>

#include <QWidget>
#include <pugixml.hpp>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "RecordingTreeCallbacks.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/CPXFormViewList.h"
#include "model/HostHelpers.h"
#include "model/XmlElementText.h"
#include "locale/LocaleService.h"
#include "plugin/PluginHost.h"
#include "ui/KeyState.h"

TEST(HostHelpers, SeparatorNames)
{
    // A separator without a word for it comes back as itself, as the bar and the space do here.
    const std::pair<char, const char*> cases[] = {{'\t', "tab"},  {'\'', "apostrophe"}, {',', "comma"}, {'.', "period"},
                                                  {':', "colon"}, {';', "semicolon"},   {'|', "|"},     {' ', " "}};
    // The failure message prints the character code, since a tab or a space would be invisible.
    for (const auto& [separator, name] : cases)
        EXPECT_EQ(name, SeparatorName(separator)) << int(separator);
}

TEST(HostHelpers, WordsToFloat)
{
    struct Case
    {
        int first, second;
        float expected;
    };
    // Each word arrives with its two bytes swapped, and the second word holds the upper half of
    // the IEEE float. For 0xDB0F and 0x4940 the swapped halves are 0x0FDB and 0x4049, which join
    // to 0x40490FDB, the float nearest pi.
    const Case cases[] = {{0x0000, 0x803F, 1.0f},
                          {0x0000, 0x2040, 2.5f},
                          {0x0000, 0x20C0, -2.5f},
                          {0x0000, 0x0000, 0.0f},
                          {0xDB0F, 0x4940, 3.14159274f}};
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, WordsToFloat(c.first, c.second)) << std::hex << c.first << " " << c.second;
}

TEST(HostHelpers, ActiveChannelLabels)
{
    CNode node(5, nullptr, nullptr, 1);
    // Labels are numbered from 1 while the array counts from 0, so mask bit 0 belongs to "ch1".
    for (int i = 0; i < 16; ++i)
        node.m_channels.m_labels[i] = "ch" + std::to_string(i + 1);
    struct Case
    {
        std::uint16_t mask;
        int n;
        const char* expected;
    };
    // The second number picks the n-th set bit, counted from 1 at the lowest bit. Mask 0x0A has
    // bits 1 and 3 set, so n = 1 gives "ch2" and n = 2 gives "ch4". Zero, or more than the number
    // of set bits, gives an empty label.
    const Case cases[] = {{0x0A, 1, "ch2"},    {0x0A, 2, "ch4"},     {0x0A, 3, ""}, {0x0A, 0, ""},
                          {0x8000, 1, "ch16"}, {0xFFFF, 16, "ch16"}, {0, 1, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, GetActiveChannelLabel(c.mask, c.n, &node)) << c.mask << " " << c.n;
}

TEST(HostHelpers, KeyDownWhileHeld)
{
    auto& keys = halvane::KeyState::instance();
    // The key state is one shared instance, so keys left down by another test must be dropped
    // first.
    keys.clear();
    EXPECT_EQ(0, IsKeyDown(Qt::Key_F3));
    keys.setKeyDown(Qt::Key_F3, true);
    // A held key sets both the top and the bottom bit of the 16-bit result, so callers may test
    // either one.
    EXPECT_EQ(0x8001, IsKeyDown(Qt::Key_F3));
    EXPECT_EQ(0, IsKeyDown(Qt::Key_F4));
    keys.setKeyDown(Qt::Key_F3, false);
    EXPECT_EQ(0, IsKeyDown(Qt::Key_F3));
}

TEST(HostHelpers, DateTimeFormatEndsWithTheTimeAndTheFractionDigits)
{
    const std::string format = BuildDateTimeFormat(6);
    // The separator before the fraction comes from the locale service, so the expected tail is
    // built at run time instead of being fixed to a point.
    const std::string tail = "ss" + std::string(1, halvane::LocaleService::decimalPoint()) + "nnnnnn";
    ASSERT_GE(format.size(), tail.size());
    EXPECT_EQ(tail, format.substr(format.size() - tail.size()));
    EXPECT_NE(std::string::npos, format.find(" HH"));
    EXPECT_NE(std::string::npos, format.find("mm"));
    const std::string none = BuildDateTimeFormat(0);
    // With no fraction digits one character still follows the seconds, which puts the last 's'
    // second from the end.
    EXPECT_EQ('s', none[none.size() - 2]);
}

namespace
{
// Stands in for a real form view by returning the window it was given. The window is not owned, so
// it must outlive the view.
class View : public CPXFormView
{
  public:
    View(int id, QWidget* window) : CPXFormView(id), m_window(window) {}
    QWidget* GetViewWindow() const override { return m_window; }

  private:
    QWidget* m_window;
};
} // namespace

TEST(FormViewList, AddRemoveFind)
{
    CPXFormViewList list;
    QWidget graphWindow;
    QWidget dataWindow;
    View graph(FORM_VIEW_STREAMING_GRAPH, &graphWindow);
    View data(FORM_VIEW_SAMPLED_DATA, &dataWindow);
    View sameWindow(FORM_VIEW_SAMPLED_DATA, &graphWindow);
    View neverAdded(FORM_VIEW_SAMPLED_DATA, nullptr);
    EXPECT_EQ(0, list.Add(&graph));
    EXPECT_EQ(-1, list.Add(&graph));
    // A different view object is refused as well when its window is already in the list, so
    // uniqueness goes by window and not only by view pointer.
    EXPECT_EQ(-1, list.Add(&sameWindow));
    EXPECT_EQ(0, list.Add(&data));
    EXPECT_EQ(&data, list.FindView(FORM_VIEW_SAMPLED_DATA));
    EXPECT_EQ(&graph, list.FindView(FORM_VIEW_STREAMING_GRAPH));
    EXPECT_EQ(nullptr, list.FindView(7));
    EXPECT_EQ(-1, list.Remove(&neverAdded));
    list.SetCurrent(&data);
    // Removing the current view must also clear the current pointer, or GetCurrent would go on
    // returning a view that is no longer listed.
    EXPECT_EQ(0, list.Remove(&data));
    EXPECT_EQ(nullptr, list.GetCurrent());
    EXPECT_EQ(nullptr, list.FindView(FORM_VIEW_SAMPLED_DATA));
    EXPECT_EQ(-1, list.Remove(&data));
}

TEST(FormViewList, ADestroyedViewLeavesItsList)
{
    CPXFormViewList list;
    QWidget window;
    {
        View view(FORM_VIEW_SAMPLED_DATA, &window);
        // The back pointer is set by hand here; it is the view's link to the list it has to leave
        // when destroyed.
        view.m_viewList = &list;
        ASSERT_EQ(0, list.Add(&view));
        list.SetCurrent(&view);
    }
    // The view was listed and current when its scope ended. Both lookups must now give null,
    // because the list holds plain pointers and would otherwise refer to a dead object.
    EXPECT_EQ(nullptr, list.FindView(FORM_VIEW_SAMPLED_DATA));
    EXPECT_EQ(nullptr, list.GetCurrent());
    EXPECT_TRUE(list.Views().empty());
    EXPECT_EQ(TheFormViewList(), ThePluginHost()->formViews);
}

TEST(XmlElementText, NumbersAreWrittenWithoutTheUserLocale)
{
    struct Case
    {
        double value;
        const char* text;
    };
    // Numbers carry at most six significant digits, and large ones turn to exponent form: 123456.7
    // is rounded to 123457 and 1234567 becomes 1.23457e+06. The float and the double writer must
    // agree on every row.
    const Case cases[] = {{1.5, "1.5"},         {0.000732, "0.000732"},
                          {123456.7, "123457"}, {1234567.0, "1.23457e+06"},
                          {-0.25, "-0.25"},     {0.0, "0"}};
    for (const auto& c : cases)
    {
        pugi::xml_document document;
        pugi::xml_node root = document.append_child("Node");
        AddDoubleElem(root, "Slope", c.value);
        AddFloatElem(root, "Offset", static_cast<float>(c.value));
        AddIntElem(root, "Key", -42);
        EXPECT_EQ(c.text, std::string(root.child("Slope").text().get()));
        EXPECT_EQ(c.text, std::string(root.child("Offset").text().get()));
        EXPECT_EQ("-42", std::string(root.child("Key").text().get()));
        // Appended at the same level, in order.
        EXPECT_EQ(std::string("Offset"), root.child("Slope").next_sibling().name());
    }
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("Devices");
    AddIntElem(root, "Count", 3);
    const std::string text = GetMarkupText(document);
    // Position 0 means nothing may come before the declaration, and the root element follows
    // directly after one line feed.
    EXPECT_EQ(0u, text.find("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Devices>"));
    EXPECT_NE(std::string::npos, text.find("<Count>3</Count>"));
}

TEST(TreeCallbacks, AddNodeGivesStableIdsAndRefusesDuplicates)
{
    halvane::test::RecordingTreeCallbacks tree;
    CBasestation a(4, 1, 1);
    CBasestation samePort(4, 1, 2);
    CBasestation other(5, 1, 3);
    // A node's identity in the tree is its port together with its address. Thus "again" clashes
    // with "first" through another base station object on port 4, while "elsewhere" has the same
    // address on port 5 and gets its own item.
    CNode first(10, &a, &a, 0);
    CNode again(10, &samePort, &samePort, 0);
    CNode elsewhere(10, &other, &other, 0);
    CNode second(11, &a, &a, 0);
    TreeItemId id = tree.record.AddNode(&first);
    EXPECT_NE(kNoTreeItem, id);
    EXPECT_EQ(kNoTreeItem, tree.record.AddNode(&first));
    EXPECT_EQ(kNoTreeItem, tree.record.AddNode(&again));
    TreeItemId elsewhereId = tree.record.AddNode(&elsewhere);
    TreeItemId secondId = tree.record.AddNode(&second);
    EXPECT_NE(kNoTreeItem, elsewhereId);
    EXPECT_NE(kNoTreeItem, secondId);
    EXPECT_NE(id, elsewhereId);
    EXPECT_NE(id, secondId);
    EXPECT_EQ(&first, tree.items.FindNode(id));
    tree.record.RemoveItem(id);
    EXPECT_EQ(nullptr, tree.items.FindNode(id));
    // Removal frees the port and address pair, so the same node can be added again, but under a
    // new id.
    TreeItemId readded = tree.record.AddNode(&first);
    EXPECT_NE(kNoTreeItem, readded);
    EXPECT_NE(id, readded); // ids are never reused
}

TEST(TreeCallbacks, ReaderThreadsAddNodesConcurrently)
{
    halvane::test::RecordingTreeCallbacks tree;
    CBasestation base(4, 1, 1);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 100;
    std::vector<std::unique_ptr<CNode>> nodes;
    // Two neighbouring indexes share an address: 0 and 1 get address 1, 2 and 3 get address 2, and
    // so on, making 200 addresses for 400 nodes.
    for (int i = 0; i < kThreads * kPerThread; ++i)
        nodes.push_back(std::make_unique<CNode>(static_cast<std::uint16_t>(1 + i / 2), &base, &base, 0));
    // Sized before the threads start, so each thread appends only to its own inner vector and
    // needs no lock.
    std::vector<std::vector<TreeItemId>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&, t]
            {
                // Striding by the thread count hands the two nodes of a pair to different threads,
                // for example index 0 to thread 0 and index 1 to thread 1, so they compete for one
                // address.
                for (int i = t; i < kThreads * kPerThread; i += kThreads)
                    ids[t].push_back(tree.record.AddNode(nodes[i].get()));
            });
    for (auto& thread : threads)
        thread.join();
    // Two nodes share each address: exactly one of each pair gets an item, and every item is distinct.
    std::set<TreeItemId> granted;
    int refused = 0;
    for (const auto& list : ids)
        for (TreeItemId id : list)
        {
            if (id == kNoTreeItem)
                ++refused;
            else
                EXPECT_TRUE(granted.insert(id).second);
        }
    EXPECT_EQ(kThreads * kPerThread / 2, static_cast<int>(granted.size()));
    EXPECT_EQ(kThreads * kPerThread / 2, refused);
    // The table size must equal the number of granted ids, which shows that a refused add leaves
    // no entry behind.
    EXPECT_EQ(granted.size(), tree.items.Size());
}

TEST(TreeCallbacks, NodesAndBaseStationsRefreshThroughTheirRecord)
{
    halvane::test::RecordingTreeCallbacks tree;
    EXPECT_EQ(0, tree.record.IdentifyNode(nullptr));
    CBasestation base(4, 1, 1);
    base.m_treeCallbacks = &tree.record;
    // The last argument, 20, is the tree item id under which the node's refreshes are counted
    // below.
    CNode node(10, &base, &base, 20);
    node.m_treeCallbacks = &tree.record;
    base.AddNode(&node);
    // Gives ClearNodeFlags a mark to clear; the node was added to the base station first so that
    // the call reaches it.
    node.m_new = true;
    base.ClearNodeFlags();
    EXPECT_EQ(2, tree.Count("RefreshItem", 20)); // the mark and the state
    base.SetState(2);
    EXPECT_EQ(1, tree.Count("RefreshItem", 1));
}

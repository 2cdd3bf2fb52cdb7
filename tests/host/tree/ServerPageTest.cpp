// The device tree page over an in-memory base-station plug-in: items in COM order, the callback record from other
// threads, adding at the second rate, the profile through a restart, and automatic add and remove.
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "FakeBasestationPlugin.h"
#include "RecordedLog.h"
#include "ScriptedProgress.h"
#include "plugin/PluginHost.h"
#include "TestEnv.h"
#include "TestRegistry.h"
#include "WaitUntil.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "tree/CServerPage.h"
#include "tree/CServerPageView.h"
#include "util/AtomicFile.h"
#include "devices/DeviceProfile.h"

#include <sys/stat.h>

using namespace halvane;

namespace
{
// Members are destroyed in reverse order of declaration, so the registry goes before the fake
// plug-in whose operations it was given, and the folders go last. A page made in a test body is a
// local of that body and ends before all three, so its closing save still has a folder and a
// plug-in to work with.
class ServerPageTest : public ::testing::Test
{
  protected:
    // Registers the fake under the default base-station plug-in name, so a plain AddBasestation
    // reaches it, and gives it the EEPROM words that identification reads. Tests change single
    // words afterwards, so what is set here is the healthy device they start from.
    void SetUp() override
    {
        registry.Add("Basestation", kDefaultBasestationPlugin, &fake.ops);
        fake.eeprom[112] = 2201; // USB 2.4 Ghz
        fake.eeprom[108] = 0x020A;
        // The two serial words, high one first: 0x0001 from word 20 and 0x0002 from word 22 make
        // the serial number 0x00010002 that AddFindsTheSecondRateAndIdentifies expects.
        fake.eeprom[20] = 0x0001;
        fake.eeprom[22] = 0x0002;
    }
    // Makes a page that loads the profile in this test's own data folder as it is constructed. A
    // second call in the same test therefore starts from what the first page left there, which is
    // how the restart tests work; tests that need to choose how the profile is loaded fill in
    // their own options with loadProfile off.
    std::unique_ptr<CServerPage> makePage()
    {
        CServerPage::Options options;
        options.registry = &registry.registry;
        options.dataFolder = dirs.data();
        // The page waits through this hook, so an empty function makes its pauses take no time in
        // the tests.
        options.sleep = [](std::chrono::milliseconds) {};
        return std::make_unique<CServerPage>(options);
    }
    // Ports in the order the page lists its base stations, not sorted here, so comparing with a
    // vector checks the order as well as the contents.
    std::vector<int> rootPorts(const CServerPage& page)
    {
        std::vector<int> ports;
        for (auto* base : page.Basestations())
            ports.push_back(base->m_comPort);
        return ports;
    }
    // Runs the event loop a fixed five times, because an event handled in one pass may post
    // another for the next. It doesn't wait for other threads: work that finishes elsewhere needs
    // test::WaitUntil with processEvents inside.
    void pump()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    test::IsolatedDirs dirs;
    test::FakeBasestationPlugin fake;
    test::TestRegistry registry;
};
} // namespace

// Two orders are kept side by side: the tree sorts by COM number, while the known ports stay in
// the order they were added. The repeated 3 and 7 must change neither, so 7, 3, 12, 3, 5, 7 gives
// 3, 5, 7, 12 in the tree and 7, 3, 12, 5 as known.
TEST_F(ServerPageTest, BasestationsStayInComOrderAndOnePerPort)
{
    auto page = makePage();
    for (int port : {7, 3, 12, 3, 5, 7})
        page->AddBasestation(port);
    EXPECT_EQ(rootPorts(*page), (std::vector<int>{3, 5, 7, 12}));
    EXPECT_EQ(page->KnownPorts(), (std::vector<int>{7, 3, 12, 5}));
}

// Follows one add from the first ping to the saved file: the three failures use up the pings at
// the first rate, the fourth result answers at the second, and only then are the model and serial
// number read. The rate that worked must reach the record, the tree item and the profile.
TEST_F(ServerPageTest, AddFindsTheSecondRateAndIdentifies)
{
    fake.verifyResults = {530, 530, 530, 0}; // silent at 921600 (three pings), answers at 115200
    auto page = makePage();
    page->AddBasestation(4);
    CBasestation* base = page->FindBasestationByPort(4);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->m_baudRate, 115200);
    EXPECT_TRUE(base->m_baudKnown);
    EXPECT_TRUE(base->m_verified);
    EXPECT_EQ(base->m_modelNumber, 2201);
    EXPECT_EQ(base->m_serialNumber, 0x00010002u);
    EXPECT_EQ(base->m_readTimeout, 20);
    auto item = page->Item(base->m_treeItem);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->image, 9);
    EXPECT_FALSE(item->grey);
    // Ending the page writes the profile, so it has to go before the file is opened; without this
    // the text below could be missing the new base station.
    page.reset();
    std::string text;
    std::ifstream in(dirs.data() / "profiles" / "localhost" / "config.xml");
    // Reads the stream to its end. A file that couldn't be opened leaves the text empty, and the
    // search below then fails rather than passing unnoticed.
    text.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(text.find("<BaudRate>115200</BaudRate>"), std::string::npos) << text;
}

// A base station that answers at neither rate is still given a record and an item, so the user can
// see it, but it keeps the first rate, 921600, as an unconfirmed one and its port isn't counted as
// known.
TEST_F(ServerPageTest, UnreachableBasestationIsGreyAndNotKnown)
{
    // One entry has to stand for each ping that follows, at both rates; the test rests on the fake
    // going on with its last result when the list runs out.
    fake.verifyResults = {530};
    auto page = makePage();
    page->AddBasestation(6);
    CBasestation* base = page->FindBasestationByPort(6);
    ASSERT_NE(base, nullptr);
    EXPECT_FALSE(base->m_baudKnown);
    EXPECT_EQ(base->m_baudRate, 921600);
    EXPECT_EQ(page->Item(base->m_treeItem)->image, TREE_IMAGE_UNREACHABLE);
    EXPECT_EQ(page->Item(base->m_treeItem)->colour, kGreyItemColour);
    EXPECT_TRUE(page->KnownPorts().empty());
}

// With words 20 and 22 both gone there is no two-word serial number to put together, so the value
// of word 114 is taken instead: 0x1234 comes back as it stands, without being shifted or joined to
// anything.
TEST_F(ServerPageTest, SerialFallsBackToSerialId)
{
    fake.eeprom.erase(20);
    fake.eeprom.erase(22);
    fake.eeprom[114] = 0x1234;
    auto page = makePage();
    page->AddBasestation(2);
    EXPECT_EQ(page->FindBasestationByPort(2)->m_serialNumber, 0x1234u);
}

// A restart in two blocks: the first page fills the tree and saves it by ending, the second reads
// it back in its constructor. Port 9 is added before port 2 and uses up the failing pings, so it
// is also the base station whose second rate was found.
TEST_F(ServerPageTest, ProfileRestoresTheTreeAndVerifiesAgain)
{
    {
        fake.verifyResults = {530, 530, 530, 0};
        auto page = makePage();
        page->AddBasestation(9);
        page->AddBasestation(2);
        auto* base = page->FindBasestationByPort(9);
        base->SetLabel("roof");
        auto* node = new CNode(33, base, base, kNoTreeItem);
        node->m_pluginCategory = "Node";
        node->m_pluginName = "Absent";
        // The node goes into the base station's map first and gets its item second. The page
        // accepts a node that is already in the map as long as it is the same object and has no
        // item yet; NodesHandedOverByAReaderThread leaves this first step out and the callback
        // fills the map itself.
        ASSERT_TRUE(base->AddNode(node));
        ASSERT_NE(page->TreeCallbacks()->AddNode(node), kNoTreeItem);
    }
    // From here the fake answers pings at once. The count is taken before the second page exists,
    // so only new pings can raise it: a verified mark merely copied from the profile wouldn't pass
    // the check further down.
    fake.verifyResults = {};
    int pingsBefore = fake.Calls("Verify");
    auto page = makePage();
    EXPECT_EQ(rootPorts(*page), (std::vector<int>{2, 9}));
    auto* base = page->FindBasestationByPort(9);
    EXPECT_EQ(base->GetLabel(), "roof");
    EXPECT_TRUE(base->m_verified);
    EXPECT_GT(fake.Calls("Verify"), pingsBefore);
    ASSERT_NE(base->FindNode(33), nullptr);
    auto item = page->Item(base->m_treeItem);
    ASSERT_EQ(item->children.size(), 1u);
    // The item must lead back to the very object in the base station's map, not to a second record
    // made for the same address.
    EXPECT_EQ(page->NodeOf(item->children[0]), base->FindNode(33));
}

// A node saved before its information was read has no channel to give: it comes back not cached, and the next save
// writes no channel 0 for it; a cached node keeps its channel.
TEST_F(ServerPageTest, AProfileNodeIsCachedOnlyWithItsRadioChannel)
{
    {
        auto page = makePage();
        page->AddBasestation(9);
        auto* base = page->FindBasestationByPort(9);
        for (int address : {33, 34})
        {
            auto* node = new CNode(static_cast<std::uint16_t>(address), base, base, kNoTreeItem);
            node->m_pluginCategory = "Node";
            node->m_pluginName = "Absent";
            ASSERT_TRUE(base->AddNode(node));
            ASSERT_NE(page->TreeCallbacks()->AddNode(node), kNoTreeItem);
        }
        // The two nodes differ in just what matters: 33 has no information read, 34 is marked as
        // cached and given channel 18. Both are set after their items were made, so the values
        // reach the file through the save at the end of the block.
        base->FindNode(33)->m_infoCached = false;
        base->FindNode(34)->MarkInfoCached(true);
        base->FindNode(34)->m_radioChannel = 18;
    }
    {
        auto page = makePage();
        auto* base = page->FindBasestationByPort(9);
        ASSERT_NE(base, nullptr);
        ASSERT_NE(base->FindNode(33), nullptr);
        EXPECT_FALSE(base->FindNode(33)->m_infoCached);
        EXPECT_TRUE(base->FindNode(34)->m_infoCached);
        EXPECT_EQ(base->FindNode(34)->m_radioChannel, 18);
        // The new label marks the file of the second save. Finding it below shows that the text
        // searched for channel 0 was written by the page that had read the nodes back, not left
        // over from the first one.
        base->SetLabel("saved again");
        page->SaveProfile();
    }
    std::string text;
    std::ifstream in(dirs.data() / "profiles" / "localhost" / "config.xml");
    text.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(text.find("saved again"), std::string::npos);
    EXPECT_NE(text.find("<Frequency>18</Frequency>"), std::string::npos) << text;
    EXPECT_EQ(text.find("<Frequency>0</Frequency>"), std::string::npos) << text;
}

// Base-station operations leave the profile alone: it is written when the page ends, not after each of them.
TEST_F(ServerPageTest, BaseStationOperationsDoNotWriteTheProfile)
{
    // Takes the place of the progress windows for the whole test, as some of the operations below
    // open one.
    test::ScopedScriptedProgress progress;
    struct Case
    {
        const char* name;
        std::function<void(CServerPage&)> run;
    };
    // Each operation runs on a page that already holds port 4. The add uses port 6, so it really
    // does bring in a second base station; adding 4 again would change nothing and prove nothing.
    const Case cases[] = {
        {"add", [](CServerPage& page) { page.AddBasestation(6); }},
        {"verify", [](CServerPage& page) { page.VerifyCommand(page.FindBasestationByPort(4)->m_treeItem); }},
        {"reverify", [](CServerPage& page) { page.ReverifyCommand(page.FindBasestationByPort(4)->m_treeItem); }},
        {"remove", [](CServerPage& page) { page.RemoveBasestation(page.FindBasestationByPort(4)->m_treeItem); }},
    };
    const auto path = dirs.data() / "profiles" / "localhost" / "config.xml";
    const auto contents = [&]
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The page of the previous case wrote its tree as it ended. Without removing that file the
        // next page would load it and start with that case's base stations.
        std::filesystem::remove(path);
        auto page = makePage();
        page->AddBasestation(4);
        ASSERT_NE(page->FindBasestationByPort(4), nullptr);
        // Whatever adding port 4 queued is dealt with before the baseline is saved, so it can't be
        // mistaken later for an effect of the operation under test.
        pump();
        page->SaveProfile();
        const std::string before = contents();
        // Guards the comparison at the end: if the file were missing, both readings would be empty
        // and would look equal.
        ASSERT_NE(before.find("<Port>4</Port>"), std::string::npos);
        c.run(*page);
        // Twenty rounds with a 20 ms pause give a save that was put off, or handed to another
        // thread, at least 400 ms to show itself. A check straight after the operation would miss
        // one that comes later.
        for (int i = 0; i < 20; ++i)
        {
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Both halves are needed: no save is waiting to be made, and none has been made already.
        EXPECT_FALSE(page->ProfileChangePending());
        EXPECT_EQ(contents(), before);
    }
}

// A profile read into the tree: one base station a COM number, the first of two kept; a node goes into the maps of
// both its base stations and under its transmitting one's item, and a node whose base station is not in the tree
// stays out of it.
TEST_F(ServerPageTest, AProfileKeepsOneBaseStationAPortAndPlacesEachNodeByItsBaseStations)
{
    // These two helpers write the profile's elements by hand, so the file can hold what a page
    // wouldn't save itself: the same port twice and nodes that point to base stations it doesn't
    // list.
    const auto base = [](int port, const std::string& label)
    { return "<Basestation><Port>" + std::to_string(port) + "</Port><Label>" + label + "</Label></Basestation>"; };
    const auto node = [](int address, int tx, int rx)
    {
        return "<Node><Address>" + std::to_string(address) +
               "</Address><Interface>Node</Interface><Plugin>Absent</Plugin><Tx_Basestation>" + std::to_string(tx) +
               "</Tx_Basestation><Rx_Basestation>" + std::to_string(rx) + "</Rx_Basestation></Node>";
    };
    const auto folder = dirs.data() / "profiles" / "localhost";
    std::filesystem::create_directories(folder);
    {
        // The stream closes at the end of this block, so the whole text is on disk before the page
        // reads it. Port 8 is named by nodes 12 and 13 but has no base station in the file.
        std::ofstream out(folder / "config.xml");
        out << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Server>" << base(5, "first") << base(7, "seven")
            << base(5, "second") << node(10, 5, 5) << node(11, 5, 7) << node(12, 8, 8) << node(13, 5, 8)
            << node(14, 7, 7) << "</Server>\n";
    }
    auto page = makePage();
    EXPECT_EQ(rootPorts(*page), (std::vector<int>{5, 7}));
    CBasestation* five = page->FindBasestationByPort(5);
    CBasestation* seven = page->FindBasestationByPort(7);
    ASSERT_NE(five, nullptr);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(five->GetLabel(), "first");
    struct Expected
    {
        int address;
        CBasestation* tx; // nullptr: not in the tree
        CBasestation* rx;
    };
    // Both base stations must be present for a node to be kept. Node 13 shows it: its transmitter
    // 5 is in the tree, but its receiver 8 isn't, so it is left out just like node 12, which has
    // neither.
    const Expected expected[] = {
        {10, five, five}, {11, five, seven}, {12, nullptr, nullptr}, {13, nullptr, nullptr}, {14, seven, seven}};
    // Vectors rather than sets, so a node with two items under one base station counts twice and
    // fails. A child without a node record gives null from NodeOf and is skipped.
    std::map<CBasestation*, std::vector<int>> itemsUnder;
    for (CBasestation* b : {five, seven})
    {
        const auto item = page->Item(b->m_treeItem);
        ASSERT_TRUE(item);
        for (TreeItemId child : item->children)
        {
            if (CNode* n = page->NodeOf(child))
                itemsUnder[b].push_back(n->m_address);
        }
    }
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.address);
        const auto address = static_cast<std::uint16_t>(e.address);
        CNode* inFive = five->FindNode(address);
        CNode* inSeven = seven->FindNode(address);
        if (!e.tx)
        {
            EXPECT_EQ(inFive, nullptr);
            EXPECT_EQ(inSeven, nullptr);
            continue;
        }
        CNode* n = e.tx->FindNode(address);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->m_pBasestation, e.tx);
        EXPECT_EQ(n->m_pSecondBasestation, e.rx);
        EXPECT_EQ(e.rx->FindNode(address), n) << "in the receiving base station's map too";
        // For node 10 the other base station is 7, which must not know it. For node 11 it is also
        // 7, but there it is the receiver and does hold the node, so the absence check is skipped;
        // its item must still be missing from under 7.
        CBasestation* other = e.tx == five ? seven : five;
        if (other != e.rx)
        {
            EXPECT_EQ(other->FindNode(address), nullptr);
        }
        const auto& under = itemsUnder[e.tx];
        EXPECT_EQ(std::count(under.begin(), under.end(), e.address), 1) << "one item, under its transmitter";
        // Looking up a base station without nodes adds an empty list to the map. That leaves the
        // reference taken just above valid, since inserting into a std::map doesn't move its other
        // elements.
        const auto& elsewhere = itemsUnder[other];
        EXPECT_EQ(std::count(elsewhere.begin(), elsewhere.end(), e.address), 0);
    }
}

// A large network's profile is larger than the program's other files: it must still come back whole, not be set
// aside as unreadable with the tree started empty.
TEST_F(ServerPageTest, AProfileOfTwentyThousandNodesComesBack)
{
    // Ten base stations with 2000 nodes each make the 20,000. Addresses 1 to 2000 repeat on each
    // base station, so the nodes can only be told apart by base station and address together.
    constexpr int kBases = 10, kPerBase = 2000;
    {
        auto page = makePage();
        for (int port = 1; port <= kBases; ++port)
        {
            page->AddBasestation(port);
            auto* base = page->FindBasestationByPort(port);
            for (int address = 1; address <= kPerBase; ++address)
            {
                auto* node = new CNode(static_cast<std::uint16_t>(address), base, base, kNoTreeItem);
                ASSERT_TRUE(base->AddNode(node));
                ASSERT_NE(page->TreeCallbacks()->AddNode(node), kNoTreeItem);
            }
        }
        page->FlushProfile();
        // The test means something only while the file is over the limit for the other files. If
        // the format got shorter, this would stop it instead of letting it pass on a small file.
        ASSERT_GT(std::filesystem::file_size(page->ProfilePath()), kStartupFileLimit);
    }
    auto page = makePage();
    std::size_t nodes = 0;
    for (auto* base : page->Basestations())
        nodes += base->m_nodes.size();
    EXPECT_EQ(nodes, static_cast<std::size_t>(kBases * kPerBase));
    // A profile that can't be read whole is kept under this name, so its absence shows the file
    // was accepted and the count above didn't come from some other route.
    EXPECT_FALSE(std::filesystem::exists(page->ProfilePath().string() + ".unreadable"));
}

// The tree callbacks are called from a second thread while the user-interface thread waits for it
// to end, so AddNode must return its answer without that thread's help. What RefreshItem asks for
// arrives later, through the event loop.
TEST_F(ServerPageTest, CallbacksFromAReaderThread)
{
    auto page = makePage();
    page->AddBasestation(3);
    CBasestation* base = page->FindBasestationByPort(3);
    std::vector<CNode*> nodes;
    for (int address = 1; address <= 50; ++address)
    {
        nodes.push_back(new CNode(address, base, base, kNoTreeItem));
        base->AddNode(nodes.back());
    }
    // Sized before the thread starts, so the reader fills slots that are already there. The main
    // thread doesn't look at the list until join, which makes the reader's writes visible to it.
    std::vector<TreeItemId> ids(nodes.size());
    int changed = 0;
    QObject::connect(page.get(), &CServerPage::itemChanged, [&](quint64) { ++changed; });
    std::thread reader(
        [&]
        {
            for (std::size_t i = 0; i < nodes.size(); ++i)
            {
                ids[i] = page->TreeCallbacks()->AddNode(nodes[i]);
                page->TreeCallbacks()->RefreshItem(ids[i]);
            }
            // The same node again, and another object with a taken address, are refused.
            ids.push_back(page->TreeCallbacks()->AddNode(nodes[0]));
        });
    reader.join();
    EXPECT_EQ(ids.back(), kNoTreeItem);
    ids.pop_back();
    for (std::size_t i = 0; i < nodes.size(); ++i)
    {
        EXPECT_NE(ids[i], kNoTreeItem);
        EXPECT_EQ(nodes[i]->m_treeItem, ids[i]);
    }
    // A second object with address 5, which is taken. It lives on this function's stack, so the
    // refusal also keeps the tree from holding a pointer that would outlast it.
    CNode twin(5, base, base, kNoTreeItem);
    EXPECT_EQ(page->AddExistingNode(&twin), kNoTreeItem);
    // The refreshes still have to be turned into signals as events are handled, so the count is
    // waited for. It asks for at least 50, one for each node, because other changes to items may
    // add to it.
    EXPECT_TRUE(test::WaitUntil(
        [&]
        {
            QCoreApplication::processEvents();
            return changed >= 50;
        }));
}

// A reader thread's nodes get their numbers at once and their items on the user-interface thread's next turn: in
// address order, with what the reader sent for them afterwards, and with their addresses taken in the meantime. A
// save made before that turn still writes them; a node whose base station went before its turn has no item.
TEST_F(ServerPageTest, NodesHandedOverByAReaderThread)
{
    auto page = makePage();
    page->AddBasestation(3);
    page->AddBasestation(4);
    CBasestation* base = page->FindBasestationByPort(3);
    CBasestation* leaving = page->FindBasestationByPort(4);
    // Clears what adding the two base stations queued, so the next turn of the event loop belongs
    // to the nodes the reader hands over.
    pump();
    std::map<int, CNode*> nodes;
    for (int address : {7, 2, 5})
        nodes[address] = new CNode(address, base, base, kNoTreeItem);
    CNode* orphan = new CNode(9, leaving, leaving, kNoTreeItem);
    CNode twin(5, base, base, kNoTreeItem);
    std::map<int, TreeItemId> ids;
    // Each starts at a value that would fail its check, so a callback that was never reached can't
    // pass as one that gave the right answer.
    TreeItemId twinId = 1, orphanId = kNoTreeItem;
    // The thread is joined at once and no event is handled until the pump further down. Everything
    // checked in between therefore shows the state after the hand-over but before the items are
    // made.
    std::thread(
        [&]
        {
            for (int address : {7, 2, 5})
                ids[address] = page->TreeCallbacks()->AddNode(nodes[address]);
            twinId = page->TreeCallbacks()->AddNode(&twin);
            // Sent for a number whose item isn't there yet. The lines have to be kept with the
            // node or come after it in the queue; dropped here, node 7 would show the placeholder
            // at the end, as node 2 does.
            page->TreeCallbacks()->SetInfoLines(ids[7], {{"Model: 6", 2}});
            orphanId = page->TreeCallbacks()->AddNode(orphan);
        })
        .join();
    EXPECT_EQ(twinId, kNoTreeItem) << "the address is taken even before the item is made";
    EXPECT_NE(orphanId, kNoTreeItem);
    for (auto [address, node] : nodes)
    {
        ASSERT_NE(ids[address], kNoTreeItem) << address;
        EXPECT_EQ(node->m_treeItem, ids[address]);
        EXPECT_EQ(base->FindNode(address), node);
    }
    // The same rule on the user-interface thread: address 2 has no item yet but is already taken,
    // so a new node for it is refused.
    EXPECT_EQ(page->AddNodeToBasestation(base, 2), kNoTreeItem);
    EXPECT_TRUE(page->ProfileChangePending());

    // Removed while its node 9 is still waiting for an item. The save that follows must leave that
    // node out, and the turn after it must not make an item below a base station that is gone.
    page->RemoveBasestation(leaving->m_treeItem);
    page->FlushProfile();
    std::ifstream in(page->ProfilePath());
    const std::string text(std::istreambuf_iterator<char>(in), {});
    for (int address : {2, 5, 7})
        EXPECT_NE(text.find("<Address>" + std::to_string(address) + "</Address>"), std::string::npos) << address;
    EXPECT_EQ(text.find("<Address>9</Address>"), std::string::npos);

    pump();
    std::vector<int> order;
    const auto baseView = page->Item(base->m_treeItem);
    for (TreeItemId child : baseView->children)
        if (CNode* node = page->NodeOf(child))
            order.push_back(node->m_address);
    // The reader handed them over as 7, 2, 5, so this order can only come from sorting as the
    // items are placed.
    EXPECT_EQ(order, (std::vector<int>{2, 5, 7}));
    for (auto [address, node] : nodes)
        EXPECT_EQ(page->NodeOf(ids[address]), node) << address;
    const auto lines = page->Item(ids[7])->children;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(page->Item(lines[0])->text, "Model: 6");
    // Node 2 was sent no lines and still shows the placeholder, which proves that the lines for
    // node 7 went to node 7 alone.
    EXPECT_EQ(page->Item(page->Item(ids[2])->children.at(0))->text, kNodeInfoNotAcquired);
    EXPECT_EQ(orphan->m_treeItem, kNoTreeItem);
    EXPECT_FALSE(page->Item(orphanId));

    // A node that goes frees its address for the next one.
    page->RemoveNodeItem(ids[5]);
    EXPECT_NE(page->AddNodeToBasestation(base, 5), kNoTreeItem);
}

// A port reader adds a large discovery's nodes while the user-interface thread takes them into the tree, relabels
// the base station, saves the profile and walks its nodes: no walk may meet the map in the middle of growing.
TEST_F(ServerPageTest, ReaderAddsNodesWhileTheUserInterfaceWalksThem)
{
    auto page = makePage();
    page->AddBasestation(3);
    CBasestation* base = page->FindBasestationByPort(3);
    base->m_radioChannel = 15;
    pump();
    constexpr int kNodes = 20000;
    std::vector<CNode*> nodes;
    for (int address = 1; address <= kNodes; ++address)
    {
        nodes.push_back(new CNode(static_cast<std::uint16_t>(address), base, base, kNoTreeItem));
        // Odd addresses get the base station's own channel 15 and even ones get 20. Whether all
        // nodes are on the base station's channel thus depends on really walking them, and the
        // answer at the end must be no.
        nodes.back()->m_radioChannel = address % 2 ? 15 : 20;
        nodes.back()->m_state = NODE_STATE_AVAILABLE;
    }
    std::vector<TreeItemId> ids(nodes.size(), kNoTreeItem);
    // Atomic because both threads use them without a lock. Waiting for the first one makes it
    // likely that the walks below overlap with the adding; the second ends the loop once the
    // reader has handed over its last node.
    std::atomic<bool> started{false}, finished{false};
    std::thread reader(
        [&]
        {
            started = true;
            for (std::size_t i = 0; i < nodes.size(); ++i)
                ids[i] = page->TreeCallbacks()->AddNode(nodes[i]);
            finished = true;
        });
    while (!started)
        std::this_thread::yield();
    while (!finished)
    {
        QCoreApplication::processEvents();
        base->AllNodesOnBaseFrequency();
        page->RefreshItem(base->m_treeItem);
        page->SaveProfile();
        // The walk goes over a list taken from the base station, not over its map, which the
        // reader may be growing at that moment. Each entry must still pair an address with the
        // node that has it.
        const CNodeList listed = base->NodeList();
        for (const auto& [address, node] : listed)
            ASSERT_EQ(node->m_address, address);
    }
    reader.join();
    pump();
    page->FlushProfile();

    EXPECT_FALSE(base->AllNodesOnBaseFrequency());
    const CNodeList listed = base->NodeList();
    // Checked only after the reader has ended and its nodes have been taken into the tree, so the
    // count is exact: 20,000 nodes, each with a number, in the map and reachable from its item.
    ASSERT_EQ(listed.size(), nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i)
    {
        ASSERT_NE(ids[i], kNoTreeItem) << nodes[i]->m_address;
        EXPECT_EQ(base->FindNode(nodes[i]->m_address), nodes[i]);
        EXPECT_EQ(page->NodeOf(ids[i]), nodes[i]);
    }
    page->SaveProfile();
    std::ifstream in(page->ProfilePath());
    const std::string text(std::istreambuf_iterator<char>(in), {});
    // The first, middle and last address, 1, 10000 and 20000, stand for the whole list.
    for (int address : {1, kNodes / 2, kNodes})
        EXPECT_NE(text.find("<Address>" + std::to_string(address) + "</Address>"), std::string::npos) << address;
}

// A plug-in may keep its copy of the callback record longer than the page lives. The copied
// functions must notice that the page is gone and answer with their failure values, kNoTreeItem
// and -3, without touching it.
TEST_F(ServerPageTest, CallbacksWithoutAPage)
{
    STreeCallbacks record;
    {
        auto page = makePage();
        record = *page->TreeCallbacks();
    }
    CBasestation base(1, 0, kNoTreeItem);
    CNode node(2, &base, &base, kNoTreeItem);
    EXPECT_EQ(record.AddNode(&node), kNoTreeItem);
    EXPECT_EQ(record.IdentifyNode(&node), -3);
    record.RefreshItem(1); // nothing to reach: must not crash
}

// The list of ports found is compared with the known ones. A new port is added; a vanished one
// keeps its grey item in the tree but leaves the known list, so known {4, 2} with found {2} ends
// as known {2} and grey {4}.
TEST_F(ServerPageTest, PortChangesAddAndRemove)
{
    struct Case
    {
        const char* name;
        std::vector<int> known;
        std::vector<int> found;
        std::vector<int> knownAfter;
        std::vector<int> greyAfter;
    };
    const std::vector<Case> cases = {
        {"new ports are added", {}, {4, 2}, {4, 2}, {}},
        {"a vanished port is greyed and forgotten", {4, 2}, {2}, {2}, {4}},
        {"nothing changes", {3}, {3}, {3}, {}},
    };
    for (const auto& c : cases)
    {
        auto page = makePage();
        for (int port : c.known)
            page->OnAutoAddBasestation(port);
        ASSERT_EQ(page->KnownPorts(), c.known) << c.name;
        // Only posts the list; the adding and greying happen when the pump runs the event loop.
        page->PostPortChanges(c.found);
        pump();
        EXPECT_EQ(page->KnownPorts(), c.knownAfter) << c.name;
        std::vector<int> grey;
        // Goes through each base station in the tree, so one greyed without cause shows up as well
        // as one that should have been greyed and wasn't.
        for (auto* base : page->Basestations())
            if (page->Item(base->m_treeItem)->grey)
            {
                grey.push_back(base->m_comPort);
                EXPECT_FALSE(base->m_verified);
                EXPECT_EQ(base->GetState(), BASESTATION_STATE_UNAVAILABLE);
            }
        EXPECT_EQ(grey, c.greyAfter) << c.name;
        std::filesystem::remove(page->ProfilePath());
        page->SaveProfile();
        // The page may write its profile as it ends, so the file is removed after this, not
        // before. If it stayed, the next case would load these base stations and start with ports
        // it doesn't expect.
        page.reset();
        std::filesystem::remove(dirs.data() / "profiles" / "localhost" / "config.xml");
    }
}

// What the user watches while base stations are added, verified, scanned for and removed: the action log's header
// of each operation and the progress windows' titles and steps in order.
TEST_F(ServerPageTest, BaseStationOperationsSayWhatTheyAreDoing)
{
    // The log function belongs to the plug-in host that the tests share, so the earlier one is
    // kept and put back at the end.
    const auto previousLog = ThePluginHost()->log;
    ThePluginHost()->log = &test::RecordedLog::record;
    test::RecordedLog& log = test::RecordedLog::instance();
    log.clear();
    CServerPage::Options options;
    options.registry = &registry.registry;
    options.dataFolder = dirs.data();
    options.sleep = [](std::chrono::milliseconds) {};
    // Port 4 is in the tree by the time of the scan and 9 is new, so one scan covers both. The
    // window names the two of them, and the tree must end with 4 and 9, without a second item for
    // 4.
    options.listPorts = [] { return std::vector<int>{4, 9}; };
    auto page = std::make_unique<CServerPage>(options);

    page->AddBasestation(4);
    EXPECT_TRUE(log.contains("------- Basestation Add -------")) << log.text();
    EXPECT_TRUE(log.contains("------- Basestation Verify -------")) << log.text();
    CBasestation* base = page->FindBasestationByPort(4);
    ASSERT_NE(base, nullptr);
    {
        // Each block has its own recorder for progress windows, so the count of one window refers
        // to that operation alone.
        test::ScopedScriptedProgress progress;
        // The command carries no item of its own; it works on what is selected, so the selection
        // has to be set first.
        page->SetSelection({base->m_treeItem});
        page->OnCmdMsg(32794, 0, 0, nullptr);
        ASSERT_EQ(progress.windows().size(), 1u);
        const auto& window = *progress.windows()[0];
        EXPECT_EQ(window.options.title, "Verify Base Station");
        EXPECT_TRUE(test::ShownInOrder(window.texts, {"Testing Link", "Determining Model Number",
                                                      "Determining Firmware Version", "Identifying Base Station"}))
            << testing::PrintToString(window.texts);
    }
    {
        log.clear();
        test::ScopedScriptedProgress progress;
        page->ScanComPorts();
        EXPECT_TRUE(log.contains("------- Scanning For Basestations -------")) << log.text();
        ASSERT_EQ(progress.windows().size(), 1u);
        const auto& window = *progress.windows()[0];
        EXPECT_EQ(window.options.title, "Scanning com ports");
        EXPECT_TRUE(
            test::ShownInOrder(window.texts, {"Beginning com port scan", "Scanning com port 4", "Scanning com port 9"}))
            << testing::PrintToString(window.texts);
        EXPECT_EQ(rootPorts(*page), (std::vector<int>{4, 9}));
    }
    log.clear();
    page->RemoveBasestation(base->m_treeItem);
    EXPECT_TRUE(log.contains("------- Basestation Remove -------")) << log.text();
    EXPECT_EQ(rootPorts(*page), std::vector<int>{9});
    // Ended before the earlier log function is put back, so whatever the page says while ending
    // still goes to the recorder.
    page.reset();
    ThePluginHost()->log = previousLog;
}

// Cancelling the port scan keeps the base stations it found so far and adds nothing for the port it was on.
TEST_F(ServerPageTest, ACancelledPortScanKeepsWhatItFound)
{
    CServerPage::Options options;
    options.registry = &registry.registry;
    options.dataFolder = dirs.data();
    options.sleep = [](std::chrono::milliseconds) {};
    options.listPorts = [] { return std::vector<int>{3, 5, 8}; };
    auto page = std::make_unique<CServerPage>(options);
    // Cancels as soon as the window shows port 8. By then 3 and 5 have been scanned and 8 hasn't
    // been added, so the cancel falls exactly between what must stay and what must not appear.
    test::ScopedScriptedProgress progress(test::ProgressScript{.cancelWhenText = "Scanning com port 8"});
    page->ScanComPorts();
    EXPECT_EQ(rootPorts(*page), (std::vector<int>{3, 5}));
    EXPECT_EQ(page->KnownPorts(), (std::vector<int>{3, 5}));
    for (auto* base : page->Basestations())
        EXPECT_EQ(base->GetState(), BASESTATION_STATE_AVAILABLE) << base->m_comPort;
    ASSERT_EQ(progress.windows().size(), 1u);
    // The window has to be closed on the cancelled way out too, or it would stay in front of the
    // program after the scan has ended.
    EXPECT_TRUE(progress.windows()[0]->destroyed);
}

// Removing a base station takes its whole branch: the numbers of its own item and of the node
// below it must both stop leading anywhere. The items are checked at once, the known port only
// after the event loop has run, so the page may forget the port in a later turn.
TEST_F(ServerPageTest, RemoveTakesTheItemsAndForgetsThePort)
{
    auto page = makePage();
    page->AddBasestation(8);
    auto* base = page->FindBasestationByPort(8);
    auto* node = new CNode(9, base, base, kNoTreeItem);
    base->AddNode(node);
    TreeItemId nodeItem = page->AddExistingNode(node);
    TreeItemId item = base->m_treeItem;
    ASSERT_EQ(page->KnownPorts(), std::vector<int>{8});
    page->RemoveBasestation(item);
    EXPECT_FALSE(page->Item(item));
    EXPECT_FALSE(page->Item(nodeItem));
    EXPECT_TRUE(page->RootItems().empty());
    pump();
    EXPECT_TRUE(page->KnownPorts().empty());
}

// The callback and the page's own SetInfoLines differ in timing: the callback leaves the old
// placeholder in place until events are handled, while the direct call has replaced the lines by
// the time it returns. Both take the full new list, so two lines followed by a list of one leave
// one.
TEST_F(ServerPageTest, InfoLinesReplaceTheNodesLinesAndLeaveTheSelection)
{
    auto page = makePage();
    page->AddBasestation(3);
    CBasestation* base = page->FindBasestationByPort(3);
    auto* node = new CNode(7, base, base, kNoTreeItem);
    base->AddNode(node);
    const TreeItemId item = page->AddExistingNode(node);
    ASSERT_NE(item, kNoTreeItem);

    page->TreeCallbacks()->SetInfoLines(item, {{"Model: A", 2}, {"S/N: 1", 3}});
    ASSERT_EQ(page->Item(item)->children.size(), 1u) << "the callback only queues";
    EXPECT_EQ(page->Item(page->Item(item)->children[0])->text, kNodeInfoNotAcquired);
    pump();
    auto first = page->Item(item)->children;
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(page->Item(first[1])->text, "S/N: 1");
    EXPECT_EQ(page->Item(first[1])->image, 3);
    EXPECT_TRUE(page->Item(item)->expanded);
    EXPECT_EQ(page->NodeOf(first[0]), nullptr) << "lines carry no record";

    // Three items are asked for, but 999999 isn't in the tree, so two are selected. One of them is
    // a line that the next call replaces, which is how the test sees that a removed item doesn't
    // linger in the selection.
    page->SetSelection({item, first[0], 999999});
    EXPECT_EQ(page->SelectedCount(), 2u) << "unknown items are not selected";
    page->SetInfoLines(item, {{"Model: B", 2}});
    EXPECT_EQ(page->SelectedItems(), std::vector<TreeItemId>{item}) << "a replaced line leaves the selection";
    EXPECT_EQ(page->Item(page->Item(item)->children[0])->text, "Model: B");
    // An empty list leaves nothing to unfold, so the item must close, while the node itself stays
    // selected.
    page->SetInfoLines(item, {});
    EXPECT_FALSE(page->Item(item)->expanded);
    EXPECT_EQ(page->FirstSelectedItem(), item);
}

namespace
{
// Reads up to the profile's own size limit, as these files may be larger than the limit for others
// allows. Whether the read succeeded isn't reported, so callers have to check that the text holds
// what they look for.
std::string fileText(const std::filesystem::path& path)
{
    std::string text;
    readRegularFile(path, text, kProfileFileLimit);
    return text;
}

// The file's inode number, or 0 when it can't be looked up. A save puts a new file in the place of
// the old one, so a changed number means the profile was written, even if its text came out the
// same; comparing texts couldn't show that.
ino_t fileIdentity(const std::filesystem::path& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
} // namespace

// A save the tree asks for is written on its own thread, the tree copied a batch at a time between events: the
// caller goes on before the file is there, and the file that comes holds every node.
TEST_F(ServerPageTest, ASaveIsWrittenAfterTheCallerWentOn)
{
    auto page = makePage();
    page->AddBasestation(3);
    CBasestation* base = page->FindBasestationByPort(3);
    for (int address = 1; address <= 3000; ++address)
        page->AddNodeToBasestation(base, static_cast<std::uint16_t>(address));
    // The tree is saved and settled, and then the file is removed, so a file that appears later
    // can only come from the save requested next.
    page->FlushProfile();
    pump();
    std::filesystem::remove(page->ProfilePath());

    page->RequestProfileSave();
    EXPECT_TRUE(page->ProfileChangePending());
    // No event has been handled since the request, and the tree is copied between events, so the
    // file can't be complete yet. If it were there, the request itself would have held up the
    // caller.
    EXPECT_FALSE(std::filesystem::exists(page->ProfilePath())) << "the caller waited for the file";
    // The event loop has to run while waiting, because the batches are copied in its turns;
    // sleeping alone would never finish the save.
    ASSERT_TRUE(test::WaitUntil(
        [&]
        {
            QCoreApplication::processEvents();
            return !page->ProfileChangePending();
        },
        std::chrono::seconds(20)));
    const std::string text = fileText(page->ProfilePath());
    EXPECT_NE(text.find("<Address>3000</Address>"), std::string::npos);
    auto contents = ParseProfileText(text);
    ASSERT_TRUE(contents);
    // Node 3000 shows that the end of the tree was reached, and the count that none was missed or
    // doubled on the way.
    EXPECT_EQ(contents->nodes.size(), 3000u);
}

// Nodes come and go while a save copies the tree a few at a time, before and after the place it got to: the file
// holds every node that stayed, each once and in address order under its base station, and nothing that never was.
// The save that follows holds the tree as it ended.
TEST_F(ServerPageTest, ASaveWhileNodesComeAndGoHoldsEachNodeThatStayedOnceInOrder)
{
    auto page = makePage();
    for (int port : {3, 4})
    {
        page->AddBasestation(port);
        CBasestation* base = page->FindBasestationByPort(port);
        // Even addresses only, 1000 on each base station, which leaves the odd ones free for nodes
        // that come in during the save.
        for (int address = 2; address <= 2000; address += 2)
            page->AddNodeToBasestation(base, static_cast<std::uint16_t>(address));
    }
    page->FlushProfile();
    pump();
    std::filesystem::remove(page->ProfilePath());
    using Key = std::pair<int, int>; // port, address
    // Two sets judge the file later: a saved node must be in the first, and a node of the starting
    // tree that isn't in the second must have been saved.
    std::set<Key> everThere, removed;
    for (CBasestation* base : page->Basestations())
        for (const auto& [address, node] : base->NodeList())
            everThere.insert({base->m_comPort, address});

    // Each turn a node comes or goes near the front of both base stations, before the place the save got to once
    // it is under way there, and one goes near the end, which it has not reached yet.
    page->RequestProfileSave();
    int turn = 0;
    const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(page->ProfilePath()) && std::chrono::steady_clock::now() < due)
    {
        // The limit keeps the two places of change apart. Turn 0 adds 1 and removes 2000, turn 1
        // removes 2 and 1998, and turn 299 removes 300 and 1402. As 300 stays below 1402, no node
        // is removed twice and FindNode finds each one it is asked for.
        if (turn < 300)
        {
            for (CBasestation* base : page->Basestations())
            {
                const int port = base->m_comPort;
                if (turn % 2 == 0)
                {
                    const int address = turn + 1;
                    page->AddNodeToBasestation(base, static_cast<std::uint16_t>(address));
                    everThere.insert({port, address});
                }
                else
                {
                    const int address = turn + 1;
                    page->RemoveNodeItem(base->FindNode(static_cast<std::uint16_t>(address))->m_treeItem);
                    removed.insert({port, address});
                }
                const int late = 2000 - 2 * turn;
                page->RemoveNodeItem(base->FindNode(static_cast<std::uint16_t>(late))->m_treeItem);
                removed.insert({port, late});
            }
            ++turn;
        }
        QCoreApplication::processEvents();
    }
    // If the save were over within the first turns, nothing would have changed beneath it and the
    // checks below would pass without having tested anything.
    ASSERT_GT(turn, 2) << "the save ended before the tree changed";
    auto first = ParseProfileText(fileText(page->ProfilePath()));
    ASSERT_TRUE(first);
    std::set<Key> saved;
    std::map<int, int> lastAddress;
    for (const ProfileNode& node : first->nodes)
    {
        const Key key{node.txBasestation, node.address};
        EXPECT_TRUE(saved.insert(key).second) << "node " << node.address << " on " << node.txBasestation << " twice";
        EXPECT_TRUE(everThere.count(key)) << "node " << node.address << " on " << node.txBasestation << " never was";
        // The last address for a base station starts at 0, below any node's, so the first one
        // passes. Asking for a strictly larger one each time catches repeats as well as a wrong
        // order.
        EXPECT_GT(node.address, lastAddress[node.txBasestation]) << "out of order on " << node.txBasestation;
        lastAddress[node.txBasestation] = node.address;
    }
    // Odd addresses came in during the save and may or may not have been caught by it, and removed
    // ones may have been copied before they went. Only an even address that stayed throughout has
    // to be there.
    for (const Key& key : everThere)
        if (!removed.count(key) && key.second % 2 == 0)
        {
            EXPECT_TRUE(saved.count(key)) << "node " << key.second << " on " << key.first << " was left out";
        }

    // The changes made during the first save call for another one. The file compared next must be
    // that second one, so the wait goes on until nothing is pending.
    ASSERT_TRUE(test::WaitUntil(
        [&]
        {
            QCoreApplication::processEvents();
            return !page->ProfileChangePending();
        },
        std::chrono::seconds(20)));
    auto last = ParseProfileText(fileText(page->ProfilePath()));
    ASSERT_TRUE(last);
    std::set<Key> now, stored;
    for (CBasestation* base : page->Basestations())
        for (const auto& [address, node] : base->NodeList())
            now.insert({base->m_comPort, address});
    for (const ProfileNode& node : last->nodes)
        stored.insert({node.txBasestation, node.address});
    EXPECT_EQ(stored, now);
    // Sets hide repeats, so the number of entries is compared as well: the same set and the same
    // count mean that each node was written once.
    EXPECT_EQ(last->nodes.size(), now.size());
}

// A start that changes nothing ends without writing the profile; one that changes a node writes it.
TEST_F(ServerPageTest, TheProfileIsWrittenAtTheEndOnlyWhenTheTreeChanged)
{
    {
        auto page = makePage();
        page->AddBasestation(3);
        CBasestation* base = page->FindBasestationByPort(3);
        for (int address : {4, 9})
            page->AddNodeToBasestation(base, static_cast<std::uint16_t>(address));
        page->FlushProfile();
    }
    const auto path = dirs.data() / "profiles" / "localhost" / "config.xml";
    const ino_t written = fileIdentity(path);
    // A missing file has the identity 0 both times and would pass as unchanged, so it is ruled out
    // here.
    ASSERT_NE(written, 0u);
    {
        auto page = makePage();
        pump();
        ASSERT_EQ(page->FindBasestationByPort(3)->m_nodes.size(), 2u);
    }
    EXPECT_EQ(fileIdentity(path), written) << "an unchanged tree was written again";
    {
        auto page = makePage();
        pump();
        // Written straight into the field, with no call that tells the page about it. The page has
        // to find the difference itself when it ends, by comparing the tree with what it loaded or
        // saved.
        page->FindBasestationByPort(3)->FindNode(9)->m_label = "moved";
    }
    EXPECT_NE(fileIdentity(path), written);
    EXPECT_NE(fileText(path).find("<Label>moved</Label>"), std::string::npos);
}

// The program's start reads the profile's base stations at once and its nodes a few at a time after; a tree that
// ends before all of them came keeps the rest in the file.
TEST_F(ServerPageTest, NodesReadInBatchesComeOverTurnsAndNoneIsLostWhenTheTreeEndsFirst)
{
    constexpr int kNodes = 4000;
    {
        auto page = makePage();
        page->AddBasestation(3);
        CBasestation* base = page->FindBasestationByPort(3);
        for (int address = 1; address <= kNodes; ++address)
            page->AddNodeToBasestation(base, static_cast<std::uint16_t>(address));
        page->FlushProfile();
    }
    const auto path = dirs.data() / "profiles" / "localhost" / "config.xml";
    CServerPage::Options options;
    options.registry = &registry.registry;
    options.dataFolder = dirs.data();
    options.sleep = [](std::chrono::milliseconds) {};
    // Keeps the constructor from loading the profile, so the test can call LoadProfile itself and
    // choose the mode.
    options.loadProfile = false;
    {
        CServerPage page(options);
        page.LoadProfile(CServerPage::LoadMode::InBatches);
        CBasestation* base = page.FindBasestationByPort(3);
        ASSERT_NE(base, nullptr);
        EXPECT_TRUE(page.LoadPending());
        // No event has been handled since the load began, so the base station is there while its
        // nodes are still incomplete.
        EXPECT_LT(base->m_nodes.size(), static_cast<std::size_t>(kNodes));
        ASSERT_TRUE(test::WaitUntil(
            [&]
            {
                QCoreApplication::processEvents();
                return !page.LoadPending();
            },
            std::chrono::seconds(30)));
        EXPECT_EQ(base->m_nodes.size(), static_cast<std::size_t>(kNodes));
        EXPECT_EQ(page.Item(base->m_treeItem)->children.size(), static_cast<std::size_t>(kNodes));
    }
    {
        CServerPage page(options);
        page.LoadProfile(CServerPage::LoadMode::InBatches);
        ASSERT_TRUE(page.LoadPending());
        // Without a change the page would end without writing at all, and the file would keep its
        // nodes for that reason alone. The new label forces a save while most nodes are known only
        // from the file.
        page.FindBasestationByPort(3)->m_label = "changed before the nodes came";
    }
    const std::string text = fileText(path);
    EXPECT_NE(text.find("changed before the nodes came"), std::string::npos);
    auto contents = ParseProfileText(text);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->nodes.size(), static_cast<std::size_t>(kNodes));
}

// A save asked for while the start still brings the nodes in a few at a time runs beside it: every node goes into
// the file once, with its own label and calibration, whether it came into the tree before the save, during it or
// after it. The file lists the second base station's nodes first, as another program may write it.
TEST_F(ServerPageTest, ASaveWhileTheNodesComeInWritesEachNodeOnceAndWhole)
{
    constexpr int kPerBase = 10000;
    const auto path = dirs.data() / "profiles" / "localhost" / "config.xml";
    {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream file(path, std::ios::binary);
        // The file is written through the profile's own writer but without a page, so its order
        // can be chosen. The writer passes its text on piece by piece, and each piece goes
        // straight into the file.
        ProfileTextWriter writer([&](std::string_view piece) { file << piece; });
        for (int port : {3, 4})
        {
            CBasestation base(static_cast<std::uint16_t>(port), BASESTATION_STATE_AVAILABLE, kNoTreeItem);
            auto record = SnapshotBasestation(base);
            for (int address = 1; address <= kPerBase; ++address)
                record.nodeAddresses.push_back(static_cast<std::uint16_t>(address));
            writer.Basestation(record);
        }
        // Port 4 comes first although the base stations were listed as 3, 4. A save that relied on
        // the file's nodes following the order of the base stations would miss or repeat some
        // here.
        for (int port : {4, 3})
            for (int address = 1; address <= kPerBase; ++address)
            {
                // Made without base stations, as only its fields are needed; the ports are
                // therefore put into the record by hand below.
                CNode node(static_cast<std::uint16_t>(address), nullptr, nullptr, kNoTreeItem);
                node.SetLabel("label " + std::to_string(port) + "/" + std::to_string(address));
                // One half has an exact binary form, so it can be compared with == after being
                // written as text and read back.
                node.m_channels.m_calibrations[0].slope = 0.5f;
                auto record = SnapshotNode(node);
                record.txBasestation = record.rxBasestation = port;
                writer.Node(record);
            }
        writer.Finish();
    }
    CServerPage::Options options;
    options.registry = &registry.registry;
    options.dataFolder = dirs.data();
    options.sleep = [](std::chrono::milliseconds) {};
    options.loadProfile = false;
    CServerPage page(options);
    page.LoadProfile(CServerPage::LoadMode::InBatches);
    // Once the first nodes are in, the user changes a base station: a save starts with most still to come.
    ASSERT_TRUE(test::WaitUntil(
        [&]
        {
            QCoreApplication::processEvents();
            return page.FindBasestationByPort(4) && !page.FindBasestationByPort(4)->m_nodes.empty();
        },
        std::chrono::seconds(30)));
    // The save must start with nodes still to come, or it would be an ordinary save of a finished
    // tree.
    ASSERT_TRUE(page.LoadPending());
    page.FindBasestationByPort(3)->m_label = "renamed";
    page.RequestProfileSave();
    // The loop turns as fast as it can, as the program's does when nothing else is asked of it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Loading and saving run side by side in the same event loop and either may finish first, so
    // the loop goes on until both are done or a minute has passed.
    while ((page.LoadPending() || page.ProfileChangePending()) && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents();
    ASSERT_FALSE(page.LoadPending() || page.ProfileChangePending());
    EXPECT_EQ(page.FindBasestationByPort(3)->m_nodes.size(), static_cast<std::size_t>(kPerBase));
    EXPECT_EQ(page.FindBasestationByPort(4)->m_nodes.size(), static_cast<std::size_t>(kPerBase));
    const std::string text = fileText(path);
    auto contents = ParseProfileText(text);
    ASSERT_TRUE(contents);
    EXPECT_NE(text.find("renamed"), std::string::npos);
    std::map<std::pair<int, int>, int> seen;
    int wrong = 0;
    for (const auto& node : contents->nodes)
    {
        ++seen[{node.txBasestation, node.address}];
        // The label holds the node's own port and address. A record that was mixed up with another
        // node's, or written before its fields were filled, therefore doesn't match.
        const bool whole = node.label == "label " + std::to_string(node.txBasestation) + "/" +
                                             std::to_string(node.address) &&
                           !node.channels.empty() && node.channels[0].slope == 0.5f;
        // Counts each damaged node but describes only the first three, so a general failure
        // doesn't bury the result under thousands of messages.
        if (!whole && ++wrong <= 3)
            ADD_FAILURE() << "node " << node.address << " of base station " << node.txBasestation << " saved as \""
                          << node.label << "\"";
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(2 * kPerBase));
    // 20,000 different keys and 20,000 entries together mean that none is missing and none is
    // there twice.
    EXPECT_EQ(contents->nodes.size(), static_cast<std::size_t>(2 * kPerBase));
}

namespace
{
// Where two texts part, with a little of each from there; empty when they are the same.
std::string whereTheyDiffer(const std::string& a, const std::string& b)
{
    if (a == b)
        return {};
    // Both ends are passed, so texts of different length are compared only as far as the shorter
    // one goes. If one is the start of the other, the position is that one's length, where substr
    // still works and gives an empty piece.
    const auto at = static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
    return "at byte " + std::to_string(at) + ": \"" + a.substr(at, 60) + "\" became \"" + b.substr(at, 60) + "\"";
}
} // namespace

// What the program cannot interpret, or has not reached yet, goes back into the file as it was read: a page whose
// plug-ins are missing, whose base stations still wait for their verification, or that ends or saves while the
// file is being read leaves every base station and node field as it stood, and one that changed meanwhile adds
// its change to the whole of the file.
TEST_F(ServerPageTest, AStartThatEndsEarlyOrLacksItsPlugInsKeepsTheProfileAsItWas)
{
    constexpr int kNodes = 3000;
    {
        auto page = makePage();
        for (int port : {3, 5})
            page->AddBasestation(port);
        CBasestation* base = page->FindBasestationByPort(3);
        base->SetLabel("roof");
        for (int address = 1; address <= kNodes; ++address)
        {
            page->AddNodeToBasestation(base, static_cast<std::uint16_t>(address));
            CNode* node = base->FindNode(static_cast<std::uint16_t>(address));
            ASSERT_NE(node, nullptr);
            node->m_pluginCategory = "Node";
            // Half of the nodes name one plug-in and half another, so a save that filled in a
            // single name, or dropped one it couldn't find, would show up in the comparison.
            node->m_pluginName = address % 2 ? "Pellum 2.4 Ghz" : "Absent";
            node->SetLabel("n" + std::to_string(address));
        }
        page->FlushProfile();
    }
    const auto path = dirs.data() / "profiles" / "localhost" / "config.xml";
    const std::string stored = fileText(path);
    // Makes sure the file really holds the plug-in fields whose survival is tested; a file without
    // them would come back unchanged for no good reason.
    ASSERT_NE(stored.find("<Interface>Basestation</Interface>"), std::string::npos);
    ASSERT_NE(stored.find("<Plugin>Absent</Plugin>"), std::string::npos);

    test::TestRegistry none;
    // Waits until base station 3 is in the tree, which means the file has been read. The nodes are
    // placed in later turns, so a page that ends right after this still has some of them to come.
    auto readingDone = [](CServerPage& page)
    {
        return test::WaitUntil(
            [&]
            {
                QCoreApplication::processEvents();
                return page.FindBasestationByPort(3) != nullptr;
            },
            std::chrono::seconds(30));
    };
    using Mode = CServerPage::LoadMode;
    // The last member runs between the start of the load and the end of the page; left empty, the
    // page ends straight away. The cases share one file, so each also starts from what the one
    // before it left.
    struct Case
    {
        const char* what;
        bool plugins;
        Mode mode;
        std::function<void(CServerPage&)> meanwhile;
    };
    const Case cases[] = {
        {"no plug-ins, the tree filled", false, Mode::AtOnce, {}},
        {"no plug-ins, ended while the file was read", false, Mode::InBackground, {}},
        {"ended while the file was read", true, Mode::InBackground, {}},
        {"ended with nodes still to place", true, Mode::InBackground,
         [&](CServerPage& page)
         {
             ASSERT_TRUE(readingDone(page));
             EXPECT_TRUE(page.LoadPending());
         }},
        {"saved while the file was read", true, Mode::InBackground, [](CServerPage& page) { page.SaveProfile(); }},
    };
    for (const Case& c : cases)
    {
        CServerPage::Options options;
        options.registry = c.plugins ? &registry.registry : &none.registry;
        options.dataFolder = dirs.data();
        options.sleep = [](std::chrono::milliseconds) {};
        options.loadProfile = false;
        options.verifyAtStartLater = true; // as the program starts: the window comes before the verification
        {
            CServerPage page(options);
            page.LoadProfile(c.mode);
            if (c.meanwhile)
                c.meanwhile(page);
        }
        // The whole text is compared byte for byte, so even a field moved or written in another
        // form counts as a loss. The difference is shown as a short piece, as the full text has
        // 3000 nodes.
        EXPECT_EQ(whereTheyDiffer(stored, fileText(path)), "") << c.what;
    }

    CServerPage::Options options;
    options.registry = &registry.registry;
    options.dataFolder = dirs.data();
    options.sleep = [](std::chrono::milliseconds) {};
    options.loadProfile = false;
    {
        CServerPage page(options);
        page.LoadProfile(Mode::InBackground);
        // Added while the file is still being read, so the tree has one base station and no nodes
        // at that moment. Saving just that tree would wipe the profile; the result must be the old
        // content with port 7 added to it.
        page.AddBasestation(7);
    }
    const std::string text = fileText(path);
    auto contents = ParseProfileText(text);
    ASSERT_TRUE(contents);
    std::vector<int> ports;
    for (const auto& base : contents->basestations)
        ports.push_back(base.port);
    EXPECT_EQ(ports, (std::vector<int>{3, 5, 7}));
    ASSERT_EQ(contents->nodes.size(), static_cast<std::size_t>(kNodes));
    for (const auto& node : contents->nodes)
        ASSERT_EQ(node.pluginName, node.address % 2 ? "Pellum 2.4 Ghz" : "Absent") << node.address;
    EXPECT_NE(text.find("<Label>roof</Label>"), std::string::npos);
}

// The program's start reads its profile ahead of the page; the page's first load takes that reading only while the
// file is still the one read: one replaced or written over meanwhile is read again, and a later load reads anew.
TEST_F(ServerPageTest, AProfileReadAheadIsTakenOnlyWhileTheFileIsTheOneRead)
{
    const auto path = CServerPage::ProfileFolderIn(dirs.data()) / "config.xml";
    // The profile of one base station on port 3 and one node of that address.
    auto profileWithNode = [&](int address)
    {
        CBasestation base(3, BASESTATION_STATE_AVAILABLE, kNoTreeItem);
        auto* node = new CNode(static_cast<std::uint16_t>(address), &base, &base, kNoTreeItem);
        node->m_pluginCategory = "Node";
        node->m_pluginName = "Pellum 2.4 Ghz";
        base.AddNode(node);
        return BuildProfileText({&base}, {node});
    };
    // Gives an empty list when there is no base station on port 3, so a profile that wasn't loaded
    // fails the comparison instead of ending in a null pointer.
    auto nodesOnPort3 = [](CServerPage& page)
    {
        std::vector<int> addresses;
        if (CBasestation* base = page.FindBasestationByPort(3))
            for (const auto& [address, node] : base->m_nodes)
                addresses.push_back(address);
        return addresses;
    };
    auto load = [&](CServerPage& page)
    {
        page.LoadProfile(CServerPage::LoadMode::InBackground);
        EXPECT_TRUE(test::WaitUntil(
            [&]
            {
                QCoreApplication::processEvents();
                return !page.LoadPending();
            },
            std::chrono::seconds(30)));
    };
    struct Case
    {
        const char* what;
        std::function<void()> meanwhile; // after the reading ahead is over
        int expected;
    };
    const Case cases[] = {
        {"the file as it was read", {}, 21},
        {"the file replaced", [&] { ASSERT_EQ(tryWriteFileAtomically(path, profileWithNode(22)), ""); }, 22},
        {"the file written over where it lies",
         [&]
         {
             // Truncating and writing keeps the same file on disk, and 23 has as many digits as
             // 21, so neither the file's identity nor its length gives the change away.
             std::ofstream(path, std::ios::binary | std::ios::trunc) << profileWithNode(23);
         },
         23},
    };
    for (const Case& c : cases)
    {
        std::filesystem::create_directories(path.parent_path());
        // Each round ends with node 24 in the file, so the starting profile is written anew before
        // it is read ahead.
        ASSERT_EQ(tryWriteFileAtomically(path, profileWithNode(21)), "");
        CServerPage::ReadProfileAhead(dirs.data());
        // A file of one node is read in far less.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (c.meanwhile)
            c.meanwhile();
        CServerPage::Options options;
        options.registry = &registry.registry;
        options.dataFolder = dirs.data();
        options.sleep = [](std::chrono::milliseconds) {};
        options.loadProfile = false;
        options.verifyAtStartLater = true;
        CServerPage page(options);
        load(page);
        EXPECT_EQ(nodesOnPort3(page), std::vector<int>{c.expected}) << c.what;
        // What was read ahead served once.
        ASSERT_EQ(tryWriteFileAtomically(path, profileWithNode(24)), "");
        // The second load must give 24 and nothing else. That also shows that loading again
        // replaces the nodes already in the tree rather than adding to them.
        load(page);
        EXPECT_EQ(nodesOnPort3(page), std::vector<int>{24}) << c.what;
    }
}

// A link below the data folder in the profile's path (config.xml itself, or the folders above it): the profile is
// neither read nor written through it, whether it leads to a profile, to nothing or to some other file; the log and
// the tree say which link and why, and nothing outside the data folder is made or changed.
TEST_F(ServerPageTest, TheProfileIsNeitherReadNorWrittenThroughALink)
{
    test::TempDir elsewhere;
    const auto previousLog = ThePluginHost()->log;
    ThePluginHost()->log = &test::RecordedLog::record;
    const std::string profileText = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<Server>\n\t<Basestation>\n\t\t<Port>"
                                    "4</Port>\n\t</Basestation>\n</Server>\n";
    const auto profiles = dirs.data() / "profiles";
    const auto config = profiles / "localhost" / "config.xml";
    struct Case
    {
        const char* what;
        std::filesystem::path link; // what is made a link
        std::filesystem::path target;
        bool targetExists;
    };
    const std::vector<Case> cases = {
        {"config.xml to a profile elsewhere", config, elsewhere.path() / "config.xml", true},
        {"config.xml to nothing", config, elsewhere.path() / "config.xml", false},
        {"the profiles folder", profiles, elsewhere.path() / "profiles", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // remove_all takes away a link itself and not what it leads to, so the other folder has to
        // be cleared separately. Each case then starts without links or files of the previous one.
        std::filesystem::remove_all(profiles);
        std::filesystem::remove_all(elsewhere.path());
        std::filesystem::create_directories(elsewhere.path());
        // The link stands at one of two levels: the whole profiles folder, with a profile ready
        // inside its target, or config.xml alone below real folders. In the second form the target
        // may be missing, which leaves the link leading nowhere.
        if (c.link == profiles)
        {
            std::filesystem::create_directories(c.target / "localhost");
            writeFileAtomically(c.target / "localhost" / "config.xml", profileText);
            std::filesystem::create_directory_symlink(c.target, c.link);
        }
        else
        {
            std::filesystem::create_directories(c.link.parent_path());
            if (c.targetExists)
                writeFileAtomically(c.target, profileText);
            std::filesystem::create_symlink(c.target, c.link);
        }
        test::RecordedLog::instance().clear();
        {
            auto page = makePage();
            EXPECT_TRUE(page->Basestations().empty()) << "read through the link";
            EXPECT_NE(page->ProfileNotice().find(c.link.string() + " is a link to " + c.target.string()),
                      std::string::npos)
                << page->ProfileNotice();
            EXPECT_TRUE(test::RecordedLog::instance().contains(c.link.string() + " is a link"))
                << test::RecordedLog::instance().text();
            // Gives the tree something that needs saving, so the refusal is tried for writing as
            // well as for reading.
            page->AddBasestation(5);
            page->SaveProfile();
            EXPECT_TRUE(test::RecordedLog::instance().contains("The device profile could not be saved"))
                << "a save through the link went unsaid: " << test::RecordedLog::instance().text();
        }
        // symlink_status looks at the link and not at its target. A save that moved a new file
        // over the link would leave the target untouched yet destroy the link, and only this check
        // would notice.
        EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(c.link))) << "the link is left";
        std::vector<std::string> outside;
        // Everything below the other folder is looked at, so a file made under a different name is
        // found too. Where a target existed, one file with its old text must remain; for the link
        // to nothing, none.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(elsewhere.path()))
            if (entry.is_regular_file())
            {
                std::string text;
                readWholeFile(entry.path(), text);
                EXPECT_EQ(text, profileText) << entry.path();
                outside.push_back(entry.path().filename().string());
            }
        EXPECT_EQ(outside.size(), c.targetExists ? 1u : 0u) << "something was made outside the data folder";
    }
    std::filesystem::remove_all(profiles);
    ThePluginHost()->log = previousLog;
}

// A profile the reader does not take whole is kept aside before anything is saved over it: another root element,
// base stations nested one level deeper, nodes standing right after each base station (the reader takes only those
// after the last one). The log and the tree say that nodes were not read and where the file is kept; what was read
// is in the tree, and the exit save writes it into a file of its own.
TEST_F(ServerPageTest, AProfileNotReadWholeIsKeptAsideAndTheTreeSaysSo)
{
    const auto previousLog = ThePluginHost()->log;
    ThePluginHost()->log = &test::RecordedLog::record;
    const auto node = [](int address, int port)
    {
        return "<Node><Address>" + std::to_string(address) + "</Address><Interface>Node</Interface><Plugin>pellum_24"
               "</Plugin><Tx_Basestation>" + std::to_string(port) + "</Tx_Basestation><Rx_Basestation>" +
               std::to_string(port) + "</Rx_Basestation></Node>";
    };
    const auto base = [](int port) { return "<Basestation><Port>" + std::to_string(port) + "</Port></Basestation>"; };
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
    struct Case
    {
        const char* what;
        std::string text;
        std::vector<int> ports;     // read into the tree
        std::vector<int> addresses; // read into the tree
        std::string said;           // empty: read whole
    };
    // The counts in the messages follow from the files: an unknown element counts once, whatever
    // it contains, and nodes inside it are counted as not read. Network with base station 4 and
    // nodes 7 and 8 thus gives 2 nodes and 1 other element.
    const std::vector<Case> cases = {
        {"another program's file", head + "<Config><Settings><Mode>1</Mode></Settings></Config>", {}, {},
         "0 nodes and 1 other element"},
        {"base stations and nodes nested a level deeper",
         head + "<Server><Network>" + base(4) + node(7, 4) + node(8, 4) + "</Network></Server>", {}, {},
         "2 nodes and 1 other element"},
        {"nodes right after each base station",
         head + "<Server>" + base(4) + node(7, 4) + node(8, 4) + base(5) + node(9, 5) + "</Server>", {4, 5}, {9},
         "2 nodes and 0 other elements"},
        {"a node nested 100,000 deep",
         [&]
         {
             // The node lies under 100,000 nested elements, so a reader that calls itself for each
             // level would risk running out of stack. Only the outermost Group counts as an
             // element not read, and the node is still found and counted.
             std::string text = head + "<Server>" + base(4);
             for (int i = 0; i < 100000; ++i)
                 text += "<Group>";
             text += node(7, 4);
             for (int i = 0; i < 100000; ++i)
                 text += "</Group>";
             return text + "</Server>";
         }(),
         {4}, {}, "1 node and 1 other element"},
        {"a node without its plug-in", head + "<Server>" + base(4) + "<Node><Address>3</Address></Node>" + node(7, 4) +
                                           "</Server>",
         {4}, {7}, "1 node and 0 other elements"},
        {"the writer's own order", head + "<Server>" + base(4) + base(5) + node(7, 4) + node(9, 5) + "</Server>",
         {4, 5}, {7, 9}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto config = dirs.data() / "profiles" / "localhost" / "config.xml";
        const auto kept = std::filesystem::path(config.string() + ".unreadable");
        // The copy kept aside in the previous case is removed, so that one found below was made by
        // this case.
        std::filesystem::remove(kept);
        std::filesystem::create_directories(config.parent_path());
        writeFileAtomically(config, c.text);
        test::RecordedLog::instance().clear();
        {
            auto page = makePage();
            CServerPageView view(page.get());
            EXPECT_EQ(rootPorts(*page), c.ports);
            std::vector<int> addresses;
            for (auto* b : page->Basestations())
                for (const auto& [address, n] : b->m_nodes)
                    addresses.push_back(address);
            // Each map lists its own addresses in order, but the base stations come one after the
            // other; sorting makes the list independent of which one holds which node.
            std::sort(addresses.begin(), addresses.end());
            EXPECT_EQ(addresses, c.addresses);
            auto* notice = view.findChild<QLabel*>("profileNotice");
            ASSERT_NE(notice, nullptr);
            if (c.said.empty())
            {
                EXPECT_TRUE(page->ProfileNotice().empty()) << page->ProfileNotice();
                EXPECT_TRUE(notice->isHidden());
                EXPECT_FALSE(std::filesystem::exists(kept));
                // Nothing was kept aside for a profile read whole, so the checks of the kept copy
                // further down don't apply.
                continue;
            }
            EXPECT_TRUE(test::RecordedLog::instance().contains(c.said)) << test::RecordedLog::instance().text();
            EXPECT_TRUE(test::RecordedLog::instance().contains("it is kept as " + kept.string()))
                << test::RecordedLog::instance().text();
            EXPECT_FALSE(notice->isHidden());
            EXPECT_TRUE(notice->text().contains("were not read") || notice->text().contains("was not read"))
                << notice->text().toStdString();
            EXPECT_TRUE(notice->text().contains(QString::fromStdString(kept.string()))) << notice->text().toStdString();
        }
        // The page has ended by now, so its closing save has been made: the user's text must be in
        // the kept file, and config.xml must hold a new one built from what was read.
        std::string back;
        ASSERT_TRUE(readWholeFile(kept, back));
        EXPECT_EQ(back, c.text) << "what the user had is kept whole";
        ASSERT_TRUE(readWholeFile(config, back));
        EXPECT_NE(back, c.text);
        EXPECT_EQ(ParseProfileText(back)->basestations.size(), c.ports.size()) << back;
    }
    ThePluginHost()->log = previousLog;
}

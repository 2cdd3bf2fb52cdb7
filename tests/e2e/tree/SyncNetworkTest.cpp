// A synchronized sampling network of five simulated nodes through the real serial, base-station and node plug-ins:
// each node's settings read, the plan made and written into the nodes, the nodes started, the beacon switched on,
// and their synchronized sweeps gathered in the sampled-data window. Also: a node whose link cannot be opened while
// the plan is written is passed over, a node that takes no write fails the pass, a cancel while a word is read again
// closes the link, and the resend of one node's start watches for its acknowledgement.
#include "TreeFixture.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "BaseStationDescription.h"
#include "SimNode.h"
#include "messages/MessageTarget.h"
#include "model/CNode.h"
#include "model/CPXFormViewList.h"
#include "plugin/CommandIds.h"
#include "sampled/CDataCollectionContainer.h"
#include "sampled/CDataCollectorChildFrame.h"
#include "sync/SyncNetwork.h"
#include "sync/SynchronizedSampling.h"
#include "tables/NodeModelTables.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

using namespace halvane;
using namespace halvane::test;
using namespace halvane::sync;

namespace
{
class StatusLog : public MessageTarget
{
  public:
    bool post(Message message) override
    {
        std::lock_guard lock(m_lock);
        if (message.id == kMsgStatus)
            m_status[static_cast<int>(message.wParam)].push_back(static_cast<int>(message.lParam));
        m_ids.push_back(message.id);
        if (message.id == kMsgEnableStart)
            m_startEnabled = message.wParam == 1;
        return true;
    }
    std::intptr_t send(Message&) override { return 0; }

    std::vector<int> statusesOf(int address)
    {
        std::lock_guard lock(m_lock);
        return m_status[address];
    }
    int lastStatus(int address)
    {
        auto all = statusesOf(address);
        return all.empty() ? -1 : all.back();
    }
    bool startEnabled()
    {
        std::lock_guard lock(m_lock);
        return m_startEnabled;
    }
    bool saw(MessageId id)
    {
        std::lock_guard lock(m_lock);
        return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end();
    }

  private:
    std::mutex m_lock;
    std::map<int, std::vector<int>> m_status;
    std::vector<MessageId> m_ids;
    bool m_startEnabled = false;
};

// The shown lines of the start outcomes, by their text.
std::vector<std::pair<std::string, int>> startOutcomesShown()
{
    std::vector<std::pair<std::string, int>> shown;
    for (const auto& line : TreeLog::instance().lines())
        if (line.text.find("synchronized sampling") != std::string::npos)
            shown.emplace_back(line.text, line.kind);
    return shown;
}

class SyncNetworkEndToEnd : public NodeTreeEndToEnd
{
  protected:
    static constexpr std::uint16_t kNoAckNode = 34;

    void SetUp() override
    {
        NodeTreeEndToEnd::SetUp();
        auto d = usbBasestation();
        d.comNumber = std::nullopt;
        sim = &startSim(d);
        for (std::uint16_t address : {31, 32, 33, 34, 35})
        {
            auto n = addSimNode(*sim, address, d.channel);
            n->setEepromWord(12, address == 33 ? 0x07 : 0x03); // channels
            n->setEepromWord(72, 108);                        // 32 Hz
            n->setEepromWord(262, 0x7400);                    // continuous
            n->setEepromWord(100, 1);
            n->setEepromWord(16, 1);
            n->setEepromWord(34, 0);
            n->setEepromWord(38, 0);  // transmit only
            // Lossless on in all but one, which the plan switches on (7.20 has no such setting).
            n->setEepromWord(272, address == 31 || address == kNoAckNode ? 0 : 1);
            n->setEepromWord(36, 0);
            if (address == kNoAckNode)
                n->setEepromWord(108, 0x0714); // before the start acknowledgement
            simNodes[address] = n;
        }
        base = addBasestation(*sim);
        ASSERT_NE(base, nullptr);
        group = addAndIdentify(base, {31, 32, 33, 34, 35});
        ASSERT_EQ(group.size(), 5u);
        view = openSampledWindow(frame, 1200, 700);
    }

    void TearDown() override
    {
        if (base)
        {
            base->m_comm.RemoveListener(RULE_KEY_LOW_DUTY_CYCLE);
            base->m_comm.RemoveListener(RULE_KEY_SYNC_START_RESPONSE);
        }
        delete frame.data();
        NodeTreeEndToEnd::TearDown();
    }

    // Runs one worker as the dialog does, on its own thread, while this thread pumps the window's queue.
    template <class Work> bool runWorker(Work work, std::chrono::milliseconds deadline = std::chrono::seconds(30))
    {
        std::atomic<bool> done{false};
        std::jthread worker([&] {
            work();
            done = true;
        });
        return pumpUntil([&] { return done.load(); }, deadline);
    }

    int stored(std::uint16_t address) { return view->Session().StoreCount(group[address]->m_treeItem); }

    sim::Simulator* sim = nullptr;
    std::map<std::uint16_t, std::shared_ptr<sim::SimNode>> simNodes;
    CBasestation* base = nullptr;
    NodeMap group;
    QPointer<CDataCollectorChildFrame> frame;
    CDataCollectionContainer* view = nullptr;
    StatusLog log;
};

TEST_F(SyncNetworkEndToEnd, FiveNodesArePlannedWrittenStartedAndTheirSweepsReachTheSampledDataWindowInTheBeaconsTime)
{
    SyncNetwork network(group, &log, nullptr);
    network.m_saveFolder = dirs.data().string();
    ASSERT_TRUE(runWorker([&] { network.LoadNetwork(); })) << TreeLog::instance().text();
    EXPECT_FALSE(sim->beaconEnabled()) << "the beacon goes off while the network is read";

    std::set<int> tdmaSeen;
    for (const auto& r : network.Records())
    {
        SCOPED_TRACE(r->address);
        EXPECT_EQ(r->status, kSyncInNetwork) << SyncStatusText(*r);
        EXPECT_EQ(r->rateText, "32 Hz");
        EXPECT_EQ(r->activeChannels, r->address == 33 ? 3 : 2);
        EXPECT_GT(r->tdmaAddress, 0);
        EXPECT_TRUE(tdmaSeen.insert(r->tdmaAddress).second) << "two nodes share TDMA address " << r->tdmaAddress;
        EXPECT_EQ(log.lastStatus(r->address), kSyncInNetwork);
    }
    EXPECT_GT(network.NetworkBandwidth(), 0);

    for (const auto& r : network.Records())
        network.m_applyOrder.push_back(r->address);
    ASSERT_TRUE(runWorker([&] { network.ApplyNetwork(); })) << TreeLog::instance().text();
    EXPECT_TRUE(log.startEnabled());
    for (const auto& r : network.Records())
    {
        SCOPED_TRACE(r->address);
        const auto& sn = simNodes[r->address];
        EXPECT_EQ(log.lastStatus(r->address), kSyncReadyToStart);
        EXPECT_EQ(sn->eepromWord(264), r->txPerGroup);
        EXPECT_EQ(sn->eepromWord(266), r->groupSize);
        EXPECT_EQ(sn->eepromWord(36), r->tdmaAddress);
        // Firmware 8 and a base station of firmware 3: lossless on; 7.20 has no lossless setting to write.
        EXPECT_EQ(sn->eepromWord(272), r->address == kNoAckNode ? 0 : 1);
    }

    sim->setEepromWord(224, 0x55);
    const auto pcSeconds = []
    {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const auto pcBefore = pcSeconds();
    ASSERT_TRUE(runWorker([&] { network.StartNetwork(); })) << TreeLog::instance().text();
    const auto pcAfter = pcSeconds();
    // The beacon takes the PC's clock at the start. Bracketed, so that the PC's clock being set meanwhile (as a
    // paused virtual machine's is on waking) cannot fail it.
    EXPECT_GE(static_cast<std::int64_t>(sim->beaconSeconds()), pcBefore);
    EXPECT_LE(static_cast<std::int64_t>(sim->beaconSeconds()), pcAfter);
    EXPECT_TRUE(network.m_started);
    EXPECT_TRUE(log.saw(kMsgStarted));
    EXPECT_TRUE(sim->beaconEnabled());
    EXPECT_EQ(sim->eepromWord(224), 0);
    for (const auto& [address, sn] : simNodes)
    {
        SCOPED_TRACE(address);
        EXPECT_EQ(sn->samplingStarts().back(), address == kNoAckNode ? 0x3A : 0x3B);
        EXPECT_EQ(log.lastStatus(address), address == kNoAckNode ? kSyncStartUnknown : kSyncStarted);
    }
    EXPECT_EQ(base->m_state, BASESTATION_STATE_MONITORING);
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& [address, n] : group)
            if (stored(address) < 4)
                return false;
        return true;
    })) << TreeLog::instance().text();
    for (const auto& [address, sn] : simNodes)
        EXPECT_GT(sn->syncPacketsSent(), 0u);
    // The nodes stamp their sweeps with the beacon's clock, which runs on from the PC's time it took.
    const std::uint64_t beaconNow = sim->beaconClock();
    for (const auto& [address, n] : group)
    {
        SCOPED_TRACE(address);
        auto last = view->Session().GetSweepSnapshot(n->m_treeItem, stored(address) - 1, 1);
        ASSERT_TRUE(last);
        ASSERT_TRUE(last->records[0].timestamped);
        const double off = (static_cast<double>(last->records[0].timestamp) - static_cast<double>(beaconNow)) / 1e9;
        EXPECT_LT(std::fabs(off), 10.0) << "the sweep's time is " << off << " s from the beacon's clock (set to "
                                        << sim->beaconSeconds() << " s, " << stored(address) << " sweeps stored)";
    }

    // The session's network description names every node with its plan.
    const auto root = std::filesystem::path(network.m_saveFolder);
    bool described = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.path().filename().string().find("SyncNetworkInfo") != std::string::npos)
        {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            described = text.find("Synchronized Sampling Network\r\n") != std::string::npos &&
                        text.find("\r\n31,") != std::string::npos && text.find("Lossless Enabled") != std::string::npos;
        }
    // Each node's file names the form of the times it holds.
    std::filesystem::path node31;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.path().filename() == "Node31.csv")
            node31 = entry.path();
    ASSERT_FALSE(node31.empty());
    ASSERT_TRUE(pumpUntil([&] { return fileLines(node31).size() > 30; }, std::chrono::seconds(5)));
    EXPECT_EQ(timeColumnMismatch(fileLines(node31), ','), "");
    EXPECT_TRUE(described) << [&] {
        std::string all;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            all += entry.path().string() + "\n";
        return all;
    }();

    // Starting one node again: the node with the acknowledgement is seen to start.
    ASSERT_TRUE(runWorker([&] { network.ResendSyncStart(32); }));
    EXPECT_EQ(log.lastStatus(32), kSyncStarted);
    EXPECT_EQ(group[32]->m_syncState, 0);
    EXPECT_EQ(simNodes[32]->samplingStarts().size(), 2u);
}

// What the network reads of each node's memory: the sampling delay as the firmware takes it, a burst node's rate held
// to 32 Hz and its session interval, the sweeps per burst and its packets, and a firmware too old to take part.
TEST_F(SyncNetworkEndToEnd, EachNodesSettingsAreReadAsItsFirmwareTakesThem)
{
    struct Case
    {
        std::uint16_t address;
        std::function<void(sim::SimNode&)> set;
        int status;
        int delay, rateCode, sweeps, interval, unit, lossless, burstPackets;
        bool continuous;
    };
    const Case cases[] = {
        {31,
         [](sim::SimNode& n)
         {
             n.setEepromWord(108, 0x071D);
             n.setEepromWord(34, 10000);
         },
         kSyncInNetwork, 0, 108, 100, 0, 0, 0, 0, true},
        {32,
         [](sim::SimNode& n)
         {
             n.setEepromWord(108, 0x071C);
             n.setEepromWord(34, 10000);
         },
         kSyncInNetwork, 5, 108, 100, 0, 0, 1, 0, true},
        {33,
         [](sim::SimNode& n)
         {
             n.setEepromWord(262, 0xF600);
             n.setEepromWord(72, 110);
             n.setEepromWord(16, 3);
             n.setEepromWord(268, 0x8005); // five minutes
             n.setEepromWord(100, 0);
         },
         kSyncInNetwork, 0, 108, 300, 5, 1, 1, 24, false},
        {34, [](sim::SimNode& n) { n.setEepromWord(108, 0x060C); }, kSyncNotSupported, -1, -1, -1, -1, -1, -1, -1,
         true},
        {35,
         [](sim::SimNode& n)
         {
             n.setEepromWord(34, 1500);
             n.setEepromWord(272, 7);
         },
         kSyncInNetwork, 5, 108, 100, 0, 0, 2, 0, true},
    };
    for (const Case& c : cases)
        c.set(*simNodes[c.address]);
    SyncNetwork network(group, &log, nullptr);
    network.m_saveFolder = dirs.data().string();
    ASSERT_TRUE(runWorker([&] { network.LoadNetwork(); })) << TreeLog::instance().text();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        const SyncNodeRecord* r = network.FindRecord(c.address);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->status, c.status) << SyncStatusText(*r);
        EXPECT_EQ(log.lastStatus(c.address), c.status);
        if (c.status == kSyncNotSupported)
        {
            EXPECT_EQ(SyncStatusText(*r), "Not Supported");
            EXPECT_EQ(r->bandwidthPercent, 0);
            continue;
        }
        EXPECT_EQ(r->samplingDelay, c.delay);
        EXPECT_EQ(r->rateCode, c.rateCode);
        EXPECT_EQ(r->sweeps, c.sweeps);
        EXPECT_EQ(r->sessionInterval, c.interval);
        EXPECT_EQ(r->sessionIntervalUnit, c.unit);
        EXPECT_EQ(r->losslessState, c.lossless);
        EXPECT_EQ(r->burstPackets, c.burstPackets);
        EXPECT_EQ(r->continuous, c.continuous);
    }
}

// A node whose configuration pages do not come is read word by word, each word asked up to eleven times; a word
// that never comes leaves that node out for poor communication, and the other nodes are read all the same.
TEST_F(SyncNetworkEndToEnd, AWordIsAskedElevenTimesBeforeTheNodeIsLeftOutForPoorCommunication)
{
    const struct
    {
        std::uint16_t address;
        int unanswered;
        int status;
    } cases[] = {
        {31, 10, kSyncInNetwork},
        {32, 11, kSyncPoorCommunication},
    };
    base->m_readTimeout = 100;
    for (const auto& c : cases)
    {
        simNodes[c.address]->setPagesUnanswered(true);
        simNodes[c.address]->leaveReadsUnanswered(72, c.unanswered);
    }
    SyncNetwork network(group, &log, nullptr);
    ASSERT_TRUE(runWorker([&] { network.LoadNetwork(); }, std::chrono::seconds(90))) << TreeLog::instance().text();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.address);
        const auto reads = simNodes[c.address]->eepromReads();
        EXPECT_EQ(std::count(reads.begin(), reads.end(), 72), 11);
        EXPECT_EQ(simNodes[c.address]->pageRequests()[0], 3) << "the first page is asked three times";
        EXPECT_EQ(network.FindRecord(c.address)->status, c.status);
        EXPECT_EQ(log.lastStatus(c.address), c.status);
    }
    EXPECT_EQ(network.FindRecord(31)->rateCode, 108);
    EXPECT_EQ(SyncStatusText(*network.FindRecord(32)), "Poor Communication");
    for (std::uint16_t address : {33, 34, 35})
        EXPECT_EQ(network.FindRecord(address)->status, kSyncInNetwork) << address;
}

TEST_F(SyncNetworkEndToEnd, ANodeWhoseLinkCannotBeOpenedIsPassedOverUnwritten)
{
    SyncNetwork network(group, &log, nullptr);
    ASSERT_TRUE(runWorker([&] { network.LoadNetwork(); }));
    for (const auto& r : network.Records())
        ASSERT_EQ(r->status, kSyncInNetwork) << r->address;

    // Node 33 is now heard through a second base station whose port does not open.
    CBasestation unreachable(99, BASESTATION_STATE_AVAILABLE, kNoTreeItem);
    CNode* lost = group[33];
    lost->m_pSecondBasestation = &unreachable;
    for (const auto& r : network.Records())
        network.m_applyOrder.push_back(r->address);
    ASSERT_TRUE(runWorker([&] { network.ApplyNetwork(); }));
    lost->m_pSecondBasestation = base;

    // Nothing was written to it, and nothing failed: its row still reads "Applying Configuration...".
    EXPECT_EQ(simNodes[33]->eepromWord(36), 0);
    EXPECT_EQ(network.FindRecord(33)->status, kSyncInNetwork);
    EXPECT_EQ(log.lastStatus(33), kSyncApplying);
    EXPECT_TRUE(log.startEnabled());
    for (std::uint16_t address : {31, 32, 34, 35})
        EXPECT_EQ(log.lastStatus(address), kSyncReadyToStart) << address;
    // The first base station's port was not left open behind the failure.
    EXPECT_EQ(base->m_comm.m_handle, nullptr);

    // Reachable again, the next apply writes it.
    ASSERT_TRUE(runWorker([&] { network.ApplyNetwork(); }));
    EXPECT_EQ(simNodes[33]->eepromWord(36), network.FindRecord(33)->tdmaAddress);
    EXPECT_EQ(log.lastStatus(33), kSyncReadyToStart);
}

// A node that takes none of a word's writes shows "Failed to Write!" and is tried once more in the same run; the
// start is offered only once a pass wrote every node, and a later run writes the failed node alone.
TEST_F(SyncNetworkEndToEnd, ANodeThatTakesNoWriteFailsThePassAndIsTriedAgain)
{
    SyncNetwork network(group, &log, nullptr);
    ASSERT_TRUE(runWorker([&] { network.LoadNetwork(); }));
    for (const auto& r : network.Records())
        network.m_applyOrder.push_back(r->address);
    const auto& deaf = simNodes[33];

    // Lost for one pass's worth of attempts: the second pass of the run writes it.
    deaf->leaveWritesUnanswered(264, 7);
    ASSERT_TRUE(runWorker([&] { network.ApplyNetwork(); }));
    auto shown = log.statusesOf(33);
    EXPECT_NE(std::find(shown.begin(), shown.end(), kSyncFailedToWrite), shown.end());
    EXPECT_EQ(log.lastStatus(33), kSyncReadyToStart);
    EXPECT_EQ(deaf->eepromWord(264), network.FindRecord(33)->txPerGroup);
    EXPECT_TRUE(log.startEnabled());

    // Lost for good: both passes fail it and the start is not offered.
    deaf->setEepromWord(264, 0);
    deaf->leaveWritesUnanswered(264, 1000);
    log.post(Message(kMsgEnableStart, 0)); // forget the offer of the run before
    ASSERT_TRUE(runWorker([&] { network.ApplyNetwork(); }));
    EXPECT_EQ(network.FindRecord(33)->status, kSyncFailedToWrite);
    EXPECT_EQ(log.lastStatus(33), kSyncFailedToWrite);
    EXPECT_EQ(deaf->eepromWord(264), 0);
    EXPECT_FALSE(log.startEnabled()) << "the network must not start short of a node";

    // Answering again, the failed node alone is written.
    deaf->leaveWritesUnanswered(264, 0);
    std::map<std::uint16_t, std::size_t> writesBefore;
    for (const auto& [address, sn] : simNodes)
        writesBefore[address] = sn->eepromWrites().size();
    ASSERT_TRUE(runWorker([&] { network.ApplyNetwork(); }));
    EXPECT_TRUE(log.startEnabled());
    EXPECT_EQ(deaf->eepromWord(264), network.FindRecord(33)->txPerGroup);
    for (const auto& [address, sn] : simNodes)
    {
        if (address == 33)
            continue;
        EXPECT_EQ(sn->eepromWrites().size(), writesBefore[address]) << address;
    }
}

// Closing the window while a node's word is read again ends the load with the node's link closed, whichever of
// the load's reads it is: a word of the first page read by itself, the sampling mode of a node whose first page
// lacks it, or a word of the second page.
TEST_F(SyncNetworkEndToEnd, ACancelDuringARepeatedReadClosesTheNodesLink)
{
    const struct
    {
        const char* what;
        std::uint16_t firmware;
        int pagesAnswered; // -1: every page
        std::uint16_t location;
    } cases[] = {{"first page unanswered", 0x0816, 0, 72},
                 {"sampling mode of firmware 7.0", 0x0700, -1, 262},
                 {"second page unanswered", 0x0816, 1, 272}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto& sn = simNodes[31];
        sn->setEepromWord(108, c.firmware);
        sn->setPagesUnanswered(c.pagesAnswered == 0);
        if (c.pagesAnswered > 0)
            sn->stopAnsweringPagesAfter(c.pagesAnswered);
        sn->leaveReadsUnanswered(c.location, 1000);
        auto readsOfLocation = [&] {
            const auto reads = sn->eepromReads();
            return std::count(reads.begin(), reads.end(), c.location);
        };
        const auto before = readsOfLocation();

        // Slow time-outs keep the repeats going for seconds after the cancel is set: it cannot come too late.
        base->m_readTimeout = 300;
        SyncNetwork network(group, &log, nullptr);
        std::jthread closer([&] {
            if (WaitUntil([&] { return readsOfLocation() >= before + 2; }, std::chrono::seconds(20)))
                network.m_cancel = true;
        });
        int result = -1;
        ASSERT_TRUE(runWorker([&] { result = network.LoadNodeSettings(group[31], 0, nullptr); }));
        closer.join();
        EXPECT_TRUE(network.m_cancel) << "the read of " << c.location << " was not repeated";
        EXPECT_EQ(result, 1);
        EXPECT_EQ(base->m_comm.m_handle, nullptr) << "the link was left open";

        sn->leaveReadsUnanswered(c.location, 0);
        sn->setPagesUnanswered(false);
        sn->stopAnsweringPagesAfter(-1);
    }
}

// The start asks each node up to three times and goes on to the next whatever the answer; the base station's analog
// output word is cleared either way, and the beacon goes on only when the window's box asks for it.
TEST_F(SyncNetworkEndToEnd, EachNodeIsAskedToStartUpToThreeTimesAndTheBeaconOnlyWhenAsked)
{
    SyncNetwork network(group, &log, nullptr);
    ASSERT_TRUE(runWorker([&] { network.LoadNetwork(); })) << TreeLog::instance().text();
    for (const auto& r : network.Records())
        network.m_applyOrder.push_back(r->address);
    ASSERT_TRUE(runWorker([&] { network.ApplyNetwork(); })) << TreeLog::instance().text();
    ASSERT_TRUE(log.startEnabled());
    network.m_saveFolder = dirs.data().string();
    network.m_beaconOnStart = false;
    // Unanswered start requests by node; the node without the acknowledgement gets 0x3A, the others 0x3B.
    const struct
    {
        std::uint16_t address;
        int unanswered;
        int status;
    } cases[] = {
        {31, 2, kSyncStarted},      // the third request is answered
        {32, 3, kSyncStartUnknown}, // none is
        {33, 0, kSyncStarted},
        {kNoAckNode, 2, kSyncStartUnknown},
        {35, 0, kSyncStarted},
    };
    for (const auto& c : cases)
        simNodes[c.address]->leaveCommandsUnanswered(c.address == kNoAckNode ? 0x3A : 0x3B, c.unanswered);
    sim->setEepromWord(224, 0x55);
    ASSERT_TRUE(runWorker([&] { network.StartNetwork(); }, std::chrono::seconds(60))) << TreeLog::instance().text();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(log.lastStatus(c.address), c.status);
        EXPECT_EQ(simNodes[c.address]->samplingStarts().size(), c.unanswered < 3 ? 1u : 0u)
            << "a node that took its start is not asked again";
    }
    EXPECT_EQ(sim->eepromWord(224), 0);
    EXPECT_FALSE(sim->beaconEnabled()) << "the box was not checked";
    EXPECT_TRUE(network.m_started);
}

// Starting one node again: a node that acknowledges is seen started only by its own echo, which it may not send, a
// node without the acknowledgement is asked once and left unknown, and a node that was not started is not asked.
TEST_F(SyncNetworkEndToEnd, AResentStartWaitsASecondForTheEchoOfNodesThatSendOne)
{
    SyncNetwork network(group, &log, nullptr);
    ASSERT_TRUE(runWorker([&] { network.LoadNetwork(); })) << TreeLog::instance().text();
    for (const auto& r : network.Records())
        network.m_applyOrder.push_back(r->address);
    ASSERT_TRUE(runWorker([&] { network.ApplyNetwork(); })) << TreeLog::instance().text();
    network.m_saveFolder = dirs.data().string();
    ASSERT_TRUE(runWorker([&] { network.StartNetwork(); })) << TreeLog::instance().text();
    network.FindRecord(35)->status = kSyncFailedToWrite;
    const struct
    {
        std::uint16_t address;
        bool echoes;
        std::size_t requests; // start requests the node took
        int status;           // the row's status afterwards; -1: untouched
    } cases[] = {
        {32, true, 1, kSyncStarted},
        {33, false, 0, kSyncStartUnknown},
        {kNoAckNode, true, 1, kSyncStartUnknown},
        {35, true, 0, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.address);
        const auto& sn = simNodes[c.address];
        const std::size_t before = sn->samplingStarts().size();
        const std::size_t shownBefore = log.statusesOf(c.address).size();
        if (!c.echoes)
            sn->leaveCommandsUnanswered(0x3B, 1);
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(runWorker([&] { network.ResendSyncStart(c.address); }));
        const auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(sn->samplingStarts().size() - before, c.requests);
        if (c.status < 0)
        {
            EXPECT_EQ(log.statusesOf(c.address).size(), shownBefore);
            continue;
        }
        EXPECT_EQ(log.lastStatus(c.address), c.status);
        EXPECT_EQ(group[c.address]->m_syncState, 0);
        if (!c.echoes)
        {
            EXPECT_GE(took, std::chrono::milliseconds(1000)) << "the echo is waited for a second";
        }
    }
}

TEST_F(SyncNetworkEndToEnd, ACancelledStartLeavesNoRequestInTheBasestation)
{
    SyncNetwork network(group, &log, nullptr);
    ASSERT_TRUE(runWorker([&] { network.LoadNetwork(); }));
    for (const auto& r : network.Records())
        network.m_applyOrder.push_back(r->address);
    network.m_saveFolder = dirs.data().string();
    network.m_cancel = true;
    ASSERT_TRUE(runWorker([&] { network.StartNetwork(); }));
    EXPECT_TRUE(base->m_syncNodes.empty());
    EXPECT_TRUE(base->m_syncSaveFolder.empty());
    EXPECT_TRUE(base->m_syncNetworkInfo.empty());
    for (const auto& [address, sn] : simNodes)
        EXPECT_TRUE(sn->samplingStarts().empty()) << address;
    EXPECT_FALSE(network.m_started);
}

TEST_F(SyncNetworkEndToEnd, TheWindowPlansAppliesAndStartsTheNetworkAsTheUserDoes)
{
    host->log = &recordAsTheActionLogShows;
    QPointer<SynchronizedSampling> window = new SynchronizedSampling(group, nullptr);
    window->show();
    EXPECT_EQ(prefs.m_suppressActionLog, 1);
    EXPECT_EQ(base->m_state, BASESTATION_STATE_SAMPLING_NETWORK);
    QTreeWidget* list = window->List();
    EXPECT_EQ(list->headerItem()->text(0), "Nodes (5)");
    ASSERT_TRUE(pumpUntil([&] { return window->ApplyButton()->isEnabled() && !window->Busy(); }))
        << TreeLog::instance().text();
    for (const auto& [address, node] : group)
    {
        SCOPED_TRACE(address);
        QTreeWidgetItem* row = window->RowOf(address);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text(SynchronizedSampling::kColumnStatus), "In Network");
        EXPECT_EQ(row->text(SynchronizedSampling::kColumnRate), "32 Hz");
        EXPECT_EQ(row->text(SynchronizedSampling::kColumnChannels), address == 33 ? "3" : "2");
        EXPECT_EQ(row->text(SynchronizedSampling::kColumnSweeps), "Unlimited");
        EXPECT_FALSE(row->text(SynchronizedSampling::kColumnType).isEmpty());
        EXPECT_TRUE(row->text(SynchronizedSampling::kColumnBandwidth).endsWith(" %"));
    }
    // The three-channel node needs the most bandwidth and is listed first.
    EXPECT_EQ(list->topLevelItem(0)->text(0), "Node 33");
    EXPECT_TRUE(window->LosslessBox()->isChecked());
    EXPECT_TRUE(window->LosslessBox()->isEnabled());
    EXPECT_TRUE(window->HighCapacityBox()->isEnabled());
    EXPECT_NE(window->BandwidthText()->text(), "0 %");
    EXPECT_FALSE(window->StartButton()->isEnabled());

    window->ApplyButton()->click();
    EXPECT_EQ(window->ApplyButton()->text(), "Stop Applying Configuration");
    // The run's end comes as two messages, Start's and then Apply's: a slow machine may show the first alone.
    ASSERT_TRUE(pumpUntil([&] {
        return window->StartButton()->isEnabled() && window->ApplyButton()->text() == "Apply Network Configuration";
    })) << TreeLog::instance().text();
    for (const auto& [address, node] : group)
        EXPECT_EQ(window->RowOf(address)->text(SynchronizedSampling::kColumnStatus), "Ready to Start") << address;

    window->StartButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return window->StartButton()->text() == "Resend Sync Start" && !window->Busy(); }));
    for (const auto& [address, node] : group)
        EXPECT_EQ(window->RowOf(address)->text(SynchronizedSampling::kColumnStatus),
                  address == kNoAckNode ? "Starting...Unknown" : "Starting...Started")
            << address;
    EXPECT_FALSE(window->HighCapacityBox()->isEnabled());
    EXPECT_FALSE(window->BeaconBox()->isEnabled());
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& [address, n] : group)
            if (stored(address) < 3)
                return false;
        return true;
    })) << TreeLog::instance().text();
    std::filesystem::create_directories(HALVANE_TEST_OUTPUT_DIR);
    window->grab().toImage().save(QString(HALVANE_TEST_OUTPUT_DIR) + "/synchronized-sampling.png");

    // After the start, the button resends to exactly one selected row.
    list->clearSelection();
    window->RowOf(32)->setSelected(true);
    EXPECT_TRUE(window->StartButton()->isEnabled());
    window->RowOf(31)->setSelected(true);
    EXPECT_FALSE(window->StartButton()->isEnabled());
    EXPECT_FALSE(window->ConfigureButton()->isEnabled());

    EXPECT_TRUE(startOutcomesShown().empty()) << "the log is quiet while the window is open";

    window->OnCancel();
    ASSERT_TRUE(pumpUntil([&] { return window.isNull(); }));
    EXPECT_EQ(prefs.m_suppressActionLog, 0);
    EXPECT_EQ(base->m_state, BASESTATION_STATE_MONITORING) << "the sampled-data window keeps the network";
    // Once it closes, the log says how the start went for each node: each one took its request, the one that
    // sends no acknowledgement too.
    std::vector<std::pair<std::string, int>> expected;
    for (const auto& [address, node] : group)
        expected.emplace_back("Node " + std::to_string(address) + " started synchronized sampling", LOG_KIND_SUCCESS);
    EXPECT_EQ(startOutcomesShown(), expected) << TreeLog::instance().text();
}

TEST_F(SyncNetworkEndToEnd, ClosingTheWindowWhileItReadsWaitsAndReleasesTheBasestation)
{
    host->log = &recordAsTheActionLogShows;
    QPointer<SynchronizedSampling> window = new SynchronizedSampling(group, nullptr);
    window->show();
    ASSERT_TRUE(pumpUntil([&] { return window->RowOf(31)->text(SynchronizedSampling::kColumnStatus) != "Waiting..."; }));
    window->OnCancel();
    ASSERT_TRUE(pumpUntil([&] { return window.isNull(); }));
    EXPECT_EQ(base->m_state, BASESTATION_STATE_AVAILABLE);
    EXPECT_EQ(prefs.m_suppressActionLog, 0);
    EXPECT_TRUE(TreeLog::instance().contains("The synchronized sampling network was not started"))
        << TreeLog::instance().text();
    EXPECT_EQ(base->m_comm.m_handle, nullptr);
}
} // namespace

namespace
{
// The window's own controls over the same five nodes: Remove, Refresh and the two network options, each checked
// by what the plan shows and by what "Apply Network Configuration" then writes into the simulated nodes.
class SyncWindowEndToEnd : public SyncNetworkEndToEnd
{
  protected:
    void TearDown() override
    {
        if (window)
        {
            window->OnCancel();
            pumpUntil([&] { return window.isNull(); });
        }
        SyncNetworkEndToEnd::TearDown();
    }

    // Opens the window and waits until the network has been read and planned.
    void open()
    {
        window = new SynchronizedSampling(group, nullptr);
        window->show();
        ASSERT_TRUE(settled()) << TreeLog::instance().text();
    }
    // No worker runs and the window has taken all they posted.
    bool settled(std::chrono::milliseconds deadline = std::chrono::seconds(30))
    {
        return pumpUntil([&] { return !window->Busy() && window->ApplyButton()->isEnabled(); }, deadline);
    }
    QString cell(int address, int column)
    {
        QTreeWidgetItem* row = window->RowOf(address);
        return row ? row->text(column) : QString("(no row)");
    }
    double bandwidthOf(int address) { return cell(address, SynchronizedSampling::kColumnBandwidth).section(' ', 0, 0).toDouble(); }
    double total() { return window->BandwidthText()->text().section(' ', 0, 0).toDouble(); }
    void select(std::initializer_list<int> addresses)
    {
        window->List()->clearSelection();
        for (int address : addresses)
            window->RowOf(address)->setSelected(true);
    }
    // Presses Apply and waits for the start to be offered.
    bool apply()
    {
        window->ApplyButton()->click();
        // The option boxes come back by a queued update after the start is offered; a click before would be lost.
        return pumpUntil(
            [&]
            {
                return window->StartButton()->isEnabled() && !window->Busy() && window->HighCapacityBox()->isEnabled() &&
                       window->LosslessBox()->isEnabled();
            },
            std::chrono::seconds(60));
    }
    QWidget* updatingNote() { return window->findChild<QWidget*>("updatingNote"); }

    QPointer<SynchronizedSampling> window;
};

// Reads the pop-up menu that opens next and, when given, chooses the item of that text.
class NextMenu
{
  public:
    struct Item
    {
        QString text;
        bool enabled;
    };
    explicit NextMenu(QString choose = {}) : m_choose(std::move(choose))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            m_timer.stop();
            title = menu->title();
            QAction* chosen = nullptr;
            for (QAction* a : menu->actions())
            {
                if (a->isSeparator())
                    continue;
                items.push_back({a->text(), a->isEnabled()});
                if (a->text() == m_choose)
                    chosen = a;
            }
            if (!chosen)
            {
                menu->close();
                return;
            }
            menu->setActiveAction(chosen);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        m_timer.start(20);
    }
    QString title;
    std::vector<Item> items;

  private:
    QString m_choose;
    QTimer m_timer;
};

// The menu request of a right click on a row, as the window system sends it.
void rightClickRow(QTreeWidget* list, QTreeWidgetItem* row)
{
    const QPoint at = list->visualItemRect(row).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &event);
    QCoreApplication::processEvents();
}

// The list's right-click menu selects every row, every row of the selected rows' model, or every row whose model is
// configured in the same group; the last two only when the selected rows are of one model.
TEST_F(SyncWindowEndToEnd, TheListsMenuSelectsAllOrOneModelOrOneGroupClass)
{
    // The models the window reads as it opens: two names of one group-configuration class, a third class, and the
    // fifth node's own.
    for (auto [address, legacy] : {std::pair{32, 2143}, {35, 2143}, {34, 2142}, {33, 2144}})
        simNodes[std::uint16_t(address)]->setEepromWord(112, std::uint16_t(legacy));
    open();
    QTreeWidget* list = window->List();
    const std::vector<int> all{31, 32, 33, 34, 35};
    const auto selected = [&] {
        std::set<int> out;
        for (int address : all)
            if (window->RowOf(address)->isSelected())
                out.insert(address);
        return out;
    };
    const auto type = [&](int address) { return cell(address, SynchronizedSampling::kColumnType); };
    ASSERT_FALSE(type(32).isEmpty());
    ASSERT_EQ(type(32), type(35));
    ASSERT_NE(type(32), type(34));
    const int groupClass = GetGroupConfigClass(group[34]->m_modelType);
    ASSERT_EQ(groupClass, GetGroupConfigClass(group[32]->m_modelType));
    ASSERT_NE(groupClass, GetGroupConfigClass(group[33]->m_modelType));
    ASSERT_NE(groupClass, 0);
    ASSERT_NE(groupClass, 4);

    struct Case
    {
        std::vector<int> before;
        QString choose;
        bool modelItemsEnabled;
        std::set<int> after;
    } cases[] = {
        {{32}, QString("Select all %1 nodes").arg(type(32)), true, {32, 35}},
        {{34}, "Select similar group-config nodes", true, {32, 34, 35}},
        {{32, 35}, QString("Select all %1 nodes").arg(type(32)), true, {32, 35}},
        {{31, 33}, "Select all", false, {31, 32, 33, 34, 35}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.choose.toStdString());
        select({});
        for (int address : c.before)
            window->RowOf(address)->setSelected(true);
        NextMenu menu(c.choose);
        rightClickRow(list, window->RowOf(c.before.front()));
        ASSERT_EQ(menu.items.size(), 3u);
        EXPECT_EQ(menu.items[0].text, "Select all");
        EXPECT_TRUE(menu.items[0].enabled);
        EXPECT_EQ(menu.items[2].text, "Select similar group-config nodes");
        EXPECT_EQ(menu.items[1].enabled, c.modelItemsEnabled);
        EXPECT_EQ(menu.items[2].enabled, c.modelItemsEnabled);
        if (c.modelItemsEnabled)
        {
            EXPECT_EQ(menu.items[1].text, QString("Select all %1 nodes").arg(type(c.before.front())));
        }
        EXPECT_EQ(selected(), c.after);
    }
}

TEST_F(SyncWindowEndToEnd, RemovedNodesLeaveThePlanAndAreNotWrittenAndAnEmptyNetworkCannotBeApplied)
{
    open();
    const double before = total();
    const double removedShare = bandwidthOf(33);
    ASSERT_GT(removedShare, 0);

    select({33});
    EXPECT_TRUE(window->RemoveButton()->isEnabled());
    window->RemoveButton()->click();
    EXPECT_EQ(window->RowOf(33), nullptr);
    EXPECT_EQ(window->List()->headerItem()->text(0), "Nodes (4)");
    for (QPushButton* b : {window->RemoveButton(), window->ConfigureButton(), window->RefreshButton(),
                           window->StartButton(), window->ApplyButton()})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    EXPECT_FALSE(updatingNote()->isHidden());

    ASSERT_TRUE(settled());
    // The planner's records belong to its worker while it plans again: read once it is done.
    EXPECT_EQ(window->Network().Nodes().count(33), 0u);
    EXPECT_EQ(window->Network().FindRecord(33), nullptr);
    EXPECT_TRUE(pumpUntil([&] { return updatingNote()->isHidden(); }));
    EXPECT_NEAR(total(), before - removedShare, 0.02) << "the total is the remaining nodes' shares";
    EXPECT_EQ(window->List()->topLevelItemCount(), 4);

    ASSERT_TRUE(apply()) << TreeLog::instance().text();
    EXPECT_EQ(simNodes[33]->eepromWord(36), 0) << "a removed node is not written";
    for (std::uint16_t address : {31, 32, 34, 35})
    {
        SCOPED_TRACE(address);
        EXPECT_EQ(cell(address, SynchronizedSampling::kColumnStatus), "Ready to Start");
        EXPECT_EQ(simNodes[address]->eepromWord(36), window->Network().FindRecord(address)->tdmaAddress);
    }

    // All the rest removed: nothing is left to apply or start.
    select({31, 32, 34, 35});
    window->RemoveButton()->click();
    EXPECT_EQ(window->List()->headerItem()->text(0), "Nodes (0)");
    ASSERT_TRUE(pumpUntil([&] { return !window->Busy() && updatingNote()->isHidden(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->ApplyButton()->isEnabled());
    EXPECT_FALSE(window->StartButton()->isEnabled());
    EXPECT_EQ(window->BandwidthText()->text(), "0.00 %");
}

TEST_F(SyncWindowEndToEnd, RefreshReadsTheSelectedNodesAgainAndANodeThatDoesNotAnswerLeavesTheNetwork)
{
    open();
    const QString untouched = cell(31, SynchronizedSampling::kColumnBandwidth);
    const double before = bandwidthOf(32);

    // Node 32 was set to 64 Hz behind the window's back.
    simNodes[32]->setEepromWord(72, 107);
    select({32});
    window->RefreshButton()->click();
    for (QPushButton* b : {window->RefreshButton(), window->ApplyButton(), window->RemoveButton(),
                           window->ConfigureButton(), window->StartButton()})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    ASSERT_TRUE(settled()) << TreeLog::instance().text();
    EXPECT_EQ(cell(32, SynchronizedSampling::kColumnRate), "64 Hz");
    EXPECT_EQ(cell(32, SynchronizedSampling::kColumnStatus), "In Network");
    EXPECT_GT(bandwidthOf(32), before);
    EXPECT_EQ(cell(31, SynchronizedSampling::kColumnBandwidth), untouched) << "an unselected node is not read";
    EXPECT_TRUE(window->RowOf(32)->isSelected()) << "the new plan keeps the selection";
    EXPECT_TRUE(pumpUntil([&] { return window->RefreshButton()->isEnabled(); }))
        << "the selection's buttons come back";
    EXPECT_TRUE(window->RemoveButton()->isEnabled());
    EXPECT_TRUE(window->ConfigureButton()->isEnabled());

    // Node 35 no longer answers: it shows so, leaves the bandwidth, and the others are written without it.
    const double withIt = total();
    const double itsShare = bandwidthOf(35);
    simNodes[35]->setSilent(true);
    select({35});
    window->RefreshButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !window->Busy() && window->ApplyButton()->isEnabled(); },
                          std::chrono::seconds(90)))
        << TreeLog::instance().text();
    EXPECT_EQ(cell(35, SynchronizedSampling::kColumnStatus), "Poor Communication");
    EXPECT_EQ(cell(35, SynchronizedSampling::kColumnBandwidth), "Unknown");
    EXPECT_NEAR(total(), withIt - itsShare, 0.02);

    ASSERT_TRUE(apply()) << TreeLog::instance().text();
    EXPECT_EQ(cell(35, SynchronizedSampling::kColumnStatus), "Poor Communication");
    EXPECT_EQ(simNodes[35]->eepromWord(36), 0);
    EXPECT_EQ(simNodes[32]->eepromWord(36), window->Network().FindRecord(32)->tdmaAddress);
    EXPECT_EQ(cell(32, SynchronizedSampling::kColumnStatus), "Ready to Start");

    // Answering again, a refresh brings it back into the plan.
    simNodes[35]->setSilent(false);
    select({35});
    window->RefreshButton()->click();
    ASSERT_TRUE(settled()) << TreeLog::instance().text();
    EXPECT_EQ(cell(35, SynchronizedSampling::kColumnStatus), "In Network");
    EXPECT_NEAR(total(), withIt, 0.02);
}

TEST_F(SyncWindowEndToEnd, HighCapacityAndLosslessReplanTheNetworkAndApplyWritesTheirPlan)
{
    // One slow single-channel node: the only kind that high capacity groups over several seconds.
    simNodes[35]->setEepromWord(12, 0x01);
    simNodes[35]->setEepromWord(72, 110); // 8 Hz
    open();
    ASSERT_TRUE(window->HighCapacityBox()->isEnabled());
    const QString slowShare = cell(35, SynchronizedSampling::kColumnBandwidth);
    const QString fastShare = cell(32, SynchronizedSampling::kColumnBandwidth);
    const QString normalTotal = window->BandwidthText()->text();
    EXPECT_EQ(window->Network().FindRecord(35)->groupSize, 1);

    // Setting an option to the state it already has starts nothing.
    window->OnOptionChanged();
    EXPECT_FALSE(window->Busy());
    EXPECT_TRUE(updatingNote()->isHidden());
    EXPECT_TRUE(window->ApplyButton()->isEnabled());

    window->HighCapacityBox()->click();
    for (QWidget* w : std::initializer_list<QWidget*>{window->StartButton(), window->ApplyButton(),
                                                      window->HighCapacityBox(), window->LosslessBox()})
        EXPECT_FALSE(w->isEnabled());
    EXPECT_FALSE(updatingNote()->isHidden());
    // The plan is computed by now but none of its messages is handled: the window stays busy until they are, or a
    // caller would take the old total for the new plan's.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(window->Busy());
    EXPECT_EQ(window->BandwidthText()->text(), normalTotal);
    ASSERT_TRUE(settled()) << TreeLog::instance().text();
    EXPECT_TRUE(window->HighCapacityBox()->isEnabled());
    EXPECT_TRUE(window->LosslessBox()->isEnabled());
    const SyncNodeRecord* slow = window->Network().FindRecord(35);
    EXPECT_GT(slow->groupSize, 1);
    EXPECT_LT(bandwidthOf(35), slowShare.section(' ', 0, 0).toDouble());
    EXPECT_EQ(cell(32, SynchronizedSampling::kColumnBandwidth), fastShare) << "32 Hz is not grouped";
    EXPECT_LT(total(), normalTotal.section(' ', 0, 0).toDouble());
    EXPECT_NE(window->Network().BuildNetworkInfoText().find("High Capacity\r\n"), std::string::npos);

    ASSERT_TRUE(apply()) << TreeLog::instance().text();
    EXPECT_EQ(simNodes[35]->eepromWord(266), slow->groupSize);
    EXPECT_EQ(simNodes[35]->eepromWord(264), slow->txPerGroup);
    EXPECT_EQ(simNodes[35]->eepromWord(36), slow->tdmaAddress);

    // Off again: the plan is the first one.
    window->HighCapacityBox()->click();
    ASSERT_TRUE(settled());
    EXPECT_EQ(cell(35, SynchronizedSampling::kColumnBandwidth), slowShare);
    EXPECT_EQ(window->BandwidthText()->text(), normalTotal);
    EXPECT_EQ(window->Network().FindRecord(35)->groupSize, 1);
    EXPECT_FALSE(window->StartButton()->isEnabled()) << "a changed plan must be written before the start";

    // Lossless off: the three-channel node's 192 bytes a second fit two plain packets rather than three (so four)
    // lossless ones, and the nodes are told to stop retransmitting.
    const double losslessShare = bandwidthOf(33);
    window->LosslessBox()->click();
    ASSERT_TRUE(settled());
    EXPECT_NEAR(bandwidthOf(33), losslessShare / 2, 0.002);
    EXPECT_NE(window->Network().BuildNetworkInfoText().find("Lossless Disabled"), std::string::npos);
    ASSERT_TRUE(apply()) << TreeLog::instance().text();
    for (std::uint16_t address : {31, 32, 33, 35})
        EXPECT_EQ(simNodes[address]->eepromWord(272), 0) << address;
    EXPECT_EQ(simNodes[35]->eepromWord(266), 1);

    window->LosslessBox()->click();
    ASSERT_TRUE(settled());
    EXPECT_EQ(bandwidthOf(33), losslessShare);
    ASSERT_TRUE(apply());
    for (std::uint16_t address : {31, 32, 33, 35})
        EXPECT_EQ(simNodes[address]->eepromWord(272), 1) << address;
}
} // namespace

namespace
{
TEST_F(SyncWindowEndToEnd, StoppingAnApplyLeavesNoRowApplyingAndOffersNoStart)
{
    open();
    window->ApplyButton()->click();
    window->ApplyButton()->click(); // "Stop Applying Configuration"
    EXPECT_FALSE(window->ApplyButton()->isEnabled());
    EXPECT_EQ(window->ApplyButton()->text(), "Apply Network Configuration");
    ASSERT_TRUE(settled()) << TreeLog::instance().text();
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->StartButton()->isEnabled()) << "a stopped apply has not written the network";
    const int last = window->Network().m_applyOrder.back();
    EXPECT_EQ(simNodes[last]->eepromWord(36), 0) << "the pass ended before the last node";
    for (const auto& [address, node] : group)
    {
        SCOPED_TRACE(address);
        const QString status = cell(address, SynchronizedSampling::kColumnStatus);
        EXPECT_NE(status, "Applying Configuration...");
        EXPECT_TRUE(status == "In Network" || status == "Ready to Start") << status.toStdString();
    }

    // Applied again to its end, every node is written and the start is offered.
    ASSERT_TRUE(apply()) << TreeLog::instance().text();
    for (const auto& [address, node] : group)
        EXPECT_EQ(simNodes[address]->eepromWord(36), window->Network().FindRecord(address)->tdmaAddress) << address;
}
} // namespace

// Nodes 21 to 23 of sampling.xml: a low-duty-cycle run, Exit Monitoring - Stop Nodes, then a synchronized network
// of the same nodes in the same sampled-data window. Each run is a session of its own with its own files.
class SamplingAgainEndToEnd : public SyncNetworkEndToEnd
{
  protected:
    void SetUp() override
    {
        NodeTreeEndToEnd::SetUp();
        auto d = sim::loadDescription(std::filesystem::path(HALVANE_RUN_SIMULATION).parent_path() / "sampling.xml");
        d.comNumber = std::nullopt;
        sims.push_back(std::make_unique<sim::Simulator>(d));
        sim = sims.back().get();
        sim::SimNode::addDescribed(*sim, d.nodes);
        sim->start();
        base = addBasestation(*sim);
        ASSERT_NE(base, nullptr);
        group = addAndIdentify(base, {21, 22, 23});
        ASSERT_EQ(group.size(), 3u);
        view = openSampledWindow(frame, 1200, 700);
    }

    std::vector<std::filesystem::path> sessions()
    {
        std::vector<std::filesystem::path> found;
        const auto root = dirs.data() / "Sampled Data";
        if (std::filesystem::is_directory(root))
            for (const auto& entry : std::filesystem::directory_iterator(root))
                found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        return found;
    }

    static std::vector<std::string> dataRows(const std::vector<std::string>& lines)
    {
        auto start = std::find(lines.begin(), lines.end(), "DATA_START\r");
        return start == lines.end() || lines.end() - start < 2 ? std::vector<std::string>{}
                                                               : std::vector<std::string>(start + 2, lines.end());
    }

    static std::vector<std::string> fields(const std::string& row)
    {
        std::vector<std::string> out;
        std::string field;
        for (char c : row.substr(0, row.find_last_not_of('\r') + 1))
            if (c == ',')
                out.push_back(std::exchange(field, {}));
            else
                field += c;
        out.push_back(field);
        return out;
    }

    // The digits after the time's decimal point.
    static std::size_t fractionDigits(const std::string& time)
    {
        const std::size_t point = time.find_last_of('.');
        return point == std::string::npos ? 0 : time.size() - point - 1;
    }

    // The rate between the brackets of a Master column heading.
    static std::string rateOfColumn(const std::string& heading)
    {
        const std::size_t open = heading.rfind('[');
        return open == std::string::npos ? std::string() : heading.substr(open + 1, heading.size() - open - 2);
    }

    static std::string headerValue(const std::vector<std::string>& lines, const std::string& key)
    {
        for (const std::string& line : lines)
            if (line.rfind(key + ",", 0) == 0)
                return line.substr(key.size() + 1, line.find_last_not_of('\r') - key.size());
        return {};
    }
};

TEST_F(SamplingAgainEndToEnd, ASynchronizedRunAfterALowDutyCycleRunWritesASessionOfItsOwn)
{
    CNode* first = group.begin()->second;
    ASSERT_EQ(0, first->RunCommand(nullptr, commands::ID_GROUP_LDC_START, 0, 0, 0, &group));
    ASSERT_TRUE(pumpUntil([&] { return stored(21) >= 6 && stored(22) >= 4 && stored(23) >= 6; }))
        << TreeLog::instance().text();
    ASSERT_EQ(sessions().size(), 1u);
    const auto ldcSession = sessions()[0];
    EXPECT_EQ(view->SavePathText().toStdString(), ldcSession.string());

    // Exit Monitoring - Stop Nodes: the base station leaves monitor mode and the nodes are stopped.
    ASSERT_EQ(0, base->RunCommand(commands::ID_BASE_EXIT_MONITOR_STOP, 0, 0, 0, nullptr));
    ASSERT_TRUE(pumpUntil([&] {
        for (const auto& [address, node] : group)
            if (node->m_lowDutyCycle)
                return false;
        return true;
    })) << TreeLog::instance().text();

    SyncNetwork network(group, &log, nullptr);
    network.m_saveFolder = dirs.data().string();
    ASSERT_TRUE(runWorker([&] { network.LoadNetwork(); })) << TreeLog::instance().text();
    for (const auto& r : network.Records())
    {
        EXPECT_EQ(r->status, kSyncInNetwork) << r->address << ": " << SyncStatusText(*r);
        network.m_applyOrder.push_back(r->address);
    }
    ASSERT_TRUE(runWorker([&] { network.ApplyNetwork(); })) << TreeLog::instance().text();
    ASSERT_TRUE(runWorker([&] { network.StartNetwork(); })) << TreeLog::instance().text();
    ASSERT_TRUE(pumpUntil([&] { return sessions().size() == 2; })) << TreeLog::instance().text();
    const auto syncSession = sessions()[0] == ldcSession ? sessions()[1] : sessions()[0];
    ASSERT_TRUE(pumpUntil(
        [&] {
            for (std::uint16_t address : {21, 22, 23})
                if (dataRows(fileLines(syncSession / ("Node" + std::to_string(address) + ".csv"))).size() < 12)
                    return false;
            return true;
        },
        std::chrono::seconds(30)))
        << TreeLog::instance().text();
    const std::string stamp = syncSession.filename().string().substr(std::string("session ").size());
    EXPECT_EQ(view->SavePathText().toStdString(), (syncSession / ("Master_" + stamp + ".csv")).string())
        << "Saving To names the new session";

    // The window's end stops the network and closes the files; then both sessions are read back whole.
    view->RequestClose(true, false);
    ASSERT_TRUE(pumpUntil([&] { return frame.isNull(); }));

    for (std::uint16_t address : {21, 22, 23})
    {
        SCOPED_TRACE(address);
        const std::string name = "Node" + std::to_string(address) + ".csv";
        // The low-duty-cycle files: that run's sweeps only, in their header's time form.
        const auto ldcLines = fileLines(ldcSession / name);
        const auto ldc = dataRows(ldcLines);
        EXPECT_GE(ldc.size(), 4u);
        EXPECT_EQ(std::count(ldcLines.begin(), ldcLines.end(), "FILE_INFO\r"), 1);
        EXPECT_EQ(headerValue(ldcLines, "TimeSource"), "PC");
        for (const std::string& row : ldc)
            ASSERT_EQ(fractionDigits(fields(row)[0]), 3u) << "a synchronized sweep in the low-duty-cycle file: " << row;
        EXPECT_EQ(timeColumnMismatch(ldcLines, ','), "");

        // The synchronized files: a header of their own, beacon times, each sweep once with its own tick.
        const auto syncLines = fileLines(syncSession / name);
        EXPECT_EQ(std::count(syncLines.begin(), syncLines.end(), "FILE_INFO\r"), 1);
        EXPECT_EQ(headerValue(syncLines, "TimeSource"), "Beacon");
        EXPECT_EQ(timeColumnMismatch(syncLines, ','), "");
        const auto rows = dataRows(syncLines);
        ASSERT_GE(rows.size(), 12u);
        std::set<std::string> times;
        long previous = -1;
        for (const std::string& row : rows)
        {
            const auto f = fields(row);
            ASSERT_EQ(fractionDigits(f[0]), 9u) << row;
            EXPECT_TRUE(times.insert(f[0]).second) << "written twice: " << row;
            const long tick = std::stol(f[1]);
            if (previous >= 0)
            {
                EXPECT_EQ(tick, previous + 1) << row;
            }
            previous = tick;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(ldcSession / ("Master_" + ldcSession.filename().string().substr(8) + ".csv")))
        << "a low-duty-cycle run brings no save folder, so it is no session with a Master";

    // The new session's Master: one row per node sweep, each node's rows in time order.
    for (const char* kind : {"Master_", "SensorInfo_", "SyncNetworkInfo_"})
        EXPECT_TRUE(std::filesystem::exists(syncSession / (kind + stamp + ".csv"))) << kind;
    const auto master = fileLines(syncSession / ("Master_" + stamp + ".csv"));
    ASSERT_GE(master.size(), 5u);
    EXPECT_EQ(master[0], "Source,Halvane\r");
    const auto heads = fields(master[3]);
    ASSERT_EQ(heads[0], "Timestamp (GMT)");
    std::map<std::uint16_t, std::size_t> firstColumn;
    for (std::size_t c = 0; c < heads.size(); ++c)
        for (std::uint16_t address : {21, 22, 23})
            if (heads[c].rfind("Node " + std::to_string(address) + "-ch1", 0) == 0)
                firstColumn[address] = c;
    ASSERT_EQ(firstColumn.size(), 3u) << master[3];
    std::map<std::uint16_t, std::vector<std::string>> masterTimes;
    for (std::size_t i = 4; i < master.size(); ++i)
    {
        const auto f = fields(master[i]);
        ASSERT_EQ(f.size(), heads.size()) << master[i];
        for (const auto& [address, column] : firstColumn)
            if (!f[column].empty())
                masterTimes[address].push_back(f[0]);
    }
    for (std::uint16_t address : {21, 22, 23})
    {
        SCOPED_TRACE(address);
        const auto lines = fileLines(syncSession / ("Node" + std::to_string(address) + ".csv"));
        const auto rows = dataRows(lines);
        EXPECT_EQ(masterTimes[address].size(), rows.size());
        EXPECT_TRUE(std::is_sorted(masterTimes[address].begin(), masterTimes[address].end()));
        // The Master row of a beacon-timed sweep carries the sweep's own time, to the nanosecond, as the node row.
        for (const std::string& time : masterTimes[address])
            ASSERT_EQ(fractionDigits(time), 9u) << time;
        std::vector<std::string> nodeTimes;
        for (const std::string& row : rows)
            nodeTimes.push_back(fields(row)[0]);
        EXPECT_EQ(masterTimes[address], nodeTimes);
        // The run's start is the computer's time, to the millisecond.
        EXPECT_EQ(fractionDigits(headerValue(lines, "StartTime")), 3u) << headerValue(lines, "StartTime");
        EXPECT_NE(std::find(heads.begin(), heads.end(), "Node " + std::to_string(address) + "-Base RSSI(dBm)[" +
                                                             rateOfColumn(heads[firstColumn[address]]) + "]"),
                  heads.end())
            << master[3];
    }
    // The Master's fixed lines, and every line of every session file ends in CR LF.
    EXPECT_EQ(master[1], "Version,1.0\r");
    EXPECT_EQ(master[2], "\r");
    EXPECT_EQ(heads[1], "Tick");
    for (const auto& entry : std::filesystem::directory_iterator(syncSession))
    {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
            ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << entry.path() << " at " << at;
    }
}

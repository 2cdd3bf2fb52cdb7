// The download of two simulated nodes' triggers in turn through the real plug-ins: the window reads each node's
// information, downloads one node after the other with the total progress, and then erases the triggers of the
// nodes whose download completed. The nodes still waiting are kept awake by the download's own thread.
#include "TreeFixture.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <fstream>

#include "FakeModelClock.h"
#include "SimDatalog.h"
#include "commands/NodeOperationCommands.h"
#include "db/ShippedDatabases.h"
#include "download/MultiDownloadRun.h"
#include "download/MultiDownloader.h"

using namespace halvane;
using namespace halvane::test;
using namespace halvane::download;

namespace
{
sim::SimTrigger classic(int rows, std::uint16_t index)
{
    sim::SimTrigger t;
    t.idOrType = 5;
    t.sweepsField = static_cast<std::uint16_t>(rows);
    t.index = index;
    t.mask = 0b011;
    t.rateCode = 4; // 256 Hz
    for (int r = 0; r < rows; ++r)
        t.words.push_back({static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(1000 + r)});
    return t;
}

class MultiDownloaderEndToEnd : public NodeTreeEndToEnd
{
  protected:
    void SetUp() override
    {
        NodeTreeEndToEnd::SetUp();
        InstallShippedDatabases(std::getenv("HALVANE_BIN_DIR"), dirs.data());
        prefs.m_datalogDatabase = (dirs.data() / kDatalogDatabaseFile).string();
        auto d = usbBasestation();
        d.comNumber = std::nullopt;
        sim = &startSim(d);
        const std::pair<std::uint16_t, int> nodes[] = {{51, 300}, {52, 600}};
        for (const auto& [address, rows] : nodes)
        {
            auto n = addSimNode(*sim, address, d.channel);
            n->setEepromWord(114, static_cast<std::uint16_t>(4000 + address));
            sim::Bytes stream = sim::EncodeTrigger(classic(rows, 1));
            const sim::Bytes second = sim::EncodeTrigger(classic(rows / 2, 2));
            stream.insert(stream.end(), second.begin(), second.end());
            sim::LoadDatalog(*n, stream, 2, 64);
            simNodes[address] = n;
        }
        base = addBasestation(*sim);
        ASSERT_NE(base, nullptr);
        group = addAndIdentify(base, {51, 52});
        ASSERT_EQ(group.size(), 2u);
    }

    QString status(MultiDownloader& window, int address) { return window.RowOf(address)->text(3); }

    sim::Simulator* sim = nullptr;
    std::map<std::uint16_t, std::shared_ptr<sim::SimNode>> simNodes;
    CBasestation* base = nullptr;
    NodeMap group;
};

TEST_F(MultiDownloaderEndToEnd, TwoNodesAreDownloadedInTurnThenErased)
{
    MultiDownloader window(group);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.DownloadButton()->isEnabled(); })) << TreeLog::instance().text();
    for (int address : {51, 52})
    {
        SCOPED_TRACE(address);
        EXPECT_EQ(status(window, address), "Ready");
        EXPECT_TRUE(window.RowOf(address)->text(2).startsWith("2 - ")) << window.RowOf(address)->text(2).toStdString();
        EXPECT_FALSE(window.RowOf(address)->text(1).isEmpty());
    }
    EXPECT_FALSE(window.EraseButton()->isEnabled());

    window.DownloadButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return status(window, 51) == "Downloading Data..."; }));
    EXPECT_EQ(status(window, 52), "Waiting...");
    ASSERT_TRUE(pumpUntil([&] { return status(window, 52) == "Downloading Data..."; }, std::chrono::seconds(60)))
        << TreeLog::instance().text();
    EXPECT_EQ(status(window, 51), "Download Complete");
    ASSERT_TRUE(pumpUntil([&] { return status(window, 52) == "Download Complete"; }, std::chrono::seconds(60)));
    ASSERT_TRUE(pumpUntil([&] { return window.EraseButton()->isEnabled(); }));
    EXPECT_FALSE(window.Run().Downloading());
    EXPECT_EQ(window.TotalText()->text(), "100.00 %");
    EXPECT_EQ(window.DownloadButton()->text(), "Start Download");
    EXPECT_TRUE(window.EraseButton()->isEnabled());
    EXPECT_TRUE(TreeLog::instance().contains("Download Complete"));
    // One folder of trigger files per node.
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dirs.data()))
        if (entry.path().extension() == ".csv")
            ++files;
    EXPECT_EQ(files, 4);

    prompt.expect("Warning: This will erase ALL triggers", PromptAnswer::Yes);
    window.EraseButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return status(window, 51) == "Erasing...Complete" && status(window, 52) == "Erasing...Complete"; }))
        << TreeLog::instance().text();
    for (const auto& [address, n] : simNodes)
        EXPECT_EQ(n->erases(), 1) << address;
    ASSERT_TRUE(pumpUntil([&] { return !window.Run().Busy(); }));
    EXPECT_TRUE(window.RowOf(51)->text(2).startsWith("0 - ")) << window.RowOf(51)->text(2).toStdString();

    // "View Downloaded Data" opens the trigger browser (node request 23237) over this window.
    window.List()->setCurrentItem(window.RowOf(52));
    QString opened;
    QTimer::singleShot(300, [&] {
        if (QWidget* box = QApplication::activeModalWidget(); box && box != &window)
        {
            opened = box->objectName();
            box->close();
        }
    });
    window.ViewButton()->click();
    EXPECT_EQ(opened, "CTriggerBrowser");
    window.reject();
}

TEST_F(MultiDownloaderEndToEnd, ARunWithAFailedNodeIsNotLoggedAsComplete)
{
    // Node 52 reports two triggers but its memory holds none. The log is held quiet, as the command that opens the
    // window holds it: the run's start and outcome are said all the same.
    host->log = &recordAsTheActionLogShows;
    std::optional<SuppressActionLog> openersQuiet(std::in_place);
    sim::LoadDatalog(*simNodes[52], sim::Bytes(2000, 0x00), 2, 64);
    MultiDownloader window(group);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.DownloadButton()->isEnabled(); })) << TreeLog::instance().text();
    window.DownloadButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return status(window, 52) == "Failed: No triggers found"; }, std::chrono::seconds(60)))
        << status(window, 52).toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !window.Run().Downloading(); }));
    EXPECT_EQ(status(window, 51), "Download Complete");
    // The failure is said on a line of its own, as the log shows lines.
    std::vector<std::string> failed;
    for (const auto& line : TreeLog::instance().lines())
        if (line.kind == LOG_KIND_ERROR)
            failed.push_back(line.text);
    EXPECT_EQ(failed, (std::vector<std::string>{"Download Failed", "Node 52: Failed: No triggers found"}))
        << TreeLog::instance().text();

    EXPECT_FALSE(TreeLog::instance().contains("Download Complete")) << TreeLog::instance().text();
    EXPECT_TRUE(TreeLog::instance().contains("Starting Trigger Download")) << TreeLog::instance().text();
    EXPECT_NE(LoadShared(prefs.m_suppressActionLog), 0) << "the opener's quiet is its own to end";
    openersQuiet.reset();
    window.reject();
}

TEST_F(MultiDownloaderEndToEnd, ANodeLostInItsDownloadLeavesNoBarAtTheFullMark)
{
    struct Case
    {
        const char* what;
        bool logged;       // node 52 holds its triggers, or has logged nothing
        int pagesAnswered; // then it goes out of reach
    };
    for (const Case& c : {Case{"lost after two data pages", true, 3}, Case{"nothing logged, lost at once", false, 0}})
    {
        SCOPED_TRACE(c.what);
        TreeLog::instance().clear();
        simNodes[52]->stopAnsweringPagesAfter(-1);
        if (!c.logged)
            for (std::uint16_t word : {0, 2, 4}) // log page, page offset, triggers stored
                simNodes[52]->setEepromWord(word, 0);
        MultiDownloader window(group);
        window.show();
        ASSERT_TRUE(pumpUntil([&] { return window.DownloadButton()->isEnabled(); })) << TreeLog::instance().text();
        simNodes[52]->stopAnsweringPagesAfter(c.pagesAnswered);
        window.DownloadButton()->click();
        ASSERT_TRUE(pumpUntil([&] { return status(window, 52) == "Downloading Data..."; }, std::chrono::seconds(60)))
            << TreeLog::instance().text();
        {
            // The minute of waiting for the lost node passes in a few retries.
            FakeModelClock clock(std::chrono::seconds(10));
            ASSERT_TRUE(
                pumpUntil([&] { return status(window, 52).startsWith("Failed: "); }, std::chrono::seconds(60)))
                << status(window, 52).toStdString();
            ASSERT_TRUE(pumpUntil([&] { return !window.Run().Downloading(); }));
        }
        QApplication::processEvents();
        EXPECT_EQ(status(window, 51), "Download Complete");
        EXPECT_LT(window.TotalBar()->value(), 100);
        EXPECT_NE(window.TotalText()->text(), "100.00 %");
        EXPECT_LT(window.NodeBar()->value(), 100);
        EXPECT_NE(window.NodeText()->text(), "100.00 %");
        EXPECT_TRUE(TreeLog::instance().contains("Node 52: Failed: ")) << TreeLog::instance().text();
        window.reject();
    }
}

// The base station unplugged while node 51 downloads: its row and the log name the port's failure, at once and
// not as a node that timed out; node 52 on the same port fails too, and the run is not called complete.
TEST_F(MultiDownloaderEndToEnd, AnUnpluggedBaseStationIsNamedAsThePortsFailure)
{
    MultiDownloader window(group);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.DownloadButton()->isEnabled(); })) << TreeLog::instance().text();
    window.DownloadButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return simNodes[51]->pageRequests().size() >= 4; }, std::chrono::seconds(30)));
    const auto unplugged = std::chrono::steady_clock::now();
    sim->stop();
    ASSERT_TRUE(pumpUntil([&] { return status(window, 51).startsWith("Failed"); }, std::chrono::seconds(60)))
        << status(window, 51).toStdString() << " / " << status(window, 52).toStdString();
    EXPECT_LT(std::chrono::steady_clock::now() - unplugged, std::chrono::seconds(20));
    EXPECT_TRUE(status(window, 51).endsWith("com port.")) << status(window, 51).toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !window.Run().Downloading(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(TreeLog::instance().contains("Download Failed")) << TreeLog::instance().text();
    EXPECT_TRUE(TreeLog::instance().contains("Node 51: Failed: Error ")) << TreeLog::instance().text();
    EXPECT_FALSE(TreeLog::instance().contains("Download Complete")) << TreeLog::instance().text();
    window.reject();
}

// Opening the window switches the base station's beacon off, and a node's first page is asked three times before
// the node shows "Poor Communication".
TEST_F(MultiDownloaderEndToEnd, OpeningSwitchesTheBeaconOffAndAsksEachFirstPageThreeTimes)
{
    ASSERT_EQ(0, base->SetBeacon(1, 1));
    ASSERT_TRUE(sim->beaconEnabled());
    simNodes[52]->setPagesUnanswered(true);
    MultiDownloader window(group);
    EXPECT_FALSE(sim->beaconEnabled()) << "off as the window opens, before any node is read";
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return status(window, 52) == "Poor Communication" && !window.Run().Busy(); },
                          std::chrono::seconds(60)))
        << TreeLog::instance().text();
    EXPECT_EQ(simNodes[52]->pageRequests()[0], 3);
    EXPECT_EQ(simNodes[51]->pageRequests()[0], 1);
    EXPECT_EQ(status(window, 51), "Ready");
    window.reject();
}

// A node whose first page did not come when the window opened is read again from the list's right-click menu; the
// menu refuses while a worker holds the nodes.
TEST_F(MultiDownloaderEndToEnd, RefreshNodeReadsAPoorlyAnsweringNodeAgain)
{
    simNodes[52]->setPagesUnanswered(true);
    MultiDownloader window(group);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return status(window, 52) == "Poor Communication" && !window.Run().Busy(); },
                          std::chrono::seconds(60)))
        << TreeLog::instance().text();
    EXPECT_EQ(status(window, 51), "Ready");
    EXPECT_TRUE(window.RowOf(52)->text(2).isEmpty());

    simNodes[52]->setPagesUnanswered(false);
    window.List()->setCurrentItem(window.RowOf(52));
    QString title, item;
    bool enabled = false;
    QTimer::singleShot(0,
                       [&]
                       {
                           auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                           if (!menu || menu->actions().size() != 1)
                               return;
                           title = menu->title();
                           item = menu->actions().front()->text();
                           enabled = menu->actions().front()->isEnabled();
                           menu->actions().front()->trigger();
                           menu->close();
                       });
    const QRect rowArea = window.List()->visualItemRect(window.RowOf(52));
    emit window.List()->customContextMenuRequested(rowArea.center());
    ASSERT_TRUE(pumpUntil([&] { return !item.isEmpty(); }));
    EXPECT_EQ(title, "Refresh Menu");
    EXPECT_EQ(item, "Refresh Node");
    EXPECT_TRUE(enabled);
    // The refresh is over for the user once its last message gives the download button back: the worker lets go of
    // the nodes a moment before that message arrives.
    ASSERT_TRUE(pumpUntil([&] { return status(window, 52) == "Ready" && window.DownloadButton()->isEnabled(); }))
        << TreeLog::instance().text();
    EXPECT_TRUE(window.RowOf(52)->text(2).startsWith("2 - ")) << window.RowOf(52)->text(2).toStdString();
    EXPECT_EQ(status(window, 51), "Ready");
    ASSERT_TRUE(pumpUntil([&] { return !window.Run().Busy(); }));

    // While the download holds the nodes the menu offers nothing.
    window.DownloadButton()->click();
    ASSERT_TRUE(window.Run().Busy());
    QMenu* busyMenu = window.RefreshMenu();
    EXPECT_FALSE(busyMenu->actions().front()->isEnabled());
    delete busyMenu;
    window.reject();
}

// The log stays quiet for the whole download, whatever other worker ends meanwhile, and speaks again once it ends.
TEST_F(MultiDownloaderEndToEnd, AnotherWorkersEndLeavesTheDownloadsLogQuiet)
{
    MultiDownloader window(group);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.DownloadButton()->isEnabled(); })) << TreeLog::instance().text();
    EXPECT_EQ(LoadShared(prefs.m_suppressActionLog), 0);
    window.DownloadButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return status(window, 51) == "Downloading Data..."; }));
    // Another window's refresh, on nodes of its own, starts and ends while the download runs.
    MultiDownloadRun other(NodeMap{}, nullptr);
    ASSERT_TRUE(other.RefreshNodes({}));
    EXPECT_EQ(LoadShared(prefs.m_suppressActionLog), 1);
    EXPECT_TRUE(window.Run().Downloading());
    window.DownloadButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !window.Run().Downloading(); }, std::chrono::seconds(60)));
    EXPECT_EQ(LoadShared(prefs.m_suppressActionLog), 0);
    EXPECT_TRUE(TreeLog::instance().contains("Download Canceled")) << TreeLog::instance().text();
    // The cancelled run may be started again.
    EXPECT_TRUE(pumpUntil([&] { return window.DownloadButton()->isEnabled(); }));
    EXPECT_EQ(window.DownloadButton()->text(), "Start Download");
    window.reject();
}

// The "Triggers" text counts the pages in use from the node's log page and page offset against its memory size.
TEST_F(MultiDownloaderEndToEnd, TheTriggersTextCountsThePagesInUse)
{
    struct Case
    {
        std::uint16_t logPage, pageOffset, memoryPages;
        const char* text;
    };
    for (const Case& c :
         {Case{3, 0, 20, "2 - 30% full"}, Case{3, 263, 20, "2 - 30% full"}, Case{3, 264, 20, "2 - 35% full"},
          Case{10, 300, 7, "2 - 300% full"}, Case{0, 0, 64, "2 - 0% full"}})
    {
        SCOPED_TRACE(testing::Message() << c.logPage << "/" << c.pageOffset << "/" << c.memoryPages);
        simNodes[51]->setEepromWord(0, c.logPage);
        simNodes[51]->setEepromWord(2, c.pageOffset);
        simNodes[51]->setEepromWord(116, c.memoryPages);
        MultiDownloader window(group);
        window.show();
        ASSERT_TRUE(pumpUntil([&] { return window.DownloadButton()->isEnabled(); })) << TreeLog::instance().text();
        EXPECT_EQ(window.RowOf(51)->text(2).toStdString(), c.text);
        window.reject();
    }
}

// A node that cannot be downloaded keeps its status through the run: it is never queued and the total counts only
// the nodes that were.
TEST_F(MultiDownloaderEndToEnd, ANodeThatCannotBeDownloadedIsLeftOut)
{
    struct Case
    {
        const char* status;
        std::function<void(sim::SimNode&)> make;
    };
    const Case cases[] = {
        {"Not Supported", [](sim::SimNode& n) { n.setEepromWord(112, 2142); }}, // a temperature logger
        {"Poor Communication", [](sim::SimNode& n) { n.setPagesUnanswered(true); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.status);
        TreeLog::instance().clear();
        simNodes[52]->setEepromWord(112, 2101);
        simNodes[52]->setPagesUnanswered(false);
        c.make(*simNodes[52]);
        MultiDownloader window(group);
        window.show();
        ASSERT_TRUE(pumpUntil([&] { return window.DownloadButton()->isEnabled() && status(window, 52) == c.status; },
                              std::chrono::seconds(60)))
            << status(window, 52).toStdString();
        simNodes[52]->setPagesUnanswered(false);
        const auto before = simNodes[52]->counters().frames;
        window.DownloadButton()->click();
        ASSERT_TRUE(pumpUntil([&] { return status(window, 51) == "Download Complete" && !window.Run().Downloading(); },
                              std::chrono::seconds(60)))
            << TreeLog::instance().text();
        QApplication::processEvents();
        EXPECT_EQ(status(window, 52), c.status);
        EXPECT_EQ(window.RowOf(52)->foreground(3).color(), QColor(255, 0, 0));
        EXPECT_NE(window.RowOf(51)->foreground(3).color(), QColor(255, 0, 0));
        EXPECT_NE(window.RowOf(51)->foreground(3).color(), QColor(255, 69, 0));
        EXPECT_EQ(simNodes[52]->counters().frames, before) << "the left-out node was spoken to";
        EXPECT_EQ(window.TotalText()->text(), "100.00 %");
        EXPECT_EQ(window.CurrentNodeText()->text(), "51");
        window.reject();
    }
}

// Only the nodes whose download completed are erased; the question says what the erase does before it begins.
TEST_F(MultiDownloaderEndToEnd, TheEraseLeavesAFailedNodesTriggers)
{
    sim::LoadDatalog(*simNodes[52], sim::Bytes(2000, 0x00), 2, 64);
    MultiDownloader window(group);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.DownloadButton()->isEnabled(); })) << TreeLog::instance().text();
    window.DownloadButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return status(window, 52) == "Failed: No triggers found"; }, std::chrono::seconds(60)));
    ASSERT_TRUE(pumpUntil([&] { return window.EraseButton()->isEnabled(); }));
    prompt.expect("Warning: This will erase ALL triggers from nodes\r\nthat have had their data successfully "
                  "downloaded.\r\nNodes which have not had their data fully\r\ndownloaded, will not be erased.\r\n\r\n"
                  "This operation cannot be undone and cannot be\r\ncanceled once it has begun.\r\n\r\nAre you sure "
                  "you want to erase ALL triggers from the nodes?",
                  PromptAnswer::Yes);
    window.EraseButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return status(window, 51) == "Erasing...Complete"; }, std::chrono::seconds(60)));
    ASSERT_TRUE(pumpUntil([&] { return !window.Run().Busy(); }));
    ASSERT_EQ(prompt.asked().size(), 1u);
    EXPECT_EQ(prompt.asked().front().title, "Warning: Erasing All Triggers");
    EXPECT_EQ(prompt.asked().front().icon, PromptIcon::Warning);
    EXPECT_EQ(prompt.asked().front().buttons, PromptButtons::YesNo);
    EXPECT_EQ(simNodes[51]->erases(), 1);
    EXPECT_EQ(simNodes[52]->erases(), 0);
    EXPECT_EQ(status(window, 52), "Failed: No triggers found");
    EXPECT_EQ(window.RowOf(52)->foreground(3).color(), QColor(255, 69, 0));
    EXPECT_EQ(window.TotalText()->text(), "100.00 %");
    window.reject();
}

// While the base station is slow to confirm it is there, within the time-out the user gave it, a node's row says its
// information is being loaded.
TEST_F(MultiDownloaderEndToEnd, ARowSaysItsInformationIsLoadingWhileTheBaseStationIsAsked)
{
    MultiDownloader window(group);
    // After the opening's beacon off, which asks the base station too, and before the rows are loaded as it shows.
    base->m_readTimeout = 3000;
    sim->faults().delayNextReply(std::chrono::milliseconds(1500), sim::Match::ping(), 1);
    window.show();
    EXPECT_TRUE(pumpUntil([&] { return status(window, 51) == "Loading Information..."; }, std::chrono::seconds(10)))
        << status(window, 51).toStdString();
    ASSERT_TRUE(pumpUntil([&] { return window.DownloadButton()->isEnabled(); }, std::chrono::seconds(60)))
        << TreeLog::instance().text();
    EXPECT_EQ(status(window, 51), "Ready");
    window.reject();
}

// A download whose database cannot be reached, or whose files cannot be written, says which for that node.
TEST_F(MultiDownloaderEndToEnd, ADownloadWithoutItsDatabaseOrItsFolderSaysWhichFailed)
{
    struct Case
    {
        bool noDatabase;
        const char* status;
    } cases[] = {{true, "Failed: Database error"}, {false, "Failed: File write error"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.status);
        const std::string database = prefs.m_datalogDatabase;
        const std::string folder = prefs.m_baseDir;
        // A plain file where the data folder would be made.
        const std::filesystem::path blocked = dirs.data() / "blocked";
        std::ofstream(blocked) << "not a folder";
        if (c.noDatabase)
            prefs.m_datalogDatabase = (dirs.data() / "missing" / "nowhere.db").string();
        else
            prefs.m_baseDir = (blocked / "data").string();
        prompt.answerOthersWith(PromptAnswer::Ok);
        {
            MultiDownloader window(group);
            window.show();
            ASSERT_TRUE(pumpUntil([&] { return window.DownloadButton()->isEnabled(); })) << TreeLog::instance().text();
            window.DownloadButton()->click();
            ASSERT_TRUE(pumpUntil([&] { return window.DownloadButton()->text() == "Cancel Download"; }));
            ASSERT_TRUE(pumpUntil([&] { return window.DownloadButton()->text() == "Start Download"; },
                                  std::chrono::seconds(120)))
                << TreeLog::instance().text();
            for (int address : {51, 52})
            {
                EXPECT_EQ(status(window, address), c.status) << address << "\n" << TreeLog::instance().text();
                EXPECT_EQ(window.RowOf(address)->foreground(3).color(), QColor(255, 69, 0));
            }
            window.reject();
        }
        prefs.m_datalogDatabase = database;
        prefs.m_baseDir = folder;
        std::filesystem::remove(blocked);
    }
}

// A node that never answers after its erase keeps the erase checking (the total bar only shows that it works) until
// the window is closed; the other node is done meanwhile.
TEST_F(MultiDownloaderEndToEnd, ANodeSilentAfterItsEraseKeepsTheEraseCheckingUntilTheWindowCloses)
{
    auto window = std::make_unique<MultiDownloader>(group);
    window->show();
    ASSERT_TRUE(pumpUntil([&] { return window->DownloadButton()->isEnabled(); })) << TreeLog::instance().text();
    window->DownloadButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return window->EraseButton()->isEnabled(); }, std::chrono::seconds(120)))
        << TreeLog::instance().text();
    ASSERT_EQ(status(*window, 51), "Download Complete");
    ASSERT_EQ(status(*window, 52), "Download Complete");

    simNodes[52]->leaveCommandsUnanswered(0x0002, -1); // no ping answered after the erase
    prompt.expect("Warning: This will erase ALL triggers", PromptAnswer::Yes);
    window->EraseButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return status(*window, 52) == "Erasing...Checking Completion"; }))
        << TreeLog::instance().text();
    EXPECT_TRUE(pumpUntil([&] { return status(*window, 51) == "Erasing...Complete"; })) << "the other node is done";
    EXPECT_EQ(window->TotalBar()->minimum(), 0);
    EXPECT_EQ(window->TotalBar()->maximum(), 0) << "the total bar runs without a measure";
    // Still checking a while later.
    pumpUntil([] { return false; }, std::chrono::seconds(3));
    EXPECT_EQ(status(*window, 52), "Erasing...Checking Completion");
    EXPECT_TRUE(window->Run().Busy());
    EXPECT_EQ(simNodes[52]->erases(), 1);

    window->reject();
    EXPECT_TRUE(pumpUntil([&] { return !window->Run().Busy(); }, std::chrono::seconds(30)))
        << "closing ends the erase";
    window.reset();
}

// A cancelled run marks every node it did not finish; closing while a node downloads waits for its thread.
TEST_F(MultiDownloaderEndToEnd, CancellingAndClosingWaitForTheDownloadThread)
{
    {
        MultiDownloader window(group);
        window.show();
        ASSERT_TRUE(pumpUntil([&] { return window.DownloadButton()->isEnabled(); })) << TreeLog::instance().text();
        window.DownloadButton()->click();
        ASSERT_TRUE(pumpUntil([&] { return status(window, 51) == "Downloading Data..."; }));
        EXPECT_EQ(window.DownloadButton()->text(), "Cancel Download");
        window.DownloadButton()->click();
        ASSERT_TRUE(pumpUntil([&] { return !window.Run().Downloading(); }, std::chrono::seconds(60)));
        EXPECT_TRUE(pumpUntil([&] { return status(window, 51) == "Download Canceled"; }))
            << status(window, 51).toStdString();
        EXPECT_TRUE(pumpUntil([&] { return status(window, 52) == "Download Canceled"; }))
            << status(window, 52).toStdString();
        EXPECT_EQ(window.RowOf(52)->foreground(3).color(), QColor(255, 69, 0));
        window.reject();
    }
    MultiDownloader window(group);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.DownloadButton()->isEnabled(); })) << TreeLog::instance().text();
    window.DownloadButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return status(window, 51) == "Downloading Data..."; }));
    auto info = window.Run().CurrentInfo();
    ASSERT_NE(info, nullptr);
    bool closedOverIt = false;
    const auto closed = [&]
    {
        if (!window.isVisible() && info->running)
            closedOverIt = true;
        return !window.isVisible();
    };
    window.reject();
    closed();
    ASSERT_TRUE(pumpUntil(closed, std::chrono::seconds(60)));
    EXPECT_FALSE(closedOverIt) << "the window closed over a running download";
    EXPECT_NE(status(window, 52), "Downloading Data...");
}

// With one node the percentage texts are left out.
TEST_F(MultiDownloaderEndToEnd, OneNodeShowsNoPercentageTexts)
{
    MultiDownloader window(NodeMap{{51, group[51]}});
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.DownloadButton()->isEnabled(); })) << TreeLog::instance().text();
    EXPECT_FALSE(window.NodeText()->isVisible());
    EXPECT_FALSE(window.TotalText()->isVisible());
    window.DownloadButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return status(window, 51) == "Download Complete"; }, std::chrono::seconds(60)));
    EXPECT_EQ(window.NodeBar()->value(), 100);
    EXPECT_EQ(window.TotalBar()->value(), 100);
    window.reject();
}

TEST(MultiDownloadTexts, ANodeWithoutAMemorySizeShowsNoPercentage)
{
    EXPECT_EQ(TriggersText(3, 10, 40), "3 - 25% full");
    EXPECT_EQ(TriggersText(3, 10, 0), "3 - --% full");
    // Erased words are no counts.
    EXPECT_EQ(TriggersText(0xFFFF, 0, 40), "Not Set - 0% full");
    EXPECT_EQ(TriggersText(0xAAAA, 10, 0xFFFF), "Not Set - --% full");
    EXPECT_EQ(DownloadResultText(kDownloadNodeLost), "Failed: Communication timeout");
}

TEST_F(MultiDownloaderEndToEnd, KeepAwakePingsGoThroughTheDownloadsOwnThread)
{
    // A download that is running hands the pings of the waiting nodes to its own thread, which sends them between
    // its pages; nothing else writes to the port meanwhile.
    MultiDownloader window(group);
    window.show();
    ASSERT_TRUE(pumpUntil([&] { return window.DownloadButton()->isEnabled(); }));
    window.DownloadButton()->click();
    auto info = window.Run().CurrentInfo();
    ASSERT_NE(info, nullptr);
    const auto before = simNodes[52]->counters().frames;
    info->RequestKeepAwake({group[52]});
    ASSERT_TRUE(pumpUntil([&] { return info->KeepAwakePending() == 0; }, std::chrono::seconds(30)));
    EXPECT_TRUE(pumpUntil([&] { return simNodes[52]->counters().frames > before; }));
    ASSERT_TRUE(pumpUntil([&] { return status(window, 52) == "Download Complete"; }, std::chrono::seconds(60)));
    EXPECT_EQ(status(window, 51), "Download Complete");
    window.reject();
}
} // namespace

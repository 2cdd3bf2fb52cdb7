// A termination signal ends the program from inside a long operation behind a modal window as it does from the main
// loop (node discovery, a trigger download): the operation reads Cancel, the loops end, and the program reaches its
// saves. Each case runs in a process of
// its own: the signal's handler stays installed and its request is never taken back.
#include "TreeFixture.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidgetItem>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <unistd.h>

#include "SimAnnouncements.h"
#include "SimDatalog.h"
#include "SqliteTool.h"
#include "util/AtomicFile.h"
#include "app/TerminationSignals.h"
#include "db/ShippedDatabases.h"
#include "download/MultiDownloader.h"

using namespace std::chrono_literals;
using namespace halvane;
using namespace halvane::test;

namespace
{
class Termination : public NodeTreeEndToEnd
{
  protected:
    // Runs in the child: node discovery from the main loop, the signal once the progress window shows `signalAt`.
    // Ends the process: 0 when the main loop ended soon after the signal and the profile was saved.
    [[noreturn]] void discoverAndSignal(const std::string& signalAt, bool stopListening)
    {
        auto& sim = startSim(usbBasestation());
        CBasestation* base = addBasestation(sim);
        if (!base || !base->m_verified)
            std::_Exit(3);
        sim::AnnouncingNodeIdentity id;
        id.address = 0x0101;
        id.channel = 17;
        id.legacyModel = 2417;
        auto announcer = std::make_shared<sim::AnnouncingNode>(id);
        sim.addNode(announcer);
        RealProgressWindows real;
        CatchTerminationSignals();
        QuitOnTerminationSignals();

        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> signalled, returned;
        bool announced = false, stopped = false;
        QTimer watcher;
        watcher.setInterval(10);
        QObject::connect(&watcher, &QTimer::timeout,
                         [&]
                         {
                             QWidget* window = shownProgressWindow();
                             if (!window)
                                 return;
                             const auto* label = window->findChild<QLabel*>("progressText");
                             const std::string text = label ? label->text().toStdString() : "";
                             if (!announced && text.find("Please cycle the power") != std::string::npos)
                             {
                                 announced = true;
                                 announcer->announce();
                             }
                             // The node came; its information then takes long: the announcing node answers nothing.
                             if (stopListening && !stopped && base->FindNode(0x0101))
                             {
                                 stopped = true;
                                 window->findChild<QPushButton*>("progressCancel")->click();
                             }
                             if (!signalled && text.find(signalAt) != std::string::npos)
                             {
                                 signalled = Clock::now();
                                 ::kill(::getpid(), SIGTERM);
                             }
                         });
        watcher.start();
        QTimer::singleShot(0,
                           [&]
                           {
                               base->RunCommand(ID_BASE_NODE_DISCOVERY, 0, 0, 0, nullptr);
                               returned = Clock::now();
                           });
        // Without the signal reaching it, the operation would run on: the test ends it here.
        QTimer::singleShot(30s, [] { std::_Exit(4); });
        QApplication::exec();
        if (!signalled)
            std::_Exit(5);
        if (!returned || *returned - *signalled > 5s)
            std::_Exit(6);
        page.reset(); // what the program's exit does next
        if (profileText().find("<Port>" + std::to_string(sim.comNumber()) + "</Port>") == std::string::npos)
            std::_Exit(7);
        std::_Exit(0);
    }

    // Runs in the child: the download window opened from the main loop as the node menu opens it, the signal once
    // the first trigger's pages are coming. 0 when the window and the main loop ended soon after, the cut trigger was
    // recorded with its file saying it is cut short, the log does not call it complete, and the profile was saved.
    [[noreturn]] void downloadAndSignal()
    {
        InstallShippedDatabases(std::getenv("HALVANE_BIN_DIR"), dirs.data());
        const std::filesystem::path database = dirs.data() / kDatalogDatabaseFile;
        prefs.m_datalogDatabase = database.string();
        auto description = usbBasestation();
        description.comNumber = std::nullopt;
        auto& sim = startSim(description);
        auto simNode = addSimNode(sim, 51, description.channel);
        sim::SimTrigger trigger;
        trigger.idOrType = 5;
        trigger.sweepsField = 20000; // some hundred pages: the signal comes well inside it
        trigger.index = 1;
        trigger.mask = 0b011;
        trigger.rateCode = 4;
        for (int r = 0; r < trigger.sweepsField; ++r)
            trigger.words.push_back({static_cast<std::uint16_t>(r), static_cast<std::uint16_t>(1000 + r)});
        sim::LoadDatalog(*simNode, sim::EncodeTrigger(trigger), 1, 1024);
        CBasestation* base = addBasestation(sim);
        if (!base || !base->m_verified)
            std::_Exit(3);
        const NodeMap group = addAndIdentify(base, {51});
        if (group.size() != 1)
            std::_Exit(3);
        CatchTerminationSignals();
        QuitOnTerminationSignals();

        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> signalled, returned;
        MultiDownloader* shown = nullptr;
        std::string lastState;
        QTimer watcher;
        watcher.setInterval(10);
        QObject::connect(&watcher, &QTimer::timeout,
                         [&]
                         {
                             if (!shown || signalled)
                                 return;
                             if (!shown->Run().Downloading())
                             {
                                 if (shown->DownloadButton()->isEnabled())
                                     shown->DownloadButton()->click();
                                 return;
                             }
                             const auto info = shown->Run().CurrentInfo();
                             if (info && info->pagesDownloaded.load() > 3)
                             {
                                 signalled = Clock::now();
                                 ::kill(::getpid(), SIGTERM);
                             }
                         });
        watcher.start();
        QTimer::singleShot(0,
                           [&]
                           {
                               MultiDownloader window(group, nullptr);
                               shown = &window;
                               window.exec();
                               lastState = window.RowOf(51)->text(3).toStdString();
                               shown = nullptr;
                               returned = Clock::now();
                           });
        QTimer::singleShot(60s, [] { std::_Exit(4); });
        QApplication::exec();
        if (!signalled)
            std::_Exit(5);
        if (!returned || *returned - *signalled > 5s)
            std::_Exit(6);
        if (lastState == "Download Complete" || TreeLog::instance().contains("Download Complete"))
            std::_Exit(8);
        // The cut trigger is kept as any cut one is: recorded, its file saying how much of it came.
        std::string cut = SqliteQuery(database, "SELECT file_path || file_name FROM \"trigger\"");
        if (cut.empty() || std::count(cut.begin(), cut.end(), '\n') != 1)
            std::_Exit(9);
        cut.pop_back();
        std::string text;
        if (!halvane::readWholeFile(cut, text) || text.find("\r\nDownload cut short: ") == std::string::npos ||
            !text.ends_with(" of 20000 sweeps\r\n"))
            std::_Exit(10);
        page.reset();
        if (profileText().find("<Port>" + std::to_string(sim.comNumber()) + "</Port>") == std::string::npos)
            std::_Exit(7);
        std::_Exit(0);
    }
};
} // namespace

TEST_F(Termination, ASignalEndsNodeDiscoveryWhileItListensAndWhileItLoadsTheNodes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(discoverAndSignal("Please cycle the power", false), ::testing::ExitedWithCode(0), "")
        << "while it listens";
    EXPECT_EXIT(discoverAndSignal("Loading node information from Node", true), ::testing::ExitedWithCode(0), "")
        << "while it loads the node's information";
}

TEST_F(Termination, ASignalEndsADownloadAndKeepsItsTriggerAsCutShort)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(downloadAndSignal(), ::testing::ExitedWithCode(0), "");
}

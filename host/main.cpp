// Halvane. --quit-after-start (or HALVANE_QUIT_AFTER_START=1) ends the
// program as soon as its main window has been painted once, for scripted runs
// and the start-up benchmark; --quit-after-profile once the device profile's
// whole tree is in and shown and the start's checks of its base stations and
// ports are over, saying how many nodes, the longest the window thread was
// held meanwhile and the peak memory.
#include "app/Ccorvex2App.h"
#include "app/TerminationSignals.h"
#include "frame/CMainFrame.h"
#include "tree/CServerPage.h"
#include "tree/CServerPageView.h"
#include "util/CommandLine.h"
#include "version/VersionResource.h"

#include "ProductVersion.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>
#include <QTreeWidgetItem>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

HALVANE_EMBED_VERSION_RESOURCE();

namespace
{
// Ends the event loop after the window's first paint: a start is not over until the user could see it.
class QuitAfterFirstPaint : public QObject
{
  public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_seen)
        {
            m_seen = true;
            // exit, not quit: a progress window that is up (a base station being verified) would refuse quit.
            QTimer::singleShot(0, qApp,
                               []
                               {
                                   // For whoever times the start: the window has been painted.
                                   std::fputs("Halvane: painted\n", stdout);
                                   std::fflush(stdout);
                                   QCoreApplication::exit(0);
                               });
        }
        return false;
    }

  private:
    bool m_seen = false;
};

int runUntilPainted(QMainWindow* window)
{
    if (!window || !window->isVisible())
        return 0;
    QuitAfterFirstPaint filter;
    window->installEventFilter(&filter);
    window->update();
    // A platform that never paints a hidden or minimised window must not keep the program running.
    QTimer::singleShot(30000, qApp, [] { QCoreApplication::exit(0); });
    QApplication::exec();
    window->removeEventFilter(&filter);
    return 0;
}

// The most memory the process has held (VmHWM); -1 where the system does not say.
long peakKilobytes()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            break;
    std::fclose(status);
    return kb;
}

// Sees the main window's first paint, wherever it comes (in the start's own pumping or in the event loop): what the
// user meets from then on is what a start's watch counts.
class FirstPaintSeen : public QObject
{
  public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_began && event->type() == QEvent::Paint && qobject_cast<QMainWindow*>(watched))
        {
            m_began = true;
            m_since.start();
        }
        return false;
    }
    bool began() const { return m_began; }
    qint64 nsecsSince() const { return m_since.nsecsElapsed(); }

  private:
    bool m_began = false;
    QElapsedTimer m_since;
};

// The rows the tree window shows under the base stations.
std::size_t rowsIn(const CServerPage& page, const CServerPageView& view)
{
    std::size_t rows = 0;
    for (TreeItemId root : page.RootItems())
        if (const QTreeWidgetItem* row = view.ItemOf(root))
            rows += static_cast<std::size_t>(row->childCount());
    return rows;
}

// Runs until the page has placed the whole profile, the tree window shows a row for each node and the start's checks
// are over, then says so with the longest gap between two turns of a 2 ms timer from the end of the window's first
// paint began: the longest the window thread was held by one step once the user could see it, the first paint's
// own turn (from the main window's paint event to the timer's next turn) among them, and also said apart. The
// checks pump events behind their progress windows, so the timer turns in them too.
int runUntilProfilePlaced(CServerPage* page, QMainWindow* window, const FirstPaintSeen& firstPaint)
{
    if (!page)
        return 1;
    const auto* view = window ? window->findChild<CServerPageView*>() : nullptr;
    QElapsedTimer gap;
    gap.start();
    qint64 longest = 0;
    std::optional<qint64> paintTook;
    std::optional<std::size_t> nodes;
    QTimer watch;
    watch.setInterval(2);
    QObject::connect(&watch, &QTimer::timeout,
                     [&]
                     {
                         if (paintTook)
                             longest = std::max(longest, gap.nsecsElapsed());
                         else if (firstPaint.began())
                         {
                             paintTook = firstPaint.nsecsSince();
                             longest = std::max(longest, *paintTook);
                         }
                         gap.restart();
                         if (page->LoadPending())
                             return;
                         // Nothing adds nodes once the profile's are placed: counted once, not at every turn.
                         if (!nodes)
                             nodes = page->NodeItemCount();
                         const std::size_t rows = view ? rowsIn(*page, *view) : 0;
                         if (view && rows < *nodes)
                             return;
                         if (page->StartupChecksPending())
                             return;
                         watch.stop();
                         std::printf("Halvane: profile placed, %zu nodes in %zu rows, longest step %.1f ms, "
                                     "peak %ld kB, first paint %.1f ms\n",
                                     *nodes, rows, static_cast<double>(longest) / 1e6, peakKilobytes(),
                                     paintTook ? static_cast<double>(*paintTook) / 1e6 : -1.0);
                         std::fflush(stdout);
                         QCoreApplication::exit(0);
                     });
    watch.start();
    QTimer::singleShot(300000, qApp, [] { QCoreApplication::exit(1); });
    return QApplication::exec();
}
constexpr char kUsage[] =
    "Usage: Halvane [OPTION]... [FILE]\n"
    "Discovers, configures, samples and downloads wireless sensor nodes through a base station.\n"
    "\n"
    "  FILE                  a streaming data file to open in a graph window\n"
    "  --quit-after-start    end once the main window has been painted\n"
    "  --quit-after-profile  end once the device profile's tree is shown, with its figures\n"
    "  -h, --help            print this help and exit\n"
    "  -v, --version         print the version and exit\n"
    "\n"
    "Qt's options (-platform, -style, ...) are taken too. HALVANE_CONFIG_DIR, HALVANE_DATA_DIR and\n"
    "HALVANE_PORT_DIR move the settings, data and port folders.\n";
} // namespace

int main(int argc, char** argv)
{
    const halvane::CommandLine line =
        halvane::ReadCommandLine(argc, argv, {"--quit-after-start", "--quit-after-profile"}, 1);
    switch (line.action)
    {
    case halvane::CommandLine::Action::Help:
        std::cout << kUsage;
        return 0;
    case halvane::CommandLine::Action::Version:
        std::cout << "Halvane " HALVANE_PRODUCT_VERSION "\n";
        return 0;
    case halvane::CommandLine::Action::Refused:
        std::cerr << halvane::RefusalText("Halvane", line);
        return 2;
    case halvane::CommandLine::Action::Run:
        break;
    }
    halvane::CatchTerminationSignals();
    bool quitAfterStart =
        qEnvironmentVariable("HALVANE_QUIT_AFTER_START") == "1" || line.switches.count("--quit-after-start");
    const bool quitAfterProfile = line.switches.count("--quit-after-profile") > 0;

    QApplication qt(argc, argv);
    QApplication::setApplicationName("Halvane");
    QApplication::setOrganizationName("Tessivo");
    halvane::QuitOnTerminationSignals();
    FirstPaintSeen firstPaint;
    if (quitAfterProfile)
        qt.installEventFilter(&firstPaint);
    Ccorvex2App app;
    if (!app.InitInstance())
        return 1;
    int code = 0;
    if (halvane::TerminationRequested())
        code = 0;
    else if (quitAfterProfile)
        code = runUntilProfilePlaced(app.Page(), app.MainFrame(), firstPaint);
    else if (quitAfterStart)
        code = runUntilPainted(app.MainFrame());
    else
        code = QApplication::exec();
    return app.ExitInstance(code);
}

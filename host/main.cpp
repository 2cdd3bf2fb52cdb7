// Halvane. --quit-after-start (or HALVANE_QUIT_AFTER_START=1) ends the
// program as soon as its main window has been painted once, for scripted runs
// and the start-up benchmark.
#include "app/Ccorvex2App.h"
#include "app/TerminationSignals.h"
#include "frame/CMainFrame.h"
#include "version/VersionResource.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>
#include <cstring>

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
} // namespace

int main(int argc, char** argv)
{
    halvane::CatchTerminationSignals();
    bool quitAfterStart = qEnvironmentVariable("HALVANE_QUIT_AFTER_START") == "1";
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--quit-after-start") == 0)
            quitAfterStart = true;

    QApplication qt(argc, argv);
    QApplication::setApplicationName("Halvane");
    QApplication::setOrganizationName("Tessivo");
    halvane::QuitOnTerminationSignals();
    Ccorvex2App app;
    if (!app.InitInstance())
        return 1;
    int code = 0;
    if (halvane::TerminationRequested())
        code = 0;
    else if (quitAfterStart)
        code = runUntilPainted(app.MainFrame());
    else
        code = QApplication::exec();
    return app.ExitInstance(code);
}

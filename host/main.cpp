// Halvane. --quit-after-start (or HALVANE_QUIT_AFTER_START=1) ends the
// program as soon as its main window is shown, for scripted runs.
#include "app/Ccorvex2App.h"
#include "app/TerminationSignals.h"
#include "version/VersionResource.h"

#include <QApplication>

#include <cstring>

HALVANE_EMBED_VERSION_RESOURCE();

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
    const int code = quitAfterStart || halvane::TerminationRequested() ? 0 : QApplication::exec();
    return app.ExitInstance(code);
}

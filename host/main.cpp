// Halvane: starts, records where it is, reads its preferences and loads its
// plug-ins. --quit-after-start (or HALVANE_QUIT_AFTER_START=1) ends the
// program right after start-up, for scripted runs.
#include "app/AppStartup.h"
#include "plugin/PluginHost.h"
#include "version/VersionResource.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

HALVANE_EMBED_VERSION_RESOURCE();

int main(int argc, char** argv)
{
    bool quitAfterStart = qEnvironmentVariable("HALVANE_QUIT_AFTER_START") == "1";
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--quit-after-start") == 0)
            quitAfterStart = true;

    QApplication app(argc, argv);
    halvane::AppStartup startup(*ThePluginHost(), halvane::ThePreferences(), {});
    startup.Run(nullptr);
    // No window exists yet, so start-up is all there is to run either way.
    (void)quitAfterStart;
    if (!startup.Shutdown())
        std::fprintf(stderr, "Halvane: could not write the preferences file\n");
    return 0;
}

/*
 * Prepares the options the device-tree page is constructed with, and fills the page once it
 * exists. The port callbacks read from a new enumerator or from the process-wide port table each
 * time they are called. The start-up steps sit in one continuation, which adds the base stations
 * of the serial-device map and then starts the port watcher. It is handed to the profile load when
 * there is one and is run directly otherwise.
 */
#include "devices/PageStartup.h"

#include "serial/ComPortEnumerator.h"
#include "model/CBasestation.h"
#include "serial/PortTable.h"

CServerPage::Options ProgramPageOptions()
{
    CServerPage::Options options;
    options.listPorts = []
    {
        std::vector<int> ports;
        halvane::serial::ComPortEnumerator enumerator;
        if (!enumerator.Open())
            return ports;
        std::string name;
        int number = 0;
        while (enumerator.Next(name, number))
            ports.push_back(number);
        return ports;
    };
    options.portDevice = [](int comPort) { return halvane::serial::PortTable::instance().devicePath(comPort); };
    options.portIdentity = [](int comPort) -> std::string
    {
        auto info = halvane::serial::PortTable::instance().find(comPort);
        if (!info)
            return {};
        // A port-folder link answers with the common kPortFolderDevice, not with an identity of
        // its own.
        return info->portFolderLink ? kPortFolderDevice : info->identity;
    };
    options.loadProfile = false;
    return options;
}

void StartPage(CServerPage& page)
{
    halvane::PageStartupOptions options;
    options.loadMode = CServerPage::LoadMode::InBackground;
    StartPage(page, std::move(options));
}

void StartPage(CServerPage& page, halvane::PageStartupOptions options)
{
    // Read before the options move into the lambda, so that nothing below depends on a moved-from
    // object.
    const bool load = options.loadProfile;
    const CServerPage::LoadMode mode = options.loadMode;
    // After the profile's base stations: a port found first would take the place of the one the profile keeps.
    auto rest = [&page, options = std::move(options)]() mutable
    {
        page.SetSerialDeviceMap(options.serialComm);
        page.AddSerialCommBasestations(page.SerialDeviceMap());
        if (!options.startWatcher)
            return;
        // The lister and the identity are moved out, so the continuation can run only once. The
        // sink keeps a reference to the page and calls it on the watcher's thread: the page must
        // outlive the watcher.
        auto watcher = std::make_unique<halvane::PortWatcher>(
            std::move(options.lister), [&page](const halvane::PortLook& look) { page.OnPortsLooked(look); },
            std::move(options.identity), options.watch);
        watcher->Start();
        page.SetPortWatcher(std::move(watcher));
    };
    if (load)
        page.LoadProfile(mode, std::move(rest));
    else
        rest();
}

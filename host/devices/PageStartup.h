#pragma once
// What the program hands the device-tree page and what runs once the page exists: the profile read back (each
// base station verified again), the base stations on the known drivers added, and the port watcher started.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tree/CServerPage.h"
#include "devices/PortDiscovery.h"

namespace halvane
{
struct PageStartupOptions
{
    bool loadProfile = true;
    // The program shows its window before the profile has been read and its nodes are all in.
    CServerPage::LoadMode loadMode = CServerPage::LoadMode::AtOnce;
    // The serial-device map: (value name, port name) for every port; null: the port table's.
    std::function<std::vector<std::pair<std::string, std::string>>()> serialComm;
    PortWatcher::Lister lister; // null: the port table, rescanned
    UsbIdentity identity = LoadUsbIdentity();
    PortWatchOptions watch;
    bool startWatcher = true;
};
} // namespace halvane

// The page's options in the program: the port table lists the ports and says where each one's device lives.
CServerPage::Options ProgramPageOptions();

// The creation steps after the constructor (the page made with ProgramPageOptions, which leaves the profile to
// these steps).
void StartPage(CServerPage& page);
void StartPage(CServerPage& page, halvane::PageStartupOptions options);


// The page's side of port discovery: the base stations on known drivers added at start, and the scan thread's
// findings turned into automatic additions and removals on the user-interface thread.
#include <algorithm>
#include <string>

#include "model/CBasestation.h"
#include "serial/ComPortEnumerator.h"
#include "tree/CServerPage.h"
#include "devices/PortDiscovery.h"

void CServerPage::AddSerialCommBasestations(const std::vector<std::pair<std::string, std::string>>& serialComm)
{
    for (const auto& [valueName, portName] : serialComm)
    {
        if (!halvane::OnBasestationDriver(valueName))
            continue;
        const int comPort = halvane::ComNumberOf(portName);
        if (comPort == 0)
            continue;
        TreeItemId item = InsertBasestationItem(comPort);
        if (item == kNoTreeItem)
            continue; // already in the tree, from the profile
        CBasestation* base = createBasestation(comPort);
        bindDefaults(base);
        attachBasestation(item, base);
        verifyAtStart(base, item, 3);
    }
    Log(0, 0, "Basestation addition complete");
}

void CServerPage::ScanUsbPorts(const std::vector<int>& found)
{
    std::lock_guard scan(m_scanMutex);
    PostPortChanges(found);
    m_portsLookedAt = true;
}

void CServerPage::OnPortsLooked(const halvane::PortLook& look)
{
    std::lock_guard scan(m_scanMutex);
    // The ports there at the first look are the start's: what arrives or goes comes after it.
    if (m_portsLookedAt)
    {
        const auto had = [](const std::vector<int>& ports, int port)
        { return std::find(ports.begin(), ports.end(), port) != ports.end(); };
        for (int port : look.present)
            if (!had(m_presentPorts, port))
                queuePortChange([this, port] { AutoAddPort("COM" + std::to_string(port)); });
        for (int port : m_presentPorts)
            if (!had(look.present, port))
                queuePortChange([this, port] { AutoRemovePort("COM" + std::to_string(port)); });
    }
    m_presentPorts = look.present;
    PostPortChanges(look.basestations);
    m_portsLookedAt = true;
}

void CServerPage::StartPortScanThread()
{
    if (m_portWatcher)
        m_portWatcher->Wake();
}

void CServerPage::SetPortWatcher(std::unique_ptr<halvane::PortWatcher> watcher)
{
    m_portWatcher.reset();
    m_portWatcher = std::move(watcher);
}

// The page's side of port discovery: the base stations on known drivers added at start, and the scan thread's
// findings turned into automatic additions and removals on the user-interface thread.
#include <algorithm>
#include <cctype>

#include "model/CBasestation.h"
#include "serial/ComPortEnumerator.h"
#include "tree/CServerPage.h"
#include "devices/PortDiscovery.h"

namespace
{
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool onBasestationDriver(const std::string& valueName)
{
    const std::string name = lower(valueName);
    for (const auto& mapping : halvane::serial::kDriverNameMappings)
        if (name.find(mapping.windowsName) != std::string::npos)
            return true;
    return false;
}
} // namespace

void CServerPage::AddSerialCommBasestations(const std::vector<std::pair<std::string, std::string>>& serialComm)
{
    for (const auto& [valueName, portName] : serialComm)
    {
        if (!onBasestationDriver(valueName))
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

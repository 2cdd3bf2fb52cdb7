/*
 * Gives tty devices lasting COM numbers and merges them with the links of the port folder. A
 * rescan replaces the numbered device list, while lookups combine that list with the links present
 * at that moment. The mutex guards the list and the numbers; the device walk runs outside it, so
 * other callers aren't held up meanwhile. The methods ending in Locked expect the caller to hold
 * the mutex already.
 */
#include "serial/PortTable.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "portfolder/PortFolder.h"
#include "serial/UdevTtyScanner.h"

namespace fs = std::filesystem;

namespace halvane::serial
{
namespace
{

// Devices without USB ids have vendor -1 and don't match each other here. Two of one model that
// both lack a serial number do match.
bool sameUsbIdentity(const TtyDevice& a, const TtyDevice& b)
{
    return a.vendorId >= 0 && a.vendorId == b.vendorId && a.productId == b.productId &&
           a.serialNumber == b.serialNumber;
}

SerialPortInfo infoForLink(const portfolder::PortLink& link)
{
    SerialPortInfo info;
    info.number = link.number;
    info.device = link.target;
    info.identity = link.link.string();
    info.description = "Virtual Serial Port";
    info.portFolderLink = true;
    return info;
}

} // namespace

// Picks the most stable name that still tells this device from the others present. Two adapters of
// one model without serial numbers count as shared, so each is kept under its by-path name, and
// its number then belongs to the USB socket rather than the adapter.
std::string deviceIdentity(const TtyDevice& device, const std::vector<TtyDevice>& present)
{
    bool shared = false;
    for (const TtyDevice& other : present)
        if (&other != &device && other.kernelName != device.kernelName &&
            ((!device.byId.empty() && other.byId == device.byId) || sameUsbIdentity(device, other)))
            shared = true;
    // Without a serial number the by-id name is the same for every device of
    // that model, so it only tells one apart while it is alone.
    bool idIsUnique = !device.byId.empty() && !shared && (device.vendorId < 0 || !device.serialNumber.empty());
    if (idIsUnique)
        return device.byId.string();
    if (!device.byPath.empty())
        return device.byPath.string();
    if (!device.byId.empty() && !shared)
        return device.byId.string();
    return device.devNode.string();
}

PortTable::PortTable(PortTableOptions options) : m_options(std::move(options))
{
    if (!m_options.store)
        m_options.store = settingsPortNumberStore();
}

PortTable& PortTable::instance()
{
    static PortTable table(PortTableOptions{{}, nullptr, &scanSystemTtyDevices});
    return table;
}

// Answers true in doubt: when no time was recorded, when the folder can't be read, or when its
// last change is under two seconds old. An unchanged folder last touched ten seconds ago gives
// false.
bool PortTable::devicesMayHaveComeLocked() const
{
    if (!m_devicesChanged)
        return true;
    std::error_code error;
    const auto changed = fs::last_write_time(m_options.scan.devRoot, error);
    return error || changed != *m_devicesChanged ||
           fs::file_time_type::clock::now() - changed < std::chrono::seconds(2);
}

void PortTable::rescan()
{
    {
        // The time is taken before the walk. A device arriving during the walk then leaves the
        // folder newer than the recorded time, and a later find scans again; a time taken
        // afterwards would hide it.
        std::error_code error;
        const auto changed = fs::last_write_time(m_options.scan.devRoot, error);
        std::lock_guard lock(m_mutex);
        m_devicesChanged = error ? std::nullopt : std::optional(changed);
    }
    std::vector<TtyDevice> devices = m_options.source ? m_options.source() : scanTtyDevices(m_options.scan);
    std::set<int> links;
    for (const auto& link : portfolder::list())
        links.insert(link.number);

    std::lock_guard lock(m_mutex);
    m_numbers = m_options.store->load();
    std::set<int> used(links);
    // Stored numbers stay reserved even while their devices are unplugged. With 1 and 3 stored and
    // a link at 2, a new device gets 4.
    for (const auto& [identity, number] : m_numbers)
        used.insert(number);

    std::vector<SerialPortInfo> numbered;
    for (const TtyDevice& device : devices)
    {
        SerialPortInfo info;
        info.device = device.devNode;
        info.kernelName = device.kernelName;
        info.identity = deviceIdentity(device, devices);
        info.driver = device.driver;
        info.vendorId = device.vendorId;
        info.productId = device.productId;
        info.serialNumber = device.serialNumber;
        info.description = !device.product.empty() ? device.product : "Communications Port";
        auto known = m_numbers.find(info.identity);
        if (known != m_numbers.end())
        {
            info.number = known->second;
        }
        else
        {
            int number = 1;
            while (used.count(number))
                ++number;
            info.number = number;
            used.insert(number);
            // Recorded at once, so a later device in this scan with the same identity finds this
            // number instead of taking another.
            m_numbers[info.identity] = number;
            m_options.store->store(info.identity, number);
        }
        numbered.push_back(std::move(info));
    }
    m_devices = std::move(numbered);
    m_scanned = true;
}

// Lists the folder anew on each call, so links show up and vanish without a rescan. A device
// hidden by a link of the same number returns once the link has gone.
std::vector<SerialPortInfo> PortTable::portsLocked()
{
    std::vector<SerialPortInfo> result;
    std::set<int> links;
    for (const auto& link : portfolder::list())
    {
        links.insert(link.number);
        result.push_back(infoForLink(link));
    }
    for (const SerialPortInfo& device : m_devices)
        if (!links.count(device.number))
            result.push_back(device);
    // The sort brings equal numbers together, as std::unique needs, and being stable it keeps scan
    // order among them, which decides who is first.
    std::stable_sort(result.begin(), result.end(),
                     [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.number < b.number; });
    // Two devices stored under one number (a settings file edited by hand):
    // the first one keeps it.
    result.erase(std::unique(result.begin(), result.end(),
                             [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.number == b.number; }),
                 result.end());
    return result;
}

std::vector<SerialPortInfo> PortTable::ports()
{
    bool scanned;
    {
        std::lock_guard lock(m_mutex);
        scanned = m_scanned;
    }
    // Called with the mutex released, because rescan locks it itself and std::mutex can't be
    // locked twice by one thread.
    if (!scanned)
        rescan();
    std::lock_guard lock(m_mutex);
    return portsLocked();
}

// Tries the last scan first, then rescans and tries once more. The early return skips that rescan
// when the device folder shows no sign of change. Before the first scan, the first pass goes
// straight to the rescan.
std::optional<SerialPortInfo> PortTable::find(int number)
{
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_scanned || attempt > 0)
                for (const SerialPortInfo& info : portsLocked())
                    if (info.number == number)
                        return info;
            // A number that is not there is asked for again and again (a start tries each absent port of its
            // profile at two rates): the walk of every tty device took the window thread 5 to 10 ms each time.
            if (attempt == 0 && m_scanned && !devicesMayHaveComeLocked())
                return std::nullopt;
        }
        if (attempt == 0)
            rescan();
    }
    return std::nullopt;
}

std::optional<fs::path> PortTable::devicePath(int number)
{
    // Asking the folder first lets a linked port resolve without touching the device list.
    if (auto link = portfolder::resolve(number))
        return link;
    if (auto info = find(number))
        return info->device;
    return std::nullopt;
}

} // namespace halvane::serial

/*
 * Reads the USB identity from the registry, sorts the port list into base stations and others, and
 * runs a look-compare-wait loop on a thread that reports changes through the sink. A second thread
 * does no looking itself: it turns events in the port folder into calls of Wake, which cuts the
 * loop's wait short. The two threads meet only in m_woken, guarded by m_mutex. Start may be called
 * again after Stop, and the sink must not call Stop, which joins the thread the sink runs on.
 */
#include "tree/PortDiscovery.h"

#include <algorithm>
#include <cctype>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "locale/NumberText.h"
#include "portfolder/PortFolder.h"
#include "settings/CRegistryKey.h"
#include "settings/RegistryKeyHandle.h"

namespace halvane
{
namespace
{
constexpr char kIdentityKey[] = "Software\\Tessivo\\Halvane\\Basestations";

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

bool parseTagged(const std::string& text, const char* tag, int* value)
{
    std::string t = upper(text);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front())))
        t.erase(t.begin());
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back())))
        t.pop_back();
    // Four characters of tag and four hex digits: "vid_10c4 " is raised and trimmed to "VID_10C4",
    // and "10C4" gives 4292. A shorter number such as "VID_10C" is refused.
    if (t.size() != 8 || t.rfind(tag, 0) != 0)
        return false;
    auto parsed = parseUnsigned(t.substr(4), 16);
    if (!parsed)
        return false;
    *value = static_cast<int>(*parsed);
    return true;
}
} // namespace

bool ParseVendorText(const std::string& text, int* vendor)
{
    return parseTagged(text, "VID_", vendor);
}

bool ParseProductList(const std::string& text, std::vector<int>* products)
{
    std::vector<int> out;
    std::size_t start = 0;
    // With <=, a trailing separator still yields an empty last part: "PID_EA60;" has size 9 and
    // start becomes 9, so the whole list is refused. Empty text fails the same way, and *products
    // is written only when every part parsed.
    while (start <= text.size())
    {
        std::size_t end = text.find_first_of(";,", start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        int product = 0;
        if (!parseTagged(part, "PID_", &product))
            return false;
        out.push_back(product);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (out.empty())
        return false;
    *products = out;
    return true;
}

UsbIdentity LoadUsbIdentity()
{
    // Starts with the defaults, and each value replaces its own only if it parses, so a bad
    // product list does not discard a good vendor.
    UsbIdentity identity;
    CRegistryKey key;
    if (!key.Open(HKEY_CURRENT_USER, kIdentityKey))
        return identity;
    std::string text;
    int vendor = 0;
    if (key.ReadString("UsbVendor", text) && ParseVendorText(text, &vendor))
        identity.vendorId = vendor;
    std::vector<int> products;
    if (key.ReadString("UsbProducts", text) && ParseProductList(text, &products))
        identity.productIds = products;
    key.Close();
    return identity;
}

bool IsBasestationDriver(const std::string& driver)
{
    return driver == "cp210x";
}

std::vector<int> FindBasestationPorts(const std::vector<serial::SerialPortInfo>& ports, const UsbIdentity& identity)
{
    std::vector<int> found;
    for (const auto& port : ports)
    {
        bool usb = port.vendorId == identity.vendorId &&
                   std::find(identity.productIds.begin(), identity.productIds.end(), port.productId) !=
                       identity.productIds.end();
        // One sign is enough: a product id outside the list still counts when the driver matches.
        if (port.portFolderLink || usb || IsBasestationDriver(port.driver))
            found.push_back(port.number);
    }
    return found;
}

PortWatcher::PortWatcher(Lister lister, Sink sink, UsbIdentity identity, std::chrono::milliseconds interval)
    : m_lister(std::move(lister)), m_sink(std::move(sink)), m_identity(std::move(identity)), m_interval(interval)
{
    if (!m_lister)
        m_lister = []
        {
            auto& table = serial::PortTable::instance();
            table.rescan();
            return table.ports();
        };
}

PortWatcher::~PortWatcher()
{
    Stop();
}

void PortWatcher::Start()
{
    if (m_thread.joinable())
        return;
    m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
    // Without a folder watch the loop still runs, and folder changes are then seen at the next
    // interval.
    int fd = openFolderWatch();
    if (fd >= 0)
        m_folderThread = std::jthread(
            [this, fd](std::stop_token stop)
            {
                // Links in the port folder raise no udev event: watch the folder itself.
                char buffer[4096];
                while (!stop.stop_requested())
                {
                    pollfd p{fd, POLLIN, 0};
                    // The read empties the queue so that poll does not fire again for the same
                    // events; the 100 ms limit lets the thread notice a stop request.
                    if (::poll(&p, 1, 100) > 0 && ::read(fd, buffer, sizeof buffer) > 0)
                        Wake();
                }
                ::close(fd);
            });
}

void PortWatcher::Stop()
{
    // The folder thread ends first, so it makes no more Wake calls while the loop is being joined.
    if (m_folderThread.joinable())
    {
        m_folderThread.request_stop();
        m_folderThread.join();
    }
    if (m_thread.joinable())
    {
        m_thread.request_stop();
        Wake();
        m_thread.join();
    }
}

void PortWatcher::Wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_wake.notify_all();
}

int PortWatcher::openFolderWatch()
{
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return -1;
    auto folder = portfolder::folder();
    if (::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

void PortWatcher::run(std::stop_token stop)
{
    std::vector<int> last;
    bool first = true;
    while (!stop.stop_requested())
    {
        std::vector<int> found;
        try
        {
            found = FindBasestationPorts(m_lister(), m_identity);
        }
        catch (const std::exception&)
        {
            // If the first look fails, last is still empty and the sink gets an empty list.
            found = last; // a failed look changes nothing
        }
        // The first result is handed over even when empty. Order counts: {3, 4} after {4, 3} is a
        // change.
        if (first || found != last)
            m_sink(found);
        first = false;
        last = found;
        std::unique_lock lock(m_mutex);
        // A Wake during the look leaves m_woken set, so this wait returns at once and the request
        // is not lost.
        m_wake.wait_for(lock, stop, m_interval, [this] { return m_woken; });
        m_woken = false;
    }
}
} // namespace halvane

/*
 * Decides which serial ports belong to base stations and watches the ports on a thread of its own.
 * Each round of the watcher lists the ports, sorts out the base stations' and calls the sink if
 * the result differs from the last one. It then sleeps in poll until Wake, a folder event, a udev
 * event or the end of the interval. The thread alone holds the last look, so the looks need no
 * lock; Stop and Wake reach it through the stop token and the wake descriptor.
 */
#include "devices/PortDiscovery.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "app/LogMessage.h"
#include "locale/NumberText.h"
#include "portfolder/PortFolder.h"
#include "serial/ComPortEnumerator.h"
#include "serial/PortEvents.h"
#include "settings/RegistryKeyHandle.h"

namespace halvane
{
// Reading stops after six digits, which keeps the sum far from overflow and still shows that a
// number is too large: "COM12" gives 12, while "COM70000" is read as 70000, exceeds 65535 and
// gives 0.
int ComNumberOf(const std::string& portName)
{
    const auto at = portName.find("COM");
    if (at == std::string::npos)
        return 0;
    long number = 0;
    std::size_t position = at + 3;
    std::size_t digits = 0;
    while (position < portName.size() && std::isdigit(static_cast<unsigned char>(portName[position])) && digits < 6)
    {
        number = number * 10 + (portName[position] - '0');
        ++position;
        ++digits;
    }
    return digits == 0 || number < 1 || number > 0xFFFF ? 0 : static_cast<int>(number);
}

bool IsBasestationDriver(const std::string& driver)
{
    return driver == "cp210x";
}

bool OnBasestationDriver(const std::string& valueName)
{
    std::string name = valueName;
    // Only the value name is lowered, so the names in the mapping table must be in lower case to
    // match.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& mapping : serial::kDriverNameMappings)
        if (name.find(mapping.windowsName) != std::string::npos)
            return true;
    return false;
}

std::vector<int> FindBasestationPorts(const std::vector<serial::SerialPortInfo>& ports, const UsbIdentity& identity)
{
    std::vector<int> found;
    for (const auto& port : ports)
    {
        if (!port.portFolderLink &&
            (identity.Matches(port.vendorId, port.productId) || IsBasestationDriver(port.driver)))
            found.push_back(port.number);
    }
    return found;
}

PortWatcher::PortWatcher(Lister lister, Sink sink, UsbIdentity identity, PortWatchOptions options)
    : m_lister(std::move(lister)), m_sink(std::move(sink)), m_identity(std::move(identity)),
      m_options(std::move(options))
{
    if (!m_lister)
        m_lister = []
        {
            auto& table = serial::PortTable::instance();
            table.rescan();
            return table.ports();
        };
    std::error_code error;
    m_usesUdev = std::filesystem::exists(m_options.udevControl, error);
    // Non-blocking, so that neither a wake nor the draining can hang. If the creation fails the
    // descriptor is -1: Wake then does nothing, poll skips the entry, and a stop is noticed only
    // when the interval ends or another event comes.
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

PortWatcher::PortWatcher(Lister lister, Sink sink, UsbIdentity identity, std::chrono::milliseconds interval)
    : PortWatcher(std::move(lister), std::move(sink), std::move(identity),
                  PortWatchOptions{interval, interval, "/run/udev/control"})
{
}

PortWatcher::~PortWatcher()
{
    // The thread polls the wake descriptor, so it must be joined before the descriptor is closed.
    Stop();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void PortWatcher::Start()
{
    if (!m_thread.joinable())
        m_thread = std::jthread([this](std::stop_token stop) { run(stop); });
}

void PortWatcher::Stop()
{
    if (!m_thread.joinable())
        return;
    // The stop is requested before the wake: the other way round, the thread could wake, see no
    // request and sleep for another interval. The sink must not call Stop, as the thread would be
    // joining itself.
    m_thread.request_stop();
    Wake();
    m_thread.join();
}

void PortWatcher::Wake()
{
    std::uint64_t one = 1;
    if (m_wakeFd >= 0)
        (void)!::write(m_wakeFd, &one, sizeof one);
}

void PortWatcher::run(std::stop_token stop)
{
    serial::PortEvents events(m_usesUdev);
    // The open monitor decides, not m_usesUdev: without its descriptor the shorter default
    // interval stays in force.
    const auto interval = events.udevFd() >= 0 ? m_options.udevInterval : m_options.interval;
    if (!events.folderWatchProblem().empty())
    {
        // The look below still finds what the folder gets, only later: the user is told why it comes late.
        const std::string line = "The port folder " + portfolder::folder().string() + " is not watched (" +
                                 events.folderWatchProblem() + "): a port that appears there is found within " +
                                 std::to_string((interval.count() + 999) / 1000) + " s";
        std::cerr << "Halvane: " << line << std::endl;
        LogMessage(0, 1, line);
    }

    PortLook last;
    bool first = true;
    while (!stop.stop_requested())
    {
        PortLook look;
        try
        {
            const auto ports = m_lister();
            look.basestations = FindBasestationPorts(ports, m_identity);
            for (const auto& port : ports)
                look.present.push_back(port.number);
        }
        catch (const std::exception&)
        {
            look = last; // a failed look changes nothing
        }
        // The first look is handed over even if it is empty, so the sink is called once when there
        // are no ports at all.
        if (first || look != last)
            m_sink(look);
        first = false;
        last = std::move(look);

        pollfd fds[3] = {{m_wakeFd, POLLIN, 0}, {events.folderFd(), POLLIN, 0}, {events.udevFd(), POLLIN, 0}};
        int ready = ::poll(fds, 3, static_cast<int>(interval.count()));
        // A timeout (0) or an interrupted poll (-1) leaves nothing to drain and leads straight to
        // the next look.
        if (ready <= 0)
            continue;
        // What is ready is emptied before the next look, not after it: a change that arrives
        // during that look makes the descriptor readable again and brings one more look.
        if (fds[0].revents & POLLIN)
            serial::DrainDescriptor(m_wakeFd);
        if (fds[1].revents & POLLIN)
            events.takeFolderEvents();
        if (fds[2].revents & POLLIN)
            events.takeUdevEvents();
    }
}
} // namespace halvane

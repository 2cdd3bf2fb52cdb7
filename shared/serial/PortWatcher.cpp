#include "serial/PortWatcher.h"

#include <algorithm>
#include <libudev.h>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "portfolder/PortFolder.h"

namespace halvane::serial
{
namespace
{

std::set<int> numbersOf(const std::vector<SerialPortInfo>& ports)
{
    std::set<int> numbers;
    for (const auto& p : ports)
        numbers.insert(p.number);
    return numbers;
}

void drain(int fd)
{
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0)
    {
    }
}

} // namespace

PortWatcher::PortWatcher(Callback callback, PortTable& table, PortWatcherOptions options)
    : m_callback(std::move(callback)), m_table(table), m_options(std::move(options))
{
    std::error_code ec;
    m_usesUdev = std::filesystem::exists(m_options.udevControl, ec);
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // What is there now is the base line: only later changes are reported.
    m_table.rescan();
    std::set<int> initial = numbersOf(m_table.ports());
    m_thread = std::jthread([this, initial](std::stop_token stop) { run(stop, initial); });
}

PortWatcher::~PortWatcher()
{
    m_thread.request_stop();
    std::uint64_t one = 1;
    if (m_wakeFd >= 0)
        (void)!::write(m_wakeFd, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void PortWatcher::run(std::stop_token stop, std::set<int> initial)
{
    int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    try
    {
        auto folder = portfolder::ensureFolder();
        if (inotifyFd >= 0)
            ::inotify_add_watch(inotifyFd, folder.c_str(),
                                IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB);
    }
    catch (const std::exception&)
    {
        // No port folder: the rescan still sees its links when it appears.
    }

    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    int udevFd = -1;
    if (m_usesUdev && (context = udev_new()) != nullptr &&
        (monitor = udev_monitor_new_from_netlink(context, "udev")) != nullptr &&
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr) >= 0 &&
        udev_monitor_enable_receiving(monitor) >= 0)
        udevFd = udev_monitor_get_fd(monitor);

    std::set<int> known = std::move(initial);
    while (!stop.stop_requested())
    {
        pollfd fds[3] = {{m_wakeFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}, {udevFd, POLLIN, 0}};
        // Without a udev daemon only the rescan sees devices come and go. It
        // runs with one as well: a link whose pseudo-terminal has gone raises
        // no event in the folder.
        int timeout = static_cast<int>(m_options.rescanInterval.count());
        int ready = ::poll(fds, 3, timeout);
        if (stop.stop_requested())
            break;
        if (ready < 0)
            continue;
        if (fds[1].revents & POLLIN)
            drain(inotifyFd);
        if (fds[2].revents & POLLIN)
            while (udev_device* device = udev_monitor_receive_device(monitor))
                udev_device_unref(device);
        m_table.rescan();
        std::set<int> now = numbersOf(m_table.ports());
        std::vector<int> added, removed;
        std::set_difference(now.begin(), now.end(), known.begin(), known.end(), std::back_inserter(added));
        std::set_difference(known.begin(), known.end(), now.begin(), now.end(), std::back_inserter(removed));
        known = std::move(now);
        if ((!added.empty() || !removed.empty()) && m_callback)
            m_callback(added, removed);
    }
    if (monitor)
        udev_monitor_unref(monitor);
    if (context)
        udev_unref(context);
    if (inotifyFd >= 0)
        ::close(inotifyFd);
}

} // namespace halvane::serial

/*
 * Reports COM numbers that come and go, from a thread of its own. The thread sleeps in poll until
 * an event, the wake descriptor or the interval ends the wait, then rescans and compares the
 * numbers with the previous set. Since the comparison decides what is reported, a needless wake-up
 * causes no callback. The callback runs on that thread, which the destructor joins, so it must not
 * destroy the watcher.
 */
#include "serial/PortWatcher.h"

#include <algorithm>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <unistd.h>

#include "serial/PortEvents.h"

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
    // Started last, since run reads the members set above.
    m_thread = std::jthread([this, initial](std::stop_token stop) { run(stop, initial); });
}

PortWatcher::~PortWatcher()
{
    // The stop is requested before the write, so the thread that the write wakes finds it set.
    // Without the write it could sleep out the rest of the interval.
    m_thread.request_stop();
    std::uint64_t one = 1;
    if (m_wakeFd >= 0)
        (void)!::write(m_wakeFd, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
    // Closed after the join, because the thread polls this descriptor until it ends.
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void PortWatcher::run(std::stop_token stop, std::set<int> initial)
{
    PortEvents events(m_usesUdev);
    std::set<int> known = std::move(initial);
    while (!stop.stop_requested())
    {
        pollfd fds[3] = {{m_wakeFd, POLLIN, 0}, {events.folderFd(), POLLIN, 0}, {events.udevFd(), POLLIN, 0}};
        // Without a udev daemon only the rescan sees devices come and go. It
        // runs with one as well: a link whose pseudo-terminal has gone raises
        // no event in the folder.
        int timeout = static_cast<int>(m_options.rescanInterval.count());
        int ready = ::poll(fds, 3, timeout);
        if (stop.stop_requested())
            break;
        // A failed poll, such as one interrupted by a signal, says nothing about the descriptors,
        // so the wait starts again.
        if (ready < 0)
            continue;
        if (fds[1].revents & POLLIN)
            events.takeFolderEvents();
        if (fds[2].revents & POLLIN)
            events.takeUdevEvents();
        m_table.rescan();
        std::set<int> now = numbersOf(m_table.ports());
        std::vector<int> added, removed;
        // Both sets are sorted, as set_difference requires. Known {1, 3} and now {3, 4} give added
        // 4 and removed 1. A different device under an unchanged number isn't reported.
        std::set_difference(now.begin(), now.end(), known.begin(), known.end(), std::back_inserter(added));
        std::set_difference(known.begin(), known.end(), now.begin(), now.end(), std::back_inserter(removed));
        known = std::move(now);
        if ((!added.empty() || !removed.empty()) && m_callback)
            m_callback(added, removed);
    }
}

} // namespace halvane::serial

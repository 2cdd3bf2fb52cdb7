/*
 * Relays bytes between the base station's terminal and a pseudo-terminal of its own, on one thread
 * that polls both. The constructor has every descriptor and the COM number ready before that
 * thread starts, and the destructor stops it before giving them up. Requests pass straight
 * through; the start of an answer may be cut, with the rest kept in a buffer until its release
 * time. Tests set and count the cuts under the mutex the thread also takes.
 */
#include "DelayingLine.h"

#include "PortFolder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace halvane::test
{
namespace
{
using Clock = std::chrono::steady_clock;

// Reads errno, so call it straight after the failing call.
std::system_error sysError(const char* what)
{
    return std::system_error(errno, std::generic_category(), what);
}

void makeRaw(int fd)
{
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        return;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(fd, TCSANOW, &t);
}

// Returns only when all is written or the other end has gone; while a queue is full, the relay
// thread waits here and forwards nothing else.
void writeAll(int fd, const std::uint8_t* bytes, std::size_t count)
{
    while (count > 0)
    {
        const ssize_t n = ::write(fd, bytes, count);
        if (n > 0)
        {
            bytes += n;
            count -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
        {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
            continue;
        }
        return; // the other end has gone
    }
}
} // namespace

DelayingLine::DelayingLine(const std::filesystem::path& baseStation, int first)
{
    m_upstream = ::open(baseStation.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_upstream < 0)
        throw sysError("open the base station's line");
    makeRaw(m_upstream);
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128];
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 ||
        ::ptsname_r(m_master, name, sizeof name) != 0)
        throw sysError("pseudo-terminal");
    m_slavePath = name;
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave < 0)
        throw sysError("open pseudo-terminal slave");
    makeRaw(m_slave);
    m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wake < 0)
        throw sysError("eventfd");
    m_comNumber = portfolder::claim(m_slavePath, first);
    // Started last, because run uses the descriptors without a lock.
    m_thread = std::thread([this] { run(); });
}

DelayingLine::~DelayingLine()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // The thread may be in a poll without a time limit; this makes m_wake readable, and the flag
    // set beforehand is then seen.
    const std::uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    // Joined before the closes below, or run could still poll descriptors already closed.
    if (m_thread.joinable())
        m_thread.join();
    portfolder::release(m_comNumber, m_slavePath);
    for (int fd : {m_wake, m_slave, m_master, m_upstream})
        if (fd >= 0)
            ::close(fd);
}

std::string DelayingLine::portName() const
{
    return "\\\\.\\COM" + std::to_string(m_comNumber);
}

// Replaces the splits still pending instead of adding to them. An answer already under way stays
// whole; the next one is the first to be cut.
void DelayingLine::splitAnswers(int answers, std::size_t head, std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    m_splitsLeft = answers;
    m_head = head;
    m_delay = delay;
}

int DelayingLine::splitCount() const
{
    std::lock_guard lock(m_mutex);
    return m_splitsDone;
}

void DelayingLine::run()
{
    std::vector<std::uint8_t> held;
    std::optional<Clock::time_point> releaseAt;
    bool answering = false; // the base station has begun its answer to the last request
    std::uint8_t buffer[4096];
    for (;;)
    {
        int wait = -1;
        if (releaseAt)
        {
            // Rounded up so the poll does not wake just short of the release, and kept at zero or
            // above because a negative wait would have no limit.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*releaseAt - Clock::now());
            wait = static_cast<int>(std::max<long long>(0, left.count()));
        }
        pollfd fds[3] = {{m_master, POLLIN, 0}, {m_upstream, POLLIN, 0}, {m_wake, POLLIN, 0}};
        if (::poll(fds, 3, wait) < 0 && errno != EINTR)
            return;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
        }
        // Comes before the reads below, so held bytes go out ahead of anything newer from the base
        // station.
        if (releaseAt && Clock::now() >= *releaseAt)
        {
            writeAll(m_master, held.data(), held.size());
            held.clear();
            releaseAt.reset();
        }
        if (fds[0].revents & POLLIN)
        {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0)
            {
                // A new request ends the previous answer: the next bytes read with nothing held
                // count as the start of another.
                answering = false;
                writeAll(m_upstream, buffer, static_cast<std::size_t>(n));
            }
        }
        if (fds[1].revents & POLLIN)
        {
            const ssize_t n = ::read(m_upstream, buffer, sizeof buffer);
            if (n <= 0)
                continue;
            std::size_t count = static_cast<std::size_t>(n);
            if (releaseAt)
            {
                // While a rest is held, later bytes join it whatever they belong to, which keeps
                // the order.
                held.insert(held.end(), buffer, buffer + count);
                continue;
            }
            std::size_t head = count;
            if (!answering)
            {
                answering = true;
                std::lock_guard lock(m_mutex);
                if (m_splitsLeft > 0)
                {
                    --m_splitsLeft;
                    ++m_splitsDone;
                    // With a head of 4, a first read of 10 bytes sends 4 and holds 6; a first read
                    // of 3 sends all 3, and what follows is held until the release.
                    head = std::min(count, m_head);
                    releaseAt = Clock::now() + m_delay;
                }
            }
            writeAll(m_master, buffer, head);
            held.insert(held.end(), buffer + head, buffer + count);
        }
        // A hang-up with nothing to read makes poll return at once each time, so this pause keeps
        // the loop from spinning.
        if ((fds[1].revents & (POLLHUP | POLLERR)) && !(fds[1].revents & POLLIN))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace halvane::test

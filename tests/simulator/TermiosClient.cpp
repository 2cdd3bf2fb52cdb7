/*
 * Talks to a serial device through a non-blocking descriptor and does its waiting in poll.
 * Construction opens the device, makes it raw at the given speed and discards what was queued.
 * Requests go out whole through write, and replies are gathered by readTimed, where read and
 * exchange also end up. Failed opens, settings and writes throw, while a read that runs out of
 * time returns fewer bytes.
 */
#include "TermiosClient.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace halvane::simtest
{
namespace
{
// Any other speed throws before setBaud applies its settings, so the port keeps the old ones.
speed_t speedCode(int baud)
{
    switch (baud)
    {
    case 9600:
        return B9600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 921600:
        return B921600;
    default:
        throw std::invalid_argument("speed not used in these tests");
    }
}
} // namespace

TermiosClient::TermiosClient(const std::filesystem::path& device, int baud)
{
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "open " + device.string());
    setBaud(baud);
    purge();
}

TermiosClient::~TermiosClient()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void TermiosClient::setBaud(int baud)
{
    termios t{};
    if (::tcgetattr(fd_, &t) != 0)
        throw std::system_error(errno, std::generic_category(), "tcgetattr");
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&t, speedCode(baud));
    ::cfsetospeed(&t, speedCode(baud));
    if (::tcsetattr(fd_, TCSANOW, &t) != 0)
        throw std::system_error(errno, std::generic_category(), "tcsetattr");
}

void TermiosClient::write(const Bytes& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0)
        {
            // A full output queue gives EAGAIN; the poll only paces the retries, so this waits as
            // long as the other end reads nothing.
            if (errno == EAGAIN || errno == EINTR)
            {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 100);
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "write");
        }
        done += static_cast<std::size_t>(n);
    }
}

Bytes TermiosClient::readTimed(std::size_t count, std::chrono::milliseconds timeout, Arrival& arrival)
{
    using Clock = std::chrono::steady_clock;
    Bytes out;
    const auto deadline = Clock::now() + timeout;
    while (out.size() < count)
    {
        const auto now = Clock::now();
        if (now >= deadline)
            break;
        pollfd p{fd_, POLLIN, 0};
        // Rounded up: 0.4 ms left would otherwise become a zero wait and spin until the deadline.
        const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        if (::poll(&p, 1, ms) <= 0)
            continue;
        std::uint8_t buf[4096];
        // Never takes more than is missing, so surplus bytes stay queued for the next read: of
        // 5000, at most 4096 come first, then the other 904.
        ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - out.size()));
        if (n > 0)
        {
            const auto at = Clock::now();
            if (out.empty())
            {
                // With no bytes at all, the caller's arrival stays untouched.
                arrival.first = at;
                arrival.firstCount = static_cast<std::size_t>(n);
            }
            arrival.last = at;
            out.insert(out.end(), buf, buf + n);
        }
    }
    return out;
}

Bytes TermiosClient::read(std::size_t count, std::chrono::milliseconds timeout)
{
    Arrival arrival;
    return readTimed(count, timeout, arrival);
}

void TermiosClient::purge()
{
    ::tcflush(fd_, TCIOFLUSH);
}

Bytes TermiosClient::exchange(const Bytes& request, std::size_t replyLength)
{
    write(request);
    return read(replyLength);
}

} // namespace halvane::simtest

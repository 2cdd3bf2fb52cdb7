#include "SerialTransport.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "portfolder/DescriptorRoom.h"
#include "portfolder/PortFolder.h"
#include "serial/PortTable.h"

namespace halvane::serial
{
namespace
{

using Clock = std::chrono::steady_clock;

std::atomic<LogFn> g_log{nullptr};

// A fresh port keeps the read time-out it had when it was last closed, as a
// serial driver does; this is what a port that was never opened starts with.
constexpr int kInitialReadTimeoutMs = 1000;

std::mutex g_timeoutsMutex;
std::map<std::string, int>& rememberedTimeouts()
{
    static std::map<std::string, int> timeouts;
    return timeouts;
}

void logError(const std::string& text)
{
    if (LogFn sink = g_log.load(); sink && !text.empty())
        sink(0, 1, text);
}

void logErrno(int error)
{
    logError(std::strerror(error));
}

int remainingMs(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A hung-up line still takes its whole time-out before it answers, so that a
// loop reading it with a short time-out sleeps instead of spinning.
void waitOut(Clock::time_point deadline)
{
    std::this_thread::sleep_until(deadline);
}

bool modemControlUnsupported(int error)
{
    return error == ENOTTY || error == EINVAL;
}

bool isPseudoTerminal(int fd)
{
    struct stat st{};
    // The Unix 98 pseudo-terminal slaves (the simulator's and the bridge's virtual ports).
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ::major(st.st_rdev) >= 136 && ::major(st.st_rdev) <= 143;
}

} // namespace

void setLogSink(LogFn sink)
{
    g_log.store(sink);
}

unsigned speedForBaud(int baud)
{
    struct Rate
    {
        int baud;
        speed_t speed;
    };
    static constexpr Rate kRates[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
        {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
        {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
        {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
        {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
    };
    for (const Rate& r : kRates)
        if (r.baud == baud)
            return r.speed;
    return 0;
}

void makeLineSettings(termios& tio, std::uint8_t dataBits, std::uint8_t parity, std::uint8_t stopBits)
{
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CLOCAL | CREAD;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= kSizes[dataBits - 5];
    switch (parity)
    {
    case 1:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case 2:
        tio.c_cflag |= PARENB;
        break;
    case 3:
        tio.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case 4:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    if (stopBits != 0)
        tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
}

std::string devicePathForPortName(const std::string& name)
{
    std::string rest = name;
    if (rest.rfind("\\\\.\\", 0) == 0)
        rest.erase(0, 4);
    auto number = portfolder::parseComName(rest);
    if (!number)
        return {};
    auto device = PortTable::instance().devicePath(*number);
    return device ? device->string() : std::string();
}

int OpenPort(const char* name, CommPortHandle** handle, int baud, void* settingsPointer)
{
    if (!handle)
        return kErrOpen;
    *handle = nullptr;
    const auto* settings = static_cast<const SCommPortSettings*>(settingsPointer);
    const char* portName = settings && settings->portName ? settings->portName : name;
    if (!portName)
    {
        logErrno(EINVAL);
        return kErrOpen;
    }

    std::string device = devicePathForPortName(portName);
    if (device.empty())
    {
        logErrno(ENOENT);
        return kErrOpen;
    }
    // The port, and what the program opens to serve it (a thread of its own wakes through a descriptor): taken
    // from those the program keeps for itself, its toolkit would abort it the moment it found none.
    if (std::string shortage = portfolder::descriptorShortage(4); !shortage.empty())
    {
        logError(shortage);
        return kErrOpen;
    }
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        logErrno(errno);
        return kErrOpen;
    }
    // Not shared: TIOCEXCL keeps other programs out, the lock also covers
    // those running with the privilege that TIOCEXCL lets through.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        int error = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(fd);
        logErrno(error);
        return kErrOpen;
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
    {
        int error = errno;
        ::close(fd);
        logErrno(error);
        return kErrOpen;
    }
    ::ioctl(fd, TIOCEXCL);

    auto* h = new CommPortHandle;
    h->fd = fd;
    h->device = device;
    *handle = h;

    std::uint8_t dataBits = settings ? settings->dataBits : 8;
    std::uint8_t parity = settings ? settings->parity : 0;
    std::uint8_t stopBits = settings ? settings->stopBits : 0;
    speed_t speed = speedForBaud(baud);
    if (speed == 0 || dataBits < 5 || dataBits > 8 || parity > 4 || stopBits > 2)
    {
        logErrno(EINVAL);
        return kErrSetAttributes;
    }
    makeLineSettings(tio, dataBits, parity, stopBits);
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 || ::tcsetattr(fd, TCSANOW, &tio) != 0)
    {
        logErrno(errno);
        return kErrSetAttributes;
    }
    // Raise DTR and RTS as a serial driver does on open; a pseudo-terminal
    // has no modem lines.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd, TIOCMBIS, &lines) != 0 && !modemControlUnsupported(errno))
    {
        logErrno(errno);
        return kErrSetAttributes;
    }
    // The kernel's line buffers have a fixed size: the queue sizes need no call.

    {
        std::lock_guard lock(g_timeoutsMutex);
        auto it = rememberedTimeouts().find(device);
        h->readTimeoutMs = it != rememberedTimeouts().end() ? it->second : kInitialReadTimeoutMs;
    }
    h->writeTimeoutMs = kDefaultWriteTimeoutMs;
    // A pseudo-terminal has no transmit queue: its output is what the other end has not read yet, commands
    // written before the last close among them.
    h->pseudoTerminal = isPseudoTerminal(fd);
    ::tcflush(fd, h->pseudoTerminal ? TCIFLUSH : TCIOFLUSH);
    return 0;
}

int Read(CommPortHandle* handle, void* buffer, std::uint32_t count, std::uint32_t* received)
{
    return ReadWithTimeout(handle, buffer, count, received, handle ? handle->readTimeoutMs : 0);
}

int ReadWithTimeout(CommPortHandle* handle, void* buffer, std::uint32_t count, std::uint32_t* received, int timeoutMs)
{
    if (received)
        *received = 0;
    if (!handle || handle->fd < 0 || (!buffer && count > 0))
        return kErrReadWrite;
    auto* out = static_cast<std::uint8_t*>(buffer);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::uint32_t got = 0;
    bool hungUp = false;
    bool lastLook = false;
    for (;;)
    {
        while (got < count)
        {
            ssize_t n = ::read(handle->fd, out + got, count - got);
            if (n > 0)
            {
                // Fewer than asked: the line holds no more now, and the wait below tells when it does.
                const bool all = static_cast<std::uint32_t>(n) == count - got;
                got += static_cast<std::uint32_t>(n);
                if (all)
                    continue;
                break;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // 0 is "nothing there" on a raw line (VMIN 0), and the end of a
            // hung-up one, which poll tells apart below.
            if (n == 0 || errno == EAGAIN)
                break;
            hungUp = true; // EIO of a line whose other end has gone, or any other failure
            break;
        }
        if (received)
            *received = got;
        if (got == count)
            return 0;
        if (hungUp || lastLook)
        {
            if (got > 0)
                return 0; // hand over what came; the next read reports the failure
            waitOut(deadline);
            return kErrReadWrite;
        }
        int left = remainingMs(deadline);
        if (left == 0 && got > 0)
            return 0; // the time is up: what came is handed over without a last look
        pollfd pfd{handle->fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, left);
        if (r < 0 && errno != EINTR)
            hungUp = true;
        else if (r > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)))
            lastLook = true; // take what is still buffered, then report
        else if (r == 0)
            return 0; // the time-out: fewer bytes, still a success
    }
}

int Write(CommPortHandle* handle, const void* buffer, std::uint32_t count, std::uint32_t* written)
{
    if (written)
        *written = 0;
    if (!handle || handle->fd < 0 || (!buffer && count > 0))
        return kErrReadWrite;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    const auto deadline = Clock::now() + std::chrono::milliseconds(handle->writeTimeoutMs);
    std::uint32_t done = 0;
    while (done < count)
    {
        ssize_t n = ::write(handle->fd, in + done, count - done);
        if (n > 0)
        {
            done += static_cast<std::uint32_t>(n);
            if (written)
                *written = done;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return kErrReadWrite;
        int left = remainingMs(deadline);
        if (left == 0)
            return 0; // the write time-out: fewer bytes written, still a success
        pollfd pfd{handle->fd, POLLOUT, 0};
        int r = ::poll(&pfd, 1, left);
        if (r < 0 && errno != EINTR)
            return kErrReadWrite;
        if (r > 0 && !(pfd.revents & POLLOUT) && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)))
            return kErrReadWrite;
    }
    return 0;
}

int Purge(CommPortHandle* handle)
{
    if (!handle || handle->fd < 0)
    {
        logErrno(EBADF);
        return kErrPurge;
    }
    // A command written just before (the byte that ends a broadcast, say) is still on its way while a slow other
    // end has not read it: only what came in is dropped there.
    if (::tcflush(handle->fd, handle->pseudoTerminal ? TCIFLUSH : TCIOFLUSH) != 0)
    {
        logErrno(errno);
        return kErrPurge;
    }
    return 0;
}

int SetReadTimeout(CommPortHandle* handle, int milliseconds)
{
    if (!handle || handle->fd < 0)
    {
        logErrno(EBADF);
        return kErrTimeouts;
    }
    if (milliseconds < 0)
    {
        logErrno(EINVAL);
        return kErrTimeouts;
    }
    handle->readTimeoutMs = milliseconds;
    return 0;
}

bool GetReadTimeout(const CommPortHandle* handle, int* milliseconds)
{
    if (!handle || handle->fd < 0 || !milliseconds)
        return false;
    *milliseconds = handle->readTimeoutMs;
    return true;
}

int ClosePort(CommPortHandle* handle)
{
    if (!handle)
        return 0;
    if (handle->fd < 0)
    {
        // A record whose close failed earlier: the descriptor is gone already.
        delete handle;
        return 0;
    }
    {
        std::lock_guard lock(g_timeoutsMutex);
        rememberedTimeouts()[handle->device] = handle->readTimeoutMs;
    }
    int fd = handle->fd;
    handle->fd = -1;
    // Where another end keeps the terminal open (a bridge's or simulator's virtual port) our close is not its last,
    // and the flag would keep out every unprivileged program, ourselves included, until that end clears it.
    ::ioctl(fd, TIOCNXCL);
    if (::close(fd) != 0)
    {
        // Linux releases the descriptor even when close fails; the record
        // stays valid for the caller, who still holds it, until it closes
        // it again.
        int error = errno;
        const char* text = std::strerror(error);
        logError(text && *text ? text : "An error occured while closing the com port");
        return kErrClose;
    }
    delete handle;
    return 0;
}

} // namespace halvane::serial

#include "endpoints/FabulaSerialEndpoint.h"

#include "PortFolder.h"
#include "TerminalOpens.h"
#include "serial/PortTable.h"

#include <boost/system/system_error.hpp>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int kHighestCom = 255;
// How long a write waits for the program on the port to take bytes before
// the rest of the chunk is dropped.
constexpr int kWriteWaitMs = 1000;

[[noreturn]] void throwErrno(int e, const std::string& what)
{
    std::string shortage = halvane::portfolder::describeShortage(e);
    throw boost::system::system_error(e, boost::system::system_category(),
                                      shortage.empty() ? what : what + ": " + shortage);
}
} // namespace

std::shared_ptr<FreeComNumbers> FreeComNumbers::Instance()
{
    static std::shared_ptr<FreeComNumbers> pool(new FreeComNumbers);
    return pool;
}

FreeComNumbers::FreeComNumbers()
{
    for (int n = 1; n <= kHighestCom; ++n)
        m_numbers.insert(n);
}

std::set<int> FreeComNumbers::Copy() const
{
    std::lock_guard lock(m_lock);
    return m_numbers;
}

bool FreeComNumbers::Take(int n)
{
    std::lock_guard lock(m_lock);
    return m_numbers.erase(n) == 1;
}

void FreeComNumbers::PutBack(int n)
{
    std::lock_guard lock(m_lock);
    m_numbers.insert(n);
}

COMPort::~COMPort()
{
    if (!m_reserved)
        return;
    if (auto pool = m_pool.lock())
        pool->PutBack(m_number);
}

std::set<int> ListComPortNumbers()
{
    std::set<int> present;
    for (const auto& link : halvane::portfolder::list())
        present.insert(link.number);
    // The main program numbers the system's serial devices once and keeps
    // those numbers for good, whether the device is plugged in or not: a
    // bridge on one of them would hide that base station from it.
    for (const auto& [identity, number] : halvane::serial::settingsPortNumberStore()->load())
        present.insert(number);
    return present;
}

std::shared_ptr<COMPort> AllocateComPort()
{
    auto pool = FreeComNumbers::Instance();
    for (;;)
    {
        auto candidates = pool->Copy();
        for (int n : ListComPortNumbers())
            candidates.erase(n);
        if (candidates.empty())
            throw NoMoreComPortsError{};
        int n = *candidates.begin();
        // Another thread may have taken it since the copy; try again then.
        if (pool->Take(n))
            return std::make_shared<COMPort>(n, pool);
    }
}

struct FabulaSerialEndpoint::Session
{
    int master = -1;
    int slave = -1;
    int wake = -1;
    // Opens and closes of the slave by programs.
    std::unique_ptr<halvane::portfolder::TerminalOpens::Watch> opens;
    int programOpens = 0; // on the watch's thread only
    int number = 0;
    std::string slavePath;
    std::atomic<bool> stop{false};
    std::mutex writeLock;

    ~Session()
    {
        // No open is told after this, so the slave below is not touched once closed.
        opens.reset();
        for (int fd : {master, slave, wake})
            if (fd >= 0)
                ::close(fd);
    }
};

FabulaSerialEndpoint::FabulaSerialEndpoint() = default;

FabulaSerialEndpoint::~FabulaSerialEndpoint()
{
    ClearCallback();
    Close();
    std::lock_guard lock(m_stateLock);
    m_port.reset();
}

std::shared_ptr<COMPort> FabulaSerialEndpoint::Port() const
{
    std::lock_guard lock(m_stateLock);
    return m_port;
}

std::string FabulaSerialEndpoint::PortName() const
{
    auto p = Port();
    return p ? p->Name() : std::string();
}

std::string FabulaSerialEndpoint::DevicePath() const
{
    std::lock_guard lock(m_stateLock);
    return m_session ? m_session->slavePath : std::string();
}

void FabulaSerialEndpoint::Open()
{
    Close();
    std::shared_ptr<COMPort> port;
    {
        std::lock_guard lock(m_stateLock);
        if (!m_port)
            m_port = AllocateComPort();
        port = m_port;
    }
    auto s = std::make_shared<Session>();
    s->number = port->Number();
    s->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s->master < 0 || ::grantpt(s->master) != 0 || ::unlockpt(s->master) != 0)
        throwErrno(errno, "pseudo-terminal");
    char name[128];
    if (::ptsname_r(s->master, name, sizeof name) != 0)
        throwErrno(errno, "pseudo-terminal name");
    s->slavePath = name;
    s->slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s->slave < 0)
        throwErrno(errno, "pseudo-terminal slave");
    termios tio{};
    if (::tcgetattr(s->slave, &tio) != 0)
        throwErrno(errno, "pseudo-terminal mode");
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(s->slave, TCSANOW, &tio) != 0)
        throwErrno(errno, "pseudo-terminal mode");
    s->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->wake < 0)
        throwErrno(errno, "eventfd");
    // A program opens the port exclusively, and the flag stays on the terminal after its close since our end stays
    // open: without clearing it when the last program closes, no program that is not root could open it again.
    try
    {
        s->opens = halvane::portfolder::TerminalOpens::watch(name, [session = s.get()](bool opened)
                                                             { ProgramOpened(*session, opened); });
    }
    catch (const halvane::portfolder::TerminalOpens::Failed& e)
    {
        // The text names the limit reached already.
        throw boost::system::system_error(e.error, boost::system::system_category(),
                                          std::string("pseudo-terminal watch: ") + e.what());
    }
    bool claimed = false;
    try
    {
        halvane::portfolder::ensureFolder();
        claimed = halvane::portfolder::claimNumber(s->number, s->slavePath);
    }
    catch (const std::system_error& e)
    {
        throwErrno(e.code().value(), "port folder");
    }
    if (!claimed)
    {
        // Someone else holds the number now: never offer it again this run.
        std::lock_guard lock(m_stateLock);
        m_port->KeepReserved();
        m_port.reset();
        throwErrno(EADDRINUSE, "COM port number taken");
    }
    {
        std::lock_guard lock(m_stateLock);
        m_session = s;
        m_reader = std::thread([this, s] { ReadLoop(s); });
    }
    Callback()->OnOpen();
}

void FabulaSerialEndpoint::Close()
{
    std::shared_ptr<Session> s;
    std::thread reader;
    std::shared_ptr<COMPort> port;
    {
        std::lock_guard lock(m_stateLock);
        s = std::move(m_session);
        reader = std::move(m_reader);
        port = m_port;
    }
    if (s)
    {
        s->stop = true;
        uint64_t one = 1;
        (void)!::write(s->wake, &one, sizeof one);
        halvane::portfolder::release(s->number, s->slavePath);
    }
    if (reader.joinable())
    {
        // Closing from the port's own thread (its error path reopens): that
        // thread sees the stop flag when the callback returns and touches
        // nothing of the endpoint after it.
        if (reader.get_id() == std::this_thread::get_id())
            reader.detach();
        else
            reader.join();
    }
    Callback()->OnClose(false);
}

void FabulaSerialEndpoint::ReadLoop(std::shared_ptr<Session> s)
{
    std::vector<unsigned char> buf(65536);
    while (!s->stop)
    {
        pollfd fds[2] = {{s->master, POLLIN, 0}, {s->wake, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        if (s->stop)
            break;
        if (!(fds[0].revents & (POLLIN | POLLERR | POLLHUP)))
            continue;
        ssize_t n = ::read(s->master, buf.data(), buf.size());
        if (n > 0)
        {
            ForwardToPeer({boost::asio::const_buffer(buf.data(), static_cast<size_t>(n))});
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        int e = n < 0 ? errno : EIO;
        // The error path opens this endpoint again, which ends this thread.
        Callback()->OnError(boost::system::error_code(e, boost::system::system_category()));
        return;
    }
}

void FabulaSerialEndpoint::ProgramOpened(Session& s, bool opened)
{
    if (opened)
        ++s.programOpens;
    else if (s.programOpens > 0 && --s.programOpens == 0)
        ::ioctl(s.slave, TIOCNXCL);
}

void FabulaSerialEndpoint::Write(const ConstBuffers& buffers)
{
    std::shared_ptr<Session> s;
    {
        std::lock_guard lock(m_stateLock);
        s = m_session;
    }
    if (!s)
        return;
    std::lock_guard writing(s->writeLock);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteWaitMs);
    for (const auto& b : buffers)
    {
        auto p = static_cast<const unsigned char*>(b.data());
        size_t left = b.size();
        while (left > 0 && !s->stop)
        {
            ssize_t n = ::write(s->master, p, left);
            if (n > 0)
            {
                p += n;
                left -= static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN)
                return;
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                return;
            pollfd fds[2] = {{s->master, POLLOUT, 0}, {s->wake, POLLIN, 0}};
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            ::poll(fds, 2, static_cast<int>(ms) + 1);
        }
    }
}

/*
 * Keeps one instance running and lets later starts pass it a file path over a Unix socket.
 * TakeOrHandOver alternates between trying the lock and trying to hand over, until one works or
 * time runs out. The lock decides who is the instance; the socket only carries messages. The
 * winner's constructor binds the socket and starts a thread running Serve, which reads one client
 * at a time and calls the handler on that thread. The destructor stops the thread before it
 * releases anything.
 */
#include "app/InstanceChannel.h"

#include "WakeableWait.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <poll.h>
#include <sys/file.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace
{
// Checked after each read of up to 1024 bytes, so the buffer can reach 9216 bytes before a message
// is dropped.
constexpr size_t kMaxMessage = 8192;

sockaddr_un addressOf(const std::filesystem::path& p)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string s = p.string();
    // Equality is refused too, because the terminating zero needs a place: with Linux's 108-byte
    // sun_path the longest path is 107 bytes.
    if (s.size() >= sizeof a.sun_path)
        throw std::system_error(ENAMETOOLONG, std::generic_category(), "instance socket path");
    std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
    return a;
}
} // namespace

bool InstanceChannel::HandOver(const std::filesystem::path& socket, const std::string& path)
{
    sockaddr_un a = addressOf(socket);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    {
        ::close(fd);
        return false;
    }
    // The message is the path and a terminating zero: an empty path only
    // brings the running instance forward.
    std::string msg = path + '\0';
    const char* p = msg.data();
    size_t left = msg.size();
    while (left > 0)
    {
        // MSG_NOSIGNAL turns a connection closed by the other side into an error return; otherwise
        // SIGPIPE could end this process.
        ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
        if (n <= 0)
        {
            if (n < 0 && errno == EINTR)
                continue;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
    return true;
}

int InstanceChannel::TryLock(const std::filesystem::path& socket)
{
    std::filesystem::path lockFile = socket;
    lockFile += ".lock";
    // The lock lives as long as this open file does, so the kernel drops it even after a crash.
    // O_CLOEXEC keeps a program started from here from inheriting the descriptor and holding the
    // lock on. The file's mere existence means nothing.
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "instance lock " + lockFile.string());
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        // Saved because close() may overwrite errno.
        int e = errno;
        if (e == EINTR)
            continue;
        ::close(fd);
        if (e == EWOULDBLOCK)
            return -1;
        throw std::system_error(e, std::generic_category(), "instance lock " + lockFile.string());
    }
    return fd;
}

InstanceChannel::Start InstanceChannel::TakeOrHandOver(const std::filesystem::path& socket, const std::string& path,
                                                       Handler handler, std::chrono::milliseconds patience)
{
    std::filesystem::create_directories(socket.parent_path());
    addressOf(socket); // a path too long fails before anything is taken
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;)
    {
        // The lock is tried again on each round, so if the holder ends while we wait, this process
        // becomes the instance. The deadline is checked after both attempts, so even zero patience
        // gives one full try.
        int lock = TryLock(socket);
        if (lock >= 0)
        {
            Start s;
            s.outcome = Outcome::First;
            s.channel.reset(new InstanceChannel(socket, lock, std::move(handler)));
            return s;
        }
        if (HandOver(socket, path))
            return {Outcome::HandedOver, nullptr};
        if (std::chrono::steady_clock::now() >= deadline)
            return {Outcome::NoAnswer, nullptr};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Takes over lockFd. The destructor does not run for a constructor that throws, so the failure
// paths below close the descriptors themselves.
InstanceChannel::InstanceChannel(const std::filesystem::path& socket, int lockFd, Handler handler)
    : m_socket(socket), m_handler(std::move(handler)), m_lock(lockFd)
{
    sockaddr_un a = addressOf(socket);
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
    {
        int e = errno;
        ::close(m_lock);
        throw std::system_error(e, std::generic_category(), "instance socket");
    }
    // The lock is ours, so a socket file left is a dead instance's.
    ::unlink(socket.c_str());
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 8) != 0)
    {
        int e = errno;
        ::close(m_fd);
        ::close(m_lock);
        throw std::system_error(e, std::generic_category(), "instance socket " + socket.string());
    }
    m_wake = ::eventfd(0, EFD_CLOEXEC);
    // Started last, since Serve uses the descriptors and the handler straight away.
    m_thread = std::thread([this] { Serve(); });
}

InstanceChannel::~InstanceChannel()
{
    // An eventfd takes writes of eight bytes, hence the type.
    uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    // Waits for a handler call in progress, so the channel must not be destroyed from inside its
    // own handler, which runs on this thread.
    m_thread.join();
    ::close(m_fd);
    ::close(m_wake);
    // The socket goes before the lock: a start that then takes the lock
    // finds no socket of ours left to hand over to.
    ::unlink(m_socket.c_str());
    ::close(m_lock);
}

void InstanceChannel::Serve()
{
    while (halvane::portfolder::waitForInput(m_fd, m_wake))
    {
        int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        // Only our own user's processes may hand over files.
        ucred cred{};
        // SO_PEERCRED gives the identity the kernel recorded for the connection, not something the
        // client states in its message.
        socklen_t len = sizeof cred;
        if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid())
        {
            ::close(c);
            continue;
        }
        std::string msg;
        char buf[1024];
        bool complete = false;
        bool tooLong = false;
        for (;;)
        {
            pollfd p{c, POLLIN, 0};
            // A client that sends nothing for two seconds is dropped, because other starts wait
            // while this one is read.
            if (::poll(&p, 1, 2000) <= 0)
                break;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            msg.append(buf, static_cast<size_t>(n));
            // A stream may deliver the path in pieces, so only the zero marks its end: "/a"
            // followed by "b" and a zero gives "/ab". If the connection ends before the zero,
            // neither flag is set and the handler is not called.
            auto z = msg.find('\0');
            if (z != std::string::npos)
            {
                msg.resize(z);
                complete = true;
                break;
            }
            if (msg.size() > kMaxMessage)
            {
                tooLong = true;
                break;
            }
        }
        ::close(c);
        if (tooLong)
        {
            // No file of that name can be opened, but the start that sent it still brings this one forward.
            std::cerr << "Brellin: a second start handed over a path longer than " << kMaxMessage
                      << " bytes; nothing is opened\n";
            m_handler({});
        }
        else if (complete)
            m_handler(msg);
    }
}

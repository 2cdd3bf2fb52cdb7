/*
 * Opens a pseudo-terminal, claims a port number for its slave and plays the far end through the
 * master. send and receive work on the master until hangUp closes both descriptors; the destructor
 * gives the number back before it hangs up.
 */
#include "PtyPort.h"

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

#include "portfolder/PortFolder.h"

namespace halvane::test
{

// m_env is built from m_folder's path, so the class must keep m_folder declared before it.
PtyPort::PtyPort(int number) : m_env("HALVANE_PORT_DIR", m_folder.path().string()), m_number(number)
{
    int slave = -1;
    char name[256] = {};
    if (::openpty(&m_master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    m_slave = name;
    // The far end keeps its own hold on the slave, as the simulator does, so
    // the transport may close and reopen the port.
    m_slaveHold = slave;
    if (!portfolder::claimNumber(number, m_slave))
        throw std::runtime_error("COM number taken");
}

PtyPort::~PtyPort()
{
    portfolder::release(m_number, m_slave);
    hangUp();
}

void PtyPort::hangUp()
{
    if (m_slaveHold >= 0)
        ::close(m_slaveHold);
    if (m_master >= 0)
        ::close(m_master);
    // The -1 marks both as closed, so the destructor can call this again after a test did.
    m_slaveHold = m_master = -1;
}

void PtyPort::send(const std::vector<unsigned char>& bytes) const
{
    std::size_t done = 0;
    while (done < bytes.size())
    {
        ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n < 0)
            throw std::runtime_error("write to the pty master failed");
        done += static_cast<std::size_t>(n);
    }
}

std::vector<unsigned char> PtyPort::receive(std::size_t count, int deadlineMs) const
{
    std::vector<unsigned char> out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    while (out.size() < count)
    {
        // Worked out anew on each pass, so the deadline covers the whole call and not each read.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd pfd{m_master, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
            break;
        unsigned char buffer[4096];
        // Asks for no more than is still wanted, which leaves further bytes for the next receive.
        ssize_t n = ::read(m_master, buffer, std::min(sizeof buffer, count - out.size()));
        if (n <= 0)
            break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

} // namespace halvane::test

/*
 * Lends the base station's serial port to the boot loader client, with its own baud rate and read
 * time-out. Open must succeed before Write, Read or Purge reach the port, and Close puts the
 * earlier time-out back. Each method takes the port lock for its own call, so the lock is not held
 * between a request and its answer.
 */
#include <mutex>
#include <string>

#include "firmware/BootPort.h"
#include "model/CBasestation.h"

namespace halvane::station
{
namespace
{
constexpr int kQuietMs = 30;
constexpr int kMostStaleBytes = 16; // reads of up to 64 bytes each
} // namespace

CommBootPort::CommBootPort(CBasestation* base) : m_base(base) {}

CommBootPort::~CommBootPort()
{
    Close();
}

int CommBootPort::Open(int baud, int readTimeoutMs)
{
    // Close takes the port lock itself, so it runs before the lock below. It also restores the
    // earlier time-out before that is saved again.
    Close();
    // Windows needs the device prefix for port numbers above 9, such as COM12.
    const std::string name = "\\\\.\\COM" + std::to_string(m_base->m_comPort);
    std::scoped_lock lock(m_base->m_comm.m_portLock);
    m_savedTimeout = m_base->m_comm.m_readTimeout;
    int code = m_base->m_comm.OpenPort(name.c_str(), baud);
    if (code != 0)
        return code;
    m_open = true;
    // The firmware's last answer may still be arriving as it restarts: what comes before the line is quiet for a
    // moment belongs to it, not to the boot loader.
    code = m_base->m_comm.SetReadTimeout(kQuietMs);
    // At most 16 reads of 64 bytes, 1024 in all, so a line that never falls quiet cannot hold up
    // the opening.
    for (int i = 0; code == 0 && i < kMostStaleBytes; ++i)
    {
        std::uint8_t stale[64];
        std::uint32_t got = 0;
        m_base->m_comm.Read(stale, sizeof stale, &got);
        if (got == 0)
            break;
    }
    if (code == 0)
        code = m_base->m_comm.SetReadTimeout(readTimeoutMs);
    if (code != 0)
    {
        m_base->m_comm.ClosePort();
        m_open = false;
    }
    return code;
}

void CommBootPort::Close()
{
    if (!m_open)
        return;
    std::scoped_lock lock(m_base->m_comm.m_portLock);
    m_base->m_comm.SetReadTimeout(m_savedTimeout);
    m_base->m_comm.ClosePort();
    m_open = false;
}

bool CommBootPort::Write(const std::uint8_t* bytes, std::size_t count)
{
    std::scoped_lock lock(m_base->m_comm.m_portLock);
    return m_open && m_base->m_comm.Write(bytes, static_cast<int>(count)) == 0;
}

std::size_t CommBootPort::Read(std::uint8_t* bytes, std::size_t count)
{
    std::scoped_lock lock(m_base->m_comm.m_portLock);
    if (!m_open)
        return 0;
    std::uint32_t got = 0;
    m_base->m_comm.Read(bytes, static_cast<int>(count), &got);
    return got;
}

void CommBootPort::Purge()
{
    std::scoped_lock lock(m_base->m_comm.m_portLock);
    if (m_open)
        m_base->m_comm.Purge();
}
} // namespace halvane::station

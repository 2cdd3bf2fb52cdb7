/*
 * Carries one command exchange over a base station's port: the constructor takes the port lock,
 * the methods purge, write and read through the base station's m_comm, and the destructor restores
 * the read time-out. Check ok() before any of them, since they use m_base without testing it.
 */
#include "PortExchange.h"

#include "PellumHost.h"

namespace pellum
{
PortExchange::PortExchange(CNode* node) : m_node(node), m_base(node ? node->m_pBasestation : nullptr)
{
    if (m_base)
        m_lock = std::unique_lock<PortLock>(m_base->m_comm.m_portLock);
}

PortExchange::PortExchange(CNode* node, std::chrono::milliseconds lockWait)
    : m_node(node), m_base(node ? node->m_pBasestation : nullptr)
{
    if (m_base)
        m_lock = std::unique_lock<PortLock>(m_base->m_comm.m_portLock, lockWait);
}

PortExchange::~PortExchange()
{
    // Another thread may be using the time-out when the bounded wait failed, so only the owner of
    // the lock resets it. The lock itself goes after this body, when the members are destroyed.
    if (m_base && m_lock.owns_lock())
        RestoreTimeout();
}

int PortExchange::missingCode() const
{
    return COMM_ERROR_NO_TRANSPORT;
}

int PortExchange::Purge()
{
    const int r = m_base->m_comm.Purge();
    if (r != 0)
        Log(0, 1, ErrorText(r));
    return r;
}

int PortExchange::Write(std::span<const std::uint8_t> bytes)
{
    const int r = m_base->m_comm.Write(bytes.data(), static_cast<int>(bytes.size()));
    if (r != 0)
        Log(0, 1, ErrorText(r));
    return r;
}

int PortExchange::SetMargin(int marginMs)
{
    return m_base->m_comm.SetReadTimeout(m_base->m_readTimeout + marginMs);
}

void PortExchange::RestoreTimeout()
{
    m_base->m_comm.SetReadTimeout(m_base->m_readTimeout);
}

int PortExchange::ReadHeld(std::uint8_t* buffer, std::size_t count, std::size_t* received)
{
    m_base->m_comm.SetReadTimeout(0);
    const int r = Read(buffer, count, received, false);
    // Restored before the result is returned, so a failed poll cannot leave later reads with a
    // zero wait.
    RestoreTimeout();
    return r;
}

int PortExchange::Read(std::uint8_t* buffer, std::size_t count, std::size_t* received, bool logFailure)
{
    std::uint32_t got = 0;
    const int r = m_base->m_comm.Read(buffer, static_cast<int>(count), &got);
    *received = r == 0 ? got : 0;
    if (r != 0 && logFailure)
        Log(0, 1, ErrorText(r));
    return r;
}
} // namespace pellum

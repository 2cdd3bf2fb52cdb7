/*
 * Wraps a recursive mutex and keeps the holder's thread id beside it: each successful acquisition
 * goes through noteAcquired, and each unlock undoes one.
 */
#include "model/PortLock.h"

void PortLock::lock()
{
    m_mutex.lock();
    noteAcquired();
}

bool PortLock::try_lock()
{
    if (!m_mutex.try_lock())
        return false;
    noteAcquired();
    return true;
}

bool PortLock::try_lock_for(std::chrono::milliseconds wait)
{
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!m_mutex.try_lock())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    noteAcquired();
    return true;
}

void PortLock::unlock()
{
    // Must come before the release: afterwards the next holder may already have stored its id,
    // which this would wipe out.
    if (--m_depth == 0)
        m_owner.store(std::thread::id{});
    m_mutex.unlock();
}

bool PortLock::HeldByCurrentThread() const
{
    return m_owner.load() == std::this_thread::get_id();
}

void PortLock::noteAcquired()
{
    if (m_depth++ == 0)
        m_owner.store(std::this_thread::get_id());
}

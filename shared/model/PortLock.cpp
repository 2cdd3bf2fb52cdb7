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
    if (!m_mutex.try_lock_for(wait))
        return false;
    noteAcquired();
    return true;
}

void PortLock::unlock()
{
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

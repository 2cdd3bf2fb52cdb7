/*
 * Remembers the newest saved place and passes it to a writer thread, which the first Save starts.
 * Load prefers the remembered place to the settings.
 */
#include "app/ProgressPlaceStore.h"

ProgressPlaceStore::ProgressPlaceStore(Read read, Write write) : m_read(std::move(read)), m_write(std::move(write)) {}

// The writer checks m_waiting before it leaves, so a place still waiting at m_stop gets written
// before join() returns.
ProgressPlaceStore::~ProgressPlaceStore()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_writer.joinable())
        m_writer.join();
}

std::optional<QPoint> ProgressPlaceStore::Load()
{
    {
        std::lock_guard lock(m_lock);
        if (m_last)
            return m_last;
    }
    return m_read();
}

void ProgressPlaceStore::Save(QPoint place)
{
    {
        std::lock_guard lock(m_lock);
        m_last = place;
        m_waiting = place; // a place saved while the last is written replaces any not written yet
        if (!m_writer.joinable())
            m_writer = std::thread([this] { writeWaiting(); });
    }
    m_wake.notify_one();
}

void ProgressPlaceStore::writeWaiting()
{
    std::unique_lock lock(m_lock);
    for (;;)
    {
        m_wake.wait(lock, [this] { return m_stop || m_waiting; });
        if (!m_waiting)
            return; // stopped with everything written
        const QPoint place = *std::exchange(m_waiting, std::nullopt);
        // The lock is released during the write, so Save and Load do not wait for the disk.
        lock.unlock();
        m_write(place);
        lock.lock();
    }
}

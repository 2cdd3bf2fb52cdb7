#include "tree/ForeignHeapRelease.h"

#include <malloc.h>

namespace halvane
{
ForeignHeapRelease::ForeignHeapRelease(std::function<void(std::size_t)> released) : m_released(std::move(released)) {}

ForeignHeapRelease::~ForeignHeapRelease()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // Handed over after the thread had ended, or with none started.
    for (auto& [batch, size] : m_waiting)
    {
        batch.reset();
        if (m_released)
            m_released(size);
    }
}

void ForeignHeapRelease::hand(std::shared_ptr<void> batch, std::size_t size)
{
    {
        std::lock_guard lock(m_lock);
        m_waiting.emplace_back(std::move(batch), size);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_one();
}

void ForeignHeapRelease::run()
{
    for (;;)
    {
        std::pair<std::shared_ptr<void>, std::size_t> next;
        {
            std::unique_lock lock(m_lock);
            m_wake.wait(lock, [this] { return m_stop || !m_waiting.empty(); });
            if (m_waiting.empty())
                return;
            next = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        // The batch's destruction runs here, where its chunks go back to the arenas they came from.
        next.first.reset();
        malloc_trim(0);
        if (m_released)
            m_released(next.second);
    }
}
} // namespace halvane

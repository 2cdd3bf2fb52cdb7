#include "tree/WindowTurns.h"

#include <QCoreApplication>
#include <algorithm>
#include <ctime>

namespace halvane
{
std::chrono::nanoseconds WindowTurns::ThreadProcessorTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

WindowTurns::WindowTurns()
{
    // A zero timer, not a posted call: it runs once the events waiting have been handled and beside the other
    // timers due, so that a timer of the window never waits for two slices and the paint between them.
    m_next.setSingleShot(true);
    m_next.setInterval(0);
    connect(&m_next, &QTimer::timeout, this, &WindowTurns::pass);
}

WindowTurns& WindowTurns::instance()
{
    // One for the window thread, going with the application that owns it.
    static QPointer<WindowTurns> turns;
    if (!turns)
    {
        turns = new WindowTurns;
        turns->setParent(QCoreApplication::instance());
    }
    return *turns;
}

void WindowTurns::Run(QObject* owner, std::function<bool(Clock::time_point until)> slice)
{
    WindowTurns& turns = instance();
    turns.m_work.push_back({owner, std::move(slice)});
    turns.post();
}

void WindowTurns::post()
{
    if (m_next.isActive() || m_running)
        return; // the pass under way starts the next one when it ends
    m_next.start();
}

void WindowTurns::pass()
{
    if (m_running)
        return; // a slice's own event loop: its pass ends first
    m_running = true;
    // Processor time, not the clock's: a thread that waited for events did nothing beside the passes.
    const std::chrono::nanoseconds besides =
        m_lastPassEnd.count() > 0 ? ThreadProcessorTime() - m_lastPassEnd : std::chrono::nanoseconds{};
    const auto slice =
        std::clamp(std::chrono::duration_cast<std::chrono::microseconds>(kStep - besides), kShortestSlice, kSlice);
    const Clock::time_point until = Clock::now() + slice;
    // Each piece of work that was waiting runs at most once; what one leaves of the slice goes to the next.
    for (std::size_t waiting = m_work.size(); waiting > 0 && !m_work.empty(); --waiting)
    {
        Work work = std::move(m_work.front());
        m_work.pop_front();
        if (!work.owner)
            continue;
        const bool more = work.slice(until);
        if (more && work.owner)
            m_work.push_back(std::move(work));
        if (more || Clock::now() >= until)
            break;
    }
    m_running = false;
    m_lastPassEnd = m_work.empty() ? std::chrono::nanoseconds{} : ThreadProcessorTime();
    if (!m_work.empty())
        post();
}
} // namespace halvane

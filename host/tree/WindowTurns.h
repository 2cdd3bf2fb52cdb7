#pragma once
// Work the window thread does beside the user's (a large profile's nodes placed, their rows made) runs in slices,
// and one pass of the event loop runs one slice of all of it together: a pass holds the window for a slice and
// the paint after it, never for a slice of each piece of work one after another.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>

namespace halvane
{
class WindowTurns : public QObject
{
  public:
    using Clock = std::chrono::steady_clock;
    // What one pass spends on all of the work together, at most.
    static constexpr std::chrono::microseconds kSlice{5000};
    // What a pass and what the window thread does until the next (the paint, a progress window's work that pumps
    // the passes) may take together: that work, as long as it took the last time, comes out of the slice.
    static constexpr std::chrono::microseconds kStep{8000};
    static constexpr std::chrono::microseconds kShortestSlice{2000};

    // `slice` does what it can before `until` and says whether work is left; it runs again in a later pass, after
    // the other work waiting, until it says no or `owner` goes.
    static void Run(QObject* owner, std::function<bool(Clock::time_point until)> slice);
    // The calling thread's processor time: what it did, not what it waited.
    static std::chrono::nanoseconds ThreadProcessorTime();

  private:
    struct Work
    {
        QPointer<QObject> owner;
        std::function<bool(Clock::time_point)> slice;
    };
    WindowTurns();
    static WindowTurns& instance();
    void post();
    void pass();

    std::deque<Work> m_work;
    QTimer m_next;
    bool m_running = false;
    std::chrono::nanoseconds m_lastPassEnd{}; // the thread's processor time when the last pass ended; 0 after idling
};
} // namespace halvane

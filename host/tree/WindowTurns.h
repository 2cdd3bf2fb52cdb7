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
    // What one pass spends on all of the work together.
    static constexpr std::chrono::microseconds kSlice{7000};

    // `slice` does what it can before `until` and says whether work is left; it runs again in a later pass, after
    // the other work waiting, until it says no or `owner` goes.
    static void Run(QObject* owner, std::function<bool(Clock::time_point until)> slice);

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
};
} // namespace halvane

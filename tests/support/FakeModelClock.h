#pragma once
// A clock for the device objects that moves only when they pause (or, when asked, a little at every look), so
// that waits of many seconds pass at once. Records every pause.
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "model/Pause.h"

namespace halvane::test
{
class FakeModelClock
{
  public:
    using time_point = std::chrono::steady_clock::time_point;

    explicit FakeModelClock(std::chrono::milliseconds stepPerLook = std::chrono::milliseconds(0)) : m_step(stepPerLook)
    {
        m_previousPause = SetModelPauseHook(
            [this](std::chrono::milliseconds pause)
            {
                std::lock_guard lock(m_lock);
                m_pauses.push_back(static_cast<int>(pause.count()));
                m_now += pause;
            });
        m_previousClock = SetModelClockHook(
            [this]
            {
                std::lock_guard lock(m_lock);
                m_now += m_step;
                return m_now;
            });
    }
    ~FakeModelClock()
    {
        SetModelPauseHook(m_previousPause);
        SetModelClockHook(m_previousClock);
    }
    FakeModelClock(const FakeModelClock&) = delete;
    FakeModelClock& operator=(const FakeModelClock&) = delete;

    void Advance(std::chrono::milliseconds by)
    {
        std::lock_guard lock(m_lock);
        m_now += by;
    }
    void SetStepPerLook(std::chrono::milliseconds step)
    {
        std::lock_guard lock(m_lock);
        m_step = step;
    }
    std::chrono::milliseconds Elapsed() const
    {
        std::lock_guard lock(m_lock);
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_now - m_start);
    }
    std::vector<int> Pauses() const
    {
        std::lock_guard lock(m_lock);
        return m_pauses;
    }
    void ClearPauses()
    {
        std::lock_guard lock(m_lock);
        m_pauses.clear();
    }

  private:
    mutable std::mutex m_lock;
    // From the real clock's present: a download that began under the real clock and goes on under this one must see
    // time go on, not stand still until a fixed start far behind a machine that has been up for hours catches up.
    time_point m_start = std::chrono::steady_clock::now();
    time_point m_now = m_start;
    std::chrono::milliseconds m_step;
    std::vector<int> m_pauses;
    std::function<void(std::chrono::milliseconds)> m_previousPause;
    std::function<time_point()> m_previousClock;
};
} // namespace halvane::test

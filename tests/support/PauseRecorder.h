/*
 * Swaps in a hook that stores each pause, in whole milliseconds, and puts the former hook back on
 * destruction. Nested recorders must therefore be destroyed in reverse order of creation.
 */
#pragma once
// Records the pauses the device objects make between retries instead of sleeping.
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "model/Pause.h"

namespace halvane::test
{
class PauseRecorder
{
  public:
    PauseRecorder()
    {
        // The hook holds this object's address, which is why the class can't be copied. Pauses may
        // arrive on another thread than the test's, hence the lock.
        m_previous = SetModelPauseHook(
            [this](std::chrono::milliseconds pause)
            {
                std::lock_guard lock(m_lock);
                m_pauses.push_back(static_cast<int>(pause.count()));
            });
    }
    ~PauseRecorder() { SetModelPauseHook(m_previous); }
    PauseRecorder(const PauseRecorder&) = delete;
    PauseRecorder& operator=(const PauseRecorder&) = delete;

    std::vector<int> Pauses() const
    {
        std::lock_guard lock(m_lock);
        return m_pauses;
    }
    void Clear()
    {
        std::lock_guard lock(m_lock);
        m_pauses.clear();
    }

  private:
    mutable std::mutex m_lock;
    std::vector<int> m_pauses;
    std::function<void(std::chrono::milliseconds)> m_previous;
};
} // namespace halvane::test

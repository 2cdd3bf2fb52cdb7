#pragma once
// The lock of one port. Command code holds it for a whole request-and-reply exchange, possibly re-entering it from
// nested helpers; the reader thread takes it with a short timed try around each read. It remembers its owner so that
// the operations that must never run under it (listener changes, stopping the reader) can refuse instead of
// deadlocking against a reader that waits for it.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

class PortLock
{
  public:
    PortLock() = default;
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    void lock();
    bool try_lock();
    bool try_lock_for(std::chrono::milliseconds wait);
    template <class Rep, class Period> bool try_lock_for(const std::chrono::duration<Rep, Period>& wait)
    {
        return try_lock_for(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
    }
    void unlock();

    // True while the calling thread holds the lock (at any depth).
    bool HeldByCurrentThread() const;

  private:
    void noteAcquired();

    // Not a timed mutex: its steady-clock waits go through pthread_mutex_clocklock, which the thread checker of our
    // toolchain does not see, so every read under the lock looked unguarded to it.
    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0; // only touched by the owner
};

// Guards the listener array of a port; recursive so that a listener may add another listener from its offer.
using ListenerLock = std::recursive_mutex;

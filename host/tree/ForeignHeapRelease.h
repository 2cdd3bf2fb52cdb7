#pragma once
// Records a reader's threads made hold heap of those threads' arenas. Freed on the window thread, their chunks go to
// that thread's own cache and are handed out again to what it allocates next (the nodes placed from them), and those
// few live chunks then keep every page of the other arenas in memory. Let go in batches on a thread of their own
// instead, the arenas' freed pages go back to the system as the window thread takes new ones.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace halvane
{
// Runs each handed batch's destruction on one thread, then returns the free heap to the system. `released` (tests)
// hears of each batch's size once it is gone.
class ForeignHeapRelease
{
  public:
    explicit ForeignHeapRelease(std::function<void(std::size_t)> released = {});
    ~ForeignHeapRelease(); // what was handed over goes before it returns
    ForeignHeapRelease(const ForeignHeapRelease&) = delete;
    ForeignHeapRelease& operator=(const ForeignHeapRelease&) = delete;

    template <class T> void Release(std::vector<T>&& batch)
    {
        if (batch.empty())
            return;
        const std::size_t size = batch.size();
        // Moved in, never copied: the only owner is the queue's, so the batch goes on the release thread.
        hand(std::make_shared<std::vector<T>>(std::move(batch)), size);
    }

  private:
    void hand(std::shared_ptr<void> batch, std::size_t size);
    void run();

    std::function<void(std::size_t)> m_released;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::pair<std::shared_ptr<void>, std::size_t>> m_waiting;
    bool m_stop = false;
    std::thread m_thread; // started with the first batch
};
} // namespace halvane

// The port lock's timed try, which the reader takes around each read: it gives up after its wait while another
// thread holds the lock, gets it once that thread lets go, and re-enters on the thread that holds it.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "model/PortLock.h"

TEST(PortLock, TimedTryWaitsForTheOtherThreadAndReentersOnItsOwn)
{
    using namespace std::chrono;
    PortLock lock;
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder(
        [&]
        {
            lock.lock();
            held = true;
            while (!release)
                std::this_thread::sleep_for(milliseconds(1));
            lock.unlock();
        });
    while (!held)
        std::this_thread::yield();
    EXPECT_FALSE(lock.HeldByCurrentThread());
    const auto start = steady_clock::now();
    EXPECT_FALSE(lock.try_lock_for(milliseconds(30)));
    EXPECT_GE(steady_clock::now() - start, milliseconds(30));
    EXPECT_FALSE(lock.try_lock());

    release = true;
    ASSERT_TRUE(lock.try_lock_for(seconds(10)));
    holder.join();
    EXPECT_TRUE(lock.HeldByCurrentThread());
    ASSERT_TRUE(lock.try_lock_for(milliseconds(1))) << "the holder enters again";
    lock.unlock();
    EXPECT_TRUE(lock.HeldByCurrentThread());
    lock.unlock();
    EXPECT_FALSE(lock.HeldByCurrentThread());
}

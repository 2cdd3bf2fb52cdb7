// A call queued from a worker runs on the receiver's thread, in the order queued, and sees what the worker wrote
// before queuing it, with no report from the thread checker: the ordering Qt's queue gives is visible to it.
// Nothing runs once the receiver is gone.
#include "PumpUntil.h"
#include "messages/QueuedCall.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace
{

TEST(QueuedCall, AWorkersCallsRunOnTheReceiversThreadInOrderWithWhatItWrote)
{
    QObject receiver;
    // Plain memory, written by the worker while this thread runs the calls: only the hand-off orders the two.
    std::vector<int> written(200, -1);
    std::vector<int> seen;
    bool wrongThread = false;
    std::thread worker(
        [&]
        {
            for (int i = 0; i < 200; ++i)
            {
                written[static_cast<std::size_t>(i)] = i;
                std::vector<int> batch(static_cast<std::size_t>(i % 7 + 1), i);
                EXPECT_TRUE(halvane::QueueCall(&receiver,
                                               [&, i, batch = std::move(batch)]
                                               {
                                                   wrongThread |= QThread::currentThread() != receiver.thread();
                                                   EXPECT_EQ(written[static_cast<std::size_t>(i)], i);
                                                   EXPECT_EQ(batch.front(), i);
                                                   seen.push_back(i);
                                               }));
                if (i % 20 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    const bool all = halvane::test::PumpUntil([&] { return seen.size() == 200; });
    worker.join();
    ASSERT_TRUE(all);
    EXPECT_FALSE(wrongThread);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
}

TEST(QueuedCall, ACallForAReceiverThatIsGoneNeverRuns)
{
    bool ran = false;
    {
        QObject receiver;
        std::thread worker([&] { halvane::QueueCall(&receiver, [&] { ran = true; }); });
        worker.join();
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}
} // namespace

// The window thread's work in slices: a pass of the event loop runs one slice, and what else the window has to do
// (its timers, like its input and paint) gets a turn between two passes, never only after two of them.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <string>

#include "tree/WindowTurns.h"

using halvane::WindowTurns;

TEST(WindowTurnsTest, ATimerOfTheWindowRunsBetweenTwoSlices)
{
    constexpr int kSlices = 12;
    std::string order; // 's' a slice, 't' a turn of the timer
    int slices = 0;
    QObject owner;
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] { order += 't'; });
    timer.start();
    WindowTurns::Run(&owner,
                     [&](WindowTurns::Clock::time_point until)
                     {
                         // A slice that takes all of its time, as placing a large profile's nodes does.
                         while (WindowTurns::Clock::now() < until)
                         {
                         }
                         order += 's';
                         if (++slices < kSlices)
                             return true;
                         loop.quit();
                         return false;
                     });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_EQ(slices, kSlices) << order;
    // The timer is due again when a slice ends: from its first turn on, no slice follows another without it.
    const auto first = order.find('t');
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(order.find("ss", first), std::string::npos) << order;
}

// The window thread's work in slices: a pass of the event loop runs one slice, and what else the window has to do
// (its timers, like its input and paint) gets a turn between two passes, never only after two of them.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <string>
#include <vector>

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

// What the window thread does between two passes comes out of the next slice, as a progress window's work does when
// it pumps the passes between its own steps: a pass and that work together stay within a step.
TEST(WindowTurnsTest, WorkBesideThePassesComesOutOfTheSlice)
{
    using std::chrono::microseconds;
    constexpr int kPerPhase = 8;
    std::vector<microseconds> alone, beside; // what each slice was given
    bool busy = false;
    QObject owner;
    QEventLoop loop;
    QTimer other;
    other.setInterval(0);
    QObject::connect(&other, &QTimer::timeout,
                     [&]
                     {
                         // Processor time, as the window's own work takes it, whatever else the machine runs.
                         using halvane::WindowTurns;
                         const auto until = WindowTurns::ThreadProcessorTime() + std::chrono::milliseconds(6);
                         while (busy && WindowTurns::ThreadProcessorTime() < until)
                         {
                         }
                     });
    other.start();
    WindowTurns::Run(&owner,
                     [&](WindowTurns::Clock::time_point until)
                     {
                         const auto given =
                             std::chrono::duration_cast<microseconds>(until - WindowTurns::Clock::now());
                         auto& phase = busy ? beside : alone;
                         phase.push_back(given);
                         busy = alone.size() >= kPerPhase;
                         if (beside.size() < kPerPhase)
                             return true;
                         loop.quit();
                         return false;
                     });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_EQ(beside.size(), static_cast<std::size_t>(kPerPhase));
    // The first of each phase follows the other phase's passes.
    std::sort(alone.begin() + 1, alone.end());
    std::sort(beside.begin() + 1, beside.end());
    EXPECT_GE(alone[kPerPhase / 2], WindowTurns::kSlice - microseconds(500));
    EXPECT_LE(beside[kPerPhase / 2], WindowTurns::kStep - microseconds(6000) + microseconds(500))
        << "a slice was given " << beside[kPerPhase / 2].count() << " us beside 6 ms of other work";
}

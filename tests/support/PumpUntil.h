#pragma once
// Runs the window thread's events until a condition holds or the deadline passes, for tests that are that thread.
#include <QCoreApplication>
#include <chrono>

namespace halvane::test
{
template <class Condition>
bool PumpUntil(Condition&& condition, std::chrono::milliseconds deadline = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}
} // namespace halvane::test

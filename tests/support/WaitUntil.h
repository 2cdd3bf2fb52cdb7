#pragma once
// Waits for a condition with a deadline instead of sleeping for a fixed time.
#include <chrono>
#include <thread>

namespace halvane::test
{
template <class Condition>
bool WaitUntil(Condition&& condition, std::chrono::milliseconds deadline = std::chrono::seconds(10))
{
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}
} // namespace halvane::test

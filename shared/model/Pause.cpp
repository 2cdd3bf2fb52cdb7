#include "model/Pause.h"

#include <mutex>
#include <thread>

namespace halvane
{
namespace
{
std::mutex g_hookMutex;
std::function<void(std::chrono::milliseconds)> g_hook;
std::function<std::chrono::steady_clock::time_point()> g_clock;
} // namespace

void ModelPause(std::chrono::milliseconds duration)
{
    std::function<void(std::chrono::milliseconds)> hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook)
        hook(duration);
    else if (duration.count() <= 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(duration);
}

std::function<void(std::chrono::milliseconds)> SetModelPauseHook(std::function<void(std::chrono::milliseconds)> hook)
{
    std::lock_guard lock(g_hookMutex);
    std::swap(g_hook, hook);
    return hook;
}

std::chrono::steady_clock::time_point ModelNow()
{
    std::function<std::chrono::steady_clock::time_point()> clock;
    {
        std::lock_guard lock(g_hookMutex);
        clock = g_clock;
    }
    return clock ? clock() : std::chrono::steady_clock::now();
}

std::function<std::chrono::steady_clock::time_point()>
SetModelClockHook(std::function<std::chrono::steady_clock::time_point()> hook)
{
    std::lock_guard lock(g_hookMutex);
    std::swap(g_clock, hook);
    return hook;
}
} // namespace halvane

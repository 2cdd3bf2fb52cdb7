/*
 * Carries out waits and tells the time. ModelPause hands the duration to the hook if one is set,
 * else yields or sleeps, in short slices when the thread has a pump. The hooks are shared by all
 * threads under one mutex, while the pump and the time it last ran belong to each thread and need
 * no lock. Other waits can alternate PumpWhileWaiting and WaitPumpDue as pumpedSleep does.
 */
#include "model/Pause.h"
#include "model/Termination.h"

#include <algorithm>
#include <mutex>
#include <thread>

namespace halvane
{
namespace
{
std::mutex g_hookMutex;
std::function<void(std::chrono::milliseconds)> g_hook;
std::function<std::chrono::steady_clock::time_point()> g_clock;
thread_local std::function<bool()> t_pump;
thread_local std::chrono::steady_clock::time_point t_lastPump{};

void pumpedSleep(std::chrono::milliseconds duration)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;)
    {
        // Comes before the look at the clock, so even the shortest pumped pause runs the pump
        // once. The answer is ignored: a cancelled window does not shorten the pause, termination
        // does.
        PumpWhileWaiting();
        // A termination signal ends the wait: what follows it is the way out.
        if (TerminationRequested())
            return;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, WaitPumpDue()));
    }
}
} // namespace

void ModelPause(std::chrono::milliseconds duration)
{
    // Copied so that the hook runs outside the mutex; it may then install another hook without
    // deadlocking.
    std::function<void(std::chrono::milliseconds)> hook;
    {
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    if (hook)
        hook(duration);
    else if (duration.count() <= 0)
        std::this_thread::yield();
    else if (t_pump)
        pumpedSleep(duration);
    else
        std::this_thread::sleep_for(duration);
}

std::function<void(std::chrono::milliseconds)> SetModelPauseHook(std::function<void(std::chrono::milliseconds)> hook)
{
    std::lock_guard lock(g_hookMutex);
    std::swap(g_hook, hook);
    return hook;
}

std::function<bool()> SetWaitPump(std::function<bool()> pump)
{
    std::swap(t_pump, pump);
    return pump;
}

bool HasWaitPump()
{
    return static_cast<bool>(t_pump);
}

bool PumpWhileWaiting()
{
    // A copy: the pump may run a window's end, which puts another pump in place.
    if (std::function<bool()> pump = t_pump)
    {
        t_lastPump = std::chrono::steady_clock::now();
        return pump() && !TerminationRequested();
    }
    return !TerminationRequested();
}

std::chrono::milliseconds WaitPumpDue()
{
    using namespace std::chrono;
    // A thread that has not pumped yet gets the full 5 ms. Otherwise 2 ms since the last pump
    // leave 3, and 9 ms leave -4, which the clamp lifts to 1 so that a waiting loop does not spin.
    if (t_lastPump == steady_clock::time_point{})
        return kWaitPumpSlice;
    const auto left = duration_cast<milliseconds>(kWaitPumpSlice - (steady_clock::now() - t_lastPump));
    return std::clamp<milliseconds>(left, milliseconds(1), kWaitPumpSlice);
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

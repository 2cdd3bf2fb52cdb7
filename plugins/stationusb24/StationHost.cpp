/*
 * Gives the plug-in its one shared context, its formatted log lines and its UTC time. An installed
 * clock runs with g_clockLock held, so it must not call GetUtcNanoseconds or SetUtcClock itself.
 */
#include "StationHost.h"

#include <chrono>
#include <cstdarg>
#include <mutex>

#include "strings/Format.h"

namespace halvane::station
{
namespace
{
std::mutex g_clockLock;
std::function<std::uint64_t()> g_clock;
} // namespace

PluginContext& Context()
{
    // Built on first use, so code that runs during static initialisation finds it ready.
    static PluginContext context;
    return context;
}

void Log(int level, int kind, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatList(format, args);
    va_end(args);
    LogText(level, kind, std::move(text));
}

std::uint64_t GetUtcNanoseconds()
{
    {
        std::lock_guard lock(g_clockLock);
        if (g_clock)
            return g_clock();
    }
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

void SetUtcClock(std::function<std::uint64_t()> clock)
{
    std::lock_guard lock(g_clockLock);
    g_clock = std::move(clock);
}
} // namespace halvane::station

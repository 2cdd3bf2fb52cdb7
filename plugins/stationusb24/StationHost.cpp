#include "StationHost.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace halvane::station
{
namespace
{
std::atomic<SPluginHost*> g_host{nullptr};
std::mutex g_clockLock;
std::function<std::uint64_t()> g_clock;
} // namespace

SPluginHost* Host()
{
    return g_host.load();
}

void SetHost(SPluginHost* host)
{
    g_host.store(host);
}

void LogText(int level, int kind, std::string text)
{
    SPluginHost* host = Host();
    if (host && host->log)
        host->log(level, kind, std::move(text));
}

void Log(int level, int kind, const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    LogText(level, kind, buffer);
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

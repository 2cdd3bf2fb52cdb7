#pragma once
// The plug-in's view of the host: the record handed to the entry, the log callback and the clock and pauses that
// tests replace.
#include <cstdint>
#include <functional>
#include <string>

#include "plugin/PluginContext.h"

namespace halvane::station
{
PluginContext& Context();
inline SPluginHost* Host()
{
    return Context().Host();
}
inline void SetHost(SPluginHost* host)
{
    Context().SetHost(host);
}

// printf-style line to the host's log; dropped without a host record.
void Log(int level, int kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
inline void LogText(int level, int kind, std::string text)
{
    Context().Log(level, kind, std::move(text));
}
// The text of a failure code through the string table of the record handed to the entry, as the log's lines are.
inline std::string ErrorText(int code)
{
    return Context().ErrorText(code);
}

// Nanoseconds since 1970-01-01 UTC; a test may install its own clock (empty restores the system's).
std::uint64_t GetUtcNanoseconds();
void SetUtcClock(std::function<std::uint64_t()> clock);
} // namespace halvane::station

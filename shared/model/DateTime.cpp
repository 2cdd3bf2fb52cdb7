#include "model/DateTime.h"

#include <chrono>
#include <ctime>

namespace halvane
{
namespace
{
SDateTime fromParts(const std::tm& parts, long long millis)
{
    SDateTime t;
    t.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
    t.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
    t.dayOfWeek = static_cast<std::uint16_t>(parts.tm_wday);
    t.day = static_cast<std::uint16_t>(parts.tm_mday);
    t.hour = static_cast<std::uint16_t>(parts.tm_hour);
    t.minute = static_cast<std::uint16_t>(parts.tm_min);
    t.second = static_cast<std::uint16_t>(parts.tm_sec);
    t.milliseconds = static_cast<std::uint16_t>(millis < 0 ? millis + 1000 : millis);
    return t;
}

SDateTime fromClock(bool utc)
{
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm parts{};
    if (utc)
        gmtime_r(&seconds, &parts);
    else
        localtime_r(&seconds, &parts);
    return fromParts(parts, millis);
}
} // namespace

SDateTime UtcFromUnixSeconds(std::int64_t seconds, int milliseconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    return fromParts(parts, milliseconds);
}

std::int64_t UnixSecondsOfUtc(const SDateTime& utc)
{
    std::tm tm{};
    tm.tm_year = utc.year - 1900;
    tm.tm_mon = utc.month - 1;
    tm.tm_mday = utc.day;
    tm.tm_hour = utc.hour;
    tm.tm_min = utc.minute;
    tm.tm_sec = utc.second;
    return static_cast<std::int64_t>(timegm(&tm));
}

SDateTime CurrentLocalTime()
{
    return fromClock(false);
}

SDateTime CurrentUtcTime()
{
    return fromClock(true);
}
} // namespace halvane

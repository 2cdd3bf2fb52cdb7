#pragma once
// A calendar date and time in the plain form the device objects keep (year .. milliseconds, day of week 0 = Sunday);
// whether it is local or UTC is said where a field holds one.
#include <cstddef>
#include <cstdint>

struct SDateTime
{
    std::uint16_t year = 0;
    std::uint16_t month = 0;
    std::uint16_t dayOfWeek = 0;
    std::uint16_t day = 0;
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t second = 0;
    std::uint16_t milliseconds = 0;
};

static_assert(sizeof(SDateTime) == 16);
static_assert(offsetof(SDateTime, month) == 2);
static_assert(offsetof(SDateTime, dayOfWeek) == 4);
static_assert(offsetof(SDateTime, day) == 6);
static_assert(offsetof(SDateTime, hour) == 8);
static_assert(offsetof(SDateTime, minute) == 10);
static_assert(offsetof(SDateTime, second) == 12);
static_assert(offsetof(SDateTime, milliseconds) == 14);

namespace halvane
{
SDateTime CurrentLocalTime();
SDateTime CurrentUtcTime();
// Seconds since 1970-01-01 UTC and back.
SDateTime UtcFromUnixSeconds(std::int64_t seconds, int milliseconds);
std::int64_t UnixSecondsOfUtc(const SDateTime& utc);
} // namespace halvane

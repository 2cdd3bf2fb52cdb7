#pragma once
// Dates and times: the calendar form the device objects keep (year .. milliseconds, day of week 0 = Sunday; whether
// it is local or UTC is said where a field holds one), its conversions, and the texts the program's files write.
//
// The files' dates are the short date of the C library's time locale (what "%x" gives); the pattern that names it
// in a file's "DateTimeFormat" line is built from the same source, so a file always names the form its rows use.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
// Nanoseconds since 1970-01-01 UTC (a sweep's time stamp), to the millisecond.
SDateTime UtcFromNanoseconds(std::uint64_t nanoseconds);
// Seconds since 1970-01-01 UTC with the milliseconds as a fraction.
double SecondsOfUtc(const SDateTime& utc);

// The locale's short date in pattern letters (d, dd, ddd, dddd, M, MM, MMM, MMMM, yy, yyyy; other text as it is,
// letters quoted): M/d/yyyy or MM/dd/yy in the United States. A locale whose date this notation cannot spell gets
// MM/dd/yy, and the dates are then written in that form.
std::string ShortDatePattern();
// The short date, " HH", the time separator, "mm", the separator, "ss", the decimal point and n times "n": the
// description of a time column whose texts are DateTimeText followed by the decimal point and n digits.
std::string DateTimePattern(int decimalPlaces, char timeSeparator, char decimalPoint);
// The calendar fields as they are (no zone is applied): the short date, a space, then hours, minutes and seconds
// of two digits each between time separators.
std::string DateTimeText(const SDateTime& time, char timeSeparator);
std::string DateTimeText(const SDateTime& time, std::string_view timeSeparator);
std::string UtcDateTimeText(std::int64_t unixSeconds, char timeSeparator);
// "MM-dd-yyyy THH_mm_ss": the stamp that names session folders and files.
std::string FileStamp(const SDateTime& time);
// "yyyyMMddHHmmss": the stamp that names a restore point's file.
std::string CompactStamp(const SDateTime& time);
// ISO 8601 UTC text of the current time to the second, the form every date column holds: "2026-03-15T14:05:09Z".
std::string UtcTimestampText();
std::string UtcTimestampText(const SDateTime& utc);
// That text read back; nothing for any other form.
std::optional<SDateTime> ParseUtcTimestampText(std::string_view text);
// The locale's date and time ("%x %X") of the calendar fields, taken as they are; empty when the text does not fit.
std::string LocaleDateTimeText(const SDateTime& time);
// The locale's date, then hours, minutes and seconds of two digits each, of the local time now.
std::string LocalNowText();
} // namespace halvane

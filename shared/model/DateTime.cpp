/*
 * Converts between calendar fields, Unix seconds and text. Clock and epoch readings pass through
 * std::tm into fromParts, and UnixSecondsOfUtc goes back through timegm. Locale-style text takes
 * two steps: patternOf turns the locale's strftime date format into a letter pattern, and dateText
 * fills that pattern in, so displayed dates follow the same pattern that DateTimePattern hands
 * out. fromParts records no time zone, so callers must know whether the fields are UTC or local.
 * The stamp functions use fixed layouts instead, and ParseUtcTimestampText reads the one
 * UtcTimestampText writes.
 */
#include "model/DateTime.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <langinfo.h>
#include <optional>

namespace halvane
{
namespace
{
// std::tm counts years from 1900 and months from 0, so 124 and 2 become 2024 and March.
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
    // The _r forms fill the caller's struct rather than a shared static one, so concurrent calls
    // do not overwrite each other.
    if (utc)
        gmtime_r(&seconds, &parts);
    else
        localtime_r(&seconds, &parts);
    return fromParts(parts, millis);
}

constexpr const char* kFallbackPattern = "MM/dd/yy";

// Letters are quoted so that dateText does not take a literal d, M or y for a field; a literal T
// becomes 'T' and a quote is doubled.
void appendLiteral(std::string& pattern, char c)
{
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c == '\'')
        pattern += "''";
    else if (letter)
        pattern += std::string{'\'', c, '\''};
    else
        pattern += c;
}

// The pattern of a strftime date format, or nothing when it uses a conversion the letters cannot spell.
std::optional<std::string> patternOf(const char* format)
{
    std::string pattern;
    for (const char* p = format; *p; ++p)
    {
        if (*p != '%')
        {
            appendLiteral(pattern, *p);
            continue;
        }
        // A format ending in a bare % or %- puts p on the terminator, which falls to the default
        // case and returns before the loop could step past the end.
        ++p;
        // glibc's "%-d": the number without its padding.
        const bool unpadded = *p == '-';
        if (unpadded)
            ++p;
        switch (*p)
        {
        case 'd':
            pattern += unpadded ? "d" : "dd";
            break;
        case 'm':
            pattern += unpadded ? "M" : "MM";
            break;
        case 'y':
            pattern += "yy";
            break;
        case 'Y':
            pattern += "yyyy";
            break;
        case 'b':
        case 'h':
            pattern += "MMM";
            break;
        case 'B':
            pattern += "MMMM";
            break;
        case 'a':
            pattern += "ddd";
            break;
        case 'A':
            pattern += "dddd";
            break;
        case 'D':
            pattern += "MM/dd/yy";
            break;
        case 'F':
            pattern += "yyyy-MM-dd";
            break;
        case '%':
            pattern += '%';
            break;
        default:
            // One conversion outside this list, such as %e, rejects the whole format, and
            // ShortDatePattern then uses the fallback.
            return std::nullopt;
        }
    }
    return pattern;
}

std::string twoDigits(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// One name of the locale (month or weekday) through strftime.
std::string nameOf(const char* conversion, const std::tm& parts)
{
    char text[128];
    const std::size_t n = std::strftime(text, sizeof text, conversion, &parts);
    // strftime returns 0 when the name does not fit and leaves the buffer unspecified; building
    // from n gives an empty string then.
    return std::string(text, n);
}

// Expands a letter pattern for one date: for 5 March 2024, "dd/MM/yy" gives 05/03/24 and
// "d/M/yyyy" gives 5/3/2024.
std::string dateText(const std::string& pattern, const std::tm& parts)
{
    std::string text;
    for (std::size_t i = 0; i < pattern.size();)
    {
        const char c = pattern[i];
        if (c == '\'')
        {
            // A quoted run; two quotes stand for one.
            std::size_t j = i + 1;
            if (j < pattern.size() && pattern[j] == '\'')
            {
                text += '\'';
                i = j + 1;
                continue;
            }
            // The next quote ends the run even if another follows. The letters "de", which
            // appendLiteral writes as 'd''e', are therefore read as two runs and come out as "de".
            while (j < pattern.size() && pattern[j] != '\'')
                text += pattern[j++];
            // For an unclosed quote j is the pattern's size, so i passes the end and the loop
            // stops.
            i = j + 1;
            continue;
        }
        if (c != 'd' && c != 'M' && c != 'y')
        {
            text += c;
            ++i;
            continue;
        }
        // The length of a run of equal letters picks the form: one is the plain number, two is
        // padded, three is the short name and four or more the full name. For y, up to two letters
        // give the two-digit year and more give the whole year.
        std::size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c)
            ++run;
        i += run;
        if (c == 'd')
            text += run == 1   ? std::to_string(parts.tm_mday)
                    : run == 2 ? twoDigits(parts.tm_mday)
                    : run == 3 ? nameOf("%a", parts)
                               : nameOf("%A", parts);
        else if (c == 'M')
            text += run == 1   ? std::to_string(parts.tm_mon + 1)
                    : run == 2 ? twoDigits(parts.tm_mon + 1)
                    : run == 3 ? nameOf("%b", parts)
                               : nameOf("%B", parts);
        else
            text += run <= 2 ? twoDigits((parts.tm_year + 1900) % 100) : std::to_string(parts.tm_year + 1900);
    }
    return text;
}

std::string dateTimeText(const std::tm& parts, std::string_view timeSeparator)
{
    std::string text = dateText(ShortDatePattern(), parts);
    text += ' ';
    text += twoDigits(parts.tm_hour);
    text += timeSeparator;
    text += twoDigits(parts.tm_min);
    text += timeSeparator;
    text += twoDigits(parts.tm_sec);
    return text;
}
} // namespace

SDateTime UtcFromUnixSeconds(std::int64_t seconds, int milliseconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    return fromParts(parts, milliseconds);
}

// timegm reads the fields as UTC whatever the process's time zone. It also normalizes them, so 31
// April counts as 1 May. Milliseconds and dayOfWeek are ignored.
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

SDateTime UtcFromNanoseconds(std::uint64_t nanoseconds)
{
    // 1500000000 ns splits into 1 s and 500 ms; anything below a millisecond is dropped.
    return UtcFromUnixSeconds(static_cast<std::int64_t>(nanoseconds / 1000000000ull),
                              static_cast<int>((nanoseconds / 1000000ull) % 1000));
}

double SecondsOfUtc(const SDateTime& utc)
{
    return static_cast<double>(UnixSecondsOfUtc(utc)) + utc.milliseconds / 1000.0;
}

SDateTime CurrentLocalTime()
{
    return fromClock(false);
}

SDateTime CurrentUtcTime()
{
    return fromClock(true);
}

std::string ShortDatePattern()
{
    // D_FMT follows the locale set by setlocale; in the default "C" locale it is %m/%d/%y, which
    // becomes MM/dd/yy.
    const char* format = nl_langinfo(D_FMT);
    if (!format || !*format)
        return kFallbackPattern;
    return patternOf(format).value_or(kFallbackPattern);
}

std::string DateTimePattern(int decimalPlaces, char timeSeparator, char decimalPoint)
{
    // With three places, ':' and '.', the fallback date pattern gives "MM/dd/yy HH:mm:ss.nnn".
    std::string text = ShortDatePattern() + " HH" + timeSeparator + "mm" + timeSeparator + "ss" + decimalPoint;
    // A negative count would turn into a huge size_t, so it is taken as zero.
    text.append(static_cast<std::size_t>(decimalPlaces > 0 ? decimalPlaces : 0), 'n');
    return text;
}

std::string DateTimeText(const SDateTime& time, char timeSeparator)
{
    // The view points at this function's own parameter, which outlives the call.
    return DateTimeText(time, std::string_view(&timeSeparator, 1));
}

std::string DateTimeText(const SDateTime& time, std::string_view timeSeparator)
{
    std::tm parts{};
    parts.tm_year = time.year - 1900;
    parts.tm_mon = time.month - 1;
    parts.tm_mday = time.day;
    parts.tm_hour = time.hour;
    parts.tm_min = time.minute;
    parts.tm_sec = time.second;
    // The fields are written as they came; only the weekday a pattern may name comes from the calendar.
    std::tm calendar = parts;
    // timegm rewrites its argument, hence the copy: 31 April is still printed as the 31st, with
    // the weekday of 1 May.
    timegm(&calendar);
    parts.tm_wday = calendar.tm_wday;
    return dateTimeText(parts, timeSeparator);
}

std::string UtcDateTimeText(std::int64_t unixSeconds, char timeSeparator)
{
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    return dateTimeText(parts, std::string_view(&timeSeparator, 1));
}

std::string FileStamp(const SDateTime& t)
{
    char text[64];
    // Month comes first and the text has no colons or slashes: 03-05-2024 T14_07_09.
    std::snprintf(text, sizeof text, "%02d-%02d-%04d T%02d_%02d_%02d", t.month, t.day, t.year, t.hour, t.minute,
                  t.second);
    return text;
}

std::string CompactStamp(const SDateTime& t)
{
    char text[64];
    // Fields run from year to second with fixed padding, so stamps with four-digit years sort by
    // time as plain text: 20240305140709.
    std::snprintf(text, sizeof text, "%04u%02u%02u%02u%02u%02u", unsigned{t.year}, unsigned{t.month}, unsigned{t.day},
                  unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
    return text;
}

std::string UtcTimestampText()
{
    return UtcTimestampText(CurrentUtcTime());
}

std::string UtcTimestampText(const SDateTime& utc)
{
    char text[80]; // room for any unsigned, though a date never needs it
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", unsigned{utc.year}, unsigned{utc.month},
                  unsigned{utc.day}, unsigned{utc.hour}, unsigned{utc.minute}, unsigned{utc.second});
    return text;
}

std::optional<SDateTime> ParseUtcTimestampText(std::string_view text)
{
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int used = 0;
    // sscanf needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    // %n is not counted among the six results, and used stays 0 unless the Z matched, so comparing
    // it with the size rejects both a missing Z and trailing text. Widths are upper limits, so
    // "2024-3-5T1:2:3Z" parses too. Second 60 admits a leap second, and the day is checked against
    // 31 for every month.
    if (std::sscanf(copy.c_str(), "%4u-%2u-%2uT%2u:%2u:%2uZ%n", &year, &month, &day, &hour, &minute, &second, &used) !=
            6 ||
        used != static_cast<int>(copy.size()) || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
        minute > 59 || second > 60)
        return std::nullopt;
    SDateTime utc;
    utc.year = static_cast<std::uint16_t>(year);
    utc.month = static_cast<std::uint16_t>(month);
    utc.day = static_cast<std::uint16_t>(day);
    utc.hour = static_cast<std::uint16_t>(hour);
    utc.minute = static_cast<std::uint16_t>(minute);
    utc.second = static_cast<std::uint16_t>(second);
    return utc;
}

std::string LocaleDateTimeText(const SDateTime& time)
{
    // The trip through seconds fills in the weekday and day of the year, which %x may need; timegm
    // and gmtime_r both work in UTC, so the hour does not shift.
    const std::time_t seconds = static_cast<std::time_t>(UnixSecondsOfUtc(time));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64];
    // On 0 the buffer's contents are unspecified, so an empty string is returned instead.
    if (std::strftime(text, sizeof text, "%x %X", &parts) == 0)
        return {};
    return text;
}

std::string LocalNowText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[128];
    // The date follows the locale, but the time is always in 24-hour form.
    std::strftime(text, sizeof text, "%x %H:%M:%S", &local);
    return text;
}
} // namespace halvane

// The files' date texts and the pattern their "DateTimeFormat" line names, in the locales a user may run under.
#include <gtest/gtest.h>

#include <ctime>

#include "model/DateTime.h"
#include "TestEnv.h"

using namespace halvane;
using halvane::test::ScopedLocale;

namespace
{
// 2023-11-04 07:05:09 UTC, a Saturday: one-digit day and month show their padding.
constexpr std::int64_t kSeconds = 1699081509;

std::string strftimeText(const char* format)
{
    const std::time_t t = kSeconds;
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[128];
    return std::string(text, std::strftime(text, sizeof text, format, &parts));
}
} // namespace

TEST(DateTimeText, TheRowsAreTheLocalesShortDateAndTheHeaderNamesThatForm)
{
    struct Case
    {
        const char* locale;
        const char* pattern;
        const char* text;
    };
    const Case cases[] = {
        {"C", "MM/dd/yy HH:mm:ss.nnn", "11/04/23 07:05:09"},
        {"en_US.UTF-8", "MM/dd/yyyy HH:mm:ss.nnn", "11/04/2023 07:05:09"},
        {"de_DE.UTF-8", "dd.MM.yyyy HH:mm:ss,nnn", "04.11.2023 07:05:09"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.locale);
        ScopedLocale locale(c.locale);
        ASSERT_TRUE(locale.ok());
        const char point = std::string(c.locale).starts_with("de") ? ',' : '.';
        EXPECT_EQ(DateTimePattern(3, ':', point), c.pattern);
        EXPECT_EQ(UtcDateTimeText(kSeconds, ':'), c.text);
        // Files written before keep reading the same: the rows are what "%x" gave them.
        EXPECT_EQ(UtcDateTimeText(kSeconds, ':'), strftimeText("%x %H:%M:%S"));
        EXPECT_EQ(DateTimeText(UtcFromUnixSeconds(kSeconds, 0), '.'), strftimeText("%x %H.%M.%S"));
    }
}

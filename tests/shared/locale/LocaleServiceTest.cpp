/*
 * Switches the numeric locale for each case and checks that the decimal point, list separator and
 * fixed formatting follow it, and that text in the locale's own form reads back to the same
 * number.
 */
#include "TestEnv.h"
#include "locale/LocaleService.h"

#include <gtest/gtest.h>

using halvane::LocaleService;

TEST(LocaleService, FollowsTheNumericLocale)
{
    struct Case
    {
        const char* locale;
        char point;
        const char* separator;
        const char* fixed;
    };
    const Case cases[] = {
        {"C", '.', ",", "-1.50"},
        {"en_US.UTF-8", '.', ",", "-1.50"},
        {"de_DE.UTF-8", ',', ";", "-1,50"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.locale);
        halvane::test::ScopedLocale locale(c.locale);
        ASSERT_TRUE(locale.ok()) << c.locale << " is not installed (scripts/setup generates it)";
        EXPECT_EQ(c.point, LocaleService::decimalPoint());
        EXPECT_EQ(c.separator, LocaleService::listSeparator());
        EXPECT_EQ(c.fixed, LocaleService::formatFixed(-1.5, 2));
        EXPECT_EQ(std::optional<double>(-1.5), LocaleService::parse(c.fixed));
        // A point must still be read as the decimal sign under de_DE, where the comma is the usual
        // one.
        EXPECT_EQ(std::optional<double>(0.25), LocaleService::parse("0.25"));
        EXPECT_EQ(std::nullopt, LocaleService::parse("abc"));
    }
}

/*
 * Pins down how version numbers compare, print and parse. Each test walks a table, and the
 * comparison test derives the expected result of all six operators from a single order value, so
 * that they must agree with each other.
 */
#include "version/SVersionNumber.h"

#include <gtest/gtest.h>

TEST(SVersionNumber, OrdersByMajorThenMinor)
{
    struct Case
    {
        SVersionNumber a, b;
        int order; // -1 a < b, 0 equal, 1 a > b
    };
    // The minor is a whole number, not a decimal fraction: 2.1 is below 2.10, and 2.10 is above
    // 2.9.
    const Case cases[] = {
        {{1, 5}, {2, 0}, -1}, {{1, 99}, {2, 0}, -1}, {{2, 1}, {2, 10}, -1}, {{2, 10}, {2, 9}, 1},
        {{3, 0}, {3, 0}, 0},  {{-1, 5}, {0, 0}, -1}, {{0, -1}, {0, 0}, -1}, {{10, 0}, {9, 99}, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.a.Format() + " vs " + c.b.Format());
        EXPECT_EQ(c.order < 0, c.a < c.b);
        EXPECT_EQ(c.order > 0, c.a > c.b);
        EXPECT_EQ(c.order >= 0, c.a >= c.b);
        EXPECT_EQ(c.order <= 0, c.a <= c.b);
        EXPECT_EQ(c.order == 0, c.a == c.b);
        EXPECT_EQ(c.order != 0, c.a != c.b);
    }
}

TEST(SVersionNumber, FormatPadsTheMinorToTwoDigits)
{
    struct Case
    {
        SVersionNumber version;
        const char* text;
    };
    const Case cases[] = {
        {{2, 1}, "2.01"},    {{10, 15}, "10.15"}, {{0, 0}, "0.00"},
        {{2, 100}, "2.100"}, {{1, -1}, "1.-1"},   {{-3, 7}, "-3.07"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, c.version.Format());
    EXPECT_EQ(SVersionNumber(0, 0), SVersionNumber());
}

TEST(SVersionNumber, ParseNeedsADotWithDigitsOnBothSides)
{
    struct Case
    {
        const char* text;
        bool valid;
        SVersionNumber version;
    };
    // A third part is ignored, so 3.2.1 reads as 3.2. Text on both sides of the dot is enough, and
    // what is not a number counts as 0: x.y gives 0.0.
    const Case cases[] = {
        {"2.05", true, {2, 5}},  {"1.01", true, {1, 1}}, {"10.15", true, {10, 15}},
        {"3.2.1", true, {3, 2}}, {"2.", false, {}},      {".5", false, {}},
        {"2", false, {}},        {"", false, {}},        {"x.y", true, {0, 0}},
    };
    for (const Case& c : cases)
    {
        // Starts at a value no row expects, to show that a failed parse leaves the output alone.
        SVersionNumber v(-7, -7);
        EXPECT_EQ(SVersionNumber::Parse(c.text, &v), c.valid) << c.text;
        EXPECT_EQ(v, c.valid ? c.version : SVersionNumber(-7, -7)) << c.text;
    }
}

/*
 * Converts numbers to text and back, and checks that the parsers take the whole text or nothing.
 * On bad or out-of-range input they return an empty optional, not a partial or clamped value. The
 * writers must give the same text whatever the locale, so their test runs under a German one and
 * feeds the results back to the parsers.
 */
#include "TestEnv.h"
#include "locale/NumberText.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace halvane;

TEST(NumberText, IntegersReadWholeTextInRangeOnly)
{
    // White space and line ends around the number are dropped, but a space inside refuses it.
    // 2147483648 is one past the largest int and must fail, not wrap. The 0x prefix counts only in
    // base 16 and needs a digit after it.
    struct Case
    {
        const char* text;
        int base;
        std::optional<int> value;
    };
    const Case cases[] = {
        {"0", 10, 0},
        {"-17", 10, -17},
        {"+42", 10, 42},
        {"  7 \r\n", 10, 7},
        {"2147483647", 10, 2147483647},
        {"-2147483648", 10, std::numeric_limits<int>::min()},
        {"2147483648", 10, std::nullopt},
        {"", 10, std::nullopt},
        {"  ", 10, std::nullopt},
        {"12a", 10, std::nullopt},
        {"1 2", 10, std::nullopt},
        {"--1", 10, std::nullopt},
        {"+-1", 10, std::nullopt},
        {"1.5", 10, std::nullopt},
        {"0x1F", 16, 31},
        {"ff", 16, 255},
        {"0x", 16, std::nullopt},
        {"0x1F", 10, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, parseInt(c.text, c.base)) << '"' << c.text << '"';
}

TEST(NumberText, UnsignedRefusesSignsAndOverflow)
{
    // The minus sign itself is refused, so "-0" fails although zero would fit; a plus is allowed.
    struct Case
    {
        const char* text;
        std::optional<unsigned> value;
    };
    const Case cases[] = {
        {"4294967295", 4294967295u}, {"4294967296", std::nullopt}, {"-1", std::nullopt}, {"+5", 5u},
        {"-0", std::nullopt},        {"x", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, parseUnsigned(c.text)) << '"' << c.text << '"';
    EXPECT_EQ(std::optional<unsigned long long>(18446744073709551615ull),
              parseUnsignedLongLong("18446744073709551615"));
    EXPECT_EQ(std::nullopt, parseUnsignedLongLong("18446744073709551616"));
}

TEST(NumberText, FloatingPointReadsBack)
{
    struct Case
    {
        const char* text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"0.1", 0.1},           {"-2.5e3", -2500.0},     {"+1", 1.0},        {"1e308", 1e308},
        {"1,5", std::nullopt},  {"1e999", std::nullopt}, {"", std::nullopt}, {".", std::nullopt},
        {"1.5x", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.value, parseDouble(c.text)) << '"' << c.text << '"';
    // NaN is unequal even to itself, so it cannot go into the table above.
    EXPECT_TRUE(std::isnan(*parseDouble("nan")));
    EXPECT_TRUE(std::isinf(*parseFloat("-inf")));
    // The range is that of the target type: 1e39 fits a double but exceeds the largest float,
    // about 3.4e38.
    EXPECT_EQ(std::nullopt, parseFloat("1e39"));
}

TEST(NumberText, WritesIgnoringACommaLocale)
{
    test::ScopedLocale german("de_DE.UTF-8");
    ASSERT_TRUE(german.ok()) << "de_DE.UTF-8 is not installed (scripts/setup generates it)";
    EXPECT_EQ("0.1", toText(0.1));
    EXPECT_EQ("-1234.5", toText(-1234.5));
    EXPECT_EQ("3.25", toText(3.25f));
    EXPECT_EQ("2.50", toFixedText(2.5, 2));
    struct General
    {
        double value;
        const char* text;
    };
    // Six significant digits with trailing zeros dropped. 1234567 has seven, so it is rounded and
    // moves to exponent form, as does 1e-05, while 0.0001 stays plain.
    const General general[] = {{1.0, "1"},
                               {1.5, "1.5"},
                               {0.0001, "0.0001"},
                               {1e-05, "1e-05"},
                               {123456.0, "123456"},
                               {1234567.0, "1.23457e+06"},
                               {2.0 / 3.0, "0.666667"}};
    for (const General& g : general)
        EXPECT_EQ(g.text, toGeneralText(g.value, 6)) << g.value;
    EXPECT_EQ("-7", toText(-7));
    EXPECT_EQ("4294967295", toText(4294967295u));
    EXPECT_EQ("DEADBEEF", toHexText(0xdeadbeefu));
    EXPECT_EQ(std::optional<double>(2.5), parseDouble("2.5"));
    EXPECT_EQ(std::nullopt, parseDouble("2,5"));

    const double samples[] = {0.1, 1.0 / 3.0, -1e-300, 6.02214076e23, std::numeric_limits<double>::max()};
    // The comparison is exact, so the text must carry enough digits to restore the very same
    // value.
    for (double v : samples)
        EXPECT_EQ(v, parseDouble(toText(v))) << toText(v);
    // 16777217 is 2^24 + 1, which a float cannot hold; the sample is really 16777216.
    const float floatSamples[] = {0.1f, 1.0f / 3.0f, 16777217.0f, std::numeric_limits<float>::denorm_min()};
    for (float v : floatSamples)
        EXPECT_EQ(v, parseFloat(toText(v))) << toText(v);
}

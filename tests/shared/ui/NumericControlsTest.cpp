/*
 * Pins down how floats become text and text becomes floats in the UI, and how a coloured label
 * draws. The stream writer is run alone on string streams; the edit control is then fed by
 * simulated keys, by setText and by its own setters, because filtering keys, parsing text and
 * remembering a shown value are separate behaviours. The label is judged both by the colour it
 * reports and by the pixels it leaves in its parent's image.
 */
#include "ui/CEditNumericFloat.h"
#include "ui/CStaticColor.h"
#include "ui/WriteTrimmedFloat.h"
#include "TestEnv.h"

#include <QImage>
#include <QTest>
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

namespace
{

// Overrides only the decimal point; grouping stays at the base class default, which is none.
struct CommaPoint : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
};


// The locale is imbued before the write because the writer takes its decimal point from the
// stream. The classic default keeps results independent of the global locale.
std::string trimmed(int digits, double value, const std::locale& loc = std::locale::classic())
{
    std::ostringstream out;
    out.imbue(loc);
    WriteTrimmedFloat(out, digits, value);
    return out.str();
}

// The zero before the point counts as a digit, so 1/3 at eight digits gives 0.3333333 with seven
// threes. The fraction is dropped, not rounded into the integer part: 123456789.75 gives
// 123456789. A value cut down to nothing loses its sign too, so -0.000000001 gives 0. With zero
// digits, 7.6 does round, to 8.
TEST(WriteTrimmedFloatTest, Table)
{
    struct Case
    {
        int digits;
        double value;
        const char* text;
    } cases[] = {
        {8, 2.5, "2.5"},
        {8, 1000, "1000"},
        {8, -0.25, "-0.25"},
        {8, 0.000125, "0.000125"},
        {8, 0, "0"},
        {8, 100000000, "100000000"},
        {8, 123456789.75, "123456789"},
        // more integer digits than the cut: all of them stay
        {8, 12345678901.0, "12345678901"},
        {8, -12345678901.0, "-12345678901"},
        {8, 12345.678901, "12345.678"},
        {8, 1.0 / 3.0, "0.3333333"},
        {8, 0.000000001, "0"},
        {8, -0.000000001, "0"},
        {3, 2.0, "2"},
        {3, 3.14159, "3.14"},
        {0, 7.6, "8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(trimmed(c.digits, c.value), c.text) << c.digits << " digits of " << c.value;
}

TEST(WriteTrimmedFloatTest, UsesTheStreamsDecimalPointWithoutGrouping)
{
    // The locale takes ownership of the facet and deletes it with its last copy, so the bare new
    // needs no delete.
    const std::locale comma(std::locale::classic(), new CommaPoint);
    EXPECT_EQ(trimmed(8, 2.5, comma), "2,5");
    EXPECT_EQ(trimmed(8, -0.25, comma), "-0,25");
    EXPECT_EQ(trimmed(8, 1000, comma), "1000");
    EXPECT_EQ(trimmed(8, 100000, comma), "100000");
}

// Keys are filtered one character at a time, not by whether the whole text is a number: "e-E" and
// "1 2" stay, while a plus sign, or a comma under the default point, is dropped.
TEST(CEditNumericFloatTest, TypedCharacters)
{
    struct Case
    {
        const char* typed;
        QString text;
    } cases[] = {
        {"12.5", "12.5"}, {"a", ""},     {"1a2", "12"},        {"-1e-3", "-1e-3"}, {"2E5", "2E5"},
        {"1 2", "1 2"},   {"3,4", "34"}, {"!@#$%^&*()x+", ""}, {"e-E", "e-E"},     {"/1~", "1"},
    };
    for (const Case& c : cases)
    {
        CEditNumericFloat edit;
        QTest::keyClicks(&edit, c.typed);
        EXPECT_EQ(edit.text(), c.text) << "typed " << c.typed;
    }
}

// Typing, parsing and showing must agree on the separator, or text written by ShowFloat could not
// be read back by GetValue.
TEST(CEditNumericFloatTest, CommaLocaleTakesCommaNotPoint)
{
    halvane::test::ScopedCommaPoint comma;
    CEditNumericFloat edit;
    QTest::keyClicks(&edit, "1.5");
    EXPECT_EQ(edit.text(), "15");
    edit.clear();
    QTest::keyClicks(&edit, "1,5");
    EXPECT_EQ(edit.text(), "1,5");
    EXPECT_DOUBLE_EQ(edit.GetValue(), 1.5);
    edit.ShowFloat(2.25f);
    EXPECT_EQ(edit.text(), "2,25");
}

TEST(CEditNumericFloatTest, ControlKeysPass)
{
    CEditNumericFloat edit;
    QTest::keyClicks(&edit, "123");
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QTest::keyClick(&edit, Qt::Key_Home);
    // The minus lands in front only if Home got through the key filter; otherwise the text would
    // end up as "12-".
    QTest::keyClick(&edit, Qt::Key_Minus);
    EXPECT_EQ(edit.text(), "-12");
}

// setText bypasses the key filter, so letters can reach the parser. It reads the longest number at
// the start, after spaces: "12abc" gives 12, and text with no number gives 0.
TEST(CEditNumericFloatTest, Value)
{
    struct Case
    {
        QString text;
        double value;
    } cases[] = {{"", 0},       {"2.5", 2.5}, {"abc", 0}, {"-1e3", -1000},
                 {"12abc", 12}, {" 7", 7},    {"-", 0},   {"1.5e-2", 0.015}};
    for (const Case& c : cases)
    {
        CEditNumericFloat edit;
        edit.setText(c.text);
        EXPECT_DOUBLE_EQ(edit.GetValue(), c.value) << c.text.toStdString();
    }
}

// A float shows in the fewest digits (up to eight) that read back as that float, so a converted -2.048 reads
// "-2.048", not the "-2.0480001" of its eighth digit; a float no eight digits can give keeps eight.
TEST(CEditNumericFloatTest, ShowsTheFewestDigitsThatReadBackAsTheSameFloat)
{
    const struct
    {
        float value;
        const char* shown;
    } cases[] = {
        {static_cast<float>(-2048.0 / 1000.0), "-2.048"},
        {0.3f, "0.3"},
        {223.15f, "223.15"},
        {0.18f, "0.18"},
        {1e-6f, "0.000001"},
        {-8.0f, "-8"},
        {0.0f, "0"},
        {1000.00006f, "1000"},
    };
    // One edit serves all cases, so each ShowFloat must fully replace the text and value of the
    // one before.
    CEditNumericFloat edit;
    for (const auto& c : cases)
    {
        edit.ShowFloat(c.value);
        EXPECT_EQ(c.shown, edit.text().toStdString()) << c.value;
        // For 1000.00006f the text is just "1000", so this passes only because the edit remembers
        // the float it was given.
        EXPECT_EQ(c.value, static_cast<float>(edit.GetValue()));
    }
}

TEST(CEditNumericFloatTest, SetValue)
{
    CEditNumericFloat edit;
    edit.SetValue(0.000125f);
    EXPECT_EQ(edit.text(), "0.000125");
    edit.SetValue(1000.0f);
    EXPECT_EQ(edit.text(), "1000");
    edit.SetValue(-42);
    EXPECT_EQ(edit.text(), "-42");
}

// A shown value that eight digits cannot carry comes back whole while nobody edits it; an edit is read as typed.
TEST(CEditNumericFloatTest, AnUntouchedShownValueReadsBackExactly)
{
    const float stored[] = {1000.00006f, -1000.00006f, 0.123456789f, 12345.678f, 3.0f};
    for (float value : stored)
    {
        CEditNumericFloat edit;
        edit.ShowFloat(value);
        EXPECT_EQ(static_cast<float>(edit.GetValue()), value) << edit.text().toStdString();
        // A leading digit: one more at the end of the shortest text may well read as the same float.
        edit.setText("1" + edit.text().remove('-'));
        EXPECT_NE(static_cast<float>(edit.GetValue()), value) << "a typed digit counts";
        edit.setText("2.5");
        EXPECT_DOUBLE_EQ(edit.GetValue(), 2.5);
    }
    CEditNumericFloat edit;
    edit.ShowFloat(1000.00006f);
    // SetValue must displace the value remembered by ShowFloat, or 1000.00006 would come back
    // here.
    edit.SetValue(7);
    EXPECT_DOUBLE_EQ(edit.GetValue(), 7);
}

// A node's erased coefficient words read as no number; the edit never shows "nan" or "inf".
TEST(CEditNumericFloatTest, ANonNumberShowsAsTheNearestNumber)
{
    // Infinity becomes the largest finite float with its sign kept; NaN becomes 0.
    const float most = std::numeric_limits<float>::max();
    struct Case
    {
        float value;
        double shown;
    } cases[] = {{std::numeric_limits<float>::quiet_NaN(), 0},
                 {std::numeric_limits<float>::infinity(), most},
                 {-std::numeric_limits<float>::infinity(), -most}};
    for (const Case& c : cases)
    {
        CEditNumericFloat edit;
        edit.ShowFloat(c.value);
        const std::string text = edit.text().toStdString();
        // Both "nan" and "inf" contain an n, and no written number does.
        EXPECT_EQ(text.find_first_of("nN"), std::string::npos) << text;
        EXPECT_EQ(edit.GetValue(), c.shown) << text;
        // The text is parsed separately because GetValue can return a remembered value instead of
        // what is shown. The tolerance scales with the value, so for NaN it is 0 and the text must
        // read as exactly 0.
        std::istringstream in(text);
        double typed = 1;
        ASSERT_TRUE(in >> typed) << text;
        EXPECT_NEAR(typed, c.shown, std::abs(c.shown) * 1e-7) << text;
    }
}

// Each channel must differ by less than 40, which tolerates slightly blended glyph edges. For pure
// red that means red from 216 up, with green and blue at most 39.
int countPixelsNear(const QImage& image, QColor colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
        {
            QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40 &&
                std::abs(c.blue() - colour.blue()) < 40)
                ++n;
        }
    return n;
}

TEST(CStaticColorTest, ColourFollowsStateAndEnable)
{
    QWidget parent;
    QPalette p = parent.palette();
    // White and black are both far from red in some channel, so a red pixel can come only from the
    // label's own colour.
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, Qt::black);
    parent.setPalette(p);
    parent.setAutoFillBackground(true);
    parent.resize(200, 40);
    CStaticColor label(&parent);
    label.setText("MMMMMMMM");
    label.setGeometry(0, 0, 200, 40);
    parent.show();

    const QColor red(255, 0, 0);
    EXPECT_EQ(countPixelsNear(parent.grab().toImage(), red), 0);
    label.SetTextColor(red);
    EXPECT_EQ(label.DrawnTextColor(), red);
    EXPECT_GT(countPixelsNear(parent.grab().toImage(), red), 0) << "red text drawn";
    // The last pixel of the label lies clear of the centred row of text, so it shows the parent's
    // fill unless the label paints a background.
    EXPECT_EQ(parent.grab().toImage().pixelColor(199, 39), QColor(Qt::white)) << "background shows through";

    // Disabling only suspends the chosen colour; ClearTextColor is what discards it.
    label.setEnabled(false);
    EXPECT_EQ(label.DrawnTextColor(), parent.palette().color(QPalette::Disabled, QPalette::WindowText));
    EXPECT_EQ(countPixelsNear(parent.grab().toImage(), red), 0) << "disabled: parent's colours";

    label.setEnabled(true);
    EXPECT_EQ(label.DrawnTextColor(), red) << "colour comes back when enabled";
    label.ClearTextColor();
    EXPECT_EQ(label.DrawnTextColor(), parent.palette().color(QPalette::Active, QPalette::WindowText));
}

} // namespace

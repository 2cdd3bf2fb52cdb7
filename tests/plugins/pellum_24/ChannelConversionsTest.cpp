// The arithmetic of the channel dialogs over the numbers their users meet: IEPE sensitivities, default conversions,
// unit changes, the mV/V slope, the amplifier's words, event-driven thresholds, the group dialog's burst figures and
// the preset file under a comma locale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "TestEnv.h"
#include "config/channel/ChannelConversions.h"
#include "config/channel/IepePresetFile.h"
#include "tables/UnitTables.h"

using namespace pellum::config;

namespace
{
// Walks the codes from 0 up to and including kLastUnitCode and returns the first whose symbol
// matches. A symbol that is in no list records a failure but does not stop the test, so the caller
// goes on with -1.
int unitCode(const char* symbol)
{
    for (int u = 0; u <= kLastUnitCode; ++u)
        if (GetUnitSymbol(u) == symbol)
            return u;
    ADD_FAILURE() << "no unit " << symbol;
    return -1;
}
} // namespace

TEST(ChannelConversions, IepeSensitivityAndCoefficients)
{
    // 2750 spread over 2^23 counts, about 0.000328 for each. The expected offsets use -1375, half
    // of 2750, so a count of 4194304 gives 1375 - 1375 = 0, whatever the sensitivity.
    const float g = 2750.0f / 8388608.0f;
    // The divisor is 0.267023 times the sensitivity: 26.7023 for 100 and 2.67023 for 10. Unit 4
    // takes the quotient as it is. Units 5 and 34 multiply both slope and offset by 9.80665 and
    // 1000, the same factors the unit conversion test below expects from unit 4.
    const struct
    {
        int unit;
        float sensitivity;
        double slope;
        double offset;
    } cases[] = {
        {5, 100.0f, 9.80665 * g / 26.7023, 9.80665 * -1375.0 / 26.7023},
        {4, 100.0f, g / 26.7023, -1375.0 / 26.7023},
        {34, 10.0f, 1000 * g / 2.67023, 1000 * -1375.0 / 2.67023},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.unit);
        float slope = 0;
        float offset = 0;
        ASSERT_TRUE(IepeCoefficients(c.sensitivity, c.unit, &slope, &offset));
        // The tolerance is relative because the sizes differ so much: in unit 4 the slope is about
        // 0.0000123 and the offset about -51.5. A fixed tolerance that suits the offset would
        // accept nearly any slope.
        EXPECT_NEAR(c.slope, slope, std::fabs(c.slope) * 1e-5);
        EXPECT_NEAR(c.offset, offset, std::fabs(c.offset) * 1e-5);
        float back = 0;
        // The way back needs the slope and the unit but not the offset. For unit 4, 0.000328 /
        // (0.267023 * 0.0000123) gives 100 again.
        ASSERT_TRUE(IepeSensitivity(slope, c.unit, &back));
        EXPECT_NEAR(c.sensitivity, back, 1e-3);
    }
    // Nothing to divide by: the outputs stay.
    float slope = 7;
    float offset = 8;
    EXPECT_FALSE(IepeCoefficients(0, 5, &slope, &offset));
    // This call gets the same slope variable as its output, so the check for 7 below covers both
    // refused calls.
    EXPECT_FALSE(IepeSensitivity(0, 5, &slope));
    EXPECT_EQ(7, slope);
    EXPECT_EQ(8, offset);
}

TEST(ChannelConversions, DefaultConversionsByClassAndModel)
{
    // Model 30's slopes for classes 4 and 5 are a sixteenth of model 8's, so a count 16 times as
    // large gives the same value: 0.00732421875 * 16 = 0.1171875. For class 2 the offset of -16
    // puts zero at count 16384, since 16384 * 0.0009765625 = 16.
    const struct
    {
        int channelClass;
        int model;
        bool axiel2;
        int baseUnit; // 0: none
        float slope;
        float offset;
    } cases[] = {
        {5, 58, false, 9, 0.01f, -100},
        {5, 27, false, 9, 0.109375f, -67.84f},
        {5, 18, false, 9, -0.0039159f, 159.649f},
        {5, 19, false, 9, -0.0039159f, 159.649f},
        {5, 30, false, 9, 0.00732421875f, -67.84f},
        {5, 33, true, 9, -0.06228f, 158.658f},
        {5, 8, false, 9, 0.117188f, -67.84f},
        {4, 27, false, 6, 0.001367f, 0},
        {4, 30, false, 6, 4.57764e-05f, 0},
        {4, 8, false, 6, 0.000732f, 0},
        {6, 58, false, 32, 0.01f, 0},
        {6, 8, false, 0, 0, 0},
        {2, 58, false, 4, 0.0009765625f, -16},
        {2, 50, false, 0, 0, 0},
        {3, 8, false, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "class " << c.channelClass << " model " << c.model);
        const auto d = DefaultConversionFor(c.channelClass, c.model, c.axiel2);
        // A class and model without defaults must give an empty optional, not a conversion filled
        // with zeros. The loop moves on here because there is nothing to dereference.
        if (c.baseUnit == 0)
        {
            EXPECT_FALSE(d.has_value());
            continue;
        }
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(c.baseUnit, d->baseUnit);
        // Slope and offset are compared exactly, so a default that picks up a rounding step on its
        // way out can fail here.
        EXPECT_EQ(c.slope, d->slope);
        EXPECT_EQ(c.offset, d->offset);
    }
    EXPECT_EQ("The coefficients have been reset to the defaults for volts.", DefaultResetText(4));
    EXPECT_EQ("", DefaultResetText(2));
    // A find result of 0 means the text begins with this sentence. What follows it is left open.
    EXPECT_EQ(0u, DefaultDifferText(5).find("The Temperature conversion coefficients are different"));
}

TEST(ChannelConversions, UnitChangesConvertTheCoefficients)
{
    UnitConversionMap map;
    // The map has to be filled before the first conversion. Every call below gets a pointer to
    // this one map.
    ASSERT_TRUE(InitUnitConversions(map));
    // The factor scales slope and offset alike, while a unit's own zero shift goes into the offset
    // alone. From °C to °F the slope becomes 0.117188 * 1.8 = 0.2109 and the offset -67.84 * 1.8 +
    // 32 = -90.112.
    const struct
    {
        const char* from;
        const char* to;
        float slope;
        float offset;
        float wantSlope;
        float wantOffset;
    } cases[] = {
        {"mV", "V", 2.0f, 500.0f, 0.002f, 0.5f},
        {"°C", "°F", 0.117188f, -67.84f, 0.117188f * 1.8f, -67.84f * 1.8f + 32},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.from);
        // ConvertCoefficients changes its arguments in place, so each case works on copies.
        float slope = c.slope;
        float offset = c.offset;
        ASSERT_TRUE(ConvertCoefficients(&slope, &offset, unitCode(c.from), unitCode(c.to), &map));
        EXPECT_NEAR(c.wantSlope, slope, 1e-5);
        EXPECT_NEAR(c.wantOffset, offset, 1e-3);
    }
    float slope = 1;
    float offset = 0;
    EXPECT_FALSE(ConvertCoefficients(&slope, &offset, unitCode("V"), unitCode("°C"), &map));

    // Every unit of the map from its kind's unit of factor 1, and back: the factor and offset of the unit itself.
    const struct
    {
        // With the slope 2 and offset 1 used below, the expected result is 2 * factor and factor +
        // offset. For 9 to 11 that is a slope of 3.6 and an offset of 1.8 + 32 = 33.8, and the way
        // back is (33.8 - 32) / 1.8 = 1.
        int base, unit;
        double factor, offset;
    } entries[] = {{2, 3, 1000000.0, 0},  {4, 34, 1000.0, 0},    {4, 5, 9.80665, 0},     {6, 7, 1000.0, 0},
                   {6, 8, 1000000.0, 0},  {9, 10, 1.0, 273.15},  {9, 11, 1.8, 32.0},     {12, 13, 1000.0, 0},
                   {12, 14, 1000000.0, 0}, {16, 17, 0.001, 0},   {16, 15, 0.224809, 0},  {23, 24, 0.000001, 0},
                   {23, 25, 0.001, 0},    {23, 19, 0.00001, 0},  {23, 20, 0.00014504, 0}, {23, 21, 0.000009869, 0},
                   {23, 22, 0.0075, 0}};
    for (const auto& e : entries)
    {
        SCOPED_TRACE(e.unit);
        float slope = 2;
        float offset = 1;
        ASSERT_TRUE(ConvertCoefficients(&slope, &offset, e.base, e.unit, &map));
        EXPECT_NEAR(slope, 2 * e.factor, 2 * e.factor * 1e-6);
        // The tolerance grows with the factor but does not fall below 0.00001. At a factor of
        // 1000000 a float moves in steps of 0.0625, so a fixed small tolerance could not be met.
        EXPECT_NEAR(offset, e.offset + e.factor, std::max(1.0, e.factor) * 1e-5);
        ASSERT_TRUE(ConvertCoefficients(&slope, &offset, e.unit, e.base, &map));
        EXPECT_NEAR(slope, 2.0, 1e-5);
        // The way back starts from values already rounded to float. Between 9 and 10 the offset
        // passes through 274.15, where neighbouring floats are about 0.00003 apart, hence the
        // wider tolerance.
        EXPECT_NEAR(offset, 1.0, 1e-4);
    }
    // The same unit converts to itself unchanged, even a custom one; two custom units or no map entry do not.
    const struct
    {
        int from, to;
        bool converts;
    } others[] = {{26, 26, true}, {26, 27, false}, {0, 33, false}, {1, 1, true}, {18, 18, true}};
    for (const auto& o : others)
    {
        float slope = 3;
        float offset = 4;
        // The two checks after this one apply to both outcomes: a conversion to the same unit and
        // a refused one must each leave 3 and 4 in place. Codes 1, 18 and 26 have no entry in the
        // table above, so equal codes must be accepted without one.
        EXPECT_EQ(ConvertCoefficients(&slope, &offset, o.from, o.to, &map), o.converts) << o.from << "->" << o.to;
        EXPECT_EQ(slope, 3.0f);
        EXPECT_EQ(offset, 4.0f);
    }
}

TEST(ChannelConversions, FormulaRangeAndInverse)
{
    EXPECT_EQ("output=gain*(bits+offset)", ConversionFormula(12));
    EXPECT_EQ("output=(bits-offset)/slope", ConversionFormula(13));
    EXPECT_EQ("output=slope*bits+offset", ConversionFormula(4));

    SChannelCalibration volts(4, unitCode("V"));
    volts.slope = 0.000732f;
    volts.offset = 0;
    // 4095 * 0.000732 = 2.99754, shown with four significant digits. The bits case below uses the
    // calibration's initial slope and offset. Its 65535 needs five digits, so the same format
    // turns to an exponent.
    EXPECT_EQ("0 to 2.998 V", EffectiveRangeText(volts, 4095));
    SChannelCalibration bits(4, 1);
    EXPECT_EQ("0 to 6.554e+04 bits", EffectiveRangeText(bits, 65535));

    // Equation 4 is undone as (110 - 10) / 2 = 50, equation 1 as 20 / 2 - 5 = 5 and equation 2 as
    // 20 * 2 + 5 = 45. Equation 0 hands the value back. A slope of 0 must not divide: equation 4
    // then returns the 110 it was given, and equation 1 gives 5.
    const struct
    {
        int equation;
        float slope;
        float offset;
        double v;
        double bits;
    } inverse[] = {
        {4, 2, 10, 110, 50}, {4, 0, 10, 110, 110}, {1, 2, 5, 20, 5},
        {1, 0, 5, 20, 5},    {2, 2, 5, 20, 45},    {0, 2, 5, 20, 20},
    };
    for (const auto& c : inverse)
    {
        SCOPED_TRACE(c.equation);
        SChannelCalibration cal(c.equation, 6);
        cal.slope = c.slope;
        cal.offset = c.offset;
        EXPECT_DOUBLE_EQ(c.bits, InvertCalibration(cal, c.v));
    }
}

TEST(ChannelConversions, MvPerVSlope)
{
    // The first row is 3000000 / (2 * 65536 * 100 * 3), where 65536 is adcMax + 1. Model 22 has
    // 2.7 in place of the 3. An adcMax of -1 makes that factor 0, just as a gain or mV/V of 0
    // does. A range of 0 is different: it stands above the line and gives a real slope of 0.
    const struct
    {
        double mvPerV;
        double range;
        int adcMax;
        int gain;
        int model;
        std::optional<float> slope;
    } cases[] = {
        {2, 1000, 65535, 100, 8, 0.0762939453125f},
        {2, 1000, 65535, 100, 22, static_cast<float>(3000000.0 / (2 * 65536.0 * 100 * 2.7))},
        {2, 0, 65535, 100, 8, 0.0f},
        // No slope for a gain of 0, an mV/V of 0 or a converter whose range ends at -1.
        {2, 1000, 65535, 0, 8, std::nullopt},
        {0, 1000, 65535, 100, 8, std::nullopt},
        {2, 1000, -1, 100, 8, std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.mvPerV << " " << c.gain << " " << c.model);
        EXPECT_EQ(c.slope, MvPerVSlope(c.mvPerV, c.range, c.adcMax, c.gain, c.model));
    }
    // The same model 22 case against a plain decimal, so an error in the expression used in the
    // table cannot hide behind the same error in the code.
    EXPECT_NEAR(0.0847710, *MvPerVSlope(2, 1000, 65535, 100, 22), 1e-6);
}

TEST(ChannelConversions, AmplifierWords)
{
    // Gain words lie two apart from 128, so channel 3 is at 128 + 6 = 134, but model 28 has
    // channel 5 at 128. Offset words start at 26 for the low channels and follow 496 + 2 * channel
    // for 5 and 7, giving 506 and 510. The offset location does not depend on the model.
    const struct
    {
        int model;
        int channel;
        std::uint16_t gain;
        std::uint16_t offset;
    } cases[] = {{8, 0, 128, 26}, {8, 3, 134, 32}, {8, 5, 138, 506}, {28, 5, 128, 506}, {8, 7, 142, 510}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(c.gain, GainWordLocation(c.model, c.channel));
        EXPECT_EQ(c.offset, OffsetWordLocation(c.channel));
    }
    // The percentage is the word over 1024, rounded to the nearest whole number: 512 gives 50, and
    // 1024 is still accepted as full scale.
    EXPECT_EQ("50 %", OffsetPercentText(512));
    EXPECT_EQ("0 %", OffsetPercentText(5)); // 0.49
    EXPECT_EQ("1 %", OffsetPercentText(6)); // 0.59
    EXPECT_EQ("0 %", OffsetPercentText(0));
    EXPECT_EQ("100 %", OffsetPercentText(1024));
    EXPECT_EQ("", OffsetPercentText(0xFFFF)) << "an erased offset word";
    EXPECT_EQ("", OffsetPercentText(1025));
}

TEST(ChannelConversions, EventDrivenDurationsAndThresholds)
{
    // The figures fit 220000 / ((second * third + 1) * first + 4), cut to a whole number: 220000 /
    // 304 = 723.7 gives 723. With a first argument of 1 the quotient is 31428, so the ceiling of
    // 3600 applies.
    EXPECT_EQ(723, MaxEventDuration(100, 1, 2));
    EXPECT_EQ(3600, MaxEventDuration(1, 1, 2));
    EXPECT_EQ(std::trunc(220000.0 / (9 * 512.0 + 4)), MaxEventDuration(512, 2, 4));

    SChannelCalibration volts(4, 6);
    volts.slope = 2;
    volts.offset = 0;
    // 101 / 2 = 50.5 is cut to 50, and showing 50 again gives 100, so a typed threshold may come
    // back slightly lower.
    EXPECT_EQ(50, TriggerValueToBits(volts, 101));
    EXPECT_DOUBLE_EQ(100, TriggerShownValue(volts, 50));
    const auto [lo, hi] = TriggerLimits(volts, 4095);
    EXPECT_DOUBLE_EQ(0, lo);
    EXPECT_DOUBLE_EQ(8190, hi);
    SChannelCalibration falling(4, 6);
    falling.slope = -1;
    falling.offset = 100;
    // With a negative slope the top count gives the lower limit: 100 - 4095 = -3995. The pair is
    // still ordered low to high.
    EXPECT_EQ(std::make_pair(100.0 - 4095, 100.0), TriggerLimits(falling, 4095));
    EXPECT_DOUBLE_EQ(1.24, TriggerShownValue(SChannelCalibration(4, 6), 1.2345)); // slope 1: rounded up

    // A 24-bit node: a threshold above the word's range is held at its top, never wrapped to a small one.
    SChannelCalibration raw;
    // The threshold goes into a 16-bit word. Simply cut to 16 bits, 70000 would become 4464 and -5
    // would become 65531.
    EXPECT_EQ(65535, TriggerValueToBits(raw, 70000));
    EXPECT_EQ(0, TriggerValueToBits(raw, -5));
    EXPECT_DOUBLE_EQ(65535, TriggerLimits(raw, 16777215).second);
}

TEST(ChannelConversions, GroupBurstFigures)
{
    // The rows fit 96 bytes for each unit of time left, which is 100 - 10 - 4 = 86. The number of
    // transmissions is rounded up to a power of two, so 3 becomes 4 and 63 becomes 64, with 64 as
    // the ceiling. A time between of 14 leaves exactly 0 and one of 10 leaves -4.
    const struct
    {
        long long bytes;
        double timeBetween;
        double duration;
        int transmissions;
    } cases[] = {
        {0, 100, 10, 0},
        {96 * 86, 100, 10, 1},
        {96 * 86 * 2, 100, 10, 2},
        {96 * 86 * 3, 100, 10, 4},
        {96 * 86 * 63, 100, 10, 64},
        {96 * 86 * 64, 100, 10, 64},
        // No time left for the transmission: as many as a group takes, not a division by zero or a negative count.
        {1000, 14, 10, 64},
        {1000, 10, 10, 64},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.bytes << " " << c.timeBetween);
        EXPECT_EQ(c.transmissions, GroupTransmissionsPerGroup(c.bytes, c.timeBetween, c.duration));
    }
    // Unit 0 is stored as it is while it fits in 15 bits. From 32768 on it is divided by 60 and
    // the top bit is set: 40000 / 60 = 666 after the cut. Unit 1 goes in directly with the top bit
    // set, and unit 2 is multiplied by 60, so 2 becomes 120.
    const struct
    {
        int value;
        int unit;
        std::uint16_t word;
    } words[] = {
        {40000, 0, 0x8000 + 666}, {32767, 0, 32767},    {32768, 0, 0x8000 + 546}, {90, 0, 90},
        {45, 1, 0x8000 + 45},     {2, 2, 0x8000 + 120},
    };
    for (const auto& w : words)
    {
        SCOPED_TRACE(w.value);
        EXPECT_EQ(w.word, GroupTimeBetweenWord(w.value, w.unit));
    }
}

TEST(IepePresetFile, RoundTripUnderACommaLocale)
{
    // German formatting uses a decimal comma, so a number written through the locale would come
    // out as 10,500000. The guard must outlive the save and the load, since both are under test.
    halvane::test::ScopedLocale german("de_DE.UTF-8");
    ASSERT_TRUE(german.ok()) << "de_DE.UTF-8 is not installed (scripts/setup generates it)";
    halvane::test::TempDir dir;
    const auto path = IepePresetPath(dir.path().string());
    IepePresetMap presets;
    // The key is the title in capitals, as the lookups of BETA and ALPHA below show, while the
    // title keeps its own spelling. The later name goes in first so that the order in the file
    // cannot come from the order of insertion.
    presets.emplace(PresetKey("beta"), SIepePreset{"beta", 10.5f});
    presets.emplace(PresetKey("Alpha"), SIepePreset{"Alpha", 100.25f});
    ASSERT_TRUE(SavePresetFile(path, presets));

    std::ifstream in(path);
    std::stringstream text;
    // The raw text is checked before the reader is used, because a writer and reader that both
    // used the comma would still agree with each other.
    text << in.rdbuf();
    const std::string file = text.str();
    EXPECT_EQ(0u, file.find("<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"));
    EXPECT_NE(std::string::npos, file.find("<MvPerG>10.500000</MvPerG>"));
    EXPECT_LT(file.find("Alpha"), file.find("beta"));

    IepePresetMap read;
    ASSERT_TRUE(LoadPresetFile(path, &read));
    ASSERT_EQ(2u, read.size());
    EXPECT_EQ("beta", read.at("BETA").title);
    // Exact comparison is fair here: 10.5 and 100.25 have exact binary forms and survive being
    // written with six decimals.
    EXPECT_EQ(10.5f, read.at("BETA").sensitivity);
    EXPECT_EQ(100.25f, read.at("ALPHA").sensitivity);
}

TEST(IepePresetFile, ReaderRules)
{
    halvane::test::TempDir dir;
    const auto path = dir.path() / "presets.xml";
    {
        // The inner block closes the stream, which flushes the text to disk before the reader
        // opens the same path.
        std::ofstream out(path);
        out << "<?xml version=\"1.0\"?><PresetConfigurations>"
               "<Preset><Title>One</Title><MvPerG>12.5</MvPerG></Preset>"
               "<Preset><MvPerG>3</MvPerG><Title>Backwards</Title></Preset>"
               "<Preset><Title>NoValue</Title></Preset>"
               "<Preset><Title>ONE</Title><MvPerG>99</MvPerG></Preset>"
               "<Preset><Title>Comma</Title><MvPerG>7,25</MvPerG></Preset>"
               "<Preset><Title></Title><MvPerG>junk</MvPerG></Preset>"
               "</PresetConfigurations>";
    }
    IepePresetMap read;
    ASSERT_TRUE(LoadPresetFile(path, &read));
    // Six presets go in and three stay. One without a value and one with its value before its
    // title are dropped. ONE has the same key as One, so the first value, 12.5, stands. A comma is
    // read as a decimal point, and a value that is not a number becomes 0 without losing the
    // preset.
    ASSERT_EQ(3u, read.size());
    EXPECT_EQ("One", read.at("ONE").title);
    EXPECT_EQ(12.5f, read.at("ONE").sensitivity);
    EXPECT_EQ(7.25f, read.at("COMMA").sensitivity);
    EXPECT_EQ(0.0f, read.at("").sensitivity);

    // A missing file is created empty and reads as no presets; a file without the root reads as none.
    const auto missing = dir.path() / "sub" / "none.xml";
    // The map still holds the three presets from above, so the load has to empty it. The folder in
    // the path does not exist yet either and must be created along with the file.
    ASSERT_TRUE(LoadPresetFile(missing, &read));
    EXPECT_TRUE(read.empty());
    EXPECT_TRUE(std::filesystem::exists(missing));
}

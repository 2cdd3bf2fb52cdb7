/*
 * Pins the unit tables and the calibration conversion built on them. The first tests fix each
 * unit's name, symbol and kind, then the default and offered units of each kind. The later ones
 * fill a conversion map with InitUnitConversions and pass it to ConvertCoefficients, which
 * rewrites a slope and offset in place when both units are of one convertible kind. A refused
 * conversion returns false and must leave both numbers as they were.
 */
#include "tables/UnitTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{

TEST(UnitTables, NamesAndSymbols)
{
    struct Case
    {
        int unit;
        const char* name;
        const char* symbol;
    };
    // Unit 170 shares its texts with unit 1, while its neighbours 169 and 171 have none. A number
    // without an entry gives empty strings, not "other", which belongs to unit 0.
    const std::vector<Case> cases = {
        {0, "other", "other"},
        {1, "bits", "bits"},
        {2, "strain", "strain"},
        {3, "tessivo", "µStrain"},
        {4, "G", "G"},
        {5, "meters per second squared", "m/s²"},
        {6, "volts", "V"},
        {7, "millivolts", "mV"},
        {8, "microvolts", "µV"},
        {9, "celsius", "°C"},
        {10, "kelvin", "°K"},
        {11, "fahrenheit", "°F"},
        {12, "meters", "m"},
        {13, "millimeters", "mm"},
        {14, "micrometers", "µm"},
        {15, "pounds", "Lbf"},
        {16, "newtons", "N"},
        {17, "kilonewtons", "kN"},
        {18, "kilograms", "kg"},
        {19, "bars", "bar"},
        {20, "pounds per square inch", "psi"},
        {21, "atmospheric pressure", "atm"},
        {22, "millimeter of mercury", "mmHg"},
        {23, "pascal", "Pa"},
        {24, "megapascal", "MPa"},
        {25, "kilopascal", "kPa"},
        {26, "degrees", "deg"},
        {27, "degrees per second", "deg/s"},
        {28, "radians per second", "rad/s"},
        {29, "percent", "%"},
        {30, "revolutions per minute", "rpm"},
        {31, "hertz", "Hz"},
        {32, "percent relative humidity", "%RH"},
        {33, "millivolt per volt", "mV/V"},
        {34, "milli G", "mG"},
        {170, "bits", "bits"},
        {35, "", ""},
        {169, "", ""},
        {171, "", ""},
        {-1, "", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(GetUnitName(c.unit), c.name) << c.unit;
        EXPECT_EQ(GetUnitSymbol(c.unit), c.symbol) << c.unit;
    }
}

TEST(UnitTables, KindsOfUnits)
{
    // Kind 11 is the fallback: it takes the unknown units 35 and -1 as well as the listed ones
    // without a kind of their own. Unit 170 lands there too, although it is named "bits" like unit
    // 1 of kind 1.
    const std::vector<std::pair<int, std::vector<int>>> cases = {
        {1, {1}},
        {2, {4, 5, 34}},
        {3, {2, 3}},
        {4, {6, 7, 8}},
        {5, {9, 10, 11}},
        {6, {32}},
        {7, {12, 13, 14}},
        {8, {15, 16, 17}},
        {9, {18}},
        {10, {19, 20, 21, 22, 23, 24, 25}},
        {11, {0, 26, 27, 28, 29, 30, 31, 33, 35, 170, -1}},
    };
    for (const auto& [kind, units] : cases)
    {
        for (int unit : units)
            EXPECT_EQ(GetUnitKind(unit), kind) << unit;
    }
}

TEST(UnitTables, KindNamesDefaultsAndOfferedUnits)
{
    struct Case
    {
        int kind;
        const char* name;
        int defaultUnit;
        std::vector<int> offered;
    };
    // The vectors are compared element by element, so the order of the offered units counts:
    // temperature is 9, 11, 10. Offered units are not simply the members of a kind. Unit 12
    // belongs to kind 7 but is missing from its list, and kind 11 offers units of other kinds,
    // leaving out 1 and 12. Kinds 12 and 13 reuse units 3 and 4, which GetUnitKind places in kinds
    // 3 and 2.
    const std::vector<Case> cases = {
        {0, "None", 0, {}},
        {1, "A/D Value", 1, {1}},
        {2, "Acceleration", 4, {4, 34, 5}},
        {3, "Strain", 3, {2, 3}},
        {4, "Volts", 6, {6, 7, 8}},
        {5, "Temperature", 9, {9, 11, 10}},
        {6, "Relative Humidity", 32, {32}},
        {7, "Displacement", 13, {13, 14}},
        {8, "Force", 16, {16, 17, 15}},
        {9, "Mass", 18, {18}},
        {10, "Pressure", 19, {19, 20, 21, 22, 23, 24, 25}},
        {11, "Custom Units", 0, {0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 13, 14, 15, 16, 17, 18,
                                 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34}},
        {12, "Legacy Strain Cal", 3, {3}},
        {13, "Legacy Axiel Cal", 4, {4}},
        {14, "", 0, {}},
        {-1, "", 0, {}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(GetUnitKindName(c.kind), c.name) << c.kind;
        EXPECT_EQ(GetDefaultUnit(c.kind), c.defaultUnit) << c.kind;
        // The 99 must be gone afterwards, even for kinds that offer nothing, so the output vector
        // has to be cleared in every case.
        std::vector<int> units = {99};
        GetKindUnits(c.kind, units);
        EXPECT_EQ(units, c.offered) << c.kind;
    }
}

TEST(UnitTables, SameUnitKind)
{
    EXPECT_TRUE(SameUnitKind(9, 11));
    EXPECT_TRUE(SameUnitKind(4, 34));
    EXPECT_TRUE(SameUnitKind(19, 25));
    EXPECT_TRUE(SameUnitKind(1, 1));
    EXPECT_FALSE(SameUnitKind(6, 9));
    EXPECT_FALSE(SameUnitKind(26, 27)); // both custom
    // Even identical units do not match when they are custom, whereas 1 and 1 do.
    EXPECT_FALSE(SameUnitKind(0, 0));
}

// For rows with converts false, the expected values repeat the inputs, because a refusal must not
// change them.
struct ConversionCase
{
    int from, to;
    float slope, offset;
    bool converts;
    double expectedSlope, expectedOffset;
};

TEST(UnitTables, ConvertCoefficients)
{
    // A reading is slope x raw + offset, so a factor scales both numbers and a shift touches only
    // the offset. From 9 to 11, slope 1 and offset 0 become 1.8 and 0 x 1.8 + 32 = 32. From 10 to
    // 11, offset 273.15 is first brought to 0 °C, then to 32 °F.
    const std::vector<ConversionCase> cases = {
        {9, 11, 1.0f, 0.0f, true, 1.8, 32.0},
        {11, 9, 1.8f, 32.0f, true, 1.0, 0.0},
        {9, 10, 2.0f, 5.0f, true, 2.0, 278.15},
        {10, 11, 1.0f, 273.15f, true, 1.8, 32.0},
        {4, 5, 2.0f, 3.0f, true, 2.0 * 9.80665, 3.0 * 9.80665},
        {4, 34, 1.0f, -1.0f, true, 1000.0, -1000.0},
        {5, 4, 9.80665f, 0.0f, true, 1.0, 0.0},
        {2, 3, 0.5f, 0.0f, true, 500000.0, 0.0},
        {16, 15, 1.0f, 0.0f, true, 0.224809, 0.0},
        {17, 16, 1.0f, 2.0f, true, 1000.0, 2000.0},
        {19, 23, 1.0f, 0.0f, true, 100000.0, 0.0},
        {20, 25, 1.0f, 0.0f, true, 0.001 / 0.00014504, 0.0},
        {12, 13, 1.0f, 0.0f, true, 1000.0, 0.0},
        {7, 7, 3.0f, 4.0f, true, 3.0, 4.0},    // same unit: nothing to do
        {26, 27, 3.0f, 4.0f, false, 3.0, 4.0}, // custom units never convert
        {0, 26, 3.0f, 4.0f, false, 3.0, 4.0},
        {6, 9, 3.0f, 4.0f, false, 3.0, 4.0}, // different kinds
        {1, 6, 3.0f, 4.0f, false, 3.0, 4.0},
        {32, 32, 3.0f, 4.0f, true, 3.0, 4.0},
    };
    UnitConversionMap conversions;
    ASSERT_TRUE(InitUnitConversions(conversions));
    for (const ConversionCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        // Working copies are needed because the call writes through the pointers and the case is
        // const.
        float slope = c.slope;
        float offset = c.offset;
        EXPECT_EQ(ConvertCoefficients(&slope, &offset, c.from, c.to, &conversions), c.converts);
        // The tolerance grows with the expected value, since a float cannot hold large results
        // exactly: at 500000 about 0.5 is allowed. The fixed part keeps the check usable when zero
        // is expected. It is wider for offsets, where adding 273.15 costs digits.
        EXPECT_NEAR(slope, c.expectedSlope, std::abs(c.expectedSlope) * 1e-6 + 1e-6);
        EXPECT_NEAR(offset, c.expectedOffset, std::abs(c.expectedOffset) * 1e-6 + 1e-4);
    }
}

TEST(UnitTables, ConversionMissingFromTheMapIsRefused)
{
    // Units of one kind, one of them absent from the map: refused, not a division by a missing scale.
    UnitConversionMap conversions;
    InitUnitConversions(conversions);
    conversions.erase(11);
    float slope = 1.0f;
    float offset = 0.0f;
    EXPECT_FALSE(ConvertCoefficients(&slope, &offset, 9, 11, &conversions));
    // Exact comparison is right here: a refused call must not write at all, not even a rounded
    // value.
    EXPECT_EQ(slope, 1.0f);
    EXPECT_EQ(offset, 0.0f);
    // Units 9 and 10 are both still in the map, so only the null pointer can be the reason for
    // this refusal.
    EXPECT_FALSE(ConvertCoefficients(&slope, &offset, 9, 10, nullptr));
}

TEST(UnitTables, ConvertedCalibrationGivesTheSameQuantity)
{
    // 20 °C measured as slope x raw + offset reads 68 °F after the conversion.
    UnitConversionMap conversions;
    InitUnitConversions(conversions);
    float slope = 0.117188f;
    float offset = -67.84f;
    // The raw value has to be worked out before the call overwrites slope and offset. It is (20 +
    // 67.84) / 0.117188, about 749.57. Afterwards the slope is about 0.21094 and the offset about
    // -90.112, which gives 158.112 - 90.112 = 68.
    const double raw = (20.0 - offset) / slope;
    ASSERT_TRUE(ConvertCoefficients(&slope, &offset, 9, 11, &conversions));
    EXPECT_NEAR(slope * raw + offset, 68.0, 1e-3);
}

} // namespace

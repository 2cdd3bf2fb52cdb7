/*
 * Pins down the calibration record: its defaults, its conversion of raw counts, its packed action
 * code and how far two records may differ and still be equal. A conversion is the raw value times
 * the slope, plus the offset. The last test checks a registered message number.
 */
#include "calibration/SChannelCalibration.h"
#include "tables/OptionTables.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

TEST(CalibrationDefaults, DefaultConversions)
{
    EXPECT_EQ(DEFAULT_VOLTS_CONVERSION.equation, 4);
    EXPECT_EQ(DEFAULT_VOLTS_CONVERSION.unit, 6);
    EXPECT_FLOAT_EQ(DEFAULT_VOLTS_CONVERSION.slope, 0.000732f);
    EXPECT_FLOAT_EQ(DEFAULT_VOLTS_CONVERSION.offset, 0.0f);
    EXPECT_EQ(DEFAULT_TEMPERATURE_CONVERSION.equation, 4);
    EXPECT_EQ(DEFAULT_TEMPERATURE_CONVERSION.unit, 9);
    EXPECT_FLOAT_EQ(DEFAULT_TEMPERATURE_CONVERSION.slope, 0.117188f);
    EXPECT_FLOAT_EQ(DEFAULT_TEMPERATURE_CONVERSION.offset, -67.84f);
    // Raw 1000 reads 0.732 V, and 1000 counts of the temperature input 49.348 °C.
    EXPECT_NEAR(DEFAULT_VOLTS_CONVERSION.Apply(1000), 0.732, 1e-6);
    // 117.188 - 67.84 = 49.348. The tolerance is wider than for volts because neighbouring floats
    // near 117 are about 7.6e-6 apart.
    EXPECT_NEAR(DEFAULT_TEMPERATURE_CONVERSION.Apply(1000), 49.348, 1e-4);
}

TEST(CalibrationDefaults, ConstructedFromEquationAndUnit)
{
    const SChannelCalibration record(2, 7);
    EXPECT_EQ(record.equation, 2);
    EXPECT_EQ(record.unit, 7);
    // A slope of 1 and an offset of 0 leave the raw value unchanged.
    EXPECT_EQ(record.slope, 1.0f);
    EXPECT_EQ(record.offset, 0.0f);
}

TEST(CalibrationDefaults, ActionCode)
{
    // The equation goes in the high byte and the unit in the low one: 4 and 34 give 4 * 256 + 34 =
    // 0x0422.
    const std::vector<std::tuple<int, int, int>> cases = {{1, 4, 0x0104}, {4, 34, 0x0422}, {2, 0, 0x0200}, {0, 0, 0}};
    for (const auto& [equation, unit, code] : cases)
        EXPECT_EQ(SChannelCalibration(equation, unit).GetActionCode(), code) << equation << " " << unit;
}

TEST(CalibrationDefaults, EqualityAllowsRoundingOfSlopeAndOffset)
{
    auto make = [](int equation, int unit, float slope, float offset)
    {
        SChannelCalibration record(equation, unit);
        record.slope = slope;
        record.offset = offset;
        return record;
    };
    // A slope off by 5e-7 still counts as equal and one off by 1e-5 does not; equation and unit
    // have to match exactly.
    const SChannelCalibration base = make(4, 6, 0.5f, 2.0f);
    EXPECT_TRUE(base == make(4, 6, 0.5f, 2.0f));
    EXPECT_TRUE(base == make(4, 6, 0.5f + 5e-7f, 2.0f));
    EXPECT_FALSE(base == make(4, 6, 0.5f + 1e-5f, 2.0f));
    EXPECT_FALSE(base == make(4, 6, 0.5f, 2.001f));
    EXPECT_FALSE(base == make(1, 6, 0.5f, 2.0f));
    EXPECT_FALSE(base == make(4, 7, 0.5f, 2.0f));
}

TEST(CalibrationDefaults, HyperlinkMessageIsRegisteredByItsPlainName)
{
    EXPECT_NE(HyperLinkCallbackMessage, 0u);
    // Registering the same name again has to return the same number.
    EXPECT_EQ(halvane::registerMessage("HyperLinkCallbackMessage"), HyperLinkCallbackMessage);
}

} // namespace

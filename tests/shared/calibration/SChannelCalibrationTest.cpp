/*
 * Pins which pairs of equation and unit convert a raw value, and the arithmetic each equation
 * stands for. The first test covers the gate, the second the result, where a refused pair such as
 * equation 3 hands the input back unchanged.
 */
#include "calibration/SChannelCalibration.h"

#include <gtest/gtest.h>

TEST(SChannelCalibration, ValidOnlyForKnownEquationsAndConvertingUnits)
{
    EXPECT_FALSE(SChannelCalibration().IsValid()) << "a new record must not convert";
    struct Case
    {
        std::int32_t equation, unit;
        bool valid;
    };
    // Both fields must pass: equation 4 converts with units 2 and 34 but not with -1 or 35, and
    // equations 1 and 2 fail with unit 1.
    const Case cases[] = {
        {1, 0, true},  {2, 0, true},  {4, 34, true}, {4, 2, true},   {2, 1, false},  {1, 1, false},
        {3, 0, false}, {0, 5, false}, {5, 5, false}, {-1, 5, false}, {4, 35, false}, {4, -1, false},
    };
    for (const Case& c : cases)
    {
        SChannelCalibration record;
        record.equation = c.equation;
        record.unit = c.unit;
        EXPECT_EQ(c.valid, record.IsValid()) << "equation " << c.equation << " unit " << c.unit;
    }
}

TEST(SChannelCalibration, ApplyUsesTheRecordsEquation)
{
    struct Case
    {
        std::int32_t equation, unit;
        float slope, offset;
        double x, expected;
    };
    const Case cases[] = {
        {1, 0, 3.0f, 2.0f, 10.0, 36.0},   // (x + offset) * slope
        {2, 0, 4.0f, 2.0f, 10.0, 2.0},    // (x - offset) / slope
        {2, 0, 0.0f, 2.5f, 10.0, 2.5},    // no division by a zero slope
        {4, 34, 3.0f, 2.0f, 10.0, 32.0},  // offset + x * slope
        {3, 0, 3.0f, 2.0f, 10.0, 10.0},   // unknown form: raw
        {1, 1, 3.0f, 2.0f, 10.0, 10.0},   // raw bits: no conversion
        {0, 0, 1.0f, 0.0f, 123.0, 123.0}, // a new record
    };
    for (const Case& c : cases)
    {
        SChannelCalibration record;
        record.equation = c.equation;
        record.unit = c.unit;
        record.slope = c.slope;
        record.offset = c.offset;
        EXPECT_DOUBLE_EQ(c.expected, record.Apply(c.x)) << "equation " << c.equation;
    }
    SChannelCalibration record;
    record.slope = 0.1f;
    record.offset = -2.5f;
    // 0.1f widened to double differs from 0.1, so the expected value is widened the same way; -2.5
    // is exact in both types.
    EXPECT_EQ(static_cast<double>(0.1f), record.GetSlope());
    EXPECT_EQ(-2.5, record.GetOffset());
}

/*
 * Converts raw samples to engineering units by one of three linear forms, picked by the equation
 * code. Apply and EquationText both ask IsValid first and then switch on the same codes, so the
 * formula written to a data file matches the arithmetic; the two must change together.
 */
#include "calibration/SChannelCalibration.h"

#include <cmath>

bool SChannelCalibration::IsValid() const
{
    const bool knownEquation = equation == 1 || equation == 2 || equation == 4;
    // Raw bits are refused even under a known equation, so such a channel keeps its raw values.
    return knownEquation && unit >= 0 && unit <= kLastUnit && unit != kRawBitsUnit;
}

double SChannelCalibration::Apply(double x) const
{
    if (!IsValid())
        return x;
    switch (equation)
    {
    case 1:
        return (x + offset) * slope;
    case 2:
        // With offset 4 and slope 2, x = 10 gives 3; the test keeps a zero slope from dividing.
        return slope == 0.0f ? static_cast<double>(offset) : (x - offset) / slope;
    case 4:
        return offset + x * slope;
    default:
        return x;
    }
}

const char* SChannelCalibration::EquationText() const
{
    if (!IsValid())
        return "result = data";
    switch (equation)
    {
    case 1:
        return "result = [slope] * (data + [offset])";
    case 2:
        return "result = (data - [offset]) / [slope]";
    default:
        return "result = ([slope] * data) + [offset]";
    }
}

bool SChannelCalibration::operator==(const SChannelCalibration& other) const
{
    constexpr double tolerance = 1e-6;
    return equation == other.equation && unit == other.unit &&
           std::fabs(static_cast<double>(slope) - other.slope) <= tolerance &&
           std::fabs(static_cast<double>(offset) - other.offset) <= tolerance;
}

int DisplayUnit(const SChannelCalibration& calibration)
{
    if (calibration.unit == 0 && calibration.equation == 2)
        return 4;
    if (calibration.unit == 0 && calibration.equation == 1)
        return 3;
    return calibration.unit;
}

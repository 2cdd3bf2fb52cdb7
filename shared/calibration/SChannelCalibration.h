#pragma once
// A channel's conversion from raw sample values to engineering units. Nodes
// hold these by value and plug-ins read them by field position, so the field
// order and widths are fixed.
#include <cstddef>
#include <cstdint>

struct SChannelCalibration
{
    std::int32_t equation = 0; // 1, 2 or 4 when a conversion applies
    std::int32_t unit = 0;     // index of the unit tables; 1 is raw "bits"
    float slope = 1.0f;
    float offset = 0.0f;

    SChannelCalibration() = default;
    SChannelCalibration(std::int32_t equationCode, std::int32_t unitCode) : equation(equationCode), unit(unitCode) {}

    static constexpr std::int32_t kRawBitsUnit = 1;
    static constexpr std::int32_t kLastUnit = 34;

    double GetSlope() const { return slope; }
    double GetOffset() const { return offset; }

    // A record that is not valid applies no conversion: raw values are kept.
    bool IsValid() const;

    // The converted value; x unchanged for a record that is not valid. The
    // divide-by-slope form gives the offset when the slope is 0.
    double Apply(double x) const;

    // What Apply computes, in the words the data files give it ("result = data" for a record that is not valid).
    const char* EquationText() const;

    // Same equation and unit, slope and offset within 1e-6 of each other.
    bool operator==(const SChannelCalibration& other) const;
    // The word a node keeps for the channel: equation in the high byte, unit in the low.
    std::int32_t GetActionCode() const { return equation * 256 + unit; }
};

static_assert(sizeof(SChannelCalibration) == 16);
static_assert(offsetof(SChannelCalibration, equation) == 0);
static_assert(offsetof(SChannelCalibration, unit) == 4);
static_assert(offsetof(SChannelCalibration, slope) == 8);
static_assert(offsetof(SChannelCalibration, offset) == 12);

// The unit shown for a channel: the record's, except that unit 0 reads as micro-strain (3) under equation 1 and as
// G (4) under equation 2.
int DisplayUnit(const SChannelCalibration& calibration);

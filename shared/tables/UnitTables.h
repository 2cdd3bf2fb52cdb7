#pragma once
// Measurement units of a channel's calibration, their kinds, and the
// conversion of a slope/offset pair between units of one kind.
#include <map>
#include <string>
#include <vector>

constexpr int kLastUnitCode = 34;
constexpr int kUnitBits = 1;
constexpr int kUnitBitsAlias = 170; // older nodes store this for A/D values

std::string GetUnitName(int unit);
std::string GetUnitSymbol(int unit);

enum UnitKind : int
{
    UNIT_KIND_NONE = 0,
    UNIT_KIND_AD_VALUE = 1,
    UNIT_KIND_ACCELERATION = 2,
    UNIT_KIND_STRAIN = 3,
    UNIT_KIND_VOLTS = 4,
    UNIT_KIND_TEMPERATURE = 5,
    UNIT_KIND_HUMIDITY = 6,
    UNIT_KIND_DISPLACEMENT = 7,
    UNIT_KIND_FORCE = 8,
    UNIT_KIND_MASS = 9,
    UNIT_KIND_PRESSURE = 10,
    UNIT_KIND_CUSTOM = 11,
    UNIT_KIND_LEGACY_STRAIN_CAL = 12,
    UNIT_KIND_LEGACY_AXIEL_CAL = 13,
};

std::string GetUnitKindName(int kind);
// 1..11; every code without a kind of its own is a custom unit.
int GetUnitKind(int unit);
int GetDefaultUnit(int kind);
bool SameUnitKind(int unitA, int unitB);
void GetKindUnits(int kind, std::vector<int>& units);

// A value in its kind's base unit b is scale * b + offset in this unit.
struct SUnitConversion
{
    double scale;
    double offset;
};
using UnitConversionMap = std::map<int, SUnitConversion>;

bool InitUnitConversions(UnitConversionMap& conversions);
// Rewrites slope and offset so that slope * raw + offset gives the value in
// unit `to` instead of `from`; false, with both left alone, when that cannot be done.
bool ConvertCoefficients(float* slope, float* offset, int from, int to, const UnitConversionMap* conversions);

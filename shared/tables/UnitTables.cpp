/*
 * Looks up unit names, symbols and kinds by numeric code, and moves a calibration's slope and
 * offset from one unit to another. Two constant tables hold the texts and the units offered per
 * kind, while GetUnitKind groups the codes in a switch of its own, so a new unit has to be entered
 * in each place. InitUnitConversions must fill the caller's map before ConvertCoefficients can use
 * it to relate two units through the base unit of their kind.
 */
#include "tables/UnitTables.h"

#include <array>

namespace
{

struct UnitRow
{
    const char* name;
    const char* symbol;
};

// The position of a row is its unit code, so rows cannot be reordered. Raising kLastUnitCode
// without adding a row would leave null pointers, from which no std::string can be made.
constexpr std::array<UnitRow, kLastUnitCode + 1> kUnits = {{
    {"other", "other"},
    {"bits", "bits"},
    {"strain", "strain"},
    {"tessivo", "µStrain"},
    {"G", "G"},
    {"meters per second squared", "m/s²"},
    {"volts", "V"},
    {"millivolts", "mV"},
    {"microvolts", "µV"},
    {"celsius", "°C"},
    {"kelvin", "°K"},
    {"fahrenheit", "°F"},
    {"meters", "m"},
    {"millimeters", "mm"},
    {"micrometers", "µm"},
    {"pounds", "Lbf"},
    {"newtons", "N"},
    {"kilonewtons", "kN"},
    {"kilograms", "kg"},
    {"bars", "bar"},
    {"pounds per square inch", "psi"},
    {"atmospheric pressure", "atm"},
    {"millimeter of mercury", "mmHg"},
    {"pascal", "Pa"},
    {"megapascal", "MPa"},
    {"kilopascal", "kPa"},
    {"degrees", "deg"},
    {"degrees per second", "deg/s"},
    {"radians per second", "rad/s"},
    {"percent", "%"},
    {"revolutions per minute", "rpm"},
    {"hertz", "Hz"},
    {"percent relative humidity", "%RH"},
    {"millivolt per volt", "mV/V"},
    {"milli G", "mG"},
}};

struct KindRow
{
    const char* name;
    int defaultUnit;
    std::vector<int> offered;
};

// Rows stand in the order of UnitKind, whose values index them. The table is built on the first
// call and shared by later ones.
const std::array<KindRow, 14>& kinds()
{
    static const std::array<KindRow, 14> rows = {{
        {"None", 0, {}},
        {"A/D Value", 1, {1}},
        {"Acceleration", 4, {4, 34, 5}},
        {"Strain", 3, {2, 3}},
        {"Volts", 6, {6, 7, 8}},
        {"Temperature", 9, {9, 11, 10}},
        {"Relative Humidity", 32, {32}},
        {"Displacement", 13, {13, 14}},
        {"Force", 16, {16, 17, 15}},
        {"Mass", 18, {18}},
        {"Pressure", 19, {19, 20, 21, 22, 23, 24, 25}},
        {"Custom Units", 0, {0,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 13, 14, 15, 16, 17, 18,
                             19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34}},
        {"Legacy Strain Cal", 3, {3}},
        {"Legacy Axiel Cal", 4, {4}},
    }};
    return rows;
}

bool validKind(int kind)
{
    return kind >= 0 && kind < static_cast<int>(kinds().size());
}

} // namespace

std::string GetUnitName(int unit)
{
    // 170 lies beyond the table, so it has to become 1 before the range check, or the name would
    // be empty.
    if (unit == kUnitBitsAlias)
        unit = kUnitBits;
    return unit >= 0 && unit <= kLastUnitCode ? kUnits[unit].name : "";
}

std::string GetUnitSymbol(int unit)
{
    if (unit == kUnitBitsAlias)
        unit = kUnitBits;
    return unit >= 0 && unit <= kLastUnitCode ? kUnits[unit].symbol : "";
}

std::string GetUnitKindName(int kind)
{
    return validKind(kind) ? kinds()[kind].name : "";
}

int GetUnitKind(int unit)
{
    switch (unit)
    {
    case 1:
        return UNIT_KIND_AD_VALUE;
    case 4:
    case 5:
    case 34:
        return UNIT_KIND_ACCELERATION;
    case 2:
    case 3:
        return UNIT_KIND_STRAIN;
    case 6:
    case 7:
    case 8:
        return UNIT_KIND_VOLTS;
    case 9:
    case 10:
    case 11:
        return UNIT_KIND_TEMPERATURE;
    case 32:
        return UNIT_KIND_HUMIDITY;
    case 12:
    case 13:
    case 14:
        return UNIT_KIND_DISPLACEMENT;
    case 15:
    case 16:
    case 17:
        return UNIT_KIND_FORCE;
    case 18:
        return UNIT_KIND_MASS;
    default:
        if (unit >= 19 && unit <= 25)
            return UNIT_KIND_PRESSURE;
        return UNIT_KIND_CUSTOM;
    }
}

int GetDefaultUnit(int kind)
{
    return validKind(kind) ? kinds()[kind].defaultUnit : 0;
}

bool SameUnitKind(int unitA, int unitB)
{
    const int kind = GetUnitKind(unitA);
    // Custom units have no common base, so two of them never match, not even a code with itself.
    return kind == GetUnitKind(unitB) && kind != UNIT_KIND_CUSTOM;
}

void GetKindUnits(int kind, std::vector<int>& units)
{
    units.clear();
    if (validKind(kind))
        units = kinds()[kind].offered;
}

bool InitUnitConversions(UnitConversionMap& conversions)
{
    // Each row turns the base unit into the keyed one. Celsius is the temperature base: 25 degrees
    // give 25 * 1.8 + 32 = 77 Fahrenheit under key 11.
    conversions = {
        {2, {1.0, 0}},     {3, {1000000.0, 0}}, {4, {1.0, 0}},         {34, {1000.0, 0}},      {5, {9.80665, 0}},
        {6, {1.0, 0}},     {7, {1000.0, 0}},    {8, {1000000.0, 0}},   {9, {1.0, 0}},          {10, {1.0, 273.15}},
        {11, {1.8, 32.0}}, {12, {1.0, 0}},      {13, {1000.0, 0}},     {14, {1000000.0, 0}},   {16, {1.0, 0}},
        {17, {0.001, 0}},  {15, {0.224809, 0}}, {18, {1.0, 0}},        {23, {1.0, 0}},         {24, {0.000001, 0}},
        {25, {0.001, 0}},  {19, {0.00001, 0}},  {20, {0.00014504, 0}}, {21, {0.000009869, 0}}, {22, {0.0075, 0}},
    };
    return true;
}

bool ConvertCoefficients(float* slope, float* offset, int from, int to, const UnitConversionMap* conversions)
{
    // Tested before the pointers and the kind, so an unchanged unit succeeds even for custom units
    // or without a map.
    if (from == to)
        return true;
    if (!slope || !offset || !conversions)
        return false;
    const int kind = GetUnitKind(from);
    if (kind != GetUnitKind(to) || kind == UNIT_KIND_CUSTOM)
        return false;
    const auto source = conversions->find(from);
    const auto target = conversions->find(to);
    if (source == conversions->end() || target == conversions->end())
        return false;
    const double g = source->second.scale;
    const double h = source->second.offset;
    const double m = target->second.scale;
    const double n = target->second.offset;
    // An old value v stands for (v - h) / g in the base unit, and m times that plus n is the new
    // value. From Celsius (9) to Fahrenheit (11), slope 0.5 and offset 10 become 0.9 and 32 + 1.8
    // * 10 = 50; a raw 20 then reads 68 where it read 20.
    const double newOffset = n + m * (*offset - h) / g;
    const double newSlope = m * *slope / g;
    *offset = static_cast<float>(newOffset);
    *slope = static_cast<float>(newSlope);
    return true;
}

/*
 * Holds the arithmetic and fixed texts behind channel conversion, amplifier words, triggers and
 * group transmission. The functions keep no state: they work from their arguments, the model and
 * unit tables and a few constants. Equation codes 1, 2 and 4 tie several of them together, as
 * EquationForClass, ConversionFormula, InvertCalibration and CalibrationFromWords must agree on
 * what each code means. Where there is no usable result, some return an empty optional or false,
 * others a fallback value.
 */
#include "config/channel/ChannelConversions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "NodeWire.h"
#include "config/SamplingTiming.h"
#include "tables/NodeModelTables.h"
#include "tables/UnitTables.h"

namespace pellum::config
{
namespace
{
// Volts per count of the IEPE front end and its amplifier's gain, as the node's converter sees them.
constexpr float kIepeGain = 0.267023f;
// The midscale is half of the 2750 span, negated, so count 4194304, half of 8388608, comes out as
// zero.
const float kIepeVoltsPerCount = 2750.0f / 8388608.0f;
constexpr float kIepeMidscale = -1375.0f;

// Scales a result in g to the chosen unit; a unit not listed is treated as g.
float iepeUnitFactor(int unit)
{
    switch (unit)
    {
    case 5: // m/s²
        return 9.80665f;
    case 34: // mG
        return 1000.0f;
    default:
        return 1.0f;
    }
}

std::string general4(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.4g", v);
    return text;
}
} // namespace

// Slope and offset share the divisor and the unit factor. A sensitivity of 100 in g gives about
// 0.0000122771 and -51.494; in m/s² both are 9.80665 times larger. On a zero sensitivity it
// returns false and leaves the outputs alone.
bool IepeCoefficients(float sensitivity, int unit, float* slope, float* offset)
{
    if (sensitivity == 0.0f)
        return false;
    const float u = iepeUnitFactor(unit);
    const float sk = sensitivity * kIepeGain;
    *slope = u * (kIepeVoltsPerCount / sk);
    *offset = u * (kIepeMidscale / sk);
    return true;
}

// The inverse of IepeCoefficients for the slope, so the unit must be the one the slope was
// calculated in.
bool IepeSensitivity(float slope, int unit, float* sensitivity)
{
    if (slope == 0.0f)
        return false;
    *sensitivity = iepeUnitFactor(unit) * (kIepeVoltsPerCount / (slope * kIepeGain));
    return true;
}

// The model's conversion set is tried first, so `axiel2` counts only for temperature on models
// outside the four sets named there. The 16-bit factors are about a sixteenth of the fallback
// ones: 0.117188 / 16 is 0.00732425. An empty result means the class has no default on this model.
std::optional<DefaultConversion> DefaultConversionFor(int channelClass, int modelType, bool axiel2)
{
    const DefaultConversionSet set = GetDefaultConversionSet(modelType);
    switch (channelClass)
    {
    case UNIT_KIND_TEMPERATURE:
        if (set == CONVERSIONS_RAVIK)
            return DefaultConversion{9, 0.01f, -100.0f};
        if (set == CONVERSIONS_HERMETIC)
            return DefaultConversion{9, 0.109375f, -67.84f};
        if (set == CONVERSIONS_PG)
            return DefaultConversion{9, -0.0039159f, 159.649f};
        if (set == CONVERSIONS_16BIT)
            return DefaultConversion{9, 0.00732421875f, -67.84f};
        if (axiel2)
            return DefaultConversion{9, -0.06228f, 158.658f};
        return DefaultConversion{9, 0.117188f, -67.84f};
    case UNIT_KIND_VOLTS:
        if (set == CONVERSIONS_HERMETIC)
            return DefaultConversion{6, 0.001367f, 0.0f};
        if (set == CONVERSIONS_16BIT)
            return DefaultConversion{6, 4.57764e-05f, 0.0f};
        return DefaultConversion{6, 0.000732f, 0.0f};
    case UNIT_KIND_HUMIDITY:
        if (set == CONVERSIONS_RAVIK)
            return DefaultConversion{32, 0.01f, 0.0f};
        return std::nullopt;
    case UNIT_KIND_ACCELERATION:
        if (set == CONVERSIONS_RAVIK)
            return DefaultConversion{4, 0.0009765625f, -16.0f};
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

std::string DefaultResetText(int channelClass)
{
    switch (channelClass)
    {
    case UNIT_KIND_TEMPERATURE:
        return "The coefficients have been reset to the defaults for temperature.";
    case UNIT_KIND_VOLTS:
        return "The coefficients have been reset to the defaults for volts.";
    case UNIT_KIND_HUMIDITY:
        return "The coefficients have been reset to the defaults for relative humidity.";
    default:
        return {};
    }
}

// Only temperature and volts have this text; an empty string means there is nothing to show.
std::string DefaultDifferText(int channelClass)
{
    const char* tail = " conversion coefficients are different from the default values.\r\nclick \"Reset "
                       "Coefficients\" to reset the values back to the defaults.";
    // Appended rather than added: GCC 12 misreads the moved temporary of string + text as out of bounds.
    std::string text;
    switch (channelClass)
    {
    case UNIT_KIND_TEMPERATURE:
        text = "The Temperature";
        break;
    case UNIT_KIND_VOLTS:
        text = "The Volt";
        break;
    default:
        return {};
    }
    return text.append(tail);
}

std::string ConversionFormula(int unitClass)
{
    if (unitClass == UNIT_KIND_LEGACY_AXIEL_CAL)
        return "output=(bits-offset)/slope";
    if (unitClass == UNIT_KIND_LEGACY_STRAIN_CAL)
        return "output=gain*(bits+offset)";
    return "output=slope*bits+offset";
}

// These codes are what InvertCalibration switches on, and each stands for the formula
// ConversionFormula shows for the same class.
int EquationForClass(int unitClass)
{
    if (unitClass == UNIT_KIND_LEGACY_STRAIN_CAL)
        return 1;
    if (unitClass == UNIT_KIND_LEGACY_AXIEL_CAL)
        return 2;
    return 4;
}

std::string EffectiveRangeText(const SChannelCalibration& calibration, int adcMax)
{
    const double lo = calibration.Apply(0);
    const double hi = calibration.Apply(adcMax);
    return general4(lo) + " to " + general4(hi) + " " + GetUnitSymbol(calibration.unit);
}

// Solves the equation for the bits. With equation 4, slope 0.5 and offset 10, a value of 20 gives
// (20 - 10) / 0.5 = 20 bits. An invalid calibration or an unknown equation hands the value back
// unchanged.
double InvertCalibration(const SChannelCalibration& calibration, double v)
{
    if (!calibration.IsValid())
        return v;
    const double slope = calibration.slope;
    const double offset = calibration.offset;
    switch (calibration.equation)
    {
    case 1:
        return slope == 0 ? offset : v / slope - offset;
    case 2:
        return v * slope + offset;
    case 4:
        return slope == 0 ? v : (v - offset) / slope;
    default:
        return v;
    }
}

// With an excitation of 3000 that factor cancels: 2 mV/V, range 100, adcMax 4095 and gain 100 give
// 100 / (2 * 4096 * 100), about 0.000122. Any zero factor makes the divisor 0 and the result
// empty.
std::optional<float> MvPerVSlope(double mvPerV, double sensorRange, int adcMax, int gain, int modelType)
{
    const double excitation = GetBridgeExcitation(modelType);
    const double divisor = mvPerV * (static_cast<double>(adcMax) + 1.0) * gain * excitation;
    if (divisor == 0 || !std::isfinite(divisor))
        return std::nullopt;
    return static_cast<float>(sensorRange * 3000.0 / divisor);
}

// A shared word of 0 means the model has none for this channel, which then has its own: channel 3
// is at 134.
std::uint16_t GainWordLocation(int modelType, int channel)
{
    // A balance sets the amplifier the channel uses: the word it shares with others where the model shares one.
    const std::uint16_t shared = GetChannelGainWord(modelType, channel);
    return shared != 0 ? shared : static_cast<std::uint16_t>(128 + 2 * channel);
}

// The locations are in two blocks: channels 0 to 3 at 26 to 32, channel 4 onwards from 504.
std::uint16_t OffsetWordLocation(int channel)
{
    return static_cast<std::uint16_t>(channel < 4 ? 26 + 2 * channel : 496 + 2 * channel);
}

std::string OffsetPercentText(int offset)
{
    // The offset spans 0 to 1024; an erased word (0xFFFF) is no offset, not 6400 %.
    if (offset < 0 || offset > 1024)
        return "";
    // Rounds to the nearest whole percent: 512 gives 50 %, 6 gives 1 % and 5 gives 0 %.
    const int percent = static_cast<int>(std::floor(offset * 100.0 / 1024.0 + 0.5));
    return std::to_string(percent) + " %";
}

// Rounds and clamps as a double before the cast, so a huge entry cannot overflow the int. Negative
// entries count as 0 and end at the model's lowest gain or the nearest one it has.
int QuantizedGain(int modelType, double typed)
{
    int low = 0;
    int high = 0;
    GetHardwareGainRange(modelType, &low, &high);
    const double rounded = std::floor(std::max(typed, 0.0) + 0.5);
    const int v = static_cast<int>(std::clamp(rounded, static_cast<double>(low), static_cast<double>(high)));
    return NearestHardwareGain(modelType, v);
}

// Three channels of 2 bytes at 256 Hz give 7 * 256 + 4 = 1796, and 220000 / 1796 is cut to 122
// seconds. Slow rates run into the cap of 3600.
int MaxEventDuration(double rateHz, int channels, int bytesPerSample)
{
    const double divisor = (static_cast<double>(channels) * bytesPerSample + 1.0) * rateHz + 4.0;
    const double seconds = std::trunc(220000.0 / divisor);
    return static_cast<int>(std::min(3600.0, seconds));
}

// Rounds up to two decimals, towards zero for negatives: 1.231 shows as 1.24, -1.239 as -1.23.
double TriggerShownValue(const SChannelCalibration& calibration, double bits)
{
    return std::ceil(calibration.Apply(bits) * 100.0) / 100.0;
}

// A negative slope puts the larger value at 0 bits, hence the sorting. The maximum is capped at
// what TriggerValueToBits can return.
std::pair<double, double> TriggerLimits(const SChannelCalibration& calibration, int adcMax)
{
    const double a = calibration.Apply(0);
    const double b = calibration.Apply(std::min(adcMax, 0xFFFF));
    return {std::min(a, b), std::max(a, b)};
}

// Drops the fraction, then clamps to the word: 20.6 bits become 20 and a negative count 0.
// Infinity and NaN are caught first, as casting NaN would be undefined.
std::uint16_t TriggerValueToBits(const SChannelCalibration& calibration, double value)
{
    const double bits = std::trunc(InvertCalibration(calibration, value));
    if (!std::isfinite(bits))
        return 0;
    return static_cast<std::uint16_t>(std::clamp(bits, 0.0, 65535.0));
}

// Returns 0 without data, otherwise a power of two from 1 to 64. For 10000 bytes, 60 between and a
// duration of 20, room is 36, k is ceil(10000 / 3456) = 3 and the result 4. No room at all gives
// 64.
int GroupTransmissionsPerGroup(long long bytes, double timeBetween, double duration)
{
    if (bytes == 0)
        return 0;
    const double room = timeBetween - 4 - duration;
    if (room <= 0)
        return 64;
    const double k = std::ceil(static_cast<double>(bytes) / (room * 96.0));
    if (k > 63)
        return 64;
    if (k >= 2)
        return static_cast<int>(std::pow(2.0, std::ceil(std::log2(k))));
    return 1;
}

// Hours and minutes are passed on as seconds. 40000 given in seconds is too many for the word and
// becomes 666 minutes, 0x829A, with 40 seconds lost.
std::uint16_t GroupTimeBetweenWord(int value, int unitIndex)
{
    switch (unitIndex)
    {
    case 2:
        return TimeBetweenSessionsWord(value * 3600, true);
    case 1:
        return TimeBetweenSessionsWord(value * 60, true);
    default:
        // Too many seconds for the word: whole minutes, the part of a minute left over dropped.
        if (value >= 32768)
            return static_cast<std::uint16_t>(0x8000 | std::min(value / 60, 0x7FFF));
        return TimeBetweenSessionsWord(value, false);
    }
}
} // namespace pellum::config

namespace pellum::config
{
namespace
{
float wordsFloat(std::uint16_t first, std::uint16_t second)
{
    const std::uint32_t bits = EepromWordsToFloatBits(first, second);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
} // namespace

// The action word has the equation in its high byte and the unit in the low one: 0x0409 is
// equation 4, unit 9. Equations 1 and 2 imply their unit, 3 and 4, and the low byte is ignored.
SChannelCalibration CalibrationFromWords(std::uint16_t action, std::uint16_t slope1, std::uint16_t slope2,
                                         std::uint16_t offset1, std::uint16_t offset2)
{
    SChannelCalibration cal;
    cal.equation = action >> 8;
    cal.unit = cal.equation == 2 ? 4 : cal.equation == 1 ? 3 : (action & 0xFF);
    cal.slope = wordsFloat(slope1, slope2);
    cal.offset = wordsFloat(offset1, offset2);
    return cal;
}
} // namespace pellum::config

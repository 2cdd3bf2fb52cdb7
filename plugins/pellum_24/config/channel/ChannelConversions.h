#pragma once
// The arithmetic of the channel dialogs without their widgets: IEPE sensitivities, the default conversions of the
// temperature, volt, humidity and acceleration channels, the formula and range a conversion shows, the mV/V slope,
// the amplifier's node words, event-driven trigger values and the group dialog's burst figures.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calibration/SChannelCalibration.h"

namespace pellum::config
{
// IEPE accelerometers (model type 50): slope and offset from a sensitivity in mV/G, and back. False (outputs
// untouched) for a sensitivity or slope of 0, which has no conversion.
bool IepeCoefficients(float sensitivity, int unit, float* slope, float* offset);
bool IepeSensitivity(float slope, int unit, float* sensitivity);

struct DefaultConversion
{
    int baseUnit;
    float slope;
    float offset;
};
// The conversion a channel of the class starts with on the model; none for classes without one.
std::optional<DefaultConversion> DefaultConversionFor(int channelClass, int modelType, bool axiel2);
// The message a reset to the defaults shows; empty for classes that show none.
std::string DefaultResetText(int channelClass);
// The message shown when the conversion differs from the defaults; empty for classes that show none.
std::string DefaultDifferText(int channelClass);

// "output=..." for the class of the class list (12 legacy strain, 13 legacy acceleration, others linear).
std::string ConversionFormula(int unitClass);
// "lo to hi unit": the conversion of 0 and of the full-scale value, 4 significant digits.
std::string EffectiveRangeText(const SChannelCalibration& calibration, int adcMax);
// Engineering units back to converter counts; an invalid conversion (or a slope of 0 where it divides) keeps v.
double InvertCalibration(const SChannelCalibration& calibration, double v);
// Slope and offset of equation 1 or 2 are those of their own form; the unit is the one the class list names.
int EquationForClass(int unitClass);

// mV/V: the slope of a bridge from its rated output and range; none when mV/V, the gain or the converter's range
// leaves nothing to divide by.
std::optional<float> MvPerVSlope(double mvPerV, double sensorRange, int adcMax, int gain, int modelType);

// Node words of a channel's amplifier (channel 0-based).
std::uint16_t GainWordLocation(int modelType, int channel);
std::uint16_t OffsetWordLocation(int channel);
// "%d %%" of the offset word as a share of 1024, rounded half up.
std::string OffsetPercentText(int offset);
// The gain the user asked for, rounded, clamped into the model's range and made one the amplifier can set.
int QuantizedGain(int modelType, double typed);

// Event-driven sampling: the longest pre- plus post-event time the node's buffer holds, in whole seconds.
int MaxEventDuration(double rateHz, int channels, int bytesPerSample);
// A threshold of `bits` in the channel's unit, rounded up to two decimals.
double TriggerShownValue(const SChannelCalibration& calibration, double bits);
// The range a threshold can take: what 0 and the full scale convert to, ordered. The node keeps a threshold in one
// word, so a converter wider than 16 bits is limited to what that word holds.
std::pair<double, double> TriggerLimits(const SChannelCalibration& calibration, int adcMax);
// A typed threshold in counts for the node's word: truncated, within 0..65535 rather than wrapped.
std::uint16_t TriggerValueToBits(const SChannelCalibration& calibration, double value);

// Group synchronized sampling: transmissions per group for a burst of `bytes` with `timeBetween` seconds between
// bursts of `duration` seconds: 0 without bytes, 64 when no time is left for the transmission.
int GroupTransmissionsPerGroup(long long bytes, double timeBetween, double duration);
// Location 268 for "Time Between Bursts" in its unit (0 sec, 1 min, 2 hours): seconds up to 32767, else whole
// minutes with the minutes flag (bit 15).
std::uint16_t GroupTimeBetweenWord(int value, int unitIndex);
} // namespace pellum::config

namespace pellum::config
{
// A channel's block as the node keeps it (action word, slope and offset words): equation 2 reads as unit G and
// equation 1 as micro-strain whatever the low byte holds.
SChannelCalibration CalibrationFromWords(std::uint16_t action, std::uint16_t slope1, std::uint16_t slope2,
                                         std::uint16_t offset1, std::uint16_t offset2);
// The first location of channel `channel`'s (0-based) block.
inline std::uint16_t CalibrationBlockLocation(int channel)
{
    return static_cast<std::uint16_t>(150 + 10 * channel);
}
} // namespace pellum::config

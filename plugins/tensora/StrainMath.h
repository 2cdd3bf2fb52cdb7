#pragma once
// The arithmetic of the strain-gauge wizard, without a window: the strain a shunt resistor simulates, the slope and
// offset from measured levels, the levels of a shunt waveform, the warnings about them, the bridge-value texts, and
// the node locations a run touches.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calibration/CalibrationBlock.h"

namespace tensora
{
// The stream rate the run lengths assume.
inline constexpr int kAssumedSweepsPerSecond = 736;
inline constexpr int kBalanceTarget = 2048;
// Equation 4 (offset + slope x value) in the high byte, micro-strain (unit 3) in the low.
inline constexpr std::uint16_t kStrainActionWord = 4 * 256 + 3;

// Node EEPROM locations of a run.
inline constexpr int kActiveChannelMask = 12;
inline constexpr int kSamplesPerDataSet = 16;
inline constexpr int kBridgeShuntChannel = 56;
inline constexpr int kContinuousStreaming = 100;

// The calibration block of channel ch (1-based): action word, slope float, offset float.
using halvane::CalibrationActionLocation;
using halvane::CalibrationOffsetLocation;
using halvane::CalibrationSlopeLocation;

// Rg / ((Rg + Rs) x GF x N) x 10^6; not finite when N, GF or Rg + Rs is 0.
float SimulatedStrain(double gauges, double gaugeFactor, double gaugeResistance, double shuntResistance);

struct Calibration
{
    float slope = 0;
    float offset = 0;
};
// Micro-strain per count from the step between two levels, and the offset that puts `zeroLevel` at 0. Nothing when
// the levels are equal or the strain is not finite: no finite calibration exists then.
std::optional<Calibration> CalibrationFromLevels(float simulatedStrain, int lowLevel, int highLevel, int zeroLevel);
bool IsFinite(const Calibration& c);

// Median of sorted[first..last]; an even count gives the truncated mean of the two middle elements.
int MedianOfRange(const std::vector<int>& sorted, std::size_t first, std::size_t last);

struct ShuntLevels
{
    int baseline = 65535;
    int shunted = 0;
};
// The two levels of a shunt square wave from the values kept; with 100 or fewer the defaults stay.
ShuntLevels FindShuntLevels(std::vector<int> kept);

struct ShuntWarnings
{
    bool smallShunt = false;
    bool lowRail = false;
    bool highRail = false;
    int magnitude = 0;
};
// Against full scale (the converter's maximum); nothing when it is not above 0.
ShuntWarnings CheckShuntLevels(const ShuntLevels& levels, int adcMax);
std::string SmallShuntText(const ShuntWarnings& w, int adcMax);
std::string RailText(bool high, int adcBits, int adcMax);

// Digits only, or digits and the locale's decimal point where allowed; false for an empty text.
bool IsNumericText(std::string_view text, bool allowDecimalPoint, char decimalPoint);
// The number of a text as the bridge lists read it: leading digits (and one decimal point), 0 when none.
double TextNumber(std::string_view text, char decimalPoint);

// 1 << channel for channels 0 to 7, 0 for any other.
std::uint16_t ChannelMaskBit(int channel);
// The hardware offset word of channel 0..7.
int HardwareOffsetLocation(int channel);
// The hardware gain word, with the models that keep one gain for every channel.
int HardwareGainLocation(int modelType, int gainClass, int channel);
// Sets of 100 sweeps for a stream of `seconds`.
std::uint16_t StreamSets(int seconds);
int ClampDuration(int seconds);
int ClampLevel(long long level);

// One of the four editable bridge lists: its entries and which is selected.
struct BridgeList
{
    std::vector<std::string> entries;
    int selected = -1;
};
// From the default entries and the value the user stored last (nothing when none was found).
BridgeList GaugesList(const std::optional<std::string>& stored, char decimalPoint);
BridgeList GaugeFactorList(const std::optional<std::string>& stored, char decimalPoint);
BridgeList ResistanceList(const std::vector<int>& defaults, int defaultIndex, std::optional<int> stored);
BridgeList GaugeResistanceList(std::optional<int> stored);
BridgeList ShuntResistanceList(std::optional<int> stored);

// The start page's channel choice for a node model and a preselected channel (1-based; 0 or 255 for none).
struct ChannelChoice
{
    int count = 4;
    int selected = 0; // 0-based
    bool locked = false;
    int preselected = 0;
};
ChannelChoice StartChannels(int modelType, int preselected);

// "%.6g" and friends in the user's decimal point.
std::string FormatNumber(const char* format, double value);
} // namespace tensora

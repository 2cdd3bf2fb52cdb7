/*
 * Holds the arithmetic and list building behind a strain calibration, without touching a node or a
 * window. Kept stream values are sorted and reduced to a resting and a shunted level, which can be
 * checked against the converter's range and turned into a slope and offset. Other functions give
 * the EEPROM addresses and words the runs use, and build choice lists that preselect a stored
 * value.
 */
#include "StrainMath.h"

#include "tables/NodeModelTables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tensora
{

// Gives the strain, in millionths, that the shunt resistor imitates. With 2 gauges, a factor of 2,
// 1000 ohms and a 499000 ohm shunt it is 1000 / (500000 * 4) * 1000000 = 500.
float SimulatedStrain(double gauges, double gaugeFactor, double gaugeResistance, double shuntResistance)
{
    return static_cast<float>(gaugeResistance / ((gaugeResistance + shuntResistance) * gaugeFactor * gauges) *
                              1000000.0);
}

bool IsFinite(const Calibration& c)
{
    return std::isfinite(c.slope) && std::isfinite(c.offset);
}

// Fits a line through the two levels, shifted so that zeroLevel reads as zero. A strain of 500
// over levels 2000 and 3000 gives a slope of 0.5, and a zero level of 2000 gives an offset of
// -1000. Equal levels would divide by zero and return nothing.
std::optional<Calibration> CalibrationFromLevels(float simulatedStrain, int lowLevel, int highLevel, int zeroLevel)
{
    const int step = highLevel - lowLevel;
    if (step == 0 || !std::isfinite(simulatedStrain))
        return std::nullopt;
    Calibration c;
    c.slope = simulatedStrain / static_cast<float>(step);
    c.offset = c.slope * static_cast<float>(-zeroLevel);
    if (!IsFinite(c))
        return std::nullopt;
    return c;
}

// Both bounds are inclusive, and the input must already be sorted with first <= last < size.
// Positions 0 to 100 hold 101 values, so the median is the one at 50; 0 to 99 averages positions
// 49 and 50. The sum is widened so it cannot overflow an int.
int MedianOfRange(const std::vector<int>& sorted, std::size_t first, std::size_t last)
{
    const std::size_t count = last - first + 1;
    const std::size_t middle = first + count / 2;
    if (count % 2 == 1)
        return sorted[middle];
    return static_cast<int>((static_cast<long long>(sorted[middle - 1]) + sorted[middle]) / 2);
}

ShuntLevels FindShuntLevels(std::vector<int> kept)
{
    ShuntLevels levels;
    const std::size_t n = kept.size();
    // The ranges below need index 100 and n - 100 to exist, so 100 values or fewer return the
    // default levels.
    if (n <= 100)
        return levels;
    std::sort(kept.begin(), kept.end());
    const int low = MedianOfRange(kept, 0, 100);
    const int high = MedianOfRange(kept, n - 100, n - 1);
    const int overall = MedianOfRange(kept, 0, n - 1);
    // The level the signal sits at most of the time is the bridge at rest.
    if (std::abs(overall - low) < std::abs(high - overall))
    {
        levels.shunted = high;
        levels.baseline = MedianOfRange(kept, 0, n - 100);
    }
    else
    {
        levels.shunted = low;
        levels.baseline = MedianOfRange(kept, 100, n - 1);
    }
    return levels;
}

// With adcMax at 4095, a step below 98.28 counts as small, a baseline up to 40.95 as near the
// bottom and a shunted level from 4054.05 as near the top. A range of zero or less sets no
// warning.
ShuntWarnings CheckShuntLevels(const ShuntLevels& levels, int adcMax)
{
    ShuntWarnings w;
    const float full = static_cast<float>(adcMax);
    if (!(full > 0))
        return w;
    w.magnitude = std::abs(levels.shunted - levels.baseline);
    w.smallShunt = w.magnitude < 0.024f * full;
    w.lowRail = levels.baseline <= 0.01f * full;
    w.highRail = levels.shunted >= full - 0.01f * full;
    return w;
}

std::string SmallShuntText(const ShuntWarnings& w, int adcMax)
{
    const float full = static_cast<float>(adcMax);
    char text[1024];
    std::snprintf(text, sizeof text,
                  "Warning: The magnitude of the measured shunt calibration\nwaveform is %d bits, or %0.2f%% of full "
                  "scale A/D.\n\nThis could be due to a low hardware gain setting, or a\nproblem with the bridge "
                  "circuit. After confirming that the\nwheatstone bridge is wired correctly, try increasing the\n"
                  "hardware gain for this channel in the node configure menu.\n\nFor highest shunt calibration "
                  "accuracy, we recommend that\nthe magnitude of the shunt waveform should be greater than\n%0.2f "
                  "bits, or at least 2.5%% of full scale.",
                  w.magnitude, static_cast<double>(w.magnitude / full * 100.0f), static_cast<double>(0.024f * full));
    return text;
}

std::string RailText(bool high, int adcBits, int adcMax)
{
    const char* end = high ? "max" : "min";
    char text[1024];
    std::snprintf(text, sizeof text,
                  "Warning: The shunt calibration waveform contains values that\nare near the %s of the ADC (%d-bits, "
                  "0-%d bits full scale).\nThis could result in clipping of the waveform, causing\nan inaccurate "
                  "shunt calibration.\n\nAssuming that the wheatstone bridge circuit is properly \nwired (shunt "
                  "waveform shows a low-high-low square wave),\nwe recommend either reducing the gain or adjusting "
                  "the offset so that\nthe shunt waveform values are not near the %s of the ADC.",
                  end, adcBits, adcMax, end);
    return text;
}

// Signs, spaces and exponents are refused, as is empty text.
bool IsNumericText(std::string_view text, bool allowDecimalPoint, char decimalPoint)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!(c >= '0' && c <= '9') && !(allowDecimalPoint && c == decimalPoint))
            return false;
    return true;
}

// Parses without the C locale, using the decimal point it is given, and stops at the first
// character that does not fit. Text that does not start with a number gives 0, which the list
// functions treat as nothing stored.
double TextNumber(std::string_view text, char decimalPoint)
{
    double value = 0;
    std::size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    if (i < text.size() && text[i] == decimalPoint)
    {
        double scale = 0.1;
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10)
            value += (text[i] - '0') * scale;
    }
    return value;
}

std::uint16_t ChannelMaskBit(int channel)
{
    // The range test keeps the shift within the low eight bits; any other channel gives an empty
    // mask.
    return channel >= 0 && channel <= 7 ? static_cast<std::uint16_t>(1u << channel) : 0;
}

int HardwareOffsetLocation(int channel)
{
    // The words lie in two blocks: channels 0 to 3 at 26 to 32, channels 4 and up from 504.
    return channel <= 3 ? 26 + 2 * channel : 496 + 2 * channel;
}

int HardwareGainLocation(int modelType, int gainClass, int channel)
{
    const GainWordLayout words = GetGainWordLayout(modelType);
    // An input-range gain class never uses the shared word; unless the layout is per pair, it
    // falls through to a word per channel, such as 134 for channel 3.
    if (gainClass != GAIN_CLASS_INPUT_RANGES && words == GAIN_WORD_SHARED)
        return 128;
    if (words == GAIN_WORD_PER_PAIR)
        return channel <= 1 ? 128 : 130;
    return 128 + 2 * channel;
}

std::uint16_t StreamSets(int seconds)
{
    // Multiplied before dividing, so short durations are not rounded away early.
    return static_cast<std::uint16_t>(seconds * kAssumedSweepsPerSecond / 100);
}

int ClampDuration(int seconds)
{
    return std::clamp(seconds, 1, 35);
}

// Takes a long long so that an oversized level is clamped before it is narrowed to int.
int ClampLevel(long long level)
{
    return static_cast<int>(std::clamp<long long>(level, 1, 65535));
}

std::string FormatNumber(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

namespace
{
BridgeList numberList(std::vector<std::string> entries, int defaultIndex, std::optional<double> stored,
                      char decimalPoint, bool insertWhenMissing, const std::string& insertText)
{
    BridgeList list{std::move(entries), defaultIndex};
    if (!stored)
        return list;
    // Compares numbers rather than text, so a stored "2.0" still selects the entry "2".
    for (std::size_t i = 0; i < list.entries.size(); ++i)
        if (TextNumber(list.entries[i], decimalPoint) == *stored)
        {
            list.selected = static_cast<int>(i);
            return list;
        }
    if (insertWhenMissing && *stored != 0)
    {
        list.entries.insert(list.entries.begin(), insertText);
        list.selected = 0;
    }
    return list;
}
} // namespace

BridgeList GaugesList(const std::optional<std::string>& stored, char decimalPoint)
{
    std::vector<std::string> entries;
    for (int i = 1; i <= 8; ++i)
        entries.push_back(std::to_string(i));
    if (!stored)
        return {entries, 1};
    const double x = TextNumber(*stored, decimalPoint);
    // A stored 4 selects index 3, a stored 12 is added in front and selected, and 0 keeps the
    // default entry "2".
    return numberList(entries, 1, x, decimalPoint, true, FormatNumber("%.6g", x));
}

BridgeList GaugeFactorList(const std::optional<std::string>& stored, char decimalPoint)
{
    BridgeList list{{FormatNumber("%.02f", 2.0)}, 0};
    if (!stored)
        return list;
    const double x = TextNumber(*stored, decimalPoint);
    if (x != 0 && x != 2.0)
    {
        // Inserts the stored text itself, not a reformatted number, so its digits are shown
        // unchanged.
        list.entries.insert(list.entries.begin(), *stored);
        list.selected = 0;
    }
    return list;
}

BridgeList ResistanceList(const std::vector<int>& defaults, int defaultIndex, std::optional<int> stored)
{
    BridgeList list;
    for (int r : defaults)
        list.entries.push_back(std::to_string(r));
    list.selected = defaultIndex;
    if (!stored || *stored == 0)
        return list;
    for (std::size_t i = 0; i < defaults.size(); ++i)
        if (defaults[i] == *stored)
        {
            list.selected = static_cast<int>(i);
            return list;
        }
    // An unlisted value goes in front, so it is selected at index 0 and the defaults move down by
    // one. For the gauge list, 120 gives 120, 350, 1000, 5000.
    list.entries.insert(list.entries.begin(), std::to_string(*stored));
    list.selected = 0;
    return list;
}

BridgeList GaugeResistanceList(std::optional<int> stored)
{
    return ResistanceList({350, 1000, 5000}, 1, stored);
}

BridgeList ShuntResistanceList(std::optional<int> stored)
{
    return ResistanceList({200000, 499000, 1000000}, 1, stored);
}

ChannelChoice StartChannels(int modelType, int preselected)
{
    ChannelChoice c;
    c.count = GetAmplifierChannelCount(modelType);
    c.preselected = preselected;
    // The preselected channel counts from 1 and the selection from 0, so 3 on a four-channel node
    // selects index 2 and locks it. A number out of range does not lock anything here.
    if (preselected >= 1 && preselected <= c.count)
    {
        c.selected = preselected - 1;
        c.locked = true;
    }
    static constexpr int kSingleChannel[] = {8, 9, 11, 14, 17, 18, 19, 20, 27};
    // Checked last so that it overrides the caller's preselection: these models are always locked
    // to their first channel.
    if (std::find(std::begin(kSingleChannel), std::end(kSingleChannel), modelType) != std::end(kSingleChannel))
    {
        c.preselected = 1;
        c.selected = 0;
        c.locked = true;
    }
    return c;
}

} // namespace tensora

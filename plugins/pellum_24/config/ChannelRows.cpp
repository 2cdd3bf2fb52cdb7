/*
 * Works out, from the model tables and a channel's settings, what a row of the channels tab shows
 * and how its enable box behaves. No state is kept: the caller passes in settings or enable flags
 * and gets a fresh struct back. Whether the model steps through input ranges decides the column
 * title, the gain text and, together with bridge channels, whether a gain is shown.
 */
#include "config/ChannelRows.h"

#include <initializer_list>

#include "tables/NodeModelTables.h"
#include "tables/UnitTables.h"

namespace pellum::config
{
namespace
{
// The models whose amplifier steps through input ranges rather than gains.
bool rangeModel(int modelType)
{
    return GetHardwareGainClass(modelType) == GAIN_CLASS_INPUT_RANGES;
}
} // namespace

std::string ChannelKindIcon(int channelKind)
{
    switch (channelKind)
    {
    case CHANNEL_KIND_BRIDGE:
        return "BridgeChannel.png";
    case CHANNEL_KIND_BATTERY:
        return "BatteryChannel.png";
    case CHANNEL_KIND_VOLTAGE:
        return "VoltChannel.png";
    case CHANNEL_KIND_TEMPERATURE:
        return "TempChannel.png";
    case CHANNEL_KIND_ACCELERATION:
        return "AccelChannel.png";
    default:
        return {};
    }
}

std::string GainColumnTitle(int modelType)
{
    return rangeModel(modelType) ? "Input Range" : "Hardware Gain";
}

ChannelRow ChannelRowOf(int modelType, int channel, const SChannelSettings& s)
{
    ChannelRow row;
    const int kind = GetChannelKind(modelType, channel);
    row.icon = ChannelKindIcon(kind);
    row.gainShown = kind == CHANNEL_KIND_BRIDGE || rangeModel(modelType);
    const SChannelCalibration& cal = s.calibration;
    if (cal.equation == 2)
    {
        row.dataOutput = "Legacy Axiel Cal";
        row.units = "G";
    }
    else if (cal.equation == 1)
    {
        row.dataOutput = "Legacy Strain Cal";
        row.units = "strain";
    }
    else
    {
        // An invalid calibration falls back to kUnitBits, so its stored unit is not shown.
        // Equations 1 and 2 never get here; their texts are fixed above.
        const int unit = cal.IsValid() ? cal.unit : kUnitBits;
        row.units = GetUnitSymbol(unit);
        row.dataOutput = GetUnitKindName(GetUnitKind(unit));
    }
    row.gain = rangeModel(modelType) ? s.rangeText : std::to_string(s.hardwareGain);
    return row;
}

ChannelBoxRules ChannelBoxRulesOf(int modelType, const std::array<bool, 8>& enabledAtLoad)
{
    ChannelBoxRules rules;
    rules.enabled = enabledAtLoad;
    const ChannelLocks locks = GetChannelLocks(modelType);
    for (std::size_t ch = 0; ch < rules.enabled.size(); ++ch)
    {
        const unsigned bit = 1u << ch;
        // Sampled channels are switched on first because the whenOff test below reads the updated
        // flag. A channel loaded off with both bits ends up on and unlocked; with whenOff alone it
        // stays off and locked.
        if (locks.sampled & bit)
            rules.enabled[ch] = true;
        if (locks.always & bit)
            rules.locked[ch] = true;
        else if (locks.whenOff & bit)
            rules.locked[ch] = !rules.enabled[ch];
    }
    return rules;
}
} // namespace pellum::config

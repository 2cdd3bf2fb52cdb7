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
    // 1-based channels whose box locks while the channel is off.
    auto lockWhenOff = [&](std::initializer_list<int> channels)
    {
        for (int ch : channels)
            rules.locked[static_cast<std::size_t>(ch - 1)] = !rules.enabled[static_cast<std::size_t>(ch - 1)];
    };
    switch (modelType)
    {
    case 8:
    case 9:
    case 11:
    case 14:
    case 17:
        lockWhenOff({2});
        break;
    case 15:
        lockWhenOff({1, 2});
        break;
    case 18:
    case 19:
        lockWhenOff({2, 4});
        break;
    case 25:
    case 39:
    case 40:
        lockWhenOff({4});
        break;
    case 26:
        rules.locked.fill(true);
        break;
    case 35:
    case 36:
    case 37:
        lockWhenOff({2, 3});
        break;
    case 50:
        // The first channel is always sampled.
        rules.enabled[0] = true;
        rules.locked[0] = true;
        lockWhenOff({2, 3});
        break;
    default:
        break;
    }
    return rules;
}
} // namespace pellum::config

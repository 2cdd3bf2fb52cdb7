#include "config/ChannelSettings.h"

#include "config/NodeConfiguration.h"
#include "tables/OptionTables.h"

namespace pellum::config
{
int ChannelClassOfKind(int channelKind)
{
    switch (channelKind)
    {
    case CHANNEL_KIND_BRIDGE:
        return 3;
    case CHANNEL_KIND_BATTERY:
    case CHANNEL_KIND_VOLTAGE:
        return 4;
    case CHANNEL_KIND_TEMPERATURE:
        return 5;
    case CHANNEL_KIND_ACCELERATION:
        return 2;
    case 6: // humidity
        return 6;
    default:
        return 0;
    }
}

std::string InputRangeText(int code)
{
    for (const SIntChoice& range : BRIDGE_GAIN_OPTIONS)
        if (range.value == code)
            return range.text;
    return {};
}

std::vector<int> ChannelsSharingGain(int modelType, int a, int channelCount)
{
    std::vector<int> group;
    auto range = [&](int first, int last)
    {
        for (int c = first; c <= last && c < channelCount; ++c)
            group.push_back(c);
    };
    switch (modelType)
    {
    case 28:
        range(0, 7);
        break;
    case 16:
    case 25:
    case 26:
        range(0, 3);
        break;
    case 22:
        if (a < 4)
            range(0, 3);
        break;
    case 24:
        if (a < 4)
            range(a & ~1, (a & ~1) + 1);
        break;
    default:
        break;
    }
    if (group.empty())
        group.push_back(a);
    return group;
}

std::set<int> ChannelDialogKeys(int modelType, int a, int channelCount, const SChannelSettings& before,
                                const SChannelSettings& after)
{
    std::set<int> keys{KEY_CHANNEL_DIALOG};
    if (after.filterCutoff != before.filterCutoff)
        keys.insert(KEY_FILTER);
    if (after.hardwareOffset != before.hardwareOffset)
        keys.insert(KEY_OFFSET_FIRST + a);
    if (after.hardwareGain != before.hardwareGain)
        for (int c : ChannelsSharingGain(modelType, a, channelCount))
            keys.insert(KEY_GAIN_FIRST + c);
    return keys;
}
} // namespace pellum::config

/*
 * Maps channel kinds to unit classes and gain codes to range texts, and works out which change
 * keys an edit of one channel produces. ChannelDialogKeys compares the settings before and after,
 * and asks ChannelsSharingGain to spread a gain change over the channels on the same gain word.
 */
#include "config/ChannelSettings.h"

#include "config/NodeConfiguration.h"
#include "tables/NodeModelTables.h"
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
    const std::uint16_t word = GetChannelGainWord(modelType, a);
    // A gain word of 0 matches nothing; otherwise all channels without a word would form one
    // group. Such a channel is returned alone.
    for (int c = 0; word != 0 && c < channelCount && c < 8; ++c)
        if (GetChannelGainWord(modelType, c) == word)
            group.push_back(c);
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
    // If channels 0 and 1 share a word, a new gain on 0 adds both KEY_GAIN_FIRST and
    // KEY_GAIN_FIRST + 1.
    if (after.hardwareGain != before.hardwareGain)
        for (int c : ChannelsSharingGain(modelType, a, channelCount))
            keys.insert(KEY_GAIN_FIRST + c);
    return keys;
}
} // namespace pellum::config

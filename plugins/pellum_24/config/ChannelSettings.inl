#pragma once
#include "config/channel/ChannelConversions.h"
#include "model/CNode.h"
#include "tables/NodeModelTables.h"

namespace pellum::config
{
template <class WordAt> std::vector<SChannelSettings> LoadChannelSettings(CNode* node, int channelCount, WordAt word)
{
    std::vector<SChannelSettings> list;
    const int type = node->m_modelType;
    for (int i = 0; i < channelCount && i < 8; ++i)
    {
        SChannelSettings s;
        const auto k = static_cast<std::size_t>(i);
        s.calibration = node->m_channels.m_calibrations[k];
        s.label = node->m_channels.m_labels[k];
        s.filterCutoff = node->m_channels.m_filterCutoff[k];
        s.channelClass = ChannelClassOfKind(GetChannelKind(type, i));
        // Channels beyond the amplifier words keep no gain or offset; channels that share a gain word show its gain.
        if (i < GetAmplifierChannelCount(type))
            s.hardwareOffset = word(OffsetWordLocation(i));
        if (const std::uint16_t at = GetChannelGainWord(type, i); at != 0)
        {
            const int code = word(at);
            s.hardwareGain = HardwareCodeToGain(type, code);
            if (GetHardwareGainClass(type) == 3)
                if (std::string text = InputRangeText(code); !text.empty())
                    s.rangeText = text;
        }
        list.push_back(s);
    }
    return list;
}
} // namespace pellum::config

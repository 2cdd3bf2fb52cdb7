// The channels tab's part of the node configuration: what a channel dialog's OK marks, and the channel writes of
// the save.
#include "config/NodeConfiguration.h"

#include "EepromRetry.h"
#include "config/channel/ChannelConversions.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "services/IProgress.h"
#include "tables/NodeModelTables.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>

namespace pellum::config
{
void NodeConfiguration::ApplyChannelDialog(int a, const SChannelSettings& result)
{
    if (a < 0 || a >= static_cast<int>(m_channelSettings.size()))
        return;
    const int count = static_cast<int>(m_channelSettings.size());
    const SChannelSettings before = m_channelSettings[static_cast<std::size_t>(a)];
    for (int key : ChannelDialogKeys(m_modelType, a, count, before, result))
        MarkSettingChanged(key);
    if (result.filterCutoff != before.filterCutoff)
        for (SChannelSettings& s : m_channelSettings)
            s.filterCutoff = result.filterCutoff;
    m_channelSettings[static_cast<std::size_t>(a)] = result;
    if (result.hardwareGain != before.hardwareGain)
        for (int c : ChannelsSharingGain(m_modelType, a, count))
        {
            m_channelSettings[static_cast<std::size_t>(c)].hardwareGain = result.hardwareGain;
            m_channelSettings[static_cast<std::size_t>(c)].rangeText = result.rangeText;
        }
    if (a < 8)
        m_form.labels[static_cast<std::size_t>(a)] = result.label;
    if (!m_loaded)
        return;
    m_editedChannels.insert(a);
    CheckTriggerCalibrations();
    rebuildTriggerChannels();
}

int NodeConfiguration::saveChannels(halvane::IProgress* progress, bool* wroteSome)
{
    CNode* n = m_node;
    auto text = [&](const std::string& t)
    {
        progress->SetText(t);
        progress->StepIt();
        progress->PeekAndPump();
    };
    auto word = [&](std::uint16_t location, std::uint16_t value)
    {
        if (WriteEepromAndNotify(n, location, value, progress) != 0)
            return false;
        m_words[location] = value;
        *wroteSome = true;
        return true;
    };
    // Conversions: only the rows a channel dialog returned, and of those only the ones that differ from the node's.
    for (int i : m_editedChannels)
    {
        const SChannelCalibration& cal = m_channelSettings[static_cast<std::size_t>(i)].calibration;
        SChannelCalibration& stored = n->m_channels.m_calibrations[static_cast<std::size_t>(i)];
        // The same bits are the node's own words (an erased block reads as no number, which equals nothing).
        if (cal == stored || std::memcmp(&cal, &stored, sizeof cal) == 0)
            continue;
        const std::uint16_t at = CalibrationBlockLocation(i);
        // A coefficient the user left is the node's own words: an erased one is left erased, not written as no number.
        auto coefficient = [&](std::uint16_t location, float value, float own)
        {
            return std::bit_cast<std::uint32_t>(value) == std::bit_cast<std::uint32_t>(own) ||
                   WriteEepromFloatAndNotify(n, location, value, progress) == 0;
        };
        if (!word(at, static_cast<std::uint16_t>(cal.GetActionCode())) ||
            !coefficient(static_cast<std::uint16_t>(at + 2), cal.slope, stored.slope) ||
            !coefficient(static_cast<std::uint16_t>(at + 6), cal.offset, stored.offset))
            return *wroteSome ? -2 : -1;
        stored = cal;
    }
    const int count = static_cast<int>(m_channelSettings.size());
    for (int ch = 1; ch <= 8 && ch <= count; ++ch)
    {
        if (!IsSettingChanged(KEY_OFFSET_FIRST + ch - 1))
            continue;
        text("Applying hardware offset (Channel " + std::to_string(ch) + ")");
        const auto offset =
            static_cast<std::uint16_t>(m_channelSettings[static_cast<std::size_t>(ch - 1)].hardwareOffset);
        if (!word(OffsetWordLocation(ch - 1), offset))
            return -2;
    }
    auto code = [&](int ch)
    {
        return static_cast<std::uint16_t>(
            HardwareGainToCode(m_modelType, m_channelSettings[static_cast<std::size_t>(ch - 1)].hardwareGain));
    };
    auto gainMarked = [&](int ch) { return ch <= count && IsSettingChanged(KEY_GAIN_FIRST + ch - 1); };
    // One write per gain word, with the gain of the first channel that uses it, when any of its channels changed.
    // A word every amplifier channel shares is the node's one gain: any channel's mark writes it.
    const int amplifiers = std::min(GetAmplifierChannelCount(m_modelType), count);
    std::set<std::uint16_t> written;
    for (int ch = 1; ch <= amplifiers; ++ch)
    {
        const std::uint16_t at = GetChannelGainWord(m_modelType, ch - 1);
        if (at == 0 || !written.insert(at).second)
            continue;
        const std::vector<int> group = ChannelsSharingGain(m_modelType, ch - 1, count);
        const bool everyChannel = static_cast<int>(group.size()) == amplifiers && amplifiers > 1;
        bool marked = false;
        for (int c : group)
            marked = marked || gainMarked(c + 1);
        for (int c = 1; everyChannel && c <= count && c <= 8; ++c)
            marked = marked || gainMarked(c);
        if (!marked)
            continue;
        text(everyChannel ? std::string("Applying hardware gain")
                          : "Applying hardware gain (Channel " + std::to_string(ch) + ")");
        if (!word(at, code(ch)))
            return -2;
    }
    FeatureSet* f = n->GetFeatureSet();
    if (f && f->SupportsLowPassFilter() && IsSettingChanged(KEY_FILTER) && !m_channelSettings.empty())
    {
        text("Applying Filter");
        if (!word(440, static_cast<std::uint16_t>(m_channelSettings.front().filterCutoff)))
            return -2;
        n->m_channels.m_filterCutoff.fill(m_channelSettings.front().filterCutoff);
    }
    return 0;
}
} // namespace pellum::config

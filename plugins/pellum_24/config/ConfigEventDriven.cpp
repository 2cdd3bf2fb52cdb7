// The node configuration's event-driven part: the image's switch, the triggers' window and the fit of the pre- and
// post-event times to the node's buffer.
#include "config/NodeConfiguration.h"

#include <cmath>
#include <cstring>

#include "config/channel/CConfigEventDriven.h"
#include "config/channel/ChannelConversions.h"
#include "model/CNode.h"

namespace pellum::config
{
namespace
{
constexpr std::uint16_t kTriggerMask = 330;
} // namespace

// On means the image holds a non-zero word at the mask location. A node without event triggers, or
// a failed read of that word, counts as off.
bool NodeConfiguration::EventDrivenOn() const
{
    std::uint16_t mask = 0;
    return m_eventTriggers && m_eventDriven.GetValue(kTriggerMask, &mask) && mask != 0;
}

void NodeConfiguration::SwitchEventDrivenOff()
{
    if (m_eventTriggers)
        m_eventDriven.SetValue(kTriggerMask, 0);
}

// Hands the dialog a copy of the image, so m_eventDriven changes only when the dialog is accepted.
// The sample rate comes from the tab named by the flag, and 1.0 stands in when that tab's period
// is not positive.
bool NodeConfiguration::EditEventDrivenTriggers(bool lowDutyCycle, QWidget* parent)
{
    if (!m_eventTriggers)
        return false;
    SEventTimingInfo timing;
    const double period = PeriodOf(lowDutyCycle ? ConfigTab::LowDutyCycle : ConfigTab::SyncSampling);
    timing.rate = period > 0 ? 1.0 / period : 1.0;
    timing.channels = static_cast<std::uint16_t>(ActiveChannels());
    timing.bytesPerSample = m_form.dataFormat == 2 ? 4 : 2;
    for (const SChannelSettings& s : m_channelSettings)
        timing.calibrations.push_back(s.calibration);
    EE_EventDriven copy = m_eventDriven;
    CConfigEventDriven dialog(m_node, &copy, timing, parent);
    if (dialog.exec() == QDialog::Accepted)
        m_eventDriven = copy;
    std::uint16_t mask = 0;
    copy.GetValue(kTriggerMask, &mask);
    return mask != 0;
}

// Scales the counts at 332 and 334 down by one factor when their sum exceeds the limit for the
// current rate, sample size and active channels; a sum that fits is left alone. At 256 samples a
// second, 2 bytes and 4 channels, the limit is 220000 / (256 * 9 + 4), truncated to 95, so 100 and
// 100 become 47 and 47.
void NodeConfiguration::FitEventDrivenSamples()
{
    std::uint16_t pre = 0, post = 0;
    if (!m_eventTriggers || !m_eventDriven.GetValue(332, &pre) || !m_eventDriven.GetValue(334, &post))
        return;
    const double period = PeriodOf(ConfigTab::SyncSampling);
    if (period <= 0)
        return;
    const float f = static_cast<float>(1.0 / period);
    const int k = m_form.dataFormat == 2 ? 4 : 2;
    const auto limit =
        static_cast<std::uint16_t>(std::min(65535.0, std::trunc(220000.0 / (f * (k * ActiveChannels() + 1) + 4))));
    const auto total = static_cast<std::uint16_t>(pre + post);
    if (limit >= total || total == 0)
        return;
    const float r = static_cast<float>(limit) / total;
    // Rounding both parts down keeps their new sum within the limit.
    m_eventDriven.SetValue(332, static_cast<std::uint16_t>(std::floor(r * pre)));
    m_eventDriven.SetValue(334, static_cast<std::uint16_t>(std::floor(r * post)));
}

// Compares the edited settings with the calibrations held by the node object, so the new settings
// must already be in m_channelSettings, as ApplyChannelDialog arranges.
void NodeConfiguration::CheckTriggerCalibrations()
{
    // Exactly the node's slope and offset: only those turn counts into the unit the trigger was set in. Erased
    // words (not a number) are the same as themselves.
    auto same = [](float a, float b) { return a == b || std::memcmp(&a, &b, sizeof a) == 0; };
    auto conversionChanged = [this, same](int channel)
    {
        const auto c = static_cast<std::size_t>(channel - 1);
        // Trigger channels count from 1. A 0, or a number beyond either array, is treated as
        // unchanged.
        if (channel < 1 || c >= m_channelSettings.size() || c >= m_node->m_channels.m_calibrations.size())
            return false;
        const SChannelCalibration& now = m_channelSettings[c].calibration;
        const SChannelCalibration& stored = m_node->m_channels.m_calibrations[c];
        return !same(now.slope, stored.slope) || !same(now.offset, stored.offset);
    };
    if (m_eventTriggers)
    {
        for (int i = 0; i < 8; ++i)
        {
            std::uint16_t channel = 0;
            if (!m_eventDriven.GetValue(static_cast<std::uint16_t>(336 + 8 * i), &channel) ||
                !conversionChanged(channel))
                continue;
            // One changed channel is enough to stop the search, because clearing the mask switches
            // event-driven sampling off as a whole.
            m_eventDrivenBlocked = true;
            // A mask already 0 is left unmarked: rewriting it would make a save of nothing touch the node.
            if (EventDrivenOn())
                SwitchEventDrivenOff();
            return;
        }
        return;
    }
    // Without event triggers there is a single trigger channel to check, and a form value of 0 or
    // below is read as channel 1.
    if (!conversionChanged(m_form.triggerChannel > 0 ? m_form.triggerChannel : 1))
        return;
    m_form.triggerEnabled = false;
    MarkSettingChanged(KEY_TRIGGER_ENABLE);
}

// With a negative slope the converted value falls as the counts rise, so directions 1 and 2 are
// exchanged for those channels. A second run with the same slopes exchanges them back, so the
// number of calls matters.
void NodeConfiguration::swapTriggerDirections()
{
    for (int i = 0; i < 8; ++i)
    {
        const auto at = static_cast<std::uint16_t>(336 + 8 * i);
        std::uint16_t channel = 0, direction = 0;
        if (!m_eventDriven.GetValue(at, &channel) || !m_eventDriven.GetValue(at + 2, &direction))
            continue;
        if (channel < 1 || channel > m_channelSettings.size())
            continue;
        if (m_channelSettings[channel - 1u].calibration.slope < 0 && (direction == 1 || direction == 2))
            m_eventDriven.SetValueClean(at + 2, direction == 1 ? 2 : 1);
    }
}
} // namespace pellum::config

/*
 * Keeps one set of sampling settings for a whole group and writes it to each node in turn. The
 * constructor asks the nodes what they support and settles a group class, which decides the rate
 * tables, the starting mode and whether burst is open. Setters change one value, then refit what
 * depends on it: rate and channels drive the sweep count, which in burst mode drives the gap
 * between bursts. Apply runs writeNode per node and records a status by address; a failed node
 * does not stop the next ones, a cancel does.
 */
#include "config/groupsync/GroupSyncConfiguration.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "EepromRetry.h"
#include "config/channel/ChannelConversions.h"
#include "config/SamplingTiming.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "model/NodeLink.h"
#include "model/Pause.h"
#include "plugin/CommandIds.h"
#include "services/IProgress.h"
#include "services/PromptService.h"
#include "tables/ModelFamilies.h"
#include "tables/NodeModelTables.h"

namespace pellum::config
{
namespace
{
using halvane::IProgress;
// A node whose power cycle needed 13 or more calls counts as failed: the 13th call is not made.
constexpr int kPowerCycleCalls = 12;

// Both ends are inclusive and cut to the table: a last index past the end takes what is there, and
// a first index above last adds nothing.
template <std::size_t N>
void append(std::vector<SRateOption>& list, const std::array<SRateOption, N>& table, int first, int last)
{
    for (int i = std::max(0, first); i <= last && i < static_cast<int>(N); ++i)
        list.push_back(table[static_cast<std::size_t>(i)]);
}

int indexOfCode(const std::vector<SRateOption>& list, std::uint16_t code)
{
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].code == code)
            return static_cast<int>(i);
    return -1;
}
} // namespace

std::string GroupStatusText(int status)
{
    switch (status)
    {
    case GROUP_APPLIED:
        return "Configuration Applied!";
    case GROUP_FAILED:
        return "Failed to Configure!";
    default:
        return "Ready to Write";
    }
}

// The capability flags start true, and a single node without the capability, or without a feature
// set, clears them for the whole group.
GroupSyncConfiguration::GroupSyncConfiguration(std::vector<CNode*>* nodes) : m_nodes(nodes)
{
    for (CNode* n : *nodes)
    {
        m_status[n->GetAddress()] = GROUP_READY;
        FeatureSet* f = n->GetFeatureSet();
        m_allActions = m_allActions && f && f->SupportsSamplingActions();
        m_allAdvanced = m_allAdvanced && f && f->SupportsExtendedChoiceLists();
        // Lossless nodes log and transmit in synchronized sampling only from 8.09 on; nodes that cannot log and
        // transmit at all (the second-generation accelerometers among them) never do.
        if (!f || !f->SupportsExtendedDataFormats() || (f->SupportsLossless() && !f->SupportsFirmware809Options()))
            m_logAndTransmit = false;
        // The first node whose model gives a nonzero class settles it. The second loop has to wait
        // for that, since its questions depend on the class.
        if (m_class == 0 && n->m_modelType != 0)
            m_class = GetGroupConfigClass(n->m_modelType);
    }
    for (CNode* n : *nodes)
    {
        FeatureSet* f = n->GetFeatureSet();
        if (m_class == 1)
            m_selectableBurst = m_selectableBurst && f && f->SupportsLunetOptions();
        if (m_class == 2)
            m_fastTemperature = m_fastTemperature && f && f->SupportsQuorin6ChOptions();
    }
    m_rateOffset = m_class == 2 ? (m_fastTemperature ? 9 : 11) : m_class == 3 ? 6 : 3;
    m_lastContinuous = m_class == 1 || m_class == 6 ? 7 : m_allActions ? 22 : 12;
    if (m_class == 2 || m_class == 3)
        m_lastContinuous = 22;
    m_continuous = m_class != 1;
    fillRates(0);
    // The index counts within the offered list, not the table: in class 6 index 4 is table entry 3
    // + 4 = 7, the last one offered. The cap keeps it inside a shorter list.
    if (m_class == 3)
        m_rateIndex = std::min<int>(7, static_cast<int>(m_rates.size()) - 1);
    else if (m_class == 1 || m_class == 2)
        m_rateIndex = 0;
    else
        m_rateIndex = std::min<int>(m_class == 6 ? 4 : 9, static_cast<int>(m_rates.size()) - 1);
    SetSweeps(m_sweeps);
}

// In SetBurst this guards only the change into burst; a class 1 group is put in burst by the
// constructor whatever the answer here.
bool GroupSyncConfiguration::BurstAllowed() const
{
    return m_class != 2 && m_class != 3 && !(m_class == 1 && !m_selectableBurst);
}

// A text's position is the value kept in m_action, and writeNode indexes SAMPLING_ACTION_OPTIONS
// with it, so this order must stay in step with that table.
std::vector<std::string> GroupSyncConfiguration::ActionTexts() const
{
    std::vector<std::string> texts{"Log only", "Transmit only"};
    if (m_class == 1 || m_class == 2 || m_class == 3 || m_logAndTransmit)
        texts.push_back("Log and Transmit");
    return texts;
}

// How many entries to skip at the head of the burst table. Class 5 skips 0 for one channel, 1 for
// two, 3 for three and 7 for both seven and eight; class 6 stays at 4 from four channels on.
int GroupSyncConfiguration::channelOffset() const
{
    const int n = ChannelCount();
    if (m_class == 5)
        return n == 1 || n == 2 || n == 8 ? n - 1 : n;
    if (m_class == 6)
        return n == 1 ? 0 : n > 4 ? 4 : n;
    return 0;
}

// An index from before the refill means nothing afterwards, so the old rate is found again by its
// code. It falls to index 0 when the new list lacks it or keepCode is 0.
void GroupSyncConfiguration::fillRates(std::uint16_t keepCode)
{
    m_rates.clear();
    if (m_continuous)
        append(m_rates, SAMPLE_RATES_4096HZ, m_rateOffset, m_lastContinuous);
    else if (m_class == 1)
        append(m_rates, SAMPLE_RATES_100KHZ, 0, m_selectableBurst ? 18 : 0);
    else if (m_class == 5)
        append(m_rates, SAMPLE_RATES_10KHZ, channelOffset(), 14);
    else if (m_class == 6)
        append(m_rates, SAMPLE_RATES_10KHZ_2, channelOffset(), 14);
    else
        append(m_rates, SAMPLE_RATES_4096HZ, 0, m_lastBurst);
    const int kept = keepCode == 0 ? -1 : indexOfCode(m_rates, keepCode);
    m_rateIndex = kept >= 0 ? kept : 0;
}

// Callers must take the seconds before they change the rate or the channels, because Duration()
// uses the current period and sweep count.
void GroupSyncConfiguration::keepSeconds(double seconds)
{
    // The duration edit shows seconds: a new rate takes as many sweeps as fill them.
    if (Period() > 0)
        SetDuration(seconds);
    else
        SetSweeps(m_sweeps);
}

void GroupSyncConfiguration::SetRateIndex(int index)
{
    if (index < 0 || index >= static_cast<int>(m_rates.size()))
        return;
    const double seconds = Duration();
    m_rateIndex = index;
    // Classes 2 and 3 cannot have channel 8 on at rate codes below 112. It is dropped here when
    // such a rate is chosen and refused in SetChannel, so the two conditions must change together.
    if (m_continuous && (m_class == 2 || m_class == 3) && m_rates[static_cast<std::size_t>(index)].code < 112)
        m_channels[7] = false;
    keepSeconds(seconds);
}

double GroupSyncConfiguration::Period() const
{
    if (m_rateIndex < 0 || m_rateIndex >= static_cast<int>(m_rates.size()))
        return 0;
    return m_rates[static_cast<std::size_t>(m_rateIndex)].periodSeconds;
}

void GroupSyncConfiguration::SetBurst(bool burst)
{
    if (burst == !m_continuous || (burst && !BurstAllowed()))
        return;
    // Saved first, because fillRates empties the list. Unlike a rate change, a mode change carries
    // over the sweep count and not the seconds.
    const std::uint16_t code = m_rates.empty() ? 0 : m_rates[static_cast<std::size_t>(m_rateIndex)].code;
    const int sweeps = m_sweeps;
    m_continuous = !burst;
    fillRates(code);
    // A rate the burst list lacks becomes its slowest; the 100 kHz list starts at its first.
    if (burst && m_class != 1 && indexOfCode(m_rates, code) < 0)
        m_rateIndex = static_cast<int>(m_rates.size()) - 1;
    if (!burst && indexOfCode(m_rates, code) < 0)
        m_rateIndex = 0;
    SetSweeps(sweeps);
    // SetSweeps refits the gap only in burst mode, so the return to continuous needs this call to
    // apply its own minimum.
    SetTimeBetween(m_timeBetween, m_timeBetweenUnit);
}

void GroupSyncConfiguration::SetChannel(int channel, bool on)
{
    if (channel < 0 || channel > 7)
        return;
    if (on && channel == 7 && m_continuous && (m_class == 2 || m_class == 3) && !m_rates.empty() &&
        m_rates[static_cast<std::size_t>(m_rateIndex)].code < 112)
        return;
    const double seconds = Duration();
    m_channels[static_cast<std::size_t>(channel)] = on;
    // In these classes the burst list depends on the channel count. In class 5, going from two
    // channels to three raises the offset from 1 to 3, so a chosen table entry 1 disappears and
    // the list's new first rate takes over.
    if (!m_continuous && (m_class == 5 || m_class == 6))
        fillRates(m_rates.empty() ? 0 : m_rates[static_cast<std::size_t>(m_rateIndex)].code);
    keepSeconds(seconds);
}

int GroupSyncConfiguration::ChannelCount() const
{
    return static_cast<int>(std::count(m_channels.begin(), m_channels.end(), true));
}

// Channel c sets bit c - 1, so channels 1 and 3 give 5. The choice is shared by the group, and
// channels a node's model lacks are left out of that node's mask only.
std::uint16_t GroupSyncConfiguration::ChannelMask(const CNode* node) const
{
    std::uint16_t mask = 0;
    for (int c = 1; c <= 8; ++c)
        if (m_channels[static_cast<std::size_t>(c - 1)] && ModelHasChannel(node->m_modelType, c))
            mask |= static_cast<std::uint16_t>(1u << (c - 1));
    return mask;
}

// The burst limit is shared among the active channels, then cut to whole hundreds because
// writeNode stores hundreds. Three channels in data format 2 give 65000 / 3 = 21666, so 21600.
// With no channel on, the limit stays undivided.
int GroupSyncConfiguration::SweepLimit() const
{
    int limit = 0;
    if (!m_continuous)
    {
        limit = m_dataFormat == 2 ? 65000 : 130000;
        if (ChannelCount() != 0)
            limit /= ChannelCount();
    }
    else
        limit = m_class == 1 ? 2000000 : 1000000;
    return limit - limit % 100;
}

void GroupSyncConfiguration::SetSweeps(int sweeps)
{
    m_sweeps = FitSweepCount(sweeps, SweepLimit());
    // A longer burst needs a longer gap after it.
    if (!m_continuous)
        SetTimeBetween(m_timeBetween, m_timeBetweenUnit);
}

void GroupSyncConfiguration::SetDuration(double seconds)
{
    const double period = Period();
    if (period <= 0)
        return;
    SetSweeps(DurationToSweeps(ClampDuration(seconds, period, SweepLimit()), period));
}

// In burst mode the minimum also grows with the data collected. One channel of 2-byte samples and
// 30000 sweeps make 60000 bytes, so floor(60000 / 6144) = 9; with a burst of 2.5 s the result is
// ceil(2.5 + 9 + 4) = 16.
int GroupSyncConfiguration::MinTimeBetweenSeconds() const
{
    const double duration = Duration();
    if (m_continuous)
        return static_cast<int>(std::ceil(duration + 4));
    const long long bytes = static_cast<long long>(ChannelCount()) * bytesPerSample() * m_sweeps;
    return static_cast<int>(std::ceil(duration + std::floor(bytes / 6144.0) + 4));
}

TimeBetweenBounds GroupSyncConfiguration::TimeBetweenRange() const
{
    return TimeBetweenBoundsFor(m_timeBetweenUnit, MinTimeBetweenSeconds());
}

void GroupSyncConfiguration::SetTimeBetween(int value, int unitIndex)
{
    // The unit must be stored before the range is asked for, since TimeBetweenRange reads it. The
    // same value can therefore be clamped differently after a change of unit.
    m_timeBetweenUnit = std::clamp(unitIndex, 0, 2);
    const TimeBetweenBounds b = TimeBetweenRange();
    m_timeBetween = std::clamp(value, b.minimum, b.maximum);
}

int GroupSyncConfiguration::TransmissionsPerGroup() const
{
    if (m_continuous)
        return 0;
    // Brings the gap to seconds: 2 in unit 1 becomes 120, and in unit 2 it becomes 7200.
    const int factor = m_timeBetweenUnit == 2 ? 3600 : m_timeBetweenUnit == 1 ? 60 : 1;
    const long long bytes = static_cast<long long>(ChannelCount()) * bytesPerSample() * m_sweeps;
    return GroupTransmissionsPerGroup(bytes, static_cast<double>(m_timeBetween) * factor, Duration());
}

double GroupSyncConfiguration::BandwidthPercent() const
{
    double slotCount = 0;
    if (!m_continuous)
        slotCount = TransmissionsPerGroup() * 8.0;
    else if (Period() > 0)
    {
        const double rate = 1.0 / Period();
        CBasestation* base = m_nodes->empty() ? nullptr : m_nodes->front()->m_pBasestation;
        // From 512 Hz up the packet figure is 48 whatever the base station; below that, the first
        // node's base station decides between 64 and 96 for the whole group.
        const int packet = rate >= 512 ? 48 : (base && base->HasFirmware3()) ? 64 : 96;
        const double x = ChannelCount() * rate * bytesPerSample();
        slotCount = x > 0 ? 8.0 * NextPowerOfTwoSlots(x, 1, packet) : 0;
    }
    // Action 0 is "Log only", which counts as no bandwidth whatever the slots came to.
    if (m_action == 0)
        return 0;
    // 1023 slots count as 100 percent, so 16 slots are about 1.56.
    return slotCount / 1023.0 * 100.0;
}

// Index 1 gives data format 2 with 4-byte samples, which halves the burst sweep limit; both the
// sweeps and the gap are therefore fitted again.
void GroupSyncConfiguration::SetPacketFormat(int index)
{
    m_packetFormat = std::clamp(index, 0, 1);
    m_dataFormat = m_packetFormat + 1;
    SetSweeps(m_sweeps);
    SetTimeBetween(m_timeBetween, m_timeBetweenUnit);
}

int GroupSyncConfiguration::Status(std::uint16_t address) const
{
    const auto it = m_status.find(address);
    return it == m_status.end() ? GROUP_READY : it->second;
}

// Writes the settings word by word and copies each into the node object only after its write
// succeeded, so after a failure the object holds new values just for the words that got through.
GroupSyncConfiguration::NodeWrite GroupSyncConfiguration::writeNode(CNode* n, IProgress& progress, bool* pastRate)
{
    auto cancelled = [&]
    {
        progress.PeekAndPump();
        return progress.Cancelled();
    };
    if (n->OpenPorts() != 0 || n->VerifyBasestations(kDialogVerifyRetries) != 0)
        return NodeWrite::Failed;
    auto write = [&](std::uint16_t location, std::uint16_t value)
    {
        if (WriteEepromVerified(n, location, value, &progress, false) != 0)
            return false;
        std::uint16_t change[2] = {location, value};
        n->RunCommand(nullptr, halvane::commands::ID_NODE_EEPROM_WRITTEN, 0, 0, 0, change);
        return true;
    };
    // The flag is asked again at the moment of failure: a write that fails after a cancel ends the
    // whole run, while a plain failure moves on to the next node.
    auto end = [&] { return cancelled() ? NodeWrite::Cancelled : NodeWrite::Failed; };

    const std::uint16_t mask = ChannelMask(n);
    if (!write(12, mask))
        return end();
    n->m_channelMask = mask;
    if (cancelled())
        return NodeWrite::Cancelled;
    // The flag goes up before the rate is written, so Apply asks for a restore point even when
    // this very write fails.
    const std::uint16_t rate = m_rates.empty() ? 0 : m_rates[static_cast<std::size_t>(m_rateIndex)].code;
    *pastRate = true;
    if (!write(72, rate))
        return end();
    n->m_sampleRate = rate;
    if (cancelled())
        return NodeWrite::Cancelled;
    if (!write(262, SamplingMode()))
        return end();
    n->m_samplingMode = SamplingMode();
    // Unless the advanced options were shown and the whole group supports them, the action and
    // format words on the nodes are left as they are.
    if (m_advancedShown && m_allAdvanced)
    {
        if (m_action >= 0 && m_action < static_cast<int>(SAMPLING_ACTION_OPTIONS.size()))
        {
            const std::uint16_t action = SAMPLING_ACTION_OPTIONS[static_cast<std::size_t>(m_action)].value;
            if (!write(38, action))
                return end();
            n->m_samplingAction = action;
        }
        if (m_class != 2 && m_class != 3)
        {
            // Class 1 in burst mode gets the first format option regardless of the one chosen.
            const int format = m_class == 1 && !m_continuous ? 0 : m_packetFormat;
            if (format >= 0 && format <= 1)
            {
                const std::uint16_t value = DATA_FORMAT_OPTIONS[static_cast<std::size_t>(format)].value;
                if (!write(76, value))
                    return end();
                n->m_dataFormat = value;
            }
        }
    }
    if (cancelled())
        return NodeWrite::Cancelled;
    if (!m_continuous)
    {
        // Bit 15 of the word marks minutes and the lower 15 bits hold the value, which is how the
        // two node fields are split from it.
        const std::uint16_t between = GroupTimeBetweenWord(m_timeBetween, m_timeBetweenUnit);
        if (!write(268, between))
            return end();
        n->m_timeBetweenBursts = between & 0x7FFF;
        n->m_burstsInMinutes = between >> 15;
    }
    else
    {
        const std::uint16_t unlimited = m_unlimited ? 1 : 0;
        if (!write(100, unlimited))
            return end();
        n->m_unlimitedSampling = unlimited;
    }
    // Stored in hundreds: 21600 sweeps are written as 216, and even the largest limit, 2000000,
    // becomes 20000 and fits the word.
    if (!write(16, static_cast<std::uint16_t>(m_sweeps / 100)))
        return end();
    n->m_sweepCount = m_sweeps / 100;
    if (cancelled())
        return NodeWrite::Cancelled;
    n->RunCommand(nullptr, halvane::commands::ID_NODE_CREATE_RESTORE_POINT, 0, 0, 0, nullptr);
    n->m_groupConfigured = true;
    bool cycled = false;
    // The pause grows by a millisecond per try, from 0 to 11. A cancel here still returns
    // Cancelled although the settings are already written.
    for (int k = 0; k < kPowerCycleCalls && !cycled; ++k)
    {
        halvane::ModelPause(std::chrono::milliseconds(k));
        if (cancelled())
            return NodeWrite::Cancelled;
        cycled = n->CyclePower() == 0;
    }
    return cycled ? NodeWrite::Written : NodeWrite::Failed;
}

void GroupSyncConfiguration::ResetStatuses()
{
    for (auto& [address, status] : m_status)
        status = GROUP_READY;
}

// True means only that the run was started: it is also returned after a cancel or failed nodes, so
// the outcome has to be read from the statuses.
bool GroupSyncConfiguration::Apply(QWidget* parent)
{
    ResetStatuses();
    m_applied = true;
    if (!m_rates.empty() && m_rates[static_cast<std::size_t>(m_rateIndex)].text == "4096 Hz" && ChannelCount() >= 2)
    {
        halvane::Prompt(parent,
                        "You cannot have more than 1 channel active\nwith a sample rate of 4096 Hz.\n\nPlease change "
                        "your configuration before applying.",
                        "Configuration Error", halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
        return false;
    }
    halvane::ProgressOptions options;
    options.parent = parent;
    options.title = "Saving information";
    options.smooth = true;
    auto progress = halvane::CreateProgress(options);
    progress->SetRange(0, static_cast<int>(m_nodes->size()), 1);
    progress->SetWindowSize(3, 390);
    progress->SetText(std::string("Saving information"));
    progress->GoModal();
    int failures = 0;
    std::string failureText;
    for (CNode* n : *m_nodes)
    {
        // Nodes not yet reached keep the ready status that ResetStatuses gave them.
        if (progress->Cancelled())
            return true;
        const std::string heading = "Writing to Node " + std::to_string(n->GetAddress()) + ": \n\n";
        progress->SetText(heading + failureText);
        bool pastRate = false;
        const NodeWrite result = writeNode(n, *progress, &pastRate);
        if (result == NodeWrite::Written)
        {
            m_status[n->GetAddress()] = GROUP_APPLIED;
            // A failed ordered close is tried once more and does not step the bar; SetPos after
            // the loop fills it in any case.
            if (CloseNodeLink(n, LinkClose::Ordered) != 0)
                CloseNodeLink(n, LinkClose::Ordered);
            else if (!progress->Cancelled())
                progress->StepIt();
            continue;
        }
        ++failures;
        // The text is replaced at each failure, naming the node for the first one and giving only
        // the count from the second on.
        failureText = "Failed to write to " +
                      (failures == 1 ? "Node " + std::to_string(n->GetAddress()) : std::to_string(failures) + " nodes");
        progress->SetText(heading + failureText);
        m_status[n->GetAddress()] = GROUP_FAILED;
        if (pastRate)
            n->RunCommand(nullptr, halvane::commands::ID_NODE_CREATE_RESTORE_POINT, 0, 0, 0, nullptr);
        CloseNodeLink(n, LinkClose::Each);
        if (result == NodeWrite::Cancelled)
            return true;
    }
    progress->SetPos(static_cast<int>(m_nodes->size()));
    halvane::ModelPause(std::chrono::milliseconds(100));
    return true;
}
} // namespace pellum::config

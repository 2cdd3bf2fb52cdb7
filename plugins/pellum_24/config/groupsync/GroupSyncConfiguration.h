#pragma once
// One synchronized-sampling configuration for a group of nodes, without the widgets: what the group's nodes can do,
// the rate lists and durations of continuous and burst sampling, the bandwidth figures, and the writing of every
// node in turn with a status per node. It never reads the nodes' own settings: it starts from its defaults.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/SamplingTiming.h"
#include "tables/OptionTables.h"

class CNode;
class QWidget;
namespace halvane
{
class IProgress;
}

namespace pellum::config
{
enum GroupNodeStatus : int
{
    GROUP_READY = 0,
    GROUP_APPLIED = 1,
    GROUP_FAILED = 2,
};

std::string GroupStatusText(int status);

class GroupSyncConfiguration
{
  public:
    explicit GroupSyncConfiguration(std::vector<CNode*>* nodes);

    // What the group can do, from its first node's model and every node's answers.
    int GroupClass() const { return m_class; }
    bool AllAdvanced() const { return m_allAdvanced; }
    bool BurstAllowed() const;
    std::vector<std::string> ActionTexts() const;

    // Rates offered in the current mode and the one chosen.
    const std::vector<SRateOption>& Rates() const { return m_rates; }
    int RateIndex() const { return m_rateIndex; }
    void SetRateIndex(int index);
    double Period() const;

    bool Continuous() const { return m_continuous; }
    void SetBurst(bool burst);
    std::uint16_t SamplingMode() const { return m_continuous ? 0x7400 : 0xF600; }

    void SetChannel(int channel, bool on); // 0-based, 0..7
    bool ChannelOn(int channel) const { return m_channels[static_cast<std::size_t>(channel)]; }
    int ChannelCount() const;
    std::uint16_t ChannelMask(const CNode* node) const;
    void SetUnlimited(bool unlimited) { m_unlimited = unlimited; }
    bool Unlimited() const { return m_unlimited; }

    int SweepLimit() const;
    int Sweeps() const { return m_sweeps; }
    void SetSweeps(int sweeps);
    // A typed duration in seconds, clamped and made a whole number of hundreds of sweeps.
    void SetDuration(double seconds);
    double Duration() const { return Period() * m_sweeps; }

    // "Time Between Bursts" in its unit (0 sec, 1 min, 2 hours), raised or lowered into its range.
    void SetTimeBetween(int value, int unitIndex);
    int TimeBetweenValue() const { return m_timeBetween; }
    int TimeBetweenUnit() const { return m_timeBetweenUnit; }
    int MinTimeBetweenSeconds() const;
    // What the "Time Between Bursts" field takes in its unit.
    TimeBetweenBounds TimeBetweenRange() const;
    int TransmissionsPerGroup() const;
    double BandwidthPercent() const;
    double CombinedPercent() const { return BandwidthPercent() * static_cast<double>(m_nodes->size()); }

    void ShowAdvanced() { m_advancedShown = true; }
    bool AdvancedShown() const { return m_advancedShown; }
    void SetAction(int index) { m_action = index; }
    int Action() const { return m_action; }
    void SetPacketFormat(int index);
    int PacketFormat() const { return m_packetFormat; }

    // Every node's status back to 0 ("Ready to Write").
    void ResetStatuses();
    // Every node's status to 0, then each node written; false when the configuration was refused before any node.
    bool Apply(QWidget* parent);
    int Status(std::uint16_t address) const;
    bool Applied() const { return m_applied; }
    const std::vector<CNode*>& Nodes() const { return *m_nodes; }

  private:
    void fillRates(std::uint16_t keepCode);
    void keepSeconds(double seconds);
    int channelOffset() const;
    int bytesPerSample() const { return m_dataFormat == 2 ? 4 : 2; }
    enum class NodeWrite
    {
        Written,
        Failed,
        Cancelled
    };
    NodeWrite writeNode(CNode* node, halvane::IProgress& progress, bool* pastRate);

    std::vector<CNode*>* m_nodes;
    int m_class = 0;
    bool m_allActions = true;
    bool m_allAdvanced = true;
    bool m_selectableBurst = true;
    bool m_fastTemperature = true;
    bool m_logAndTransmit = true;
    int m_rateOffset = 3;
    int m_lastContinuous = 12;
    int m_lastBurst = 7;
    bool m_continuous = true;
    std::array<bool, 8> m_channels{true};
    bool m_unlimited = true;
    std::vector<SRateOption> m_rates;
    int m_rateIndex = 0;
    int m_sweeps = 100;
    int m_timeBetween = 0;
    int m_timeBetweenUnit = 0;
    bool m_advancedShown = false;
    int m_action = 1;
    int m_packetFormat = 0;
    int m_dataFormat = 0;
    std::map<int, int> m_status;
    bool m_applied = false;
};
} // namespace pellum::config

#pragma once
// The planning of a synchronized sampling network: each node's transmissions per group and group size from its
// sampling settings, a TDMA slot pattern per node so that no two collide, the lossless upgrades the network has
// room for, and the bandwidth total. Plain logic over the records; it reports to the dialog by posted messages.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "messages/Message.h"
#include "sync/SyncNodeRecord.h"

namespace halvane
{
class MessageTarget;
}

namespace halvane::sync
{
// The dialog's private messages (WM_USER + n).
enum SyncMessage : MessageId
{
    kMsgStatus = 1025,        // address, status; payload: RecordShown
    kMsgRate = 1026,          // address, rate-table index; payload: RecordShown
    kMsgChannels = 1027,      // address, active channels
    kMsgSort = 1028,          // payload: PlanShown
    kMsgBandwidth = 1029,     // address; payload: RecordShown
    kMsgOptions = 1030,       // kOptionsHighCapacityUnavailable and kOptionsLosslessUnavailable
    kMsgTotal = 1031,         // payload: BandwidthTotal
    kMsgEnableStart = 1032,   // 1 or 0
    kMsgEnableApply = 1033,   // 1 or 0
    kMsgModel = 1036,         // address, model type; payload: RecordShown
    kMsgSweeps = 1037,        // address; payload: RecordShown
    kMsgRowsSelected = 1038,
    kMsgStarted = 1039,
    kMsgAllBandwidths = 1040, // payload: PlanShown
    kMsgSetLossless = 1041,   // 1 or 0
    kMsgUpdating = 1042,      // 1 or 0
    kMsgContentionNote = 1043, // 1 or 0
    kMsgWorkerDone = 1044,    // the window's own: a worker has posted its last message
};

inline constexpr std::uintptr_t kOptionsHighCapacityUnavailable = 1;
inline constexpr std::uintptr_t kOptionsLosslessUnavailable = 2;

class BandwidthTotal : public MessagePayload
{
  public:
    explicit BandwidthTotal(float value) : percent(value) {}
    ~BandwidthTotal() override;
    float percent;
};

// A node's record as it was when the message was posted. The worker goes on changing its records (and the planner
// reorders them) while the window shows what it posted, so the window reads this copy, never the records.
class RecordShown : public MessagePayload
{
  public:
    explicit RecordShown(const SyncNodeRecord& shown) : record(shown) {}
    ~RecordShown() override;
    SyncNodeRecord record;
};

// Every row's place in a plan as it was made, in the plan's order.
class PlanShown : public MessagePayload
{
  public:
    struct Row
    {
        int address = 0;
        int status = kSyncLoading;
        float bandwidthPercent = 0;
    };
    explicit PlanShown(std::vector<Row> planned) : rows(std::move(planned)) {}
    ~PlanShown() override;
    std::vector<Row> rows;
};

inline constexpr int kSlotsPerSecond = 1024;
inline constexpr int kSlotsHighCapacity = 16384;
inline constexpr int kSlotsPerTransmission = 8;

// The largest multiple of the sample bytes within a packet's payload (80 bytes lossless, else 96); 0 for none.
int FitSamplesToPayload(int sampleBytes, bool lossless);
// Transmissions per second a burst of `packets` needs between sessions `interval` seconds apart.
int ComputeBurstTxPerGroup(int packets, int interval, bool lossless, double duration);
// The rate in Hz of a rate code over every synchronized rate table; 0 when no table has it.
double SyncRateHz(int rateCode);

class SyncNetworkPlanner
{
  public:
    explicit SyncNetworkPlanner(MessageTarget* target = nullptr) : m_target(target) {}
    virtual ~SyncNetworkPlanner() = default;

    void ComputeNodePlan(int address, bool losslessHigh);
    std::uint16_t ComputeSamplingDelay(unsigned index) const;
    int FindTdmaAddress(unsigned index);
    void ComputeAllPlans(bool trial);
    bool AssignTdmaAddresses(bool trial);
    void ApplyLosslessUpgrades();
    void PlanNetwork();
    void UpdateNetworkBandwidth();

    SyncNodeRecord* FindRecord(int address);
    std::vector<std::unique_ptr<SyncNodeRecord>>& Records() { return m_records; }
    const std::vector<bool>& SlotMap() const { return m_slots; }
    float NetworkBandwidth() const { return m_total; }
    // At least one node has a place in the current plan: only then is there a network to write.
    bool AnyInNetwork() const;

    // The window's options: it reads them while a worker may be switching lossless off.
    std::atomic<bool> m_highCapacity{false};
    std::atomic<bool> m_lossless{true};
    bool m_highCapacityUnavailable = false;
    bool m_losslessUnavailable = false;
    bool m_baseFirmware3 = false; // the base station's firmware is 3 or later
    std::atomic<bool> m_cancel{false};

  protected:
    void post(MessageId id, std::uintptr_t w = 0, std::intptr_t l = 0, std::unique_ptr<MessagePayload> payload = {});
    void postStatus(const SyncNodeRecord& record, int status);
    // A message about one node, with a copy of its record.
    void postRecord(MessageId id, const SyncNodeRecord& record, std::intptr_t l = 0);
    void postPlan(MessageId id);
    void postOptions();
    // Lossless transmission for this node under the network's choice.
    bool losslessFor(const SyncNodeRecord& record) const;

    MessageTarget* m_target;
    std::vector<std::unique_ptr<SyncNodeRecord>> m_records;
    std::vector<bool> m_slots;
    float m_total = 0;
};
} // namespace halvane::sync

#pragma once
// One node of a synchronized sampling network as the planner sees it, and the statuses its row shows.
#include <array>
#include <cstdint>
#include <string>

namespace halvane::sync
{
enum SyncNodeStatus : int
{
    kSyncInNetwork = 0,
    kSyncDoesNotFit = 1,
    kSyncSlotContention = 2,
    kSyncFailedToWrite = 3,
    kSyncPoorCommunication = 4,
    kSyncNoChannels = 5,
    kSyncNotSupported = 6,
    kSyncInvalidConfiguration = 7,
    kSyncLoading = 8,
    kSyncApplying = 9,
    kSyncReadyToStart = 10,
    kSyncStarting = 11,
    kSyncStartUnknown = 12,
    kSyncStarted = 13,
};

// Planning takes part only from these.
inline bool IsNetworkCandidate(int status)
{
    return status >= kSyncInNetwork && status <= kSyncFailedToWrite;
}

inline constexpr int kModeBurst = 0xF600;
inline constexpr int kModeBurstShort = 0xF400;
inline constexpr int kModeContinuous = 0x7400;
inline bool IsBurstMode(int mode)
{
    return mode == kModeBurst || mode == kModeBurstShort;
}

inline constexpr int kSamplingActionLogOnly = 1;
inline constexpr int kSamplingActionLogAndTransmit = 3;
inline constexpr int kLogOnlyTdmaAddress = 9;

struct SyncNodeRecord
{
    std::string rateText;
    int samplingMode = 0;
    int rateCode = 0;
    float samplePeriod = 0;
    int activeChannels = 0;
    int address = 0;
    int modelType = 0;
    bool losslessNames = false;
    int slotsPerTransmission = 8;
    int slotSpacing = 0;
    int tdmaAddress = -1;
    int txPerGroup = 0;
    int groupSize = 0;
    float bandwidthPercent = 0;
    float trialBandwidthPercent = 0;
    int sweeps = 0;
    std::uint16_t sessionInterval = 0;
    std::uint16_t sessionIntervalUnit = 0; // 0 seconds, 1 minutes, 2 hours
    std::string sweepsText;
    bool continuous = false;
    std::uint16_t dataFormat = 0;
    std::uint16_t samplingAction = 0;
    std::uint16_t samplingDelay = 0;
    int burstPackets = 0;
    bool lossless = false;
    bool visited = false;
    bool losslessHigh = false;
    int status = kSyncLoading;
    int trialStatus = kSyncLoading;
    std::array<bool, 16> channelActive{};
    std::uint16_t settlingIndex2 = 0;
    std::uint16_t settlingIndex = 0;
    int losslessState = 0;
    // What the node's feature set answered when it was read; the planner asks nothing of the node itself.
    bool supportsLossless = false;
    bool newTemperatureNode = false;
    bool overlappedSettling = false;
    bool axiel2 = false;
};

// The "Status" column's text; empty for a code that has none.
std::string SyncStatusText(const SyncNodeRecord& record);
} // namespace halvane::sync

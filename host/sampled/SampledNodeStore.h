#pragma once
// What the sampled-data window keeps of one node: a ring of its latest 5000 sweeps, the matrix of their values that
// the live list and the graphs read (row 0 the x value, one row per channel in the order the channels first
// appeared), the sweep accounting, its diagnostic record and its node files, one per channel mask.
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/DateTime.h"
#include "model/TreeItem.h"
#include "sampled/SampledDataFile.h"

class CNode;

namespace halvane
{

inline constexpr int kStoreColumns = 5000;
inline constexpr std::int8_t kNoRow = -1;

using ChannelRows = std::array<std::int8_t, 16>;
using UnitTexts = std::array<std::string, 16>;

struct SampledSweepRecord
{
    std::uint16_t channelMask = 0;
    std::uint16_t channelCount = 0;
    std::uint32_t tick = 0;
    std::uint32_t extendedTick = 0;
    std::uint64_t sequence = 0;
    float samplePeriod = 1.0f;
    SDateTime receivedAt; // UTC
    std::string rateText;
    std::shared_ptr<const UnitTexts> unitText; // shared while the store's unit texts do not change
    std::uint32_t missed = 0;
    float packetSuccess = 0;
    std::int32_t baseRssi = 0;
    std::int32_t nodeRssi = 0;
    ChannelRows channelRow{};
    std::int32_t sampleSource = 0;
    bool filler = false;
    bool timestamped = false;
    std::uint64_t timestamp = 0;
};

struct SDiagnosticRecord
{
    std::map<int, std::string> values;
    std::uint16_t info = 0;
};

// A copy of columns first..first+n-1 of the matrix and their records.
struct SweepSnapshot
{
    std::vector<std::vector<double>> matrix; // rows x n
    std::vector<SampledSweepRecord> records;
    int n = 0;
};

struct SampledNodeStore
{
    SampledNodeStore(CNode* node, const SDateTime& sessionStart);

    bool HasMatrix() const { return !matrix.empty(); }
    int RowCount() const { return static_cast<int>(matrix.size()); }
    // Gives each channel of the mask without a row the next one; the new rows read NaN for the stored columns.
    void AssignRows(std::uint16_t mask);
    // When the ring is full the newest half moves to the front.
    void MakeRoom();
    // Null when the range does not lie within the stored entries.
    std::unique_ptr<SweepSnapshot> Snapshot(int first, int n) const;
    // The first stored column whose x is greater than x; -1 when none.
    int FindColumnAfter(double x) const;
    bool HasFiles() const { return !filesByMask.empty(); }

    CNode* node;
    std::vector<std::vector<double>> matrix; // empty until the first sweep
    std::vector<SampledSweepRecord> records;
    int count = 0;
    std::map<std::uint16_t, std::unique_ptr<SampledDataFile>> filesByMask;
    ChannelRows channelRow;
    std::shared_ptr<const UnitTexts> unitText;
    int wraps = 0;
    std::uint32_t lastTick = 0;
    bool slowRate = false;
    std::uint32_t missed = 0;
    std::uint64_t received = 0;
    SampledDataFile* currentFile = nullptr;
    bool forceNewFile = true;
    SDateTime sessionStart;
    // The run: when it started (UTC, with milliseconds) and its lowest extended tick, which anchors node row times.
    SDateTime runStart;
    std::optional<std::uint32_t> runAnchorTick;
    std::map<TreeItemId, SDiagnosticRecord> diagnostics;
    std::map<std::uint16_t, std::array<float, 16>> tareOffsets;
    bool tared = false;
};

} // namespace halvane

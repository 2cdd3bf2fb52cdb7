#pragma once
// What a calibration run does with the sweeps it reads, and what it changed on the node, without a thread or a
// window: the run's worker feeds rounds in and posts what comes out; the window's reapply reads the journal.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "model/StreamRounds.h"

namespace tensora
{
using halvane::kStreamEnded;
using halvane::kStreamNoSweep;
using halvane::kStreamSweep;

inline constexpr int kBatchColumns = 40;
inline constexpr int kDroppedRounds = halvane::kStreamDroppedRounds;
// Processed rounds charted before values are kept for the levels (the first swing of the shunt).
inline constexpr int kChartedOnlyRounds = 101;

class StreamCollector
{
  public:
    struct Outcome
    {
        bool ended = false;
        std::optional<std::vector<std::uint16_t>> batch; // 40 values for the chart
        std::optional<int> yMaximum;                     // the chart's new Y maximum
    };

    // One round: the read's result and, for a sweep, its value.
    Outcome Round(int result, std::uint16_t value);

    int Low() const { return m_low; }
    int High() const { return m_high; }
    const std::vector<int>& Kept() const { return m_kept; }
    int Processed() const { return m_processed; }

  private:
    halvane::StreamRounds m_rounds;
    int m_processed = 0;
    int m_yMaximum = 4096;
    int m_low = 65535;
    int m_high = 1;
    std::vector<std::uint16_t> m_batch;
    std::vector<int> m_kept;
};

// The node settings a run changes: what each held before, and which still hold the run's value. A setting counts
// as changed from the moment its write is tried (a failed write may still have reached the node) until its old
// value is written back and read back.
class NodeSettingsJournal
{
  public:
    void Saved(int location, std::uint16_t value);
    void Applied(int location);
    void Restored(int location);
    // The settings to write back and their old values, in the order they were changed.
    std::vector<std::pair<int, std::uint16_t>> Outstanding() const;
    bool Clean() const { return Outstanding().empty(); }
    void Clear() { m_entries.clear(); }

  private:
    struct Entry
    {
        int location;
        std::uint16_t saved;
        bool changed = false;
        int order = 0;
    };
    Entry* find(int location);
    std::vector<Entry> m_entries;
    int m_nextOrder = 0;
};
} // namespace tensora

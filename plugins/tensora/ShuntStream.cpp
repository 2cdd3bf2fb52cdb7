/*
 * Sorts the values of a calibration stream into chart batches, axis maximum, extremes and values
 * kept for level finding, and records which node settings still hold a run's value. A journal
 * entry goes from saved to changed and back, and stays listed until it is restored.
 */
#include "ShuntStream.h"

#include <algorithm>

namespace tensora
{

StreamCollector::Outcome StreamCollector::Round(int result, std::uint16_t value)
{
    Outcome out;
    const halvane::StreamRounds::Round round = m_rounds.Next(result, value);
    out.ended = round.ended;
    if (!round.value)
        return out;
    const std::uint16_t v = *round.value;
    m_batch.push_back(v);
    if (v > m_yMaximum)
    {
        // The 500 of headroom keeps a slowly rising signal from moving the axis on every value:
        // 5000 gives 5500.
        m_yMaximum = std::min(v + 500, 65535);
        out.yMaximum = m_yMaximum;
    }
    if (static_cast<int>(m_batch.size()) == kBatchColumns)
    {
        out.batch = std::move(m_batch);
        // A moved-from vector has no guaranteed content, so it is cleared before reuse.
        m_batch.clear();
    }
    // The first 101 values are only charted; the 102nd is the first one kept.
    if (m_processed++ >= kChartedOnlyRounds)
        m_kept.push_back(v);
    m_low = std::min<int>(m_low, v);
    m_high = std::max<int>(m_high, v);
    return out;
}

NodeSettingsJournal::Entry* NodeSettingsJournal::find(int location)
{
    for (Entry& e : m_entries)
        if (e.location == location)
            return &e;
    return nullptr;
}

void NodeSettingsJournal::Saved(int location, std::uint16_t value)
{
    if (Entry* e = find(location))
    {
        // A setting the node still holds a run's value for keeps the value from before that run.
        if (!e->changed)
            e->saved = value;
        return;
    }
    m_entries.push_back({location, value});
}

void NodeSettingsJournal::Applied(int location)
{
    Entry* e = find(location);
    if (!e || e->changed)
        return;
    // Numbered at the first write only, so repeated writes keep a setting's place in the order.
    e->changed = true;
    e->order = m_nextOrder++;
}

void NodeSettingsJournal::Restored(int location)
{
    if (Entry* e = find(location))
        e->changed = false;
}

std::vector<std::pair<int, std::uint16_t>> NodeSettingsJournal::Outstanding() const
{
    std::vector<const Entry*> changed;
    for (const Entry& e : m_entries)
        if (e.changed)
            changed.push_back(&e);
    std::sort(changed.begin(), changed.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
    std::vector<std::pair<int, std::uint16_t>> out;
    for (const Entry* e : changed)
        out.emplace_back(e->location, e->saved);
    return out;
}
} // namespace tensora

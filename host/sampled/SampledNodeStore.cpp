/*
 * Keeps the recent sweeps of one node as columns of a matrix, with the record of each sweep at the
 * same index as its column. AssignRows opens a row for a new channel and MakeRoom frees the second
 * half once the matrix is full. The member count divides stored columns from free ones, and
 * Snapshot and FindColumnAfter do not read past it.
 */
#include "sampled/SampledNodeStore.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvane
{
namespace
{
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
} // namespace

SampledNodeStore::SampledNodeStore(CNode* node_, const SDateTime& sessionStart_)
    : node(node_), sessionStart(sessionStart_)
{
    channelRow.fill(kNoRow);
    unitText = std::make_shared<const UnitTexts>();
}

void SampledNodeStore::AssignRows(std::uint16_t mask)
{
    for (int c = 0; c < 16; ++c)
    {
        if (!(mask & (1u << c)) || channelRow[c] != kNoRow)
            continue;
        // The size before the append is the new row's index: with only row 0 present, mask 0x0005
        // gives channels 0 and 2 rows 1 and 2.
        channelRow[c] = static_cast<std::int8_t>(matrix.size());
        matrix.emplace_back(kStoreColumns, kNaN);
    }
}

void SampledNodeStore::MakeRoom()
{
    if (count < kStoreColumns)
        return;
    constexpr int half = kStoreColumns / 2;
    for (auto& row : matrix)
    {
        std::copy(row.begin() + half, row.end(), row.begin());
        std::fill(row.begin() + half, row.end(), kNaN);
    }
    // Records move by the same 2500 places as the columns, so what was index 2500 is now 0 in
    // both.
    std::move(records.begin() + half, records.end(), records.begin());
    count = half;
}

std::unique_ptr<SweepSnapshot> SampledNodeStore::Snapshot(int first, int n) const
{
    if (first < 0 || n <= 0 || first >= count || first + n > count || matrix.empty())
        return nullptr;
    auto snapshot = std::make_unique<SweepSnapshot>();
    snapshot->n = n;
    snapshot->matrix.reserve(matrix.size());
    for (const auto& row : matrix)
        snapshot->matrix.emplace_back(row.begin() + first, row.begin() + first + n);
    snapshot->records.assign(records.begin() + first, records.begin() + first + n);
    return snapshot;
}

int SampledNodeStore::FindColumnAfter(double x) const
{
    if (matrix.empty())
        return -1;
    const auto& xs = matrix[0];
    for (int c = 0; c < count; ++c)
        if (xs[c] > x)
            return c;
    return -1;
}

} // namespace halvane

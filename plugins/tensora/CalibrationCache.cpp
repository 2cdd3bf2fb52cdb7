/*
 * Keeps calibration results in a map that lasts for the process, keyed by the node's tree item and
 * created on first request.
 */
#include "CalibrationCache.h"

#include <map>

#include "model/CNode.h"

namespace tensora
{
SNodeChannelResult* SNode_channel::Result(int channel)
{
    if (channel < 1 || channel > 8)
        return nullptr;
    // Channel 8 is slot 7; the check above keeps the index inside the array.
    auto& r = results[static_cast<std::size_t>(channel - 1)];
    if (!r)
        r = std::make_unique<SNodeChannelResult>();
    return r.get();
}

SNode_channel* GetNodeChannelCache(CNode* node)
{
    static std::map<TreeItemId, std::unique_ptr<SNode_channel>> cache;
    auto& record = cache[node->m_treeItem];
    // Looking up a new key inserts a null pointer, which marks the first request.
    if (!record)
    {
        record = std::make_unique<SNode_channel>();
        record->address = node->GetAddress();
        for (auto& r : record->results)
            r = std::make_unique<SNodeChannelResult>();
    }
    return record.get();
}
} // namespace tensora

#pragma once
// The results of the wizard runs of this process, per node (by its tree item) and channel. The configuration dialog
// has no other memory of earlier runs. Records live until the process ends.
#include <array>
#include <cstdint>
#include <memory>

class CNode;

namespace tensora
{
struct SNodeChannelResult
{
    float slope = 0;
    float offset = 0;
};

struct SNode_channel
{
    virtual ~SNode_channel() = default;
    std::uint16_t address = 0;
    std::array<std::unique_ptr<SNodeChannelResult>, 8> results; // channels 1 to 8
    // The result of channel 1..8, created with 0, 0 when missing; null outside.
    SNodeChannelResult* Result(int channel);
};

// The node's record, made with all eight results on first use. Only the user-interface thread calls it.
SNode_channel* GetNodeChannelCache(CNode* node);
} // namespace tensora

#pragma once
// The sets of nodes the device tree hands to multi-node operations: by address, lowest first.
#include <cstdint>
#include <map>

class CNode;

// The same type the base-station plug-in reads as the data of its stop-nodes command.
using NodeMap = std::map<std::uint16_t, CNode*>;

// One node of an armed-datalogging session.
struct SArmedNodeEntry
{
    CNode* node = nullptr;
};
using ArmedNodeMap = std::map<std::uint16_t, SArmedNodeEntry>;

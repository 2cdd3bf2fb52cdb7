#pragma once
// What a download takes from a node's page 0 before it reads the memory: the firmware, model and feature set of
// the node object brought up to date, and the node's row for the datalog database (its memory size left to the
// caller, which words it its own way).
#include <cstdint>

#include "db/DatalogDatabase.h"

class CNode;

namespace halvane
{
// `variants`: the model name with its radio variant.
SDatalogNode DatalogNodeFromPage0(CNode* node, const std::uint16_t* page0, bool variants);
} // namespace halvane

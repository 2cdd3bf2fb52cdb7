#pragma once
// "Data Download" on the selected nodes: each node's trigger download in turn, its progress in a window whose
// Cancel ends the download at its next step, and each outcome in the log.
#include <vector>

#include "commands/NodeMap.h"

namespace halvane
{
// The outcome of each node, in the map's order.
std::vector<int> DownloadNodesInTurn(const NodeMap& nodes);

// The log's words for a download's result code.
const char* TriggerDownloadResultText(int result);
} // namespace halvane

#pragma once
// The device tree's stream commands: the selected nodes into a streaming window, started one by one, or one node
// started as a group with the channels the user states.
#include <vector>

class CNode;

namespace halvane
{
// 0 once the window has the graphs; -1 when no window could be opened or one of its graphs still streams.
int StreamNodes(const std::vector<CNode*>& nodes);
int ResyncNode(CNode* node);
// The tool bar's "Stop node": the graphs of the active streaming window stop before the node command runs.
int StopActiveWindowStreams();
} // namespace halvane

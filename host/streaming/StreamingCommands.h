#pragma once
// The device tree's stream commands: the selected nodes into a streaming window, started one by one, or one node
// started as a group with the channels the user states.
#include <functional>
#include <optional>
#include <vector>

class CNode;

namespace halvane
{
// The streaming window first (found, else opened, and activated), then the nodes `chooseNodes` gives: 0 once the
// window has their graphs; -1 when no window could be opened, the chooser gave nothing or a graph still streams.
int StreamNodes(const std::function<std::optional<std::vector<CNode*>>()>& chooseNodes);
int ResyncNode(CNode* node);
// The tool bar's "Stop node": the graphs of the active streaming window stop, with the nodes this program set
// streaming; `stopped` gets those that were sent their stop.
int StopActiveWindowStreams(std::vector<CNode*>* stopped = nullptr);
// Where the main frame's commands go before its own handlers: the streams of "Stop node", then the device tree.
void RouteFrameCommand(int id);
} // namespace halvane

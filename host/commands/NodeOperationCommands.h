#pragma once
// The operations the device tree carries out itself on one or several nodes, and the checks they share: one radio
// channel for all nodes, the base station tuned to them, the log kept quiet while they run.
#include "commands/NodeMap.h"

class CNode;
class CServerPage;
class PluginRegistry;

bool NodesOnDifferentFrequencies(NodeMap nodes);
// Moves the node's first base station to the node's channel; the base-station plug-in opens and closes the port.
int TuneBasestationToNode(CNode* node);
// Offers a node command to every "NodePlugin" tool until one takes it; -1 when no tool was asked. A null registry
// means the program's.
int BroadcastNodePluginCommand(CNode* node, int id, int flag, int a, int b, const PluginRegistry* registry = nullptr);
// Reads the node's firmware version again and renews its feature set; errors are not reported.
void RefreshNodeFirmwareVersion(CNode* node);

void StartSynchronizedSampling(NodeMap nodes, CServerPage* page);
void DownloadNodeData(NodeMap nodes);
void UpgradeNodeFirmware(NodeMap nodes, CServerPage* page);
void StopSelectedNodes(NodeMap nodes);
void StartDatalogging(ArmedNodeMap nodes, CServerPage* page);
void ChangeNodesFrequency(NodeMap nodes, int channel, CServerPage* page);

namespace halvane
{
// Holds the preferences' log-suppress flag for its lifetime. Holders nest: workers of different windows run at
// once, and the flag stays set until the last of them lets go. One that keeps the log quiet beyond a scope holds
// it in a std::optional.
class SuppressActionLog
{
  public:
    SuppressActionLog();
    ~SuppressActionLog();
    SuppressActionLog(const SuppressActionLog&) = delete;
    SuppressActionLog& operator=(const SuppressActionLog&) = delete;
};
} // namespace halvane

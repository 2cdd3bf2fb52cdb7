#pragma once
// Finding a node whose radio channel is unknown (one node, or a group on one or more base stations), and moving a
// node to another channel with the base station following it.
#include <vector>

class CNode;

namespace pellum
{
// 0 when the scan ran to its end or a channel was accepted; -1 on Cancel.
int ScanForNodeFrequency(CNode* node);
int ScanForNodesFrequencies(const std::vector<CNode*>& nodes);
// 0 when the node answers on the command's channel.
int FindNodeOnChannel(CNode* node, int command);
int ChangeNodeFrequency(CNode* node, int command);
// The whole channel change of a "Frequency" menu item: found there already, or moved there.
int SetNodeFrequencyCommand(CNode* node, int command);
} // namespace pellum

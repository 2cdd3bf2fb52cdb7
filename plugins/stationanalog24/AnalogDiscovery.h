#pragma once
// How nodes come under an analog base station: Add Single Node, Node Discovery (nodes announce themselves after a
// power cycle), the short announcement the discovery listener relays, and the identification of a new node.
#include <functional>

#include "NodeAnnouncement.h"

class CBasestation;
class CNode;

namespace halvane::analog
{
void AddSingleNode(CBasestation* base);
void DiscoverNodes(CBasestation* base);
// 0, or -1 when no node plug-in could take the node.
int OnNodeDiscoveredShort(CBasestation* base, const SNodeDiscoveryShort* info);
// Reads page 0 of a new node into its model, serial, firmware and channel calibrations, then settles its restore
// point; a node whose page cannot be read twice keeps what it had.
void IdentifyDiscoveredNode(CNode* node);
} // namespace halvane::analog

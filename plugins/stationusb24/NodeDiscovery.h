#pragma once
// Finding nodes: the announcement listener, the handlers that turn announcements into nodes bound to a node
// plug-in, the discovery run, Add Single Node, Scan Frequencies and the loading of a found node's information.
#include <cstdint>
#include <functional>

#include "NodeAnnouncement.h"
#include "model/CMonitorRule.h"

class CBasestation;
class CNode;

class CBS24NodeDiscoveryRule : public CMonitorRule
{
  public:
    explicit CBS24NodeDiscoveryRule(CBasestation* base);
    // Never consumes: the packet stays available to the other listeners.
    bool OfferPacket(const std::uint8_t* packet, int length) override;

    CBasestation* m_basestation;
};

int OnNodeDiscovered(CBasestation* base, const SNodeDiscoveryInfo* info);
int OnNodeDiscoveredShort(CBasestation* base, const SNodeDiscoveryShort* info);
void RunNodeDiscovery(CBasestation* base);
void AddSingleNode(CBasestation* base);
int ScanFrequencies(CBasestation* base);
void LoadNodeInfo(CNode* node);

namespace halvane::station
{
// Hands a new node to the base station's tree, which gives it its item, and to the base station's map. A node the
// tree refuses (its address is listed already, or there is no tree) is destroyed, as nothing would own it: false.
bool AdoptNode(CBasestation* base, CNode* node);
// Asks every "Node" plug-in whether it drives the node; the last one that answers 0 keeps it. False when there is
// no such category (the caller then binds the default).
bool OfferToNodePlugins(CNode* node, int request, void* data);
// Add Single Node's question for a node that did not answer; true when the user let the node plug-in scan the
// other channels and it found the node.
bool ScanForSilentNode(CNode* node);
// A found node's page 0 (132 words by byte address): its model, serial number (words 114, 20 and 22), firmware,
// microcontroller and feature set; then its eight channel calibrations and, for a temperature node, word 212.
void ApplyPageIdentity(CNode* node, const std::uint16_t* page);
void ApplyPageChannels(CNode* node, const std::uint16_t* page);

// The address dialog of Add Single Node: the entered address, or 0 when the user cancelled. Tests replace it.
using AddNodeDialog = std::function<int(CBasestation* base)>;
AddNodeDialog SetAddNodeDialog(AddNodeDialog dialog);
int RunAddNodeDialog(CBasestation* base);
// The dialog itself (CAddNode), modal.
int RunAddNodeWidget(CBasestation* base);
// What the dialog's OK accepts: 1..65535.
bool AddNodeAddressValid(long long address);
// Add Single Node up to the tree: the address asked for, a node of it made on the base station's channel for the
// default node plug-in and adopted. Null when the user cancelled or the address is listed already (logged).
CNode* AddNodeFromDialog(CBasestation* base);
} // namespace halvane::station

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

// The address dialog of Add Single Node: the entered address, or 0 when the user cancelled. Tests replace it.
using AddNodeDialog = std::function<int(CBasestation* base)>;
AddNodeDialog SetAddNodeDialog(AddNodeDialog dialog);
int RunAddNodeDialog(CBasestation* base);
// The dialog itself (CAddNode), modal.
int RunAddNodeWidget(CBasestation* base);
// What the dialog's OK accepts: 1..65535.
bool AddNodeAddressValid(long long address);
} // namespace halvane::station

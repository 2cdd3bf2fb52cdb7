#pragma once
// A synchronized sampling network of the nodes of one base station: reading each node's settings, planning (the
// planner), writing the plan into the nodes, starting them with the beacon, and starting one node again while
// watching for its acknowledgement. The dialog's workers run these, one at a time under the busy flag; everything
// here reports by posted messages and touches no window.
#include <atomic>
#include <string>
#include <vector>

#include "commands/NodeMap.h"
#include "sync/SyncNetworkPlanner.h"

class CBasestation;
class CNode;
class QWidget;

namespace halvane::sync
{
class SyncNetwork : public SyncNetworkPlanner
{
  public:
    // One record per node, in address order; the base station is the first node's.
    SyncNetwork(const NodeMap& nodes, MessageTarget* target, QWidget* owner);

    // The busy flag: false when another worker holds it.
    bool TryBegin();
    void End();
    bool Busy() const { return m_busy; }

    // 0 read, 781 no link, 788 a read failed, 1 cancelled. `beaconOff` is switched off (and cleared) at the first
    // node reached.
    int LoadNodeSettings(CNode* node, unsigned index, bool* beaconOff);

    // The workers' bodies, each under the busy flag; false when it was held.
    bool LoadNetwork();
    bool RefreshNodes(const std::vector<int>& addresses);
    bool RecomputeNetwork();
    bool ApplyNetwork();
    bool StartNetwork();
    bool ResendSyncStart(int address);

    bool ApplyNetworkPass(bool retryOnly);
    std::string BuildNetworkInfoText() const;
    // The availability of High Capacity and Lossless from the nodes and the base station.
    void UpdateAvailability();
    // Takes a node out of the network (the dialog's "Remove").
    void RemoveNode(int address);

    const NodeMap& Nodes() const { return m_nodes; }
    CBasestation* Basestation() const { return m_basestation; }

    std::atomic<bool> m_applyRunning{false};
    std::atomic<bool> m_stopApply{false};
    std::atomic<bool> m_started{false};
    std::vector<int> m_applyOrder;
    std::string m_saveFolder;
    int m_fileLimitMb = -1;
    bool m_beaconOnStart = true;

  private:
    CNode* nodeOf(int address) const;
    int failLoad(CNode* node, SyncNodeRecord& record, int status, int result);

    NodeMap m_nodes;
    CBasestation* m_basestation = nullptr;
    QWidget* m_owner;
    std::atomic<bool> m_busy{false};
};

// The model name the "Type" column and the network description show.
std::string SyncModelName(const SyncNodeRecord& record);
// The "Sweeps" column's text.
std::string SyncSweepsText(const SyncNodeRecord& record);
// The table a node's rate code is looked up in, by model type and mode; null for none.
struct SRateLookup
{
    std::string text;
    double periodSeconds = 0;
    int index = -1;
};
SRateLookup FindNodeRate(int modelType, int mode, bool axiel2, int rateCode);
} // namespace halvane::sync

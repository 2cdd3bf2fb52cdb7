#pragma once
// A synchronized sampling network of the nodes of one base station: reading each node's settings, planning (the
// planner), writing the plan into the nodes, starting them with the beacon, and starting one node again while
// watching for its acknowledgement. The dialog's workers run these, one at a time under the busy flag; everything
// here reports by posted messages and touches no window.
#include <array>
#include <map>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/NodeMap.h"
#include "model/CNode.h"
#include "sync/SyncNetworkPlanner.h"

class CBasestation;
class CNode;
class QWidget;

namespace halvane::sync
{
// A rate code's entry in its table: the text, the sample period and its position; index -1 for none.
struct SRateLookup
{
    std::string text;
    double periodSeconds = 0;
    int index = -1;
};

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
    // Whether each node took its last start request, by address: empty until the network was started.
    const std::map<int, bool>& StartOutcomes() const { return m_startOutcomes; }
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

    // A node's load, step by step; a step that ends the load gives the load's result.
    using LoadEnd = std::optional<int>;
    using NodePage = std::array<std::uint16_t, NODE_PAGE_WORDS>;
    struct LoadedWords;
    bool cancelledLoad(CNode* node) const;
    int readWord(CNode* node, int location, std::uint16_t* value, int retries) const;
    int downloadPage(CNode* node, int number, NodePage& words) const;
    static void takeFirmware(CNode* node, std::uint16_t version);
    LoadEnd openForLoad(CNode* node, SyncNodeRecord& r);
    void switchBeaconOff(bool* beaconOff);
    LoadEnd readFirstPage(CNode* node, SyncNodeRecord& r, LoadedWords& w);
    LoadEnd takeFirstPage(CNode* node, SyncNodeRecord& r, const NodePage& page, LoadedWords& w);
    LoadEnd readWordByWord(CNode* node, SyncNodeRecord& r, LoadedWords& w);
    bool storeAdvancedOptions(CNode* node, SyncNodeRecord& r, const LoadedWords& w);
    void takeModel(CNode* node, SyncNodeRecord& r, LoadedWords& w);
    LoadEnd readSecondPage(CNode* node, SyncNodeRecord& r, LoadedWords& w);
    LoadEnd readSecondPageWords(CNode* node, SyncNodeRecord& r, LoadedWords& w);
    bool lookUpRate(CNode* node, SyncNodeRecord& r, const LoadedWords& w, SRateLookup& found);
    static void countActiveChannels(CNode* node, SyncNodeRecord& r, std::uint16_t mask);
    void storeSampling(CNode* node, SyncNodeRecord& r, const LoadedWords& w, const SRateLookup& found);
    void countBurstPackets(SyncNodeRecord& r) const;

    // A pass's writes to one node.
    enum class LosslessWrite
    {
        None,
        Enable,
        Disable
    };
    enum class PlanWrite
    {
        Written,
        Failed,
        Interrupted
    };
    LosslessWrite losslessDecision(CNode* node, const SyncNodeRecord& r) const;
    bool applyStopped() const;
    PlanWrite writeWord(CNode* node, int location, int value) const;
    PlanWrite writePlan(CNode* node, SyncNodeRecord& r, LosslessWrite lossless) const;

    NodeMap m_nodes;
    CBasestation* m_basestation = nullptr;
    QWidget* m_owner;
    std::atomic<bool> m_busy{false};
    std::map<int, bool> m_startOutcomes;
};

// The model name the "Type" column and the network description show.
std::string SyncModelName(const SyncNodeRecord& record);
// The "Sweeps" column's text.
std::string SyncSweepsText(const SyncNodeRecord& record);
// The table a node's rate code is looked up in, by model type and mode; null for none.
SRateLookup FindNodeRate(int modelType, int mode, bool axiel2, int rateCode);
} // namespace halvane::sync

#pragma once
// A datalogging run of several nodes: each is pinged (and stopped when it does not answer), its expected logging
// time read from its memory, armed, and all are started with one broadcast trigger; then each is followed until it
// has logged for its time, and single nodes can be stopped. The three workers of the armed-datalogging window run
// these; they report by posted messages and touch no window. Waits go through the model clock, so a test moves it.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/NodeMap.h"
#include "commands/NodeOperationCommands.h"
#include "messages/Message.h"

class CNode;

namespace halvane
{
class MessageTarget;
}

namespace halvane::armed
{
// The window's messages (WM_USER + n); wParam is the node's address unless noted.
enum ArmedMessage : MessageId
{
    kMsgPinging = 1025,
    kMsgPingOk = 1026,
    kMsgArming = 1027,
    kMsgArmed = 1028,
    kMsgDatalogging = 1029,
    kMsgStopping = 1030,
    kMsgStopped = 1031,
    kMsgPingFailed = 1032,
    kMsgArmFailed = 1033,
    kMsgDisarmed = 1034,
    kMsgUnsupported = 1035,
    kMsgCompleted = 1036,
    kMsgNoChannels = 1037,
    kMsgEnableTrigger = 1038, // 1 or 0
    kMsgEnableCancel = 1039,  // 1 or 0
    kMsgProgress = 1040,      // address, percent
    kMsgFailed = 1041,
    // Not from the window's own list: a node with active channels but nothing to log is told so, not dropped
    // without a word.
    kMsgMemoryFull = 1042,
    kMsgNoLoggingTime = 1047,
    kMsgLoadInfo = 1043, // wParam: the CNode*
    kMsgEnableNote = 1044,
    kMsgEnableDownload = 1045,
    kMsgShowStopAll = 1046,
};

// The status text a message sets; empty for the others.
std::string ArmedStatusText(MessageId id);
// The log kind of a node's last status when the window closes: a failure is said as one.
int ArmedStatusLogKind(MessageId id);
// Why a node failed to log, from the percent of its logging time at which it answered (the lParam of kMsgFailed).
std::string DataloggingFailedReason(int percent);

struct SArmedNode
{
    CNode* node = nullptr;
    float duration = 0; // seconds of logging expected
    bool cancelled = false;
    int armTimeout = -1; // seconds from arming to trigger the node allows; -1 none
};
using ArmedMap = std::map<int, SArmedNode>;

// The expected logging time from the words of the node's first page: the memory in use over the channels, at the
// datalogging rate, or the sweeps of one set when it is not continuous and ends sooner.
float ExpectedDuration(std::uint16_t mask, std::uint16_t memoryPages, std::uint16_t currentPage,
                       std::uint16_t setsOf100, std::uint16_t rateCode, std::uint16_t continuous);

class ArmedDataloggingRun
{
  public:
    ArmedDataloggingRun(const ArmedMap& nodes, MessageTarget* target);

    // The workers' bodies.
    void PingNodes();
    void TriggerAll(std::string note);
    void CancelSelected(int address);
    // "Broadcast Stop All" up to the ping worker that follows it: stops the workers (waiting with `wait` between
    // looks), then sends the base station's stop-all command for every node. The caller starts the ping worker.
    void BroadcastStopAll(const std::function<void()>& wait);

    bool Finished() const { return m_finished; }
    bool WorkerRunning() const { return m_workerRunning; }
    bool CancelRunning() const { return m_cancelRunning; }
    ArmedMap WorkingNodes() const;
    const ArmedMap& AllNodes() const { return m_allNodes; }
    int ArmTimeoutSeconds() const { return m_armTimeout; }
    void RefillFromAll();
    // The workers reach a node's base stations only while they hold it: whoever changes a node's link while the run
    // works holds it too.
    std::mutex& RadioLock() { return m_radioLock; }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_cancelPending{false};

  private:
    enum class Outcome
    {
        Done,
        Failed,
        Aborted,
    };
    void post(MessageId id, std::uintptr_t w = 0, std::intptr_t l = 0);
    std::vector<int> workingAddresses() const;
    bool stopNode(CNode* node); // false when aborted
    Outcome pingPass();
    Outcome expectedDurations();
    Outcome arm(const std::string& note, std::vector<CNode*>& armed);
    Outcome trigger();
    Outcome monitor(const std::vector<CNode*>& armed);
    // The monitoring's steps.
    struct MonitorState;
    void postProgress(const MonitorState& state);
    bool workingEntry(int address, SArmedNode& entry);
    void finishNode(int address, MessageId status, MonitorState& state, std::intptr_t detail = 0);
    bool examineNode(int address, const SArmedNode& entry, MonitorState& state);
    void announceFinished(const std::vector<CNode*>& armed);
    void endWorker(bool enableDownload);

    MessageTarget* m_target;
    // Guards m_workingNodes: the trigger and cancel workers and the window all reach it.
    mutable std::mutex m_mapLock;
    ArmedMap m_workingNodes;
    const ArmedMap m_allNodes;
    // Held for one radio exchange sequence of a node: the monitoring takes it only when free, a cancel as long as
    // its stop lasts, so the two never use the radio at once.
    std::mutex m_radioLock;
    std::atomic<bool> m_workerRunning{false};
    std::atomic<bool> m_cancelRunning{false};
    std::atomic<bool> m_finished{true};
    int m_armTimeout = 10;
    // The trigger worker's, from the trigger to its end.
    std::optional<SuppressActionLog> m_quiet;
};
} // namespace halvane::armed

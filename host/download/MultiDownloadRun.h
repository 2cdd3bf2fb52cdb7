#pragma once
// The download of several nodes' datalog triggers one after the other: each node's information read first, one
// trigger download at a time on its own thread, its progress polled by the window's timers, the nodes still
// waiting kept awake, and afterwards the triggers erased from the nodes whose download completed. Reports to the
// "Download Triggers" window by posted messages; the timer steps run on the window's thread.
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/NodeMap.h"
#include "commands/NodeOperationCommands.h"
#include "download/DownloadInfo.h"
#include "messages/Message.h"

namespace halvane
{
class MessageTarget;
}

namespace halvane::download
{
enum DownloadNodeState : int
{
    kStatePoorCommunication = 0,
    kStateNotSupported = 1,
    kStateLoading = 2,
    kStateErasingChecking = 3,
    kStateErasingComplete = 4,
    kStateEraseFailed = 5,
    kStateReady = 6,
    kStateWaiting = 7,
    kStateDownloading = 8,
    kStateCanceledShown = 9,
    kStateDownloadFailed = 10,
    kStateDownloadComplete = 11,
};

// The window's messages; wParam is the node's address where a row is meant.
enum MultiDownloadMessage : MessageId
{
    kMsgState = 1025,          // lParam a state; a TextPayload, when present, is the text itself
    kMsgModel = 1026,          // lParam the model type
    kMsgDownloadButton = 1027, // wParam enable, lParam 1 "Start Download" else "Cancel Download"
    kMsgTriggers = 1028,       // TextPayload: the "Triggers" text
    kMsgEraseButton = 1029,    // 0 disables, 1 enables when a node completed
    kMsgErasing = 1030,        // 1 "Erasing Nodes..." and a marquee, 0 done
    kMsgMarquee = 1031,
};

std::string DownloadStateText(int state);
// The text of a download's result code.
std::string DownloadResultText(int result);
// "<triggers> - <percent>% full"; a node that reports no memory size shows "--" for its percentage.
std::string TriggersText(int triggers, int totalPages, int memoryPages);

struct DownloadNodeRecord
{
    int address = 0;
    int state = kStateWaiting;
    int totalPages = 0;
    int pagesDone = 0;
    int firmwareMajor = 0;
    int firmwareMinor = 0;
};

// What the window shows of the current download.
struct DownloadDisplay
{
    int address = 0;
    DownloadTexts texts;
    float nodePercent = 0;
    float totalPercent = 0;
};

class MultiDownloadRun
{
  public:
    MultiDownloadRun(const NodeMap& nodes, MessageTarget* target);
    ~MultiDownloadRun();

    bool TryBegin();
    void End();
    bool Busy() const { return m_busy; }

    // 0 read, 781 no link, 1 cancelled.
    int LoadNodeDownloadInfo(CNode* node, unsigned index);
    // The workers' bodies; false when another worker held the nodes.
    bool RefreshNodes(const std::vector<CNode*>& nodes);
    bool EraseTriggers();

    // "Start Download": false when nothing can be downloaded.
    bool StartDownload();
    // "Cancel Download" and closing.
    void CancelDownload();
    // The two timers' step: the display and the keep-awake pings; with `slow`, also the end of a download and the
    // start of the next. False once the download is over (the timers stop).
    bool OnTimer(bool slow);
    DownloadDisplay Display();

    bool Downloading() const { return m_downloading; }
    bool AnyDownloadable() const;
    bool AnyCompleted() const;
    const std::vector<std::unique_ptr<DownloadNodeRecord>>& Records() const { return m_records; }
    DownloadNodeRecord* FindRecord(int address);
    const NodeMap& Nodes() const { return m_nodes; }
    std::shared_ptr<DownloadInfo> CurrentInfo() const { return m_job ? m_job->info : nullptr; }

    std::atomic<bool> m_cancel{false};

  private:
    void post(MessageId id, std::uintptr_t w = 0, std::intptr_t l = 0, std::unique_ptr<MessagePayload> payload = {});
    void setState(DownloadNodeRecord& record, int state);
    void startNext();
    void keepAwake();
    void finish(bool cancelled);

    NodeMap m_nodes;
    MessageTarget* m_target;
    std::vector<std::unique_ptr<DownloadNodeRecord>> m_records;
    std::deque<CNode*> m_queue;
    // "Node <address>: <result text>" of every node of this run whose download failed.
    std::vector<std::string> m_failures;
    std::unique_ptr<TriggerDownloadJob> m_job;
    CNode* m_current = nullptr;
    std::atomic<bool> m_busy{false};
    bool m_downloading = false;
    bool m_keepAwakeLatch = true;
    // The user's Cancel Download, told from a download that ended by itself because its node or port was lost.
    bool m_cancelAsked = false;
    // From the start of a download to its end, which comes on a later timer.
    std::optional<SuppressActionLog> m_quiet;
};
} // namespace halvane::download

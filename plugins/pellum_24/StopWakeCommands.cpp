#include "StopWakeCommands.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "NodeCommands.h"
#include "NodeInformation.h"
#include "RadioCommands.h"
#include "PellumHost.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/NodeLink.h"
#include "model/Pause.h"
#include "services/IProgress.h"
#include "services/PromptService.h"
#include "plugin/CommandIds.h"
#include "strings/Format.h"

namespace pellum
{
namespace
{
using std::chrono::milliseconds;

constexpr int kWakeHeader = 543;
constexpr int kStopHeader = 765;
constexpr int kTriggerHeader = 544;
constexpr int kEraseHeader = 545;
constexpr int kTriggerTitle = 552;
constexpr int kEraseTitle = 553;
constexpr int kTriggerWaiting = 560;
constexpr int kEraseWaiting = 561;
constexpr int kErased = 410;
constexpr int kBroadcastTriggerAccepted = 521;
constexpr auto kStopPollLimit = std::chrono::seconds(33);
constexpr int kStatusPollLimit = 100;
constexpr int kPingAttempts = 6;

enum : int
{
    kStopAnswered = 1,
    kStopPending = 2,
    kNoAnswer = 3,
    kOtherByte = 4,
};

int loadInformation(CNode* node, QWidget*)
{
    return LoadNodeInformation(node);
}

std::atomic<NodeInformationLoader> g_loader{&loadInformation};

bool isBroadcast(const CNode* node)
{
    return node->m_address == NODE_BROADCAST_ADDRESS;
}

std::unique_ptr<halvane::IProgress> waitWindow(const std::string& title, int lines, const std::string& cancelText)
{
    halvane::ProgressOptions options;
    options.parent = Context().MainWindow();
    options.title = title;
    options.smooth = true;
    options.showBar = true;
    options.marquee = true;
    options.cancelText = cancelText;
    auto progress = halvane::CreateProgress(options);
    progress->SetWindowSize(lines, 390);
    return progress;
}

// After a verification that fails ten times in a row the node's base stations are verified again.
class FailureCounter
{
  public:
    explicit FailureCounter(CNode* node) : m_node(node) {}
    void Count()
    {
        if (m_count == 10)
        {
            m_node->VerifyBasestations(10);
            m_node->VerifyBasestations(10);
            m_count = 0;
        }
        ++m_count;
    }
    int Value() const { return m_count; }

  private:
    CNode* m_node;
    int m_count = 0;
};

// The information read that ends trigger and erase; nothing it throws reaches the dispatcher.
void refreshInformation(CNode* node, QWidget* tree)
{
    if (CloseNodeLink(node, LinkClose::Checked) != 0 || isBroadcast(node))
        return;
    bool threw = false;
    try
    {
        if (NodeInformationLoader loader = g_loader.load())
            loader(node, tree);
    }
    catch (...)
    {
        threw = true;
    }
    if (!threw && node->m_pendingSwitch.m_deferred)
        node->m_pendingSwitch.m_deferredCommand = halvane::commands::ID_NODE_LOAD_INFO;
}
} // namespace

void SetNodeInformationLoader(NodeInformationLoader loader)
{
    g_loader.store(loader ? loader : &loadInformation);
}

void SetNodeSyncFlag(CNode* node, bool value)
{
    node->SetSyncSampling(value);
}

int StopOrWakeNode(CNode* node, bool wake)
{
    Log(0, 0, HostText(wake ? kWakeHeader : kStopHeader));
    if (const int result = node->OpenPorts())
    {
        CloseNodeLink(node, LinkClose::Each);
        return result;
    }
    CBasestation* base = node->m_pBasestation;
    const bool broadcast = isBroadcast(node);
    const char* action = wake ? "Wake Node" : "Stop Node";
    const std::string title =
        broadcast ? halvane::Format("Broadcasting %s on frequency %i", action, int(base->m_radioChannel))
                  : halvane::Format(wake ? "Waking Node %i" : "Stopping Node %i", int(node->m_address));
    auto progress = waitWindow(title, 3, "");
    progress->HideRetry(true);
    const std::string waiting = "Waiting for node to respond...";
    const std::string pinging = "Waiting for node to respond...pinging node";
    if (broadcast)
        progress->SetText(halvane::Format("Broadcasting %s...\n\nClick cancel to end the %s broadcast.",
                                          wake ? "wake node" : "stop node", action));
    else
        progress->SetText(waiting);
    progress->GoModal();

    int status = 0;
    bool failed = false;
    bool answered = false;
    // A stop went out and its answer has not been read: a sampling node may still send it after a cancel.
    bool answerOwed = false;
    bool wakeUnanswered = false;
    SuppressLog suppress;
    std::uint8_t verifyReply[4] = {};
    auto cancelled = [&]
    {
        progress->PeekAndPump(true);
        return progress->Cancelled();
    };

    if (!broadcast)
    {
        progress->SetText(pinging);
        base->Verify(verifyReply, 4);
        for (int attempt = 0; attempt < kPingAttempts && !answered; ++attempt)
        {
            if (cancelled())
                break;
            if (node->PingShort())
            {
                answered = true;
                status = kStopAnswered;
            }
        }
    }
    suppress.Release();

    while (!answered && !progress->Cancelled())
    {
        progress->SetText(waiting);
        progress->PeekAndPump(true);
        status = 0;
        halvane::ModelPause(milliseconds(10));
        const int sent = node->StopNode();
        answerOwed = answerOwed || sent == 0;
        if (cancelled())
            break;
        if (sent != 0)
            continue;

        const auto started = halvane::ModelNow();
        bool sawNoAnswer = false;
        int otherBytes = 0;
        bool pollGaveUp = false;
        while (!progress->Cancelled() && status != kStopAnswered && status != kStopPending && !failed)
        {
            if (cancelled())
                break;
            failed = node->PollStopStatus(&status) != 0;
            if (status == kStopAnswered || status == kStopPending)
                answerOwed = false;
            if (sawNoAnswer && status == kOtherByte)
            {
                if (++otherBytes > kStatusPollLimit)
                {
                    pollGaveUp = true;
                    break;
                }
            }
            else if (status == kNoAnswer)
                sawNoAnswer = true;
            if (halvane::ModelNow() - started > kStopPollLimit)
            {
                pollGaveUp = true;
                break;
            }
            if (cancelled())
                break;
        }

        suppress.Raise();
        for (int verified = 0; verified < 3 && !progress->Cancelled();)
        {
            if (base->Verify(verifyReply, 0) == 0)
                ++verified;
            progress->PeekAndPump(true);
        }
        if (broadcast)
            continue;
        progress->SetText(pinging);
        for (int attempt = 1; attempt <= kPingAttempts; ++attempt)
        {
            if (cancelled())
                break;
            if (node->PingShort())
            {
                answered = true;
                status = kStopAnswered;
                break;
            }
            if (attempt <= 4)
                halvane::ModelPause(milliseconds(250));
        }
        suppress.Release();
        // A stop is sent again until the node answers (a sampling node may hear it only at a later wake-up); a
        // node that slept through a whole wake round is not going to answer the next one either.
        if (wake && pollGaveUp && !answered && !progress->Cancelled())
        {
            wakeUnanswered = true;
            break;
        }
    }

    suppress.Release();
    progress->EnableCancel(false);
    const bool userCancelled = progress->Cancelled();
    if (wakeUnanswered)
    {
        progress->SetText(std::string("Wake node failed."));
        Log(0, 1,
            halvane::Format("Node %i did not answer the wake within %i seconds.", int(node->m_address),
                            int(std::chrono::duration_cast<std::chrono::seconds>(kStopPollLimit).count())));
        halvane::ModelPause(milliseconds(1500));
    }
    else if (failed)
    {
        const std::string outcome = wake ? "Wake node failed." : "Stop node failed.";
        progress->SetText(outcome);
        Log(0, 1, outcome);
        halvane::ModelPause(milliseconds(1500));
    }
    else if (userCancelled)
    {
        const std::string outcome = wake ? "Wake node cancelled." : "Stop node cancelled.";
        progress->SetText(outcome);
        Log(0, 0, outcome);
        node->CancelStop();
        // A late answer read as the reply to the next command (the pings below) would corrupt it: the line is
        // read until one answer window passes quietly.
        for (int late = 0; answerOwed && late < kStatusPollLimit; ++late)
        {
            int drained = 0;
            if (node->PollStopStatus(&drained) != 0 || drained == kNoAnswer)
                break;
        }
    }
    else if (status == kStopAnswered)
    {
        const std::string outcome = wake ? "Successfully woke the node." : "Successfully stopped the node.";
        progress->SetText(outcome);
        Log(0, 5, outcome);
        if (node->m_lowDutyCycle)
            node->SetLowDutyCycle(false);
        SetNodeSyncFlag(node, false);
        halvane::ModelPause(milliseconds(1500));
    }

    if (const int result = CloseNodeLink(node, LinkClose::Checked))
        return result;
    if (broadcast && !wake)
    {
        progress->SetText(std::string("Pinging all listed nodes."));
        std::vector<CNode*> sampling;
        for (auto& [address, listed] : base->NodeList())
            if (listed && listed->m_lowDutyCycle)
                sampling.push_back(listed);
        for (CNode* listed : sampling)
            PingNodeCommand(listed, 0);
    }
    if (userCancelled)
        return kErrCancelled;
    return wakeUnanswered ? kErrWake : 0;
}

int WakeNodeCommand(CNode* node)
{
    return StopOrWakeNode(node, true);
}

void TriggerSessionCommand(CNode* node, QWidget* tree)
{
    Log(0, 0, HostText(kTriggerHeader));
    const bool broadcast = isBroadcast(node);
    if (OpenNodeLink(node, kCommandVerifyRetries) != 0)
        return;
    SuppressLog suppress;
    suppress.Release();
    if (broadcast)
    {
        Log(6, 0, halvane::Format("Sending trigger command with ID %i", 1));
        suppress.Raise();
    }
    std::uint8_t reply = 0;
    const int result = node->TriggerNode(1, &reply);
    if (result != 0 && !(broadcast && result == kBroadcastTriggerAccepted))
    {
        CloseNodeLink(node, LinkClose::Each);
        return;
    }
    if (!broadcast)
    {
        auto progress =
            waitWindow(halvane::Format("%s %i", HostText(kTriggerTitle).c_str(), int(node->m_address)), 1, "");
        progress->SetText("%s %i", HostText(kTriggerWaiting).c_str(), int(node->m_address));
        progress->GoModal();
        suppress.Raise();
        int answers = 0;
        FailureCounter failures(node);
        while (!progress->Cancelled())
        {
            std::uint8_t pingReply[13] = {};
            if (node->Ping(pingReply, 0) == 0)
            {
                if (++answers == 3)
                    break;
            }
            else
                failures.Count();
            progress->PeekAndPump(true);
        }
    }
    suppress.Release();
    refreshInformation(node, tree);
}

void EraseNodeCommand(CNode* node, QWidget* tree)
{
    const char* question = "Erasing the node will remove all triggers from the node.\nThis operation cannot be "
                           "canceled or undone.\n\nDo you wish to continue?";
    if (halvane::Prompt(Context().MainWindow(), question, "Confirm Erase", halvane::PromptButtons::YesNo,
                        halvane::PromptIcon::Question) != halvane::PromptAnswer::Yes)
        return;
    const bool broadcast = isBroadcast(node);
    if (!broadcast)
    {
        SuppressLog suppress;
        bool read = node->OpenPorts() == 0 && node->ReadModelInfo(10);
        node->ClosePorts();
        if (!read)
        {
            halvane::Prompt(Context().MainWindow(), "Unable to communicate with the node.", "Communication Error",
                            halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
            node->SetState(NODE_STATE_UNAVAILABLE);
            return;
        }
    }
    Log(0, 0, HostText(kEraseHeader));
    if (OpenNodeLink(node, kCommandVerifyRetries) != 0)
        return;
    if (const int result = node->Erase())
    {
        CloseNodeLink(node, LinkClose::Each);
        return;
    }
    auto progress =
        waitWindow(halvane::Format("%s %i", HostText(kEraseTitle).c_str(), int(node->m_address)), 1, "Close");
    progress->SetText("%s %i", HostText(kEraseWaiting).c_str(), int(node->m_address));
    progress->GoModal();
    bool cancelled = false;
    {
        SuppressLog suppress;
        std::uint8_t reply[13] = {};
        FailureCounter failures(node);
        while (node->Ping(reply, 0) != 0)
        {
            failures.Count();
            if (failures.Value() % 10 == 0)
                progress->StepIt();
            progress->PeekAndPump(true);
            if (progress->Cancelled())
            {
                cancelled = true;
                break;
            }
        }
    }
    if (!cancelled)
        Log(4, 0, halvane::Format("%s %i", HostText(kErased).c_str(), int(node->m_address)));
    refreshInformation(node, tree);
}
} // namespace pellum

/*
 * Sends a node a command and keeps a modal window up until the node is heard again, pumping the
 * window between tries so that Cancel is noticed. Stop and wake are one class, StopWakeRun, whose
 * phases hand their findings on through its members. Trigger and erase are plain functions that
 * wait by pinging and then call refreshInformation, which closes the link before it runs the
 * replaceable loader. The log is suppressed around the repeated tries and released for the lines
 * that report an outcome.
 */
#include "StopWakeCommands.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
// Compared after a poll has returned, so a round can run over by the length of that poll.
constexpr auto kStopPollLimit = std::chrono::seconds(33);
// Bounds two loops: the other bytes counted after a silence in pollStatus, and the reads of
// drainLateAnswer.
constexpr int kStatusPollLimit = 100;
constexpr int kPingAttempts = 6;

// What PollStopStatus reports. The first two end a round's polling; kOtherByte is counted once a
// kNoAnswer has been seen in the same round.
enum : int
{
    kStopAnswered = 1,
    kStopPending = 2,
    kNoAnswer = 3,
    kOtherByte = 4,
};

// Drops the tree argument so that LoadNodeInformation fits the loader's signature.
int loadInformation(CNode* node, QWidget*)
{
    return LoadNodeInformation(node);
}

// Atomic, so the loader can be replaced while a command on another thread is fetching it.
std::atomic<NodeInformationLoader> g_loader{&loadInformation};

bool isBroadcast(const CNode* node)
{
    return node->m_address == NODE_BROADCAST_ADDRESS;
}

// Builds the window without making it modal: the caller sets its text first and then calls
// GoModal.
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
        // Tested before the increment: the tenth failure brings the count to 10, and the eleventh
        // verifies the base stations and leaves it at 1. After a call the value therefore lies
        // between 1 and 10.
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
    // The link is closed before the loader runs. A failed close ends the command here, and so does
    // a broadcast, which has no single node to read.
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
    // A switch still deferred after the loader returned gets the information read as its deferred
    // command. After an exception the pending switch is left as it was.
    if (!threw && node->m_pendingSwitch.m_deferred)
        node->m_pendingSwitch.m_deferredCommand = halvane::commands::ID_NODE_LOAD_INFO;
}
} // namespace

void SetNodeInformationLoader(NodeInformationLoader loader)
{
    // Null is swapped for the default before the store, so g_loader does not hold null.
    g_loader.store(loader ? loader : &loadInformation);
}

void SetNodeSyncFlag(CNode* node, bool value)
{
    node->SetSyncSampling(value);
}

namespace
{
// A stop or a wake as its phases, in their order: the link, the window, a first ping, the rounds of stops until the
// node answers, the outcome, the close and, after a broadcast stop, a ping of the nodes that were sampling. The
// phases share what the rounds found: the last status, whether the node answered, a failure, an answer still owed.
class StopWakeRun
{
  public:
    // The node must exist and have a base station, since the phases use both without a test.
    StopWakeRun(CNode* node, bool wake)
        : m_node(node), m_wake(wake), m_base(node->m_pBasestation), m_broadcast(isBroadcast(node))
    {
    }

    // Returns the port error, the close error, kErrCancelled or 0. A close error takes precedence
    // over a cancel.
    int Run()
    {
        Log(0, 0, HostText(m_wake ? kWakeHeader : kStopHeader));
        if (const int result = m_node->OpenPorts())
        {
            CloseNodeLink(m_node, LinkClose::Each);
            return result;
        }
        openWindow();
        m_suppress.emplace();
        if (!m_broadcast)
            pingFirst();
        m_suppress->Release();
        // For a single node a ping reply ends the rounds. A broadcast does not set m_answered, so
        // its stops are repeated until the user cancels.
        while (!m_answered && !m_progress->Cancelled())
            if (!stopRound())
                break;
        // A broadcast round returns with the suppression still raised; without this release the
        // outcome line would fall under it.
        m_suppress->Release();
        // The button is disabled before its state is read for the last time, so the outcome
        // reported and the value returned rest on the same answer.
        m_progress->EnableCancel(false);
        m_userCancelled = m_progress->Cancelled();
        reportOutcome();
        if (const int result = CloseNodeLink(m_node, LinkClose::Checked))
            return result;
        if (m_broadcast && !m_wake)
            pingSamplingNodes();
        return m_userCancelled ? kErrCancelled : 0;
    }

  private:
    void openWindow()
    {
        const char* action = m_wake ? "Wake Node" : "Stop Node";
        const std::string title =
            m_broadcast ? halvane::Format("Broadcasting %s on frequency %i", action, int(m_base->m_radioChannel))
                        : halvane::Format(m_wake ? "Waking Node %i" : "Stopping Node %i", int(m_node->m_address));
        m_progress = waitWindow(title, 3, "");
        m_progress->HideRetry(true);
        if (m_broadcast)
            m_progress->SetText(halvane::Format("Broadcasting %s...\n\nClick cancel to end the %s broadcast.",
                                                m_wake ? "wake node" : "stop node", action));
        else
            m_progress->SetText(kWaiting);
        m_progress->GoModal();
    }

    bool cancelled()
    {
        // Pumped first, so that a click still waiting in the queue counts in the answer.
        m_progress->PeekAndPump(true);
        return m_progress->Cancelled();
    }

    // A node already awake answers a ping and needs no stop.
    void pingFirst()
    {
        m_progress->SetText(kPinging);
        m_base->Verify(m_verifyReply, 4);
        for (int attempt = 0; attempt < kPingAttempts && !m_answered; ++attempt)
        {
            if (cancelled())
                break;
            if (m_node->PingShort())
            {
                // Skips the rounds in Run, while the status below makes reportOutcome treat the
                // ping as a successful stop or wake.
                m_answered = true;
                m_status = kStopAnswered;
            }
        }
    }

    // One stop sent, its status polled, the base station verified and the node pinged; false after a cancel.
    bool stopRound()
    {
        m_progress->SetText(kWaiting);
        m_progress->PeekAndPump(true);
        // Cleared because an answer kept from the last round would end this round's polling before
        // its first poll.
        m_status = 0;
        halvane::ModelPause(milliseconds(10));
        const int sent = m_node->StopNode();
        // Stays set over the rounds: when one stop went out unanswered and the next could not be
        // sent, the first one's answer is still outstanding.
        m_answerOwed = m_answerOwed || sent == 0;
        if (cancelled())
            return false;
        // With nothing sent there is no answer to poll for, so the next round tries the stop
        // again.
        if (sent != 0)
            return true;
        pollStatus();
        m_suppress->Raise();
        verifyBase();
        // No single node can confirm a broadcast by ping, so the round ends after the base station
        // is verified.
        if (m_broadcast)
            return true;
        pingAfterStop();
        m_suppress->Release();
        // A node that did not answer is sent the stop again: a sleeping or sampling node hears it only when it
        // next looks at its radio.
        return true;
    }

    // Until the node answers, a poll fails, or the round gives up: too many other bytes after the node's silence,
    // or the round's time is over.
    void pollStatus()
    {
        const auto started = halvane::ModelNow();
        bool sawNoAnswer = false;
        int otherBytes = 0;
        // A pending stop ends the polling just as an answered one does; for a single node the
        // pings that follow decide whether it is back.
        while (!m_progress->Cancelled() && m_status != kStopAnswered && m_status != kStopPending && !m_failed)
        {
            if (cancelled())
                break;
            m_failed = m_node->PollStopStatus(&m_status) != 0;
            if (m_status == kStopAnswered || m_status == kStopPending)
                m_answerOwed = false;
            // Other bytes before the first silence are not counted. After it, the 101st ends the
            // round, and a further silence in between does not reset the count.
            if (sawNoAnswer && m_status == kOtherByte)
            {
                if (++otherBytes > kStatusPollLimit)
                    return;
            }
            else if (m_status == kNoAnswer)
                sawNoAnswer = true;
            if (halvane::ModelNow() - started > kStopPollLimit)
                return;
            if (cancelled())
                break;
        }
    }

    void verifyBase()
    {
        // Needs three successful verifications, not necessarily in a row. Failures are repeated
        // without a limit, so Cancel is the other way out.
        for (int verified = 0; verified < 3 && !m_progress->Cancelled();)
        {
            if (m_base->Verify(m_verifyReply, 0) == 0)
                ++verified;
            m_progress->PeekAndPump(true);
        }
    }

    void pingAfterStop()
    {
        m_progress->SetText(kPinging);
        for (int attempt = 1; attempt <= kPingAttempts; ++attempt)
        {
            if (cancelled())
                break;
            if (m_node->PingShort())
            {
                m_answered = true;
                m_status = kStopAnswered;
                break;
            }
            // The pause follows the first four misses, which adds at most 4 x 250 ms, or one
            // second; the last two tries follow without one.
            if (attempt <= 4)
                halvane::ModelPause(milliseconds(250));
        }
    }

    void reportOutcome()
    {
        // The order decides when more than one holds: a failed poll is reported before a cancel,
        // and a cancel before an answer.
        if (m_failed)
        {
            const std::string outcome = m_wake ? "Wake node failed." : "Stop node failed.";
            m_progress->SetText(outcome);
            Log(0, 1, nodeLine(outcome));
            halvane::ModelPause(milliseconds(1500));
        }
        else if (m_userCancelled)
        {
            const std::string outcome = m_wake ? "Wake node cancelled." : "Stop node cancelled.";
            m_progress->SetText(outcome);
            Log(0, 0, nodeLine(outcome));
            m_node->CancelStop();
            // Needs the ports still open, which is why Run closes the link after the outcome and
            // not before it.
            drainLateAnswer();
        }
        else if (m_status == kStopAnswered)
        {
            const std::string outcome = m_wake ? "Successfully woke the node." : "Successfully stopped the node.";
            m_progress->SetText(outcome);
            Log(0, 5, nodeLine(outcome));
            // The host's record of the node changes just here, after an answer; a failed or
            // cancelled run leaves both flags as they were.
            if (m_node->m_lowDutyCycle)
                m_node->SetLowDutyCycle(false);
            SetNodeSyncFlag(m_node, false);
            halvane::ModelPause(milliseconds(1500));
        }
    }

    // The window names its node; the log, which holds many nodes' lines, says it before the outcome (a broadcast's
    // outcome is every node's).
    std::string nodeLine(const std::string& outcome) const
    {
        if (m_node->m_address == 0xFFFF)
            return outcome;
        return halvane::Format("Node %i: %s", int(m_node->m_address), outcome.c_str());
    }

    // A late answer read as the reply to the next command (the pings below) would corrupt it: the line is read
    // until one answer window passes quietly.
    void drainLateAnswer()
    {
        // Does nothing when no answer is owed. Reads giving 4, 4 and 3 stop at the third, which
        // means silence; a line that stays busy is left after 100 reads.
        for (int late = 0; m_answerOwed && late < kStatusPollLimit; ++late)
        {
            int drained = 0;
            if (m_node->PollStopStatus(&drained) != 0 || drained == kNoAnswer)
                break;
        }
    }

    void pingSamplingNodes()
    {
        m_progress->SetText(std::string("Pinging all listed nodes."));
        // Collected before the first ping, so the node list is not being walked while
        // PingNodeCommand runs.
        std::vector<CNode*> sampling;
        for (auto& [address, listed] : m_base->NodeList())
            if (listed && listed->m_lowDutyCycle)
                sampling.push_back(listed);
        for (CNode* listed : sampling)
            PingNodeCommand(listed, 0);
    }

    static constexpr const char* kWaiting = "Waiting for node to respond...";
    static constexpr const char* kPinging = "Waiting for node to respond...pinging node";

    CNode* m_node;
    bool m_wake;
    CBasestation* m_base;
    bool m_broadcast;
    std::unique_ptr<halvane::IProgress> m_progress;
    int m_status = 0;
    bool m_failed = false;
    // Set by a ping reply, not by a polled status; it is what ends the rounds.
    bool m_answered = false;
    // A stop went out and its answer has not been read: a sampling node may still send it after a cancel.
    bool m_answerOwed = false;
    // Taken once the Cancel button is disabled, and used for both the outcome and the return
    // value.
    bool m_userCancelled = false;
    std::optional<SuppressLog> m_suppress; // from the window on
    std::uint8_t m_verifyReply[4] = {};
};
} // namespace

int StopOrWakeNode(CNode* node, bool wake)
{
    // The outcome line says how it ended, once.
    StopAnswerLines lines(wake ? StopAnswerLines::None : StopAnswerLines::PendingOnly);
    // The run is a temporary, so its window and log suppression are gone at the end of this
    // statement, while the choice of lines above still holds.
    return StopWakeRun(node, wake).Run();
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
    // Lifted at once so that the trigger itself is logged; it is raised again for a broadcast's
    // send or for the pings.
    suppress.Release();
    if (broadcast)
    {
        Log(6, 0, halvane::Format("Sending trigger command with ID %i", 1));
        suppress.Raise();
    }
    std::uint8_t reply = 0;
    const int result = node->TriggerNode(1, &reply);
    // For a broadcast, result 521 counts as accepted and the command goes on. The same 521 from a
    // single node is a failure and closes the link.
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
        // Cancel ends the waiting and nothing else: the node's information is read afterwards in
        // either case.
        while (!progress->Cancelled())
        {
            std::uint8_t pingReply[13] = {};
            if (node->Ping(pingReply, 0) == 0)
            {
                // Three replies are needed in total, not in a row: a hit, a miss and two more hits
                // end the wait.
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
        // The model is read just when the ports opened, but they are closed either way, since
        // OpenNodeLink below opens the link anew for the erase. A node that does not answer gets
        // no erase and is marked unavailable.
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
        // Here the first reply ends the wait, unlike the three that a trigger needs.
        while (node->Ping(reply, 0) != 0)
        {
            failures.Count();
            // The count runs from 1 to 10 and then starts at 1 again, so the bar moves on failures
            // 10, 20, 30 and so on.
            if (failures.Value() % 10 == 0)
                progress->StepIt();
            progress->PeekAndPump(true);
            if (progress->Cancelled())
            {
                // The erase has already been sent, so closing the window ends the wait and keeps
                // the line below out of the log.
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

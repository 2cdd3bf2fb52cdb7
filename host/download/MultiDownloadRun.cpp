/*
 * Runs the work behind a multi-node download window: reading each node's first page, downloading
 * the nodes one at a time, and erasing those that completed. Refresh, download and erase share one
 * busy claim, so they can't overlap. StartDownload fills a queue and starts the first thread;
 * after that OnTimer drives the run, polling the shared status, recording the outcome and starting
 * the next node until finish releases the claim. Row states decide which nodes take part, and
 * changes reach the window as posted messages.
 */
#include "download/MultiDownloadRun.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>

#include "download/TriggerDownload.h"
#include "messages/MessageTarget.h"
#include "model/CBasestation.h"
#include "model/ErasedWord.h"
#include "commands/NodeOperationCommands.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "model/NodeLink.h"
#include "model/Pause.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "tables/NodeModelTables.h"

namespace halvane::download
{
namespace
{
constexpr int kErrNoLink = 781;
constexpr int kCancelled = 1;

// These are byte offsets into the node's first page. The reader halves them to index 16-bit words,
// so 108 is page[54].
enum : int
{
    LOC_CURRENT_LOG_PAGE = 0,
    LOC_CURRENT_PAGE_OFFSET = 2,
    LOC_DATA_SETS_STORED = 4,
    LOC_MODEL_FAMILY = 20,
    LOC_MODEL_OPTION = 22,
    LOC_FW_VERSION = 108,
    LOC_MODEL_NUMBER = 112,
    LOC_SERIAL_ID = 114,
    LOC_EXPANDED_MEMORY = 116,
};

} // namespace

std::string DownloadStateText(int state)
{
    switch (state)
    {
    case kStatePoorCommunication:
        return "Poor Communication";
    case kStateNotSupported:
        return "Not Supported";
    case kStateLoading:
        return "Loading Information...";
    case kStateErasingChecking:
        return "Erasing...Checking Completion";
    case kStateErasingComplete:
        return "Erasing...Complete";
    case kStateEraseFailed:
        return "Erasing Failed!";
    case kStateReady:
        return "Ready";
    case kStateWaiting:
        return "Waiting...";
    case kStateDownloading:
        return "Downloading Data...";
    case kStateCanceledShown:
        return "Download Canceled";
    case kStateDownloadComplete:
        return "Download Complete";
    // A failed download has no fixed text here; OnTimer sends its reason along with the state
    // message.
    default:
        return {};
    }
}

std::string DownloadResultText(int result)
{
    switch (result)
    {
    case kDownloadComplete:
        return "Download Complete";
    case kDownloadNoLink:
        return "Failed: Poor communication";
    case kDownloadNoData:
        return "Failed: No triggers found";
    case kDownloadDatabaseFailed:
        return "Failed: Database error";
    case kDownloadFileFailed:
        return "Failed: File write error";
    case kDownloadCancelled:
        return "Download Canceled";
    case kDownloadNodeLost:
        return "Failed: Communication timeout";
    default:
        return {};
    }
}

// The percentage is a whole-number division that drops the remainder: 5 triggers on 50 of 200
// pages give "5 - 25% full", and 1 page of 300 gives 0%. An erased trigger count shows kNotSetText
// instead of a number.
std::string TriggersText(int triggers, int totalPages, int memoryPages)
{
    // A node that names no memory size has no percentage to divide out.
    const std::string full =
        memoryPages > 0 && !IsErasedWord(static_cast<std::uint32_t>(memoryPages)) ? std::to_string(totalPages * 100 / memoryPages) : "--";
    const std::string count = IsErasedWord(static_cast<std::uint32_t>(triggers)) ? kNotSetText : std::to_string(triggers);
    return count + " - " + full + "% full";
}

MultiDownloadRun::MultiDownloadRun(const NodeMap& nodes, MessageTarget* target) : m_nodes(nodes), m_target(target)
{
    for (const auto& [address, node] : m_nodes)
    {
        auto record = std::make_unique<DownloadNodeRecord>();
        record->address = address;
        m_records.push_back(std::move(record));
    }
}

MultiDownloadRun::~MultiDownloadRun()
{
    // The flag makes the thread stop early; the wait for it happens in the job's own destructor.
    if (m_job && m_job->info)
        m_job->info->cancel = true;
}

void MultiDownloadRun::post(MessageId id, std::uintptr_t w, std::intptr_t l, std::unique_ptr<MessagePayload> payload)
{
    // Without a target the message and its payload are simply dropped, and the run works the same.
    if (m_target)
        m_target->post(Message(id, w, l, std::move(payload)));
}

void MultiDownloadRun::setState(DownloadNodeRecord& record, int state)
{
    // The record is updated before the message is posted, so whoever handles the message finds the
    // new state in place.
    record.state = state;
    post(kMsgState, static_cast<std::uintptr_t>(record.address), state);
}

bool MultiDownloadRun::TryBegin()
{
    bool expected = false;
    // Test and claim are one atomic step, so of two callers only one gets true. Whoever gets true
    // must call End on each way out, or later operations are refused.
    return m_busy.compare_exchange_strong(expected, true);
}

void MultiDownloadRun::End()
{
    m_busy = false;
}

DownloadNodeRecord* MultiDownloadRun::FindRecord(int address)
{
    for (auto& record : m_records)
        if (record->address == address)
            return record.get();
    return nullptr;
}

bool MultiDownloadRun::AnyDownloadable() const
{
    return std::any_of(m_records.begin(), m_records.end(), [](const auto& r) {
        return r->state != kStatePoorCommunication && r->state != kStateNotSupported;
    });
}

bool MultiDownloadRun::AnyCompleted() const
{
    return std::any_of(m_records.begin(), m_records.end(),
                       [](const auto& r) { return r->state == kStateDownloadComplete; });
}

// Returns 0 once the first page was read, even if the node turns out not to support downloads,
// kErrNoLink when it can't be reached, and kCancelled when m_cancel stopped it. Ports opened here
// are closed again before returning.
int MultiDownloadRun::LoadNodeDownloadInfo(CNode* node, unsigned index)
{
    if (!node)
        return kErrNoLink;
    DownloadNodeRecord* record = FindRecord(node->GetAddress());
    // When no record carries the node's address, the one at the given position is taken over and
    // gets the node's address below.
    if (!record && index < m_records.size())
        record = m_records[index].get();
    if (!record)
        return kErrNoLink;
    record->address = node->GetAddress();
    auto noLink = [&] {
        CloseNodeLink(node, LinkClose::Each);
        setState(*record, kStatePoorCommunication);
        return kErrNoLink;
    };
    if (node->OpenPorts() != 0)
        return noLink();
    setState(*record, kStateLoading);
    const int verified = VerifyNodeRetrying(node, 5, m_cancel);
    // A cancel says nothing about the link, so the row is not marked as poor communication.
    if (verified == kLinkCancelled)
    {
        node->ClosePorts();
        return kCancelled;
    }
    if (verified != 0)
        return noLink();
    if (node->m_pBasestation)
        node->m_pBasestation->m_comm.Purge();
    if (m_cancel)
    {
        node->ClosePorts();
        return kCancelled;
    }
    std::array<std::uint16_t, NODE_PAGE_WORDS> page{};
    int downloaded = -1;
    // The page is tried up to three times; starting at -1 lets the first attempt run.
    for (int i = 0; i < 3 && downloaded != 0; ++i)
        downloaded = node->DownloadPage(0, page.data());
    if (downloaded != 0)
        return noLink();
    node->ClosePorts();
    auto word = [&](int location) { return page[location / 2]; };
    // Each log page counts as two, plus one more once the offset reaches 264: log page 10 with
    // offset 300 gives 21, with offset 100 it gives 20.
    record->totalPages = 2 * word(LOC_CURRENT_LOG_PAGE) + (word(LOC_CURRENT_PAGE_OFFSET) >= 264 ? 1 : 0);
    const std::uint16_t version = word(LOC_FW_VERSION);
    // The high byte is the major version and the low byte the minor: 0x0A03 is 10 and 3.
    record->firmwareMajor = version >> 8;
    record->firmwareMinor = version & 0xFF;
    node->SetFirmwareVersion(record->firmwareMajor, record->firmwareMinor);
    node->SetSerialNumber(ComposeModelNumber(word(LOC_SERIAL_ID), word(LOC_MODEL_FAMILY), word(LOC_MODEL_OPTION)));
    node->SetModelFromInfo(page.data());
    node->RefreshFeatureSet();
    setState(*record, kStateReady);
    post(kMsgModel, static_cast<std::uintptr_t>(record->address), node->m_modelType);
    // An erased log page word passes 0 as the memory size, which makes TriggersText show "--"
    // instead of a percentage worked out from a meaningless page count.
    post(kMsgTriggers, static_cast<std::uintptr_t>(record->address), 0,
         std::make_unique<TextPayload>(
             TriggersText(word(LOC_DATA_SETS_STORED), record->totalPages,
                          IsErasedWord(word(LOC_CURRENT_LOG_PAGE)) ? 0 : word(LOC_EXPANDED_MEMORY))));
    // This comes after the model and trigger messages, so an unsupported node still shows both. A
    // node without a feature set counts as unsupported, which keeps it out of StartDownload's
    // queue.
    FeatureSet* features = node->GetFeatureSet();
    if (!features || !features->SupportsDatalogDownload())
        setState(*record, kStateNotSupported);
    return 0;
}

bool MultiDownloadRun::RefreshNodes(const std::vector<CNode*>& nodes)
{
    {
        SuppressActionLog quiet;
        if (!TryBegin())
            return false;
        // The first number enables the button; the second picks its role, 1 for starting a
        // download and 0 for cancelling one.
        post(kMsgDownloadButton, 0, 1);
        unsigned index = 0;
        // Only a cancel ends the loop. A node that can't be reached has its row marked and the
        // next one is still read.
        for (CNode* node : nodes)
            if (m_cancel || LoadNodeDownloadInfo(node, index++) == kCancelled)
                break;
        End();
    }
    post(kMsgDownloadButton, 1, 1);
    return true;
}

bool MultiDownloadRun::StartDownload()
{
    // The claim is tried last, so a call during a running download returns without having taken
    // anything it would need to release.
    if (m_downloading || !TryBegin())
        return false;
    m_downloading = true;
    m_cancelAsked = false;
    post(kMsgDownloadButton, 0, 1);
    post(kMsgEraseButton, 0);
    m_queue.clear();
    m_failures.clear();
    // Completed and failed rows qualify too, so starting again downloads them once more, with
    // their page counts back at zero.
    for (auto& record : m_records)
    {
        record->pagesDone = 0;
        if (record->state != kStatePoorCommunication && record->state != kStateNotSupported)
        {
            auto it = m_nodes.find(static_cast<std::uint16_t>(record->address));
            if (it != m_nodes.end())
                m_queue.push_back(it->second);
        }
    }
    std::sort(m_queue.begin(), m_queue.end(),
              [](const CNode* a, const CNode* b) { return a->GetAddress() < b->GetAddress(); });
    // With nothing to download no timer tick will ever reach finish, so the claim and the flag are
    // given back here.
    if (m_queue.empty())
    {
        m_downloading = false;
        End();
        post(kMsgDownloadButton, 1, 1);
        return false;
    }
    // The command that opened the window holds the log quiet while it is up: the run's start and its outcome are
    // said past that quiet.
    LogUnsuppressed(ThePluginHost(), 4, 0, "Starting Trigger Download");
    // The quiet is a member because it must outlast this call; finish lifts it.
    m_quiet.emplace();
    for (auto& record : m_records)
        if (record->state != kStatePoorCommunication && record->state != kStateNotSupported)
            setState(*record, kStateReady);
    // Second 0 is a multiple of 30 as well. Setting the latch beforehand stops keepAwake from
    // asking for pings the moment the run starts.
    m_keepAwakeLatch = true;
    startNext();
    return true;
}

void MultiDownloadRun::startNext()
{
    // The queue must not be empty here; both callers check that first.
    CNode* node = m_queue.front();
    m_queue.pop_front();
    // OnTimer gets here only after the previous download has ended, so this join is short. The old
    // job can then be replaced without its destructor raising cancel.
    if (m_job && m_job->thread.joinable())
        m_job->thread.join();
    m_job = std::make_unique<TriggerDownloadJob>();
    StartTriggerDownload(*m_job, node);
    m_current = node;
    post(kMsgDownloadButton, 1, 0);
    // Rows that already completed or failed keep their outcome; the remaining eligible ones go to
    // waiting.
    for (auto& record : m_records)
        if (record->address != node->GetAddress() &&
            !(record->state == kStatePoorCommunication || record->state == kStateNotSupported ||
              record->state == kStateDownloadFailed || record->state == kStateDownloadComplete))
            setState(*record, kStateWaiting);
    if (DownloadNodeRecord* current = FindRecord(node->GetAddress()))
        setState(*current, kStateDownloading);
}

void MultiDownloadRun::CancelDownload()
{
    post(kMsgDownloadButton, 0, 0);
    // This records that the user asked, which OnTimer needs to tell a cancelled run from a lost
    // node. Nothing is waited for here: the run ends on a later slow tick, once the thread has
    // stopped.
    m_cancelAsked = true;
    if (m_job && m_job->info)
        m_job->info->cancel = true;
}

DownloadDisplay MultiDownloadRun::Display()
{
    DownloadDisplay shown;
    const auto info = CurrentInfo();
    if (!info || !m_current)
        return shown;
    shown.address = m_current->GetAddress();
    shown.texts = info->texts();
    shown.nodePercent = info->percent;
    // The count is kept in the record because startNext replaces the status, while the overall
    // percentage still needs this node's pages.
    if (DownloadNodeRecord* current = FindRecord(shown.address))
        current->pagesDone = info->pagesDownloaded;
    long long done = 0;
    long long total = 0;
    for (const auto& r : m_records)
    {
        if (r->state == kStatePoorCommunication || r->state == kStateNotSupported)
            continue;
        // A failed node counts what came of it, and owes at least its first page (a node with nothing logged
        // fails before any): the total reaches its end only when every node's data did.
        if (r->state == kStateDownloadFailed)
        {
            done += std::min(r->pagesDone, r->totalPages);
            total += std::max(r->totalPages, 1);
            continue;
        }
        done += r->state == kStateDownloadComplete ? r->totalPages : r->pagesDone;
        total += r->totalPages;
    }
    // A complete node of 10 pages, a running one at 5 of 20 and a failed one at 3 of 10 give 18 of
    // 40, or 45%. The clamp covers a node that delivers more pages than its first page announced.
    shown.totalPercent = total > 0 ? std::clamp(static_cast<float>(done) / total * 100.0f, 0.0f, 100.0f) : 0.0f;
    return shown;
}

void MultiDownloadRun::keepAwake()
{
    const auto info = CurrentInfo();
    if (!info)
        return;
    // The remainder of 60 is a multiple of 30 at 0 and 30, so pings are asked for at 30, 60, 90
    // seconds and so on. Several ticks can fall in one such second; the latch lets only the first
    // through and is cleared by a tick in any other second.
    const int second = static_cast<int>(info->elapsedSeconds.load() % 60);
    if (second % 30 != 0)
    {
        m_keepAwakeLatch = false;
        return;
    }
    if (m_keepAwakeLatch)
        return;
    m_keepAwakeLatch = true;
    // The download's thread owns the port while it runs: it sends the pings between its pages.
    info->RequestKeepAwake(std::vector<CNode*>(m_queue.begin(), m_queue.end()));
}

void MultiDownloadRun::finish(bool cancelled)
{
    m_downloading = false;
    End();
    // A cancel left the button greyed as "Cancel Download": a run that ended either way may be started again.
    post(kMsgDownloadButton, 1, 1);
    post(kMsgEraseButton, 1);
    m_quiet.reset();
    // A cancel takes precedence: failures gathered earlier in the run are not listed then.
    if (cancelled)
        LogUnsuppressed(ThePluginHost(), 4, 0, "Download Canceled");
    else if (m_failures.empty())
        LogUnsuppressed(ThePluginHost(), 4, 5, "Download Complete");
    else
    {
        // A run that lost a node's data says so, and which, a line each, instead of calling it complete.
        LogUnsuppressed(ThePluginHost(), 4, 1, "Download Failed");
        for (const std::string& failure : m_failures)
            LogUnsuppressed(ThePluginHost(), 4, 1, failure);
    }
}

// Returns true while the run still needs ticks. Fast ticks only update progress and pings; ending
// a node or starting the next happens on slow ones.
bool MultiDownloadRun::OnTimer(bool slow)
{
    if (!m_downloading)
        return false;
    // The returned figures are not needed here; the call is made because it copies the running
    // page count into the current record.
    Display();
    keepAwake();
    if (!slow)
        return true;
    const auto info = CurrentInfo();
    if (!info)
        return false;
    // A node or port lost mid-download ends that download as a failure, named in its row, and the run goes on; only
    // the user's Cancel Download makes the rows "Download Canceled".
    const bool lost = (info->lost || info->result == kDownloadNodeLost) && !m_cancelAsked;
    // Raising cancel is not enough: the rows change only after the thread has stopped and stored a
    // result.
    if (info->cancel && !lost && !info->running && info->ended())
    {
        for (auto& record : m_records)
            if (record->state != kStatePoorCommunication && record->state != kStateNotSupported &&
                record->state != kStateDownloadComplete)
            {
                // The record becomes ready while the row is told "canceled", so these nodes can be
                // queued by the next StartDownload. Rows that failed earlier in the run are reset
                // as well; completed ones stay and can still be erased.
                record->state = kStateReady;
                post(kMsgState, static_cast<std::uintptr_t>(record->address), kStateCanceledShown);
            }
        finish(true);
        return false;
    }
    // A lost node comes through here even with its cancel flag raised, so one lost node does not
    // end the whole run.
    if ((!info->cancel || lost) && info->ended())
    {
        if (DownloadNodeRecord* current = m_current ? FindRecord(m_current->GetAddress()) : nullptr)
        {
            const int result = info->result;
            current->state = result == kDownloadComplete ? kStateDownloadComplete : kStateDownloadFailed;
            // A port that failed in itself is named as it failed, not as a node that timed out.
            const std::string failure = info->failure();
            const std::string text = failure.empty() ? DownloadResultText(result) : "Failed: " + failure;
            if (result != kDownloadComplete)
                m_failures.push_back("Node " + std::to_string(current->address) + ": " + text);
            // A completed node counts as its full total, even if the thread's own page count
            // differs, so the overall percentage can reach 100.
            current->pagesDone = result == kDownloadComplete ? current->totalPages : info->pagesDownloaded.load();
            post(kMsgState, static_cast<std::uintptr_t>(current->address), current->state,
                 std::make_unique<TextPayload>(text));
        }
        // startNext joins the ended thread when more nodes wait; after the last node that has to
        // be done here.
        if (!m_queue.empty())
        {
            startNext();
            return true;
        }
        if (m_job && m_job->thread.joinable())
            m_job->thread.join();
        Display();
        finish(false);
        return false;
    }
    return true;
}

// Works in two passes: the first sends the erase to each chosen node, the second polls until they
// answer, so the nodes erase side by side. Returns false only if another operation holds the
// claim; how each node fared is in its row state.
bool MultiDownloadRun::EraseTriggers()
{
    std::optional<SuppressActionLog> quiet(std::in_place);
    if (!TryBegin())
        return false;
    post(kMsgErasing, 1);
    post(kMsgDownloadButton, 0, 1);
    post(kMsgEraseButton, 0);
    std::vector<CNode*> chosen;
    // Only rows whose download completed are chosen, so data that was not fully fetched stays on
    // its node.
    for (const auto& [address, node] : m_nodes)
        if (DownloadNodeRecord* r = FindRecord(address); r && r->state == kStateDownloadComplete)
            chosen.push_back(node);
    std::vector<CNode*> waiting;
    bool stopped = false;
    for (CNode* node : chosen)
    {
        DownloadNodeRecord* r = FindRecord(node->GetAddress());
        post(kMsgMarquee);
        if (node->OpenPorts() != 0)
        {
            CloseNodeLink(node, LinkClose::Each);
            setState(*r, kStatePoorCommunication);
            continue;
        }
        const int verified = VerifyNodeRetrying(node, 5, m_cancel);
        if (verified == kLinkCancelled || m_cancel)
        {
            node->ClosePorts();
            stopped = true;
            break;
        }
        if (verified != 0)
        {
            CloseNodeLink(node, LinkClose::Each);
            setState(*r, kStatePoorCommunication);
            continue;
        }
        setState(*r, kStateErasingChecking);
        // A result of 0 puts the node on the waiting list; its row stays at "checking" until the
        // second pass hears from it.
        if (node->Erase() != 0)
            setState(*r, kStateEraseFailed);
        else
            waiting.push_back(node);
        node->ClosePorts();
    }
    // An erasing node answers again once it is done.
    while (!stopped && !waiting.empty())
    {
        // The iterator moves on by hand: unanswered nodes are stepped over and tried again on the
        // next round, while erase returns the position after a finished one.
        for (auto it = waiting.begin(); it != waiting.end() && !stopped;)
        {
            CNode* node = *it;
            post(kMsgMarquee);
            if (m_cancel)
            {
                stopped = true;
                break;
            }
            // Unlike in the first pass, failing to open or to answer does not mark the row here,
            // because silence is expected during an erase. The short pause keeps the loop from
            // hammering the port.
            if (node->OpenPorts() != 0)
            {
                CloseNodeLink(node, LinkClose::Each);
                ++it;
                ModelPause(std::chrono::milliseconds(100));
                continue;
            }
            if (node->Ping(nullptr, 0) != 0)
            {
                node->ClosePorts();
                ++it;
                ModelPause(std::chrono::milliseconds(100));
                continue;
            }
            // The ports are closed first because LoadNodeDownloadInfo opens and closes them
            // itself.
            node->ClosePorts();
            // Reading the first page again refreshes the row's trigger text and page total. It
            // also sets a state of its own, so the "complete" state has to be set after it.
            LoadNodeDownloadInfo(node, 0);
            if (DownloadNodeRecord* r = FindRecord(node->GetAddress()))
                setState(*r, kStateErasingComplete);
            it = waiting.erase(it);
        }
    }
    post(kMsgErasing, 0);
    post(kMsgDownloadButton, 1, 1);
    post(kMsgEraseButton, 1);
    quiet.reset();
    End();
    return true;
}
} // namespace halvane::download

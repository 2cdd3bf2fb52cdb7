/*
 * Carries a group of nodes through pinging, arming, one common trigger and monitoring until their
 * logging time is over. TriggerAll() runs these stages in order on a worker thread, and each stage
 * narrows the working map or ends the run through its Outcome. The working map is shared with the
 * window and the cancel worker under m_mapLock, while m_radioLock keeps monitoring and a cancel
 * from using the radio together. Results leave as posted messages. A set m_stop makes the loops
 * give up, and m_workerRunning tells the window when the worker is through.
 */
#include "armed/ArmedDataloggingRun.h"

#include <algorithm>
#include <array>
#include <bit>

#include "messages/MessageTarget.h"
#include "model/CBasestation.h"
#include "commands/NodeOperationCommands.h"
#include "model/CNode.h"
#include "model/FeatureSet.h"
#include "model/NodeLink.h"
#include "model/Pause.h"
#include "plugin/CommandIds.h"
#include "plugin/PluginHost.h"
#include "prefs/CPreferences.h"
#include "tables/OptionTables.h"

namespace halvane::armed
{
namespace
{
using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

constexpr int kArmTimeoutLocation = 270;
// Once this has passed, stopNode() gives up polling and goes on to its pings.
constexpr auto kStopPollLimit = std::chrono::seconds(45);
// Equals the maximum length of the window's note field; arm() cuts longer notes.
constexpr std::size_t kNoteLimit = 50;

// Byte locations in the node's memory. Halved, they index the words of a downloaded page: location
// 12 is word 6.
enum : int
{
    LOC_CURRENT_LOG_PAGE = 0,
    LOC_ACTIVE_CHANNEL_MASK = 12,
    LOC_DATALOGGING_SAMPLE_RATE = 14,
    LOC_SAMPLES_PER_DATA_SET = 16,
    LOC_CONTINUOUS_DATALOGGING = 102,
    LOC_EXPANDED_MEMORY = 116,
};

// The start must come from ModelNow() as well, or the difference would mix two clocks.
long long msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<Ms>(ModelNow() - start).count();
}
} // namespace

// The window takes an empty result to mean that the id is no status, as with progress or the
// button switches. It also compares a row with "Datalogging..." to allow a cancel, so that text is
// more than a label.
std::string ArmedStatusText(MessageId id)
{
    switch (id)
    {
    case kMsgPinging:
        return "Pinging...";
    case kMsgPingOk:
        return "Ping Successful!";
    case kMsgArming:
        return "Arming Node...";
    case kMsgArmed:
        return "Armed!";
    case kMsgDatalogging:
        return "Datalogging...";
    case kMsgStopping:
        return "Stopping Node...";
    case kMsgStopped:
        return "Node Stopped!";
    case kMsgPingFailed:
        return "Ping Failed!";
    case kMsgArmFailed:
        return "Arming Failed!";
    case kMsgDisarmed:
        return "Disarmed!";
    case kMsgUnsupported:
        return "Unsupported";
    case kMsgCompleted:
        return "Completed!";
    case kMsgNoChannels:
        return "No Channels Active!";
    case kMsgFailed:
        return "Datalogging Failed!";
    case kMsgMemoryFull:
        return "Memory Full!";
    case kMsgNoLoggingTime:
        return "No Datalogging Time!";
    default:
        return {};
    }
}

int ArmedStatusLogKind(MessageId id)
{
    switch (id)
    {
    case kMsgCompleted:
        return LOG_KIND_SUCCESS;
    case kMsgPingFailed:
    case kMsgArmFailed:
    case kMsgDisarmed:
    case kMsgUnsupported:
    case kMsgNoChannels:
    case kMsgFailed:
    case kMsgMemoryFull:
    case kMsgNoLoggingTime:
        return LOG_KIND_ERROR;
    default:
        return LOG_KIND_NORMAL;
    }
}

std::string DataloggingFailedReason(int percent)
{
    return "The node answered at " + std::to_string(percent) + " % of its logging time: it was not logging.";
}

// Returns seconds, the shorter of the time to fill the free memory and the time the configured
// sets take. With 3 channels, 1000 pages, page 100 current and 100 Hz, there are 900 * 132 / 3 =
// 39600 sweeps, or 396 s. 50 sets of 100 take 50 s, so the result is 50, or 396 when continuous is
// 1.
float ExpectedDuration(std::uint16_t mask, std::uint16_t memoryPages, std::uint16_t currentPage,
                       std::uint16_t setsOf100, std::uint16_t rateCode, std::uint16_t continuous)
{
    const int channels = std::popcount(mask);
    // Keeps the division by channels below from dividing by zero; arm() drops a node whose
    // duration is 0.
    if (channels == 0)
        return 0;
    // A rate code missing from the table falls back to the first entry.
    double rate = RATE_TABLE[0].hz;
    for (const SRateInfo& info : RATE_TABLE)
        if (info.code == rateCode)
        {
            rate = info.hz;
            break;
        }
    // Negative when the current page lies beyond the memory, and the result is then negative too.
    // Callers therefore test for greater than 0, not for 0.
    const long long sweeps = (static_cast<long long>(memoryPages) - currentPage) * 132 / channels;
    const double full = rate > 0 ? sweeps / rate : 0;
    if (continuous == 1)
        return static_cast<float>(full);
    const double setTime = rate > 0 ? setsOf100 * 100.0 / rate : 0;
    return static_cast<float>(setTime <= full ? setTime : full);
}

// Starts with two copies: nodes leave m_workingNodes as they finish or drop out, while m_allNodes
// stays whole for a refill.
ArmedDataloggingRun::ArmedDataloggingRun(const ArmedMap& nodes, MessageTarget* target)
    : m_target(target), m_workingNodes(nodes), m_allNodes(nodes)
{
}

void ArmedDataloggingRun::post(MessageId id, std::uintptr_t w, std::intptr_t l)
{
    if (m_target)
        m_target->post(Message(id, w, l));
}

// Returns a copy, so a caller can loop over it and do slow radio work without holding the lock.
ArmedMap ArmedDataloggingRun::WorkingNodes() const
{
    std::lock_guard lock(m_mapLock);
    return m_workingNodes;
}

// Fills the map only when it is empty, so nodes dropped earlier stay out while others remain in
// it.
void ArmedDataloggingRun::RefillFromAll()
{
    std::lock_guard lock(m_mapLock);
    if (m_workingNodes.empty())
        m_workingNodes = m_allNodes;
}

// Looping over addresses instead of the map lets pingPass() erase nodes on the way.
std::vector<int> ArmedDataloggingRun::workingAddresses() const
{
    std::lock_guard lock(m_mapLock);
    std::vector<int> addresses;
    for (const auto& [address, entry] : m_workingNodes)
        addresses.push_back(address);
    return addresses;
}

// Sends the stop, polls its status, then pings. The ports must be open, and the caller closes
// them. False means m_stop was seen and the stop was withdrawn; true means the attempt is over,
// not that the node stopped, which kMsgStopped reports.
bool ArmedDataloggingRun::stopNode(CNode* node)
{
    // Repeated every 10 ms until the command is accepted or m_stop is set.
    while (node->StopNode() != 0)
    {
        if (m_stop)
        {
            node->CancelStop();
            return false;
        }
        ModelPause(10ms);
    }
    const auto sent = ModelNow();
    int state = 0;
    bool sawWaiting = false;
    for (;;)
    {
        if (m_stop)
        {
            node->CancelStop();
            return false;
        }
        // A failed poll ends the polling as well. State 4 counts only after a 3 has been seen;
        // before that the loop goes on.
        if (node->PollStopStatus(&state) != 0 || state == 1 || state == 2 || (state == 4 && sawWaiting))
            break;
        if (state == 3)
            sawWaiting = true;
        if (ModelNow() - sent > kStopPollLimit)
            break;
    }
    // Pinged even after a "stopped" answer: the node is known to have stopped only once it answers again.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        if (m_stop)
        {
            node->CancelStop();
            return false;
        }
        // An answer sets the state to 1 whatever the poll left in it, so a node whose poll failed
        // can still be reported as stopped.
        if (node->Ping(nullptr, 0) == 0)
        {
            state = 1;
            break;
        }
        // Half a second follows the first and second failures; the last two attempts come without
        // a pause.
        if (attempt < 2)
            ModelPause(500ms);
    }
    if (state == 1)
        post(kMsgStopped, node->GetAddress());
    return true;
}

// Repeats until a pass in which no node had to be stopped. If one of three nodes is silent, it is
// stopped and all three are pinged again in the next pass. Done can also leave an empty map, when
// no node supports armed datalogging.
ArmedDataloggingRun::Outcome ArmedDataloggingRun::pingPass()
{
    for (;;)
    {
        int stopped = 0;
        for (int address : workingAddresses())
        {
            CNode* node = nullptr;
            {
                std::lock_guard lock(m_mapLock);
                auto it = m_workingNodes.find(address);
                if (it == m_workingNodes.end())
                    continue;
                node = it->second.node;
            }
            if (m_stop || !node)
                return Outcome::Aborted;
            if (node->OpenPorts() != 0)
            {
                CloseNodeLink(node, LinkClose::Each);
                return Outcome::Aborted;
            }
            // The ping tells idle from busy: a node that answers is checked for support, and a
            // silent one is told to stop.
            post(kMsgPinging, address);
            if (node->Ping(nullptr, 0) == 0)
            {
                post(kMsgPingOk, address);
                std::uint16_t version = 0;
                bool read = false;
                // Up to ten tries; if all of them fail, the node is treated as unsupported.
                for (int i = 0; i < 10 && !read; ++i)
                    read = node->ReadEepromByName("FW_VERSION", &version) == 0;
                bool supported = false;
                if (read)
                {
                    // The high byte is the major and the low byte the minor part: 0x0A03 becomes
                    // 10 and 3. The feature set is refreshed and fetched after this, so the
                    // question below is asked with the version just read.
                    node->SetFirmwareVersion(version >> 8, version & 0xFF);
                    node->RefreshFeatureSet();
                    FeatureSet* features = node->GetFeatureSet();
                    supported = features && features->SupportsArmedDatalogging();
                }
                if (!supported)
                {
                    post(kMsgUnsupported, address);
                    std::lock_guard lock(m_mapLock);
                    m_workingNodes.erase(address);
                }
            }
            else
            {
                post(kMsgPingFailed, address);
                post(kMsgStopping, address);
                if (!stopNode(node))
                {
                    CloseNodeLink(node, LinkClose::Each);
                    return Outcome::Aborted;
                }
                // Counting it forces another pass, in which the node has to answer a ping before
                // arming.
                ++stopped;
            }
            node->ClosePorts();
        }
        if (stopped == 0)
            return Outcome::Done;
    }
}

// Reads from each working node what arming and monitoring need, and stores its timeout and
// duration in the map. One node that cannot be read fails the whole run, since all nodes are to
// start together.
ArmedDataloggingRun::Outcome ArmedDataloggingRun::expectedDurations()
{
    bool everyNodeHasTimeout = true;
    int shortest = 65535;
    for (int address : workingAddresses())
    {
        CNode* node = nullptr;
        {
            std::lock_guard lock(m_mapLock);
            node = m_workingNodes[address].node;
        }
        if (m_stop || !node)
            return Outcome::Aborted;
        if (node->OpenPorts() != 0)
        {
            CloseNodeLink(node, LinkClose::Each);
            return Outcome::Aborted;
        }
        // Reports the node and closes its link, so a failed read can leave from anywhere below
        // with the ports closed.
        auto fail = [&] {
            post(kMsgArmFailed, address);
            CloseNodeLink(node, LinkClose::Each);
            return Outcome::Failed;
        };
        int timeout = -1;
        FeatureSet* features = node->GetFeatureSet();
        if (features && features->SupportsArmTimeout())
        {
            std::uint16_t value = 0;
            if (!node->ReadEepromRetry(kArmTimeoutLocation, &value, 2))
                return fail();
            // A value of 0 or above 120 becomes 10, while 30 stays 30. The unit is seconds, as
            // arm() multiplies by 1000. A timeout of -1 marks a node without this setting.
            timeout = value == 0 || value > 120 ? 10 : value;
        }
        std::array<std::uint16_t, NODE_PAGE_WORDS> page{};
        std::uint16_t mask = 0, memory = 0, current = 0, sets = 0, rate = 0, continuous = 0;
        // One page download brings all six words at once; if it fails, they are read singly with
        // retries.
        if (node->DownloadPage(0, page.data()) == 0)
        {
            mask = page[LOC_ACTIVE_CHANNEL_MASK / 2];
            memory = page[LOC_EXPANDED_MEMORY / 2];
            current = page[LOC_CURRENT_LOG_PAGE / 2];
            sets = page[LOC_SAMPLES_PER_DATA_SET / 2];
            rate = page[LOC_DATALOGGING_SAMPLE_RATE / 2];
            continuous = page[LOC_CONTINUOUS_DATALOGGING / 2];
        }
        else
        {
            const std::pair<int, std::uint16_t*> words[] = {
                {LOC_ACTIVE_CHANNEL_MASK, &mask},     {LOC_EXPANDED_MEMORY, &memory},
                {LOC_CURRENT_LOG_PAGE, &current},     {LOC_SAMPLES_PER_DATA_SET, &sets},
                {LOC_DATALOGGING_SAMPLE_RATE, &rate}, {LOC_CONTINUOUS_DATALOGGING, &continuous}};
            for (const auto& [location, value] : words)
                if (!node->ReadEepromRetry(location, value, 2))
                    return fail();
        }
        node->ClosePorts();
        {
            std::lock_guard lock(m_mapLock);
            SArmedNode& entry = m_workingNodes[address];
            entry.armTimeout = timeout;
            entry.duration = std::popcount(mask) == 0 ? 0 : ExpectedDuration(mask, memory, current, sets, rate, continuous);
        }
        // Nodes with nothing to log are reported here and removed at the start of arm(). With
        // current page 500 of 500 the memory is full; with free pages but 0 sets there is no
        // logging time.
        if (std::popcount(mask) == 0)
            post(kMsgNoChannels, address);
        else if (!(ExpectedDuration(mask, memory, current, sets, rate, continuous) > 0))
            post(current >= memory ? kMsgMemoryFull : kMsgNoLoggingTime, address);
        if (timeout < 0)
            everyNodeHasTimeout = false;
        else
            shortest = std::min(shortest, timeout);
    }
    // The shortest timeout sets the limit for the whole group, because the first node to give up
    // waiting would miss the trigger. If any node has no timeout setting, m_armTimeout keeps its
    // earlier value.
    if (everyNodeHasTimeout)
        m_armTimeout = shortest;
    return Outcome::Done;
}

// Arms all nodes or none: if one refuses, those armed before it are disarmed. The caller gets the
// armed nodes in the vector and uses them for the final messages.
ArmedDataloggingRun::Outcome ArmedDataloggingRun::arm(const std::string& note, std::vector<CNode*>& armed)
{
    const auto start = ModelNow();
    {
        std::lock_guard lock(m_mapLock);
        // Written as a negated test so that a duration that is not a number is dropped too.
        std::erase_if(m_workingNodes, [](const auto& entry) { return !(entry.second.duration > 0); });
    }
    // Opens each link itself, because arming closes the ports of a node before going on to the
    // next.
    auto disarm = [&](const std::vector<CNode*>& nodes) {
        for (CNode* node : nodes)
        {
            node->OpenPorts();
            node->DisarmDatalogging();
            CloseNodeLink(node, LinkClose::Checked);
            post(kMsgDisarmed, node->GetAddress());
        }
    };
    const std::string text = note.substr(0, kNoteLimit);
    for (const auto& [address, entry] : WorkingNodes())
    {
        CNode* node = entry.node;
        if (m_stop)
            return Outcome::Aborted;
        if (node->OpenPorts() != 0)
        {
            CloseNodeLink(node, LinkClose::Each);
            return Outcome::Aborted;
        }
        post(kMsgArming, address);
        const int result = node->ArmForDatalogging(text);
        node->ClosePorts();
        if (result != 0)
        {
            post(kMsgArmFailed, address);
            disarm(armed);
            return Outcome::Failed;
        }
        post(kMsgArmed, address);
        armed.push_back(node);
    }
    // Arming one node after another takes time, and an early one may no longer be waiting for the
    // trigger. With a timeout of 10, anything over 10000 ms disarms the group and fails.
    if (!armed.empty() && msSince(start) > static_cast<long long>(m_armTimeout) * 1000)
    {
        std::vector<CNode*> all;
        for (const auto& [address, entry] : WorkingNodes())
            all.push_back(entry.node);
        disarm(all);
        return Outcome::Failed;
    }
    return Outcome::Done;
}

// Sends through the first working node alone, so its ports are the ones opened. An empty map
// counts as done and sends nothing.
ArmedDataloggingRun::Outcome ArmedDataloggingRun::trigger()
{
    ModelPause(250ms);
    const ArmedMap nodes = WorkingNodes();
    if (nodes.empty())
        return Outcome::Done;
    CNode* first = nodes.begin()->second.node;
    if (m_stop)
        return Outcome::Aborted;
    if (first->OpenPorts() != 0)
    {
        CloseNodeLink(first, LinkClose::Each);
        return Outcome::Aborted;
    }
    // One broadcast starts every armed node; its answer says nothing about them.
    first->TriggerArmedDatalogging();
    first->ClosePorts();
    for (const auto& [address, entry] : nodes)
        post(kMsgDatalogging, address);
    return Outcome::Done;
}

// The counters of the monitoring that outlive a cycle.
struct ArmedDataloggingRun::MonitorState
{
    // The moment monitoring began; every node's elapsed time and percentage are measured from it.
    std::chrono::steady_clock::time_point start;
    // Moved forward whenever a node is pinged before its time is up.
    std::chrono::steady_clock::time_point lastEarlyCheck;
    // Loop turns since the last examination, set back to 0 by each one.
    int cycle = 0;
    // Nodes still in the working map, counted afresh for each pass and lowered by finishNode().
    int remaining = 0;
    // Number of turns between two examinations.
    int checkEvery = 10;
};

// An estimate from the clock, without asking the nodes. At 50 s of 200 s it posts 25. It stays at
// 99 once the time is up, as 100 waits for the node's answer.
void ArmedDataloggingRun::postProgress(const MonitorState& state)
{
    const long long elapsed = msSince(state.start);
    for (const auto& [address, entry] : WorkingNodes())
    {
        if (entry.cancelled)
            continue;
        const double due = entry.duration * 1000.0;
        const int percent = due <= elapsed ? 99 : static_cast<int>(elapsed / due * 100);
        post(kMsgProgress, address, percent);
    }
}

// Copies the entry out under the lock; false means the node has left the map.
bool ArmedDataloggingRun::workingEntry(int address, SArmedNode& entry)
{
    std::lock_guard lock(m_mapLock);
    auto it = m_workingNodes.find(address);
    if (it == m_workingNodes.end())
        return false;
    entry = it->second;
    return true;
}

// A status of 0 removes the node silently, which suits a cancelled one: CancelSelected() has
// reported on it already.
void ArmedDataloggingRun::finishNode(int address, MessageId status, MonitorState& state, std::intptr_t detail)
{
    if (status != 0)
        post(status, address, detail);
    std::lock_guard lock(m_mapLock);
    m_workingNodes.erase(address);
    --state.remaining;
}

// Returns true once the node is out of the map. The caller must hold the radio lock and have the
// node's ports open.
bool ArmedDataloggingRun::examineNode(int address, const SArmedNode& entry, MonitorState& state)
{
    CNode* node = entry.node;
    const double due = entry.duration * 1000.0;
    const long long now = msSince(state.start);
    // A node does not answer while it logs, so an answer after its time completes it. Without one
    // it stays at 99 % and is asked again on a later turn.
    if (due <= now)
    {
        if (node->Ping(nullptr, 0) != 0)
        {
            post(kMsgProgress, address, 99);
            return false;
        }
        post(kMsgProgress, address, 100);
        finishNode(address, kMsgCompleted, state);
        return true;
    }
    if ((msSince(state.lastEarlyCheck) / 1000) % 60 < 1)
        return false;
    state.lastEarlyCheck = ModelNow();
    // A node that answers before its time has stopped logging.
    if (node->Ping(nullptr, 0) != 0)
        return false;
    const int percent = static_cast<int>(now / due * 100);
    {
        std::lock_guard lock(m_mapLock);
        m_workingNodes[address].cancelled = true;
    }
    // An answer at 80 % or later passes as completed, leaving room for an inexact estimate. At 45
    // s of 100 s the node has failed, and the 45 travels along for the reason shown in the window.
    if (percent < 80)
        finishNode(address, kMsgFailed, state, percent);
    else
    {
        post(kMsgProgress, address, 100);
        finishNode(address, kMsgCompleted, state);
    }
    return true;
}

// The load-info messages carry the CNode pointers themselves, so the nodes must still exist when
// the window handles them.
void ArmedDataloggingRun::announceFinished(const std::vector<CNode*>& armed)
{
    m_finished = true;
    for (CNode* done : armed)
        post(kMsgLoadInfo, reinterpret_cast<std::uintptr_t>(done));
    post(kMsgEnableTrigger, 1);
    post(kMsgShowStopAll, 0);
}

// Goes round the working nodes until none is left, posting progress every turn and using the radio
// for one node at a time. Returns Aborted as soon as m_stop is seen at the top of a turn.
ArmedDataloggingRun::Outcome ArmedDataloggingRun::monitor(const std::vector<CNode*>& armed)
{
    MonitorState state;
    state.start = state.lastEarlyCheck = ModelNow();
    for (;;)
    {
        state.remaining = static_cast<int>(WorkingNodes().size());
        // Spreads the examinations so that each node's turn comes round at a similar pace: 1 node
        // gives 10 turns, 3 give 3, and 20 give 1 because of the lower bound.
        state.checkEvery = state.remaining > 0 ? std::max(1, 10 / state.remaining) : 10;
        std::vector<int> order = workingAddresses();
        std::size_t cursor = 0;
        while (cursor < order.size())
        {
            if (m_stop)
                return Outcome::Aborted;
            postProgress(state);
            ++state.cycle;
            // Only tried, not waited for: while a cancel holds the radio, the turn skips the node
            // but progress keeps being posted.
            std::unique_lock radio(m_radioLock, std::try_to_lock);
            bool examined = false;
            bool erased = false;
            const int address = order[cursor];
            SArmedNode entry;
            if (!workingEntry(address, entry))
            {
                // Gone meanwhile (erased by this worker earlier in the pass).
                ++cursor;
                continue;
            }
            CNode* node = entry.node;
            if (radio.owns_lock())
            {
                // A node that cannot be reached now is tried again after the pause; the radio is not held meanwhile.
                if (node->OpenPorts() != 0)
                {
                    CloseNodeLink(node, LinkClose::Each);
                    radio.unlock();
                    ModelPause(100ms);
                    continue;
                }
                // Cancelled nodes are removed here rather than by the cancel worker, so the map
                // and the remaining count change together on this thread.
                if (entry.cancelled)
                {
                    finishNode(address, 0, state);
                    erased = true;
                }
                else if (state.cycle % state.checkEvery == 0)
                {
                    state.cycle = 0;
                    examined = true;
                    erased = examineNode(address, entry, state);
                }
                // Announced as soon as the last node is gone, before the loop ends.
                if (state.remaining <= 0)
                    announceFinished(armed);
                node->ClosePorts();
                radio.unlock();
            }
            // The cursor stays on the same node until it has been examined or erased, so turns
            // that merely count or find the radio taken do not skip it.
            if (erased || examined)
                ++cursor;
            ModelPause(100ms);
        }
        if (state.remaining <= 0 || WorkingNodes().empty())
            return Outcome::Done;
    }
}

// Clearing m_workerRunning comes last, because the window and BroadcastStopAll() go on as soon as
// it is false.
void ArmedDataloggingRun::endWorker(bool enableDownload)
{
    if (enableDownload)
        post(kMsgEnableDownload, 1);
    m_quiet.reset();
    m_workerRunning = false;
}

// The trigger and the note become available after a complete pass; the download is enabled even
// when the pass was aborted.
void ArmedDataloggingRun::PingNodes()
{
    m_workerRunning = true;
    if (pingPass() == Outcome::Done)
    {
        post(kMsgEnableTrigger, 1);
        post(kMsgEnableNote, 1);
        post(kMsgShowStopAll, 0);
    }
    post(kMsgEnableDownload, 1);
    m_workerRunning = false;
}

// Aborted, from m_stop or a port that did not open, leaves through endWorker() and enables just
// the download. Failed goes through failedBeforeStart(), which also gives back the trigger and the
// note for another try.
void ArmedDataloggingRun::TriggerAll(std::string note)
{
    m_workerRunning = true;
    m_finished = false;
    post(kMsgEnableTrigger, 0);
    post(kMsgEnableDownload, 0);
    if (pingPass() != Outcome::Done)
        return endWorker(true);
    // Setting m_finished lets the window close without its question, since no node is logging.
    auto failedBeforeStart = [&] {
        m_finished = true;
        post(kMsgEnableTrigger, 1);
        post(kMsgEnableNote, 1);
        post(kMsgShowStopAll, 0);
        endWorker(true);
    };
    switch (expectedDurations())
    {
    case Outcome::Aborted:
        return endWorker(true);
    case Outcome::Failed:
        return failedBeforeStart();
    default:
        break;
    }
    std::vector<CNode*> armed;
    switch (arm(note, armed))
    {
    case Outcome::Aborted:
        return endWorker(true);
    case Outcome::Failed:
        return failedBeforeStart();
    default:
        break;
    }
    // No node had anything to log: no trigger goes out and the run is over, so closing the window asks nothing.
    if (armed.empty())
        return failedBeforeStart();
    if (trigger() != Outcome::Done)
        return endWorker(true);
    post(kMsgShowStopAll, 1);
    // Held during monitoring and released by endWorker() on every way out from here.
    m_quiet.emplace();
    ModelPause(300ms);
    if (monitor(armed) != Outcome::Done)
        return endWorker(true);
    post(kMsgEnableNote, 1);
    endWorker(true);
}

// Marks the node as cancelled, then stops it once the radio is free. The monitoring stops posting
// its progress at the mark and removes it later.
void ArmedDataloggingRun::CancelSelected(int address)
{
    m_cancelRunning = true;
    // m_cancelRunning is cleared last, because a closing window waits for it.
    auto end = [&] {
        post(kMsgEnableCancel, 0);
        post(kMsgEnableDownload, 1);
        m_cancelPending = false;
        m_cancelRunning = false;
    };
    CNode* node = nullptr;
    {
        std::lock_guard lock(m_mapLock);
        auto it = m_workingNodes.find(address);
        // The node has finished or dropped out meanwhile, so there is nothing to stop.
        if (it == m_workingNodes.end())
            return end();
        it->second.cancelled = true;
        node = it->second.node;
    }
    post(kMsgStopping, address);
    // Taken after m_mapLock has been released. The monitoring takes the map lock while it holds
    // the radio, so waiting here with the map locked could block both threads for good.
    std::lock_guard radio(m_radioLock);
    if (node->OpenPorts() != 0 || node->VerifyBasestations(10) != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return end();
    }
    if (!stopNode(node))
    {
        CloseNodeLink(node, LinkClose::Each);
        return end();
    }
    node->ClosePorts();
    end();
}

// Ends the current run and stops all nodes with one base station command, then resets the state
// for a new ping pass. It must not run on the worker itself, as it waits for that to end.
void ArmedDataloggingRun::BroadcastStopAll(const std::function<void()>& wait)
{
    m_stop = true;
    m_finished = true;
    // From here on the worker no longer uses the map or the links, so both can be reset.
    while (m_workerRunning)
        wait();
    post(kMsgShowStopAll, 0);
    post(kMsgEnableDownload, 0);
    {
        std::lock_guard lock(m_mapLock);
        // Emptied so that RefillFromAll() below really restores every node, without old durations
        // or cancel marks.
        m_workingNodes.clear();
    }
    NodeMap nodes;
    for (const auto& [address, entry] : m_allNodes)
    {
        if (!entry.node)
            continue;
        entry.node->ClosePorts();
        nodes[static_cast<std::uint16_t>(address)] = entry.node;
    }
    // The first node's base station sends the command for the whole map; without nodes or a base
    // station nothing is sent.
    if (!nodes.empty() && nodes.begin()->second->m_pBasestation)
        nodes.begin()->second->m_pBasestation->RunCommand(commands::ID_BASE_STOP_NODES, 0, 0, 0, &nodes);
    RefillFromAll();
    // Cleared last; left set, it would abort the next ping pass at its first node.
    m_stop = false;
}
} // namespace halvane::armed

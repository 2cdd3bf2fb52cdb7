/*
 * Finds a node by stepping its base station through channels 11 to 26 and pinging on each, and
 * moves a node to another channel. A scan holds the base station's port open while it retunes and
 * pings, and asks the user before it takes a channel. The menu command first looks for the node on
 * the wanted channel, then changes it where it was last known, then brings the base station after
 * it. The channel recorded in the node and the one recorded in the base station steer these steps,
 * so each is compared before a move.
 */
#include "FrequencyCommands.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "EepromRetry.h"
#include "NodeCommands.h"
#include "PellumHost.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/NodeLink.h"
#include "model/Pause.h"
#include "model/ProbeScope.h"
#include "tables/RadioTables.h"
#include "services/IProgress.h"
#include "services/PromptService.h"
#include "plugin/CommandIds.h"
#include "strings/Format.h"

namespace pellum
{
namespace
{
// EEPROM address of the node's radio channel; the read command in NodeCommands.cpp uses the same
// one.
constexpr int kChannelLocation = 90;
constexpr int kFirstChannel = 11;
constexpr int kLastChannel = 26;
constexpr int kVerifyRetries = 4;

std::unique_ptr<halvane::IProgress> scanWindow()
{
    halvane::ProgressOptions options;
    options.parent = Context().MainWindow();
    options.title = "Scanning Frequencies";
    options.smooth = true;
    options.showBar = true;
    options.marquee = false;
    auto progress = halvane::CreateProgress(options);
    // Positions are channel numbers. The range starts one below the first channel, so channel 11
    // already shows as one step of 16.
    progress->SetRange(10, 26, 1);
    progress->SetWindowSize(1, 390);
    progress->SetText(std::string("Initializing frequency scan..."));
    progress->GoModal();
    progress->SetPos(11);
    return progress;
}

// Pumps, then tells whether the user cancelled.
bool cancelled(halvane::IProgress& progress)
{
    progress.PeekAndPump(true);
    return progress.Cancelled();
}

// Repeats `step` until it answers 0, pumping between attempts; false when the user cancelled first.
template <class Step> bool untilDone(halvane::IProgress& progress, Step&& step)
{
    // There is no limit on attempts: only success or Cancel ends the loop. The step runs once
    // before Cancel is looked at.
    while (step() != 0)
        if (cancelled(progress))
            return false;
    return true;
}

// Where a scan stops early: the base station back on `channel` when asked, its port closed; -1.
int endScan(CBasestation* base, int channel, bool restoreChannel)
{
    // The channel is set back while the port is still open, hence the true for a held port;
    // closing comes last.
    if (restoreChannel)
        SetBaseChannel(base, channel, true);
    base->ClosePort();
    return -1;
}

// The base station's port opened and the base station verified, each tried until it works; false when the user
// cancelled.
bool openForScan(halvane::IProgress& progress, CBasestation* base)
{
    // On Cancel the port may be open or not. Both scans close it afterwards, so this does not
    // clean up itself.
    if (!untilDone(progress, [&] { return base->OpenPort(); }))
        return false;
    std::uint8_t reply[4] = {};
    return untilDone(progress, [&] { return base->Verify(reply, kVerifyRetries); });
}

void showScanStep(halvane::IProgress& progress, int channel)
{
    progress.SetText("Scanning on frequency %s", FormatRadioChannelFrequency(channel).c_str());
    progress.SetPos(channel);
    progress.PeekAndPump(true);
}

// The base station to the channel a scan tries next; false when the user cancelled.
bool tuneForScan(halvane::IProgress& progress, CBasestation* base, int channel)
{
    // Cancel is checked once more after a successful tune, so no ping goes out after the user has
    // stopped the scan.
    return untilDone(progress, [&] { return SetBaseChannel(base, channel, true); }) && !cancelled(progress);
}

bool acceptFound(CNode* node, int channel)
{
    const std::string text =
        halvane::Format("Node %i was found on channel %s.  Would you like to\nselect this channel for the "
                        "node?",
                        int(node->m_address), FormatRadioChannelFrequency(channel).c_str());
    // Anything but Yes counts as a refusal, and the scan then goes on to the next channel.
    return halvane::Prompt(nullptr, text, "Found", halvane::PromptButtons::YesNo, halvane::PromptIcon::Information) ==
           halvane::PromptAnswer::Yes;
}

void takeChannel(CNode* node, int channel)
{
    node->m_radioChannel = static_cast<std::uint16_t>(channel);
    node->MarkInfoCached();
}

// A node is silent on every channel but its own: the scan's unanswered pings are what it finds out, not errors.
bool answersHere(CNode* node)
{
    halvane::ProbeScope probing;
    return node->PingShort();
}

int channelOf(int command)
{
    return halvane::commands::CommandChannel(command);
}
} // namespace

// Scans for one node. Accepting a channel leaves the base station there, with the node. Cancelling
// or reaching the end puts the base station back on the channel it had at the start.
int ScanForNodeFrequency(CNode* node)
{
    CBasestation* base = node->m_pBasestation;
    if (!base)
        return -1;
    // Kept before the first tune, because the scan itself moves the base station.
    const int startChannel = base->m_radioChannel;
    auto progress = scanWindow();
    auto giveUp = [&](bool restoreChannel) { return endScan(base, startChannel, restoreChannel); };
    if (!openForScan(*progress, base))
        return giveUp(false);

    for (int channel = kFirstChannel; channel <= kLastChannel; ++channel)
    {
        showScanStep(*progress, channel);
        if (!tuneForScan(*progress, base, channel))
            return giveUp(true);
        if (answersHere(node) && acceptFound(node, channel))
        {
            // The port is closed before the channel is recorded, and the base station is not sent
            // back: it already is where the node answered.
            base->ClosePort();
            takeChannel(node, channel);
            return 0;
        }
    }

    SetBaseChannel(base, startChannel, true);
    if (!untilDone(*progress, [&] { return base->ClosePort(); }))
        return giveUp(true);
    progress->SetText(std::string("Scanning complete."));
    halvane::ModelPause(std::chrono::milliseconds(200));
    // The modal progress window is destroyed first, so it does not stand open behind the message
    // box.
    progress.reset();
    halvane::Prompt(nullptr, halvane::Format("Node %i was not found on any channel.", int(node->m_address)), "Warning",
                    halvane::PromptButtons::Ok, halvane::PromptIcon::Warning);
    return 0;
}

// Scans for several nodes, channel by channel, with every node not yet found tried on a channel
// before the next one. The port is opened and closed around each node, so nodes on different base
// stations can be mixed in one list.
int ScanForNodesFrequencies(const std::vector<CNode*>& list)
{
    // The set drops duplicates and fixes an order; found[i] belongs to the i-th node in that
    // order. A null node or one without a base station is never found, so such an entry keeps the
    // scan going to channel 26. An empty list ends at once.
    const std::set<CNode*> nodes(list.begin(), list.end());
    std::vector<bool> found(nodes.size(), false);
    auto progress = scanWindow();
    auto allFound = [&]
    {
        for (bool f : found)
            if (!f)
                return false;
        return true;
    };
    // Where each base station goes when the scan leaves it: the channel it had when the scan began, or the one last
    // accepted for a node of it.
    std::map<CBasestation*, int> returnTo;
    // Undoes a cancelled scan. The current port is closed first, because the loop opens each port
    // itself. Base stations already on their return channel are left alone, and one whose port
    // does not open is not retried.
    auto giveUp = [&](CBasestation* current)
    {
        current->ClosePort();
        for (const auto& [base, channel] : returnTo)
            if (base->m_radioChannel != channel && base->OpenPort() == 0)
            {
                SetBaseChannel(base, channel, true);
                base->ClosePort();
            }
        return -1;
    };

    for (int channel = kFirstChannel; channel <= kLastChannel && !allFound(); ++channel)
    {
        showScanStep(*progress, channel);
        std::size_t index = 0;
        // The index advances in the loop header, so every continue below keeps it in step with the
        // iterator.
        for (auto it = nodes.begin(); it != nodes.end(); ++it, ++index)
        {
            CNode* node = *it;
            CBasestation* base = node ? node->m_pBasestation : nullptr;
            if (found[index] || !base)
                continue;
            // try_emplace stores the channel only on the first visit; later visits get the stored
            // or last accepted one. A base station that began on 15 and had a node accepted on 18
            // yields 18 here.
            const int before = returnTo.try_emplace(base, base->m_radioChannel).first->second;
            if (!openForScan(*progress, base) || cancelled(*progress))
                return giveUp(base);
            if (!tuneForScan(*progress, base, channel))
                return giveUp(base);
            if (answersHere(node) && acceptFound(node, channel))
            {
                found[index] = true;
                // From now on this channel is the one the base station returns to, also when the
                // user cancels later.
                returnTo[base] = channel;
                base->ClosePort();
                takeChannel(node, channel);
                halvane::ModelPause(std::chrono::milliseconds(100));
                continue;
            }
            if (cancelled(*progress))
                return giveUp(base);
            // After the last channel the base station goes back for this node's sake, while its
            // port is still open. Earlier channels need no return, since the next visit tunes it
            // again.
            if (channel == kLastChannel)
                SetBaseChannel(base, before, true);
            if (!untilDone(*progress, [&] { return base->ClosePort(); }))
                return giveUp(base);
        }
    }
    progress->SetText(std::string("Scanning complete."));
    halvane::ModelPause(std::chrono::milliseconds(200));
    return 0;
}

// Pings the node on the command's channel and records the channel only if it answers. The base
// station stays on that channel either way; SetNodeFrequencyCommand realigns it after a miss.
int FindNodeOnChannel(CNode* node, int command)
{
    CBasestation* base = node->m_pBasestation;
    if (!base)
        return -1;
    const int channel = channelOf(command);
    // Done before the link is opened, which is why the port is passed as not held.
    if (channel >= kFirstChannel && channel <= kLastChannel && channel != base->m_radioChannel)
        SetBaseChannel(base, channel, false);
    NodeLinkScope link(node);
    if (const int result = link.Open(kCommandVerifyRetries))
        return result;
    std::uint8_t reply[13] = {};
    if (const int result = node->Ping(reply, 0))
        return result;
    Log(0, 5, "Node " + std::to_string(node->m_address) + " was found on frequency " + std::to_string(channel));
    node->m_radioChannel = static_cast<std::uint16_t>(channel);
    node->SetState(NODE_STATE_AVAILABLE);
    return link.Close();
}

// Writes the new channel into the node and cycles its power. The node must be reachable on the
// base station's present channel, which the ping tests before anything is written.
int ChangeNodeFrequency(CNode* node, int command)
{
    const int channel = channelOf(command);
    Log(6, 0, "-------- Changing node frequency --------");
    NodeLinkScope link(node);
    if (const int result = link.Open(kCommandVerifyRetries))
        return result;
    std::uint8_t reply[13] = {};
    if (const int result = node->Ping(reply, 0))
    {
        // The trailing 1 or 2 in the log tells a missed ping from a failed EEPROM write.
        Log(0, 1, "Failed to change the node's frequency. 1");
        return result;
    }
    if (const int result =
            WriteEepromVerified(node, kChannelLocation, static_cast<std::uint16_t>(channel), nullptr, false))
    {
        Log(0, 1, "Failed to change the node's frequency. 2");
        return result;
    }
    if (const int result = node->CyclePower())
        return result;
    Log(0, 5, "Node " + std::to_string(node->m_address) + " is now on frequency " + std::to_string(channel));
    // Recorded only after both the write and the power cycle succeeded, so a failure keeps the old
    // channel. The base station has not moved yet, hence the state; AlignBaseStationToNode sets
    // the node available again.
    node->m_radioChannel = static_cast<std::uint16_t>(channel);
    node->SetState(NODE_STATE_OTHER_FREQUENCY);
    return link.Close();
}

// With the base station on 15, the node recorded on 18 and 20 wanted: the ping on 20 fails, the
// base station goes to 18, the node is changed to 20 and the base station follows. Failures show
// in the log; only a missing base station gives -1.
int SetNodeFrequencyCommand(CNode* node, int command)
{
    CBasestation* base = node->m_pBasestation;
    if (!base)
        return -1;
    const int before = base->m_radioChannel;
    if (FindNodeOnChannel(node, command) == 0)
        return 0;
    if (AlignBaseStationToNode(node) != 0)
        return 0;
    if (ChangeNodeFrequency(node, command) != 0)
    {
        // The recorded channel may be out of date, so the change is tried once more where the base
        // station stood before the command.
        MoveBaseToChannel(node, before);
        if (ChangeNodeFrequency(node, command) != 0)
            return 0;
    }
    AlignBaseStationToNode(node);
    return 0;
}
} // namespace pellum

/*
 * Moves a set of nodes to a new radio channel and words each step for display. Run hands each node
 * to moveOne, which looks for it on the new channel, then on its old one, and from there has
 * MoveNode write the channel and restart the node. TryChannel retunes the base station as a side
 * effect, so the base stays on the channel it was last set to. The cancel flag is polled between
 * radio steps, so a cancel takes effect after the step in progress.
 */
#include "tools/FrequencyChangeRun.h"

#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/STreeCallbacks.h"
#include "tables/RadioTables.h"

#include <chrono>
#include <set>
#include <thread>

namespace halvane
{
namespace
{
// The node's radio channel: a word the name table leaves out, reached by its address.
constexpr int kNodeChannelLocation = 90;
} // namespace

// Failed and Stopped name the channel the node is on, the other steps the one it is bound for.
// Failed and Succeeded carry no status text, so the status line keeps what it showed.
FrequencyStepText DescribeFrequencyStep(FrequencyStep step, int address, int newChannel, int nodeChannel)
{
    const std::string changing =
        "Changing Node " + std::to_string(address) + " to Frequency " + FormatRadioChannelFrequency(newChannel) + ".";
    switch (step)
    {
    case FrequencyStep::Changing:
        return {"Changing to Frequency " + FormatRadioChannel(newChannel) + "...", changing};
    case FrequencyStep::Failed:
        return {"Failed. On Frequency " + FormatRadioChannel(nodeChannel), std::nullopt};
    case FrequencyStep::Retrying:
        return {"Changing to Frequency " + FormatRadioChannel(newChannel) + " (Retrying)...", changing};
    case FrequencyStep::Stopped:
        return {"Stopped. On Frequency " + FormatRadioChannel(nodeChannel),
                std::string("Stopped. Frequency change may not be applied to all Nodes.")};
    case FrequencyStep::Succeeded:
        return {"Success. Changed to Frequency " + FormatRadioChannel(newChannel), std::nullopt};
    }
    // Reached only by a value outside the enumeration: an empty row text and no status.
    return {};
}

std::string WaitingText(int nodeChannel)
{
    return "Waiting...Currently on Frequency " + FormatRadioChannel(nodeChannel);
}

FrequencyChangeRun::FrequencyChangeRun(std::map<int, CNode*> nodes, int channel, Report report,
                                       std::function<void()> complete)
    : m_nodes(std::move(nodes)), m_channel(channel), m_report(std::move(report)), m_complete(std::move(complete))
{
}

bool FrequencyChangeRun::TryChannel(CNode* node, int channel)
{
    CBasestation* base = node->m_pBasestation;
    if (!base)
        return false;
    // The stored channel changes only after the command has returned 0, so a refused change is
    // asked for again on the next call.
    if (base->m_radioChannel != channel)
    {
        if (base->RunCommand(ChannelToCommandId(channel), 0, 0, 0, nullptr) != 0)
            return false;
        base->m_radioChannel = static_cast<std::uint16_t>(channel);
    }
    if (m_cancel)
        return false;
    bool answered = false;
    if (node->OpenPorts() == 0)
    {
        std::uint8_t reply[13] = {};
        answered = node->Ping(reply, 0) == 0;
    }
    node->ClosePorts();
    return answered;
}

bool FrequencyChangeRun::MoveNode(CNode* node, int channel)
{
    if (node->OpenPorts() != 0)
    {
        node->ClosePorts();
        return false;
    }
    bool written = false;
    // Without one good write in three attempts the power is not cycled and the method gives false.
    for (int attempt = 0; attempt < 3 && !written && !m_cancel; ++attempt)
        written = node->WriteEeprom(kNodeChannelLocation, static_cast<std::uint16_t>(channel)) == 0;
    bool moved = false;
    if (written)
    {
        node->CyclePower();
        if (!m_cancel)
        {
            // Gives the node a moment to restart before the base leaves for the new channel and
            // pings it there.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            moved = TryChannel(node, channel);
        }
    }
    node->ClosePorts();
    return moved;
}

bool FrequencyChangeRun::moveOne(CNode* node)
{
    // The bound is tested after a round, so 2 allows three rounds (tries 0, 1 and 2) and 10 allows
    // eleven.
    const int rounds = node->m_pBasestation && node->m_pBasestation->NeedsLongReadTimeout() ? 2 : 10;
    const int old = node->m_radioChannel;
    for (int tries = 0;; ++tries)
    {
        // The new channel comes first because an earlier round may have moved the node without
        // hearing its answer; a search on the old channel alone would then keep missing it.
        if (TryChannel(node, m_channel))
            return true;
        if (m_cancel)
            return false;
        if (TryChannel(node, old))
        {
            if (m_cancel)
                return false;
            if (MoveNode(node, m_channel))
                return true;
        }
        if (m_cancel || tries == rounds)
            return false;
    }
}

void FrequencyChangeRun::Run()
{
    m_running = true;
    // Addresses already moved, so that a later pass goes only to the nodes that failed.
    std::set<int> done;
    bool retryPass = false;
    for (;;)
    {
        bool failed = false;
        for (const auto& [address, node] : m_nodes)
        {
            if (m_cancel)
                break;
            if (done.contains(address))
                continue;
            m_report(address, retryPass ? FrequencyStep::Retrying : FrequencyStep::Changing);
            if (moveOne(node))
            {
                done.insert(address);
                // Stored before the report, so that whoever handles the step reads the new
                // channel.
                node->m_radioChannel = static_cast<std::uint16_t>(m_channel);
                if (node->m_state != NODE_STATE_AVAILABLE)
                {
                    node->m_state = NODE_STATE_AVAILABLE;
                    if (node->m_treeCallbacks && node->m_treeCallbacks->RefreshItem)
                        node->m_treeCallbacks->RefreshItem(node->m_treeItem);
                }
                m_report(address, FrequencyStep::Succeeded);
            }
            else
            {
                m_report(address, FrequencyStep::Failed);
                failed = true;
            }
        }
        // There is no limit on passes: a node that keeps failing holds the run in this loop until
        // a cancel. An empty map has no failure and completes after one pass.
        retryPass = true;
        if (!failed || m_cancel)
            break;
    }
    // A cancel wins even if the last node has just moved: the run then counts as not completed and
    // m_complete is not called.
    if (!m_cancel)
    {
        m_completed = true;
        if (m_complete)
            m_complete();
    }
    else
    {
        m_completed = false;
        for (const auto& [address, node] : m_nodes)
            if (!done.contains(address))
                m_report(address, FrequencyStep::Stopped);
    }
    // Cleared after the final reports, because the window waits for this flag before it joins the
    // thread.
    m_running = false;
}

} // namespace halvane

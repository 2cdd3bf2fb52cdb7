/*
 * Reads and writes two EEPROM words of a node, its radio channel and its transmit power, and
 * cycles its power. Each operation opens the ports, verifies the base stations, does its work and
 * closes the link again before it returns. Failures close with LinkClose::Each, while the normal
 * end goes through closeLink, whose result decides whether the operation counts as done.
 */
#include "config/radio/RadioConfiguration.h"

#include "EepromRetry.h"
#include "model/CBasestation.h"
#include "model/CNode.h"
#include "model/NodeLink.h"
#include "model/STreeCallbacks.h"
#include "services/IProgress.h"

namespace pellum::config
{
namespace
{
constexpr int kFrequencyChannel = 90;
constexpr int kTxPower = 94;
constexpr std::uint16_t kPowerBase = 0x6400;

// On failure the link is already closed here, so callers just return.
bool openLink(CNode* node)
{
    if (node->OpenPorts() != 0 || node->VerifyBasestations(kDialogVerifyRetries) != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return false;
    }
    return true;
}

bool closeLink(CNode* node)
{
    // The second close runs only when the first one reports an error.
    return CloseNodeLink(node, LinkClose::Ordered) == 0 || CloseNodeLink(node, LinkClose::Ordered) == 0;
}
} // namespace

bool LoadRadioSettings(CNode* node, RadioSettings& s)
{
    s = {};
    BuildPowerLevelList(s.powerLevels);
    for (int c = 11; c <= 24; ++c)
        s.channels.push_back(c);
    if (!openLink(node))
        return false;
    std::uint16_t channel = 0;
    std::uint16_t power = 0;
    if (ReadEepromWithRetry(node, kFrequencyChannel, &channel, nullptr) != 0 ||
        ReadEepromWithRetry(node, kTxPower, &power, nullptr) != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return false;
    }
    // Any other value, such as 25, leaves the channel empty and the dialog's box blank.
    if (channel >= 11 && channel <= 24)
        s.channel = channel;
    const std::string text = GetTxPowerText(power);
    // The first level whose text begins with the node's power text wins; without a match
    // powerLevel keeps its default of 0.
    for (std::size_t i = 0; i < s.powerLevels.size(); ++i)
        if (s.powerLevels[i].text.rfind(text, 0) == 0)
        {
            s.powerLevel = static_cast<int>(i);
            break;
        }
    return closeLink(node);
}

bool WriteRadioSettings(CNode* node, std::optional<int> channel, int powerLevel, QWidget* parent)
{
    std::vector<SCodedOption> levels;
    BuildPowerLevelList(levels);
    // Checked before the link is opened, because the index later picks an element of the list.
    if (powerLevel < 0 || powerLevel >= static_cast<int>(levels.size()))
        return false;
    auto progress = OpenNodeProgress(parent, "Writing Configuration", 10);
    progress->SetText(std::string("Writing..."));
    progress->SetText(std::string("Opening connection"));
    progress->StepIt();
    if (node->OpenPorts() != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return false;
    }
    progress->SetText(std::string("Testing link"));
    progress->StepIt();
    if (node->VerifyBasestations(kDialogVerifyRetries) != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return false;
    }
    // A node read back on channel 25 or 26 keeps its channel until the user picks one of the offered ones.
    if (channel)
    {
        progress->SetText(std::string("Writing control channel frequency"));
        if (WriteEepromVerified(node, kFrequencyChannel, static_cast<std::uint16_t>(*channel), progress.get(), false) != 0)
        {
            CloseNodeLink(node, LinkClose::Each);
            return false;
        }
    }
    progress->SetText(std::string("Writing transmit power"));
    // The level's code is added to the base, so a code of 31 is written as 0x641F.
    const auto power = static_cast<std::uint16_t>(kPowerBase + levels[static_cast<std::size_t>(powerLevel)].code);
    if (WriteEepromVerified(node, kTxPower, power, progress.get(), false) != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return false;
    }
    // The node object takes the channel only after both words were written, so a failed write
    // leaves its copy as it was.
    if (channel)
    {
        node->m_radioChannel = static_cast<std::uint16_t>(*channel);
        // A node now on another channel than its base station is marked as such, and its tree item
        // is collapsed if the tree has set a callback.
        if (node->m_pBasestation && node->m_pBasestation->m_radioChannel != *channel)
        {
            node->SetState(NODE_STATE_OTHER_FREQUENCY);
            if (node->m_treeCallbacks && node->m_treeCallbacks->ExpandItem)
                node->m_treeCallbacks->ExpandItem(node->m_treeItem, false);
        }
    }
    progress->SetText(std::string("Closing connection"));
    progress->StepIt();
    return closeLink(node);
}

bool CycleNodePower(CNode* node)
{
    if (!openLink(node))
        return false;
    if (node->CyclePower() != 0)
    {
        CloseNodeLink(node, LinkClose::Each);
        return false;
    }
    return closeLink(node);
}
} // namespace pellum::config
